// The four functions of the C interface, each a thin wrapper over VectorStorage. Everything they
// call is inline, so each compiles to its checks and one cell access (or, for walk, one add).
#include "dla_storage.h"

#include <new>
#include <utility>

#include "c_storage.hpp"
#include "failure.hpp"
#include "vector_storage.hpp"

using Record = dla::system::storage::CStorage;
using dla::system::storage::fail_allocation;
using dla::system::storage::from_handle;
using dla::system::storage::to_handle;
using dla::system::storage::VectorStorage;

extern "C" {

CStorage* storage_new(uint32_t grid_size) {
  // The cells first, then the record that takes them over.
  VectorStorage cells(grid_size, 2);
  auto* record = new (std::nothrow) Record{std::move(cells)};
  if (record == nullptr) fail_allocation(sizeof(Record), "storage record");
  return to_handle(record);
}

uint8_t storage_at(const CStorage* handle, int32_t x, int32_t y) {
  return from_handle(handle)->storage.at({x, y});
}

void storage_deposit(CStorage* handle, int32_t x, int32_t y, uint8_t value) {
  from_handle(handle)->storage.write({x, y}, value == 1 ? 1 : 0);
}

CPosition walk(uint32_t direction, int32_t x, int32_t y) {
  // Codes 0 ... 3 by table; a larger code moves along y, up for an even code and down for an odd
  // one, like code 2 or 3. The steps are added in unsigned arithmetic, so the wrap at the ends of
  // the 32-bit range is defined. A caller that draws its codes from 0 ... 3 gets two loads and
  // two adds, without a branch on the random code.
  struct Step {
    std::uint32_t x, y;
  };
  static constexpr Step kSteps[4] = {{1u, 0u}, {~0u, 0u}, {0u, 1u}, {0u, ~0u}};
  const Step step = kSteps[direction < 4u ? direction : 2u | (direction & 1u)];
  return CPosition{static_cast<int32_t>(static_cast<std::uint32_t>(x) + step.x),
                   static_cast<int32_t>(static_cast<std::uint32_t>(y) + step.y)};
}

}  // extern "C"

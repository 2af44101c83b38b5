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
  // The step is -1 (2^32 - 1 modulo 2^32) for an odd code and +1 for an even one; unsigned
  // arithmetic makes the wrap at the ends of the 32-bit range defined. The axis is chosen with
  // a mask rather than a branch: the engine draws directions at random, so a branch on them
  // would be mispredicted on every other step.
  const std::uint32_t step = 1u - ((direction & 1u) << 1);
  const std::uint32_t on_x = 0u - static_cast<std::uint32_t>(direction < 2);  // all ones or 0
  return CPosition{static_cast<int32_t>(static_cast<std::uint32_t>(x) + (step & on_x)),
                   static_cast<int32_t>(static_cast<std::uint32_t>(y) + (step & ~on_x))};
}

}  // extern "C"

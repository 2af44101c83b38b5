// bound_check_only: the check policy of VectorStorage without coordinate checks; only the
// storage's own bound check guards its cells. The policy contract is described in
// coordinate_and_bound_checks.hpp.
#pragma once

#include <cstdint>

#include "system/storage/position.hpp"

namespace quillon::system::storage {

struct bound_check_only {
  static constexpr bool kChecksCoordinates = false;

  static void check_coordinates(Position, std::uint32_t) {}
};

}  // namespace quillon::system::storage

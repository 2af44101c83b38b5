// Position: a lattice site as the storage addresses it, a pair of signed 32-bit coordinates
// copied by value.
#pragma once

#include <cstdint>

namespace dla::system::storage {

struct Position {
  std::int32_t x;  // the first coordinate
  std::int32_t y;  // the second coordinate
};

}  // namespace dla::system::storage

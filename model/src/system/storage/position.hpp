// Position: a lattice site of the generic engine, x first and y second.
//
// A plain pair of signed 32-bit integers, copied wherever it goes. The origin (0, 0) is the centre
// of the lattice; the storage's failure reports call x the first and y the second coordinate.
#pragma once

#include <cstdint>

namespace quillon::system::storage {

struct Position {
  std::int32_t x;
  std::int32_t y;

  friend bool operator==(const Position&, const Position&) = default;
};

}  // namespace quillon::system::storage

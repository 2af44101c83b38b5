// WalkCells: the flag cells of the shared fast path (walk/flag_cells.hpp) under the reference
// engine's kill test, sqrt(x*x + y*y) > killCircle in double precision. sqrt(double(s)) exceeds
// killCircle exactly when s exceeds the threshold: the square root is correctly rounded and
// monotonic, and every s here is exact in double.
#pragma once

#include <cmath>
#include <cstdint>

#include "walk/flag_cells.hpp"

namespace reference {

struct ReferenceKillTest {
  using Radius = double;
  static bool beyond(std::int64_t s, double killCircle) {
    return std::sqrt(static_cast<double>(s)) > killCircle;
  }
};

using WalkCells = dla_walk::FlagCells<ReferenceKillTest>;

}  // namespace reference

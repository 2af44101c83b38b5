// axis_counting_steps: the step form of LocalRandomWalker that counts directions along the axes.
//
// A step form turns a direction d in 0 ... 3 into the neighbouring position:
//   Position step(Position p, std::uint32_t d) const;
// This form steps along x when d < dimension and along y otherwise, by +1 when d % dimension is 0
// and by -1 otherwise. With dimension 2, which the engine sets, that is table A:
//   0: (x + 1, y)   1: (x - 1, y)   2: (x, y + 1)   3: (x, y - 1)
// The step is signed 32-bit arithmetic that wraps. Both coordinates are formed without a branch
// on d: d is random, and a branch on it would be mispredicted on most steps.
#pragma once

#include <cstdint>

#include "system/storage/position.hpp"

namespace quillon::system::walker {

struct axis_counting_steps {
  std::uint32_t dimension = 2;

  [[nodiscard]] constexpr storage::Position step(storage::Position p, std::uint32_t d) const {
    // d % 2 as d & 1 gives the same remainder without a division.
    const std::uint32_t remainder = dimension == 2 ? (d & 1u) : d % dimension;
    const std::uint32_t delta = remainder == 0 ? 1u : 0xFFFFFFFFu;
    const bool along_x = d < dimension;
    const std::uint32_t dx = along_x ? delta : 0u;
    const std::uint32_t dy = along_x ? 0u : delta;
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(p.x) + dx),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) + dy)};
  }
};

}  // namespace quillon::system::walker

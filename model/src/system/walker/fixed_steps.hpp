// fixed_steps: the step form of LocalRandomWalker with a fixed table, no fields.
//
// The step is along x when d < 2 and along y otherwise, by +1 when d is odd and by -1 when it is
// even: table B, table A mirrored on both axes.
//   0: (x - 1, y)   1: (x + 1, y)   2: (x, y - 1)   3: (x, y + 1)
// Directions 0 to 3 are read from the table (no branch on the random d); the step form contract
// is described in axis_counting_steps.hpp.
#pragma once

#include <array>
#include <cstdint>

#include "system/storage/position.hpp"

namespace quillon::system::walker {

struct fixed_steps {
  [[nodiscard]] static constexpr storage::Position step(storage::Position p, std::uint32_t d) {
    // A d beyond 3 steps as the direction of its parity along y does.
    const std::uint32_t row = d < 4 ? d : 2u | (d & 1u);
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(p.x) + kTableB[row][0]),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) + kTableB[row][1])};
  }

 private:
  // (dx, dy) per direction, -1 as its 32-bit two's complement.
  static constexpr std::array<std::array<std::uint32_t, 2>, 4> kTableB = {
      {{0xFFFFFFFFu, 0u}, {1u, 0u}, {0u, 0xFFFFFFFFu}, {0u, 1u}}};
};

}  // namespace quillon::system::walker

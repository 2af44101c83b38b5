// axis_counting_steps: the step form of LocalRandomWalker that counts directions along the axes.
//
// A step form turns a direction d (0 ... 3 from the walker's draw) into the neighbouring position:
//   Position step(Position p, std::uint32_t d) const;
// This form steps along x when d < dimension and along y otherwise, by +1 when d % dimension is 0
// and by -1 otherwise. With dimension 2, which the engine sets, that is table A:
//   0: (x + 1, y)   1: (x - 1, y)   2: (x, y + 1)   3: (x, y - 1)
// The step is signed 32-bit arithmetic that wraps.
//
// For dimension 2 the step is read from table A itself, which holds exactly what the rule gives:
// d is random, and the rule's comparisons, left to the compiler, become branches that are
// mispredicted on most steps. Any other dimension takes the rule as written.
#pragma once

#include <array>
#include <cstdint>

#include "system/storage/position.hpp"

namespace quillon::system::walker {

struct axis_counting_steps {
  std::uint32_t dimension = 2;

  [[nodiscard]] constexpr storage::Position step(storage::Position p, std::uint32_t d) const {
    std::uint32_t dx = 0;
    std::uint32_t dy = 0;
    if (dimension == 2 && d < 4) [[likely]] {
      dx = kTableA[d][0];
      dy = kTableA[d][1];
    } else {
      const std::uint32_t delta = d % dimension == 0 ? 1u : 0xFFFFFFFFu;
      (d < dimension ? dx : dy) = delta;
    }
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(p.x) + dx),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) + dy)};
  }

 private:
  // (dx, dy) per direction, -1 as its 32-bit two's complement.
  static constexpr std::array<std::array<std::uint32_t, 2>, 4> kTableA = {
      {{1u, 0u}, {0xFFFFFFFFu, 0u}, {0u, 1u}, {0u, 0xFFFFFFFFu}}};
};

}  // namespace quillon::system::walker

// fixed_steps: the step form of LocalRandomWalker with a fixed table, no fields.
//
// The step is along x when d < 2 and along y otherwise, by +1 when d is odd and by -1 when it is
// even: table B, table A mirrored on both axes.
//   0: (x - 1, y)   1: (x + 1, y)   2: (x, y - 1)   3: (x, y + 1)
// The step form contract is described in axis_counting_steps.hpp.
#pragma once

#include <cstdint>

#include "system/storage/position.hpp"

namespace quillon::system::walker {

struct fixed_steps {
  [[nodiscard]] static constexpr storage::Position step(storage::Position p, std::uint32_t d) {
    const std::uint32_t delta = (d & 1u) * 2u - 1u;  // +1 for odd d, -1 (wrapped) for even d
    const bool along_x = d < 2u;
    const std::uint32_t dx = along_x ? delta : 0u;
    const std::uint32_t dy = along_x ? 0u : delta;
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(p.x) + dx),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) + dy)};
  }
};

}  // namespace quillon::system::walker

// The distance of a lattice position from the origin, as both engine generations measure it.
//
// The sum of squares is a signed 32-bit integer, converted to float (round to nearest) and its
// square root taken in single precision. The squares and their sum are formed in unsigned
// arithmetic, so a sum beyond the 32-bit range wraps as the signed sum would instead of being
// undefined; the engines never let a position get that far.
#pragma once

#include <cmath>
#include <cstdint>

namespace quillon::system::model {

[[nodiscard]] inline float origin_distance(std::int32_t x, std::int32_t y) {
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uy = static_cast<std::uint32_t>(y);
  const auto sum = static_cast<std::int32_t>(ux * ux + uy * uy);
  return std::sqrt(static_cast<float>(sum));
}

}  // namespace quillon::system::model

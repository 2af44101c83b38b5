// Conversions of a release point's float coordinates to lattice coordinates.
//
// Both saturate: values at or beyond the 32-bit limits give INT32_MIN or INT32_MAX, and
// not-a-number gives 0, so no float reaches a conversion whose result would be undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quillon::system::model {

// Toward zero: -0.6 gives 0, 2.5 gives 2, -2.5 gives -2.
[[nodiscard]] inline std::int32_t truncate_to_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// To the nearest integer, halves away from zero: -0.6 gives -1, 2.5 gives 3, -2.5 gives -3.
[[nodiscard]] inline std::int32_t round_to_i32(float value) {
  return truncate_to_i32(std::round(value));
}

}  // namespace quillon::system::model

// The random-number interface of the generic engine and the sampling rules built on it.
//
// A `Generator` is anything that hands out uniform 32-bit values through `draw_u32`. The sampling
// rules below are written once, over that one operation, so the seeded and the per-thread generator
// turn the same 32-bit values into the same integers and floats:
//   - draw_range:          uniform integer in [low, high), multiply-shift with rejection
//   - draw_f32_range:      uniform float in [low, high), rejecting results that round up to high
//   - draw_f32_inclusive:  uniform float in [low, high], from exactly one draw
//   - unit_f32:            the float in [0, 1) made from the top 23 bits of one draw
// Every bit of every result is fixed, and so is the number of values each rule consumes. A rule
// whose bounds are unusable ends the run through quillon::fatal.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "fatal.hpp"

namespace quillon::random {

template <class G>
concept Generator = requires(G& g) {
  { g.draw_u32() } -> std::same_as<std::uint32_t>;
};

namespace internal {

inline void append_number(std::string& out, std::uint32_t value) {
  char text[16];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Floats in the reports are written in their shortest round-trip form.
inline void append_number(std::string& out, float value) {
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Ends the run with "<rule>: the condition <condition> failed (low = L, high = H)".
template <class T>
[[noreturn, gnu::cold, gnu::noinline]] void fail_bounds(std::string_view rule,
                                                        std::string_view condition, T low, T high) {
  std::string report;
  report.append(rule).append(": the condition ").append(condition).append(" failed (low = ");
  append_number(report, low);
  report.append(", high = ");
  append_number(report, high);
  report.append(")");
  fatal(report);
}

}  // namespace internal

// The float in [0, 1 - 2^-23] whose 23 fraction bits are the top 23 bits of v: the bit pattern
// 0x3F800000 | (v >> 9) is a float in [1, 2), and 1 is subtracted. The low 9 bits of v play no
// part.
[[nodiscard]] inline float unit_f32(std::uint32_t v) {
  return std::bit_cast<float>(std::uint32_t{0x3F800000u} | (v >> 9)) - 1.0f;
}

// Uniform integer in [low, high). The 64-bit product of a draw and the range holds the result in
// its upper half; a draw whose lower half lies above the zone is discarded and another is taken.
// The zone is the range shifted up to the top bit, minus one, so no division is needed. For
// [0, 4) a draw is accepted exactly when its bit 29 is 0, and the result is its top two bits.
template <Generator G>
[[nodiscard]] inline std::uint32_t draw_range(G& g, std::uint32_t low, std::uint32_t high) {
  if (!(low < high)) [[unlikely]] {
    internal::fail_bounds("draw_range", "low < high", low, high);
  }
  const std::uint32_t range = high - low;
  const std::uint32_t zone = (range << std::countl_zero(range)) - 1u;
  for (;;) {
    const std::uint64_t m = std::uint64_t{g.draw_u32()} * range;
    if (static_cast<std::uint32_t>(m) <= zone) [[likely]] {
      return low + static_cast<std::uint32_t>(m >> 32);
    }
  }
}

// Uniform float in [low, high): unit_f32 of a draw times the width, then plus low, each rounded
// on its own (never fused). A result that rounds up to high is discarded and another is drawn;
// for [0, 1) that never happens.
template <Generator G>
[[nodiscard]] inline float draw_f32_range(G& g, float low, float high) {
  if (!(low < high)) [[unlikely]] {
    internal::fail_bounds("draw_f32_range", "low < high", low, high);
  }
  const float scale = high - low;
  if (!std::isfinite(scale)) [[unlikely]] {
    internal::fail_bounds("draw_f32_range", "high - low is finite", low, high);
  }
  for (;;) {
    float r = unit_f32(g.draw_u32()) * scale;
    r = r + low;
    if (r < high) [[likely]]
      return r;
  }
}

// Uniform float in [low, high], from exactly one draw. The scale is the width divided by the
// largest unit_f32 value, 1 - 2^-23, shrunk one step at a time until low + scale * (1 - 2^-23)
// no longer overshoots high. For [0, 1] the scale is 1 + 2^-23, and the result is exactly 1 when
// the top 23 bits of the draw are all ones.
template <Generator G>
[[nodiscard]] inline float draw_f32_inclusive(G& g, float low, float high) {
  if (low > high) [[unlikely]] {
    internal::fail_bounds("draw_f32_inclusive", "low <= high", low, high);
  }
  constexpr float kMaxUnit = std::bit_cast<float>(std::uint32_t{0x3F7FFFFEu});  // 1 - 2^-23
  float scale = (high - low) / kMaxUnit;
  if (!std::isfinite(scale)) [[unlikely]] {
    internal::fail_bounds("draw_f32_inclusive", "(high - low) / (1 - 2^-23) is finite", low, high);
  }
  for (;;) {
    float top = scale * kMaxUnit;
    top = low + top;
    if (!(top > high)) break;
    scale = std::bit_cast<float>(std::bit_cast<std::uint32_t>(scale) - 1u);
  }
  float r = scale * unit_f32(g.draw_u32());
  r = low + r;
  return r;
}

}  // namespace quillon::random

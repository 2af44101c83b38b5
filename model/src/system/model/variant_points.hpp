// The four variant points of the generic engine DLASystem<R,S,W,V>, one small policy per choice,
// and `variant_points`, the bundle that names a program's lattice size and its four choices.
//
//   release_angle     full_turn_release (u × 2 × π)    | radians_release (u itself)
//   release_rounding  toward_zero_rounding             | nearest_rounding (halves away from zero)
//   stick_draw        closed_stick_draw ([0, 1])       | half_open_stick_draw ([0, 1))
//   update_order      step_first_update                | stick_first_update
//
// The first policy of each line is the canonical one, and the place where its contract is
// written. Every choice is made at compile time; the engine checks the contracts with the concepts
// at the end of this file.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>

#include "random/generator.hpp"
#include "system/model/release_conversion.hpp"

namespace quillon::system::model {

// π in single precision, 3.1415927 (bit pattern 0x40490FDB).
inline constexpr float kPi = 3.1415927f;
static_assert(std::bit_cast<std::uint32_t>(kPi) == 0x40490FDBu);

// release_angle: `angle(u)` turns the release fraction u in [0, 1) into the angle, in radians,
// of the release point on the add circle. The full turn spreads releases over the whole circle;
// the product is formed in single precision as (u × 2) × π.
struct full_turn_release {
  [[nodiscard]] static float angle(float u) { return u * 2.0f * kPi; }
};

// Takes u itself as the angle: every release lies on the arc from 0 to 1 radian, in the first
// quadrant.
struct radians_release {
  [[nodiscard]] static float angle(float u) { return u; }
};

// release_rounding: `convert(v)` turns a release coordinate, the f32 product of the add radius
// and a cosine or sine, into a lattice coordinate. Truncation toward zero; both forms saturate at
// the limits of the 32-bit range.
struct toward_zero_rounding {
  [[nodiscard]] static std::int32_t convert(float v) { return truncate_to_i32(v); }
};

// Rounds to the nearest integer, halves away from zero.
struct nearest_rounding {
  [[nodiscard]] static std::int32_t convert(float v) { return round_to_i32(v); }
};

// stick_draw: `draw(generator)` makes the one stick draw s for an occupied neighbour; the walker
// freezes when s < stick_probability. The closed range [0, 1] can give exactly 1.0, which fails the
// test even at a stick probability of 1.
struct closed_stick_draw {
  template <random::Generator R>
  [[nodiscard]] static float draw(R& generator) {
    return random::draw_f32_inclusive(generator, 0.0f, 1.0f);
  }
};

// Draws from [0, 1): a stick probability of 1 always freezes at the first occupied neighbour.
struct half_open_stick_draw {
  template <random::Generator R>
  [[nodiscard]] static float draw(R& generator) {
    return random::draw_f32_range(generator, 0.0f, 1.0f);
  }
};

// update_order: whether a live walker first steps and then tests the neighbours of its new site
// for sticking (step first, kStickFirst false), or first tests the neighbours of the site it holds
// and steps only if it did not freeze there (stick first).
struct step_first_update {
  static constexpr bool kStickFirst = false;
};

struct stick_first_update {
  static constexpr bool kStickFirst = true;
};

template <class A>
concept ReleaseAngle = requires(float u) {
  { A::angle(u) } -> std::same_as<float>;
};

template <class C>
concept ReleaseRounding = requires(float v) {
  { C::convert(v) } -> std::same_as<std::int32_t>;
};

template <class D, class R>
concept StickDraw = random::Generator<R> && requires(R& generator) {
  { D::draw(generator) } -> std::same_as<float>;
};

template <class O>
concept UpdateOrder = requires {
  { O::kStickFirst } -> std::convertible_to<bool>;
};

// A program's lattice edge length and its four variant points. The defaults are the canonical
// engine: full turn, truncation, closed stick draw, step first.
template <std::uint32_t GridSize, ReleaseAngle Angle = full_turn_release,
          ReleaseRounding Rounding = toward_zero_rounding, class Draw = closed_stick_draw,
          UpdateOrder Order = step_first_update>
struct variant_points {
  static constexpr std::uint32_t grid_size = GridSize;
  using release_angle = Angle;
  using release_rounding = Rounding;
  using stick_draw = Draw;
  using update_order = Order;
};

}  // namespace quillon::system::model

// The reference model's kill circle in integers: how far a walker may jump without any site of its
// square lying beyond the circle.
//
// The circle is given by its threshold, the largest x^2 + y^2 of a site inside it (growth.cpp
// derives it from the single-step rules' test sqrt(x^2 + y^2) > circle), so every test here is
// exact integer arithmetic.
#pragma once

#include <cmath>
#include <cstdint>

namespace grow {

// x^2 + y^2, in unsigned arithmetic.
inline std::uint64_t norm2(std::int64_t x, std::int64_t y) {
  const auto ax = static_cast<std::uint64_t>(x < 0 ? -x : x);
  const auto ay = static_cast<std::uint64_t>(y < 0 ? -y : y);
  return ax * ax + ay * ay;
}

namespace kill_circle_detail {

// The largest t in [0, bound - 1] with (a + t)^2 + (b + t)^2 <= threshold, or 0 if none: that
// sum grows with t, so from any first guess the two loops end on it. The guess solves the
// equality in double precision; truncating it toward zero instead of flooring it differs only
// below 0, where both are raised to 0.
inline std::int64_t largest_inside(std::int64_t a, std::int64_t b, std::int64_t bound,
                                   std::uint64_t threshold) {
  const auto fits = [&](std::int64_t t) { return norm2(a + t, b + t) <= threshold; };
  const double s = static_cast<double>(a + b);
  const double d = static_cast<double>(a - b);
  const double disc = 2.0 * static_cast<double>(threshold) - d * d;
  auto t = static_cast<std::int64_t>((std::sqrt(disc > 0 ? disc : 0.0) - s) / 2.0);
  if (t < 0) t = 0;
  if (t > bound - 1) t = bound - 1;
  while (t + 1 < bound && fits(t + 1)) ++t;
  while (t > 0 && !fits(t)) --t;
  return t;
}

}  // namespace kill_circle_detail

// The largest r >= 1 up to `bound` whose open square around (x, y) stays inside the circle of
// the threshold: (|x| + r - 1)^2 + (|y| + r - 1)^2 <= threshold (1 if no such r). Most squares
// lie wholly inside (two products decide it, inline); only those the circle cuts solve for the
// edge.
[[gnu::always_inline]] inline std::int64_t inside_limit(std::int64_t x, std::int64_t y,
                                                        std::int64_t bound,
                                                        std::uint64_t threshold) {
  const std::int64_t a = x < 0 ? -x : x;
  const std::int64_t b = y < 0 ? -y : y;
  if (norm2(a + bound - 1, b + bound - 1) <= threshold) return bound;
  return kill_circle_detail::largest_inside(a, b, bound, threshold) + 1;
}

}  // namespace grow

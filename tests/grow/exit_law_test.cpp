// The exit law of a square against an independent Dirichlet solve and the harmonic identities,
// and the ladder of radii.
#include "exit_law.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using grow::exit_law_half;

// Expected visits G to every interior site of the square |x|, |y| < r of a walk from the centre,
// by conjugate gradients on G - (1/4) sum of interior neighbours = [centre]. The walk leaves at a
// boundary site b with probability G(b's interior neighbour) / 4.
std::vector<double> green_from_centre(int r) {
  const int w = 2 * r - 1;
  const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(w);
  const auto apply = [w](const std::vector<double>& v, std::vector<double>& out) {
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * w + x);
        double s = 0;
        if (x > 0) s += v[i - 1];
        if (x + 1 < w) s += v[i + 1];
        if (y > 0) s += v[i - static_cast<std::size_t>(w)];
        if (y + 1 < w) s += v[i + static_cast<std::size_t>(w)];
        out[i] = v[i] - 0.25 * s;
      }
    }
  };
  std::vector<double> g(n, 0.0), res(n, 0.0), dir, q(n);
  res[static_cast<std::size_t>((r - 1) * w + (r - 1))] = 1.0;
  dir = res;
  double rr = 1.0;
  for (int it = 0; it < 20 * w + 100 && rr > 1e-34; ++it) {
    apply(dir, q);
    double dq = 0;
    for (std::size_t i = 0; i < n; ++i) dq += dir[i] * q[i];
    const double alpha = rr / dq;
    double next = 0;
    for (std::size_t i = 0; i < n; ++i) {
      g[i] += alpha * dir[i];
      res[i] -= alpha * q[i];
      next += res[i] * res[i];
    }
    for (std::size_t i = 0; i < n; ++i) dir[i] = res[i] + (next / rr) * dir[i];
    rr = next;
  }
  return g;
}

class GrowDirichletTest : public testing::TestWithParam<int> {};

TEST_P(GrowDirichletTest, ClosedFormMatchesTheGreenFunctionOfTheSquare) {
  const int r = GetParam();
  const std::vector<double> law = exit_law_half(r);
  const std::vector<double> g = green_from_centre(r);
  const int w = 2 * r - 1;
  for (int k = 0; k < r; ++k) {
    // Exit at (k, r) through the interior site (k, r - 1), the top row.
    const double expected = 0.25 * g[static_cast<std::size_t>((w - 1) * w + (k + r - 1))];
    EXPECT_NEAR(law[static_cast<std::size_t>(k)], expected, 1e-13 * (1 + expected))
        << "r " << r << " k " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(SmallSquares, GrowDirichletTest,
                         testing::Values(1, 2, 3, 4, 7, 16, 33, 64));

// Each side holds 1/4; the 4-fold harmonic x^4 - 6x^2y^2 + y^4 - (x^2 + y^2), zero at the centre,
// has mean zero over the exit; every position has positive probability. For every radius that a
// jump can use.
TEST(GrowExitLawTest, HarmonicIdentitiesAtEveryLadderRadius) {
#if defined(__SANITIZE_ADDRESS__)
  const int last = grow::radius_index(4096);
#else
  const int last = grow::kRadiusCount - 1;
#endif
  for (int i = 0; i <= last; ++i) {
    const std::int64_t r = grow::radius_at(i);
    const std::vector<double> law = exit_law_half(r);
    double side = 0, harmonic = 0, scale = 0;
    const double rd = static_cast<double>(r);
    for (std::int64_t k = -(r - 1); k <= r - 1; ++k) {
      const double p = law[static_cast<std::size_t>(k < 0 ? -k : k)];
      ASSERT_GT(p, 0.0) << "r " << r << " k " << k;
      const double kd = static_cast<double>(k);
      const double f =
          kd * kd * kd * kd - 6 * kd * kd * rd * rd + rd * rd * rd * rd - kd * kd - rd * rd;
      side += p;
      harmonic += p * f;
      scale += p * std::fabs(f);
    }
    EXPECT_NEAR(side, 0.25, 4e-16 * std::sqrt(rd)) << "r " << r;
    if (scale > 0) {
      EXPECT_NEAR(harmonic / scale, 0.0, 1e-13) << "r " << r;
    }
  }
}

TEST(GrowExitLawTest, LadderTakesTheLargestRadiusNotAboveTheBound) {
  std::int64_t previous = 0;
  for (int i = 0; i < grow::kRadiusCount; ++i) {
    const std::int64_t r = grow::radius_at(i);
    EXPECT_GT(r, previous);
    EXPECT_EQ(grow::radius_index(r), i);
    if (r > 1) {
      EXPECT_EQ(grow::radius_index(r - 1), i - 1);
    }
    EXPECT_LE(static_cast<double>(r - previous),
              (r > 4096 ? 0.34 : 0.125) * static_cast<double>(r) + 1);
    previous = r;
  }
  EXPECT_EQ(previous, grow::kMaxRadius);
  EXPECT_EQ(grow::radius_index(grow::kMaxRadius * 5), grow::kRadiusCount - 1);
}

// The alias table draws the computed law: 2^22 jumps of radius 5 by chi-square against it, and
// each side a quarter of the time.
TEST(GrowExitLawTest, TableDrawsTheLaw) {
  grow::ExitTables tables;
  std::uint64_t state = 12345;
  const auto next = [&state] {  // splitmix64
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  constexpr int r = 5;
  constexpr int kDraws = 1 << 22;
  std::vector<double> counts(4 * (2 * r - 1), 0.0);
  for (int i = 0; i < kDraws; ++i) {
    const grow::Offset o = tables.draw(grow::radius_index(r), next);
    const int side = o.dx == r ? 0 : o.dx == -r ? 1 : o.dy == r ? 2 : 3;
    const int k = static_cast<int>(side < 2 ? o.dy : o.dx);
    ASSERT_LT(std::abs(k), r);
    counts[static_cast<std::size_t>(side * (2 * r - 1) + k + r - 1)] += 1;
  }
  const std::vector<double> law = exit_law_half(r);
  double chi2 = 0;
  for (int side = 0; side < 4; ++side) {
    for (int k = -(r - 1); k <= r - 1; ++k) {
      const double expected = kDraws * law[static_cast<std::size_t>(std::abs(k))];
      const double c = counts[static_cast<std::size_t>(side * (2 * r - 1) + k + r - 1)];
      chi2 += (c - expected) * (c - expected) / expected;
    }
  }
  // 35 degrees of freedom: the 1e-6 upper quantile is about 88.
  EXPECT_LT(chi2, 88.0);
}

// The 16-bit entries decide the alias coin exactly as the whole 53-bit thresholds: coins at, just
// below and just above every threshold (the ties of the top bits among them), and the alias of an
// entry kept always is the entry itself.
TEST(GrowExitLawTest, CompactEntriesDecideAsTheWholeThresholds) {
  for (const std::int64_t r : {2, 7, 15, 100, 1536, 4096}) {
    const grow::ExitTable t = grow::build_exit_table(r);
    ASSERT_EQ(t.entries.size(), static_cast<std::size_t>(r));
    ASSERT_EQ(t.thresholds.size(), static_cast<std::size_t>(r));
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
      const std::uint64_t threshold = t.thresholds[i];
      if (threshold == std::uint64_t{1} << 53) {
        EXPECT_EQ(t.entries[i].alias, i) << r;
      }
      for (const std::uint64_t c : {threshold - 1, threshold, threshold + 1, std::uint64_t{0},
                                    (std::uint64_t{1} << 53) - 1}) {
        const std::uint64_t value = (c & ((std::uint64_t{1} << 53) - 1)) << 11 | 0x5a5;
        const bool whole = (value >> 11) < threshold;
        if (t.entries[i].alias != i) {
          EXPECT_EQ(t.keeps(i, t.entries[i], value), whole) << r;
        }
      }
    }
  }
}

}  // namespace

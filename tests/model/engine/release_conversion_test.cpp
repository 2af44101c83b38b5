// The two conversions of a release coordinate to a lattice coordinate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "system/model/release_conversion.hpp"

namespace {

using quillon::system::model::round_to_i32;
using quillon::system::model::truncate_to_i32;

// Each row pairs a float with the results expected from truncation and from rounding, and one
// parameterised test feeds that value to both conversions.
struct ConversionRow {
  float value;
  std::int32_t toward_zero;
  std::int32_t nearest;
};

class ReleaseConversionTest : public ::testing::TestWithParam<ConversionRow> {};

TEST_P(ReleaseConversionTest, TruncatesOrRoundsHalvesAwayFromZero) {
  EXPECT_EQ(truncate_to_i32(GetParam().value), GetParam().toward_zero);
  EXPECT_EQ(round_to_i32(GetParam().value), GetParam().nearest);
}

// A float cannot hold 2147483647: the nearest one is 2147483648, one past kMax, so that row
// already has to clamp. -2147483648 is exact and is kMin itself.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// 0.49999997f is the largest float below one half. Adding 0.5 in float arithmetic gives exactly
// 1.0, so rounding done as add and truncate would return 1 here, not 0.
INSTANTIATE_TEST_SUITE_P(
    Values, ReleaseConversionTest,
    ::testing::Values(
        // Typical values.
        ConversionRow{-0.6f, 0, -1}, ConversionRow{-0.7f, 0, -1}, ConversionRow{9.689f, 9, 10},
        // Halves.
        ConversionRow{2.5f, 2, 3}, ConversionRow{-2.5f, -2, -3}, ConversionRow{0.49999997f, 0, 0},
        // The limits of the 32-bit range saturate; not-a-number gives 0.
        ConversionRow{2147483648.0f, kMax, kMax}, ConversionRow{-2147483648.0f, kMin, kMin},
        ConversionRow{1e10f, kMax, kMax}, ConversionRow{-1e10f, kMin, kMin},
        ConversionRow{std::numeric_limits<float>::infinity(), kMax, kMax},
        ConversionRow{std::nanf(""), 0, 0}));

}  // namespace

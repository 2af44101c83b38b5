// Longest-prefix conversions of the reference programs' arguments.
#include "Conversions.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using reference::convertInt;
using reference::convertReal;

// A case of `convertInt`: `value` counts only when `ok` is true, so the 0 in the refused rows is a
// filler and not an expected result.
struct IntCase {
  const char* text;
  bool ok;
  std::int32_t value;
};

class ConvertIntTest : public testing::TestWithParam<IntCase> {};

// On a refusal only `ok` is compared, so this test leaves open what `result.value` then holds.
TEST_P(ConvertIntTest, ReadsTheLongestPrefix) {
  const auto& c = GetParam();
  const auto result = convertInt(c.text);
  EXPECT_EQ(result.ok, c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(result.value, c.value) << c.text;
  }
}

// "0x10" gives 0 because the decimal prefix ends at the x. The lowest value is written -2147483647
// - 1 because 2147483648 does not fit a 32-bit int before the minus sign is applied.
INSTANTIATE_TEST_SUITE_P(Texts, ConvertIntTest,
                         testing::Values(
                             // Typical values and what the prefix rule accepts.
                             IntCase{"7", true, 7}, IntCase{"+7", true, 7}, IntCase{"007", true, 7},
                             IntCase{" 7", true, 7}, IntCase{"\t-12", true, -12},
                             IntCase{"12abc", true, 12}, IntCase{"3.9", true, 3},
                             IntCase{"0x10", true, 0},
                             // Range limits.
                             IntCase{"2147483647", true, 2147483647},
                             IntCase{"-2147483648", true, -2147483647 - 1},
                             IntCase{"2147483648", false, 0}, IntCase{"99999999999", false, 0},
                             IntCase{"-99999999999999999999999", false, 0},
                             // No digit.
                             IntCase{"abc", false, 0}, IntCase{"", false, 0},
                             IntCase{"+", false, 0}, IntCase{" ", false, 0}));

// As with `IntCase`, `value` is read only when `ok` is true; it may be NaN, which the test handles
// apart.
struct RealCase {
  const char* text;
  bool ok;
  double value;
};

class ConvertRealTest : public testing::TestWithParam<RealCase> {};

TEST_P(ConvertRealTest, ReadsTheLongestPrefix) {
  const auto& c = GetParam();
  const auto result = convertReal(c.text);
  EXPECT_EQ(result.ok, c.ok) << c.text;
  // NaN compares unequal even to itself, so `EXPECT_EQ` would fail on a correct result.
  if (c.ok && std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(result.value)) << c.text;
  } else if (c.ok) {
    EXPECT_EQ(result.value, c.value) << c.text;
  }
}

// "0x1p-2" is 1 * 2^-2 = 0.25, and "1e" stops before the exponent that has no digits. A
// spelled-out infinity is accepted, while 1e400, too large for a double, is refused rather than
// turned into one.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConvertRealTest,
    testing::Values(
        // Decimal, exponent, hexadecimal, infinity and NaN forms.
        RealCase{"0.5", true, 0.5}, RealCase{"0.5x", true, 0.5}, RealCase{" 1e-3", true, 1e-3},
        RealCase{"0x1p-2", true, 0.25}, RealCase{"inf", true, INFINITY},
        RealCase{"-Infinity", true, -INFINITY}, RealCase{"nan", true, NAN},
        RealCase{"1e", true, 1.0},
        // Overflow and underflow.
        RealCase{"1e-500", false, 0}, RealCase{"1e400", false, 0}, RealCase{"-1e400", false, 0},
        // No number.
        RealCase{"abc", false, 0}, RealCase{"", false, 0}, RealCase{".", false, 0}));

}  // namespace

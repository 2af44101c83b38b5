// The sampling rules over a generator's draw_u32: results to the bit, how many values each rule
// consumes, and the fatal failure of each precondition.
#include "random/generator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_generator.hpp"
#include "testdata_table.hpp"

namespace {

using quillon::random::draw_f32_inclusive;
using quillon::random::draw_f32_range;
using quillon::random::draw_range;
using quillon::random::Generator;
using testing_support::ScriptedGenerator;

static_assert(Generator<ScriptedGenerator>);

struct DrawCase {
  std::string op;
  std::vector<std::uint32_t> inputs;
  std::uint32_t result_bits;
  std::size_t consumed;

  // Test names show the rule and its inputs.
  friend void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.op << std::hex;
    for (const auto v : c.inputs) *os << " " << v;
  }
};

std::vector<DrawCase> drawRuleCases() {
  std::vector<DrawCase> cases;
  for (const auto& row : testing_support::readTable("draw_rules.tsv")) {
    DrawCase c{row.at(0),
               {},
               static_cast<std::uint32_t>(testing_support::fromHex(row.at(2))),
               std::stoul(row.at(3))};
    std::size_t start = 0;
    for (std::size_t comma; (comma = row.at(1).find(',', start)) != std::string::npos;
         start = comma + 1) {
      c.inputs.push_back(
          static_cast<std::uint32_t>(testing_support::fromHex(row.at(1).substr(start, comma))));
    }
    c.inputs.push_back(
        static_cast<std::uint32_t>(testing_support::fromHex(row.at(1).substr(start))));
    cases.push_back(c);
  }
  return cases;
}

std::uint32_t runRule(const std::string& op, ScriptedGenerator& g) {
  if (op == "draw_range_0_4") return draw_range(g, 0, 4);
  if (op == "draw_range_0_6") return draw_range(g, 0, 6);
  if (op == "draw_f32_range_0_1") return std::bit_cast<std::uint32_t>(draw_f32_range(g, 0.f, 1.f));
  if (op == "draw_f32_inclusive_0_1") {
    return std::bit_cast<std::uint32_t>(draw_f32_inclusive(g, 0.f, 1.f));
  }
  throw std::logic_error("unknown rule " + op);
}

class SamplingRuleTest : public testing::TestWithParam<DrawCase> {};

// Each rule turns the given values into the reference result and consumes exactly as many.
TEST_P(SamplingRuleTest, MatchesReferenceResultAndConsumption) {
  const DrawCase& c = GetParam();
  ScriptedGenerator g(c.inputs);
  EXPECT_EQ(runRule(c.op, g), c.result_bits);
  EXPECT_EQ(g.draws(), c.consumed);
}

INSTANTIATE_TEST_SUITE_P(DrawRules, SamplingRuleTest, testing::ValuesIn(drawRuleCases()));

TEST(DrawRangeTest, AddsLowToTheDrawnOffset) {
  // range 6 from 10: the same draw as [0, 6) gives 4, so 14.
  ScriptedGenerator g({0xBFFFFFFFu});
  EXPECT_EQ(draw_range(g, 10, 16), 14u);
}

TEST(DrawRangeTest, FullWidthRangeAcceptsEveryDraw) {
  // range 2^32 - 1 from 1: zone 0xFFFFFFFE, v = 0 maps to low.
  ScriptedGenerator g({0u});
  EXPECT_EQ(draw_range(g, 1, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(g.draws(), 1u);
}

TEST(DrawF32RangeTest, DiscardsAResultThatRoundsUpToHigh) {
  // In [3, 4) the largest unit value 1 - 2^-23 plus 3 rounds to 4.0, which is refused.
  ScriptedGenerator g({0xFFFFFFFFu, 0x80000000u});
  EXPECT_EQ(draw_f32_range(g, 3.f, 4.f), 3.5f);
  EXPECT_EQ(g.draws(), 2u);
}

TEST(DrawF32InclusiveTest, NeverExceedsHighAndReachesItWithTheTopDraw) {
  // From -2 to -0.8 and to 0.2 the first scale overshoots high by one step and must be shrunk;
  // the other widths keep theirs. The bottom draw always gives low.
  const std::vector<std::pair<float, float>> bounds = {{-2.f, -0.8f},  {-2.f, 0.2f}, {0.f, 1.f},
                                                       {0.f, 3.f},     {-1.f, 1.f},  {1.f, 10.f},
                                                       {-7.25f, 1e6f}, {2.f, 2.f}};
  for (const auto& [low, high] : bounds) {
    ScriptedGenerator top({0xFFFFFFFFu});
    const float r = draw_f32_inclusive(top, low, high);
    EXPECT_LE(r, high) << low << " " << high;
    EXPECT_GE(r, high - (high - low) * 1e-6f) << low << " " << high;
    ScriptedGenerator bottom({0u});
    EXPECT_EQ(draw_f32_inclusive(bottom, low, high), low);
    EXPECT_EQ(top.draws() + bottom.draws(), 2u);
  }
}

// A rule with unusable bounds ends the run with status 101 and names the failed condition.
using SamplingPreconditionDeathTest = testing::Test;

TEST(SamplingPreconditionDeathTest, DrawRangeNeedsLowBelowHigh) {
  ScriptedGenerator g({0u});
  EXPECT_EXIT((void)draw_range(g, 4, 4), testing::ExitedWithCode(101),
              "draw_range: the condition low < high failed \\(low = 4, high = 4\\)");
  EXPECT_EXIT((void)draw_range(g, 5, 1), testing::ExitedWithCode(101),
              "draw_range: the condition low < high failed \\(low = 5, high = 1\\)");
}

TEST(SamplingPreconditionDeathTest, DrawF32RangeNeedsLowBelowHighAndAFiniteWidth) {
  ScriptedGenerator g({0u});
  constexpr float kMax = std::numeric_limits<float>::max();
  EXPECT_EXIT((void)draw_f32_range(g, 1.f, 1.f), testing::ExitedWithCode(101),
              "draw_f32_range: the condition low < high failed \\(low = 1, high = 1\\)");
  EXPECT_EXIT((void)draw_f32_range(g, std::numeric_limits<float>::quiet_NaN(), 1.f),
              testing::ExitedWithCode(101), "draw_f32_range: the condition low < high failed");
  EXPECT_EXIT((void)draw_f32_range(g, -kMax, kMax), testing::ExitedWithCode(101),
              "draw_f32_range: the condition high - low is finite failed \\(low = "
              "-3.4028235e\\+38, high = 3.4028235e\\+38\\)");
}

TEST(SamplingPreconditionDeathTest, DrawF32InclusiveNeedsOrderedBoundsAndAFiniteScale) {
  ScriptedGenerator g({0u});
  constexpr float kMax = std::numeric_limits<float>::max();
  EXPECT_EXIT((void)draw_f32_inclusive(g, 1.f, 0.f), testing::ExitedWithCode(101),
              "draw_f32_inclusive: the condition low <= high failed \\(low = 1, high = 0\\)");
  // kMax / (1 - 2^-23) overflows although the width itself is finite.
  EXPECT_EXIT((void)draw_f32_inclusive(g, 0.f, kMax), testing::ExitedWithCode(101),
              "draw_f32_inclusive: the condition \\(high - low\\) / \\(1 - 2\\^-23\\) is finite "
              "failed");
  EXPECT_EXIT((void)draw_f32_inclusive(g, 0.f, std::numeric_limits<float>::quiet_NaN()),
              testing::ExitedWithCode(101), "is finite failed");
}

}  // namespace

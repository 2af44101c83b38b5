// LocalRandomWalker in both forms: the step tables, the direction draw with its discarded values,
// and the first directions from seed 0.
#include "system/walker/local_random_walker.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "../random/scripted_generator.hpp"
#include "random/seeded_generator.hpp"
#include "random/thread_generator.hpp"

namespace {

using quillon::random::SeededGenerator;
using quillon::random::ThreadGenerator;
using quillon::system::storage::Position;
using quillon::system::walker::axis_counting_steps;
using quillon::system::walker::fixed_steps;
using quillon::system::walker::LocalRandomWalker;
using quillon::system::walker::Walker;
using testing_support::ScriptedGenerator;

using AxisCountingWalker = LocalRandomWalker<axis_counting_steps>;
using FixedWalker = LocalRandomWalker<fixed_steps>;
static_assert(Walker<AxisCountingWalker, SeededGenerator> && Walker<FixedWalker, SeededGenerator>);
static_assert(Walker<AxisCountingWalker, ThreadGenerator> && Walker<FixedWalker, ThreadGenerator>);

struct StepCase {
  std::uint32_t d;
  Position from;
  Position table_a;
  Position table_b;

  friend void PrintTo(const StepCase& c, std::ostream* os) {
    *os << "d " << c.d << " from (" << c.from.x << ", " << c.from.y << ")";
  }
};

class StepTableTest : public testing::TestWithParam<StepCase> {};

TEST_P(StepTableTest, EachFormStepsByItsTable) {
  const auto& c = GetParam();
  EXPECT_EQ(AxisCountingWalker{}.step(c.from, c.d), c.table_a);
  EXPECT_EQ(FixedWalker{}.step(c.from, c.d), c.table_b);
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Tables, StepTableTest,
    testing::Values(
        // From the origin.
        StepCase{0, {0, 0}, {1, 0}, {-1, 0}}, StepCase{1, {0, 0}, {-1, 0}, {1, 0}},
        StepCase{2, {0, 0}, {0, 1}, {0, -1}}, StepCase{3, {0, 0}, {0, -1}, {0, 1}},
        // Away from it only the chosen coordinate changes.
        StepCase{0, {-7, 12}, {-6, 12}, {-8, 12}}, StepCase{3, {-7, 12}, {-7, 11}, {-7, 13}},
        // Signed 32-bit steps wrap at the ends of the range.
        StepCase{0, {kMax, 0}, {kMin, 0}, {kMax - 1, 0}},
        StepCase{2, {0, kMin}, {0, kMin + 1}, {0, kMax}}));

TEST(LocalRandomWalkerTest, AxisCountingFormHasDimensionTwoAndCountsByIt) {
  AxisCountingWalker walker;
  EXPECT_EQ(walker.dimension, 2u);
  // With three axes: d 0 to 2 move along x (+, -, -), d 3 along y by +1.
  walker.dimension = 3;
  EXPECT_EQ(walker.step({0, 0}, 0), (Position{1, 0}));
  EXPECT_EQ(walker.step({0, 0}, 1), (Position{-1, 0}));
  EXPECT_EQ(walker.step({0, 0}, 2), (Position{-1, 0}));
  EXPECT_EQ(walker.step({0, 0}, 3), (Position{0, 1}));
}

struct DirectionDrawCase {
  std::vector<std::uint32_t> values;
  std::uint32_t d;

  friend void PrintTo(const DirectionDrawCase& c, std::ostream* os) {
    *os << std::hex;
    for (const auto v : c.values) *os << v << " ";
  }
};

class DirectionDrawTest : public testing::TestWithParam<DirectionDrawCase> {};

// A walk takes values until one has bit 29 clear and steps by its top two bits.
TEST_P(DirectionDrawTest, WalkDrawsUntilAValueIsAccepted) {
  const auto& c = GetParam();
  ScriptedGenerator forA(c.values), forB(c.values);
  const Position from{10, -20};
  EXPECT_EQ(AxisCountingWalker{}.walk(forA, from), AxisCountingWalker{}.step(from, c.d));
  EXPECT_EQ(FixedWalker{}.walk(forB, from), FixedWalker{}.step(from, c.d));
  EXPECT_EQ(forA.draws(), c.values.size());
  EXPECT_EQ(forB.draws(), c.values.size());
}

INSTANTIATE_TEST_SUITE_P(Draws, DirectionDrawTest,
                         testing::Values(
                             // Accepted at once.
                             DirectionDrawCase{{0x00000000u}, 0},
                             DirectionDrawCase{{0x9FFFFFFFu}, 2},
                             DirectionDrawCase{{0xC0000000u}, 3},
                             // 0x20000000 and 0xFFFFFFFF have bit 29 set and are discarded.
                             DirectionDrawCase{{0x20000000u, 0x40000000u}, 1},
                             DirectionDrawCase{{0xFFFFFFFFu, 0x20000000u, 0xDFFFFFFFu}, 3}));

TEST(LocalRandomWalkerTest, FirstEightStepsFromSeedZero) {
  // Directions 2 3 0 1 3 2 1 3: up, down, right, left, down, up, left, down under table A.
  SeededGenerator generator(0);
  const AxisCountingWalker walker;
  const std::vector<Position> expected = {{0, 1},  {0, 0}, {1, 0},  {0, 0},
                                          {0, -1}, {0, 0}, {-1, 0}, {-1, -1}};
  Position p{0, 0};
  for (const auto& next : expected) {
    p = walker.walk(generator, p);
    EXPECT_EQ(p, next);
  }
}

}  // namespace

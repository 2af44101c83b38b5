// The reference random source: known outputs of MINSTD with multiplier 48271, and how many
// outputs each draw consumes.
#include "rnd.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using reference::rnd;

TEST(RndTest, FirstOutputsAfterSeedOne) {
  rnd generator;
  generator.setSeed(1);
  EXPECT_EQ(generator.next(), 48271u);
  EXPECT_EQ(generator.next(), 182605794u);
  EXPECT_EQ(generator.next(), 1291394886u);
  EXPECT_EQ(generator.next(), 1914720637u);
}

// The standard check value of this generator: from seed 1, the 10000th output.
TEST(RndTest, TenThousandthOutputIsTheStandardCheckValue) {
  rnd generator;
  std::uint32_t output = 0;
  for (int i = 0; i < 10000; ++i) output = generator.next();
  EXPECT_EQ(output, 399268537u);
}

TEST(RndTest, SeedIsReadAsUnsignedBeforeTheModulus) {
  for (const std::int32_t seed : {0, 1, -1, 2147483647}) {
    rnd generator;
    generator.setSeed(seed);
    EXPECT_EQ(generator.state, 1u) << "seed " << seed;
  }
  rnd generator;
  generator.setSeed(42);
  EXPECT_EQ(generator.state, 42u);
  generator.setSeed(-3);  // 4294967293 mod 2147483647
  EXPECT_EQ(generator.state, 2147483646u);
}

TEST(RndTest, FirstRandom01AfterSeedOne) {
  rnd generator;
  generator.setSeed(1);
  EXPECT_EQ(generator.random01(), 0.08503244871743366);
}

// random01 rounds its product and its sum separately; a fused multiply-add gives other values.
TEST(RndTest, Random01RoundsProductAndSumSeparately) {
  rnd generator;
  for (int i = 0; i < 1000; ++i) {
    rnd copy;
    copy.setState(generator.state);
    const double a = static_cast<double>(copy.next() - 1);
    const double b = static_cast<double>(copy.next() - 1);
    volatile double product = b * 2147483646.0;
    volatile double sum = a + product;
    EXPECT_EQ(generator.random01(), sum / (2147483646.0 * 2147483646.0));
  }
}

TEST(RndTest, RandomIntUsesLowBitsOfTwoOutputs) {
  rnd generator;
  generator.setSeed(1);
  EXPECT_EQ(generator.randomInt(4), 1);  // 16 low bits of 182605793 are 22497
  EXPECT_EQ(generator.state, 182605794u);
}

// An output above the first acceptance bound costs one more output.
TEST(RndTest, RandomIntRedrawsARejectedOutput) {
  rnd generator;
  std::uint32_t before = generator.state;
  while (generator.next() - 1 < 2147450880u) before = generator.state;
  rnd probe;
  probe.setState(before);
  probe.randomInt(4);
  rnd counter;
  counter.setState(before);
  for (int i = 0; i < 3; ++i) counter.next();
  EXPECT_EQ(probe.state, counter.state);
}

TEST(RndTest, SameSeedSameSequenceAndReseedingRestarts) {
  rnd first;
  rnd second;
  first.setSeed(7);
  second.setSeed(7);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(first.random01(), second.random01());
  first.setSeed(7);
  rnd fresh;
  fresh.setSeed(7);
  EXPECT_EQ(first.randomInt(4), fresh.randomInt(4));
}

}  // namespace

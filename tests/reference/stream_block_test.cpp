// The stream generated ahead: every kernel gives the plain recurrence's values in its order, finds
// every output that a direction draw may reject, and the draws stay exact across block ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StreamBlock.hpp"
#include "rnd.hpp"

namespace {

using reference::rnd;
using reference::StreamBlock;
using reference::StreamKernel;

constexpr std::uint64_t kM = StreamBlock::kModulus;
constexpr std::uint32_t kSize = StreamBlock::kSize;

std::uint32_t plainNext(std::uint32_t& state) {
  state = static_cast<std::uint32_t>(static_cast<std::uint64_t>(state) * 48271u % kM);
  return state;
}

std::uint64_t powMod(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t result = 1;
  base %= kM;
  while (exponent > 0) {
    if ((exponent & 1) != 0) result = result * base % kM;
    base = base * base % kM;
    exponent >>= 1;
  }
  return result;
}

// The state after which the n-th output (n >= 1) is `output`.
std::uint32_t stateBefore(std::uint32_t output, std::uint32_t n) {
  const std::uint64_t inverse = powMod(48271, kM - 2);
  return static_cast<std::uint32_t>(output * powMod(inverse, n) % kM);
}

std::vector<StreamKernel> supportedKernels() {
  std::vector<StreamKernel> kernels;
  for (const auto kernel :
       {StreamKernel::Plain, StreamKernel::Portable, StreamKernel::Avx2, StreamKernel::Avx512}) {
    if (StreamBlock::supported(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

class StreamKernelTest : public testing::TestWithParam<StreamKernel> {};

// Outputs that a draw may reject, placed at the first and last position of a block, next to
// each other, and at the extremes of the output range.
TEST_P(StreamKernelTest, FillsThePlainRecurrenceAndFindsEveryRejectableOutput) {
  const auto fill = StreamBlock::fill(GetParam());
  std::vector<std::uint32_t> states = {1, 2, 42, 48271, 2147483646, 1234567890};
  for (const std::uint32_t n : {1u, 2u, 3u, 17u, 64u, 65u, kSize - 1, kSize}) {
    states.push_back(stateBefore(2147418113u, n));  // u exactly at the lower rejection bound
    states.push_back(stateBefore(2147483646u, n));  // the largest output
    states.push_back(stateBefore(2147418112u, n));  // just below the bound: not special
  }
  std::vector<std::uint32_t> u(kSize), special(kSize + 1);
  for (const std::uint32_t start : states) {
    const std::uint32_t found = fill(start, u.data(), special.data());
    std::uint32_t state = start;
    std::vector<std::uint32_t> expectedSpecial;
    for (std::uint32_t i = 0; i < kSize; ++i) {
      const std::uint32_t value = plainNext(state) - 1;
      ASSERT_EQ(u[i], value) << "state " << start << " position " << i;
      if (value >= StreamBlock::kRejectBound) expectedSpecial.push_back(i);
    }
    ASSERT_EQ(found, expectedSpecial.size()) << "state " << start;
    for (std::uint32_t k = 0; k < found; ++k) EXPECT_EQ(special[k], expectedSpecial[k]);
    EXPECT_EQ(special[found], kSize);
  }
}

// Draws of both kinds, interleaved, with rejected outputs right before, at and after a block end:
// the same values and the same state after each draw as the plain generator.
TEST_P(StreamKernelTest, DrawsMatchThePlainGeneratorAcrossBlockEnds) {
  struct Plain {
    std::uint32_t state;
    std::uint32_t next() { return plainNext(state); }
    double random01() {
      const double a = static_cast<double>(next() - 1);
      const double b = static_cast<double>(next() - 1);
      return (a + b * 2147483646.0) / (2147483646.0 * 2147483646.0);
    }
    std::int32_t randomInt4() {
      std::uint32_t v;
      do v = next() - 1;
      while (v >= 2147450880u);
      do v = next() - 1;
      while (v >= 2147418112u);
      return static_cast<std::int32_t>(v & 3u);
    }
  };
  for (const std::uint32_t n : {kSize - 2, kSize - 1, kSize, kSize + 1, 2 * kSize}) {
    for (const std::uint32_t rejected : {2147450881u, 2147483646u, 2147418113u}) {
      for (std::uint32_t pattern = 0; pattern < 8; ++pattern) {
        const std::uint32_t start = stateBefore(rejected, n);
        rnd generator;
        generator.useKernel(GetParam());
        generator.setState(start);
        Plain plain{start};
        // Walk up to the block end with two-output draws, shifted by `pattern` single outputs.
        for (std::uint32_t i = 0; i < pattern; ++i) ASSERT_EQ(generator.next(), plain.next());
        for (std::uint32_t i = 0; i < 2 * kSize + 40; ++i) {
          if ((i + pattern) % 5 == 0) {
            ASSERT_EQ(generator.random01(), plain.random01()) << n << " " << pattern << " " << i;
          } else {
            ASSERT_EQ(generator.randomInt(4), plain.randomInt4())
                << n << " " << pattern << " " << i;
          }
          ASSERT_EQ(generator.state, plain.state);
        }
      }
    }
  }
}

// A reader ahead that refills with up to kCarry outputs unread: those stay next, the new block
// follows them, and the rejectable outputs among both are still found.
TEST_P(StreamKernelTest, RefillKeepsTheUnreadOutputsInFront) {
  for (std::uint32_t left = 0; left <= rnd::kCarry; ++left) {
    // A rejectable output among the carried ones, and one right after them.
    for (const std::uint32_t n : {kSize - left + 1, kSize + 1}) {
      const std::uint32_t start = stateBefore(2147418113u, n);
      rnd generator;
      generator.useKernel(GetParam());
      generator.setState(start);
      std::uint32_t plain = start;
      for (std::uint32_t i = 0; i < kSize - left; ++i)
        ASSERT_EQ(generator.next(), plainNext(plain));
      ASSERT_EQ(generator.blockEnd - generator.blockPos, left);
      generator.settle();
      generator.refill();
      ASSERT_EQ(generator.state, plain);
      ASSERT_EQ(generator.blockEnd, left + kSize);
      std::uint32_t copy = plain;
      std::vector<std::uint32_t> expectedSpecial;
      for (std::uint32_t i = 0; i < generator.blockEnd; ++i) {
        ASSERT_EQ(generator.block[i], plainNext(copy) - 1) << "left " << left << " at " << i;
        if (generator.block[i] >= StreamBlock::kRejectBound) expectedSpecial.push_back(i);
      }
      ASSERT_FALSE(expectedSpecial.empty());
      for (std::size_t k = 0; k < expectedSpecial.size(); ++k) {
        EXPECT_EQ(generator.special[k], expectedSpecial[k]);
      }
      EXPECT_EQ(generator.special[expectedSpecial.size()], generator.blockEnd);
      for (std::uint32_t i = 0; i < 3 * kSize; ++i) ASSERT_EQ(generator.next(), plainNext(plain));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, StreamKernelTest, testing::ValuesIn(supportedKernels()),
                         [](const testing::TestParamInfo<StreamKernel>& kernelInfo) {
                           return std::string(StreamBlock::name(kernelInfo.param));
                         });

TEST(StreamBlockTest, PortableIsAlwaysThereAndBestIsSupported) {
  EXPECT_TRUE(StreamBlock::supported(StreamKernel::Portable));
  EXPECT_TRUE(StreamBlock::supported(StreamBlock::best()));
  EXPECT_NE(StreamBlock::best(), StreamKernel::Plain);
}

// Reseeding or setting the state drops whatever was generated ahead.
TEST(StreamBlockTest, SettingTheStateDropsTheBlock) {
  rnd generator;
  generator.setSeed(1);
  generator.next();
  generator.setSeed(1);
  EXPECT_EQ(generator.next(), 48271u);
  generator.setState(1);
  EXPECT_EQ(generator.next(), 48271u);
  generator.useKernel(StreamKernel::Portable);
  EXPECT_EQ(generator.state, 48271u);
  EXPECT_EQ(generator.next(), 182605794u);
}

}  // namespace

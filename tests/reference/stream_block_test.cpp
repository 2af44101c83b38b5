// The stream generated ahead: every kernel gives the plain recurrence's values in its order, finds
// every output that a direction draw may reject, and the draws stay exact across block ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "StreamBlock.hpp"
#include "rnd.hpp"

namespace {

using reference::rnd;
using reference::StreamBlock;

constexpr std::uint64_t kM = StreamBlock::kModulus;
constexpr std::uint32_t kLag = StreamBlock::kLag;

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

class StreamKernelTest : public testing::TestWithParam<StreamBlock::Kernel> {};

// Outputs that a draw may reject, placed first and last in the start, first and last in a vector
// and in a chunk, and at the extremes of the output range.
TEST_P(StreamKernelTest, ExtendsThePlainRecurrenceAndFindsEveryRejectableOutput) {
  constexpr std::uint32_t kCount = 1024;
  const auto extend = GetParam().extend;
  std::vector<std::uint32_t> states = {1, 2, 42, 48271, 2147483646, 1234567890};
  for (const std::uint32_t n :
       {1u, 2u, 64u, 65u, 66u, 80u, 81u, 96u, 97u, 128u, 129u, kLag + kCount - 1, kLag + kCount}) {
    states.push_back(stateBefore(2147418113u, n));  // u exactly at the lower rejection bound
    states.push_back(stateBefore(2147483646u, n));  // the largest output
    states.push_back(stateBefore(2147418112u, n));  // just below the bound: not special
  }
  std::vector<std::uint32_t> u(kLag + kCount), special(kLag + kCount);
  for (const std::uint32_t start : states) {
    std::uint32_t found = StreamBlock::start(start, u.data(), special.data(), 0);
    found += extend(u.data() + kLag, kCount, special.data() + found, kLag);
    std::uint32_t state = start;
    std::vector<std::uint32_t> expectedSpecial;
    for (std::uint32_t i = 0; i < kLag + kCount; ++i) {
      const std::uint32_t value = plainNext(state) - 1;
      ASSERT_EQ(u[i], value) << "state " << start << " position " << i;
      if (value >= StreamBlock::kRejectBound) expectedSpecial.push_back(i);
    }
    ASSERT_EQ(found, expectedSpecial.size()) << "state " << start;
    for (std::uint32_t k = 0; k < found; ++k) EXPECT_EQ(special[k], expectedSpecial[k]);
  }
}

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

// Draws of both kinds, interleaved, with rejected outputs right before, at and after the end of
// the first outputs, of a chunk, and of the capacity (where the stream moves to the front): the
// same values and the same state after each draw as the plain generator.
TEST_P(StreamKernelTest, DrawsMatchThePlainGeneratorAcrossChunkEnds) {
  // Generated when the stream first moves to the front.
  constexpr std::uint32_t kFull = kLag + (rnd::kCapacity - kLag) / rnd::kChunk * rnd::kChunk;
  for (const std::uint32_t n :
       {kLag - 1, kLag, kLag + 1, kLag + rnd::kChunk, kFull - 1, kFull, kFull + 1, 2 * kFull}) {
    for (const std::uint32_t rejected : {2147450881u, 2147483646u, 2147418113u}) {
      for (std::uint32_t pattern = 0; pattern < 4; ++pattern) {
        const std::uint32_t start = stateBefore(rejected, n);
        rnd generator;
        generator.useKernel(GetParam().extend);
        generator.setState(start);
        Plain plain{start};
        // Two-output draws, shifted by `pattern` single outputs.
        for (std::uint32_t i = 0; i < pattern; ++i) ASSERT_EQ(generator.next(), plain.next());
        for (std::uint32_t i = 0; i < 3 * rnd::kCapacity; ++i) {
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

// A reader ahead that extends the stream with up to kLow outputs unread, many times over: those
// stay next, the new outputs follow them, and the next rejectable output is found from every
// position.
TEST_P(StreamKernelTest, ExtendKeepsTheUnreadOutputsInFront) {
  rnd generator;
  generator.useKernel(GetParam().extend);
  const std::uint32_t start = stateBefore(2147418113u, 700);
  generator.setState(start);
  std::uint32_t plain = start;  // the last output read
  ASSERT_EQ(generator.next(), plainNext(plain));
  bool sawSpecial = false;
  for (std::uint32_t round = 0; round < 200; ++round) {
    // Read ahead until `left` outputs are unread, as a walk does, checking what it reads.
    const std::uint32_t left = (round * 37) % rnd::kLow;
    rnd::Ahead ahead = generator.ahead();
    std::uint32_t p = ahead.pos;
    for (; ahead.end - p > left; ++p) ASSERT_EQ(ahead.u[p] + 1, plainNext(plain)) << round;
    generator.consumeTo(p);
    ASSERT_EQ(generator.state, plain);
    ahead = generator.ahead(p);
    ASSERT_EQ(ahead.end - ahead.pos, left + rnd::kChunk);
    std::uint32_t copy = plain;
    std::vector<std::uint32_t> expectedSpecial;
    for (std::uint32_t i = ahead.pos; i < ahead.end; ++i) {
      ASSERT_EQ(ahead.u[i], plainNext(copy) - 1) << round << " at " << i;
      if (ahead.u[i] >= StreamBlock::kRejectBound) expectedSpecial.push_back(i);
    }
    expectedSpecial.push_back(ahead.end);
    // From every position that leaves kLow outputs, the next rejectable one (or the end).
    std::size_t next = 0;
    for (std::uint32_t q = ahead.pos; q + rnd::kLow <= ahead.end; ++q) {
      while (expectedSpecial[next] < q) ++next;
      const rnd::Ahead from = generator.ahead(q);
      ASSERT_EQ(from.pos, q);
      ASSERT_EQ(from.special, expectedSpecial[next]) << round << " from " << q;
      ASSERT_EQ(from.limit, std::min(from.special, ahead.end - rnd::kLow + 2));
    }
    generator.consumeTo(ahead.pos);
    sawSpecial = sawSpecial || expectedSpecial.size() > 1;
  }
  EXPECT_TRUE(sawSpecial);
}

INSTANTIATE_TEST_SUITE_P(Kernels, StreamKernelTest, testing::ValuesIn(StreamBlock::kernels()),
                         [](const testing::TestParamInfo<StreamBlock::Kernel>& kernelInfo) {
                           return std::string(kernelInfo.param.name);
                         });

// The plain recurrence and the portable kernel are listed on every processor.
TEST(StreamBlockTest, PlainAndPortableAreAlwaysThere) {
  const auto kernels = StreamBlock::kernels();
  ASSERT_GE(kernels.size(), 2u);
  EXPECT_EQ(kernels[0].name, "plain");
  EXPECT_EQ(kernels[1].name, "portable");
  EXPECT_EQ(kernels[1].extend, StreamBlock::extend(dla_walk::Isa::Portable));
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
  generator.useKernel(StreamBlock::extend(dla_walk::Isa::Portable));
  EXPECT_EQ(generator.state, 48271u);
  EXPECT_EQ(generator.next(), 182605794u);
}

}  // namespace

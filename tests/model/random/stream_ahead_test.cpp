// The streams made ahead, on every instruction set this processor has, against the generators
// drawn one value at a time: xoshiro256++ jumps, the seeded generator's blocks and its state after
// any number of values, the ChaCha12 kernels and the per-thread keystream read in bulk; and the
// thresholds that the fast walk puts in place of the stick draw and the kill test.
#include "random/stream_ahead.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "random/internal/chacha_core.hpp"
#include "random/internal/thread_keystream.hpp"
#include "random/internal/xoshiro_jump.hpp"
#include "random/seeded_generator.hpp"
#include "system/model/fast_walk.hpp"
#include "system/model/origin_distance.hpp"
#include "system/model/variant_points.hpp"
#include "walk/isa.hpp"

namespace {

namespace random = quillon::random;
namespace fast = quillon::system::model::fast;
using dla_walk::Isa;
using random::SeededGenerator;

std::vector<Isa> supported_paths() {
  std::vector<Isa> paths;
  for (const Isa path : dla_walk::kIsas) {
    if (dla_walk::isa_supported(path)) paths.push_back(path);
  }
  return paths;
}

TEST(XoshiroJumpTest, JumpsLandWhereTheStepsDo) {
  const random::internal::XoshiroState start = SeededGenerator(7).state();
  random::internal::XoshiroState stepped = start;
  std::uint64_t done = 0;
  for (const std::uint64_t n : {0u, 1u, 2u, 63u, 64u, 255u, 256u, 257u, 1000u, 57344u, 123457u}) {
    SCOPED_TRACE(n);
    for (; done < n; ++done) random::internal::xoshiro_step(stepped);
    EXPECT_EQ(random::internal::xoshiro_jump(start, n), stepped);
  }
}

TEST(XoshiroJumpTest, CharacteristicPolynomialHasTheStatesDegree) {
  const auto& p = random::internal::xoshiro_polynomial();
  EXPECT_EQ(p[4], 1u);       // x^256 and nothing above it
  EXPECT_EQ(p[0] & 1u, 1u);  // an invertible update: the constant term is 1
}

// Twenty blocks (more than two rounds of the eight lanes) from seeds whose states differ in kind:
// 0, an ordinary seed, and a state given outright.
TEST(StreamAheadTest, SeededBlocksAreTheGeneratorsDraws) {
  const std::vector<SeededGenerator> starts = {
      SeededGenerator(0), SeededGenerator(42),
      SeededGenerator::from_state({1u, 0u, 0u, 0x8000000000000000ull})};
  for (const Isa path : supported_paths()) {
    SCOPED_TRACE(std::string(dla_walk::isa_name(path)));
    for (const SeededGenerator& start : starts) {
      random::StreamAhead<SeededGenerator> ahead(start, path);
      SeededGenerator one_by_one = start;
      for (int block = 0; block < 20; ++block) {
        const std::uint32_t* values = ahead.next_block();
        std::size_t mismatches = 0;
        for (std::uint32_t i = 0; i < random::kStreamBlock; ++i) {
          mismatches += values[i] != one_by_one.draw_u32();
        }
        ASSERT_EQ(mismatches, 0u) << "block " << block;
      }
    }
  }
}

TEST(StreamAheadTest, GeneratorAfterAnyCountIsTheGeneratorDrawnThatOften) {
  const SeededGenerator start(3);
  const random::StreamAhead<SeededGenerator> ahead(start, dla_walk::best_isa());
  SeededGenerator one_by_one = start;
  std::uint64_t drawn = 0;
  for (const std::uint64_t count : {0u, 1u, 8191u, 8192u, 8193u, 65536u, 100003u}) {
    for (; drawn < count; ++drawn) one_by_one.draw_u32();
    EXPECT_EQ(ahead.generator_after(count).state(), one_by_one.state()) << count;
  }
}

// Inputs whose 64-bit block counter crosses the 32-bit boundary inside the sixteen blocks: between
// two groups of eight blocks, and inside a vector of four.
TEST(ChaChaKernelTest, EveryInstructionSetMakesTheSameBlocks) {
  std::array<std::uint32_t, 16> input{};
  for (std::uint32_t i = 0; i < 16; ++i) input[i] = 0x9E3779B9u * (i + 1);
  for (const std::uint32_t low : {0u, 5u, 0xFFFFFFF8u, 0xFFFFFFFAu}) {
    input[12] = low;
    std::array<std::uint32_t, 256> expected{};
    random::internal::chacha_blocks<12, 16>(input, expected.data());
    for (const Isa path : supported_paths()) {
      SCOPED_TRACE(std::string(dla_walk::isa_name(path)));
      std::array<std::uint32_t, 256> words{};
      random::internal::chacha12_kernel(path)(input, words.data());
      EXPECT_EQ(words, expected);
    }
  }
}

// Bulk reads of odd lengths between single words give the words of a second keystream with the
// same key, read one at a time; a read that crosses the key's share rekeys as next() does.
TEST(ThreadKeystreamTest, BulkReadsGiveTheWordsOfSingleReads) {
  for (const Isa path : supported_paths()) {
    SCOPED_TRACE(std::string(dla_walk::isa_name(path)));
    std::thread([path] {
      const std::array<std::uint32_t, 8> key = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFFu};
      random::internal::ThreadKeystream single;
      single.use_key(key);
      std::vector<std::uint32_t> expected(16384);
      for (auto& word : expected) word = single.next();

      auto& stream = random::internal::thread_keystream;
      stream.use_key(key);
      const auto kernel = random::internal::chacha12_kernel(path);
      std::vector<std::uint32_t> got;
      std::vector<std::uint32_t> chunk;
      for (const std::size_t n : {0u, 3u, 1000u, 256u, 8192u, 1u, 5000u}) {
        chunk.assign(n, 0);
        stream.read(chunk.data(), n, kernel);
        got.insert(got.end(), chunk.begin(), chunk.end());
        got.push_back(stream.next());
      }
      ASSERT_LE(got.size(), expected.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
      // The rest of the share, then one word more: a fresh key.
      chunk.assign(expected.size() - got.size(), 0);
      stream.read(chunk.data(), chunk.size(), kernel);
      EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), expected.begin() + got.size()));
      EXPECT_EQ(stream.key(), key);
      stream.read(chunk.data(), 1, kernel);
      EXPECT_NE(stream.key(), key);
    }).join();
  }
}

// Every path's settled direction draws against the definition, on blocks of the stream: the
// values with bit 29 clear, in order, each as its direction's entry plus its position.
TEST(FastWalkSettleTest, EveryKernelListsTheAcceptedDraws) {
  namespace in = fast::internal;
  const in::EntryTable table = {1 * in::kEntryScale, -1 * in::kEntryScale, 6004 * in::kEntryScale,
                                -6004 * in::kEntryScale};
  random::StreamAhead<SeededGenerator> ahead(SeededGenerator(9), Isa::Portable);
  std::vector<std::int32_t> entries(in::kEntries);
  for (int block = 0; block < 4; ++block) {
    const std::uint32_t* raw = ahead.next_block();
    std::vector<std::int32_t> expected;
    for (std::uint32_t i = 0; i < random::kStreamBlock; ++i) {
      if ((raw[i] & (1u << 29)) == 0) {
        expected.push_back(table[raw[i] >> 30] + static_cast<std::int32_t>(i));
      }
    }
    EXPECT_GT(expected.size(), 3900u);
    for (const Isa path : supported_paths()) {
      SCOPED_TRACE(std::string(dla_walk::isa_name(path)));
      ASSERT_EQ(in::settle_kernel(path)(raw, entries.data(), table), expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), entries.begin()));
    }
  }
}

// stick_bound against the draw rules themselves: every fraction near the bound, and a sample of
// the others, for probabilities from 1 down to below the smallest draw step.
template <class Draw>
void expect_stick_bound_exact(float p) {
  struct OneValue {
    std::uint32_t value;
    std::uint32_t draw_u32() { return value; }
  };
  const std::uint32_t bound = fast::stick_bound<Draw>(p);
  const auto check = [&](std::uint32_t m) {
    OneValue g{m << 9};
    ASSERT_EQ(m < bound, Draw::draw(g) < p) << "m = " << m << ", p = " << p;
  };
  for (std::uint32_t m = 0; m < (1u << 23); m += 97) check(m);
  for (std::uint32_t m = bound > 2000 ? bound - 2000 : 0; m < bound + 2000 && m < (1u << 23); ++m) {
    check(m);
  }
  check((1u << 23) - 1);
}

TEST(FastWalkThresholdTest, StickBoundIsTheStickDrawsTest) {
  for (const float p : {1.0f, 0.99999994f, 0.5f, 0.3f, 0.1f, 0.01f, 1e-7f, 1e-9f}) {
    expect_stick_bound_exact<quillon::system::model::closed_stick_draw>(p);
    expect_stick_bound_exact<quillon::system::model::half_open_stick_draw>(p);
  }
}

}  // namespace

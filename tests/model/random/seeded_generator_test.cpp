// SeededGenerator against the reference table: the seed block and state of each seed, its raw
// outputs and what the three sampling rules make of them, and the all-zero fallback.
#include "random/seeded_generator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "random/generator.hpp"
#include "testdata_table.hpp"

namespace {

using quillon::random::draw_f32_inclusive;
using quillon::random::draw_f32_range;
using quillon::random::draw_range;
using quillon::random::expand_seed;
using quillon::random::expand_seed_block;
using quillon::random::SeededGenerator;
using quillon::random::state_from_seed_block;

// Follows a seed through each stage of the generator: 32-byte block, four 64-bit words of state,
// raw outputs, sampled values. The expected values come from one table, parsed on first use and
// looked up by the seed's text and then by kind. Tests build their own generators and share only
// that read-only table, so they can run in any order. Tests with literal numbers pin seed 0, the
// discarded draws and the byte order.
static_assert(quillon::random::Generator<SeededGenerator>);

// The table's values for one seed (or for "zero_block"), by kind, in index order.
using SeedValues = std::map<std::string, std::vector<std::uint64_t>>;

const std::map<std::string, SeedValues>& referenceTable() {
  // The local static reads the file once, and the returned reference stays valid for later
  // callers.
  static const auto table = [] {
    std::map<std::string, SeedValues> result;
    for (const auto& row : testing_support::readTable("seeded_generator.tsv")) {
      auto& values = result[row.at(0)][row.at(1)];
      // A row's index must equal the number of values already held for its seed and kind, so the
      // first carries 0 and a gap or swapped row is reported.
      EXPECT_EQ(values.size(), std::stoul(row.at(2)));
      values.push_back(testing_support::fromHex(row.at(3)));
    }
    return result;
  }();
  return table;
}

// A SeededGenerator that counts the 32-bit values drawn through it.
struct CountingGenerator {
  SeededGenerator inner;
  std::size_t draws = 0;
  std::uint32_t draw_u32() {
    // Values that a rule discards pass through here too, so the count covers them.
    ++draws;
    return inner.draw_u32();
  }
};

class SeededGeneratorTest : public testing::TestWithParam<std::string> {
 protected:
  // The parameter stays text because it is also the table key; stoull covers 18446744073709551615,
  // which is 2^64 - 1.
  std::uint64_t seed() const { return std::stoull(GetParam()); }
  const std::vector<std::uint64_t>& expected(const std::string& kind) const {
    // at() throws for an absent seed or kind, so a missing table section fails the test instead of
    // looping over nothing.
    return referenceTable().at(GetParam()).at(kind);
  }
};

TEST_P(SeededGeneratorTest, ExpandsTheSeedIntoTheReferenceBlockAndState) {
  const auto block = expand_seed_block(seed());
  const auto& bytes = expected("seed_byte");
  // Must stop the test on a mismatch, since the loop indexes both by the block's size.
  ASSERT_EQ(bytes.size(), block.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(block[i], bytes[i]) << "byte " << i;

  const auto& state = expected("state");
  const auto expanded = expand_seed(seed());
  EXPECT_EQ(std::vector<std::uint64_t>(expanded.begin(), expanded.end()), state);
  const auto fresh = SeededGenerator(seed()).state();
  EXPECT_EQ(std::vector<std::uint64_t>(fresh.begin(), fresh.end()), state);
}

TEST_P(SeededGeneratorTest, DrawsTheReferenceOutputs) {
  SeededGenerator g(seed());
  for (const auto value : expected("draw_u64")) ASSERT_EQ(g.draw_u64(), value);

  SeededGenerator halves(seed());
  // A 32-bit draw uses up a whole 64-bit output and keeps its upper half: 0x7283E4C96896188C gives
  // 0x7283E4C9.
  for (const auto value : expected("draw_u64")) ASSERT_EQ(halves.draw_u32(), value >> 32);
}

TEST_P(SeededGeneratorTest, SamplingRulesGiveTheReferenceResults) {
  // Each rule starts from a fresh generator, because the draws one rule consumes would shift the
  // results of the next.
  SeededGenerator ranges(seed());
  for (const auto value : expected("draw_range_0_4")) ASSERT_EQ(draw_range(ranges, 0, 4), value);
  SeededGenerator halfOpen(seed());
  for (const auto bits : expected("draw_f32_range_0_1")) {
    // Comparing bit patterns allows no rounding tolerance.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(draw_f32_range(halfOpen, 0.f, 1.f)), bits);
  }
  SeededGenerator closed(seed());
  for (const auto bits : expected("draw_f32_inclusive_0_1")) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(draw_f32_inclusive(closed, 0.f, 1.f)), bits);
  }
}

INSTANTIATE_TEST_SUITE_P(ReferenceSeeds, SeededGeneratorTest,
                         testing::Values("0", "1", "42", "18446744073709551615", "123456789"));

TEST(SeededGeneratorTest, SeedZeroStateAndFirstOutputs) {
  SeededGenerator g(0);
  EXPECT_EQ(g.state(),
            (std::array<std::uint64_t, 4>{0x45CDB581F973F2ECull, 0xAD6CAD067346F087ull,
                                          0x67E71733E3A3D0D0ull, 0xFE7D8AD772EA9BF2ull}));
  EXPECT_EQ(g.draw_u64(), 0x7283E4C96896188Cull);
  EXPECT_EQ(g.draw_u64(), 0x706B7F2DE031BF37ull);
  EXPECT_EQ(g.draw_u64(), 0xFAD96EA1180D0E12ull);
}

TEST(SeededGeneratorTest, SeedZeroDirectionDrawsDiscardAndAccept) {
  // Six draws with bit 29 set are discarded before 0x9690D5C2 gives 2; then two more are
  // discarded before 0xD1A0372C gives 3.
  CountingGenerator g{SeededGenerator(0)};
  EXPECT_EQ(draw_range(g, 0, 4), 2u);
  EXPECT_EQ(g.draws, 7u);
  EXPECT_EQ(draw_range(g, 0, 4), 3u);
  // The count is cumulative: 7 from the first call, two discarded, one accepted.
  EXPECT_EQ(g.draws, 10u);

  // Starts again from seed 0, so the list opens with the same 2 and 3.
  SeededGenerator first(0);
  std::vector<std::uint32_t> directions;
  for (int i = 0; i < 8; ++i) directions.push_back(draw_range(first, 0, 4));
  EXPECT_EQ(directions, (std::vector<std::uint32_t>{2, 3, 0, 1, 3, 2, 1, 3}));
}

TEST(SeededGeneratorTest, AllZeroSeedBlockFallsBackToSplitMix64) {
  // An all-zero xoshiro256++ state would stay zero for ever, hence the fallback.
  const auto state = state_from_seed_block({});
  EXPECT_EQ(state[0], 0xE220A8397B1DCDAFull);
  const auto& reference = referenceTable().at("zero_block");
  EXPECT_EQ(std::vector<std::uint64_t>(state.begin(), state.end()), reference.at("state"));

  auto g = SeededGenerator::from_state(state);
  for (const auto value : reference.at("draw_u64")) EXPECT_EQ(g.draw_u64(), value);
}

TEST(SeededGeneratorTest, ANonZeroBlockIsReadLittleEndian) {
  std::array<std::uint8_t, 32> block{};
  // Byte 0 is the lowest of word 0, giving 1, and byte 15 the highest of word 1, giving 0x80
  // shifted left by 56.
  block[0] = 0x01;
  block[15] = 0x80;
  const auto state = state_from_seed_block(block);
  EXPECT_EQ(state, (std::array<std::uint64_t, 4>{1, 0x8000000000000000ull, 0, 0}));
}

}  // namespace

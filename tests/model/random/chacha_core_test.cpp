// The ChaCha core against values from outside this code: the ChaCha20 block-function vector of
// RFC 8439 (section 2.3.2) and the ChaCha12 keystreams of chacha12.tsv.
#include "random/internal/chacha_core.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testdata_table.hpp"

namespace {

using quillon::random::internal::chacha_block;
using quillon::random::internal::chacha_blocks;
using quillon::random::internal::kChaChaConstants;
using Block = std::array<std::uint32_t, 16>;

// Key words from 32 bytes given as hex, each word little-endian.
std::array<std::uint32_t, 8> keyWords(const std::string& hex) {
  // Must start at zero, because the bytes are ORed into the words.
  std::array<std::uint32_t, 8> key{};
  for (std::size_t byte = 0; byte < 32; ++byte) {
    const auto value = std::stoul(hex.substr(2 * byte, 2), nullptr, 16);
    // Byte 0 is the lowest of its word, so 00 01 02 03 becomes 0x03020100, and byte 5 goes into
    // word 1 shifted left by 8.
    key[byte / 4] |= static_cast<std::uint32_t>(value) << (8 * (byte % 4));
  }
  return key;
}

// Lays out the sixteen state words: constants in 0 to 3, key in 4 to 11, tail in 12 to 15. Callers
// decide how the tail divides into counter and nonce.
Block input(const std::array<std::uint32_t, 8>& key, std::array<std::uint32_t, 4> tail) {
  Block in{};
  for (std::size_t i = 0; i < 4; ++i) in[i] = kChaChaConstants[i];
  for (std::size_t i = 0; i < 8; ++i) in[4 + i] = key[i];
  for (std::size_t i = 0; i < 4; ++i) in[12 + i] = tail[i];
  return in;
}

TEST(ChaChaCoreTest, TwentyRoundsMatchTheRfc8439BlockVector) {
  // Key 00:01:..:1f, block counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
  const auto key = keyWords("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Block expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                          0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                          0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  // The nonce bytes are read as little-endian words too, so 00:00:00:09 is passed as 0x09000000.
  // Here the counter takes word 12 alone and the nonce the other three.
  EXPECT_EQ(chacha_block<20>(input(key, {1, 0x09000000, 0x4a000000, 0})), expected);
}

TEST(ChaChaCoreTest, TwelveRoundsMatchTheReferenceKeystreams) {
  // 64 words per key: blocks 0 to 3 under nonce 0.
  std::map<std::string, std::vector<std::uint32_t>> streams;
  // Groups the rows by key. The second column has to equal the number of words already collected
  // for that key, so a missing or swapped row stops the test.
  for (const auto& row : testing_support::readTable("chacha12.tsv")) {
    auto& words = streams[row.at(0)];
    ASSERT_EQ(words.size(), std::stoul(row.at(1)));
    words.push_back(static_cast<std::uint32_t>(testing_support::fromHex(row.at(2))));
  }
  // Without this check an empty table would pass, since the loop below would have nothing to
  // compare.
  ASSERT_EQ(streams.size(), 3u);
  for (const auto& [hex, words] : streams) {
    const auto key = keyWords(hex);
    std::vector<std::uint32_t> produced;
    // First one block per call with the counter set by hand, giving 4 × 16 = 64 words.
    for (std::uint32_t counter = 0; counter < 4; ++counter) {
      const auto block = chacha_block<12>(input(key, {counter, 0, 0, 0}));
      produced.insert(produced.end(), block.begin(), block.end());
    }
    EXPECT_EQ(produced, words) << "key " << hex;
    std::vector<std::uint32_t> sideBySide(64);
    // Then all four blocks in one call from counter 0. The function has to advance the counter
    // itself and write the blocks one after another.
    chacha_blocks<12, 4>(input(key, {0, 0, 0, 0}), sideBySide.data());
    EXPECT_EQ(sideBySide, words) << "key " << hex;
  }
}

TEST(ChaChaCoreTest, BlocksSideBySideCarryTheCounterIntoItsHighWord) {
  // Sixteen blocks from counter 2^32 - 8: the last eight run on with word 13 raised by one.
  const auto key = keyWords("2972bb044d96df2871ba034c95de2770b9024b94dd266fb8014a93dc256eb700");
  std::vector<std::uint32_t> sideBySide(16 * 16);
  // Words 12 and 13 act as one 64-bit counter, low word first, so this starts at 7 × 2^32 + 2^32 -
  // 8.
  chacha_blocks<12, 16>(input(key, {0xFFFFFFF8u, 7, 5, 6}), sideBySide.data());
  for (std::uint64_t l = 0; l < 16; ++l) {
    // The same start in 64 bits, so the carry comes from plain addition: l = 7 gives low word
    // 0xFFFFFFFF and high word 7, l = 8 gives 0 and 8.
    const std::uint64_t counter = 0x7FFFFFFF8ull + l;
    const auto block =
        chacha_block<12>(input(key, {static_cast<std::uint32_t>(counter),
                                     static_cast<std::uint32_t>(counter >> 32), 5, 6}));
    // Block l fills words 16 × l to 16 × l + 15 of the output. Comparing slice by slice lets a
    // failure name the block, so a lost carry shows from block 8 on.
    EXPECT_EQ(
        std::vector<std::uint32_t>(sideBySide.begin() + 16 * l, sideBySide.begin() + 16 * (l + 1)),
        std::vector<std::uint32_t>(block.begin(), block.end()))
        << "block " << l;
  }
}

}  // namespace

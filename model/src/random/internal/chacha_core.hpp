// The ChaCha block function, for any even number of rounds.
//
// The per-thread generator runs it with 12 rounds; the same core with 20 rounds is the block
// function of the published ChaCha20 test vectors, which is how the core is checked against values
// from outside this code. The 16-word input holds the four constant words, the eight key words and
// four words of counter and nonce; how those four are split is the caller's choice.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace quillon::random::internal {

// "expand 32-byte k", read as four little-endian words.
inline constexpr std::array<std::uint32_t, 4> kChaChaConstants = {0x61707865u, 0x3320646eu,
                                                                  0x79622d32u, 0x6b206574u};

constexpr void chacha_quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                    std::uint32_t& d) {
  a += b;
  d = std::rotl(d ^ a, 16);
  c += d;
  b = std::rotl(b ^ c, 12);
  a += b;
  d = std::rotl(d ^ a, 8);
  c += d;
  b = std::rotl(b ^ c, 7);
}

// Blocks consecutive keystream blocks into out (16 words each, in stream order): block l runs on
// the input with the 64-bit block counter of words 12 and 13 advanced by l. Each block is Rounds
// rounds (a column round and a diagonal round per pair) over a copy of its input, then the input
// added word by word.
//
// The blocks are worked side by side, word i of every block in one row, so that each step of a
// quarter round is one loop over the blocks: the compiler turns those loops into vector
// instructions, and sixteen blocks at a time keep that the fastest form at -O2 and at -O3 alike.
template <int Rounds, std::size_t Blocks>
void chacha_blocks(const std::array<std::uint32_t, 16>& input, std::uint32_t* out) {
  static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha runs its rounds in column/diagonal pairs");
  std::uint32_t in[16][Blocks];
  std::uint32_t x[16][Blocks];
  const std::uint64_t counter = (std::uint64_t{input[13]} << 32) | input[12];
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t l = 0; l < Blocks; ++l) in[i][l] = input[i];
  }
  for (std::size_t l = 0; l < Blocks; ++l) {
    in[12][l] = static_cast<std::uint32_t>(counter + l);
    in[13][l] = static_cast<std::uint32_t>((counter + l) >> 32);
  }
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t l = 0; l < Blocks; ++l) x[i][l] = in[i][l];
  }
  const auto quarter_round = [&x](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    for (std::size_t l = 0; l < Blocks; ++l) {
      chacha_quarter_round(x[a][l], x[b][l], x[c][l], x[d][l]);
    }
  };
  for (int round = 0; round < Rounds; round += 2) {
    quarter_round(0, 4, 8, 12);
    quarter_round(1, 5, 9, 13);
    quarter_round(2, 6, 10, 14);
    quarter_round(3, 7, 11, 15);
    quarter_round(0, 5, 10, 15);
    quarter_round(1, 6, 11, 12);
    quarter_round(2, 7, 8, 13);
    quarter_round(3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t l = 0; l < Blocks; ++l) x[i][l] += in[i][l];
  }
  for (std::size_t l = 0; l < Blocks; ++l) {
    for (std::size_t i = 0; i < 16; ++i) out[16 * l + i] = x[i][l];
  }
}

// One keystream block of the given input.
template <int Rounds>
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input) {
  std::array<std::uint32_t, 16> out;
  chacha_blocks<Rounds, 1>(input, out.data());
  return out;
}

}  // namespace quillon::random::internal

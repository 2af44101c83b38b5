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

// One keystream block: Rounds rounds (a column round and a diagonal round per pair) over a copy of
// the input, then the input added word by word.
template <int Rounds>
constexpr std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input) {
  static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha runs its rounds in column/diagonal pairs");
  std::array<std::uint32_t, 16> x = input;
  for (int round = 0; round < Rounds; round += 2) {
    chacha_quarter_round(x[0], x[4], x[8], x[12]);
    chacha_quarter_round(x[1], x[5], x[9], x[13]);
    chacha_quarter_round(x[2], x[6], x[10], x[14]);
    chacha_quarter_round(x[3], x[7], x[11], x[15]);
    chacha_quarter_round(x[0], x[5], x[10], x[15]);
    chacha_quarter_round(x[1], x[6], x[11], x[12]);
    chacha_quarter_round(x[2], x[7], x[8], x[13]);
    chacha_quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

}  // namespace quillon::random::internal

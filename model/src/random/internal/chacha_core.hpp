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
#include <cstring>

#include "random/internal/transpose512.hpp"
#include "walk/intrinsics.hpp"
#include "walk/isa.hpp"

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

// A double round: the four column quarter rounds, then the four diagonal ones, each given as the
// indices of its four state words.
template <class QuarterRound>
[[gnu::always_inline]] inline void chacha_double_round(const QuarterRound& quarter_round) {
  quarter_round(0, 4, 8, 12);
  quarter_round(1, 5, 9, 13);
  quarter_round(2, 6, 10, 14);
  quarter_round(3, 7, 11, 15);
  quarter_round(0, 5, 10, 15);
  quarter_round(1, 6, 11, 12);
  quarter_round(2, 7, 8, 13);
  quarter_round(3, 4, 9, 14);
}

// Blocks consecutive keystream blocks into out (16 words each, in stream order): block l runs on
// the input with the 64-bit block counter of words 12 and 13 advanced by l. Each block is Rounds
// rounds (a column round and a diagonal round per pair) over a copy of its input, then the input
// added word by word.
//
// The blocks are worked side by side, word i of every block in one row, so that each step of a
// quarter round is one loop over the blocks: the compiler turns those loops into vector
// instructions, and sixteen blocks at a time keep that the fastest form at -O2 and at -O3 alike.
//
// Always inlined, so that a caller compiled for a wider instruction set (chacha12_kernel below)
// gets it in that set's vectors.
template <int Rounds, std::size_t Blocks>
[[gnu::always_inline]] inline void chacha_blocks(const std::array<std::uint32_t, 16>& input,
                                                 std::uint32_t* out) {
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
  for (int round = 0; round < Rounds; round += 2) chacha_double_round(quarter_round);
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

// 128-bit vectors of the compiler's own vector extension: SSE2 registers on x86-64, the vector
// unit or plain words elsewhere.
using ChaChaU32x4 [[gnu::vector_size(16)]] = std::uint32_t;
using ChaChaU16x8 [[gnu::vector_size(16)]] = std::uint16_t;

// x rotated left by K in every lane, in place (a wide vector is never passed by value through
// a function compiled for the baseline instruction set).
template <int K, class V>
[[gnu::always_inline]] inline void chacha_rotl(V& x) {
  if constexpr (K == 16 && sizeof(V) == sizeof(ChaChaU16x8)) {
    // The two halves of each word swapped: one shuffle where the vector unit has no rotation.
    x = reinterpret_cast<V>(__builtin_shufflevector(reinterpret_cast<ChaChaU16x8>(x),
                                                    reinterpret_cast<ChaChaU16x8>(x), 1, 0, 3, 2, 5,
                                                    4, 7, 6));
  } else {
    x = (x << K) | (x >> (32 - K));
  }
}

// The quarter round on vectors of words, one block per lane: its two halves, which differ in
// their rotations only.
template <int KD, int KB, class V>
[[gnu::always_inline]] inline void chacha_half_quarter_round(V& a, V& b, V& c, V& d) {
  a += b;
  d ^= a;
  chacha_rotl<KD>(d);
  c += d;
  b ^= c;
  chacha_rotl<KB>(b);
}
template <class V>
[[gnu::always_inline]] inline void chacha_quarter_round_lanes(V& a, V& b, V& c, V& d) {
  chacha_half_quarter_round<16, 12>(a, b, c, d);
  chacha_half_quarter_round<8, 7>(a, b, c, d);
}

// Sixteen ChaCha12 blocks, compiled for each instruction set; all give the same words.
//
// The portable form in generic 128-bit vectors, eight blocks at a time: word i of blocks
// 4v ... 4v + 3 in vector v of row i, two vectors a row, which is as many as the sixteen
// registers of x86-64 hold with few spills. Each four rows of a vector are transposed so that
// each block's four words are one store.
inline void chacha12_blocks16_portable(const std::array<std::uint32_t, 16>& input,
                                       std::uint32_t* out) {
  using V = ChaChaU32x4;
  constexpr int kVectors = 2;
  const std::uint64_t counter = (std::uint64_t{input[13]} << 32) | input[12];
  for (std::uint32_t group = 0; group < 16; group += 4 * kVectors) {
    V x[16][kVectors];
    V low[kVectors];
    V high[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      const std::uint64_t first = counter + group + 4 * static_cast<std::uint32_t>(v);
      low[v] = V{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + 1),
                 static_cast<std::uint32_t>(first + 2), static_cast<std::uint32_t>(first + 3)};
      high[v] =
          V{static_cast<std::uint32_t>(first >> 32), static_cast<std::uint32_t>((first + 1) >> 32),
            static_cast<std::uint32_t>((first + 2) >> 32),
            static_cast<std::uint32_t>((first + 3) >> 32)};
      for (int i = 0; i < 16; ++i) x[i][v] = V{} + input[i];
      x[12][v] = low[v];
      x[13][v] = high[v];
    }
    const auto quarter_round = [&x](int a, int b, int c, int d) {
      for (int v = 0; v < kVectors; ++v)
        chacha_quarter_round_lanes(x[a][v], x[b][v], x[c][v], x[d][v]);
    };
    for (int round = 0; round < 12; round += 2) chacha_double_round(quarter_round);
    for (int v = 0; v < kVectors; ++v) {
      for (int i = 0; i < 16; ++i) x[i][v] += i == 12 ? low[v] : i == 13 ? high[v] : V{} + input[i];
      std::uint32_t* const blocks = out + 16 * (group + 4 * static_cast<std::uint32_t>(v));
      for (int q = 0; q < 4; ++q) {
        const V a = x[4 * q][v];
        const V b = x[4 * q + 1][v];
        const V c = x[4 * q + 2][v];
        const V d = x[4 * q + 3][v];
        const V ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const V ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        const V cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        const V cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
        const V words[4] = {__builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5),
                            __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7),
                            __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5),
                            __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7)};
        for (int l = 0; l < 4; ++l) std::memcpy(blocks + 16 * l + 4 * q, &words[l], sizeof(V));
      }
    }
  }
}

#if DLA_X86_KERNELS
DLA_TARGET(Avx2)
inline void chacha12_blocks16_avx2(const std::array<std::uint32_t, 16>& input, std::uint32_t* out) {
  chacha_blocks<12, 16>(input, out);
}

// The sixteen blocks in 512-bit registers, word i of block l in lane l of register i, and a
// transpose at the end so that each block's sixteen words are one store.
DLA_TARGET(Avx512)
inline void chacha12_blocks16_avx512(const std::array<std::uint32_t, 16>& input,
                                     std::uint32_t* out) {
  const std::uint64_t counter = (std::uint64_t{input[13]} << 32) | input[12];
  alignas(64) std::uint32_t low[16];
  alignas(64) std::uint32_t high[16];
  for (std::uint32_t l = 0; l < 16; ++l) {
    low[l] = static_cast<std::uint32_t>(counter + l);
    high[l] = static_cast<std::uint32_t>((counter + l) >> 32);
  }
  // The rounds in the compiler's vectors, which this function's instruction set makes 512 bits
  // wide (its rotations included); the transpose in intrinsics.
  using V = std::uint32_t __attribute__((vector_size(64)));
  V x[16];
  for (int i = 0; i < 16; ++i) x[i] = V{} + input[i];
  std::memcpy(&x[12], low, sizeof(V));
  std::memcpy(&x[13], high, sizeof(V));
  const V start12 = x[12];
  const V start13 = x[13];
  const auto quarter_round = [&x](int a, int b, int c, int d) __attribute__((always_inline)) {
    chacha_quarter_round_lanes(x[a], x[b], x[c], x[d]);
  };
  for (int round = 0; round < 12; round += 2) chacha_double_round(quarter_round);
  for (int i = 0; i < 16; ++i) x[i] += i == 12 ? start12 : i == 13 ? start13 : V{} + input[i];
  __m512i w[16];
  for (int i = 0; i < 16; ++i) w[i] = reinterpret_cast<__m512i>(x[i]);
  transpose512(w);
#pragma GCC unroll 16
  for (int l = 0; l < 16; ++l) _mm512_storeu_si512(out + 16 * l, w[l]);
}
#endif

using ChaChaKernel = void (*)(const std::array<std::uint32_t, 16>&, std::uint32_t*);

// The kernel of an instruction set, or the portable one where the processor lacks it.
inline ChaChaKernel chacha12_kernel(dla_walk::Isa isa) {
  static constexpr dla_walk::KernelTable<ChaChaKernel> kKernels{
      {chacha12_blocks16_portable, DLA_X86_KERNEL(chacha12_blocks16_avx2),
       DLA_X86_KERNEL(chacha12_blocks16_avx512)}};
  return kKernels.pick(isa);
}

}  // namespace quillon::random::internal

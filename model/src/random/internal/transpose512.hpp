// The transpose that the 512-bit kernels end with: N rows of N elements (16 of 32 bits, or 8 of
// 64 bits) become N columns, so that what was one element in every row is one row to store.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "walk/intrinsics.hpp"
#include "walk/isa.hpp"

namespace quillon::random::internal {

#if DLA_X86_KERNELS
// One butterfly stage, rows a and a + D: row a keeps its columns c with (c & D) == 0 and takes
// row a + D's column c - D elsewhere, row a + D the other way round.
template <int D, int N>
[[gnu::always_inline]] DLA_TARGET(Avx512) inline void transpose_stage(__m512i (&w)[N]) {
  static_assert(N == 16 || N == 8, "a 512-bit row holds 16 or 8 elements");
  using Index = std::conditional_t<N == 16, std::int32_t, std::int64_t>;
  alignas(64) static constexpr auto kLow = [] {
    std::array<Index, N> index{};
    for (int c = 0; c < N; ++c) index[c] = (c & D) == 0 ? c : N + c - D;
    return index;
  }();
  alignas(64) static constexpr auto kHigh = [] {
    std::array<Index, N> index{};
    for (int c = 0; c < N; ++c) index[c] = (c & D) == 0 ? c + D : N + c;
    return index;
  }();
  const __m512i low = _mm512_load_si512(kLow.data());
  const __m512i high = _mm512_load_si512(kHigh.data());
#pragma GCC unroll 16
  for (int a = 0; a < N; ++a) {
    if (a & D) continue;
    __m512i x, y;
    if constexpr (N == 16) {
      x = _mm512_permutex2var_epi32(w[a], low, w[a + D]);
      y = _mm512_permutex2var_epi32(w[a], high, w[a + D]);
    } else {
      x = _mm512_permutex2var_epi64(w[a], low, w[a + D]);
      y = _mm512_permutex2var_epi64(w[a], high, w[a + D]);
    }
    w[a] = x;
    w[a + D] = y;
  }
}

template <int N>
[[gnu::always_inline]] DLA_TARGET(Avx512) inline void transpose512(__m512i (&w)[N]) {
  transpose_stage<1>(w);
  transpose_stage<2>(w);
  transpose_stage<4>(w);
  if constexpr (N == 16) transpose_stage<8>(w);
}
#endif

}  // namespace quillon::random::internal

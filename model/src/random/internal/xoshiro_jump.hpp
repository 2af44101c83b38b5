// Jumps of the xoshiro256++ state: the state n steps ahead, in time that grows with log n.
//
// The state update T of xoshiro256++ is linear over GF(2). Its characteristic polynomial p, of
// degree 256, is found once from the generator itself: the Berlekamp-Massey algorithm applied to
// 512 successive values of one state bit gives the shortest linear recurrence of that bit
// sequence, whose polynomial is p (it has degree 256, the size of the state, so it is the whole
// characteristic polynomial and p(T) = 0). Then T^n = j(T) for j = x^n mod p, found by squaring
// and multiplying, and the state n steps ahead is the sum (XOR) of T^i s over the set bits i of j:
// 256 plain steps and XORs, whatever n is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillon::random::internal {

using XoshiroState = std::array<std::uint64_t, 4>;

// The xoshiro256++ state update and output, written once for every path: V is std::uint64_t for
// one state, or a vector of unsigned 64-bit lanes of the compiler's vector extension for several
// states at once (the portable and the vector kernels of the stream made ahead).
template <class V>
[[gnu::always_inline]] constexpr void xoshiro_advance(V& s0, V& s1, V& s2, V& s3) {
  const V t = s1 << 17;
  s2 ^= s0;
  s3 ^= s1;
  s1 ^= s2;
  s0 ^= s3;
  s2 ^= t;
  s3 = (s3 << 45) | (s3 >> 19);
}

// The output of the state before its update: ((s0 + s3) rotated left by 23) + s0. (Written to
// `out`: a vector kernel's wide vector is never returned by value from a function compiled for
// the baseline instruction set.)
template <class V>
[[gnu::always_inline]] constexpr void xoshiro_output(const V& s0, const V& s3, V& out) {
  const V sum = s0 + s3;
  out = ((sum << 23) | (sum >> 41)) + s0;
}

// One xoshiro256++ state update (the output is not needed here).
constexpr void xoshiro_step(XoshiroState& s) {
  xoshiro_advance(s[0], s[1], s[2], s[3]);
}

// A polynomial over GF(2) of degree below 64 * Words, bit i the coefficient of x^i.
template <std::size_t Words>
using Gf2Poly = std::array<std::uint64_t, Words>;

template <std::size_t Words>
constexpr bool gf2_bit(const Gf2Poly<Words>& a, std::size_t i) {
  return ((a[i / 64] >> (i % 64)) & 1u) != 0;
}

// dst ^= src * x^shift, dropping what falls beyond dst.
template <std::size_t D, std::size_t S>
constexpr void gf2_xor_shifted(Gf2Poly<D>& dst, const Gf2Poly<S>& src, std::size_t shift) {
  const std::size_t words = shift / 64;
  const std::size_t bits = shift % 64;
  for (std::size_t i = 0; i < S; ++i) {
    if (i + words < D) dst[i + words] ^= src[i] << bits;
    if (bits != 0 && i + words + 1 < D) dst[i + words + 1] ^= src[i] >> (64 - bits);
  }
}

// The characteristic polynomial of T: bit 256 and the bits below it.
using CharPoly = Gf2Poly<5>;
// A remainder modulo it.
using JumpPoly = Gf2Poly<4>;

inline CharPoly xoshiro_characteristic_polynomial() {
  constexpr std::size_t kBits = 512;
  std::array<bool, kBits> sequence{};
  XoshiroState s{0x0123456789ABCDEFull, 0x0FEDCBA987654321ull, 0x1u, 0x8000000000000000ull};
  for (std::size_t n = 0; n < kBits; ++n) {
    sequence[n] = (s[0] & 1u) != 0;
    xoshiro_step(s);
  }
  // Berlekamp-Massey: c is the connection polynomial 1 + c1 x + ... + cL x^L.
  Gf2Poly<9> c{1};
  Gf2Poly<9> b{1};
  std::size_t length = 0;
  std::size_t m = 1;
  for (std::size_t n = 0; n < kBits; ++n) {
    bool d = sequence[n];
    for (std::size_t i = 1; i <= length; ++i) d ^= gf2_bit(c, i) && sequence[n - i];
    if (!d) {
      ++m;
    } else if (2 * length <= n) {
      const Gf2Poly<9> previous = c;
      gf2_xor_shifted(c, b, m);
      length = n + 1 - length;
      b = previous;
      m = 1;
    } else {
      gf2_xor_shifted(c, b, m);
      ++m;
    }
  }
  // p is c reversed: the coefficient of x^i in p is that of x^(L - i) in c.
  CharPoly p{};
  for (std::size_t i = 0; i <= length && i <= 256; ++i) {
    if (gf2_bit(c, length - i)) p[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return p;
}

inline const CharPoly& xoshiro_polynomial() {
  static const CharPoly p = xoshiro_characteristic_polynomial();
  return p;
}

// a * b mod p.
inline JumpPoly gf2_mulmod(const JumpPoly& a, const JumpPoly& b, const CharPoly& p) {
  Gf2Poly<8> product{};
  for (std::size_t i = 0; i < 256; ++i) {
    if (gf2_bit(b, i)) gf2_xor_shifted(product, a, i);
  }
  for (std::size_t i = 511; i >= 256; --i) {
    if (gf2_bit(product, i)) gf2_xor_shifted(product, p, i - 256);
  }
  return {product[0], product[1], product[2], product[3]};
}

// x^n mod p.
inline JumpPoly xoshiro_jump_polynomial(std::uint64_t n) {
  const CharPoly& p = xoshiro_polynomial();
  JumpPoly result{1};
  JumpPoly base{2};  // x
  for (; n != 0; n >>= 1) {
    if (n & 1u) result = gf2_mulmod(result, base, p);
    base = gf2_mulmod(base, base, p);
  }
  return result;
}

// The state that `j` (a jump polynomial) leads s to.
constexpr XoshiroState xoshiro_apply_jump(XoshiroState s, const JumpPoly& j) {
  XoshiroState sum{};
  for (std::size_t i = 0; i < 256; ++i) {
    if (gf2_bit(j, i)) {
      for (std::size_t w = 0; w < 4; ++w) sum[w] ^= s[w];
    }
    xoshiro_step(s);
  }
  return sum;
}

// The state n steps after s.
inline XoshiroState xoshiro_jump(const XoshiroState& s, std::uint64_t n) {
  return xoshiro_apply_jump(s, xoshiro_jump_polynomial(n));
}

}  // namespace quillon::random::internal

// SeededGenerator: the xoshiro256++ generator, seeded from one 64-bit seed.
//
// The seed is spread over the 32-byte state by a PCG32-style expansion (expand_seed_block); the
// one block that xoshiro256++ cannot start from, all zero, is replaced by the first four SplitMix64
// outputs from 0 (state_from_seed_block). Every seed is valid, and the same seed always gives the
// same state and the same sequence of draws.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "fatal.hpp"
#include "random/internal/xoshiro_jump.hpp"

namespace quillon::random {

// The 32-byte seed block: eight PCG32-style outputs, each stored least significant byte first.
// Each output advances t = t * 6364136223846793005 + 11634580027462260723 (mod 2^64) and then
// rotates the low 32 bits of ((t >> 18) ^ t) >> 27 right by t >> 59.
[[nodiscard]] constexpr std::array<std::uint8_t, 32> expand_seed_block(std::uint64_t seed) {
  std::array<std::uint8_t, 32> block{};
  std::uint64_t t = seed;
  for (std::size_t k = 0; k < 8; ++k) {
    t = t * 6364136223846793005ull + 11634580027462260723ull;
    const auto x = static_cast<std::uint32_t>(((t >> 18) ^ t) >> 27);
    const auto output = std::rotr(x, static_cast<int>(t >> 59));
    for (std::size_t b = 0; b < 4; ++b) {
      block[4 * k + b] = static_cast<std::uint8_t>(output >> (8 * b));
    }
  }
  return block;
}

// The first four outputs of SplitMix64 started from 0: the state that stands in for an all-zero
// seed block. They are not all zero.
[[nodiscard]] constexpr std::array<std::uint64_t, 4> splitmix64_state() {
  std::array<std::uint64_t, 4> state{};
  std::uint64_t u = 0;
  for (auto& word : state) {
    u += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    word = z ^ (z >> 31);
  }
  return state;
}

// The state s0..s3 read from a seed block, each word little-endian from bytes 8i to 8i + 7; an
// all-zero block gives the SplitMix64 state instead.
[[nodiscard]] constexpr std::array<std::uint64_t, 4> state_from_seed_block(
    const std::array<std::uint8_t, 32>& block) {
  std::array<std::uint64_t, 4> state{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t b = 0; b < 8; ++b) {
      state[i] |= std::uint64_t{block[8 * i + b]} << (8 * b);
    }
  }
  if ((state[0] | state[1] | state[2] | state[3]) == 0) return splitmix64_state();
  return state;
}

// The xoshiro256++ state of a seed.
[[nodiscard]] constexpr std::array<std::uint64_t, 4> expand_seed(std::uint64_t seed) {
  return state_from_seed_block(expand_seed_block(seed));
}

class SeededGenerator {
 public:
  explicit constexpr SeededGenerator(std::uint64_t seed) : state_(expand_seed(seed)) {}

  // A generator that goes on from a given state, which xoshiro256++ needs to be not all zero.
  static constexpr SeededGenerator from_state(const std::array<std::uint64_t, 4>& state) {
    if ((state[0] | state[1] | state[2] | state[3]) == 0) [[unlikely]] {
      fatal("SeededGenerator::from_state: the condition that the state is not all zero failed");
    }
    return SeededGenerator(state);
  }

  // One xoshiro256++ step: the output ((s0 + s3) rotated left by 23) + s0, then the state update.
  constexpr std::uint64_t draw_u64() {
    auto& [s0, s1, s2, s3] = state_;
    std::uint64_t result = 0;
    internal::xoshiro_output(s0, s3, result);
    internal::xoshiro_advance(s0, s1, s2, s3);
    return result;
  }

  // The upper 32 bits of the next 64-bit output; the lower 32 bits are dropped.
  constexpr std::uint32_t draw_u32() { return static_cast<std::uint32_t>(draw_u64() >> 32); }

  [[nodiscard]] constexpr const std::array<std::uint64_t, 4>& state() const { return state_; }

 private:
  explicit constexpr SeededGenerator(const std::array<std::uint64_t, 4>& state) : state_(state) {}

  std::array<std::uint64_t, 4> state_;
};

}  // namespace quillon::random

// ParticleStream: the random numbers of one particle.
//
// Particle k (the walker that freezes as the k-th particle after the seed, with all its relaunches)
// draws from the ChaCha12 keystream keyed by the run's seed, with k as the 64-bit nonce and a
// 64-bit block counter from 0. So a particle's draws depend on (seed, k) alone: any number of
// threads can compute particles side by side, and a particle recomputed from its start draws the
// same values again, and one taken up at a position it had (position(), restore()) goes on with
// the values it drew from there.
//
// Key words: the seed's low and high halves, then six fixed words that set these streams apart
// from any other use of the generator.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "random/internal/chacha_core.hpp"
#include "walk/isa.hpp"

namespace grow {

class ParticleStream {
 public:
  static constexpr std::size_t kBlocks = 16;
  static constexpr std::size_t kWords = kBlocks * 16 / 2;  // 64-bit values per refill

  ParticleStream(std::uint64_t seed, std::uint64_t particle,
                 dla_walk::Isa isa = dla_walk::best_isa())
      : kernel_(quillon::random::internal::chacha12_kernel(isa)) {
    using quillon::random::internal::kChaChaConstants;
    for (int i = 0; i < 4; ++i)
      input_[static_cast<std::size_t>(i)] = kChaChaConstants[static_cast<std::size_t>(i)];
    input_[4] = static_cast<std::uint32_t>(seed);
    input_[5] = static_cast<std::uint32_t>(seed >> 32);
    // "lattice-grow per-particle" in six little-endian words.
    constexpr std::array<std::uint32_t, 6> kDomain = {0x7474616cu, 0x2d656369u, 0x776f7267u,
                                                      0x72657020u, 0x7472612du, 0x656c6369u};
    for (int i = 0; i < 6; ++i)
      input_[static_cast<std::size_t>(6 + i)] = kDomain[static_cast<std::size_t>(i)];
    input_[12] = 0;
    input_[13] = 0;
    input_[14] = static_cast<std::uint32_t>(particle);
    input_[15] = static_cast<std::uint32_t>(particle >> 32);
  }

  // The next 64-bit value: two consecutive keystream words, the first as the low half.
  std::uint64_t next() {
    if (position_ == kWords) refill();
    const std::size_t at = 2 * position_++;
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t value;  // the two words as they lie: one load
      std::memcpy(&value, words_.data() + at, sizeof value);
      return value;
    }
    return std::uint64_t{words_[at]} | (std::uint64_t{words_[at + 1]} << 32);
  }

  // A double in [0, 1) from the top 53 bits of one value.
  double uniform01() { return static_cast<double>(next() >> 11) * 0x1p-53; }

  // A direction code 0 ... 3 (x + 1, x - 1, y + 1, y - 1), two bits of a value at a time.
  int direction() {
    if (bits_left_ == 0) {
      bits_ = next();
      bits_left_ = 32;
    }
    const int code = static_cast<int>(bits_ & 3);
    bits_ >>= 2;
    --bits_left_;
    return code;
  }

  // Values drawn so far (for measurements).
  std::uint64_t drawn() const { return refills_ * kWords - (kWords - position_); }

  // Where the stream stands: the block counter after its buffer, the next value's index in the
  // buffer and the direction bits not used yet.
  struct Position {
    std::uint64_t counter;
    std::uint64_t bits;
    std::uint32_t index;
    std::uint32_t bits_left;
  };
  Position position() const {
    return {(std::uint64_t{input_[13]} << 32) | input_[12], bits_,
            static_cast<std::uint32_t>(position_), static_cast<std::uint32_t>(bits_left_)};
  }
  // Goes on from a position this particle's stream had: the values and directions from there
  // are those it drew then. Recomputes the one buffer the position lies in (none if it was used
  // up).
  void restore(const Position& at) {
    const std::uint64_t counter = at.index < kWords ? at.counter - kBlocks : at.counter;
    input_[12] = static_cast<std::uint32_t>(counter);
    input_[13] = static_cast<std::uint32_t>(counter >> 32);
    refills_ = counter / kBlocks;
    if (at.index < kWords) refill();
    position_ = at.index;
    bits_ = at.bits;
    bits_left_ = static_cast<int>(at.bits_left);
  }

 private:
  // The kernel writes the keystream words straight into the buffer that next() reads.
  void refill() {
    kernel_(input_, words_.data());
    const std::uint64_t counter = ((std::uint64_t{input_[13]} << 32) | input_[12]) + kBlocks;
    input_[12] = static_cast<std::uint32_t>(counter);
    input_[13] = static_cast<std::uint32_t>(counter >> 32);
    position_ = 0;
    ++refills_;
  }

  quillon::random::internal::ChaChaKernel kernel_;
  std::array<std::uint32_t, 16> input_{};
  // Not cleared: a particle's walk often ends within its first refill, and every word is written
  // before it is read (position_ starts at the end).
  std::array<std::uint32_t, kBlocks * 16> words_;
  std::size_t position_ = kWords;
  std::uint64_t refills_ = 0;
  std::uint64_t bits_ = 0;
  int bits_left_ = 0;
};

}  // namespace grow

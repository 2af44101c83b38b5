// StreamAhead<R>: a generator's stream of 32-bit draws, made ahead in blocks of kStreamBlock.
//
// `next_block()` gives the next kStreamBlock values that R::draw_u32 would give, in order (valid
// until the next call), and `generator_after(consumed)` gives the generator as it stands once
// `consumed` values of the stream (counted from the source's start) have been drawn, so that an
// engine which read ahead can leave its generator exactly where the draws one at a time would have
// left it.
//
//   SeededGenerator  eight xoshiro256++ lanes make eight blocks at a time: lane k makes block k,
//                    starting k blocks ahead by a jump of the state, and each lane then jumps
//                    over the other seven lanes' blocks. A value is the upper 32 bits of a
//                    64-bit output, as draw_u32 takes it. Every kernel steps several lanes in
//                    one register set and transposes the outputs into each lane's block; the
//                    portable one in the compiler's generic 128-bit vectors.
//   ThreadGenerator  the thread's ChaCha12 keystream, sixteen blocks per kernel call, in the
//                    vectors of the chosen instruction set. Values read ahead and not
//                    used are lost: the stream is not reproducible anyway, and nothing else
//                    draws from it during a run. generator_after gives the handle itself.
//
// `kStreamsAhead<R>` tells whether R has a StreamAhead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fatal.hpp"
#include "random/internal/transpose512.hpp"
#include "random/internal/xoshiro_jump.hpp"
#include "random/seeded_generator.hpp"
#include "random/thread_generator.hpp"
#include "walk/intrinsics.hpp"
#include "walk/isa.hpp"

namespace quillon::random {

inline constexpr std::uint32_t kStreamBlock = 8192;

template <class R>
class StreamAhead;

template <class R>
inline constexpr bool kStreamsAhead = false;
template <>
inline constexpr bool kStreamsAhead<SeededGenerator> = true;
template <>
inline constexpr bool kStreamsAhead<ThreadGenerator> = true;

namespace internal {

inline constexpr std::uint32_t kLanes = 8;
inline constexpr std::uint32_t kRound = kLanes * kStreamBlock;

// The lanes' states, word w of lane k at s[w][k]. A kernel loads the four words of the lanes
// from `first` on into vectors V of consecutive lanes, and stores them back.
struct XoshiroLanes {
  alignas(64) std::uint64_t s[4][kLanes];

  template <class V>
  [[gnu::always_inline]] void load(std::uint32_t first, V& s0, V& s1, V& s2, V& s3) const {
    std::memcpy(&s0, &s[0][first], sizeof(V));
    std::memcpy(&s1, &s[1][first], sizeof(V));
    std::memcpy(&s2, &s[2][first], sizeof(V));
    std::memcpy(&s3, &s[3][first], sizeof(V));
  }
  template <class V>
  [[gnu::always_inline]] void store(std::uint32_t first, const V& s0, const V& s1, const V& s2,
                                    const V& s3) {
    std::memcpy(&s[0][first], &s0, sizeof(V));
    std::memcpy(&s[1][first], &s1, sizeof(V));
    std::memcpy(&s[2][first], &s2, sizeof(V));
    std::memcpy(&s[3][first], &s3, sizeof(V));
  }
};

// The jump of every lane by j: the sum of T^i s over the set bits i of j.
[[gnu::always_inline]] inline void xoshiro_lanes_jump(XoshiroLanes& lanes, const JumpPoly& j) {
  std::uint64_t s0[kLanes], s1[kLanes], s2[kLanes], s3[kLanes];
  std::uint64_t a0[kLanes] = {}, a1[kLanes] = {}, a2[kLanes] = {}, a3[kLanes] = {};
  for (std::uint32_t k = 0; k < kLanes; ++k) {
    s0[k] = lanes.s[0][k];
    s1[k] = lanes.s[1][k];
    s2[k] = lanes.s[2][k];
    s3[k] = lanes.s[3][k];
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint64_t mask = 0 - ((j[i / 64] >> (i % 64)) & 1u);
    for (std::uint32_t k = 0; k < kLanes; ++k) {
      a0[k] ^= s0[k] & mask;
      a1[k] ^= s1[k] & mask;
      a2[k] ^= s2[k] & mask;
      a3[k] ^= s3[k] & mask;
      xoshiro_advance(s0[k], s1[k], s2[k], s3[k]);
    }
  }
  for (std::uint32_t k = 0; k < kLanes; ++k) {
    lanes.s[0][k] = a0[k];
    lanes.s[1][k] = a1[k];
    lanes.s[2][k] = a2[k];
    lanes.s[3][k] = a3[k];
  }
}

// Vectors of the compiler's own vector extension: SSE2 registers on x86-64, the vector unit or
// plain words elsewhere. No instruction set is named, so the portable path stays portable.
using U64x2 [[gnu::vector_size(16)]] = std::uint64_t;
using U32x4 [[gnu::vector_size(16)]] = std::uint32_t;
// The same for the vector kernels' state: unsigned lanes, so that a right shift is logical.
using U64x4 [[gnu::vector_size(32)]] = std::uint64_t;
using U64x8 [[gnu::vector_size(64)]] = std::uint64_t;

// Lane k's block into out[k * kStreamBlock ...] in 128-bit vectors of two lanes each, four lanes
// at a time (their states fill eight registers): four steps, the upper halves of each pair of
// steps gathered by one shuffle and the two lanes' four values by two more, one store per lane.
inline void xoshiro_round_portable(XoshiroLanes& lanes, std::uint32_t* out, const JumpPoly& j) {
  constexpr std::uint32_t kPairs = 2;
  // The 32-bit element of a 64-bit one that holds its upper half.
  constexpr int kUpper = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;
  for (std::uint32_t first = 0; first < kLanes; first += 2 * kPairs) {
    U64x2 s0[kPairs], s1[kPairs], s2[kPairs], s3[kPairs];
    for (std::uint32_t h = 0; h < kPairs; ++h) {
      lanes.load(first + 2 * h, s0[h], s1[h], s2[h], s3[h]);
    }
    for (std::uint32_t i = 0; i < kStreamBlock; i += 4) {
      // upper[m][h]: steps 2m and 2m + 1 of pair h, as lane a, lane b, lane a, lane b.
      U32x4 upper[2][kPairs];
#pragma GCC unroll 2
      for (std::uint32_t m = 0; m < 2; ++m) {
        U64x2 r[2][kPairs];
#pragma GCC unroll 2
        for (std::uint32_t step = 0; step < 2; ++step) {
#pragma GCC unroll 2
          for (std::uint32_t h = 0; h < kPairs; ++h) {
            xoshiro_output(s0[h], s3[h], r[step][h]);
            xoshiro_advance(s0[h], s1[h], s2[h], s3[h]);
          }
        }
#pragma GCC unroll 2
        for (std::uint32_t h = 0; h < kPairs; ++h) {
          upper[m][h] = __builtin_shufflevector(reinterpret_cast<U32x4>(r[0][h]),
                                                reinterpret_cast<U32x4>(r[1][h]), kUpper,
                                                kUpper + 2, kUpper + 4, kUpper + 6);
        }
      }
#pragma GCC unroll 2
      for (std::uint32_t h = 0; h < kPairs; ++h) {
        const U32x4 a = __builtin_shufflevector(upper[0][h], upper[1][h], 0, 2, 4, 6);
        const U32x4 b = __builtin_shufflevector(upper[0][h], upper[1][h], 1, 3, 5, 7);
        std::memcpy(out + (first + 2 * h) * kStreamBlock + i, &a, sizeof a);
        std::memcpy(out + (first + 2 * h + 1) * kStreamBlock + i, &b, sizeof b);
      }
    }
    for (std::uint32_t h = 0; h < kPairs; ++h) {
      lanes.store(first + 2 * h, s0[h], s1[h], s2[h], s3[h]);
    }
  }
  xoshiro_lanes_jump(lanes, j);
}

#if DLA_X86_KERNELS

// Four lanes in 256-bit registers: eight steps, each lane's eight values transposed into one
// register and stored in its block.
DLA_TARGET(Avx2)
inline void xoshiro_round_avx2(XoshiroLanes& lanes, std::uint32_t* out, const JumpPoly& j) {
  for (std::uint32_t half = 0; half < 2; ++half) {
    const std::uint32_t first = 4 * half;
    U64x4 s0, s1, s2, s3;
    lanes.load(first, s0, s1, s2, s3);
    for (std::uint32_t i = 0; i < kStreamBlock; i += 8) {
      U64x4 r[8];
#pragma GCC unroll 8
      for (int step = 0; step < 8; ++step) {
        xoshiro_output(s0, s3, r[step]);
        xoshiro_advance(s0, s1, s2, s3);
      }
      // w[m], lane k: the upper halves of steps 2m and 2m + 1, in that order.
      __m256i w[4];
#pragma GCC unroll 4
      for (int m = 0; m < 4; ++m) {
        w[m] = reinterpret_cast<__m256i>((r[2 * m] >> 32) | (r[2 * m + 1] & 0xFFFFFFFF00000000u));
      }
      // 4 x 4 transpose of 64-bit elements: row k becomes lane k's eight values.
      const __m256i t0 = _mm256_unpacklo_epi64(w[0], w[1]);
      const __m256i t1 = _mm256_unpackhi_epi64(w[0], w[1]);
      const __m256i t2 = _mm256_unpacklo_epi64(w[2], w[3]);
      const __m256i t3 = _mm256_unpackhi_epi64(w[2], w[3]);
      const __m256i row[4] = {
          _mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
          _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
#pragma GCC unroll 4
      for (std::uint32_t k = 0; k < 4; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (first + k) * kStreamBlock + i),
                            row[k]);
      }
    }
    lanes.store(first, s0, s1, s2, s3);
  }
  xoshiro_lanes_jump(lanes, j);
}

// The eight lanes in one 512-bit register set: sixteen steps, their upper halves paired and an
// 8 x 8 transpose of 64-bit elements, so that each lane's sixteen values are one store.
DLA_TARGET(Avx512)
inline void xoshiro_round_avx512(XoshiroLanes& lanes, std::uint32_t* out, const JumpPoly& j) {
  U64x8 s0, s1, s2, s3;
  lanes.load(0, s0, s1, s2, s3);
  // Pairs: u32 element 2k from the first operand's element 2k + 1, 2k + 1 from the second's.
  const __m512i pair = _mm512_set_epi32(31, 15, 29, 13, 27, 11, 25, 9, 23, 7, 21, 5, 19, 3, 17, 1);
  for (std::uint32_t i = 0; i < kStreamBlock; i += 16) {
    __m512i w[8];
#pragma GCC unroll 8
    for (int m = 0; m < 8; ++m) {
      U64x8 r[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        xoshiro_output(s0, s3, r[h]);
        xoshiro_advance(s0, s1, s2, s3);
      }
      w[m] = _mm512_permutex2var_epi32(reinterpret_cast<__m512i>(r[0]), pair,
                                       reinterpret_cast<__m512i>(r[1]));
    }
    transpose512(w);
#pragma GCC unroll 8
    for (std::uint32_t k = 0; k < kLanes; ++k)
      _mm512_storeu_si512(out + k * kStreamBlock + i, w[k]);
  }
  lanes.store(0, s0, s1, s2, s3);
  xoshiro_lanes_jump(lanes, j);
}
#endif

using XoshiroRoundKernel = void (*)(XoshiroLanes&, std::uint32_t*, const JumpPoly&);

// The kernel of an instruction set, or the portable one where the processor lacks it.
inline XoshiroRoundKernel xoshiro_round_kernel(dla_walk::Isa isa) {
  static constexpr dla_walk::KernelTable<XoshiroRoundKernel> kKernels{
      {xoshiro_round_portable, DLA_X86_KERNEL(xoshiro_round_avx2),
       DLA_X86_KERNEL(xoshiro_round_avx512)}};
  return kKernels.pick(isa);
}

// The jump over the other lanes' blocks of a round.
inline const JumpPoly& lane_skip_polynomial() {
  static const JumpPoly j = xoshiro_jump_polynomial(std::uint64_t{kLanes - 1} * kStreamBlock);
  return j;
}

struct FreeWords {
  void operator()(std::uint32_t* words) const { std::free(words); }
};

}  // namespace internal

template <>
class StreamAhead<SeededGenerator> {
 public:
  StreamAhead(const SeededGenerator& generator, dla_walk::Isa path)
      : start_(generator.state()),
        kernel_(internal::xoshiro_round_kernel(path)),
        round_(static_cast<std::uint32_t*>(
            std::aligned_alloc(64, sizeof(std::uint32_t) * internal::kRound))) {
    if (!round_) [[unlikely]]
      fatal_allocation(sizeof(std::uint32_t) * internal::kRound);
    internal::XoshiroState lane = start_;
    const internal::JumpPoly per_block = internal::xoshiro_jump_polynomial(kStreamBlock);
    for (std::uint32_t k = 0; k < internal::kLanes; ++k) {
      for (std::uint32_t w = 0; w < 4; ++w) lanes_.s[w][k] = lane[w];
      lane = internal::xoshiro_apply_jump(lane, per_block);
    }
  }

  const std::uint32_t* next_block() {
    if (block_ == internal::kLanes) {
      kernel_(lanes_, round_.get(), internal::lane_skip_polynomial());
      block_ = 0;
    }
    return round_.get() + std::size_t{block_++} * kStreamBlock;
  }

  [[nodiscard]] SeededGenerator generator_after(std::uint64_t consumed) const {
    return SeededGenerator::from_state(internal::xoshiro_jump(start_, consumed));
  }

 private:
  internal::XoshiroState start_;
  internal::XoshiroRoundKernel kernel_;
  internal::XoshiroLanes lanes_;
  std::unique_ptr<std::uint32_t[], internal::FreeWords> round_;
  std::uint32_t block_ = internal::kLanes;
};

template <>
class StreamAhead<ThreadGenerator> {
 public:
  // The handle is the calling thread's, so its keystream is this thread's.
  StreamAhead(const ThreadGenerator& generator, dla_walk::Isa path)
      : generator_(generator),
        kernel_(internal::chacha12_kernel(path)),
        block_(new std::uint32_t[kStreamBlock]) {}

  const std::uint32_t* next_block() {
    internal::thread_keystream.read(block_.get(), kStreamBlock, kernel_);
    return block_.get();
  }

  [[nodiscard]] ThreadGenerator generator_after(std::uint64_t) const { return generator_; }

 private:
  ThreadGenerator generator_;
  internal::ChaChaKernel kernel_;
  std::unique_ptr<std::uint32_t[]> block_;
};

}  // namespace quillon::random

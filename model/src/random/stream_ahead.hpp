// StreamAhead<R>: a generator's stream of 32-bit draws, made ahead in blocks of kStreamBlock.
//
// `fill(out)` writes the next kStreamBlock values that R::draw_u32 would give, in order, and
// `generator_after(consumed)` gives the generator as it stands once `consumed` values of the
// stream (counted from the source's start) have been drawn, so that an engine which read ahead
// can leave its generator exactly where the draws one at a time would have left it.
//
//   SeededGenerator  eight xoshiro256++ lanes, lane k making values k * L ... (k + 1) * L - 1 of
//                    each block (L = kStreamBlock / 8), started and moved on by jumps of the
//                    state; the upper 32 bits of each 64-bit output, as draw_u32 takes them.
//   ThreadGenerator  the thread's ChaCha12 keystream, word after word. Values read ahead and not
//                    used are lost: the stream is not reproducible anyway, and nothing else
//                    draws from it during a run. generator_after gives the handle itself.
//
// `kStreamsAhead<R>` tells whether R has a StreamAhead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "random/internal/xoshiro_jump.hpp"
#include "random/seeded_generator.hpp"
#include "random/stream_path.hpp"
#include "random/thread_generator.hpp"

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
inline constexpr std::uint32_t kPerLane = kStreamBlock / kLanes;

// The lanes' states, word w of lane k at s[w][k].
struct XoshiroLanes {
  alignas(64) std::uint64_t s[4][kLanes];
};

// One block from the lanes, then every lane jumped over the other lanes' share (by j).
[[gnu::always_inline]] inline void xoshiro_lanes_block_body(XoshiroLanes& lanes, std::uint32_t* out,
                                                            const JumpPoly& j) {
  std::uint64_t s0[kLanes], s1[kLanes], s2[kLanes], s3[kLanes];
  for (std::uint32_t k = 0; k < kLanes; ++k) {
    s0[k] = lanes.s[0][k];
    s1[k] = lanes.s[1][k];
    s2[k] = lanes.s[2][k];
    s3[k] = lanes.s[3][k];
  }
  for (std::uint32_t i = 0; i < kPerLane; ++i) {
    std::uint32_t value[kLanes];
    for (std::uint32_t k = 0; k < kLanes; ++k) {
      const std::uint64_t sum = s0[k] + s3[k];
      const std::uint64_t result = ((sum << 23) | (sum >> 41)) + s0[k];
      value[k] = static_cast<std::uint32_t>(result >> 32);
      const std::uint64_t t = s1[k] << 17;
      s2[k] ^= s0[k];
      s3[k] ^= s1[k];
      s1[k] ^= s2[k];
      s0[k] ^= s3[k];
      s2[k] ^= t;
      s3[k] = (s3[k] << 45) | (s3[k] >> 19);
    }
    for (std::uint32_t k = 0; k < kLanes; ++k) out[k * kPerLane + i] = value[k];
  }
  // The jump: the sum of T^i s over the set bits i of j, in every lane at once.
  std::uint64_t a0[kLanes] = {}, a1[kLanes] = {}, a2[kLanes] = {}, a3[kLanes] = {};
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint64_t mask = 0 - ((j[i / 64] >> (i % 64)) & 1u);
    for (std::uint32_t k = 0; k < kLanes; ++k) {
      a0[k] ^= s0[k] & mask;
      a1[k] ^= s1[k] & mask;
      a2[k] ^= s2[k] & mask;
      a3[k] ^= s3[k] & mask;
      const std::uint64_t t = s1[k] << 17;
      s2[k] ^= s0[k];
      s3[k] ^= s1[k];
      s1[k] ^= s2[k];
      s0[k] ^= s3[k];
      s2[k] ^= t;
      s3[k] = (s3[k] << 45) | (s3[k] >> 19);
    }
  }
  for (std::uint32_t k = 0; k < kLanes; ++k) {
    lanes.s[0][k] = a0[k];
    lanes.s[1][k] = a1[k];
    lanes.s[2][k] = a2[k];
    lanes.s[3][k] = a3[k];
  }
}

inline void xoshiro_lanes_block_portable(XoshiroLanes& lanes, std::uint32_t* out,
                                         const JumpPoly& j) {
  xoshiro_lanes_block_body(lanes, out, j);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline void xoshiro_lanes_block_avx2(XoshiroLanes& lanes,
                                                                     std::uint32_t* out,
                                                                     const JumpPoly& j) {
  xoshiro_lanes_block_body(lanes, out, j);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) inline void
xoshiro_lanes_block_avx512(XoshiroLanes& lanes, std::uint32_t* out, const JumpPoly& j) {
  xoshiro_lanes_block_body(lanes, out, j);
}
#endif

using XoshiroBlockKernel = void (*)(XoshiroLanes&, std::uint32_t*, const JumpPoly&);

inline XoshiroBlockKernel xoshiro_block_kernel(StreamPath path) {
#if defined(__x86_64__)
  if (path == StreamPath::Avx512 && stream_path_supported(path)) return xoshiro_lanes_block_avx512;
  if (path == StreamPath::Avx2 && stream_path_supported(path)) return xoshiro_lanes_block_avx2;
#endif
  (void)path;
  return xoshiro_lanes_block_portable;
}

// The jump over the other lanes' share of a block: (kLanes - 1) * kPerLane steps.
inline const JumpPoly& lane_skip_polynomial() {
  static const JumpPoly j = xoshiro_jump_polynomial(std::uint64_t{kLanes - 1} * kPerLane);
  return j;
}

}  // namespace internal

template <>
class StreamAhead<SeededGenerator> {
 public:
  StreamAhead(const SeededGenerator& generator, StreamPath path)
      : start_(generator.state()), kernel_(internal::xoshiro_block_kernel(path)) {
    internal::XoshiroState lane = start_;
    const internal::JumpPoly per_lane = internal::xoshiro_jump_polynomial(internal::kPerLane);
    for (std::uint32_t k = 0; k < internal::kLanes; ++k) {
      for (std::uint32_t w = 0; w < 4; ++w) lanes_.s[w][k] = lane[w];
      lane = internal::xoshiro_apply_jump(lane, per_lane);
    }
  }

  void fill(std::uint32_t* out) { kernel_(lanes_, out, internal::lane_skip_polynomial()); }

  [[nodiscard]] SeededGenerator generator_after(std::uint64_t consumed) const {
    return SeededGenerator::from_state(internal::xoshiro_jump(start_, consumed));
  }

 private:
  internal::XoshiroState start_;
  internal::XoshiroBlockKernel kernel_;
  internal::XoshiroLanes lanes_;
};

template <>
class StreamAhead<ThreadGenerator> {
 public:
  StreamAhead(const ThreadGenerator& generator, StreamPath path) : generator_(generator) {
    (void)path;
  }

  void fill(std::uint32_t* out) {
    for (std::uint32_t i = 0; i < kStreamBlock; ++i) out[i] = generator_.draw_u32();
  }

  [[nodiscard]] ThreadGenerator generator_after(std::uint64_t) const { return generator_; }

 private:
  ThreadGenerator generator_;
};

}  // namespace quillon::random

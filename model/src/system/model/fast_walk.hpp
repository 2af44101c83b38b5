// The engines' run of many steps at once: flag cells, a stream of draws made ahead, and the walk
// of one walker from its release to its freeze or its end beyond the kill circle.
//
// FlagLattice is the shared fast path's flag cells (walk/flag_cells.hpp) under the engines' kill
// test sqrt(f32(x * x + y * y)) > kill_radius in single precision: one byte per site, occupied,
// next to the cluster, or just beyond the kill circle; a step onto a zero byte is a plain move.
//
// DrawStream reads a StreamAhead block by block. When a block is made, the direction draws that
// it settles are found at once: a direction draw over [0, 4) accepts a value v when bit 29 of v is
// 0 and steps in direction v >> 30, and discards it otherwise, so the accepted values' positions
// and directions are listed in order, on every path without a branch on the values. A walk takes
// the next accepted value as its direction, with no branch on the draw; a stick draw or a release
// takes the value at the stream position itself (one value each), after which the next accepted
// value is found again. The position in the stream is kept exact across blocks, also when a block
// runs out among a step's stick draws.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fatal.hpp"
#include "random/stream_ahead.hpp"
#include "walk/bulk_walk.hpp"
#include "walk/flag_cells.hpp"
#include "walk/intrinsics.hpp"
#include "walk/isa.hpp"

namespace quillon::system::model::fast {

using dla_walk::kBeyond;
using dla_walk::kNear;
using dla_walk::kOccupied;

// The engines' kill test on s = x * x + y * y: sqrt(f32(s)) > kill_radius in single precision.
// It is monotonic in s (the conversion and the square root are).
struct KillTest {
  using Radius = float;
  static bool beyond(std::int64_t s, float kill_radius) {
    return std::sqrt(static_cast<float>(static_cast<std::int32_t>(s))) > kill_radius;
  }
};

using FlagLattice = dla_walk::FlagCells<KillTest>;

// The flag cells of a lattice of edge grid_size, all zero; a failed allocation is fatal.
inline void allocate(FlagLattice& lattice, std::uint32_t grid_size) {
  if (!lattice.allocate(grid_size)) [[unlikely]]
    fatal_allocation(lattice.bytes());
}

// The number of 23-bit fractions m = v >> 9 of a stick draw that freeze, found with the draw
// rule itself: the draw is a non-decreasing function of m, so the walker freezes exactly when
// v >> 9 is below the returned bound.
template <class Draw>
[[nodiscard]] std::uint32_t stick_bound(float stick_probability) {
  struct OneValue {
    std::uint32_t value;
    std::uint32_t draw_u32() { return value; }
  };
  const auto freezes = [stick_probability](std::uint32_t m) {
    OneValue g{m << 9};
    return Draw::draw(g) < stick_probability;
  };
  std::uint32_t low = 0;          // every m below freezes
  std::uint32_t high = 1u << 23;  // no m at or above freezes
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    if (freezes(mid)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

namespace internal {

using std::uint32_t;

// A block's accepted direction draws, in order, each as one entry: the step's index delta times
// kEntryScale plus the value's position in the block. The walk adds entry >> kPositionBits (an
// arithmetic shift, the delta exactly) to its site, and a stick draw after a step starts at the
// position entry & kPositionMask, plus one.
inline constexpr int kPositionBits = 13;
static_assert(random::kStreamBlock <= (1u << kPositionBits));
inline constexpr std::int32_t kEntryScale = 1 << kPositionBits;
inline constexpr std::int32_t kPositionMask = kEntryScale - 1;
inline constexpr uint32_t kEntries = random::kStreamBlock + 16;
inline constexpr std::int32_t kMaxStep = std::int32_t{1} << (31 - kPositionBits);

// The four directions' entries at position 0; the lattice's stride keeps them within 32 bits.
using EntryTable = std::array<std::int32_t, 4>;

// The plain C++ form of the settling kernels, which the tests hold them against, and the portable
// path's kernel. One table lookup by the value's top three bits gives both the entry's step and
// whether the value is accepted (bit 29 clear); the entry is stored either way and kept only when
// the count moves past it, so nothing branches on the random bits.
inline uint32_t settle_portable(const uint32_t* raw, std::int32_t* entry, const EntryTable& table) {
  std::uint64_t steps[8];
  for (uint32_t top = 0; top < 8; ++top) {
    const std::uint64_t accepted = (top & 1u) ^ 1u;
    steps[top] = (accepted << 32) | static_cast<uint32_t>(table[top >> 1]);
  }
  uint32_t count = 0;
#pragma GCC unroll 4
  for (uint32_t i = 0; i < random::kStreamBlock; ++i) {
    const std::uint64_t step = steps[raw[i] >> 29];
    entry[count] = static_cast<std::int32_t>(static_cast<uint32_t>(step) + i);
    count += static_cast<uint32_t>(step >> 32);
  }
  return count;
}

#if DLA_X86_KERNELS
// For each mask of eight accepted values, the lanes that hold them, packed to the front.
inline constexpr auto kPackLanes = [] {
  std::array<std::array<uint32_t, 8>, 256> lanes{};
  for (uint32_t mask = 0; mask < 256; ++mask) {
    uint32_t n = 0;
    for (uint32_t lane = 0; lane < 8; ++lane) {
      if (mask & (1u << lane)) lanes[mask][n++] = lane;
    }
  }
  return lanes;
}();

DLA_TARGET(Avx2)
inline uint32_t settle_avx2(const uint32_t* raw, std::int32_t* entry, const EntryTable& table) {
  __m256i position = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i advance = _mm256_set1_epi32(8);
  const __m256i steps = _mm256_setr_epi32(table[0], table[1], table[2], table[3], 0, 0, 0, 0);
  uint32_t count = 0;
  for (uint32_t i = 0; i < random::kStreamBlock; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + i));
    // Bit 29 moved to the sign: set where the value is discarded.
    const auto discarded =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(v, 2))));
    const uint32_t accepted = ~discarded & 0xFFu;
    const __m256i e =
        _mm256_add_epi32(_mm256_permutevar8x32_epi32(steps, _mm256_srli_epi32(v, 30)), position);
    const __m256i lanes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPackLanes[accepted].data()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(entry + count),
                        _mm256_permutevar8x32_epi32(e, lanes));
    count += static_cast<uint32_t>(__builtin_popcount(accepted));
    position = _mm256_add_epi32(position, advance);
  }
  return count;
}

DLA_TARGET(Avx512)
inline uint32_t settle_avx512(const uint32_t* raw, std::int32_t* entry, const EntryTable& table) {
  __m512i position = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i advance = _mm512_set1_epi32(16);
  const __m512i bit29 = _mm512_set1_epi32(1 << 29);
  const __m512i steps =
      _mm512_setr_epi32(table[0], table[1], table[2], table[3], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  uint32_t count = 0;
  for (uint32_t i = 0; i < random::kStreamBlock; i += 16) {
    const __m512i v = _mm512_loadu_si512(raw + i);
    const __mmask16 accepted = _mm512_testn_epi32_mask(v, bit29);
    const __m512i e =
        _mm512_add_epi32(_mm512_permutexvar_epi32(_mm512_srli_epi32(v, 30), steps), position);
    // Packed in the register and stored whole: a compressing store to memory is slow on some
    // processors. The lanes past the accepted ones are overwritten by the next store.
    _mm512_storeu_si512(entry + count, _mm512_maskz_compress_epi32(accepted, e));
    count += static_cast<uint32_t>(__builtin_popcount(accepted));
    position = _mm512_add_epi32(position, advance);
  }
  return count;
}
#endif

using SettleKernel = uint32_t (*)(const uint32_t*, std::int32_t*, const EntryTable&);

// The settling kernel of an instruction set, or the portable one where the processor lacks it.
inline SettleKernel settle_kernel(dla_walk::Isa isa) {
  static constexpr dla_walk::KernelTable<SettleKernel> kKernels{
      {settle_portable, DLA_X86_KERNEL(settle_avx2), DLA_X86_KERNEL(settle_avx512)}};
  return kKernels.pick(isa);
}

// The settled entries as steps between flag cells, for the bulk walk.
struct EntryDirections {
  using Site = std::int64_t;
  const std::int32_t* entry;
  uint32_t next;  // the entry of the next direction draw
  const std::uint8_t* cells;

  Site step(Site site, int k) const { return site + (entry[next + k] >> kPositionBits); }
  unsigned flags(Site site) const { return cells[site]; }
  void advance(int k) { next += static_cast<uint32_t>(k); }
};

}  // namespace internal

// How a walk ended: frozen at `site`, or gone beyond the kill circle.
struct WalkEnd {
  bool frozen;
  std::int64_t site;
};

template <class R>
class DrawStream {
 public:
  static constexpr std::uint32_t kBlock = random::kStreamBlock;

  // `steps` holds the four directions' index deltas of the walker's table.
  DrawStream(const R& generator, dla_walk::Isa path, std::array<std::int32_t, 4> steps)
      : source_(generator, path),
        entry_(new std::int32_t[internal::kEntries]),
        table_{steps[0] * internal::kEntryScale, steps[1] * internal::kEntryScale,
               steps[2] * internal::kEntryScale, steps[3] * internal::kEntryScale},
        settle_(internal::settle_kernel(path)) {
    for (const std::int32_t step : steps) {
      if (step >= internal::kMaxStep || step <= -internal::kMaxStep) [[unlikely]] {
        fatal("DrawStream: the condition that every step delta is within 2^18 failed");
      }
    }
  }

  // One value at the stream position: a release's or a stick draw's. Call `resync` after a run of
  // such draws, before the next direction.
  std::uint32_t draw_u32() {
    if (pos_ == kBlock) [[unlikely]]
      refill();
    return raw_[pos_++];
  }

  // Finds the first accepted direction draw at or after the stream position.
  void resync() {
    while (next_ < count_ && position_of(entry_[next_]) < pos_) ++next_;
  }

  // The values drawn so far.
  [[nodiscard]] std::uint64_t consumed() const { return filled_ - kBlock + pos_; }

  [[nodiscard]] R generator() const { return source_.generator_after(consumed()); }

  // Walks the live walker at site p until it freezes or leaves the kill circle, counting each
  // update in `steps`. Step first: step, then the stick test at the new site. Stick first: the
  // stick test at the site held, then the step. `bound` is stick_bound's freezing bound.
  template <bool StickFirst>
  WalkEnd walk(const std::uint8_t* cells, std::int64_t stride, std::int64_t p, std::uint32_t bound,
               std::uint64_t& steps) {
    std::uint8_t held = cells[p];
    for (;;) {
      if constexpr (StickFirst) {
        if (held & kNear) {
          if (sticks(cells, stride, p, bound)) {
            ++steps;
            return {true, p};
          }
        }
      }
      // Plain moves until a step reaches a flagged site.
      std::int64_t q;
      std::uint8_t flags;
      plain_moves(cells, p, q, flags, steps);
      if (flags & kBeyond) return {false, q};
      if (flags & kOccupied) {
        held = cells[p];
        continue;
      }
      if constexpr (!StickFirst) {
        if (sticks(cells, stride, q, bound)) return {true, q};
      }
      p = q;
      held = flags;
    }
  }

 private:
  void refill() {
    raw_ = source_.next_block();
    filled_ += kBlock;
    count_ = settle_(raw_, entry_.get(), table_);
    pos_ = 0;
    next_ = 0;
  }

  // From site p, the direction draws of the settled list until a step reaches a flagged site q.
  void plain_moves(const std::uint8_t* cells, std::int64_t& p, std::int64_t& q, std::uint8_t& flags,
                   std::uint64_t& steps) {
    internal::EntryDirections source{entry_.get(), next_, cells};
    std::uint32_t count = count_;
    std::uint32_t start = source.next;
    // The site in a local, so that it stays in a register through the loop.
    std::int64_t at = p;
    for (;;) {
      // Eight plain steps per test while all eight are plain, then two.
      while (count - source.next >= 8 && dla_walk::plain_group<8>(source, at)) {
      }
      if (count - source.next >= 2 && dla_walk::plain_group<2>(source, at)) continue;
      if (source.next == count) [[unlikely]] {
        // The rest of the block holds only discarded direction draws.
        steps += source.next - start;
        pos_ = kBlock;
        refill();
        source.entry = entry_.get();
        source.next = start = 0;
        count = count_;
        continue;
      }
      q = at + (source.entry[source.next++] >> internal::kPositionBits);
      flags = cells[q];
      if (flags != 0) break;
      at = q;
    }
    p = at;
    steps += source.next - start;
    next_ = source.next;
    pos_ = position_of(source.entry[source.next - 1]) + 1;
  }

  static std::uint32_t position_of(std::int32_t entry) {
    return static_cast<std::uint32_t>(entry & internal::kPositionMask);
  }

  // The stick test at q: one stick draw per occupied neighbour until one freezes.
  bool sticks(const std::uint8_t* cells, std::int64_t stride, std::int64_t q, std::uint32_t bound) {
    const int occupied = (cells[q - 1] & kOccupied) + (cells[q + 1] & kOccupied) +
                         (cells[q - stride] & kOccupied) + (cells[q + stride] & kOccupied);
    bool frozen = false;
    for (int i = 0; i < occupied; ++i) {
      if ((draw_u32() >> 9) < bound) {
        frozen = true;
        break;
      }
    }
    resync();
    return frozen;
  }

  random::StreamAhead<R> source_;
  const std::uint32_t* raw_ = nullptr;
  std::unique_ptr<std::int32_t[]> entry_;
  internal::EntryTable table_;
  internal::SettleKernel settle_;
  std::uint64_t filled_ = 0;
  std::uint32_t pos_ = kBlock;
  std::uint32_t next_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace quillon::system::model::fast

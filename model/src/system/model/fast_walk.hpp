// The engines' run of many steps at once: flag cells, a stream of draws made ahead, and the walk
// of one walker from its release to its freeze or its end beyond the kill circle.
//
// FlagLattice holds one byte of flags per site of a lattice padded by two sites on every side,
// so that a site is one index and the four step directions are fixed index deltas:
//   kOccupied  a frozen particle stands there
//   kNear      a 4-neighbour is occupied: a walker there meets the stick test
//   kBeyond    the site lies beyond the kill circle, by exactly the engines' test
//              sqrt(f32(x * x + y * y)) > kill_radius, and next to a site within it
// A step onto a zero byte is a plain move. Only the ring of sites just beyond the kill circle is
// marked: a walker is always within it and moves one site per step. The ring moves when the kill
// radius changes, in either direction (it shrinks once, from 20 to 1.7 times the add radius, at
// the first widening). The live walker is never marked.
//
// DrawStream reads a StreamAhead block by block. When a block is made, the direction draws that
// it settles are found at once: a direction draw over [0, 4) accepts a value v when bit 29 of v is
// 0 and steps in direction v >> 30, and discards it otherwise, so the accepted values' positions
// and their steps' index deltas are listed in order. A walk takes the next accepted value as its
// direction, with no branch on the draw; a stick draw or a release takes the value at the stream
// position itself (one value each), after which the next accepted value is found again. The
// position in the stream is kept exact across blocks, also when a block runs out among a step's
// stick draws.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fatal.hpp"
#include "random/stream_ahead.hpp"
#include "random/stream_path.hpp"

namespace quillon::system::model::fast {

inline constexpr std::uint8_t kOccupied = 1;
inline constexpr std::uint8_t kNear = 2;
inline constexpr std::uint8_t kBeyond = 4;

// The engines' kill test on s = x * x + y * y: sqrt(f32(s)) > kill_radius in single precision.
[[nodiscard]] inline bool beyond_kill(std::int64_t s, float kill_radius) {
  return std::sqrt(static_cast<float>(static_cast<std::int32_t>(s))) > kill_radius;
}

// The largest s whose site lies within the kill circle. The test is monotonic in s (the
// conversion and the square root are), so the threshold is found by stepping from an estimate.
[[nodiscard]] inline std::int64_t kill_threshold(float kill_radius) {
  constexpr std::int64_t kLimit = 0x7FFFFFFF;
  const double k = kill_radius > 0.0f ? static_cast<double>(kill_radius) : 0.0;
  std::int64_t s = static_cast<std::int64_t>(k * k);
  if (s > kLimit) s = kLimit;
  while (s > 0 && beyond_kill(s, kill_radius)) --s;
  while (s < kLimit && !beyond_kill(s + 1, kill_radius)) ++s;
  return s;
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

class FlagLattice {
 public:
  static constexpr std::int64_t kPad = 2;

  explicit FlagLattice(std::uint32_t grid_size)
      : half_(static_cast<std::int64_t>(grid_size / 2)),
        stride_(static_cast<std::int64_t>(grid_size) + 2 * kPad) {
    const auto count = static_cast<std::size_t>(stride_ * stride_);
    cells_.reset(static_cast<std::uint8_t*>(std::calloc(count, 1)));
    if (!cells_) [[unlikely]]
      fatal_allocation(count);
  }

  [[nodiscard]] std::int64_t index(std::int32_t x, std::int32_t y) const {
    return (y + half_ + kPad) * stride_ + (x + half_ + kPad);
  }
  [[nodiscard]] std::int32_t x_of(std::int64_t i) const {
    return static_cast<std::int32_t>(i % stride_ - half_ - kPad);
  }
  [[nodiscard]] std::int32_t y_of(std::int64_t i) const {
    return static_cast<std::int32_t>(i / stride_ - half_ - kPad);
  }
  [[nodiscard]] std::int64_t stride() const { return stride_; }
  [[nodiscard]] const std::uint8_t* cells() const { return cells_.get(); }

  void freeze(std::int64_t i) {
    std::uint8_t* c = cells_.get();
    c[i] |= kOccupied;
    c[i - 1] |= kNear;
    c[i + 1] |= kNear;
    c[i - stride_] |= kNear;
    c[i + stride_] |= kNear;
  }

  // Moves the ring of kBeyond sites to the kill circle of this radius.
  void set_kill_radius(float kill_radius) {
    const std::int64_t next = kill_threshold(kill_radius);
    if (next == threshold_) return;
    if (threshold_ >= 0) mark_ring(threshold_, false);
    threshold_ = next;
    mark_ring(threshold_, true);
  }

 private:
  static std::int64_t isqrt(std::int64_t v) {
    auto r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
  }

  // The largest |x| within t in row y, or -1 when the row has no site within.
  static std::int64_t half_width(std::int64_t t, std::int64_t y) {
    return y * y > t ? -1 : isqrt(t - y * y);
  }

  // The sites beyond t next to a site within it: in row y those with w(y) < |x| <= the largest
  // of w(y) + 1 and the half-widths of the rows above and below. Sites off the padded lattice
  // are never next to a walker and are left out.
  void mark_ring(std::int64_t t, bool set) {
    const std::int64_t radius = isqrt(t);
    const std::int64_t reach = half_ + kPad - 1;
    std::uint8_t* c = cells_.get();
    for (std::int64_t y = -radius - 1; y <= radius + 1; ++y) {
      if (y < -reach || y >= reach) continue;
      const std::int64_t w = half_width(t, y);
      std::int64_t outer = w + 1;
      if (const std::int64_t above = half_width(t, y + 1); above > outer) outer = above;
      if (const std::int64_t below = half_width(t, y - 1); below > outer) outer = below;
      for (std::int64_t x = w + 1; x <= outer; ++x) {
        for (const std::int64_t sx : {x, -x}) {
          if (sx < -reach || sx >= reach) continue;
          std::uint8_t& cell =
              c[index(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(y))];
          cell = set ? static_cast<std::uint8_t>(cell | kBeyond)
                     : static_cast<std::uint8_t>(cell & ~kBeyond);
        }
      }
    }
  }

  struct FreeCells {
    void operator()(std::uint8_t* cells) const { std::free(cells); }
  };

  std::unique_ptr<std::uint8_t[], FreeCells> cells_;
  std::int64_t half_;
  std::int64_t stride_;
  std::int64_t threshold_ = -1;
};

namespace internal {

using std::uint32_t;

// Lists the accepted direction draws of a block: their positions and their steps' deltas.
[[gnu::always_inline]] inline uint32_t settle_body(const uint32_t* raw, uint32_t* where,
                                                   std::int32_t* delta, const std::int32_t* table) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < random::kStreamBlock; ++i) {
    const uint32_t v = raw[i];
    where[count] = i;
    delta[count] = table[v >> 30];
    count += ((v >> 29) & 1u) ^ 1u;
  }
  return count;
}

inline uint32_t settle_portable(const uint32_t* raw, uint32_t* where, std::int32_t* delta,
                                const std::int32_t* table) {
  return settle_body(raw, where, delta, table);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline uint32_t settle_avx2(const uint32_t* raw, uint32_t* where,
                                                            std::int32_t* delta,
                                                            const std::int32_t* table) {
  return settle_body(raw, where, delta, table);
}
#endif

using SettleKernel = uint32_t (*)(const uint32_t*, uint32_t*, std::int32_t*, const std::int32_t*);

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
  DrawStream(const R& generator, random::StreamPath path, std::array<std::int32_t, 4> steps)
      : source_(generator, path),
        raw_(new std::uint32_t[kBlock]),
        where_(new std::uint32_t[kBlock + 1]),
        delta_(new std::int32_t[kBlock + 1]),
        table_(steps),
        settle_(internal::settle_portable) {
#if defined(__x86_64__)
    if (path != random::StreamPath::Portable && random::stream_path_supported(path)) {
      settle_ = internal::settle_avx2;
    }
#endif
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
    while (next_ < count_ && where_[next_] < pos_) ++next_;
  }

  // The values drawn so far.
  [[nodiscard]] std::uint64_t consumed() const {
    return filled_ - kBlock + pos_;
  }

  [[nodiscard]] R generator() const {
    return source_.generator_after(consumed());
  }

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
      {
        std::uint32_t next = next_;
        std::uint32_t count = count_;
        const std::int32_t* delta = delta_.get();
        std::uint64_t taken = 0;
        for (;;) {
          if (next == count) [[unlikely]] {
            // The rest of the block holds only discarded direction draws.
            pos_ = kBlock;
            refill();
            next = 0;
            count = count_;
            continue;
          }
          q = p + delta[next++];
          ++taken;
          flags = cells[q];
          if (flags != 0) break;
          p = q;
        }
        next_ = next;
        pos_ = where_[next - 1] + 1;
        steps += taken;
      }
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
    source_.fill(raw_.get());
    filled_ += kBlock;
    count_ = settle_(raw_.get(), where_.get(), delta_.get(), table_.data());
    pos_ = 0;
    next_ = 0;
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
  std::unique_ptr<std::uint32_t[]> raw_;
  std::unique_ptr<std::uint32_t[]> where_;
  std::unique_ptr<std::int32_t[]> delta_;
  std::array<std::int32_t, 4> table_;
  internal::SettleKernel settle_;
  std::uint64_t filled_ = 0;
  std::uint32_t pos_ = kBlock;
  std::uint32_t next_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace quillon::system::model::fast

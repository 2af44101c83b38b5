// FlagCells<KillTest>: what a walker's step needs to know about its target, one byte per site,
// for the bulk walks of every engine.
//
// Each cell holds flags:
//   kOccupied  a frozen particle stands there
//   kNear      a 4-neighbour is occupied: a walker arriving there meets the stick test
//   kBeyond    the site lies beyond the kill circle, by exactly the engine's own kill test, and
//              next to a site within it
// A step onto a zero byte is a plain move: nothing but the walker's position changes. The live
// walker is never marked: no one can observe its mark (the stick test looks at the neighbours of
// the site it moved to, and releases happen with no walker live).
//
// Only a ring of sites just beyond the kill circle is marked, the sites one step away from a site
// within it: a walker is always within, and moves one site per step. The ring moves when the kill
// circle does, in either direction (it shrinks once, from 20 to 1.7 times the add circle, at the
// first widening).
//
// The lattice of grid_size sites a side is padded by kPad = 8 sites on every side: a walk reads
// up to eight steps ahead before it knows whether the first of them is flagged, and that first
// step lies at most one site beyond the kill circle. A site is one index, and the four step
// directions are the index deltas of `delta()`.
//
// KillTest is the engine's test on s = x * x + y * y: a type with
//   using Radius = ...;                                       the kill radius' type
//   static bool beyond(std::int64_t s, Radius kill_radius);   whether such a site lies beyond
// which must be monotonic in s (a correctly rounded square root of an exact conversion is).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dla_walk {

inline constexpr std::uint8_t kOccupied = 1;
inline constexpr std::uint8_t kNear = 2;
inline constexpr std::uint8_t kBeyond = 4;

// The largest s whose site lies within the kill circle, found by stepping from an estimate.
template <class KillTest>
[[nodiscard]] std::int64_t kill_threshold(typename KillTest::Radius kill_radius) {
  constexpr std::int64_t kLimit = 0x7FFFFFFF;
  const double k = kill_radius > 0 ? static_cast<double>(kill_radius) : 0.0;
  std::int64_t s = static_cast<std::int64_t>(k * k);
  if (s > kLimit) s = kLimit;
  while (s > 0 && KillTest::beyond(s, kill_radius)) --s;
  while (s < kLimit && !KillTest::beyond(s + 1, kill_radius)) ++s;
  return s;
}

template <class KillTest>
class FlagCells {
 public:
  using Radius = typename KillTest::Radius;
  static constexpr std::int64_t kPad = 8;

  // The cells of a lattice of edge grid_size, all zero; false when they cannot be allocated (the
  // caller reports it in its own way).
  [[nodiscard]] bool allocate(std::uint32_t grid_size) {
    half_ = static_cast<std::int64_t>(grid_size / 2);
    stride_ = static_cast<std::int64_t>(grid_size) + 2 * kPad;
    count_ = static_cast<std::size_t>(stride_ * stride_);
    cells_.reset(static_cast<std::uint8_t*>(std::calloc(count_, 1)));
    threshold_ = -1;
    marked = 0;
    return cells_ != nullptr;
  }
  [[nodiscard]] std::size_t bytes() const { return count_; }

  // Every cell back to zero, and no ring.
  void clear() {
    std::memset(cells_.get(), 0, count_);
    threshold_ = -1;
    marked = 0;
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
  // The index delta of each step direction of the reference table: x + 1, x - 1, y + 1, y - 1.
  [[nodiscard]] std::array<std::int32_t, 4> delta() const {
    const auto s = static_cast<std::int32_t>(stride_);
    return {1, -1, s, -s};
  }
  [[nodiscard]] const std::uint8_t* cells() const { return cells_.get(); }
  [[nodiscard]] std::uint8_t at(std::int64_t i) const {
    return cells_[static_cast<std::size_t>(i)];
  }

  // Marks a frozen particle at index i and its four neighbours.
  void freeze(std::int64_t i) {
    std::uint8_t* c = cells_.get();
    c[i] |= kOccupied;
    c[i - 1] |= kNear;
    c[i + 1] |= kNear;
    c[i - stride_] |= kNear;
    c[i + stride_] |= kNear;
  }

  // How many of a particle list's frozen particles are marked, for a caller that marks them as
  // they come.
  std::int64_t marked = 0;

  // Moves the ring of kBeyond sites to the kill circle of this radius.
  void set_kill_radius(Radius kill_radius) {
    const std::int64_t next = kill_threshold<KillTest>(kill_radius);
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
  // of w(y) + 1 and the half-widths of the rows above and below. While a run goes on the ring
  // lies within |x|, |y| <= half (the kill radius stays below half - 1); a state set up farther
  // out is marked only that far, which keeps every read of a walk (up to eight sites past the
  // site within the circle it starts from) inside the padding.
  void mark_ring(std::int64_t t, bool set) {
    const std::int64_t radius = isqrt(t);
    const std::int64_t reach = half_ + 1;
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
  std::size_t count_ = 0;
  std::int64_t half_ = 0;
  std::int64_t stride_ = 0;
  std::int64_t threshold_ = -1;
};

}  // namespace dla_walk

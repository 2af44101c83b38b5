// WalkCells: what a walker's step needs to know about its target, one byte per site.
//
// Each cell holds flags: kOccupied (a frozen particle stands there), kNear (a 4-neighbour is
// occupied, so a walker arriving there meets the stick test) and kBeyond (the site lies beyond
// the kill circle, by exactly the engine's test sqrt(x*x + y*y) > killCircle). A step onto a zero
// byte is a plain move: nothing but the walker's position changes. The live walker is never
// marked: no one can observe its mark (the stick test looks at the neighbours of the site it
// moved to, and releases happen with no walker live).
//
// Only a ring of sites just beyond the kill circle is marked, the sites one step away from a site
// inside it: a walker is always inside, and moves one site per step. The ring moves when the kill
// circle does, in either direction (it shrinks once, from 20 to 1.7 times the add circle, at the
// first widening).
//
// The lattice is padded by eight sites on every side (a walk may look eight steps ahead from any
// site within the kill circle before it tests them); a site is one index, and the four step
// directions are the index deltas +1, -1, +stride, -stride.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace reference {

class WalkCells {
 public:
  static constexpr std::uint8_t kOccupied = 1;
  static constexpr std::uint8_t kNear = 2;
  static constexpr std::uint8_t kBeyond = 4;
  static constexpr std::int32_t kHalf = 800;
  static constexpr std::int32_t kPad = 8;
  static constexpr std::int32_t kStride = 2 * (kHalf + kPad);
  static constexpr std::int32_t kCells = kStride * kStride;
  // The index delta of each step direction: 0 is x + 1, 1 is x - 1, 2 is y + 1, 3 is y - 1.
  static constexpr std::int32_t kDelta[4] = {1, -1, kStride, -kStride};

  void allocate() { cells = std::make_unique<std::uint8_t[]>(kCells); }

  void clear() {
    for (std::int32_t i = 0; i < kCells; ++i) cells[i] = 0;
    marked = 0;
    threshold = -1;
  }

  static std::int32_t index(std::int32_t x, std::int32_t y) {
    return (y + kHalf + kPad) * kStride + (x + kHalf + kPad);
  }
  static std::int32_t xOf(std::int32_t i) { return i % kStride - kHalf - kPad; }
  static std::int32_t yOf(std::int32_t i) { return i / kStride - kHalf - kPad; }

  std::uint8_t at(std::int32_t i) const { return cells[i]; }
  const std::uint8_t* data() const { return cells.get(); }

  // Marks a frozen particle at (x, y) and its four neighbours.
  void freeze(std::int32_t x, std::int32_t y) {
    const std::int32_t i = index(x, y);
    cells[i] |= kOccupied;
    for (const std::int32_t delta : kDelta) cells[i + delta] |= kNear;
  }

  // The number of particles marked so far, for a caller that marks the list's frozen particles
  // as they come.
  std::int32_t marked = 0;

  // The largest s = x*x + y*y of a site within the kill circle: sqrt(double(s)) > killCircle
  // holds exactly when s exceeds it (the square root is correctly rounded and monotonic, and
  // every s here is exact in double).
  static std::int64_t thresholdOf(double killCircle) {
    auto beyond = [killCircle](std::int64_t s) {
      return std::sqrt(static_cast<double>(s)) > killCircle;
    };
    std::int64_t s = static_cast<std::int64_t>(killCircle * killCircle);
    while (s > 0 && beyond(s)) --s;
    while (!beyond(s + 1)) ++s;
    return s;
  }

  // Moves the ring of sites marked kBeyond to the kill circle's current radius.
  void setKillCircle(double killCircle) {
    const std::int64_t next = thresholdOf(killCircle);
    if (next == threshold) return;
    if (threshold >= 0) markRing(threshold, false);
    threshold = next;
    markRing(threshold, true);
  }

 private:
  static std::int64_t isqrt(std::int64_t v) {
    auto r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
  }

  // Half-width of the inside of row y: the sites with x*x <= t - y*y, or -1 when there are none.
  static std::int64_t halfWidth(std::int64_t t, std::int64_t y) {
    return y * y > t ? -1 : isqrt(t - y * y);
  }

  // The sites beyond t next to a site within it: in row y, those with w(y) < |x| <= the largest
  // of w(y) + 1 and the half-widths of the rows above and below.
  void markRing(std::int64_t t, bool set) {
    const std::int64_t radius = isqrt(t);
    for (std::int64_t y = -radius - 1; y <= radius + 1; ++y) {
      const std::int64_t w = halfWidth(t, y);
      std::int64_t outer = w + 1;
      outer = std::max(outer, halfWidth(t, y - 1));
      outer = std::max(outer, halfWidth(t, y + 1));
      for (std::int64_t x = w + 1; x <= outer; ++x) {
        for (const std::int64_t sx : {x, -x}) {
          std::uint8_t& cell =
              cells[index(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(y))];
          cell = set ? static_cast<std::uint8_t>(cell | kBeyond)
                     : static_cast<std::uint8_t>(cell & ~kBeyond);
        }
      }
    }
  }

  std::unique_ptr<std::uint8_t[]> cells;
  std::int64_t threshold = -1;
};

}  // namespace reference

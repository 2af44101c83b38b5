// LibraryLattice: the reference engine's lattice policy bound to the storage library.
//
// The engine keeps its positions as doubles; they cross the C interface as signed 32-bit
// integers, truncated toward zero (exact for the whole numbers the engine uses), and come back
// from walk as doubles. So a position made by a step never holds a negative zero. Every cell read
// and write and every walker step goes through the library; the neighbour rule of the stick test
// is a further policy (NeighbourBySetPos or NeighbourByWalk).
//
// Beside the library's cells the lattice keeps the engine's WalkCells marks (next to the cluster,
// beyond the kill circle), which tell the bulk walk (walkPlain) when a step needs more than its
// target's cell: the walk still takes every step from the library and reads every target's cell
// there.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "OwnGrid.hpp"
#include "WalkCells.hpp"
#include "dla_storage.h"
#include "rnd.hpp"
#include "walk/bulk_walk.hpp"

namespace hybrid {

inline std::int32_t latticeCoordinate(double value) {
  return static_cast<std::int32_t>(value);
}

// The neighbour of the stick test computed in double arithmetic, as the reference engine does.
struct NeighbourBySetPos {
  static constexpr bool kHasSetPosNeighbour = true;
  // The same neighbour of a whole-number site, in integers.
  static CPosition site(std::int32_t d, std::int32_t x, std::int32_t y) {
    return CPosition{x + (d == 0) - (d == 1), y + (d == 2) - (d == 3)};
  }
  static void neighbour(double* destination, const double* pos, std::int32_t d) {
    reference::setPosNeighbour(destination, pos, d);
  }
};

// The neighbour of the stick test computed by the library's walk; the engine then has no
// setPosNeighbour.
struct NeighbourByWalk {
  static constexpr bool kHasSetPosNeighbour = false;
  static CPosition site(std::int32_t d, std::int32_t x, std::int32_t y) {
    return walk(static_cast<std::uint32_t>(d), x, y);
  }
  static void neighbour(double* destination, const double* pos, std::int32_t d) {
    const CPosition next =
        walk(static_cast<std::uint32_t>(d), latticeCoordinate(pos[0]), latticeCoordinate(pos[1]));
    destination[0] = next.x;
    destination[1] = next.y;
  }
};

// The direction draws of the stream ahead as the library's steps, each site carrying its mark;
// a site's flags are its mark and its cell in the library (the cells hold only 0 and 1).
struct LibraryDirections {
  struct Site {
    CPosition at;
    const std::uint8_t* mark;
  };
  const std::uint32_t* draw;
  const CStorage* storage;
  std::array<std::int32_t, 4> delta;

  Site step(const Site& site, int k) const {
    const std::uint32_t direction = draw[2 * k] & 3u;
    return {walk(direction, site.at.x, site.at.y), site.mark + delta[direction]};
  }
  unsigned flags(const Site& site) const {
    return *site.mark | storage_at(storage, site.at.x, site.at.y);
  }
  void advance(int k) { draw += 2 * k; }
};

template <class NeighbourRule>
class LibraryLattice {
 public:
  static constexpr std::int32_t gridSize = 1600;
  // The storage starts empty and the library offers no way to clear it: Reset does nothing,
  // and the constructor's reset steps find the cells already at 0.
  static constexpr bool kResettable = false;
  static constexpr bool kHasSetPosNeighbour = NeighbourRule::kHasSetPosNeighbour;
  // The engine may walk through plain steps in bulk with the integer operations below; every
  // step and every cell it reads still goes through the library.
  static constexpr bool kFastWalk = true;

  // The storage is never released: the library has no release, and it lives until the process
  // ends. An engine that ends before the process does (an in-process run) hands its storage on
  // with recycle(), once every cell is 0 again; the next engine takes it instead of a new one.
  void allocate() {
    latticeStorage = takeSpare();
    if (latticeStorage == nullptr) latticeStorage = storage_new(gridSize);
    if (!marks.allocate(gridSize)) dla_run::report_failed_allocation(marks.bytes());
  }
  // Only the engine's marks: the library's cells start empty and cannot be cleared.
  void clear() { marks.clear(); }

  reference::WalkCells& walkCells() { return marks; }

  std::int32_t readGrid(const double* pos) const {
    return storage_at(latticeStorage, latticeCoordinate(pos[0]), latticeCoordinate(pos[1])) & 1;
  }
  void setGrid(const double* pos, std::int32_t value) {
    storage_deposit(latticeStorage, latticeCoordinate(pos[0]), latticeCoordinate(pos[1]),
                    static_cast<std::uint8_t>(value));
  }

  static void stepTarget(double* target, const double* pos, std::int32_t d) {
    const CPosition next =
        walk(static_cast<std::uint32_t>(d), latticeCoordinate(pos[0]), latticeCoordinate(pos[1]));
    target[0] = next.x;
    target[1] = next.y;
  }
  static void neighbour(double* destination, const double* pos, std::int32_t d) {
    NeighbourRule::neighbour(destination, pos, d);
  }

  // The engine's bulk walk over the library: the steps of the reference engine's plainSteps
  // (PlainWalk.hpp), each taking its target from the library's walk and reading the target's cell
  // from the library. The marks decide which further cells a step must read: beside a frozen
  // particle, the four neighbours' cells, read from the library in direction order; beyond the
  // kill circle, none (the walker is discarded by update()). Eight steps at a time (plainRun)
  // while eight steps cannot leave the lattice and all eight targets are unmarked and empty in
  // the library; then single steps up to the next that is not a plain move. The walker's own cell
  // is emptied while it walks here and set again where it stops; positions that steps make are
  // whole numbers, never -0.
  template <class StickRule>
  std::uint64_t walkPlain(reference::rnd& rgen, double* pos, double stickProbability) {
    const std::uint8_t* const mark = marks.cells();
    auto x = static_cast<std::int32_t>(pos[0]);
    auto y = static_cast<std::int32_t>(pos[1]);
    bool moved = false;
    setGrid(pos, 0);
    std::uint32_t p = rgen.position();
    std::uint64_t steps = 0;
    bool handOver = false;
    while (!handOver) {
      const reference::rnd::Ahead ahead = rgen.ahead(p);
      p = ahead.pos;
      const std::uint32_t* const u = ahead.u;
      const std::uint32_t limit = ahead.limit;
      while (!handOver && p + 1 < limit) {
        // The draws of steps p + 1, p + 3, ... below limit.
        const std::uint32_t used = plainRun(u + p + 1, limit - p - 1, x, y);
        moved |= used != 0;
        p += used;
        steps += used / 2;
        // Then single steps up to and including the first that is not a plain move.
        for (bool plain = true; plain && p + 1 < limit;) {
          const CPosition target = walk(u[p + 1] & 3u, x, y);
          const std::uint8_t flags = mark[marks.index(target.x, target.y)];
          plain = flags == 0;
          if ((flags & dla_walk::kBeyond) != 0) {
            handOver = true;
            break;
          }
          if (occupied(target.x, target.y)) {
            if constexpr (StickRule::kHasProbability) {  // refused, silently
              p += 2;
              ++steps;
              plain = false;
              continue;
            } else {
              handOver = true;
              break;
            }
          }
          std::uint32_t q = p + 2;
          bool freezes = false;
          for (std::int32_t direction = 0; direction < 4 && (flags & dla_walk::kNear) != 0;
               ++direction) {
            const CPosition site = NeighbourRule::site(direction, target.x, target.y);
            if (!occupied(site.x, site.y)) continue;
            if constexpr (StickRule::kHasProbability) {
              if (rgen.random01From(u[q], u[q + 1]) < stickProbability) {
                freezes = true;
                break;
              }
              q += 2;
            } else {
              freezes = true;
              break;
            }
          }
          if (freezes) {
            handOver = true;
            break;
          }
          x = target.x;
          y = target.y;
          moved = true;
          p = q;
          ++steps;
        }
      }
      if (p + 1 >= ahead.special) handOver = true;  // a draw that may be rejected
    }
    rgen.consumeTo(p);
    if (moved) {
      pos[0] = x;
      pos[1] = y;
    }
    setGrid(pos, 1);
    return steps;
  }

  // Hands the storage, whose every cell the caller has set to 0, to the next engine.
  void recycle() {
    const std::lock_guard<std::mutex> held(sparesMutex());
    spares().push_back(latticeStorage);
    latticeStorage = nullptr;
  }

  CStorage* latticeStorage = nullptr;

 private:
  static std::vector<CStorage*>& spares() {
    static std::vector<CStorage*> storages;
    return storages;
  }
  static std::mutex& sparesMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static CStorage* takeSpare() {
    const std::lock_guard<std::mutex> held(sparesMutex());
    if (spares().empty()) return nullptr;
    CStorage* storage = spares().back();
    spares().pop_back();
    return storage;
  }

  bool occupied(std::int32_t x, std::int32_t y) const {
    return (storage_at(latticeStorage, x, y) & 1) != 0;
  }

  // Steps from (x, y) in the directions draws[0], draws[2], ... (the low two bits of each), eight
  // at a time, for as long as all eight of a group are plain moves, the walker stands where eight
  // steps cannot leave the lattice, and `count` draws allow another group. (x, y) becomes the last
  // site reached; the result is the number of draws used, two per step. Kept out of line: in a
  // small function of its own the walk keeps its position and the storage in registers.
  [[gnu::noinline]] std::uint32_t plainRun(const std::uint32_t* draws, std::uint32_t count,
                                           std::int32_t& x, std::int32_t& y) const {
    constexpr std::int32_t kReach = gridSize / 2 - 9;
    LibraryDirections source{draws, latticeStorage, marks.delta()};
    LibraryDirections::Site site{CPosition{x, y}, marks.cells() + marks.index(x, y)};
    while (source.draw + 16 <= draws + count && std::abs(site.at.x) <= kReach &&
           std::abs(site.at.y) <= kReach && dla_walk::plain_group<8>(source, site)) {
    }
    x = site.at.x;
    y = site.at.y;
    return static_cast<std::uint32_t>(source.draw - draws);
  }

  reference::WalkCells marks;
};

}  // namespace hybrid

// LibraryLattice: the reference engine's lattice policy bound to the storage library.
//
// The engine keeps its positions as doubles; they cross the C interface as signed 32-bit
// integers, truncated toward zero (exact for the whole numbers the engine uses), and come back
// from walk as doubles. So a position made by a step never holds a negative zero. Every cell read
// and write and every walker step goes through the library; the neighbour rule of the stick test
// is a further policy (NeighbourBySetPos or NeighbourByWalk).
//
// Beside the library's cells the lattice keeps the engine's WalkCells marks (next to the cluster,
// beyond the kill circle), which tell the engine's walk when a step needs more than its target's
// cell: the walk still takes every step from the library and reads every target's cell there.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "OwnGrid.hpp"
#include "dla_storage.h"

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
  // ends.
  void allocate() {
    latticeStorage = storage_new(gridSize);
    marks.allocate();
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

  // The same operations on whole-number sites.
  bool occupied(std::int32_t x, std::int32_t y) const {
    return (storage_at(latticeStorage, x, y) & 1) != 0;
  }
  static CPosition step(std::int32_t d, std::int32_t x, std::int32_t y) {
    return walk(static_cast<std::uint32_t>(d), x, y);
  }
  // Steps from (x, y) in the directions draws[0], draws[2], ... (the low two bits of each), eight
  // at a time, asking the library for each step and each target's cell, for as long as all eight
  // of a block are plain moves (no target marked, every target's cell empty), the walker stands
  // where eight steps cannot leave the lattice, and `count` draws allow another block. (x, y)
  // becomes the last site reached; the result is the number of draws used, two per step. Kept out
  // of line: in a small function of its own the walk keeps its position and the storage in
  // registers.
  [[gnu::noinline]] std::uint32_t plainSteps(const std::uint32_t* draws, std::uint32_t count,
                                             std::int32_t& x, std::int32_t& y) const {
    constexpr std::int32_t kReach = gridSize / 2 - 9;
    CPosition at{x, y};
    std::uint32_t used = 0;
    while (used + 16 <= count && std::abs(at.x) <= kReach && std::abs(at.y) <= kReach) {
      CPosition next = at;
      const std::uint32_t* const draw = draws + used;
      const std::uint8_t* mark = marks.data() + reference::WalkCells::index(at.x, at.y);
      // Any mark or any non-zero cell ends the bulk walk (the cells hold only 0 and 1).
      std::uint32_t seen = 0;
      for (std::int32_t k = 0; k < 16; k += 2) {
        const std::uint32_t direction = draw[k] & 3u;
        next = walk(direction, next.x, next.y);
        mark += reference::WalkCells::kDelta[direction];
        seen |= *mark | storage_at(latticeStorage, next.x, next.y);
      }
      if (seen != 0) break;
      at = next;
      used += 16;
    }
    x = at.x;
    y = at.y;
    return used;
  }
  static CPosition neighbourSite(std::int32_t d, std::int32_t x, std::int32_t y) {
    return NeighbourRule::site(d, x, y);
  }

  CStorage* latticeStorage = nullptr;

 private:
  reference::WalkCells marks;
};

}  // namespace hybrid

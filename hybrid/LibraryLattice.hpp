// LibraryLattice: the reference engine's lattice policy bound to the storage library.
//
// The engine keeps its positions as doubles; they cross the C interface as signed 32-bit
// integers, truncated toward zero (exact for the whole numbers the engine uses), and come back
// from walk as doubles. So a position made by a step never holds a negative zero. Every cell read
// and write and every walker step goes through the library; the neighbour rule of the stick test
// is a further policy (NeighbourBySetPos or NeighbourByWalk).
#pragma once

#include <cstdint>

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
  // cell access and every step still goes through the library.
  static constexpr bool kFastWalk = true;

  // The storage is never released: the library has no release, and it lives until the process
  // ends.
  void allocate() { latticeStorage = storage_new(gridSize); }
  void clear() {}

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
  static CPosition neighbourSite(std::int32_t d, std::int32_t x, std::int32_t y) {
    return NeighbourRule::site(d, x, y);
  }

  CStorage* latticeStorage = nullptr;
};

}  // namespace hybrid

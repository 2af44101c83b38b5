// OwnGrid: the reference engine's own occupancy grid, and the canonical lattice policy.
//
// A lattice policy gives DLASystem its cells and its steps. This one is the primary
// documentation of the contract; the hybrid programs bind the same contract to the storage
// library. A policy provides:
//   gridSize                      the lattice's edge length in sites
//   kResettable                   whether the engine's Reset clears the cells
//   kHasSetPosNeighbour           whether the engine offers setPosNeighbour
//   allocate()                    acquires the cells (the engine calls it once, after announcing
//                                 itself); clear() sets every cell to 0
//   readGrid(pos), setGrid(pos, value)
//   stepTarget(target, pos, d)    where a walker at pos goes in direction d
//   neighbour(dest, pos, d)       the neighbour of pos in direction d, for the stick test
//   kFastWalk                     whether the engine may move a walker through plain steps in
//                                 bulk (run(), unless a trace must see every step); then
//                                 walkCells() gives the WalkCells that the lattice keeps beside
//                                 its cells (clear() clears them too), on which the engine marks
//                                 the frozen particles and the kill circle, and
//                                 walkPlain<StickRule>(rgen, pos, stickProbability) moves the
//                                 walker at pos through its plain steps and returns how many it
//                                 made (PlainWalk.hpp here; the storage library's binding asks
//                                 the library for every step and cell)
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "PlainWalk.hpp"
#include "WalkCells.hpp"
#include "rnd.hpp"
#include "run_control.hpp"

namespace reference {

// Writes the neighbour of `source` in direction `direction` into `destination`: 0 is x + 1,
// 1 is x - 1, 2 is y + 1, 3 is y - 1. The other coordinate is copied bit for bit, so a negative
// zero stays until its own axis is stepped. Other codes leave the destination as it was.
inline void setPosNeighbour(double* destination, const double* source, std::int32_t direction) {
  switch (direction) {
    case 0:
      destination[0] = source[0] + 1.0;
      destination[1] = source[1];
      break;
    case 1:
      destination[0] = source[0] - 1.0;
      destination[1] = source[1];
      break;
    case 2:
      destination[0] = source[0];
      destination[1] = source[1] + 1.0;
      break;
    case 3:
      destination[0] = source[0];
      destination[1] = source[1] - 1.0;
      break;
    default:
      break;
  }
}

// gridSize rows of gridSize signed 32-bit cells, 0 empty and 1 occupied, indexed
// grid[x + 800][y + 800] with each sum truncated toward zero (so -0 shares the cell of 0).
// Nothing checks bounds: the engine keeps every position it touches within -799 ... 799.
class OwnGrid {
 public:
  static constexpr std::int32_t gridSize = 1600;
  static constexpr bool kResettable = true;
  static constexpr bool kHasSetPosNeighbour = true;
  static constexpr bool kFastWalk = true;

  // The row table, then the rows in index order, uninitialised until clear().
  void allocate() {
    grid = std::make_unique<std::unique_ptr<std::int32_t[]>[]>(gridSize);
    for (std::int32_t i = 0; i < gridSize; ++i) {
      grid[i] = std::unique_ptr<std::int32_t[]>(new std::int32_t[gridSize]);
    }
    if (!walk.allocate(gridSize)) dla_run::report_failed_allocation(walk.bytes());
  }

  void clear() {
    for (std::int32_t i = 0; i < gridSize; ++i) {
      for (std::int32_t j = 0; j < gridSize; ++j) grid[i][j] = 0;
    }
    walk.clear();
  }

  WalkCells& walkCells() { return walk; }

  // A negative zero from a release stays until its axis is stepped; the index form of a position
  // cannot carry it, so such a walker takes update()'s steps.
  template <class StickRule>
  std::uint64_t walkPlain(rnd& rgen, double* pos, double stickProbability) {
    if ((pos[0] == 0.0 && std::signbit(pos[0])) || (pos[1] == 0.0 && std::signbit(pos[1]))) {
      return 0;
    }
    return plainSteps<StickRule>(*this, walk, rgen, pos, stickProbability);
  }

  std::int32_t readGrid(const double* pos) const { return cell(pos); }
  void setGrid(const double* pos, std::int32_t value) { cell(pos) = value; }

  static void stepTarget(double* target, const double* pos, std::int32_t d) {
    setPosNeighbour(target, pos, d);
  }
  static void neighbour(double* destination, const double* pos, std::int32_t d) {
    setPosNeighbour(destination, pos, d);
  }

 private:
  std::int32_t& cell(const double* pos) const {
    const auto i = static_cast<std::int32_t>(pos[0] + 800.0);
    const auto j = static_cast<std::int32_t>(pos[1] + 800.0);
    return grid[i][j];
  }

  std::unique_ptr<std::unique_ptr<std::int32_t[]>[]> grid;
  WalkCells walk;
};

}  // namespace reference

// plainSteps: the reference engine's bulk walk over its own grid.
//
// From where the walker stands it takes every step that is a plain move or, with a stick
// probability, a refused step or a stick test that fails, and stops before the first step that
// update() has to make: a freeze, a step beyond the kill circle, or a direction draw that may be
// rejected. The direction draws come from the stream made ahead (rnd::Ahead): a draw takes the
// outputs p and p + 1 and, below the next output that a draw may reject, is exactly
// (u[p + 1] & 3). The walker's position is one index into WalkCells; eight steps at a time are
// tested at once (walk/bulk_walk.hpp) while all eight are plain, single steps take the rest.
#pragma once

#include <array>
#include <cstdint>

#include "WalkCells.hpp"
#include "rnd.hpp"
#include "walk/bulk_walk.hpp"

namespace reference {

// The direction draws of the MINSTD stream ahead, two outputs each, as steps between cells.
struct MinstdDirections {
  using Site = const std::uint8_t*;
  const std::uint32_t* draw;  // the second output of the next direction draw
  std::array<std::int32_t, 4> delta;

  Site step(Site site, int k) const { return site + delta[draw[2 * k] & 3]; }
  static unsigned flags(Site site) { return *site; }
  void advance(int k) { draw += 2 * k; }
};

// Moves the walker at `pos` through its plain steps over `cells`, consuming their draws from
// `rgen`, and returns the number of steps made. The walker, its cell in `lattice` and the stream
// are left where those steps left them. `pos` holds no negative zero (the index form cannot carry
// it).
template <class StickRule, class Lattice>
std::uint64_t plainSteps(Lattice& lattice, const WalkCells& cells, rnd& rgen, double* pos,
                         double stickProbability) {
  const std::uint8_t* const cell = cells.cells();
  const std::array<std::int32_t, 4> delta = cells.delta();
  const std::int64_t start =
      cells.index(static_cast<std::int32_t>(pos[0]), static_cast<std::int32_t>(pos[1]));
  std::int64_t at = start;
  std::uint32_t p = rgen.position();
  std::uint64_t steps = 0;
  for (;;) {
    const rnd::Ahead ahead = rgen.ahead(p);
    p = ahead.pos;
    const std::uint32_t* const u = ahead.u;
    MinstdDirections source{u + p + 1, delta};
    const std::uint32_t* const stop = u + ahead.limit;
    const std::uint8_t* site = cell + at;
    const std::uint8_t* target = site;
    std::uint8_t flags = 0;
    while (source.draw + 14 < stop && dla_walk::plain_group<8>(source, site)) {
    }
    const std::uint32_t* draw = source.draw;
    while (draw < stop) {
      target = site + delta[*draw & 3];
      flags = *target;
      if (flags != 0) break;
      site = target;
      draw += 2;
    }
    const auto moved = static_cast<std::uint32_t>(draw - (u + p + 1)) / 2;
    steps += moved;
    p += 2 * moved;
    at = site - cell;
    if (flags == 0) {
      if (p + 1 >= ahead.special) break;  // a draw that may be rejected: update()
      continue;                           // the stream ran low: extend it
    }
    if ((flags & dla_walk::kBeyond) != 0) break;
    if constexpr (StickRule::kHasProbability) {
      if ((flags & dla_walk::kOccupied) != 0) {  // refused, silently
        p += 2;
        ++steps;
        continue;
      }
      // Beside the cluster: one draw per occupied neighbour, in direction order. A freeze is left
      // to update().
      std::uint32_t q = p + 2;
      bool freezes = false;
      for (const std::int32_t d : delta) {
        if ((target[d] & dla_walk::kOccupied) == 0) continue;
        if (rgen.random01From(u[q], u[q + 1]) < stickProbability) {
          freezes = true;
          break;
        }
        q += 2;
      }
      if (freezes) break;
      at = target - cell;
      p = q;
      ++steps;
    } else {
      (void)stickProbability;
      break;  // beside the cluster the walker freezes
    }
  }
  rgen.consumeTo(p);
  if (at != start) {
    lattice.setGrid(pos, 0);
    pos[0] = cells.x_of(at);
    pos[1] = cells.y_of(at);
    lattice.setGrid(pos, 1);
  }
  return steps;
}

}  // namespace reference

// The walk itself (Growth::walk_with) and what its trace records, for the two files that
// instantiate it: growth.cpp the walks from the start, walk_from.cpp those that go on from a resume
// point (apart, so that the single-thread walk is compiled as it is without them).
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "growth.hpp"
#include "kill_circle.hpp"
#include "particle_stream.hpp"

namespace grow {
namespace walk_detail {

constexpr std::int64_t kStepX[4] = {1, -1, 0, 0};
constexpr std::int64_t kStepY[4] = {0, 0, 1, -1};

// A box clipped to the sites' coordinates; false if none is left.
inline bool clip(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Box& box) {
  constexpr std::int64_t kLow = INT32_MIN, kHigh = INT32_MAX;
  x0 = std::max(x0, kLow), y0 = std::max(y0, kLow);
  x1 = std::min(x1, kHigh), y1 = std::min(y1, kHigh);
  if (x0 > x1 || y0 > y1) return false;
  box = {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
         static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
  return true;
}

// Thrown by a traced walk that gives up (Trace::current).
struct GaveUp {};

inline void check_current(Trace& trace) {
  constexpr std::uint32_t kEvery = 64;  // reads between two looks
  if (trace.current == nullptr || --trace.until_check != 0) return;
  trace.until_check = kEvery;
  if (trace.current->load(std::memory_order_relaxed) != trace.generation) throw GaveUp{};
  const std::uint64_t now = trace.committed->load(std::memory_order_acquire);
  if (now <= trace.seen) return;
  if (trace.touched_by(trace.sites + trace.seen, now - trace.seen)) throw GaveUp{};
  trace.seen = now;
  if (trace.on_look != nullptr) (*trace.on_look)(now);
}

// `here` gives the walk's state before the read, for a new probe.
template <class Here>
void note_read(Trace& trace, std::int64_t x, std::int64_t y, const ClusterLattice::Read& read,
               const Here& here) {
  check_current(trace);
  Box box;
  if (!clip(read.x0, read.y0, read.x1, read.y1, box)) return;
  trace.resumes.push_back(here());
  trace.probes.push_back({x, y, read.bound});
  trace.boxes.push_back(box);
}

// Records that the walker read the occupancy next to (x, y): into the last probe if it is one of
// sites and stays small, so that a walker pacing along the cluster leaves few probes (the
// probe's resume point stays that of its first read, before all the reads it holds).
template <class Here>
void note_site(Trace& trace, std::int64_t x, std::int64_t y, const Here& here) {
  constexpr std::int64_t kSpan = 10;
  check_current(trace);
  Box box;
  if (!clip(x - 1, y - 1, x + 1, y + 1, box)) return;
  if (!trace.probes.empty() && trace.probes.back().bound == 0) {
    const Box last = trace.boxes.back();
    const std::int32_t x0 = std::min(last.x0, box.x0), x1 = std::max(last.x1, box.x1);
    const std::int32_t y0 = std::min(last.y0, box.y0), y1 = std::max(last.y1, box.y1);
    if (std::int64_t{x1} - x0 < kSpan && std::int64_t{y1} - y0 < kSpan) {
      trace.boxes.set_back({x0, y0, x1, y1});
      return;
    }
  }
  trace.resumes.push_back(here());
  trace.probes.push_back({x, y, 0});
  trace.boxes.push_back(box);
}

}  // namespace walk_detail

template <bool kReference, bool kTrace, bool kResume>
Arrival Growth::walk_with(std::uint64_t k, const Rules& rules, Trace* trace, const Resume* start,
                          const Probe* at) {
  using namespace walk_detail;
  ParticleStream stream(params_.seed, k);
  const auto next = [&stream] { return stream.next(); };
  const double stick = params_.stick;
  const double sticky_radius = rules.sticky_radius;
  const std::uint64_t kill_threshold = rules.kill_threshold;
  const FreeEpoch& epoch = rules.epoch;
  Arrival out;
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool resuming = false;  // the first pass of the release loop goes on from `start`
  if constexpr (kResume) {
    stream.restore(start->stream);
    out.launches = start->launches;
    out.returns = start->returns;
    out.jumps = start->jumps;
    out.steps = start->steps;
    out.stick_draws = start->stick_draws;
    x = at->x;
    y = at->y;
    resuming = true;
  }
  // The state before a read, for a probe of the trace.
  [[maybe_unused]] const auto here = [&](bool moved, bool release) {
    return Resume{stream.position(), out.launches,    out.returns, out.jumps,
                  out.steps,         out.stick_draws, moved,       release};
  };

  // Whether the walker, just moved onto (x, y), freezes there: one draw per occupied neighbour
  // in direction order, none at stick probability 1.
  const auto sticks = [&] {
    for (int d = 0; d < 4; ++d) {
      if (!lattice_.occupied(x + kStepX[d], y + kStepY[d])) continue;
      if (stick >= 1.0) return true;
      ++out.stick_draws;
      if (stream.uniform01() < stick) return true;
    }
    return false;
  };

  for (;;) {
    if (kResume && resuming) {
      // At the release site (reference) or where the walker reads the bound.
      if (start->release) {
        resuming = false;
        if constexpr (kTrace) note_site(*trace, x, y, [&] { return here(false, true); });
        if (lattice_.occupied(x, y)) continue;
      }
    } else {
      // Release (reference) or launch (free).
      ++out.launches;
      if constexpr (kReference) {
        const double angle = stream.uniform01() * 2.0 * std::numbers::pi;
        x = static_cast<std::int64_t>(std::ceil(rules.add_circle * std::cos(angle)));
        y = static_cast<std::int64_t>(std::ceil(rules.add_circle * std::sin(angle)));
        if constexpr (kTrace) note_site(*trace, x, y, [&] { return here(false, true); });
        if (lattice_.occupied(x, y)) continue;  // never while the add circle clears the cluster
      } else {
        const free_rules::Point p = free_rules::launch(epoch, stream);
        x = p.x;
        y = p.y;
      }
    }
    bool moved = false;
    if constexpr (kResume) {
      if (resuming) moved = start->moved;
      resuming = false;
    }
    for (;;) {
      std::int64_t bound = 0;
      if constexpr (kTrace) {
        const ClusterLattice::Read read = lattice_.bound_read(x, y, sticky_radius);
        bound = read.bound;
        if (bound == 0) {
          note_site(*trace, x, y, [&] { return here(moved, false); });
        } else {
          note_read(*trace, x, y, read, [&] { return here(moved, false); });
        }
      } else {
        bound = lattice_.bound(x, y, sticky_radius);
      }
      if (bound == 0) {
        // Next to the cluster: the single-step rules.
        if (moved && sticks()) {
          out.site = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
          return out;
        }
        const int d = stream.direction();
        ++out.steps;
        const std::int64_t tx = x + kStepX[d];
        const std::int64_t ty = y + kStepY[d];
        if constexpr (kReference) {
          if (norm2(tx, ty) > kill_threshold) break;  // discarded
        }
        moved = !lattice_.occupied(tx, ty);  // a refused step leaves the walker and tests nothing
        if (moved) {
          x = tx;
          y = ty;
        }
        continue;
      }
      std::int64_t r = bound;
      if constexpr (kReference) r = inside_limit(x, y, r, kill_threshold);
      if (r == 1) {
        const int d = stream.direction();
        ++out.steps;
        x += kStepX[d];
        y += kStepY[d];
      } else {
        const Offset o = tables_.draw(radius_index(r), next, [&](const Offset& likely) {
          lattice_.prefetch(x + likely.dx, y + likely.dy);
        });
        ++out.jumps;
        x += o.dx;
        y += o.dy;
      }
      moved = true;
      if constexpr (kReference) {
        if (norm2(x, y) > kill_threshold) break;  // discarded
      } else {
        if (static_cast<double>(norm2(x, y)) >= epoch.return_squared) {
          const free_rules::Point p = free_rules::return_from(epoch, x, y, stream);
          x = p.x;
          y = p.y;
          ++out.returns;
          moved = false;
        }
      }
    }
  }
}

}  // namespace grow

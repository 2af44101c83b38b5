#include "growth.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "kill_circle.hpp"
#include "particle_stream.hpp"

namespace grow {
namespace {

constexpr std::int64_t kStepX[4] = {1, -1, 0, 0};
constexpr std::int64_t kStepY[4] = {0, 0, 1, -1};

// The largest x^2 + y^2 whose square root, in double precision, is not above `circle`: the
// integer form of the single-step rules' test sqrt(x^2 + y^2) > circle.
std::uint64_t inside_threshold(double circle) {
  auto t = static_cast<std::uint64_t>(std::floor(circle * circle));
  while (std::sqrt(static_cast<double>(t + 1)) <= circle) ++t;
  while (t > 0 && std::sqrt(static_cast<double>(t)) > circle) --t;
  return t;
}

}  // namespace

void check(const Params& params) {
  if (!(params.stick > 0.0 && params.stick <= 1.0))
    throw std::invalid_argument("stick probability must be in (0, 1]");
  if (params.particles < 1) throw std::invalid_argument("particles must be at least 1");
  if (!(params.kill_scale >= 1.0)) throw std::invalid_argument("kill scale must be at least 1");
}

Growth::Growth(const Params& params) : params_(params) {
  check(params_);
  kill_circle_ = 20.0 * params_.kill_scale;
  kill_threshold_ = inside_threshold(kill_circle_);
  // Held once, at its final size: no copy of a growing list at 10^8 particles.
  particles_.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(params_.particles, 1u << 31)));
  add_site({0, 0});
}

void Growth::add_site(Site site) {
  particles_.push_back(site);
  const std::int64_t region = lattice_.region_half();
  lattice_.add(site.x, site.y);
  if (lattice_.region_half() != region) ++generation_;
  const double x = site.x;
  const double y = site.y;
  const double r = std::sqrt(x * x + y * y);
  if (particles_.size() == 1 || r > cluster_radius_) {
    cluster_radius_ = r;
    double c = r * 1.2;
    if (c < r + 5) c = r + 5;
    if (add_circle_ < c) {
      add_circle_ = c;
      kill_circle_ = 1.7 * add_circle_ * params_.kill_scale;
      kill_threshold_ = inside_threshold(kill_circle_);
    }
    const double launch = epoch_.radius;
    epoch_ = FreeEpoch::for_cluster(cluster_radius_);
    // The reference walk reads the cluster radius (its sticky radius) and the circles; the free
    // walk the epoch.
    if (params_.model == Model::reference || epoch_.radius != launch) ++generation_;
  }
}

void Growth::commit(const Arrival& arrival) {
  totals_.add(arrival);
  add_site(arrival.site);
}

void Growth::replay(const std::vector<Site>& sites) {
  for (const Site& site : sites) add_site(site);
}

Arrival Growth::walk(std::uint64_t k) {
  const Rules rules = this->rules();
  return params_.model == Model::reference ? walk_with<true, false>(k, rules, nullptr)
                                           : walk_with<false, false>(k, rules, nullptr);
}

namespace {

// A box clipped to the sites' coordinates; false if none is left.
bool clip(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Box& box) {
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

void check_current(Trace& trace) {
  constexpr std::uint32_t kEvery = 64;  // reads between two looks
  if (trace.current == nullptr || --trace.until_check != 0) return;
  trace.until_check = kEvery;
  if (trace.current->load(std::memory_order_relaxed) != trace.generation) throw GaveUp{};
  const std::uint64_t now = trace.committed->load(std::memory_order_acquire);
  if (now <= trace.seen) return;
  if (trace.touched_by(trace.sites + trace.seen, now - trace.seen)) throw GaveUp{};
  trace.seen = now;
}

// `here` gives the walk's state before the read, for a new probe.
template <class Here>
void note_read(Trace& trace, std::int64_t x, std::int64_t y, const ClusterLattice::Read& read,
               const Here& here) {
  check_current(trace);
  Box box;
  if (!clip(read.x0, read.y0, read.x1, read.y1, box)) return;
  if (trace.probes.size() % Trace::kResumeEvery == 0) trace.resumes.push_back(here());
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
    Box& last = trace.boxes.back();
    const std::int32_t x0 = std::min(last.x0, box.x0), x1 = std::max(last.x1, box.x1);
    const std::int32_t y0 = std::min(last.y0, box.y0), y1 = std::max(last.y1, box.y1);
    if (std::int64_t{x1} - x0 < kSpan && std::int64_t{y1} - y0 < kSpan) {
      last = {x0, y0, x1, y1};
      return;
    }
  }
  if (trace.probes.size() % Trace::kResumeEvery == 0) trace.resumes.push_back(here());
  trace.probes.push_back({x, y, 0});
  trace.boxes.push_back(box);
}

}  // namespace

bool Trace::touched_by(const Site* added, std::size_t count) const {
  // Particle by particle over the boxes: the boxes stay in the cache, and a hit ends the test.
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t x = added[j].x, y = added[j].y;
    bool near = false;
    for (const Box& box : boxes)
      near |= (x >= box.x0) & (x <= box.x1) & (y >= box.y0) & (y <= box.y1);
    if (near) return true;
  }
  return false;
}

std::size_t Trace::first_touched(const Site* added, std::size_t count) const {
  std::size_t first = boxes.size();
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t x = added[j].x, y = added[j].y;
    for (std::size_t i = 0; i < first; ++i) {
      const Box& box = boxes[i];
      if (x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1) {
        first = i;
        break;
      }
    }
  }
  return first;
}

Arrival Growth::walk(std::uint64_t k, Trace& trace) {
  trace.generation = generation_;
  trace.cluster = particles_.size();
  trace.current = nullptr;
  Arrival arrival;
  walk_traced(k, rules(), trace, arrival);
  return arrival;
}

Arrival Growth::walk_from(std::uint64_t k, const Trace& trace, std::size_t from) {
  const Rules rules = this->rules();
  const std::size_t point = from / Trace::kResumeEvery;
  const Resume& start = trace.resumes[point];
  const Probe& at = trace.probes[point * Trace::kResumeEvery];
  return params_.model == Model::reference
             ? walk_with<true, false, true>(k, rules, nullptr, &start, &at)
             : walk_with<false, false, true>(k, rules, nullptr, &start, &at);
}

Arrival Growth::walk_from_traced(std::uint64_t k, Trace& trace, std::size_t from) {
  trace.cluster = particles_.size();
  trace.current = nullptr;
  Arrival arrival;
  walk_traced_from(k, rules(), trace, from, trace, arrival);
  return arrival;
}

bool Growth::walk_traced(std::uint64_t k, const Rules& rules, Trace& trace, Arrival& arrival) {
  trace.probes.clear();
  trace.boxes.clear();
  trace.resumes.clear();
  trace.until_check = 1;
  trace.seen = trace.cluster;
  try {
    arrival = params_.model == Model::reference ? walk_with<true, true>(k, rules, &trace)
                                                : walk_with<false, true>(k, rules, &trace);
  } catch (const GaveUp&) {
    return false;
  }
  return true;
}

bool Growth::walk_traced_from(std::uint64_t k, const Rules& rules, const Trace& earlier,
                              std::size_t from, Trace& trace, Arrival& arrival) {
  // The walk records the probe it starts at again.
  const std::size_t point = from / Trace::kResumeEvery;
  const std::size_t kept = point * Trace::kResumeEvery;
  const Resume start = earlier.resumes[point];
  const Probe at = earlier.probes[kept];
  if (&earlier == &trace) {
    trace.probes.resize(kept);
    trace.boxes.resize(kept);
    trace.resumes.resize(point);
  } else {
    trace.probes.assign(earlier.probes.begin(), earlier.probes.begin() + kept);
    trace.boxes.assign(earlier.boxes.begin(), earlier.boxes.begin() + kept);
    trace.resumes.assign(earlier.resumes.begin(), earlier.resumes.begin() + point);
  }
  trace.until_check = 1;
  trace.seen = trace.cluster;
  try {
    arrival = params_.model == Model::reference
                  ? walk_with<true, true, true>(k, rules, &trace, &start, &at)
                  : walk_with<false, true, true>(k, rules, &trace, &start, &at);
  } catch (const GaveUp&) {
    return false;
  }
  return true;
}

template <bool kReference, bool kTrace, bool kResume>
Arrival Growth::walk_with(std::uint64_t k, const Rules& rules, Trace* trace, const Resume* start,
                          const Probe* at) {
  ParticleStream stream(params_.seed, k);
  const auto next = [&stream] { return stream.next(); };
  const double stick = params_.stick;
  const double sticky_radius = rules.sticky_radius;
  const std::uint64_t kill_threshold = rules.kill_threshold;
  const FreeEpoch& epoch = rules.epoch;
  Arrival out;
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool moved = false;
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
    moved = start->moved;
    resuming = true;
  }
  // The state before a read, for a probe of the trace.
  [[maybe_unused]] const auto here = [&](bool release) {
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
      resuming = false;
      if (kReference && start->release) {
        if constexpr (kTrace) note_site(*trace, x, y, [&] { return here(true); });
        if (lattice_.occupied(x, y)) continue;
        moved = false;
      }
    } else {
      // Release (reference) or launch (free).
      ++out.launches;
      if constexpr (kReference) {
        const double angle = stream.uniform01() * 2.0 * std::numbers::pi;
        x = static_cast<std::int64_t>(std::ceil(rules.add_circle * std::cos(angle)));
        y = static_cast<std::int64_t>(std::ceil(rules.add_circle * std::sin(angle)));
        if constexpr (kTrace) note_site(*trace, x, y, [&] { return here(true); });
        if (lattice_.occupied(x, y)) continue;  // never while the add circle clears the cluster
      } else {
        const free_rules::Point p = free_rules::launch(epoch, stream);
        x = p.x;
        y = p.y;
      }
      moved = false;
    }
    for (;;) {
      std::int64_t bound = 0;
      if constexpr (kTrace) {
        const ClusterLattice::Read read = lattice_.bound_read(x, y, sticky_radius);
        bound = read.bound;
        if (bound == 0) {
          note_site(*trace, x, y, [&] { return here(false); });
        } else {
          note_read(*trace, x, y, read, [&] { return here(false); });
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

template Arrival Growth::walk_with<true, false, false>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);
template Arrival Growth::walk_with<false, false, false>(std::uint64_t, const Rules&, Trace*,
                                                        const Resume*, const Probe*);
template Arrival Growth::walk_with<true, false, true>(std::uint64_t, const Rules&, Trace*,
                                                      const Resume*, const Probe*);
template Arrival Growth::walk_with<false, false, true>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);
template Arrival Growth::walk_with<true, true, false>(std::uint64_t, const Rules&, Trace*,
                                                      const Resume*, const Probe*);
template Arrival Growth::walk_with<false, true, false>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);
template Arrival Growth::walk_with<true, true, true>(std::uint64_t, const Rules&, Trace*,
                                                     const Resume*, const Probe*);
template Arrival Growth::walk_with<false, true, true>(std::uint64_t, const Rules&, Trace*,
                                                      const Resume*, const Probe*);

}  // namespace grow

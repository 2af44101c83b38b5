#include "growth.hpp"

#include <algorithm>
#include <cmath>

#include "walk_with.hpp"

namespace grow {
namespace {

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
Arrival Growth::walk(std::uint64_t k, Trace& trace) {
  trace.generation = generation_;
  trace.cluster = particles_.size();
  trace.current = nullptr;
  Arrival arrival;
  walk_traced(k, rules(), trace, arrival);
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
  } catch (const walk_detail::GaveUp&) {
    return false;
  }
  return true;
}

template Arrival Growth::walk_with<true, false, false>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);
template Arrival Growth::walk_with<false, false, false>(std::uint64_t, const Rules&, Trace*,
                                                        const Resume*, const Probe*);
template Arrival Growth::walk_with<true, true, false>(std::uint64_t, const Rules&, Trace*,
                                                      const Resume*, const Probe*);
template Arrival Growth::walk_with<false, true, false>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);

}  // namespace grow

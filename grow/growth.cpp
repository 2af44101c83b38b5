#include "growth.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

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
  particles_.reserve(list_room(params_.particles));
  add_site({0, 0});
}

void Growth::add_site(Site site) {
  place_site(site);
  lattice_.write<ClusterLattice::kRecords | ClusterLattice::kTiles>(site.x, site.y);
}

void Growth::place_site(Site site) {
  particles_.push_back(site);
  settle(site, particles_.size() == 1);
}

void Growth::settle(Site site, bool first) {
  const std::int64_t region = lattice_.region_half();
  lattice_.place(site.x, site.y);
  if (lattice_.region_half() != region) ++generation_;
  const double x = site.x;
  const double y = site.y;
  const double r = std::sqrt(x * x + y * y);
  if (first || r > cluster_radius_) {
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
  const std::size_t from = particles_.size();
  particles_.insert(particles_.end(), sites.begin(), sites.end());
  settle_from(from);
}

void Growth::resume(std::vector<Site>&& particles) {
  if (particles.empty() || particles_.size() != 1 || !(particles[0] == particles_[0]))
    throw std::logic_error("Growth::resume: a fresh growth and a list from its seed");
  if (particles.capacity() < particles_.capacity()) particles.reserve(particles_.capacity());
  particles_ = std::move(particles);
  settle_from(1);
}

void Growth::settle_from(std::size_t from) {
  // A second thread pays for itself only over a long list.
  constexpr std::size_t kThreadedFrom = 1024;
  if (thread_count(params_.threads) > 1 && particles_.size() - from >= kThreadedFrom &&
      settle_from_threaded(from))
    return;
  for (std::size_t i = from; i < particles_.size(); ++i) {
    const Site site = particles_[i];
    settle(site, i == 0);
    lattice_.write<ClusterLattice::kRecords | ClusterLattice::kTiles>(site.x, site.y);
  }
}

Arrival Growth::walk(std::uint64_t k) {
  const Rules rules = this->rules();
  return params_.model == Model::reference ? walk_with<true, false>(k, rules, nullptr)
                                           : walk_with<false, false>(k, rules, nullptr);
}

bool Boxes::hold(std::int32_t x, std::int32_t y) const {
  // Four boxes at a time (one 16-byte vector per edge; wider ones are compared lane by lane
  // without AVX), the rest one by one.
  using Lanes [[gnu::vector_size(16)]] = std::int32_t;
  constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::int32_t);
  const std::size_t n = size();
  std::size_t i = 0;
  Lanes near{};
  for (; i + kLanes <= n; i += kLanes) {
    Lanes x0, y0, x1, y1;
    std::memcpy(&x0, x0_.data() + i, sizeof x0);
    std::memcpy(&y0, y0_.data() + i, sizeof y0);
    std::memcpy(&x1, x1_.data() + i, sizeof x1);
    std::memcpy(&y1, y1_.data() + i, sizeof y1);
    near |= (x >= x0) & (x <= x1) & (y >= y0) & (y <= y1);
  }
  bool any = false;
  for (std::size_t lane = 0; lane < kLanes; ++lane) any |= near[lane] != 0;
  for (; i < n; ++i) any |= (x >= x0_[i]) & (x <= x1_[i]) & (y >= y0_[i]) & (y <= y1_[i]);
  return any;
}

bool Trace::touched_by(const Site* added, std::size_t count) const {
  // Particle by particle over the boxes: the boxes stay in the cache, and a hit ends the test.
  for (std::size_t j = 0; j < count; ++j) {
    if (boxes.hold(added[j].x, added[j].y)) return true;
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

/*
 * Keeps the state of one growing cluster and answers whether recorded walks still hold after it
 * has grown. A walk only computes an Arrival. Committing it passes the site through the particle
 * list, then the lattice, then the radius and circles, and raises generation_ when the rules a
 * walk reads have changed. Replay and resume join that path after the list step, since their
 * particles are already in it. The box kernels serve the staleness test: new sites go in, and a
 * hit means a traced walk may have read something that differs now.
 */
#include "growth.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "walk/intrinsics.hpp"
#include "walk/isa.hpp"
#include "walk_with.hpp"

namespace grow {
namespace {

// The largest x^2 + y^2 whose square root, in double precision, is not above `circle`: the
// integer form of the single-step rules' test sqrt(x^2 + y^2) > circle.
std::uint64_t inside_threshold(double circle) {
  // The floored square may be one off after rounding, so the two loops settle it against the same
  // square root the rule uses. For a circle of 20, t starts at 400: sqrt(401) is above 20 and
  // sqrt(400) is not, so 400 stands.
  auto t = static_cast<std::uint64_t>(std::floor(circle * circle));
  while (std::sqrt(static_cast<double>(t + 1)) <= circle) ++t;
  while (t > 0 && std::sqrt(static_cast<double>(t)) > circle) --t;
  return t;
}

}  // namespace

void check(const Params& params) {
  // Written as a negated range test so that a NaN, for which every comparison is false, is refused
  // too.
  if (!(params.stick > 0.0 && params.stick <= 1.0))
    throw std::invalid_argument("stick probability must be in (0, 1]");
  if (params.particles < 1) throw std::invalid_argument("particles must be at least 1");
  if (!(params.kill_scale >= 1.0)) throw std::invalid_argument("kill scale must be at least 1");
}

Growth::Growth(const Params& params) : params_(params) {
  // Checked before the parameters size the list or scale the kill circle.
  check(params_);
  kill_circle_ = 20.0 * params_.kill_scale;
  kill_threshold_ = inside_threshold(kill_circle_);
  // Held once, at its final size: no copy of a growing list at 10^8 particles.
  particles_.reserve(list_room(params_.particles));
  // The seed has radius 0 and asks for an add circle of only 5, so the starting circles, 10 and 20
  // times the kill scale, stay as they are.
  add_site({0, 0});
}

void Growth::add_site(Site site) {
  place_site(site);
  lattice_.write<ClusterLattice::kRecords | ClusterLattice::kTiles>(site.x, site.y);
}

// The push comes first, so a list size of 1 identifies the seed.
void Growth::place_site(Site site) {
  particles_.push_back(site);
  settle(site, particles_.size() == 1);
}

// Reads nothing from the particle list, so one list may be filled in bulk and settled afterwards,
// in order.
void Growth::settle(Site site, bool first) {
  const std::int64_t region = lattice_.region_half();
  lattice_.place(site.x, site.y);
  // Placing a site can enlarge the lattice's region, which makes traces of the old region stale.
  // One call may raise the generation twice; traces are compared with it only for equality.
  if (lattice_.region_half() != region) ++generation_;
  const double x = site.x;
  const double y = site.y;
  const double r = std::sqrt(x * x + y * y);
  // The seed's radius of 0 is not greater than the initial 0, so without `first` the launch epoch
  // would not be set for it.
  if (first || r > cluster_radius_) {
    cluster_radius_ = r;
    // The margin of 5 rules up to r = 25, the factor 1.2 beyond. At r = 30 the add circle is 36
    // and, with kill scale 1, the kill circle 61.2.
    double c = r * 1.2;
    if (c < r + 5) c = r + 5;
    // The add circle never shrinks, and the kill circle and its threshold are recomputed only
    // together with it.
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
  // Totals are left alone here: a bare site does not tell what its walk took.
  particles_.insert(particles_.end(), sites.begin(), sites.end());
  settle_from(from);
}

void Growth::resume(std::vector<Site>&& particles) {
  // Emptiness is tested first, because the last test reads particles[0].
  if (particles.empty() || particles_.size() != 1 || !(particles[0] == particles_[0]))
    throw std::logic_error("Growth::resume: a fresh growth and a list from its seed");
  if (particles.capacity() < particles_.capacity()) particles.reserve(particles_.capacity());
  particles_ = std::move(particles);
  // Starts at 1 because the constructor has already settled and written the seed.
  settle_from(1);
}

void Growth::settle_from(std::size_t from) {
  // A second thread pays for itself only over a long list.
  constexpr std::size_t kThreadedFrom = 1024;
  // A false return means that nothing was settled yet, so the loop below can safely do the whole
  // range.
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

namespace {

// The box tests' kernels: whether one of `count` sites lies in one of the n boxes given by their
// edges, site by site over the boxes (the boxes stay in the cache, and a hit ends the test).
using HoldKernel = bool (*)(const std::int32_t* x0, const std::int32_t* y0, const std::int32_t* x1,
                            const std::int32_t* y1, std::size_t n, const Site* sites,
                            std::size_t count);

bool hold_in(const std::int32_t* x0, const std::int32_t* y0, const std::int32_t* x1,
             const std::int32_t* y1, std::size_t i, std::size_t n, std::int32_t x, std::int32_t y) {
  bool any = false;
  // Bitwise operators evaluate all four edges without branching. Edges are inclusive, so a box
  // with x0 = x1 and y0 = y1 holds exactly one site.
  for (; i < n; ++i) any |= (x >= x0[i]) & (x <= x1[i]) & (y >= y0[i]) & (y <= y1[i]);
  return any;
}

// Four boxes at a time in the compiler's 16-byte vectors, the rest one by one.
bool hold_portable(const std::int32_t* x0, const std::int32_t* y0, const std::int32_t* x1,
                   const std::int32_t* y1, std::size_t n, const Site* sites, std::size_t count) {
  using Lanes [[gnu::vector_size(16)]] = std::int32_t;
  constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::int32_t);
  const auto at = [](const std::int32_t* edge, std::size_t i) {
    Lanes v;
    // Copied with memcpy because edge + i need not be aligned to 16 bytes.
    std::memcpy(&v, edge + i, sizeof v);
    return v;
  };
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t x = sites[j].x, y = sites[j].y;
    std::size_t i = 0;
    Lanes near{};
    for (; i + kLanes <= n; i += kLanes)
      near |= (x >= at(x0, i)) & (x <= at(x1, i)) & (y >= at(y0, i)) & (y <= at(y1, i));
    bool any = false;
    for (std::size_t lane = 0; lane < kLanes; ++lane) any |= near[lane] != 0;
    // i still stands where the vector loop stopped: with n = 10, the lanes covered boxes 0 to 7
    // and hold_in tests 8 and 9.
    if (any || hold_in(x0, y0, x1, y1, i, n, x, y)) return true;
  }
  return false;
}

#if DLA_X86_KERNELS
// Eight boxes at a time: a site is outside a box if an edge lies beyond it.
DLA_TARGET(Avx2)
bool hold_avx2(const std::int32_t* x0, const std::int32_t* y0, const std::int32_t* x1,
               const std::int32_t* y1, std::size_t n, const Site* sites, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    const __m256i x = _mm256_set1_epi32(sites[j].x);
    const __m256i y = _mm256_set1_epi32(sites[j].y);
    std::size_t i = 0;
    __m256i near = _mm256_setzero_si256();
    for (; i + 8 <= n; i += 8) {
      const __m256i lx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + i));
      const __m256i ly = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + i));
      const __m256i hx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + i));
      const __m256i hy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1 + i));
      const __m256i out =
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(lx, x), _mm256_cmpgt_epi32(x, hx)),
                          _mm256_or_si256(_mm256_cmpgt_epi32(ly, y), _mm256_cmpgt_epi32(y, hy)));
      // Inverts `out`, so a lane of `near` is nonzero once any box seen in that lane holds the
      // site.
      near = _mm256_or_si256(near, _mm256_andnot_si256(out, _mm256_set1_epi32(-1)));
    }
    if (!_mm256_testz_si256(near, near) || hold_in(x0, y0, x1, y1, i, n, sites[j].x, sites[j].y))
      return true;
  }
  return false;
}

// Sixteen boxes at a time, the last ones under a mask (a masked load reads nothing beyond them).
DLA_TARGET(Avx512)
bool hold_avx512(const std::int32_t* x0, const std::int32_t* y0, const std::int32_t* x1,
                 const std::int32_t* y1, std::size_t n, const Site* sites, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    const __m512i x = _mm512_set1_epi32(sites[j].x);
    const __m512i y = _mm512_set1_epi32(sites[j].y);
    __mmask16 near = 0;
    for (std::size_t i = 0; i < n; i += 16) {
      // With n = 20 the second round has 4 boxes left and the mask is 0xF. The full-width case is
      // split off so that the shift count stays below 16.
      const auto lanes = static_cast<__mmask16>(n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1);
      // Each comparison keeps only lanes that passed the one before. The mask matters here too:
      // lanes past the end load as zeros and would otherwise pass for a box holding the origin.
      __mmask16 in =
          _mm512_mask_cmple_epi32_mask(lanes, _mm512_maskz_loadu_epi32(lanes, x0 + i), x);
      in = _mm512_mask_cmple_epi32_mask(in, x, _mm512_maskz_loadu_epi32(lanes, x1 + i));
      in = _mm512_mask_cmple_epi32_mask(in, _mm512_maskz_loadu_epi32(lanes, y0 + i), y);
      near |= _mm512_mask_cmple_epi32_mask(in, y, _mm512_maskz_loadu_epi32(lanes, y1 + i));
    }
    if (near != 0) return true;
  }
  return false;
}
#endif

HoldKernel hold_kernel(dla_walk::Isa isa) {
  static constexpr dla_walk::KernelTable<HoldKernel> kKernels{
      {hold_portable, DLA_X86_KERNEL(hold_avx2), DLA_X86_KERNEL(hold_avx512)}};
  return kKernels.pick(isa);
}

}  // namespace

bool Boxes::hold_any(const Site* sites, std::size_t count) const {
  // Chosen on the first call and kept for the process; initialization of a local static is safe
  // when several threads arrive at once.
  static const HoldKernel kernel = hold_kernel(dla_walk::best_isa());
  return kernel(x0_.data(), y0_.data(), x1_.data(), y1_.data(), size(), sites, count);
}

bool Boxes::hold_any(const Site* sites, std::size_t count, dla_walk::Isa isa) const {
  return hold_kernel(isa)(x0_.data(), y0_.data(), x1_.data(), y1_.data(), size(), sites, count);
}

bool Trace::touched_by(const Site* added, std::size_t count) const {
  return boxes.hold_any(added, count);
}

Arrival Growth::walk(std::uint64_t k, Trace& trace) {
  trace.generation = generation_;
  trace.cluster = particles_.size();
  // With no counter to watch, the walk does not give up, so the result of walk_traced can be
  // ignored below.
  trace.current = nullptr;
  Arrival arrival;
  walk_traced(k, rules(), trace, arrival);
  return arrival;
}

bool Growth::walk_traced(std::uint64_t k, const Rules& rules, Trace& trace, Arrival& arrival) {
  // Clearing keeps the vectors' capacity, so a trace used again for another walk seldom allocates.
  trace.probes.clear();
  trace.boxes.clear();
  trace.resumes.clear();
  trace.until_check = 1;
  // Particles already in the cluster the trace stands for need no test against its boxes; only
  // later ones do.
  trace.seen = trace.cluster;
  try {
    arrival = params_.model == Model::reference ? walk_with<true, true>(k, rules, &trace)
                                                : walk_with<false, true>(k, rules, &trace);
  } catch (const walk_detail::GaveUp&) {
    // The exception comes before the assignment, so `arrival` keeps its old value, while the trace
    // holds the part recorded so far.
    return false;
  }
  return true;
}

// Instantiates the walks from the start, for both models, untraced and traced; kResume is false in
// all four.
template Arrival Growth::walk_with<true, false, false>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);
template Arrival Growth::walk_with<false, false, false>(std::uint64_t, const Rules&, Trace*,
                                                        const Resume*, const Probe*);
template Arrival Growth::walk_with<true, true, false>(std::uint64_t, const Rules&, Trace*,
                                                      const Resume*, const Probe*);
template Arrival Growth::walk_with<false, true, false>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);

}  // namespace grow

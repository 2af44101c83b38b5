// The accelerated engine against the single-step rules, by distribution.
//
//   frozen cluster  walkers released against one cluster of lattice-ref-stick's engine by that
//                   engine and by --model reference: kill fraction and freeze sites (chi-square)
//   ensembles       clusters of --model reference against lattice-ref-stick's engine, and of
//                   --model free against the reference rules with a kill circle 100 times the add
//                   circle: seven observables each, two-sample Kolmogorov-Smirnov, Holm at 1 %
//
// Seeds are fixed, so every verdict is the same on every run. The sanitizer build runs smaller
// samples of the same tests; scripts/validate-grow runs larger ones (GROW_CLUSTERS,
// GROW_PARTICLES and GROW_WALKERS set the sizes) and prints every p-value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DLASystem.hpp"
#include "growth.hpp"
#include "statistics.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSmall = true;
#else
constexpr bool kSmall = false;
#endif

// A size from the environment (scripts/validate-grow), else the built-in one.
int size_or(const char* name, int built_in) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : built_in;
}
// Only GROW_CLUSTERS switches printing on: setting GROW_WALKERS or GROW_PARTICLES alone changes
// the sizes but prints nothing.
bool verbose() {
  return std::getenv("GROW_CLUSTERS") != nullptr;
}

// Prints one Markdown table row per p-value, without a header row. It never affects a verdict.
void report(const std::string& what, const std::vector<std::pair<std::string, double>>& tests) {
  if (!verbose()) return;
  for (const auto& [name, p] : tests)
    std::printf("| %s | %s | %.4g |\n", what.c_str(), name.c_str(), p);
}

// The suites here run only with 1.0 and 0.1, so two labels suffice. Another probability needs its
// own label, since anything but 1.0 prints as 0.1.
std::string stick_text(double stick) {
  return stick == 1.0 ? "1" : "0.1";
}

using RefSystem = reference::DLASystem<reference::ProbabilisticStick>;
using Cluster = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Passed to both engines' `run`. `grow_reference` hands the count on as the number of launches,
// while `grow_ensemble` leaves it unread and takes the launches from the growth's totals.
struct CountingMonitor {
  std::uint64_t releases = 0;
  bool at_release(std::uint64_t, double, std::uint64_t) {
    ++releases;
    return true;
  }
};

// MINSTD seeds spread over its range: consecutive seeds start with correlated draws.
std::int32_t spread_seed(std::uint32_t i) {
  std::uint64_t z = 0x9e3779b97f4a7c15ull * (i + 1);
  z = (z ^ (z >> 31)) * 0xbf58476d1ce4e5b9ull;
  // The remainder lies in 0 ... 2147483645, so the seed lies in 1 ... 2147483646: the nonzero
  // states of MINSTD, whose modulus is 2^31 - 1. A seed of 0 would be stuck at 0.
  return static_cast<std::int32_t>(z % 2147483646u) + 1;
}

// Runs the single-step engine to the end and gives the caller ownership of the finished system, so
// that its particle list and circles can still be read. `releases` is written only when it is not
// null.
std::unique_ptr<RefSystem> grow_reference(std::int32_t particles, double stick, std::int32_t seed,
                                          std::uint64_t* releases = nullptr) {
  auto system = std::make_unique<RefSystem>(particles, "/dev/null", stick);
  system->setSeed(seed);
  system->running = true;
  CountingMonitor monitor;
  system->run(monitor);
  if (releases != nullptr) *releases = monitor.releases;
  return system;
}

class GrowFrozenClusterTest : public testing::TestWithParam<double> {};

// Both engines get the same 400-particle cluster, and each releases walkers until `walkers` of
// them have frozen. The cluster must be the same for every walker, so each frozen one is undone
// before the next release.
TEST_P(GrowFrozenClusterTest, WalkersFreezeWhereTheSingleStepEngineFreezesThem) {
  const double stick = GetParam();
  constexpr std::int32_t kParticles = 400;
  const int walkers = size_or("GROW_WALKERS", kSmall ? 20000 : 100000);
  auto reference_engine = grow_reference(kParticles, stick, 4242);

  std::vector<grow::Site> sites;
  // Starts at 1: the replay is given the 399 particles after the first, and the assertions below
  // confirm that it arrives at the same circles.
  for (std::int32_t i = 1; i < kParticles; ++i) {
    const double* pos = reference_engine->particleList[static_cast<std::size_t>(i)]->pos;
    sites.push_back({static_cast<std::int32_t>(pos[0]), static_cast<std::int32_t>(pos[1])});
  }
  grow::Params params;
  params.model = grow::Model::reference;
  params.stick = stick;
  params.seed = 99;
  params.particles = kParticles;
  grow::Growth growth(params);
  growth.replay(sites);
  // Exact equality is intended. With different circles the two engines would release and kill
  // walkers at different distances, and the p-values would say nothing about the walk itself.
  ASSERT_EQ(growth.cluster_radius(), reference_engine->clusterRadius);
  ASSERT_EQ(growth.add_circle(), reference_engine->addCircle);
  ASSERT_EQ(growth.kill_circle(), reference_engine->killCircle);

  // The single-step engine: each walker released and walked, then taken off the lattice again.
  const double radius = reference_engine->clusterRadius;
  const double add = reference_engine->addCircle;
  const double kill = reference_engine->killCircle;
  reference_engine->endNum = kParticles + 1;
  std::map<std::pair<int, int>, std::uint64_t> ref_sites, grow_sites;
  double ref_launches = 0, ref_kills = 0;
  // `w` counts frozen walkers only. A killed one is replaced by a fresh launch, so three kills
  // followed by a freeze add 4 launches, 3 kills and 1 site.
  for (int w = 0; w < walkers;) {
    reference_engine->addParticleOnAddCircle();
    ref_launches += 1;
    reference_engine->walkLive();
    // A freeze raises the count to 401, so an unchanged count means that the walker was killed.
    if (reference_engine->numParticles == kParticles) {
      ref_kills += 1;
      continue;
    }
    reference::Particle* walker = reference_engine->particleList.back();
    ++ref_sites[{static_cast<int>(walker->pos[0]), static_cast<int>(walker->pos[1])}];
    // The walker's position is needed to clear its lattice site, so this comes before the delete.
    // Popping removes only the raw pointer from the list; the particle has to be deleted
    // separately.
    reference_engine->setGrid(walker->pos, 0);
    reference_engine->particleList.pop_back();
    delete walker;
    --reference_engine->numParticles;
    // A walker that froze far out may have enlarged the circles. Without this reset, later walkers
    // would start from a different setting than those of the accelerated engine.
    reference_engine->clusterRadius = radius;
    reference_engine->addCircle = add;
    reference_engine->killCircle = kill;
    ++w;
  }
  double grow_launches = 0;
  for (int w = 0; w < walkers; ++w) {
    const grow::Arrival a = growth.walk(static_cast<std::uint64_t>(kParticles + w));
    grow_launches += static_cast<double>(a.launches);
    ++grow_sites[{a.site.x, a.site.y}];
  }
  // Each arrival's launches include the one that froze, so the rest are kills: 20000 walkers with
  // 20500 launches make 500 kills.
  const double grow_kills = grow_launches - walkers;
  const double kill_p =
      grow_test::proportions_p_value(ref_kills, ref_launches, grow_kills, grow_launches);
  const double sites_p = grow_test::chi_square_p_value(ref_sites, grow_sites);
  report("frozen cluster, stick " + stick_text(stick),
         {{"kill fraction", kill_p}, {"freeze sites", sites_p}});
  EXPECT_TRUE(
      grow_test::holm_rejections({{"kill fraction", kill_p}, {"freeze sites", sites_p}}, 0.01)
          .empty())
      << "kill fraction " << ref_kills / ref_launches << " vs " << grow_kills / grow_launches
      << " (p " << kill_p << "), freeze sites p " << sites_p << " over " << ref_sites.size()
      << " sites";
}

INSTANTIATE_TEST_SUITE_P(StickProbabilities, GrowFrozenClusterTest, testing::Values(1.0, 0.1));

// The observables of one cluster.
struct Observables {
  // `measure` fills these by position, so the order here must match its return statement.
  double gyration, max_radius, launches, perimeter, offset, asphericity, anisotropy;
};

// Needs at least two distinct sites, or the last two ratios become 0 / 0. For (0, 0) and (1, 0) it
// gives gyration 0.5, maximum radius 1, perimeter 6, offset 0.5, asphericity 1 and anisotropy 1.
// Maximum radius and anisotropy are taken about the origin, gyration and asphericity about the
// centre of mass.
Observables measure(const Cluster& c, double launches_per_particle) {
  double sx = 0, sy = 0, max_r = 0, r2 = 0, four = 0;
  std::set<std::pair<std::int64_t, std::int64_t>> occupied(c.begin(), c.end()), perimeter;
  for (const auto& [x, y] : c) {
    sx += static_cast<double>(x);
    sy += static_cast<double>(y);
    const double q = static_cast<double>(x * x + y * y);
    max_r = std::max(max_r, std::sqrt(q));
    r2 += q;
    if (q > 0) {
      const double xd = static_cast<double>(x), yd = static_cast<double>(y);
      // This is r^2 cos(4 theta), so `four / r2` is the mean of cos(4 theta) weighted by r^2: 1
      // for sites on the axes, -1 on the diagonals. Site (1, 1) adds -4 / 2 = -2 against an r^2 of
      // 2. The origin has no angle and is skipped.
      four += (xd * xd * xd * xd - 6 * xd * xd * yd * yd + yd * yd * yd * yd) / q;
    }
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      // A set, because an empty site next to several particles must count once.
      if (occupied.count({x + dx, y + dy}) == 0) perimeter.insert({x + dx, y + dy});
    }
  }
  const double n = static_cast<double>(c.size());
  const double mx = sx / n, my = sy / n;
  double txx = 0, tyy = 0, txy = 0;
  for (const auto& [x, y] : c) {
    const double dx = static_cast<double>(x) - mx, dy = static_cast<double>(y) - my;
    txx += dx * dx;
    tyy += dy * dy;
    txy += dx * dy;
  }
  txx /= n, tyy /= n, txy /= n;
  // The difference of the two eigenvalues of the second-moment tensor. Divided by their sum, txx +
  // tyy, it is 0 for an isotropic spread and 1 for a straight line.
  const double spread = std::sqrt((txx - tyy) * (txx - tyy) + 4 * txy * txy);
  return {std::sqrt(txx + tyy),
          max_r,
          launches_per_particle,
          static_cast<double>(perimeter.size()),
          std::hypot(mx, my),
          spread / (txx + tyy),
          four / r2};
}

// Returns the names of the observables whose distributions differ; an empty list means that the
// ensembles agree.
std::vector<std::string> compare(const std::string& what, const std::vector<Observables>& a,
                                 const std::vector<Observables>& b, bool with_launches) {
  const std::pair<const char*, double Observables::*> fields[] = {
      {"radius of gyration", &Observables::gyration},    {"max radius", &Observables::max_radius},
      {"launches per particle", &Observables::launches}, {"perimeter", &Observables::perimeter},
      {"centre of mass offset", &Observables::offset},   {"asphericity", &Observables::asphericity},
      {"4-fold anisotropy", &Observables::anisotropy}};
  std::vector<std::pair<std::string, double>> tests;
  for (const auto& [name, field] : fields) {
    // Left out before the tests are collected, so that Holm corrects for six tests rather than
    // seven.
    if (!with_launches && field == &Observables::launches) continue;
    std::vector<double> x, y;
    for (const Observables& o : a) x.push_back(o.*field);
    for (const Observables& o : b) y.push_back(o.*field);
    tests.emplace_back(name, grow_test::ks_p_value(x, y));
  }
  report(what, tests);
  return grow_test::holm_rejections(tests, 0.01);
}

// `params` is a copy, so changing the seed here does not reach the caller. Cluster i uses seed
// first_seed + i.
std::vector<Observables> grow_ensemble(grow::Params params, int clusters,
                                       std::uint64_t first_seed) {
  std::vector<Observables> out;
  for (int i = 0; i < clusters; ++i) {
    params.seed = first_seed + static_cast<std::uint64_t>(i);
    grow::Growth growth(params);
    CountingMonitor monitor;
    growth.run(monitor);
    Cluster c;
    for (const grow::Site s : growth.particles()) c.emplace_back(s.x, s.y);
    // The first particle is not launched, hence particles - 1; the single-step ensemble divides by
    // the same number.
    out.push_back(measure(c, static_cast<double>(growth.totals().launches) /
                                 static_cast<double>(params.particles - 1)));
  }
  return out;
}

class GrowEnsembleTest : public testing::TestWithParam<double> {};

TEST_P(GrowEnsembleTest, ReferenceModelClustersAreDistributedLikeLatticeRefStick) {
  const double stick = GetParam();
  const std::int32_t particles = size_or("GROW_PARTICLES", kSmall ? 600 : 5000);
  const int clusters = size_or("GROW_CLUSTERS", kSmall ? 60 : 200);
  std::vector<Observables> single_step;
  for (int i = 0; i < clusters; ++i) {
    std::uint64_t releases = 0;
    auto system =
        grow_reference(particles, stick, spread_seed(static_cast<std::uint32_t>(i)), &releases);
    Cluster c;
    // Includes the first particle, unlike the replay above, because `growth.particles()` is
    // measured whole as well.
    for (const reference::Particle* p : system->particleList) {
      c.emplace_back(static_cast<std::int64_t>(p->pos[0]), static_cast<std::int64_t>(p->pos[1]));
    }
    single_step.push_back(measure(c, static_cast<double>(releases) / (particles - 1)));
  }
  grow::Params params;
  params.model = grow::Model::reference;
  params.stick = stick;
  params.particles = static_cast<std::uint64_t>(particles);
  const auto accelerated = grow_ensemble(params, clusters, 5000);
  const auto rejected = compare("reference vs lattice-ref-stick, stick " + stick_text(stick),
                                single_step, accelerated, true);
  EXPECT_TRUE(rejected.empty()) << testing::PrintToString(rejected);
}

TEST_P(GrowEnsembleTest, FreeModelClustersAreDistributedLikeFarKillCircleClusters) {
  const double stick = GetParam();
  grow::Params params;
  params.stick = stick;
  params.particles = static_cast<std::uint64_t>(size_or("GROW_PARTICLES", kSmall ? 600 : 2000));
  const int clusters = size_or("GROW_CLUSTERS", kSmall ? 60 : 200);
  params.model = grow::Model::free;
  const auto free_model = grow_ensemble(params, clusters, 7000);
  params.model = grow::Model::reference;
  // The scale multiplies a kill circle of 1.7 add circles: 1.7 * 58.8 is about 100.
  params.kill_scale = 100.0 / 1.7;
  // Seeds start at 9000, clear of the free ensemble's 7000 ... 7199 at the built-in size, so the
  // two samples do not share seeds.
  const auto far_kill = grow_ensemble(params, clusters, 9000);
  const auto rejected =
      compare("free vs far kill circle, stick " + stick_text(stick), free_model, far_kill, false);
  EXPECT_TRUE(rejected.empty()) << testing::PrintToString(rejected);
}

INSTANTIATE_TEST_SUITE_P(StickProbabilities, GrowEnsembleTest, testing::Values(1.0, 0.1));

}  // namespace

// The threaded growth: where a new particle can change a bound (what its commits rest on), and
// the same cluster, totals and stopping points for any number of threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cluster_lattice.hpp"
#include "growth.hpp"

namespace {

struct Always {
  bool at_release(std::uint64_t, double, std::uint64_t) { return true; }
};

// Stops before particle `at`, the way an interrupted run does.
struct StopAt {
  std::uint64_t at;
  bool at_release(std::uint64_t particles, double, std::uint64_t) { return particles < at; }
};

std::vector<grow::Site> grown(grow::Params params) {
  grow::Growth growth(params);
  Always monitor;
  EXPECT_TRUE(growth.run(monitor));
  return growth.particles();
}

// Points near a grown cluster and far from it (outside the maps' region too) keep their bound
// while particles land outside the sites bound_read names for them; where one lands inside, the
// bound is read again, as the threaded run does. The cases where it did change must all be
// caught, and the names must not be so wide that every particle hits every point. The points are
// first read while the next particles are placed and only partly written, each of the two write
// parts up to its own particle, as the helpers of a threaded run leave them.
TEST(GrowThreadsTest, BoundsChangeOnlyForParticlesWhereTheirReadSays) {
  grow::Params params;
  params.particles = 2500;
  params.seed = 5;
  const std::vector<grow::Site> sites = grown(params);
  constexpr std::size_t kBefore = 1500;
  constexpr std::size_t kLagging = 40, kRecordsDone = 25, kTilesDone = 10;
  grow::ClusterLattice lattice;
  for (std::size_t i = 0; i < kBefore; ++i) lattice.add(sites[i].x, sites[i].y);
  const auto write = [&](std::size_t from, std::size_t to, auto part) {
    for (std::size_t i = from; i < to; ++i)
      lattice.write<decltype(part)::value>(sites[i].x, sites[i].y);
  };
  using Records = std::integral_constant<int, grow::ClusterLattice::kRecords>;
  using Tiles = std::integral_constant<int, grow::ClusterLattice::kTiles>;
  for (std::size_t i = kBefore; i < kBefore + kLagging; ++i) lattice.place(sites[i].x, sites[i].y);
  write(kBefore, kBefore + kRecordsDone, Records{});
  write(kBefore, kBefore + kTilesDone, Tiles{});
  const double sticky_radius = 5000;  // stays the same: the disk bound is not what is tested

  std::uint64_t state = 17;
  const auto next = [&state](std::int64_t span) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(2 * span + 1)) -
           span;
  };
  struct Point {
    std::int64_t x, y;
    grow::ClusterLattice::Read read;
  };
  std::vector<Point> points;
  for (int i = 0; i < 3000; ++i) {
    std::int64_t x, y;
    if (i % 5 == 4) {
      x = next(7000), y = next(7000);
    } else {
      const grow::Site c = sites[static_cast<std::size_t>(std::llabs(next(1 << 20))) % kBefore];
      const std::int64_t span = i % 5 == 0 ? 4 : i % 5 == 1 ? 16 : i % 5 == 2 ? 80 : 1200;
      x = c.x + next(span), y = c.y + next(span);
    }
    const grow::ClusterLattice::Read read = lattice.bound_read(x, y, sticky_radius);
    ASSERT_EQ(read.bound, lattice.bound(x, y, sticky_radius)) << x << "," << y;
    points.push_back({x, y, read});
  }
  const std::int64_t region = lattice.region_half();
  std::uint64_t hits = 0, changes = 0, checks = 0;
  write(kBefore + kRecordsDone, kBefore + kLagging, Records{});
  write(kBefore + kTilesDone, kBefore + kLagging, Tiles{});
  for (Point& p : points) {
    const grow::ClusterLattice::Read now = lattice.bound_read(p.x, p.y, sticky_radius);
    ++checks;
    bool inside = false;
    for (std::size_t i = kBefore; i < kBefore + kLagging; ++i)
      inside |= sites[i].x >= p.read.x0 && sites[i].x <= p.read.x1 && sites[i].y >= p.read.y0 &&
                sites[i].y <= p.read.y1;
    if (!inside) {
      ASSERT_EQ(now.bound, p.read.bound) << p.x << "," << p.y << " read with parts lagging";
      continue;
    }
    ++hits;
    changes += now.bound != p.read.bound;
    p.read = now;
  }
  for (std::size_t i = kBefore + kLagging; i < sites.size(); ++i) {
    const grow::Site s = sites[i];
    lattice.add(s.x, s.y);
    ASSERT_EQ(lattice.region_half(), region);
    for (Point& p : points) {
      const grow::ClusterLattice::Read now = lattice.bound_read(p.x, p.y, sticky_radius);
      ++checks;
      const bool inside =
          s.x >= p.read.x0 && s.x <= p.read.x1 && s.y >= p.read.y0 && s.y <= p.read.y1;
      if (!inside) {
        ASSERT_EQ(now.bound, p.read.bound) << p.x << "," << p.y << " after " << s.x << "," << s.y;
        continue;
      }
      ++hits;
      changes += now.bound != p.read.bound;
      p.read = now;
    }
  }
  EXPECT_GT(changes, 50u);
  EXPECT_LT(hits, checks / 20);
}

// A read far from the cluster while another thread writes a particle that lowers the coarsest
// map there: every read (before, during or after the write) either names sites that hold the
// particle or gives the bound of the cluster with it. The read's bound comes from the coarsest
// map here (the particle lowers it from 7 to 6 units of 512 sites), so a read that took the value
// before the write for its bound and the value after it for its sites would name sites that miss
// the particle and keep the old bound. The race is narrow: it takes two free cores and some runs
// to show.
TEST(GrowThreadsTest, AReadDuringAWriteNamesTheParticleOrGivesTheNewBound) {
  constexpr grow::Site kParticle{1000, 1000};
  constexpr std::int64_t kX = 7000, kY = 7000;
  constexpr double kStickyRadius = 5000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kRuns = 50;
#else
  constexpr int kRuns = 200;
#endif
  for (int run = 0; run < kRuns; ++run) {
    grow::ClusterLattice lattice;
    lattice.add(0, 0);
    lattice.add(-3500, -3500);  // grows the region, so that the coarsest map holds 7 units here
    lattice.place(kParticle.x, kParticle.y);
    const grow::ClusterLattice::Read before = lattice.bound_read(kX, kY, kStickyRadius);
    std::atomic<bool> reading{false}, written{false};
    std::vector<grow::ClusterLattice::Read> reads;
    std::thread reader([&] {
      grow::ClusterLattice::Read last = before;
      for (bool done = false; !done;) {
        done = written.load(std::memory_order_acquire);
        const grow::ClusterLattice::Read read = lattice.bound_read(kX, kY, kStickyRadius);
        reading.store(true, std::memory_order_release);
        if (read.bound != last.bound || read.x0 != last.x0 || read.x1 != last.x1) {
          reads.push_back(read);
          last = read;
        }
      }
    });
    while (!reading.load(std::memory_order_acquire)) {
    }
    lattice.write<grow::ClusterLattice::kRecords>(kParticle.x, kParticle.y);
    lattice.write<grow::ClusterLattice::kTiles>(kParticle.x, kParticle.y);
    written.store(true, std::memory_order_release);
    reader.join();
    const std::int64_t after = lattice.bound(kX, kY, kStickyRadius);
    ASSERT_LT(after, before.bound);
    for (const grow::ClusterLattice::Read& read : reads) {
      const bool named = kParticle.x >= read.x0 && kParticle.x <= read.x1 &&
                         kParticle.y >= read.y0 && kParticle.y <= read.y1;
      ASSERT_TRUE(named || read.bound == after)
          << "run " << run << ": bound " << read.bound << " (before " << before.bound << ", after "
          << after << "), sites [" << read.x0 << ", " << read.x1 << "] x [" << read.y0 << ", "
          << read.y1 << "]";
    }
  }
}

struct Case {
  grow::Model model;
  double stick;
  std::uint64_t seed;
  std::uint64_t particles;
};

class GrowThreadsSameTest : public testing::TestWithParam<Case> {};

// The cluster and every total are those of one thread, for 2, 3, 12 (on 12 cores or more, two of
// them only write) and every core.
TEST_P(GrowThreadsSameTest, AnyThreadCountGrowsTheSameCluster) {
  grow::Params params;
  params.model = GetParam().model;
  params.stick = GetParam().stick;
  params.seed = GetParam().seed;
  params.particles = GetParam().particles;
  grow::Growth single(params);
  Always monitor;
  ASSERT_TRUE(single.run(monitor));
  for (const std::uint32_t threads : {2u, 3u, 12u, 0u}) {
    params.threads = threads;
    grow::Growth threaded(params);
    ASSERT_TRUE(threaded.run(monitor));
    EXPECT_EQ(threaded.particles(), single.particles()) << "threads " << threads;
    EXPECT_EQ(threaded.totals().jumps, single.totals().jumps);
    EXPECT_EQ(threaded.totals().steps, single.totals().steps);
    EXPECT_EQ(threaded.totals().stick_draws, single.totals().stick_draws);
    EXPECT_EQ(threaded.totals().launches, single.totals().launches);
    EXPECT_EQ(threaded.thread_stats().threaded_particles + threaded.thread_stats().own_walks,
              params.particles - 1);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kParticles = 1500;
#else
constexpr std::uint64_t kParticles = 5000;
#endif

INSTANTIATE_TEST_SUITE_P(Cases, GrowThreadsSameTest,
                         testing::Values(Case{grow::Model::free, 1.0, 1, kParticles},
                                         Case{grow::Model::free, 0.1, 2, kParticles},
                                         Case{grow::Model::reference, 1.0, 3, kParticles},
                                         Case{grow::Model::reference, 0.1, 4, kParticles},
                                         Case{grow::Model::free, 1.0, 5, 4 * kParticles}),
                         [](const testing::TestParamInfo<Case>& param) {
                           const Case& c = param.param;
                           return std::string(c.model == grow::Model::free ? "free" : "reference") +
                                  (c.stick < 1 ? "_stick01" : "_stick1") + "_seed" +
                                  std::to_string(c.seed) + "_n" + std::to_string(c.particles);
                         });

// A threaded run stopped by its monitor holds exactly the particles before the stop, and going
// on from there, with another thread count, ends where one thread does.
TEST(GrowThreadsTest, StoppedRunsGoOnToTheSameCluster) {
  grow::Params params;
  params.model = grow::Model::reference;
  params.stick = 0.5;
  params.seed = 9;
  params.particles = 3000;
  const std::vector<grow::Site> whole = grown(params);
  params.threads = 4;
  grow::Growth growth(params);
  StopAt stop{1234};
  EXPECT_FALSE(growth.run(stop));
  ASSERT_EQ(growth.particles().size(), 1234u);
  EXPECT_TRUE(std::equal(growth.particles().begin(), growth.particles().end(), whole.begin()));

  grow::Params resumed = params;
  resumed.threads = 3;
  grow::Growth again(resumed);
  again.replay(std::vector<grow::Site>(growth.particles().begin() + 1, growth.particles().end()));
  Always monitor;
  EXPECT_TRUE(again.run(monitor));
  EXPECT_EQ(again.particles(), whole);
}

// A cluster replayed with a spike out to the edge of the maps' first region: the particles that
// grow on it soon make the region grow, which holds every helper outside its walks while the maps
// move, and makes every walk made before it stale. A longer spike makes the region grow during the
// replay, whose writes are made on two threads too.
TEST(GrowThreadsTest, RegionGrowthDuringAThreadedRunOrReplayChangesNothing) {
  const std::int64_t first_region = grow::ClusterLattice().region_half();
  for (const std::int32_t length : {3135, 7000}) {
    const bool in_replay = length > 3135;
    std::vector<grow::Site> spike;
    for (std::int32_t x = 1; x <= length; ++x) spike.push_back({x, 0});
    grow::Params params;
    params.seed = 11;
    params.particles = spike.size() + 1 + 600;
    const auto grow_on_spike = [&](std::uint32_t threads) {
      params.threads = threads;
      auto growth = std::make_unique<grow::Growth>(params);
      growth->replay(spike);
      EXPECT_EQ(growth->lattice().region_half() > first_region, in_replay);
      Always monitor;
      EXPECT_TRUE(growth->run(monitor));
      return growth;
    };
    const auto single = grow_on_spike(1);
    ASSERT_GT(single->lattice().region_half(), first_region);
    for (const std::uint32_t threads : {2u, 4u}) {
      const auto threaded = grow_on_spike(threads);
      EXPECT_EQ(threaded->particles(), single->particles())
          << "spike " << length << ", threads " << threads;
      EXPECT_EQ(threaded->totals().steps, single->totals().steps);
      if (!in_replay) {
        EXPECT_GT(threaded->thread_stats().pauses, 0u);
      }
    }
  }
}

// A trace's boxes are tested 4, 8 or 16 at a time (by the kernel of each instruction set) and the
// rest one by one: counts of boxes about every width, every edge, against the plain test, one
// site at a time and three at once.
TEST(GrowThreadsTest, BoxesHoldExactlyTheSitesInOneOfThem) {
  std::uint64_t state = 3;
  const auto next = [&state](std::int32_t span) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::int32_t>((state >> 33) % static_cast<std::uint64_t>(2 * span + 1)) -
           span;
  };
  for (const std::size_t count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 31, 33, 57}) {
    grow::Boxes boxes;
    std::vector<grow::Box> plain;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t x = next(40), y = next(40);
      const grow::Box box{x, y, x + next(6) + 6, y + next(6) + 6};
      boxes.push_back(box);
      plain.push_back(box);
    }
    const auto in = [&plain](grow::Site s) {
      bool any = false;
      for (const grow::Box& b : plain)
        any |= s.x >= b.x0 && s.x <= b.x1 && s.y >= b.y0 && s.y <= b.y1;
      return any;
    };
    for (const dla_walk::Isa isa : dla_walk::kIsas) {
      if (!dla_walk::isa_supported(isa)) continue;
      for (std::int32_t y = -50; y <= 60; ++y) {
        for (std::int32_t x = -50; x <= 60; ++x) {
          const std::array<grow::Site, 3> sites{{{x, y}, {-x, y + 3}, {x / 2, -y}}};
          ASSERT_EQ(boxes.hold_any(sites.data(), 1, isa), in(sites[0]))
              << dla_walk::isa_name(isa) << ": " << count << " boxes, " << x << "," << y;
          ASSERT_EQ(boxes.hold_any(sites.data(), 3, isa),
                    in(sites[0]) || in(sites[1]) || in(sites[2]))
              << dla_walk::isa_name(isa) << ": " << count << " boxes, three sites from " << x << ","
              << y;
        }
      }
    }
  }
}

std::tuple<std::int32_t, std::int32_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
           std::uint64_t>
fields(const grow::Arrival& a) {
  return {a.site.x, a.site.y, a.launches, a.returns, a.jumps, a.steps, a.stick_draws};
}

class GrowResumeTest : public testing::TestWithParam<Case> {};

// Walks traced against a cluster, then gone on from each of their resume points up to the first
// probe that the particles added since touched, or further up to the first that reads otherwise
// now: each gives the fresh walk's arrival and totals (the walk itself if none reads otherwise),
// traced or not, and a trace gone on with holds for the next particles in turn.
TEST_P(GrowResumeTest, AWalkGoneOnFromAResumePointIsTheFreshWalk) {
  grow::Params params;
  params.model = GetParam().model;
  params.stick = GetParam().stick;
  params.seed = GetParam().seed;
  params.particles = GetParam().particles;
  const std::vector<grow::Site> sites = grown(params);
  grow::Growth growth(params);
  std::size_t added = 1;
  const auto add_to = [&](std::size_t count) {
    growth.replay(std::vector<grow::Site>(sites.begin() + added, sites.begin() + count));
    added = count;
  };
  constexpr std::size_t kWalks = 6, kStage = 8;
  std::uint64_t points = 0, releases = 0, changed = 0, further = 0;
  for (std::size_t start = sites.size() / 2; start + 3 * kStage <= sites.size();
       start += 3 * kStage) {
    add_to(start);
    std::vector<grow::Trace> traces(kWalks);
    std::vector<grow::Arrival> before(kWalks);
    for (std::size_t j = 0; j < kWalks; ++j) before[j] = growth.walk(start + j, traces[j]);
    for (int stage = 1; stage <= 2; ++stage) {
      const std::uint64_t generation = growth.generation();
      add_to(start + stage * kStage);
      if (growth.generation() != generation) break;  // the rules changed: every walk is stale
      for (std::size_t j = 0; j < kWalks; ++j) {
        grow::Trace& trace = traces[j];
        const std::uint64_t k = start + j;
        const grow::Arrival fresh = growth.walk(k);
        const std::size_t first =
            trace.first_touched(sites.data() + trace.cluster, added - trace.cluster);
        const std::size_t reads_otherwise =
            growth.first_changed(trace, sites.data() + trace.cluster, added - trace.cluster);
        ASSERT_GE(reads_otherwise, first);
        further += reads_otherwise > first;
        if (reads_otherwise == trace.probes.size()) {
          ASSERT_EQ(fields(before[j]), fields(fresh)) << k;
        }
        ASSERT_FALSE(trace.probes.empty());
        const std::size_t last = std::min(first, trace.probes.size() - 1);
        for (std::size_t i = 0; i <= std::min(reads_otherwise, trace.probes.size() - 1); ++i) {
          ASSERT_EQ(fields(growth.walk_from(k, trace, i)), fields(fresh)) << k << " from " << i;
          ++points;
          releases += trace.resumes[i].release;
        }
        changed += fields(before[j]) != fields(fresh);
        before[j] = fresh;
        ASSERT_EQ(fields(growth.walk_from_traced(k, trace, last)), fields(fresh)) << k;
        ASSERT_EQ(trace.cluster, added);
      }
    }
  }
  EXPECT_GT(changed, 5u);
  EXPECT_GT(further, 5u);
  EXPECT_GT(points, 500u);
  if (params.model == grow::Model::reference) {
    EXPECT_GT(releases, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowResumeTest,
                         testing::Values(Case{grow::Model::free, 1.0, 21, 1200},
                                         Case{grow::Model::free, 0.1, 22, 1200},
                                         Case{grow::Model::reference, 1.0, 23, 1200},
                                         Case{grow::Model::reference, 0.1, 24, 1200}),
                         [](const testing::TestParamInfo<Case>& param) {
                           const Case& c = param.param;
                           return std::string(c.model == grow::Model::free ? "free" : "reference") +
                                  (c.stick < 1 ? "_stick01" : "_stick1");
                         });

TEST(GrowThreadsTest, ZeroThreadsMeansEveryCore) {
  EXPECT_GE(grow::thread_count(0), 1u);
  EXPECT_EQ(grow::thread_count(5), 5u);
}

}  // namespace

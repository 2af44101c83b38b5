// The lattice's distance bounds against a brute-force distance to the sticky set, the kill
// circle's jump limit against a scan of the squares, and the per-particle streams against the
// ChaCha block function.
#include "cluster_lattice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "growth.hpp"
#include "kill_circle.hpp"
#include "particle_stream.hpp"

namespace {

using Sites = std::vector<std::pair<std::int64_t, std::int64_t>>;

std::int64_t brute_distance(const Sites& sticky, std::int64_t x, std::int64_t y) {
  std::int64_t best = INT64_MAX;
  for (const auto& [sx, sy] : sticky)
    best =
        std::min(best, static_cast<std::int64_t>(std::max(std::llabs(sx - x), std::llabs(sy - y))));
  return best;
}

// A grown cluster plus a few far-flung particles (so that the region grows around them), and
// points near and far: every bound is a lower bound, exact below 8, 0 exactly on sticky sites,
// and at least a quarter of the distance beyond 8.
TEST(GrowClusterLatticeTest, BoundsAreLowerBoundsExactNearTheCluster) {
  grow::Params params;
  params.model = grow::Model::reference;
  params.particles = 1500;
  params.seed = 7;
  grow::Growth growth(params);
  struct Always {
    bool at_release(std::uint64_t, double, std::uint64_t) { return true; }
  } monitor;
  growth.run(monitor);
  std::vector<grow::Site> sites = growth.particles();
  for (const grow::Site s : {grow::Site{1500, -3}, grow::Site{-2200, 2900}, grow::Site{40, -5000}})
    sites.push_back(s);

  grow::ClusterLattice lattice;
  std::set<std::pair<std::int64_t, std::int64_t>> occupied, sticky_set;
  double radius = 0;
  for (const grow::Site s : sites) {
    lattice.add(s.x, s.y);
    occupied.insert({s.x, s.y});
    for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}})
      sticky_set.insert({s.x + dx, s.y + dy});
    radius = std::max(radius, std::hypot(double(s.x), double(s.y)));
  }
  const Sites sticky(sticky_set.begin(), sticky_set.end());

  std::uint64_t state = 99;
  const auto next = [&state](std::int64_t span) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(2 * span + 1)) -
           span;
  };
  int exact_checked = 0;
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kPoints = 1500;
#else
  constexpr int kPoints = 6000;
#endif
  for (int i = 0; i < kPoints; ++i) {
    // Mostly around the grown cluster and the outliers, some anywhere out to 12000.
    std::int64_t x, y;
    if (i % 4 == 3) {
      x = next(12000), y = next(12000);
    } else {
      const grow::Site c =
          sites[static_cast<std::size_t>(std::llabs(next(1 << 20))) % sites.size()];
      const std::int64_t span = i % 4 == 0 ? 3 : i % 4 == 1 ? 20 : 300;
      x = c.x + next(span), y = c.y + next(span);
    }
    const std::int64_t truth = brute_distance(sticky, x, y);
    const std::int64_t bound = lattice.bound(x, y, radius + 1);
    ASSERT_LE(bound, truth) << x << "," << y;
    // And a useful one: never far below the truth (a bound of 1 in open space costs thousands of
    // single steps).
    ASSERT_GE(bound, std::min<std::int64_t>(truth, std::max<std::int64_t>(8, truth / 4)))
        << x << "," << y << " truth " << truth;
    if (truth < grow::ClusterLattice::kExactCap) {
      ASSERT_EQ(bound, truth) << x << "," << y;
      ++exact_checked;
    }
    ASSERT_EQ(lattice.occupied(x, y), occupied.count({x, y}) == 1) << x << "," << y;
  }
  EXPECT_GT(exact_checked, kPoints / 4);
}

// The maps cover the disk that bounds the cluster, up to the free model's ladder step above its
// radius: inside it, away from the particles, no bound collapses to a single step.
// A threaded run places each particle and leaves its two parts of writes to other threads, each
// part in the particles' order but either part lagging behind: once the writes catch up, the
// lattice is the one add() builds.
TEST(GrowClusterLatticeTest, WritesInPartsAtAnyLagBuildTheLatticeOfAdd) {
  grow::Params params;
  params.particles = 3000;
  params.seed = 11;
  grow::Growth growth(params);
  struct Always {
    bool at_release(std::uint64_t, double, std::uint64_t) { return true; }
  } monitor;
  growth.run(monitor);
  const std::vector<grow::Site>& sites = growth.particles();
  constexpr double kStickyRadius = 1e4;
  const auto same_bounds = [&](const grow::ClusterLattice& a, const grow::ClusterLattice& b) {
    for (std::int64_t y = -300; y <= 300; y += 3) {
      for (std::int64_t x = -300; x <= 300; x += 3) {
        if (a.bound(x, y, kStickyRadius) != b.bound(x, y, kStickyRadius) ||
            a.occupied(x, y) != b.occupied(x, y))
          return false;
      }
    }
    return true;
  };
  using Lattice = grow::ClusterLattice;
  struct Lags {
    std::size_t records, tiles;
  };
  for (const Lags lags : {Lags{0, 37}, Lags{41, 0}, Lags{5, 300}, Lags{3000, 3000}}) {
    Lattice whole, parts;
    std::size_t records = 0, tiles = 0;  // particles written in each part
    const auto catch_up = [&](std::size_t placed) {
      for (; records < placed; ++records)
        parts.write<Lattice::kRecords>(sites[records].x, sites[records].y);
      for (; tiles < placed; ++tiles) parts.write<Lattice::kTiles>(sites[tiles].x, sites[tiles].y);
    };
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const grow::Site s = sites[i];
      whole.add(s.x, s.y);
      if (parts.grows_for(s.x, s.y)) catch_up(i);  // as the threaded run does
      parts.place(s.x, s.y);
      for (; records + lags.records <= i; ++records)
        parts.write<Lattice::kRecords>(sites[records].x, sites[records].y);
      for (; tiles + lags.tiles <= i; ++tiles)
        parts.write<Lattice::kTiles>(sites[tiles].x, sites[tiles].y);
      if (i == 1500) {
        catch_up(i + 1);
        EXPECT_TRUE(same_bounds(parts, whole)) << lags.records << " " << lags.tiles;
      }
    }
    catch_up(sites.size());
    EXPECT_EQ(parts.region_half(), whole.region_half());
    EXPECT_EQ(parts.detail_count(), whole.detail_count());
    EXPECT_TRUE(same_bounds(parts, whole)) << lags.records << " " << lags.tiles;
  }
}

TEST(GrowClusterLatticeTest, MapsCoverTheBoundingDisk) {
  // A spiral out to 11600 sites: the region grows in steps as the particles come, the last one
  // at a reach of 7552 + 640.
  grow::ClusterLattice lattice;
  constexpr double kRadius = 11600;
  for (double r = 100; r <= kRadius; r += 10) {
    lattice.add(static_cast<std::int32_t>(r * std::cos(r)),
                static_cast<std::int32_t>(r * std::sin(r)));
  }
  const double ladder = (kRadius + 1) * 1.0905;  // 2^(1/8) above the radius + 1
  for (int i = 0; i < 3600; ++i) {
    const double a = i * 3.141592653589793 / 1800;
    for (const double r : {kRadius + 40, ladder - 2}) {
      const auto x = static_cast<std::int64_t>(r * std::cos(a));
      const auto y = static_cast<std::int64_t>(r * std::sin(a));
      ASSERT_GE(lattice.bound(x, y, ladder), 8) << x << "," << y;
    }
  }
}

// Far from any particle the bound comes from the disk: a square that fits outside it.
TEST(GrowClusterLatticeTest, DiskBoundKeepsTheSquareOutsideTheDisk) {
  for (const auto& [x, y] : {std::pair<std::int64_t, std::int64_t>{500, 0},
                             {0, -500},
                             {400, 400},
                             {-350, 120},
                             {90, 10}}) {
    const double radius = 80.5;
    const std::int64_t r = grow::ClusterLattice::disk_bound(x, y, radius);
    ASSERT_GT(r, 0);
    for (std::int64_t dy = -(r - 1); dy <= r - 1; ++dy) {
      for (std::int64_t dx = -(r - 1); dx <= r - 1; ++dx) {
        ASSERT_GT(std::hypot(double(x + dx), double(y + dy)), radius)
            << x << "," << y << " r " << r;
      }
    }
    // And it is not far from the largest such square.
    EXPECT_GT(static_cast<double>(r), 0.6 * (std::hypot(double(x), double(y)) - radius));
  }
}

// The reference model's jump limit at the kill circle against a scan of every site of the
// squares: the largest r up to the bound whose open square holds no site beyond the circle (1 if
// none), near small circles everywhere and near a large one where the edge must be solved for.
TEST(GrowKillCircleTest, InsideLimitIsTheLargestSquareInsideTheCircle) {
  const auto scanned = [](std::int64_t x, std::int64_t y, std::int64_t bound,
                          std::uint64_t threshold) {
    const auto inside = [&](std::int64_t sx, std::int64_t sy) {
      return grow::norm2(sx, sy) <= threshold;
    };
    std::int64_t r = 1;
    for (; r < bound; ++r) {  // the square of r + 1 adds the ring at distance r
      bool clear = true;
      for (std::int64_t d = -r; d <= r && clear; ++d) {
        clear = inside(x + d, y - r) && inside(x + d, y + r) && inside(x - r, y + d) &&
                inside(x + r, y + d);
      }
      if (!clear) break;
    }
    return r;
  };
  for (const std::uint64_t threshold : {std::uint64_t{400}, std::uint64_t{1398}}) {
    const auto reach = static_cast<std::int64_t>(std::sqrt(double(threshold))) + 2;
    for (std::int64_t y = -reach; y <= reach; ++y) {
      for (std::int64_t x = -reach; x <= reach; ++x) {
        for (const std::int64_t bound : {1, 2, 5, 13, 40}) {
          ASSERT_EQ(grow::inside_limit(x, y, bound, threshold), scanned(x, y, bound, threshold))
              << x << "," << y << " bound " << bound << " threshold " << threshold;
        }
      }
    }
  }
  const std::uint64_t large = 1001000;  // a circle of radius 1000.5
  for (std::int64_t i = 0; i < 40; ++i) {
    const std::int64_t x = 20 + 24 * i;
    const std::int64_t y = -(7 * i) % 300;
    for (const std::int64_t bound : {64, 700}) {
      ASSERT_EQ(grow::inside_limit(x, y, bound, large), scanned(x, y, bound, large))
          << x << "," << y << " bound " << bound;
    }
  }
}

// Particle k's stream is the ChaCha12 keystream of (seed key, nonce k) from block 0, whatever
// kernel makes it; different particles and seeds give different streams.
TEST(GrowParticleStreamTest, IsTheChaChaKeystreamOfSeedAndParticle) {
  for (const dla_walk::Isa isa : dla_walk::kIsas) {
    if (!dla_walk::isa_supported(isa)) continue;
    grow::ParticleStream stream(0x0123456789abcdefull, 77, isa);
    std::vector<std::uint64_t> values;
    for (int i = 0; i < 300; ++i) values.push_back(stream.next());
    std::array<std::uint32_t, 16> input{};
    for (int i = 0; i < 4; ++i) input[i] = quillon::random::internal::kChaChaConstants[i];
    input[4] = 0x89abcdefu;
    input[5] = 0x01234567u;
    const std::array<std::uint32_t, 6> domain = {0x7474616cu, 0x2d656369u, 0x776f7267u,
                                                 0x72657020u, 0x7472612du, 0x656c6369u};
    for (int i = 0; i < 6; ++i) input[6 + i] = domain[i];
    input[14] = 77;
    for (std::uint32_t block = 0; block < 18; ++block) {
      input[12] = block;
      const auto words = quillon::random::internal::chacha_block<12>(input);
      for (int i = 0; i < 8 && block * 8 + i < values.size(); ++i) {
        ASSERT_EQ(values[block * 8 + i],
                  std::uint64_t{words[2 * i]} | (std::uint64_t{words[2 * i + 1]} << 32))
            << dla_walk::isa_name(isa) << " value " << block * 8 + i;
      }
    }
  }
  EXPECT_NE(grow::ParticleStream(1, 5).next(), grow::ParticleStream(1, 6).next());
  EXPECT_NE(grow::ParticleStream(1, 5).next(), grow::ParticleStream(2, 5).next());
}

// A stream restored to any position it had, at the start, inside a buffer or with its buffer used
// up, draws the values and directions that followed there.
TEST(GrowParticleStreamTest, GoesOnFromAnyPositionItHad) {
  constexpr int kDraws = 700, kAfter = 40;
  grow::ParticleStream stream(3, 41);
  std::vector<grow::ParticleStream::Position> positions;
  std::vector<std::uint64_t> drawn;
  // Directions and values mixed, so that the direction bits carry over values and buffers.
  const auto draw = [](grow::ParticleStream& s, int t) {
    return t % 5 < 2 ? std::uint64_t(s.direction()) : s.next();
  };
  for (int t = 0; t < kDraws + kAfter; ++t) {
    positions.push_back(stream.position());
    drawn.push_back(draw(stream, t));
  }
  int used_up = 0;
  for (int t = 0; t < kDraws; ++t) {
    const grow::ParticleStream::Position& at = positions[static_cast<std::size_t>(t)];
    used_up += at.index == grow::ParticleStream::kWords && at.counter > 0;
    grow::ParticleStream again(3, 41);
    again.restore(at);
    for (int u = t; u < t + kAfter; ++u)
      ASSERT_EQ(draw(again, u), drawn[static_cast<std::size_t>(u)]) << "from " << t << " at " << u;
  }
  EXPECT_GT(used_up, 0);
}

}  // namespace

// The flag cells that both engine families walk over: the kill threshold is exactly each engine's
// own kill test, and the ring marks exactly the sites beyond it that a walker within can step to,
// also after the kill circle moves in either direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DLASystem.hpp"
#include "WalkCells.hpp"
#include "system/model/fast_walk.hpp"
#include "system/model/origin_distance.hpp"
#include "walk/flag_cells.hpp"

namespace {

struct KillCase {
  std::string engine;
  double radius;
  std::function<std::int64_t(double)> threshold;
  std::function<bool(std::int32_t, std::int32_t, double)> beyond;  // the engine's own test
};

std::vector<KillCase> killCases() {
  const auto reference = [](double k) {
    return dla_walk::kill_threshold<reference::ReferenceKillTest>(k);
  };
  const auto referenceBeyond = [](std::int32_t x, std::int32_t y, double k) {
    const double position[2] = {static_cast<double>(x), static_cast<double>(y)};
    return reference::DLASystem<>::distanceFromOrigin(position) > k;
  };
  const auto generic = [](double k) {
    return dla_walk::kill_threshold<quillon::system::model::fast::KillTest>(static_cast<float>(k));
  };
  const auto genericBeyond = [](std::int32_t x, std::int32_t y, double k) {
    return quillon::system::model::origin_distance(x, y) > static_cast<float>(k);
  };
  std::vector<KillCase> cases;
  // The first kill circle, the shrunk one, circles between sites and near the lattice edges
  // (where the generic engines' sum of squares no longer converts to float exactly).
  for (const double k : {20.0, 17.0, 24.0, 42.5, 120.35, 797.9}) {
    cases.push_back({"reference", k, reference, referenceBeyond});
  }
  for (const double k : {20.0, 18.7, 17.000002, 120.35, 798.9, 2998.999}) {
    cases.push_back({"generic", k, generic, genericBeyond});
  }
  return cases;
}

TEST(FlagCellsTest, KillThresholdIsEachEnginesKillTest) {
  for (const KillCase& c : killCases()) {
    const std::int64_t t = c.threshold(c.radius);
    const auto r = static_cast<std::int32_t>(c.radius);
    for (std::int32_t y = 0; y <= r + 2; ++y) {
      for (std::int32_t x = std::max(0, r - 3 - y); x <= r + 2; ++x) {
        const std::int64_t s = std::int64_t{x} * x + std::int64_t{y} * y;
        ASSERT_EQ(s > t, c.beyond(x, y, c.radius))
            << c.engine << " (" << x << ", " << y << "), kill radius " << c.radius;
      }
    }
  }
}

// The ring: every site beyond the circle with a 4-neighbour within it, and no other site.
void expectRing(const reference::WalkCells& cells, double radius) {
  const std::int64_t t = dla_walk::kill_threshold<reference::ReferenceKillTest>(radius);
  const auto within = [t](std::int64_t x, std::int64_t y) { return x * x + y * y <= t; };
  const auto reach = static_cast<std::int32_t>(radius) + 4;
  for (std::int32_t y = -reach; y <= reach; ++y) {
    for (std::int32_t x = -reach; x <= reach; ++x) {
      const bool ring = !within(x, y) && (within(x + 1, y) || within(x - 1, y) ||
                                          within(x, y + 1) || within(x, y - 1));
      ASSERT_EQ((cells.at(cells.index(x, y)) & dla_walk::kBeyond) != 0, ring)
          << "(" << x << ", " << y << "), kill circle " << radius;
    }
  }
}

TEST(FlagCellsTest, TheRingFollowsTheKillCircleBothWays) {
  reference::WalkCells cells;
  ASSERT_TRUE(cells.allocate(1600));
  for (const double radius : {20.0, 17.0, 42.5, 24.0, 797.9, 3.5}) {
    cells.set_kill_radius(radius);
    expectRing(cells, radius);
  }
}

}  // namespace

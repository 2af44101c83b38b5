// Every program of the catalogue grows a cluster that keeps the engine's promises: exactly
// max_particles particles, the seed first, each later one a 4-neighbour of an earlier one.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "variants/catalogue.hpp"

namespace {

namespace variants = quillon::variants;

// Builds every listed program at two stick probabilities, updates it until it stops, then replays
// its particle list in order against a set of the sites taken so far. The set is the test's own
// record of the cluster, so the order of the list matters. The engine's storage is compared with
// the list as well.
template <class Program>
class CatalogueTest : public ::testing::Test {};

using Programs =
    ::testing::Types<variants::LatticeModel01, variants::LatticeModel02, variants::LatticeModel03,
                     variants::LatticeModel04, variants::LatticeModel05, variants::LatticeModel06,
                     variants::LatticeModel07, variants::LatticeModel08, variants::LatticeModel09,
                     variants::LatticeModel10, variants::LatticeModel11, variants::LatticeModel12>;
// Names the cases after the programs: LatticeModel01 ... LatticeModel12.
struct ProgramNames {
  template <class Program>
  static std::string GetName(int index) {
    // gtest passes a zero-based index, so 0 gives LatticeModel01 and 9 gives LatticeModel10
    // without padding. The names fit only while the type list stays in numeric order.
    const int number = index + 1;
    return std::string("LatticeModel") + (number < 10 ? "0" : "") + std::to_string(number);
  }
};
TYPED_TEST_SUITE(CatalogueTest, Programs, ProgramNames);

TYPED_TEST(CatalogueTest, EveryParticleJoinsTheClusterGrownBeforeIt) {
  for (const float stick_probability : {1.0f, 0.25f}) {
    SCOPED_TRACE(stick_probability);
    const quillon::Cli cli{7, 300, stick_probability, "unused.csv"};
    auto engine = TypeParam::build(cli);
    while (engine.running) engine.update();

    EXPECT_FALSE(engine.edge_reached());
    const auto& particles = engine.particles();
    // A fatal check, because front() on an empty list would be undefined.
    ASSERT_EQ(particles.size(), cli.max_particles);
    EXPECT_EQ(particles.front().x, 0);
    EXPECT_EQ(particles.front().y, 0);
    // The set starts with the seed's site, which is why the loop begins at 1.
    std::set<std::pair<std::int32_t, std::int32_t>> cluster{{0, 0}};
    for (std::size_t i = 1; i < particles.size(); ++i) {
      const auto [x, y] = std::pair{particles[i].x, particles[i].y};
      // Counted before this particle is inserted, so only earlier ones can match. Diagonals do not
      // count: (1, 1) beside a lone (0, 0) gives 0.
      const bool touches = cluster.count({x - 1, y}) + cluster.count({x + 1, y}) +
                               cluster.count({x, y - 1}) + cluster.count({x, y + 1}) >
                           0;
      EXPECT_TRUE(touches) << "particle " << i << " at (" << x << ", " << y << ")";
      // The second member is false when the set already holds the site.
      EXPECT_TRUE(cluster.emplace(x, y).second) << "particle " << i << " repeats a site";
      EXPECT_EQ(engine.storage().at(particles[i]), 1);
    }
  }
}

}  // namespace

// Measurements of clusters whose answers are known from outside the code: a DLA cluster grown by
// the reference program (the literature's dimension), filled discs and straight lines (2 and 1),
// and small clusters whose radii follow from the geometry by hand.
#include "analysis.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster.hpp"

namespace {

using dla_tools::Analysis;
using dla_tools::analyze;
using dla_tools::Point;
using ::testing::HasSubstr;

// A two-dimensional DLA cluster on the square lattice at stick probability 1 has D = 1.71 (Meakin
// 1983: 1.69 +/- 0.02 on the lattice; Tolman and Meakin 1989: 1.715 +/- 0.004); clusters of a few
// ten thousand particles show 1.66 ... 1.68. The window allows for the spread between clusters of
// that size (about 0.04 for the mass-radius estimate over 24 seeds of lattice-ref).
TEST(AnalysisKnownAnswer, ClusterGrownByTheReferenceProgramHasTheDlaDimension) {
  // The fixture is the output of `lattice-ref 1 200000 ref_seed1_edge.csv`: the run stops at the
  // lattice edge with 29,076 particles.
  const auto cluster = dla_tools::read_cluster_csv(DLA_TESTDATA_DIR "/clusters/ref_seed1_edge.csv");
  const Analysis a = analyze(cluster);
  EXPECT_EQ(a.particles, 29076U);
  EXPECT_GE(a.mass_radius.dimension, 1.63);
  EXPECT_LE(a.mass_radius.dimension, 1.79);
  EXPECT_GE(a.box_counting.dimension, 1.63);
  EXPECT_LE(a.box_counting.dimension, 1.79);
  // The ranges are the documented ones and hold enough points to fit.
  EXPECT_DOUBLE_EQ(a.mass_radius.r_min, dla_tools::kMassRadiusMin);
  EXPECT_LE(a.mass_radius.r_max, dla_tools::kMassRadiusFraction * a.max_radius);
  EXPECT_GE(a.mass_radius.points, 20U);
  EXPECT_DOUBLE_EQ(a.box_counting.r_min, dla_tools::kBoxMin);
  EXPECT_GE(a.box_counting.points, 8U);
  EXPECT_LT(a.mass_radius.stderr_, 0.05);
  EXPECT_LT(a.box_counting.stderr_, 0.05);
}

// The seed first, as the programs write it, then the rest ordered by distance from it.
std::vector<Point> seed_first(std::vector<Point> points) {
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return std::int64_t{a.x} * a.x + std::int64_t{a.y} * a.y <
           std::int64_t{b.x} * b.x + std::int64_t{b.y} * b.y;
  });
  return points;
}

std::vector<Point> filled_disc(int radius) {
  std::vector<Point> points;
  for (int x = -radius; x <= radius; ++x) {
    for (int y = -radius; y <= radius; ++y) {
      if (x * x + y * y <= radius * radius) points.push_back({x, y});
    }
  }
  return seed_first(points);
}

std::vector<Point> line(int first, int last) {
  std::vector<Point> points;
  for (int x = first; x <= last; ++x) points.push_back({x, 0});
  return seed_first(points);
}

struct Shape {
  const char* label;
  std::function<std::vector<Point>()> make;
  double dimension;
};

// Test names show the label, not the bytes of the row.
void PrintTo(const Shape& row, std::ostream* out) {
  *out << row.label;
}

class AnalysisOfShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(AnalysisOfShapes, BothMethodsGiveTheShapesDimension) {
  const Analysis a = analyze(GetParam().make());
  EXPECT_NEAR(a.mass_radius.dimension, GetParam().dimension, 0.1);
  EXPECT_NEAR(a.box_counting.dimension, GetParam().dimension, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    AnalysisKnownAnswer, AnalysisOfShapes,
    ::testing::Values(Shape{"filled_disc", [] { return filled_disc(150); }, 2.0},
                      Shape{"line_from_the_seed", [] { return line(0, 1200); }, 1.0},
                      Shape{"line_through_the_seed", [] { return line(-600, 600); }, 1.0}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(AnalysisGeometry, RadiiAndExtentFollowFromTheCoordinates) {
  // Seed away from the origin: radii are measured from it; the centre of mass is (11.5, 12).
  const Analysis a = analyze({{10, 10}, {13, 14}});
  EXPECT_EQ(a.particles, 2U);
  EXPECT_EQ(a.x_min, 10);
  EXPECT_EQ(a.x_max, 13);
  EXPECT_EQ(a.y_min, 10);
  EXPECT_EQ(a.y_max, 14);
  EXPECT_DOUBLE_EQ(a.max_radius, 5.0);
  EXPECT_DOUBLE_EQ(a.radius_of_gyration, 2.5);
}

TEST(AnalysisGeometry, MassTableCountsParticlesWithinEachRadius) {
  // Seed, four neighbours at distance 1, four diagonal sites at sqrt 2, one at 2.
  const Analysis a = analyze(
      {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {2, 0}});
  ASSERT_FALSE(a.mass_table.empty());
  for (const auto& row : a.mass_table) {
    const std::size_t expected = row.radius < std::sqrt(2.0) ? 5 : row.radius < 2.0 ? 9 : 10;
    EXPECT_EQ(row.particles, expected) << "r = " << row.radius;
  }
  EXPECT_DOUBLE_EQ(a.mass_table.front().radius, 1.0);
  EXPECT_DOUBLE_EQ(a.mass_table.back().radius, 2.0);
}

TEST(AnalysisGeometry, TooSmallClusterHasNoDimensionAndJsonSaysNull) {
  const Analysis a = analyze({{0, 0}, {1, 0}, {1, 1}});
  EXPECT_TRUE(std::isnan(a.mass_radius.dimension));
  EXPECT_TRUE(std::isnan(a.box_counting.dimension));
  const std::string json = dla_tools::to_json(a);
  EXPECT_THAT(json, HasSubstr("\"mass_radius\":{\"dimension\":null,\"stderr\":null"));
  EXPECT_THAT(json, HasSubstr("\"box_counting\":{\"dimension\":null,\"stderr\":null"));
}

TEST(AnalysisGeometry, EmptyClusterIsRefused) {
  EXPECT_THROW(analyze({}), std::invalid_argument);
}

TEST(AnalysisGeometry, CoordinatesAtThe32BitLimitsNeitherOverflowNorExhaustMemory) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Analysis a = analyze({{kMax, kMax}, {kMin, kMin}, {kMin, kMax}});
  EXPECT_DOUBLE_EQ(a.max_radius, std::hypot(4294967295.0, 4294967295.0));
  EXPECT_EQ(a.x_min, kMin);
  EXPECT_EQ(a.x_max, kMax);
}

TEST(AnalysisJson, HoldsTheAgreedKeysWithNumbersThatReadBack) {
  Analysis a = analyze(filled_disc(40));
  const std::string json = dla_tools::to_json(a);
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
  EXPECT_EQ(json.find('\n'), std::string::npos);
  for (const char* key :
       {"\"particles\":", "\"max_radius\":", "\"radius_of_gyration\":", "\"mass_radius\":{",
        "\"box_counting\":{",
        "\"dimension\":", "\"stderr\":", "\"r_min\":", "\"r_max\":", "\"window_radius\":"}) {
    EXPECT_THAT(json, HasSubstr(key));
  }
  EXPECT_THAT(json, HasSubstr("\"particles\":" + std::to_string(a.particles) + ","));
  // Shortest round-trip form: the printed radius reads back as the same double.
  const auto at = json.find("\"max_radius\":") + 13;
  EXPECT_EQ(std::stod(json.substr(at)), a.max_radius);
}

TEST(AnalysisTables, CsvHoldsEveryRowOfBothTables) {
  const Analysis a = analyze(filled_disc(40));
  const std::string csv = dla_tools::tables_csv(a);
  EXPECT_EQ(csv.rfind("table,size,count,window\n", 0), 0U);
  EXPECT_THAT(csv, HasSubstr("\nmass_radius,1,5,\n"));
  EXPECT_THAT(csv, HasSubstr("\nbox_count,1,"));
  const auto rows = std::count(csv.begin(), csv.end(), '\n');
  EXPECT_EQ(static_cast<std::size_t>(rows), 1 + a.mass_table.size() + a.box_table.size());
}

}  // namespace

// Measurements of clusters whose answers are known from outside the code: deterministic fractals
// of exact dimension built here (a Sierpinski carpet, ln 8 / ln 3; a Vicsek fractal, ln 5 / ln 3;
// Pascal's triangle mod 2, ln 3 / ln 2), filled discs and straight lines (2 and 1), a DLA cluster
// grown by the reference program, and small clusters whose numbers follow from the geometry by
// hand.
#include "analysis.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster.hpp"

namespace {

using dla_tools::Analysis;
using dla_tools::analyze;
using dla_tools::FitStatus;
using dla_tools::Point;
using ::testing::HasSubstr;
using ::testing::Not;

// The seed first, as the programs write it, then the rest ordered by distance from it (so that the
// first n points are the shape within some radius, as if it had grown outwards).
std::vector<Point> seed_first(std::vector<Point> points) {
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return std::int64_t{a.x} * a.x + std::int64_t{a.y} * a.y <
           std::int64_t{b.x} * b.x + std::int64_t{b.y} * b.y;
  });
  return points;
}

// Four mirror images of a shape drawn in the first quadrant, meeting at the seed's corner: each
// copy keeps its own scaling about that corner, and the seed sees the fractal on every side.
std::vector<Point> four_quadrants(const std::function<bool(int, int)>& in_shape, int side) {
  std::vector<Point> points;
  for (int x = 0; x < side; ++x) {
    for (int y = 0; y < side; ++y) {
      if (!in_shape(x, y)) continue;
      for (const Point p : {Point{x, y}, Point{-1 - x, y}, Point{x, -1 - y}, Point{-1 - x, -1 - y}})
        points.push_back(p);
    }
  }
  return seed_first(points);
}

int power(int base, int exponent) {
  int value = 1;
  for (int i = 0; i < exponent; ++i) value *= base;
  return value;
}

// Sierpinski carpet: no base-3 digit position where both coordinates have the digit 1.
std::vector<Point> carpet(int levels) {
  return four_quadrants(
      [](int x, int y) {
        for (; x > 0 || y > 0; x /= 3, y /= 3)
          if (x % 3 == 1 && y % 3 == 1) return false;
        return true;
      },
      power(3, levels));
}

// Pascal's triangle mod 2: binomial(x + y, x) is odd exactly when x and y share no bit.
std::vector<Point> pascal_triangle(int levels) {
  return four_quadrants([](int x, int y) { return (x & y) == 0; }, 1 << levels);
}

// Vicsek fractal, cross form, about its centre: at every base-3 digit position one of the two
// coordinates has the digit 1.
std::vector<Point> vicsek(int levels) {
  const int side = power(3, levels);
  std::vector<Point> points;
  for (int x = 0; x < side; ++x) {
    for (int y = 0; y < side; ++y) {
      bool in = true;
      for (int a = x, b = y, k = 0; k < levels && in; ++k, a /= 3, b /= 3)
        in = a % 3 == 1 || b % 3 == 1;
      if (in) points.push_back({x - side / 2, y - side / 2});
    }
  }
  return seed_first(points);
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
  bool box_fits;  // box counting must find a scaling range (otherwise it may say there is none)
  bool grows;     // ordered by distance, the shape grows like itself (a disc or a line does)
};

// Test names show the label, not the bytes of the row.
void PrintTo(const Shape& row, std::ostream* out) {
  *out << row.label;
}

class AnalysisOfShapes : public ::testing::TestWithParam<Shape> {};

// Every dimension a method reports lies within 0.03 of the exact one.
TEST_P(AnalysisOfShapes, EveryReportedDimensionIsTheExactOne) {
  const Shape& shape = GetParam();
  const Analysis a = analyze(shape.make());
  ASSERT_EQ(a.mass_radius.status, FitStatus::fitted);
  EXPECT_NEAR(a.mass_radius.dimension, shape.dimension, 0.03);
  const dla_tools::Fit& box = a.box_counting.fit;
  if (shape.box_fits) {
    EXPECT_EQ(box.status, FitStatus::fitted);
  }
  if (box.status == FitStatus::fitted) {
    EXPECT_NEAR(box.dimension, shape.dimension, 0.03) << "s = " << box.lo << " ... " << box.hi;
    EXPECT_GE(box.hi / box.lo, dla_tools::kScalingMinFactor);
  } else {
    EXPECT_EQ(box.status, FitStatus::no_scaling_range);
    EXPECT_TRUE(std::isnan(box.dimension));
  }
  if (shape.grows) {
    ASSERT_EQ(a.growth.fit.status, FitStatus::fitted);
    EXPECT_NEAR(a.growth.fit.dimension, shape.dimension, 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AnalysisKnownAnswer, AnalysisOfShapes,
    ::testing::Values(
        Shape{"sierpinski_carpet", [] { return carpet(5); }, std::log(8.0) / std::log(3.0), true,
              false},
        Shape{"vicsek_fractal", [] { return vicsek(8); }, std::log(5.0) / std::log(3.0), true,
              false},
        // Box counting of a fractal this thin converges slowly: its local dimension still drifts
        // at 2048 cells across, and no scaling range may be claimed there.
        Shape{"pascal_triangle_mod_2", [] { return pascal_triangle(10); },
              std::log(3.0) / std::log(2.0), false, false},
        Shape{"filled_disc", [] { return filled_disc(150); }, 2.0, true, true},
        Shape{"line_from_the_seed", [] { return line(0, 2000); }, 1.0, true, true},
        Shape{"line_through_the_seed", [] { return line(-1000, 1000); }, 1.0, true, true},
        // Its box-counting window is 9,000 cells wide.
        Shape{"long_line", [] { return line(0, 6000); }, 1.0, true, true}),
    [](const auto& row) { return std::string(row.param.label); });

// A two-dimensional DLA cluster on the square lattice at stick probability 1 has D = 1.71 (Meakin
// 1983: beta = 0.58 ... 0.60 from Rg(n), 1.69 +/- 0.02 from the mass-radius relation on the
// lattice; Tolman and Meakin 1989: 1.715 +/- 0.004 off the lattice). Single clusters of this size
// scatter by about 0.04, which the windows allow for.
TEST(AnalysisKnownAnswer, ClusterGrownByTheReferenceProgramHasTheDlaDimension) {
  // The fixture is the output of `lattice-ref 1 200000 ref_seed1_edge.csv`: the run stops at the
  // lattice edge with 29,076 particles.
  const auto cluster = dla_tools::read_cluster_csv(DLA_TESTDATA_DIR "/clusters/ref_seed1_edge.csv");
  const Analysis a = analyze(cluster);
  EXPECT_EQ(a.particles, 29076U);
  EXPECT_EQ(a.radial, true);
  EXPECT_LT(a.centre_offset, 0.3);
  ASSERT_EQ(a.growth.fit.status, FitStatus::fitted);
  EXPECT_GE(a.growth.beta, 0.55);
  EXPECT_LE(a.growth.beta, 0.63);
  EXPECT_DOUBLE_EQ(a.growth.fit.dimension, 1.0 / a.growth.beta);
  EXPECT_GE(a.mass_radius.dimension, 1.6);
  EXPECT_LE(a.mass_radius.dimension, 1.8);
  // The ranges are the documented defaults and hold enough points to fit.
  // From the first sampled size at 5 % of the particles (1454) on.
  EXPECT_GE(a.growth.fit.lo, 1454.0);
  EXPECT_LT(a.growth.fit.lo, 1454.0 * std::exp2(1.0 / dla_tools::kSamplesPerOctave));
  EXPECT_EQ(a.growth.fit.hi, 29076.0);
  EXPECT_GE(a.mass_radius.lo, dla_tools::kMassRadiusMin);
  EXPECT_LT(a.mass_radius.lo, dla_tools::kMassRadiusMin * 1.1);
  EXPECT_LE(a.mass_radius.hi, dla_tools::kMassRadiusFraction * a.max_radius);
  EXPECT_GE(a.mass_radius.points, 20U);
  // Box counting at this size has no scaling range: its local dimension climbs from the width of
  // the branches towards 2.
  EXPECT_EQ(a.box_counting.fit.status, FitStatus::no_scaling_range);
  EXPECT_LT(a.box_counting.widest_flat, dla_tools::kScalingMinFactor);
  const auto& boxes = a.box_counting;
  const auto local_at = [&](double s) {
    for (const auto& row : a.box_table)
      if (static_cast<double>(row.box_size) >= s) return row.local_dimension;
    return std::numeric_limits<double>::quiet_NaN();
  };
  EXPECT_GT(local_at(boxes.searched_max) - local_at(boxes.searched_min), 0.3);
}

// The box counts are the means over every placement of the grid: checked against a direct count
// over all s x s shifts on a small scattered cluster.
TEST(AnalysisBoxCounting, CountsAreTheMeansOverEveryPlacementOfTheGrid) {
  std::vector<Point> cluster{{0, 0}};
  std::uint32_t state = 12345;
  while (cluster.size() < 400) {
    state = state * 1103515245U + 12345U;
    const int x = static_cast<int>((state >> 8) % 121) - 60;
    state = state * 1103515245U + 12345U;
    const int y = static_cast<int>((state >> 8) % 121) - 60;
    if (x * x + y * y <= 3600) cluster.push_back({x, y});
  }
  const Analysis a = analyze(cluster);
  const double rho = a.box_counting.window_radius;
  ASSERT_GE(a.box_table.size(), 10U);
  for (const dla_tools::BoxCount& row : a.box_table) {
    const std::int64_t s = row.box_size;
    double occupied = 0;
    double in_window = 0;
    for (std::int64_t ox = 0; ox < s; ++ox) {
      for (std::int64_t oy = 0; oy < s; ++oy) {
        // Box (bx, by) of this grid covers x = bx s - ox ... bx s - ox + s - 1.
        const auto box_of = [&](std::int64_t v, std::int64_t o) {
          const std::int64_t shifted = v + o;
          return shifted >= 0 ? shifted / s : -((-shifted + s - 1) / s);
        };
        const auto centred_in = [&](std::int64_t bx, std::int64_t by) {
          const double cx = static_cast<double>(bx * s - ox) + static_cast<double>(s - 1) / 2;
          const double cy = static_cast<double>(by * s - oy) + static_cast<double>(s - 1) / 2;
          return cx * cx + cy * cy <= rho * rho;
        };
        std::set<std::pair<std::int64_t, std::int64_t>> hit;
        for (const Point& p : cluster) {
          const std::int64_t bx = box_of(p.x, ox);
          const std::int64_t by = box_of(p.y, oy);
          if (centred_in(bx, by)) hit.insert({bx, by});
        }
        occupied += static_cast<double>(hit.size());
        const std::int64_t reach = static_cast<std::int64_t>(rho) / s + 2;
        for (std::int64_t bx = -reach; bx <= reach; ++bx)
          for (std::int64_t by = -reach; by <= reach; ++by) in_window += centred_in(bx, by);
      }
    }
    const double placements = static_cast<double>(s * s);
    EXPECT_DOUBLE_EQ(row.occupied, occupied / placements) << "s = " << s;
    EXPECT_DOUBLE_EQ(row.in_window, in_window / placements) << "s = " << s;
  }
}

TEST(AnalysisGeometry, RadiiAndExtentFollowFromTheCoordinates) {
  // Seed away from the origin: radii are measured from it; the centre of mass is (11.5, 12).
  const Analysis a = analyze(std::vector<Point>{{10, 10}, {13, 14}});
  EXPECT_EQ(a.particles, 2U);
  EXPECT_EQ(a.x_min, 10);
  EXPECT_EQ(a.x_max, 13);
  EXPECT_EQ(a.y_min, 10);
  EXPECT_EQ(a.y_max, 14);
  EXPECT_DOUBLE_EQ(a.max_radius, 5.0);
  EXPECT_DOUBLE_EQ(a.radius_of_gyration, 2.5);
  EXPECT_DOUBLE_EQ(a.centre_x, 11.5);
  EXPECT_DOUBLE_EQ(a.centre_y, 12.0);
  EXPECT_DOUBLE_EQ(a.centre_offset, 1.0);
  EXPECT_FALSE(a.radial.has_value());  // too few particles to judge
  // Rg(n) of the first n particles: 0 for the seed alone, then 2.5.
  ASSERT_EQ(a.growth_table.size(), 2U);
  EXPECT_EQ(a.growth_table[0].radius_of_gyration, 0.0);
  EXPECT_DOUBLE_EQ(a.growth_table[1].radius_of_gyration, 2.5);
}

TEST(AnalysisGeometry, MassTableCountsParticlesWithinEachRadius) {
  // Seed, four neighbours at distance 1, four diagonal sites at sqrt 2, one at 2.
  const Analysis a = analyze(std::vector<Point>{
      {0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {2, 0}});
  ASSERT_FALSE(a.mass_table.empty());
  for (const auto& row : a.mass_table) {
    const std::size_t expected = row.radius < std::sqrt(2.0) ? 5 : row.radius < 2.0 ? 9 : 10;
    EXPECT_EQ(row.particles, expected) << "r = " << row.radius;
  }
  EXPECT_DOUBLE_EQ(a.mass_table.front().radius, 1.0);
  EXPECT_DOUBLE_EQ(a.mass_table.back().radius, 2.0);
}

// A cluster all on one side of its seed is no radial cluster; one around it is.
TEST(AnalysisGeometry, ACentreOfMassFarFromTheSeedMarksAOneSidedCluster) {
  std::vector<Point> fan{{0, 0}};
  for (int x = 1; x <= 15; ++x)
    for (int y = 1; y <= 15; ++y) fan.push_back({x, y});
  const Analysis one_sided = analyze(fan);
  EXPECT_GT(one_sided.centre_offset, dla_tools::kRadialOffsetLimit);
  EXPECT_EQ(one_sided.radial, false);
  EXPECT_THAT(dla_tools::to_json(one_sided), HasSubstr("\"radial\":false"));
  EXPECT_EQ(analyze(filled_disc(8)).radial, true);
}

// Fits follow the ranges asked for and say which points they took.
TEST(AnalysisRanges, FitsTakeTheRangesAskedFor) {
  dla_tools::FitRanges ranges;
  ranges.r_min = 20;
  ranges.r_max = 60;
  ranges.n_min = 100;
  ranges.n_max = 5000;
  const Analysis a = analyze(filled_disc(100), ranges);
  EXPECT_GE(a.mass_radius.lo, 20.0);
  EXPECT_LT(a.mass_radius.lo, 20.0 * std::exp2(1.0 / dla_tools::kSamplesPerOctave));
  EXPECT_LE(a.mass_radius.hi, 60.0);
  std::size_t radii = 0;
  for (const auto& row : a.mass_table) radii += row.radius >= 20 && row.radius <= 60;
  EXPECT_EQ(a.mass_radius.points, radii);
  EXPECT_NEAR(a.mass_radius.dimension, 2.0, 0.03);
  EXPECT_GE(a.growth.fit.lo, 100.0);
  EXPECT_LE(a.growth.fit.hi, 5000.0);
  EXPECT_NEAR(a.growth.fit.dimension, 2.0, 0.05);

  // A range holding no point states the range asked for.
  ranges.r_min = 1000;
  ranges.r_max = 2000;
  const Analysis none = analyze(filled_disc(20), ranges);
  EXPECT_EQ(none.mass_radius.status, FitStatus::too_small);
  EXPECT_EQ(none.mass_radius.lo, 1000.0);
  EXPECT_EQ(none.mass_radius.hi, 2000.0);
}

TEST(AnalysisGeometry, TooSmallClusterHasNoDimensionAndJsonSaysNull) {
  const Analysis a = analyze(std::vector<Point>{{0, 0}, {1, 0}, {1, 1}});
  for (const dla_tools::Fit* fit : {&a.growth.fit, &a.mass_radius, &a.box_counting.fit}) {
    EXPECT_EQ(fit->status, FitStatus::too_small);
    EXPECT_TRUE(std::isnan(fit->dimension));
  }
  const std::string json = dla_tools::to_json(a);
  for (const char* key : {"growth", "mass_radius", "box_counting"}) {
    EXPECT_THAT(json, HasSubstr("\"" + std::string(key) +
                                "\":{\"status\":\"too_small\",\"dimension\":null,"
                                "\"fit_stderr\":null"));
  }
  EXPECT_THAT(json, HasSubstr("\"radial\":null"));
}

// A particle far from the seed spans a wide range of radii, but N(r) stays 1 over all of it: a
// slope of 0 there would measure the sampling, not the cluster.
TEST(AnalysisGeometry, CountsThatNeverChangeFitNoDimension) {
  constexpr std::int32_t kFar = std::numeric_limits<std::int32_t>::max();
  for (const std::int32_t x : {kFar, -kFar - 1}) {
    const Analysis a = analyze(std::vector<Point>{{0, 0}, {x, 0}});
    EXPECT_GE(a.mass_radius.points, 3U) << x;
    EXPECT_EQ(a.mass_radius.status, FitStatus::too_small) << x;
    EXPECT_TRUE(std::isnan(a.mass_radius.dimension)) << x;
  }
}

TEST(AnalysisGeometry, EmptyClusterIsRefused) {
  EXPECT_THROW(analyze(std::vector<Point>{}), std::invalid_argument);
}

TEST(AnalysisGeometry, CoordinatesAtThe32BitLimitsNeitherOverflowNorExhaustMemory) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Analysis a = analyze(std::vector<Point>{{kMax, kMax}, {kMin, kMin}, {kMin, kMax}});
  EXPECT_DOUBLE_EQ(a.max_radius, std::hypot(4294967295.0, 4294967295.0));
  EXPECT_EQ(a.x_min, kMin);
  EXPECT_EQ(a.x_max, kMax);
  EXPECT_EQ(a.box_counting.fit.status, FitStatus::too_wide);
  EXPECT_DOUBLE_EQ(a.growth_table.back().radius_of_gyration, a.radius_of_gyration);
}

TEST(AnalysisJson, HoldsTheAgreedKeysWithNumbersThatReadBack) {
  const Analysis a = analyze(filled_disc(60));
  const std::string json = dla_tools::to_json(a);
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
  EXPECT_EQ(json.find('\n'), std::string::npos);
  for (const char* key : {"\"particles\":",
                          "\"max_radius\":",
                          "\"radius_of_gyration\":",
                          "\"centre_of_mass\":{\"x\":",
                          "\"centre_offset\":",
                          "\"radial\":true",
                          "\"growth\":{\"status\":\"fitted\"",
                          "\"beta\":",
                          "\"beta_fit_stderr\":",
                          "\"n_min\":",
                          "\"n_max\":",
                          "\"mass_radius\":{\"status\":\"fitted\"",
                          "\"r_min\":",
                          "\"r_max\":",
                          "\"box_counting\":{\"status\":\"fitted\"",
                          "\"s_min\":",
                          "\"s_max\":",
                          "\"searched_s_min\":",
                          "\"widest_flat_factor\":",
                          "\"window_radius\":",
                          "\"fit_stderr\":"}) {
    EXPECT_THAT(json, HasSubstr(key));
  }
  EXPECT_THAT(json, Not(HasSubstr("\"stderr\"")));
  EXPECT_THAT(json, HasSubstr("\"particles\":" + std::to_string(a.particles) + ","));
  // Shortest round-trip form: the printed radius reads back as the same double.
  const auto at = json.find("\"max_radius\":") + 13;
  EXPECT_EQ(std::stod(json.substr(at)), a.max_radius);
}

TEST(AnalysisTables, CsvHoldsEveryRowOfTheThreeTables) {
  const Analysis a = analyze(filled_disc(40));
  const std::string csv = dla_tools::tables_csv(a);
  EXPECT_EQ(csv.rfind("table,size,value,window,local_dimension\n", 0), 0U);
  EXPECT_THAT(csv, HasSubstr("\nmass_radius,1,5,,"));
  EXPECT_THAT(csv, HasSubstr("\nbox_count,1,"));
  EXPECT_THAT(csv, HasSubstr("\ngrowth,1,0,,\n"));  // one site: no radius, no local dimension
  const auto rows = std::count(csv.begin(), csv.end(), '\n');
  EXPECT_EQ(static_cast<std::size_t>(rows),
            1 + a.mass_table.size() + a.box_table.size() + a.growth_table.size());
  // Inside the disc the local dimensions are 2.
  for (const auto& row : a.box_table) {
    if (row.box_size >= 4 && row.box_size <= 8) {
      EXPECT_NEAR(row.local_dimension, 2.0, 1e-9);
    }
  }
}

}  // namespace

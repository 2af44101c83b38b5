// The axes of the mass-radius plot: fitted to the data, labelled in one plain notation.
#include "mass_radius_plot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace dla_tools {
namespace {

struct AxisCase {
  const char* label;
  double lo, hi;                    // the data
  std::vector<std::string> labels;  // the axis's labels, in order; empty: only the rules below
};

void PrintTo(const AxisCase& row, std::ostream* out) {
  *out << row.label;
}

class LogAxisTest : public testing::TestWithParam<AxisCase> {};

// Every axis covers its data, with no more than 5 % of its length left empty at either end (it
// does not run on to the next decade), or, for data within less than half a decade, is half a
// decade wide about the data. It has at least three labels, each at a tick inside the axis, all
// plain numbers.
TEST_P(LogAxisTest, SpansTheDataAndLabelsItInPlainNumbers) {
  const AxisCase& row = GetParam();
  const LogAxis axis = fit_log_axis(row.lo, row.hi);
  EXPECT_LE(axis.lo, row.lo);
  EXPECT_GE(axis.hi, row.hi);
  const double length = std::log10(axis.hi / axis.lo);
  if (std::log10(row.hi / row.lo) >= 0.5) {
    EXPECT_LE(std::log10(row.lo / axis.lo), 0.05 * length);
    EXPECT_LE(std::log10(axis.hi / row.hi), 0.05 * length);
  } else {
    EXPECT_NEAR(length, 0.5 * 1.08, 1e-9);
    EXPECT_NEAR(std::log10(row.lo / axis.lo), std::log10(axis.hi / row.hi), 1e-9);
  }
  std::vector<std::string> labels;
  for (const LogTick& tick : axis.ticks) {
    EXPECT_GE(tick.value, axis.lo);
    EXPECT_LE(tick.value, axis.hi);
    if (tick.label.empty()) continue;
    labels.push_back(tick.label);
    EXPECT_EQ(tick.label.find_first_not_of("0123456789."), std::string::npos) << tick.label;
    EXPECT_DOUBLE_EQ(std::stod(tick.label), tick.value);
  }
  EXPECT_GE(labels.size(), 3u);
  if (!row.labels.empty()) {
    EXPECT_EQ(labels, row.labels);
  }
}

INSTANTIATE_TEST_SUITE_P(MassRadiusPlot, LogAxisTest,
                         testing::Values(
                             // The demo's cluster: radii 1 ... 127, counts 4 ... 5000.
                             AxisCase{"radii_to_127", 1.0, 127.13, {"1", "10", "100"}},
                             AxisCase{"counts_to_5000", 4.0, 5000.0, {"10", "100", "1000"}},
                             AxisCase{"counts_to_a_million",
                                      1.0,
                                      1.2e6,
                                      {"1", "10", "100", "1000", "10000", "100000", "1000000"}},
                             // Less than two decades: 2 and 5 x 10^k are labelled too.
                             AxisCase{"radii_5_to_80", 5.0, 80.0, {"5", "10", "20", "50"}},
                             // Less than half a decade: every tick.
                             AxisCase{"counts_2_to_4", 2.0, 4.0, {}},
                             AxisCase{"one_value", 1.0, 1.0, {}}),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace dla_tools

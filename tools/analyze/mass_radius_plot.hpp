// The log-log plot of N(r) against r with the mass-radius fit drawn over its range, as PNG, SVG
// or PDF by the file's extension.
#pragma once

#include <string>
#include <vector>

#include "analysis.hpp"

namespace dla_tools {

// A logarithmic axis fitted to data from `lo` to `hi` (both > 0): its ends, a little beyond the
// data's, and its ticks at 1 ... 9 x 10^k between them. Labels are plain decimal numbers
// ("1", "10", "100000"): at the decades, and also at 2 and 5 x 10^k, or at every tick, when the
// decades alone would give fewer than three.
struct LogTick {
  double value;
  std::string label;  // empty for a tick without a label
};
struct LogAxis {
  double lo, hi;  // the ends, in the data's units
  std::vector<LogTick> ticks;
};
LogAxis fit_log_axis(double lo, double hi);

// Draws the plot for `analysis` and writes it to `path` (all or nothing), in the format its
// extension names (picture_format_of; std::invalid_argument for another). Throws OutputError.
void write_mass_radius_plot(const Analysis& analysis, const std::string& title,
                            const std::string& path);

}  // namespace dla_tools

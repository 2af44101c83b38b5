// The picture of a cluster's measurements, as PNG, SVG or PDF by the file's extension: the log-log
// plot of N(r) against r with the mass-radius fit drawn over its range, and below it the local
// dimensions of all three methods against the length scale they describe, each fit drawn over its
// range, so that a reader sees whether and where the curves are flat.
#pragma once

#include <string>

#include "analysis.hpp"
#include "chart.hpp"

namespace dla_tools {

inline constexpr int kMassRadiusPlotWidth = 900;
inline constexpr int kMassRadiusPlotHeight = 1110;

// Draws the picture for `analysis` and writes it to `path` (all or nothing), in the format its
// extension names (picture_format_of; std::invalid_argument for another). Throws OutputError.
void write_mass_radius_plot(const Analysis& analysis, const std::string& title,
                            const std::string& path);

}  // namespace dla_tools

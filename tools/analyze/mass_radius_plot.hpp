// The log-log plot of N(r) against r with the mass-radius fit drawn over its range.
#pragma once

#include <string>

#include "analysis.hpp"

namespace dla_tools {

// Draws the plot for `analysis` and writes it as a PNG to `path` (all or nothing). Throws
// OutputError.
void write_mass_radius_plot(const Analysis& analysis, const std::string& title,
                            const std::string& path);

}  // namespace dla_tools

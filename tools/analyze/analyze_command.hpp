// The command line of lattice-analyze, read into what to measure, over which ranges, and where the
// results go.
#pragma once

#include <ostream>
#include <string>
#include <variant>

#include "analysis.hpp"

namespace dla_tools {

struct AnalyzeCommand {
  std::string cluster_path;
  bool json = false;
  std::string table_path;  // empty: no table
  std::string plot_path;   // empty: no plot
  FitRanges ranges;
};

inline constexpr int kAnalyzeUsageStatus = 2;

// Reads the command line. Returns the command, or the exit status once the help (status 0, on
// `out`) or a usage error (status 2, on `err`) has been written. A path given as an empty text is
// a usage error, not an output left out; so are fit ranges whose lower end is not below the upper.
std::variant<AnalyzeCommand, int> read_analyze_command(int argc, const char* const* argv,
                                                       std::ostream& out, std::ostream& err);

}  // namespace dla_tools

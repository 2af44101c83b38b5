/*
 * Declares the options with CLI11 and binds them to the fields of an AnalyzeCommand, so that
 * parsing fills it directly, apart from the two particle counts, which pass through local
 * variables. Each option's own check runs during the parse; the rules that join two options are
 * tested afterwards. The caller gets either the filled command or an exit status whose message has
 * already been written.
 */
#include "analyze_command.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <tuple>

#include "picture_file.hpp"
#include "tool_cli.hpp"

namespace dla_tools {

namespace {

constexpr std::int64_t kLargestCount = 1'000'000'000'000;  // far beyond any cluster file

// A radius in lattice units: a finite number above 0, read whole.
CLI::Validator positive_radius() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        // strtod leaves `end` at the first character it did not read, so "10x" is refused at the
        // x. "inf" and "nan" are read whole, and "1e999" overflows to infinity, so these need the
        // test for a finite value.
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) {
          return "\"" + text + "\" is not a radius above 0 in lattice units";
        }
        return {};
      },
      "above 0");
}

// CLI11 takes the returned text as the error message, and an empty one as acceptance.
std::string non_empty_path(const std::string& text) {
  return text.empty() ? "the path is empty" : std::string();
}

}  // namespace

std::variant<AnalyzeCommand, int> read_analyze_command(int argc, const char* const* argv,
                                                       std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Measures a cluster: particles, extent, radii, centre of mass and the fractal dimension "
      "from the growth of its radius of gyration, the mass-radius relation and box counting.",
      "lattice-analyze"};
  set_up_tool_command_line(app, "lattice-analyze");
  AnalyzeCommand command;
  // A reference into `command`: --r-min and --r-max are stored there by the parse itself.
  FitRanges& ranges = command.ranges;
  // Read as whole numbers first, because the ranges hold them as double. 0 marks an option that
  // was not given, which cannot clash with a real value since the smallest one accepted is 2.
  std::size_t n_min = 0;
  std::size_t n_max = 0;
  app.add_option("CLUSTER.csv", command.cluster_path,
                 "cluster written by a simulation program, particles in arrival order (CSV, or "
                 "NumPy .npy by extension)")
      ->required()
      ->check(non_empty_path, "PATH");
  app.add_flag("--json", command.json, "print the results as one JSON object");
  app.add_option("--table", command.table_path,
                 "write Rg(n), N(r) and the box counts with their local dimensions to this CSV "
                 "file")
      ->type_name("FILE.csv")
      ->check(non_empty_path, "");
  app.add_option("--plot", command.plot_path,
                 "draw the mass-radius plot and the local dimensions to this file, in the format "
                 "its extension names: .png, .svg or .pdf")
      ->check(picture_path_problem, "")
      ->type_name("FILE.png|svg|pdf");
  app.add_option("--n-min", n_min,
                 "fit the growth exponent from this many particles (default: the larger of 1000 "
                 "and 5 % of them)")
      ->type_name("N")
      ->transform(whole_number_in(2, kLargestCount));
  app.add_option("--n-max", n_max,
                 "fit the growth exponent up to this many particles (default: all)")
      ->type_name("N")
      ->transform(whole_number_in(2, kLargestCount));
  app.add_option("--r-min", ranges.r_min,
                 "fit the mass-radius relation from this radius (default: 10 lattice units)")
      ->type_name("R")
      ->check(positive_radius());
  app.add_option("--r-max", ranges.r_max,
                 "fit the mass-radius relation up to this radius (default: 0.35 of the maximum "
                 "radius)")
      ->type_name("R")
      ->check(positive_radius());
  app.footer(
      "Exit status: 0 success, 1 the cluster cannot be read or an output cannot be written, "
      "2 usage error.");
  try {
    // app.exit() writes the help or the error message and returns CLI11's own code, which differs
    // from one kind of error to another; all the nonzero ones become the one usage status.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    return app.exit(e, out, err) == 0 ? 0 : kAnalyzeUsageStatus;
  }
  // An option left out does not touch the range, so the default chosen by the analysis stays in
  // force.
  if (n_min > 0) ranges.n_min = static_cast<double>(n_min);
  if (n_max > 0) ranges.n_max = static_cast<double>(n_max);
  // Each pair is tested with its own message, and the first bad one ends the command. Equal ends
  // are refused too: --n-min 500 with --n-max 500 leaves no range to fit.
  for (const auto& [lo, hi, names] :
       {std::tuple{ranges.n_min, ranges.n_max, "--n-min must be below --n-max"},
        std::tuple{ranges.r_min, ranges.r_max, "--r-min must be below --r-max"}}) {
    if (lo >= hi) {  // false when either is unset
      err << "lattice-analyze: " << names << "\n";
      return kAnalyzeUsageStatus;
    }
  }

  return command;
}

}  // namespace dla_tools

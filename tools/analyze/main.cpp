// lattice-analyze: the size, extent, radii and fractal dimension of a cluster CSV.
//
// Exit status: 0 on success, 1 when the cluster cannot be read or an output file cannot be written,
// 2 for a usage error. Output files are written whole or not at all.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "analysis.hpp"
#include "cluster.hpp"
#include "font_cache.hpp"
#include "mass_radius_plot.hpp"
#include "output_file.hpp"
#include "picture_file.hpp"
#include "tool_cli.hpp"

namespace {

constexpr int kExitInputOutput = 1;
constexpr int kExitUsage = 2;

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) ||
         std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// "1.672 +/- 0.004", or why there is no value.
std::string value_of(const dla_tools::Fit& fit, const char* samples) {
  char text[160];
  if (std::isfinite(fit.dimension)) {
    std::snprintf(text, sizeof text, "%.3f +/- %.3f", fit.dimension, fit.stderr_);
  } else {
    std::snprintf(text, sizeof text,
                  "n/a (the cluster is too small: %zu %s in the range, 3 needed)", fit.points,
                  samples);
  }
  return text;
}

void print_text(const std::string& path, const dla_tools::Analysis& a) {
  std::printf("cluster              %s\n", path.c_str());
  std::printf("particles            %zu\n", a.particles);
  std::printf("extent               x %d ... %d, y %d ... %d (%lld x %lld cells)\n", a.x_min,
              a.x_max, a.y_min, a.y_max,
              static_cast<long long>(std::int64_t{a.x_max} - a.x_min + 1),
              static_cast<long long>(std::int64_t{a.y_max} - a.y_min + 1));
  std::printf("max radius           %.2f (from the seed, the first particle)\n", a.max_radius);
  std::printf("radius of gyration   %.2f (about the centre of mass)\n", a.radius_of_gyration);
  const dla_tools::Fit& m = a.mass_radius;
  std::printf("D mass-radius        %s\n", value_of(m, "radii").c_str());
  std::printf("  %s slope of log N(r) on log r, r = %.3g ... %.3g (%zu radii)\n",
              std::isfinite(m.dimension) ? "fitted            " : "wanted            ", m.r_min,
              m.r_max, m.points);
  const dla_tools::Fit& b = a.box_counting;
  std::printf("D box counting       %s\n", value_of(b, "box sizes").c_str());
  std::printf(
      "  %s 2 - slope of log B(s)/W(s) on log s, s = %.3g ... %.3g cells (%zu "
      "sizes),\n"
      "                     boxes centred within r = %.3g of the seed\n",
      std::isfinite(b.dimension) ? "fitted            " : "wanted            ", b.r_min, b.r_max,
      b.points, a.box_window_radius);
}

}  // namespace

int main(int argc, char** argv) {
  const dla_tools::FontCacheRelease release_fonts_at_exit;
  CLI::App app{
      "Measures a cluster: particles, extent, radii and the fractal dimension by the "
      "mass-radius relation and by box counting.",
      "lattice-analyze"};
  dla_tools::set_up_tool_command_line(app, "lattice-analyze");
  std::string cluster_path;
  bool json = false;
  std::string table_path;
  std::string plot_path;
  app.add_option("CLUSTER.csv", cluster_path, "cluster CSV written by a simulation program")
      ->required();
  app.add_flag("--json", json, "print the results as one JSON object");
  app.add_option("--table", table_path, "write N(r) and the box counts to this CSV file")
      ->type_name("FILE.csv");
  app.add_option("--plot", plot_path,
                 "draw the log-log mass-radius plot to this file, in the format its extension "
                 "names: .png, .svg or .pdf")
      ->check(dla_tools::picture_path_problem, "")
      ->type_name("FILE.png|svg|pdf");
  app.footer(
      "Exit status: 0 success, 1 the cluster cannot be read or an output cannot be written, "
      "2 usage error.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  for (const std::string* output : {&table_path, &plot_path}) {
    if (!output->empty() && same_file(*output, cluster_path)) {
      std::cerr << "lattice-analyze: the output " << *output
                << " is the cluster file itself; choose another path\n";
      return kExitUsage;
    }
  }
  if (!table_path.empty() && !plot_path.empty() && same_file(table_path, plot_path)) {
    std::cerr << "lattice-analyze: --table and --plot name the same file " << table_path << "\n";
    return kExitUsage;
  }

  try {
    const auto cluster = dla_tools::read_cluster_csv(cluster_path);
    const dla_tools::Analysis analysis = dla_tools::analyze(cluster);
    if (!table_path.empty()) {
      dla_tools::write_text_atomically(table_path, dla_tools::tables_csv(analysis));
    }
    if (!plot_path.empty()) {
      const std::string title = std::filesystem::path(cluster_path).filename().string() + ": " +
                                std::to_string(analysis.particles) + " particles";
      dla_tools::write_mass_radius_plot(analysis, title, plot_path);
    }
    if (json) {
      std::cout << dla_tools::to_json(analysis) << '\n';
    } else {
      print_text(cluster_path, analysis);
    }
    std::cout.flush();
    if (!std::cout || std::ferror(stdout)) {
      std::cerr << "lattice-analyze: cannot write to standard output\n";
      return kExitInputOutput;
    }
  } catch (const dla_tools::CsvError& e) {
    std::cerr << "lattice-analyze: " << e.what() << '\n';
    return kExitInputOutput;
  } catch (const dla_tools::OutputError& e) {
    std::cerr << "lattice-analyze: " << e.what() << '\n';
    return kExitInputOutput;
  }
  return 0;
}

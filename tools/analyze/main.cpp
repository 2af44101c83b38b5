// lattice-analyze: the size, extent, radii, centre of mass and fractal dimension of a cluster CSV.
//
// Exit status: 0 on success, 1 when the cluster cannot be read or an output file cannot be written,
// 2 for a usage error. Output files are written whole or not at all.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <variant>

#include "analysis.hpp"
#include "analyze_command.hpp"
#include "cluster.hpp"
#include "cluster_file.hpp"
#include "counted.hpp"
#include "font_cache.hpp"
#include "mass_radius_plot.hpp"
#include "output_file.hpp"
#include "run_control.hpp"

namespace {

constexpr int kExitInputOutput = 1;
// Taken from the command line reader, so that usage errors found there and here end with the same
// status.
constexpr int kExitUsage = dla_tools::kAnalyzeUsageStatus;
// equivalent() compares the files themselves and so sees through hard and symbolic links, but it
// fails when a file does not exist, as is usual for an output. The second test then compares the
// resolved paths, where /tmp/./a.csv and /tmp/a.csv are equal.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) ||
         std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// snprintf cuts the text at 63 characters instead of overrunning the buffer; only huge values get
// that long.
std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string general(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// "1.672 (fit SE 0.004)", or why there is no value.
// `one` and `many` name the samples of the fit ("size", "sizes").
std::string value_of(const dla_tools::Fit& fit, const char* one, const char* many) {
  switch (fit.status) {
    case dla_tools::FitStatus::fitted:
      return fixed(fit.dimension, 3) + " (fit SE " + fixed(fit.fit_stderr, 3) + ")";
    case dla_tools::FitStatus::too_small:
      // Two cases share this status. With 2 sizes there are too few samples, and the text says "2
      // sizes in the range, 3 needed". With 5 radii there are enough samples, but their counts
      // repeat too much to fit a line. The second case has at least 3 samples, so the plural noun
      // is right without counted().
      if (fit.points >= 3) {
        return "n/a (the cluster is too small: its counts take fewer than 3 values over the " +
               std::to_string(fit.points) + " " + many + " in the range)";
      }
      return "n/a (the cluster is too small: " + dla_tools::counted(fit.points, one, many) +
             " in the range, 3 needed)";
    case dla_tools::FitStatus::no_scaling_range:
      return "no scaling range";
    case dla_tools::FitStatus::too_wide:
      return "n/a (the window spans more than " + std::to_string(dla_tools::kMaxWindowCells) +
             " cells)";
  }
  return "n/a";
}

// Labels the range printed beside it: without a fit, its ends are those that were wanted, not
// those of a line that was drawn.
const char* fitted_or_wanted(const dla_tools::Fit& fit) {
  return fit.status == dla_tools::FitStatus::fitted ? "fitted" : "wanted";
}

// Values start in column 22: plain labels are padded to 21 characters, and the indented lines
// reach the same width with 2 spaces, an 18-character field and 1 space. A new label has to keep
// to this.
void print_text(const std::string& path, const dla_tools::Analysis& a) {
  using dla_tools::FitStatus;
  std::printf("cluster              %s\n", path.c_str());
  std::printf("particles            %zu\n", a.particles);
  // Both ends belong to the extent, hence the + 1: x from -3 to 3 is 7 cells. The subtraction is
  // done in 64 bits because a span from -2000000000 to 2000000000 does not fit in 32.
  std::printf("extent               x %d ... %d, y %d ... %d (%lld x %lld cells)\n", a.x_min,
              a.x_max, a.y_min, a.y_max,
              static_cast<long long>(std::int64_t{a.x_max} - a.x_min + 1),
              static_cast<long long>(std::int64_t{a.y_max} - a.y_min + 1));
  std::printf("max radius           %.2f (from the seed, the first particle)\n", a.max_radius);
  std::printf("radius of gyration   %.2f (about the centre of mass)\n", a.radius_of_gyration);
  std::printf("centre of mass       x %.2f, y %.2f: %.2f radii of gyration from the seed\n",
              a.centre_x, a.centre_y, a.centre_offset);

  const dla_tools::Growth& g = a.growth;
  // The line fitted here has slope beta, and D is its reciprocal: beta = 0.5848 gives D = 1.710.
  // Beta is added only after a successful fit, since otherwise the text is a reason and not a
  // number.
  std::string growth = value_of(g.fit, "size", "sizes");
  if (g.fit.status == FitStatus::fitted)
    growth += ", from beta = " + fixed(g.beta, 4) + " (fit SE " + fixed(g.beta_fit_stderr, 4) + ")";
  std::printf("D growth             %s\n", growth.c_str());
  std::printf("  %-18s slope of log Rg(n) on log n, n = %.0f ... %.0f (%s); D = 1/beta\n",
              fitted_or_wanted(g.fit), g.fit.lo, g.fit.hi,
              dla_tools::counted(g.fit.points, "size", "sizes").c_str());

  // Here the slope is D itself, so no second quantity is shown as for the growth.
  const dla_tools::Fit& m = a.mass_radius;
  std::printf("D mass-radius        %s\n", value_of(m, "radius", "radii").c_str());
  std::printf("  %-18s slope of log N(r) on log r, r = %s ... %s (%s)\n", fitted_or_wanted(m),
              general(m.lo).c_str(), general(m.hi).c_str(),
              dla_tools::counted(m.points, "radius", "radii").c_str());

  const dla_tools::BoxCounting& b = a.box_counting;
  const std::string window =
      "boxes centred within r = " + general(b.window_radius) + " of the seed";
  // This measure has a switch of its own because each outcome explains itself with different
  // figures, where the two above fit one pattern for every status.
  switch (b.fit.status) {
    case FitStatus::fitted:
      std::printf("D box counting       %s\n", value_of(b.fit, "size", "sizes").c_str());
      // The slope is subtracted from 2: a slope of 0.29 means D = 1.71.
      std::printf(
          "  fitted             2 - slope of log B(s)/W(s) on log s over the scaling range,\n"
          "                     s = %s ... %s cells (%s), %s\n",
          general(b.fit.lo).c_str(), general(b.fit.hi).c_str(),
          dla_tools::counted(b.fit.points, "size", "sizes").c_str(), window.c_str());
      break;
    case FitStatus::no_scaling_range:
      std::printf(
          "D box counting       no scaling range: the local dimension stays within %.2f over at\n"
          "                     most a factor %.2f of box sizes, %.0f needed\n",
          dla_tools::kScalingBand, b.widest_flat, dla_tools::kScalingMinFactor);
      // Nothing was fitted in this case, so lo and hi are printed as the bounds of the search.
      std::printf("  searched           s = %s ... %s cells, %s\n", general(b.fit.lo).c_str(),
                  general(b.fit.hi).c_str(), window.c_str());
      break;
    case FitStatus::too_small:
      std::printf(
          "D box counting       n/a (the cluster is too small: a scaling range needs box sizes\n"
          "                     spanning a factor %.0f)\n",
          dla_tools::kScalingMinFactor);
      std::printf("  window             %s\n", window.c_str());
      break;
    case FitStatus::too_wide:
      // value_of already gives the limit in cells, so no line about the window follows.
      std::printf("D box counting       %s\n", value_of(b.fit, "size", "sizes").c_str());
      break;
  }
  std::printf(
      "fit SE               how straight each log-log plot is over its range, not how far another\n"
      "                     cluster would lie: for that, measure an ensemble (lattice-sweep)\n");
}

// The centre of mass far from the seed: the cluster grew to one side.
void warn_if_one_sided(const std::string& path, const dla_tools::Analysis& a) {
  // `radial` has three states: unset means there is no verdict, true means the cluster passes, and
  // only false leads to the warning. It goes to standard error, so that JSON on standard output
  // stays readable by a program.
  if (!a.radial.has_value() || *a.radial) return;
  std::fprintf(stderr,
               "lattice-analyze: warning: %s: the centre of mass lies %.2f radii of gyration from "
               "the seed (more than %g): the cluster grew to one side, and its measures about the "
               "seed do not describe a radial cluster\n",
               path.c_str(), a.centre_offset, dla_tools::kRadialOffsetLimit);
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that it is destroyed last, on every return from main.
  const dla_tools::FontCacheRelease release_fonts_at_exit;
  dla_run::prepare_process();
  // Has to come before any output is opened, so that a signal during a write still removes the
  // temporary file.
  dla_run::install_ending_handlers();
  const auto read = dla_tools::read_analyze_command(argc, argv, std::cout, std::cerr);
  // The int alternative means that the help or a usage error has already been written, so nothing
  // is added to it.
  if (const int* status = std::get_if<int>(&read)) return *status;
  // The names bind to the fields of AnalyzeCommand by position, not by name. Swapping table_path
  // and plot_path in the struct would still compile, and would swap the two outputs here.
  const auto& [cluster_path, json, table_path, plot_path, ranges] =
      std::get<dla_tools::AnalyzeCommand>(read);

  // Tested before anything is read or written, since the rename at the end of an output would
  // replace the user's data. An empty path stands for an output that was not asked for.
  for (const std::string* output : {&table_path, &plot_path}) {
    if (!output->empty() && same_file(*output, cluster_path)) {
      std::cerr << "lattice-analyze: the output " << *output
                << " is the cluster file itself; choose another path\n";
      return kExitUsage;
    }
  }
  // The plot is written after the table and would replace it.
  if (!table_path.empty() && !plot_path.empty() && same_file(table_path, plot_path)) {
    std::cerr << "lattice-analyze: --table and --plot name the same file " << table_path << "\n";
    return kExitUsage;
  }

  try {
    const auto cluster = dla_tools::read_cluster_file(cluster_path);
    if (const dla_tools::RepeatedSites repeats = dla_tools::repeated_sites(cluster);
        repeats.count > 0) {
      std::cerr << "lattice-analyze: warning: " << cluster_path << ": " << repeats.count
                << (repeats.count == 1 ? " particle repeats" : " particles repeat")
                << " the site of an earlier one (the first on line " << repeats.line << ", at "
                << cluster[repeats.line - 2].x << ", " << cluster[repeats.line - 2].y
                << ", held since line " << repeats.earlier_line
                << "); a grown cluster holds each site once\n";
    }
    const dla_tools::Analysis analysis = dla_tools::analyze(cluster, ranges);
    warn_if_one_sided(cluster_path, analysis);
    // The files are written before the results are printed, so if one fails the program ends with
    // nothing on standard output. The table stays in place if the plot then fails.
    if (!table_path.empty()) {
      dla_tools::write_text_atomically(table_path, dla_tools::tables_csv(analysis));
    }
    if (!plot_path.empty()) {
      // Only the file name goes into the title: runs/a.csv with 3 particles gives "a.csv: 3
      // particles".
      const std::string title = std::filesystem::path(cluster_path).filename().string() + ": " +
                                dla_tools::counted(analysis.particles, "particle", "particles");
      dla_tools::write_mass_radius_plot(analysis, title, plot_path);
    }
    if (json) {
      std::cout << dla_tools::to_json(analysis) << '\n';
    } else {
      print_text(cluster_path, analysis);
    }
    // Buffered text may fail to reach a full disk or a closed pipe only when it is flushed, so the
    // test comes after this. The JSON goes through std::cout and the plain text through printf, so
    // both streams are asked.
    std::cout.flush();
    if (!std::cout || std::ferror(stdout)) {
      std::cerr << "lattice-analyze: cannot write to standard output\n";
      return kExitInputOutput;
    }
  } catch (const dla_tools::CsvError& e) {
    // The message of a CsvError or an OutputError already names the file, so only the program's
    // name is put in front.
    std::cerr << "lattice-analyze: " << e.what() << '\n';
    return kExitInputOutput;
  } catch (const dla_tools::OutputError& e) {
    std::cerr << "lattice-analyze: " << e.what() << '\n';
    return kExitInputOutput;
  } catch (const std::bad_alloc&) {
    // bad_alloc carries no hint of what was too large, so the cluster is named here.
    std::cerr << "lattice-analyze: cannot measure " << cluster_path << ": not enough memory\n";
    return kExitInputOutput;
  }
  return 0;
}

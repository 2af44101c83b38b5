// The ensemble summary of a sweep folder: every finished cluster measured, the measurements
// averaged per program × stick probability × size.
//
// Every cluster of a row is measured at one common size, the smallest cluster's particle count:
// rows of a cluster file are in arrival order, so its first n rows are the cluster at size n, and a
// cluster that stopped at the lattice edge before reaching the size asked for still counts at
// every size it reached. (Leaving those out would drop the clusters that grew widest and bias the
// radius of gyration low.) A cluster whose centre of mass lies far from its seed grew to one side;
// such clusters form a row of their own, apart from the radial ones. Failed and unfinished tasks
// are counted, not measured; so is a CSV that does not match its task (another particle count than
// asked, or than its status records), which counts as failed and is named among the problems.
//
// Each measure is averaged over the clusters that have it (a box-counting dimension needs a
// scaling range, a growth exponent enough particles) and states its own count. The ± is the
// standard error of that mean over the clusters: the sample standard deviation (n − 1) over √n,
// undefined for fewer than two clusters. It is not the error of one cluster's fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "folder.hpp"

namespace dla_sweep {

struct MeanError {
  double mean = std::numeric_limits<double>::quiet_NaN();
  double stderr_ = std::numeric_limits<double>::quiet_NaN();
  std::size_t count = 0;  // values that entered the mean
};

// The mean of the finite values and its standard error.
MeanError mean_and_error(const std::vector<double>& values);

struct GroupSummary {
  std::string program;
  double stick = 1.0;
  std::int64_t size = 0;        // the size asked for
  std::optional<bool> radial;   // one-sided clusters are false; unset when too small to judge
  std::size_t measured_at = 0;  // the particles every cluster of the row was measured at
  std::size_t clusters = 0;     // clusters measured, all of which reached measured_at
  std::size_t edge_stops = 0;   // of those, the ones that stopped early at the lattice edge
  std::size_t failed = 0;       // failed, or a CSV that could not be read
  std::size_t unfinished = 0;   // never run, stopped, or still running
  MeanError growth_beta;
  MeanError growth;  // D = 1 / beta of each cluster
  MeanError mass_radius;
  MeanError box_counting;
  MeanError radius_of_gyration;
};

// A sweep over sizes: the mean radius of gyration of one program, stick probability and kind of
// cluster at each size measured, and the least-squares slope of log Rg against log N over them.
struct SizeSeries {
  std::string program;
  double stick = 1.0;
  std::optional<bool> radial;  // false for one-sided clusters; unset when no size was judged
  struct Point {
    double particles;
    MeanError radius_of_gyration;
  };
  std::vector<Point> points;  // by size
  double slope = std::numeric_limits<double>::quiet_NaN();
  double slope_fit_stderr = std::numeric_limits<double>::quiet_NaN();  // from 3 sizes on
};

struct Summary {
  std::vector<GroupSummary> groups;     // ordered by program, size, stick probability, radial first
  std::vector<SizeSeries> size_series;  // those with at least two sizes
  std::vector<std::string> problems;    // one message per CSV that could not be read or matched
};

// Measures every finished cluster of the folder's manifest on up to `jobs` threads. Throws
// FolderError when there is no manifest or it is damaged.
Summary summarize_folder(const Folder& folder, unsigned jobs);

// The table as CSV (a header line, one row per group; an undefined number is an empty field) and
// as JSON (an array of one object per group, one per line; undefined numbers are null).
std::string summary_csv(const Summary& summary);
std::string summary_json(const Summary& summary);
// The table as the text summarize prints, with one line per size sweep after it.
std::string summary_text(const Summary& summary);

// Draws the mean dimensions of the radial rows against the stick probability, one series per
// program and size, with standard errors as error bars, into `path` (written atomically) as PNG,
// SVG or PDF by its extension (std::invalid_argument for another). Throws FolderError.
void plot_summary(const Summary& summary, const std::string& path);
// Draws the size series as Rg against N on log-log axes with their fitted slopes, in the same
// way. Throws FolderError.
void plot_size_series(const Summary& summary, const std::string& path);

}  // namespace dla_sweep

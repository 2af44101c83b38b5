// The ensemble summary of a sweep folder: every finished cluster measured, the measurements
// averaged per program × stick probability × size.
//
// Clusters that stopped at the lattice edge are smaller than asked; they are counted apart and
// kept out of the means, as are failed and unfinished tasks. A fractal dimension that a cluster is
// too small to fit (NaN) is left out of that dimension's mean. The standard error is that of the
// mean: the sample standard deviation (n − 1) over √n, undefined for fewer than two clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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
  std::int64_t size = 0;
  std::size_t clusters = 0;    // finished by count: the clusters behind the means
  std::size_t edge_stops = 0;  // finished at the lattice edge
  std::size_t failed = 0;      // failed, or a CSV that could not be read
  std::size_t unfinished = 0;  // never run, stopped, or still running
  MeanError mass_radius;
  MeanError box_counting;
  MeanError radius_of_gyration;
  MeanError particles;
};

struct Summary {
  std::vector<GroupSummary> groups;   // ordered by program, size, stick probability
  std::vector<std::string> problems;  // one message per CSV that could not be read
};

// Measures every finished cluster of the folder's manifest on up to `jobs` threads. Throws
// FolderError when there is no manifest or it is damaged.
Summary summarize_folder(const Folder& folder, unsigned jobs);

// The table as CSV (a header line, one row per group; an undefined number is an empty field) and
// as JSON (an array of one object per group, one per line; undefined numbers are null).
std::string summary_csv(const Summary& summary);
std::string summary_json(const Summary& summary);

// Draws the mean mass-radius and box-counting dimensions against the stick probability, one
// series per program and size, with standard errors as error bars, into `path` (written
// atomically) as PNG, SVG or PDF by its extension (std::invalid_argument for another). Throws
// FolderError.
void plot_summary(const Summary& summary, const std::string& path);

}  // namespace dla_sweep

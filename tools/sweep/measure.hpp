// The numbers of one cluster that an ensemble summary averages. The one place the sweep meets the
// analysis library, so that the summary does not depend on its types.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace dla_sweep {

// A CSV file that is not a readable cluster. what() names the file and what is wrong.
class MeasureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClusterNumbers {
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  std::size_t particles = 0;  // the particles measured
  double radius_of_gyration = 0;
  // Each NaN when the cluster is too small for its fit (box counting also when it has no scaling
  // range).
  double growth_beta = kNone;
  double growth_dimension = kNone;
  double mass_radius_dimension = kNone;
  double box_counting_dimension = kNone;
  std::optional<bool> radial;  // unset when too small to judge
};

// The particles of the cluster CSV at `path`. Throws MeasureError.
std::size_t count_particles(const std::string& path);

// Reads the cluster CSV at `path` and measures the cluster as it was at `particles` particles:
// its first `particles` rows, since rows are in arrival order (all of them when it holds fewer).
// Throws MeasureError.
ClusterNumbers measure_cluster(const std::string& path, std::size_t particles);

}  // namespace dla_sweep

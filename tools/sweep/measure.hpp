// The numbers of one cluster that an ensemble summary averages. The one place the sweep meets the
// analysis library, so that the summary does not depend on its types.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace dla_sweep {

// A CSV file that is not a readable cluster. what() names the file and what is wrong.
class MeasureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClusterNumbers {
  std::size_t particles = 0;
  double radius_of_gyration = 0;
  double mass_radius_dimension = 0;   // NaN when the cluster is too small for the fit
  double box_counting_dimension = 0;  // likewise
};

// Reads and measures the cluster CSV at `path`. Throws MeasureError.
ClusterNumbers measure_cluster(const std::string& path);

}  // namespace dla_sweep

#include "measure.hpp"

#include <stdexcept>

#include "analysis.hpp"
#include "cluster.hpp"

namespace dla_sweep {

ClusterNumbers measure_cluster(const std::string& path) {
  try {
    const dla_tools::Analysis analysis = dla_tools::analyze(dla_tools::read_cluster_csv(path));
    ClusterNumbers numbers;
    numbers.particles = analysis.particles;
    numbers.radius_of_gyration = analysis.radius_of_gyration;
    numbers.mass_radius_dimension = analysis.mass_radius.dimension;
    numbers.box_counting_dimension = analysis.box_counting.fit.dimension;
    return numbers;
  } catch (const dla_tools::CsvError& error) {
    throw MeasureError(error.what());
  } catch (const std::invalid_argument& error) {
    throw MeasureError(path + ": " + error.what());
  }
}

}  // namespace dla_sweep

/*
 * Reads a cluster CSV and turns the analysis of its leading rows into plain numbers. Both public
 * functions load the whole file through read, and measure_cluster then analyses a prefix of it.
 * CSV errors and rejected arguments leave as MeasureError, and a fit that did not succeed becomes
 * NaN.
 */
#include "measure.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "analysis.hpp"
#include "cluster.hpp"

namespace dla_sweep {
namespace {

std::vector<dla_tools::Point> read(const std::string& path) {
  try {
    return dla_tools::read_cluster_csv(path);
  } catch (const dla_tools::CsvError& error) {
    throw MeasureError(error.what());
  }
}

double dimension_of(const dla_tools::Fit& fit) {
  return fit.status == dla_tools::FitStatus::fitted ? fit.dimension : ClusterNumbers::kNone;
}

}  // namespace

std::size_t count_particles(const std::string& path) {
  return read(path).size();
}

ClusterNumbers measure_cluster(const std::string& path, std::size_t particles) {
  const std::vector<dla_tools::Point> cluster = read(path);
  // A view into cluster, not a copy, so cluster must stay alive during the analysis. Asking for
  // 5000 particles of a file with 3200 rows measures all 3200.
  const std::span<const dla_tools::Point> first(cluster.data(),
                                                std::min(particles, cluster.size()));
  try {
    const dla_tools::Analysis analysis = dla_tools::analyze(first);
    ClusterNumbers numbers;
    numbers.particles = analysis.particles;
    numbers.radius_of_gyration = analysis.radius_of_gyration;
    if (analysis.growth.fit.status == dla_tools::FitStatus::fitted)
      numbers.growth_beta = analysis.growth.beta;
    numbers.growth_dimension = dimension_of(analysis.growth.fit);
    numbers.mass_radius_dimension = dimension_of(analysis.mass_radius);
    numbers.box_counting_dimension = dimension_of(analysis.box_counting.fit);
    numbers.radial = analysis.radial;
    return numbers;
  } catch (const std::invalid_argument& error) {
    throw MeasureError(path + ": " + error.what());
  }
}

}  // namespace dla_sweep

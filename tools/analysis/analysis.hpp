// Measurements of a cluster: its size, its extent, its radii and its fractal dimension estimated in
// two independent ways.
//
// Radii are measured from the first particle, the seed, which every program places at the origin;
// the radius of gyration is taken about the centre of mass.
//
// Mass-radius dimension: N(r), the number of particles within distance r of the seed, is sampled at
// radii spaced evenly in log r; the dimension is the least-squares slope of log N against log r
// between kMassRadiusMin lattice units and kMassRadiusFraction of the maximum radius. The inner
// limit skips the few sites where the lattice shows; the outer one stays clear of the outer zone
// where the cluster is still growing and N(r) bends over.
//
// Box-counting dimension: the cluster's bounding box is covered with square boxes of 2, 4, 8, ...
// cells, anchored at its lower corner; B(s) is the number of boxes holding a particle, and the
// dimension is the least-squares slope of log B against log (1/s) for box sizes from 2 up to
// kBoxFraction of the larger side of the extent.
//
// Each standard error is that of the least-squares slope from the scatter of the points about the
// line. The points of one cluster are not independent (N(r) is cumulative), so it measures how
// straight the log-log plot is over the range, not the spread between clusters; the spread of an
// ensemble is the honest error bar.
//
// A cluster too small to span a fitting range gets a Fit whose dimension and stderr_ are NaN (fewer
// than three points in the range); to_json writes those as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cluster.hpp"

namespace dla_tools {

inline constexpr double kMassRadiusMin = 4.0;        // lattice units
inline constexpr double kMassRadiusFraction = 0.35;  // of the maximum radius
inline constexpr int kMassRadiusSamplesPerOctave = 8;
inline constexpr double kBoxFraction = 0.125;  // of the larger side of the extent

// A straight-line fit of log-log data over [r_min, r_max] (radii for the mass-radius fit, box sizes
// for box counting) with `points` points in it.
struct Fit {
  double dimension;
  double stderr_;  // standard error of the slope
  double r_min;
  double r_max;
  std::size_t points;
};

// N(r): particles within distance r of the seed.
struct MassAtRadius {
  double radius;
  std::size_t particles;
};

// B(s): boxes of s × s cells that hold a particle.
struct BoxCount {
  std::int64_t box_size;
  std::size_t boxes;
};

struct Analysis {
  std::size_t particles;
  std::int32_t x_min, x_max, y_min, y_max;
  double max_radius;          // largest distance of a particle from the seed
  double radius_of_gyration;  // root mean square distance from the centre of mass
  Fit mass_radius;
  Fit box_counting;
  std::vector<MassAtRadius> mass_table;  // every sampled radius, 1 up to the maximum radius
  std::vector<BoxCount> box_table;       // every box size, 1 up to one box for the whole cluster
};

// Measures a cluster whose first particle is the seed. Throws std::invalid_argument for an empty
// cluster.
Analysis analyze(const std::vector<Point>& cluster);

// One JSON object, on one line, without a trailing newline:
// {"particles":N,"extent":{"x_min":..,"x_max":..,"y_min":..,"y_max":..},"max_radius":..,
//  "radius_of_gyration":..,"mass_radius":{"dimension":..,"stderr":..,"r_min":..,"r_max":..,
//  "points":..},"box_counting":{...same keys...}}
// Numbers are written in the shortest form that reads back as the same double; NaN as null.
std::string to_json(const Analysis& analysis);

// The two tables as CSV text: a header line "table,size,count" and rows "mass_radius,r,N(r)" then
// "box_count,s,B(s)".
std::string tables_csv(const Analysis& analysis);

}  // namespace dla_tools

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
// Box-counting dimension: the plane is cut into square boxes of s x s cells, and the boxes whose
// centre lies within the window, a disc of radius kBoxWindowFraction of the maximum radius about
// the seed, are counted: W(s) of them in all and B(s) that hold a particle. In a window of fixed
// size the occupied fraction of a fractal's boxes scales as B/W ~ s^(2 - D), so the dimension is 2
// minus the least-squares slope of log (B/W) against log s, for s from kBoxMin cells up to
// kBoxMaxFraction of the window radius. Dividing by W removes what plain box counting of a finite
// object suffers from: the boxes cut by its edge, which pull a filled disc far below 2 at any box
// size worth fitting. The window keeps to the inner part of the cluster, which has stopped growing
// (as the mass-radius range does); the smallest boxes stay above the scale at which the
// one-cell-wide branches of a lattice cluster look like lines. B and W are means over kBoxOffsets x
// kBoxOffsets placements of the grid (shifted by multiples of s / kBoxOffsets), which smooths the
// steps that a single grid shows. Box sizes step by quarter octaves: the distinct values of
// round(2^(k/4)).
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
inline constexpr double kBoxWindowFraction = 0.5;  // of the maximum radius
inline constexpr double kBoxMin = 8.0;             // cells
inline constexpr double kBoxMaxFraction = 0.25;    // of the window radius
inline constexpr int kBoxSizesPerOctave = 4;
inline constexpr int kBoxOffsets = 4;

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

// Boxes of s x s cells with their centre in the window: W(s) in all, B(s) holding a particle (means
// over the placements of the grid).
struct BoxCount {
  std::int64_t box_size;
  double occupied;   // B(s)
  double in_window;  // W(s)
};

struct Analysis {
  std::size_t particles;
  std::int32_t x_min, x_max, y_min, y_max;
  double max_radius;          // largest distance of a particle from the seed
  double radius_of_gyration;  // root mean square distance from the centre of mass
  Fit mass_radius;
  Fit box_counting;
  std::vector<MassAtRadius> mass_table;  // every sampled radius, 1 up to the maximum radius
  double box_window_radius;              // radius of the box-counting window about the seed
  std::vector<BoxCount> box_table;       // every box size from 1 up to the window radius
};

// Measures a cluster whose first particle is the seed. Throws std::invalid_argument for an empty
// cluster.
Analysis analyze(const std::vector<Point>& cluster);

// One JSON object, on one line, without a trailing newline:
// {"particles":N,"extent":{"x_min":..,"x_max":..,"y_min":..,"y_max":..},"max_radius":..,
//  "radius_of_gyration":..,"mass_radius":{"dimension":..,"stderr":..,"r_min":..,"r_max":..,
//  "points":..},"box_counting":{...the same keys...,"window_radius":..}}
// Numbers are written in the shortest form that reads back as the same double; NaN as null.
std::string to_json(const Analysis& analysis);

// The two tables as CSV text: the header line "table,size,count,window", rows "mass_radius,r,N(r),"
// for every sampled radius, then rows "box_count,s,B(s),W(s)" for every box size.
std::string tables_csv(const Analysis& analysis);

}  // namespace dla_tools

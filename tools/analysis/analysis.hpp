// Measurements of a cluster: its size, its extent, its radii, where its centre of mass lies, and
// its fractal dimension estimated three ways. Every fit states the range it was made over, and
// every dimension comes with the local slopes it was taken from, so that a reader can see whether
// the log-log curve is straight there.
//
// Radii are measured from the first particle, the seed, which every program places at the origin;
// the radius of gyration is taken about the centre of mass.
//
// Growth exponent: a cluster file lists its particles in the order they froze, so its first n rows
// are the cluster as it was at n particles. Rg(n), the radius of gyration of the first n particles
// about their own centre of mass, grows as n^beta; beta is the least-squares slope of log Rg
// against log n over n = n_min ... n_max (default: from the larger of 1,000 and 5 % of the
// particles, to all of them; below that the lattice and the first few branches still show), and
// D = 1 / beta. It needs a real arrival order: a file sorted any other way gives a number that
// means something else.
//
// Mass-radius dimension: N(r), the number of particles within distance r of the seed, is sampled
// at radii spaced evenly in log r; the dimension is the least-squares slope of log N against log r
// over r = r_min ... r_max (default 10 lattice units to 0.35 of the maximum radius). Below about
// r = 10 the lattice shows: averaged over DLA clusters the local slope swings between about 1.6
// and 1.72, and a fit from r = 4 reads about 0.01 low. Beyond 0.35 of the maximum radius the
// cluster is still growing and N(r) bends over.
//
// Box-counting dimension: boxes of s x s cells whose centre lies within the window, a disc of
// radius 0.5 of the maximum radius about the seed (the inner part of the cluster, which has
// stopped growing). W(s) is the number of such boxes and B(s) the number that hold a particle, both
// averaged over every placement of the grid (all s x s shifts), which removes the steps that any
// single grid shows on a lattice. Then B/W falls as s^(2 - D). The local dimension at s is 2 minus
// the least-squares slope of log (B/W) against log s over the sizes within a factor 2 either side.
// The dimension is fitted only over a scaling range: the widest run of box sizes, spanning at least
// a factor 3, over which the local dimension stays within a band 0.03 wide. Without one the fit
// reports no scaling range instead of a number; a cluster of 20,000 particles has none (its local
// dimension rises steadily from the scale of the branches, about 1.4 at s = 4, towards 2 where the
// boxes grow as large as the holes of the window).
//
// Fit standard error: the standard error of the least-squares slope from the scatter of the points
// about the line (for D = 1/beta, carried over from beta). The points of one cluster are not
// independent (N(r) and Rg(n) are cumulative), so it says how straight the log-log plot is over the
// range, not how far the dimension of another cluster would lie; clusters of 20,000 particles
// differ by about 0.04. The spread over an ensemble (lattice-sweep) is the honest error bar.
//
// Radial clusters: most programs release walkers all around the cluster, whose centre of mass then
// stays within about 0.2 radii of gyration of the seed at 20,000 particles (0.7 at 100). Programs
// that release in the first quadrant grow a one-sided cluster whose centre of mass lies about 2
// radii of gyration away; measures taken about the seed then describe a fan, not a radial cluster.
// The cluster counts as radial when its centre of mass lies within kRadialOffsetLimit radii of
// gyration of the seed, judged from kRadialMinParticles particles on (smaller clusters are not
// judged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cluster.hpp"

namespace dla_tools {

inline constexpr double kGrowthMinParticles = 1000.0;
inline constexpr double kGrowthMinFraction = 0.05;   // of the particles
inline constexpr double kMassRadiusMin = 10.0;       // lattice units
inline constexpr double kMassRadiusFraction = 0.35;  // of the maximum radius
inline constexpr int kSamplesPerOctave = 8;          // sizes n, radii r and box sizes s
inline constexpr double kLocalSlopeReach = 2.0;      // local slopes fit points within this factor
inline constexpr double kBoxWindowFraction = 0.5;    // of the maximum radius
inline constexpr double kBoxMaxFraction = 0.25;      // largest box fitted, of the window radius
inline constexpr double kScalingBand = 0.03;         // spread of the local dimension allowed
inline constexpr double kScalingMinFactor = 3.0;     // smallest span of a scaling range
inline constexpr double kRadialOffsetLimit = 1.0;    // radii of gyration
inline constexpr std::size_t kRadialMinParticles = 100;
// The widest box-counting frame, in cells (its bits then take 2 GiB; a 10^8-particle cluster's
// frame is about 85,000 cells wide).
inline constexpr std::int64_t kMaxWindowCells = 131072;

inline constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

// The ranges the fits are made over; an unset (NaN) limit takes its default.
struct FitRanges {
  double n_min = kUnset;  // particles; default the larger of 1,000 and 5 % of them
  double n_max = kUnset;  // default all particles
  double r_min = kUnset;  // lattice units; default kMassRadiusMin
  double r_max = kUnset;  // default kMassRadiusFraction of the maximum radius
};

enum class FitStatus {
  fitted,
  too_small,         // fewer than 3 points in the range (for the mass-radius fit: fewer than
                     // 3 different counts there), or too few box sizes to look for one
  no_scaling_range,  // box counting: the local dimension is nowhere flat over a factor 3
  too_wide,          // box counting: the window spans more than kMaxWindowCells cells
};

// A straight-line fit of log-log data over [lo, hi] (sizes n, radii r or box sizes s: the first
// and last point fitted, or the range asked for when no point lies in it).
struct Fit {
  FitStatus status = FitStatus::too_small;
  double dimension = kUnset;
  double fit_stderr = kUnset;  // standard error of the fitted slope, as an error of the dimension
  double lo = kUnset;
  double hi = kUnset;
  std::size_t points = 0;
};

struct Growth {
  Fit fit;  // the dimension 1 / beta
  double beta = kUnset;
  double beta_fit_stderr = kUnset;
};

struct BoxCounting {
  Fit fit;
  double window_radius = 0;
  // The box sizes searched for a scaling range (those with a local dimension, up to
  // kBoxMaxFraction of the window radius), and the widest span over which the local dimension
  // stayed within kScalingBand (a factor; the scaling range when it is at least kScalingMinFactor).
  double searched_min = kUnset;
  double searched_max = kUnset;
  double widest_flat = kUnset;
};

// Rg(n): the radius of gyration of the first n particles.
struct GyrationAtSize {
  std::size_t particles;
  double radius_of_gyration;
  double local_dimension;  // 1 / local slope of log Rg on log n; NaN where undefined
};

// N(r): particles within distance r of the seed.
struct MassAtRadius {
  double radius;
  std::size_t particles;
  double local_dimension;  // local slope of log N on log r
};

// Boxes of s x s cells with their centre in the window: W(s) in all, B(s) holding a particle (means
// over every placement of the grid).
struct BoxCount {
  std::int64_t box_size;
  double occupied;         // B(s)
  double in_window;        // W(s)
  double local_dimension;  // 2 - local slope of log (B/W) on log s
};

struct Analysis {
  std::size_t particles;
  std::int32_t x_min, x_max, y_min, y_max;
  double max_radius;           // largest distance of a particle from the seed
  double radius_of_gyration;   // root mean square distance from the centre of mass
  double centre_x, centre_y;   // the centre of mass, in lattice coordinates
  double centre_offset;        // its distance from the seed, in radii of gyration (0 for one site)
  std::optional<bool> radial;  // unset below kRadialMinParticles particles
  Growth growth;
  Fit mass_radius;
  BoxCounting box_counting;
  std::vector<GyrationAtSize> growth_table;  // n = 1, 2, ... spaced evenly in log n, and n = N
  std::vector<MassAtRadius> mass_table;      // every sampled radius, 1 up to the maximum radius
  std::vector<BoxCount> box_table;           // every box size from 1 up to half the window radius
};

// Measures a cluster whose first particle is the seed and whose rows are in arrival order. Throws
// std::invalid_argument for an empty cluster.
Analysis analyze(std::span<const Point> cluster, const FitRanges& ranges = {});

// The status as text: "fitted", "too_small", "no_scaling_range", "too_wide".
const char* status_name(FitStatus status);

// One JSON object, on one line, without a trailing newline:
// {"particles":N,"extent":{"x_min":..,"x_max":..,"y_min":..,"y_max":..},"max_radius":..,
//  "radius_of_gyration":..,"centre_of_mass":{"x":..,"y":..},"centre_offset":..,"radial":..,
//  "growth":{"status":..,"dimension":..,"fit_stderr":..,"beta":..,"beta_fit_stderr":..,
//            "n_min":..,"n_max":..,"points":..},
//  "mass_radius":{"status":..,"dimension":..,"fit_stderr":..,"r_min":..,"r_max":..,"points":..},
//  "box_counting":{"status":..,"dimension":..,"fit_stderr":..,"s_min":..,"s_max":..,"points":..,
//                  "searched_s_min":..,"searched_s_max":..,"widest_flat_factor":..,
//                  "window_radius":..}}
// Numbers are written in the shortest form that reads back as the same double; NaN (and an unset
// "radial") as null.
std::string to_json(const Analysis& analysis);

// The three tables as CSV text: the header line "table,size,value,window,local_dimension", rows
// "mass_radius,r,N(r),,D" for every sampled radius, "box_count,s,B(s),W(s),D" for every box size,
// and "growth,n,Rg(n),,D" for every sampled size. An undefined local dimension is an empty field.
std::string tables_csv(const Analysis& analysis);

}  // namespace dla_tools

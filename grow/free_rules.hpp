// The launch and the returns of the killing-free model, and the bound on their error.
//
// A walker coming from infinity is started on a ring far enough out that where it is started no
// longer matters, and a walker that wanders beyond a return circle is put back on that ring where
// a walker from its position would first reach it; in between it walks by the exact rules.
//
//   launch  at angle 2 pi u and radius rho + 2 g (u uniform, g a standard normal cut at 8),
//           rounded to the nearest site;
//   return  from z with |z| >= 4 rho: a radius rho' = rho + 2 g as above, then the point where
//           Brownian motion from z first meets the circle of radius rho' (the exterior Poisson
//           kernel, drawn exactly as the image of a uniform angle under a disc automorphism),
//           rounded to the nearest site.
//
// Why this is the arrival law from infinity up to a small bound. Let S be the sticky sites, all
// within R of the origin. For any set of arrival sites, the probability U(z) that a walker from
// z arrives there is bounded and harmonic off S, so U(z) - U(inf) = sum over y in S of
// s(y) a(z - y) with sum s = 0, a the lattice potential kernel,
// a(x) = (2/pi) log|x| + const - cos(4 phi) / (6 pi |x|^2) + O(|x|^-4). The logarithm averages
// exactly to the same value over any ring law that is rotation-invariant (launch) or over the
// exterior Poisson kernel (return), so only the lattice correction and the rounding remain. The
// smooth radial profile makes every rounding term but the fourth moment of a uniform cell offset
// vanish (its Fourier weight at lattice frequencies is below e^-79), and that one is of order
// R / rho^5. The correction term, with the dipole moment of a bounded harmonic function at most
// 4R, gives a total variation error per launch or return of at most R / (rho - R)^3 to first
// order (for the launch, whose law has the square lattice's symmetry, the first order even
// vanishes; the figure is conservative). With
//
//   R = a ladder value (8 x 2^(i/8)) at or above the cluster radius + 1,
//   rho = R + max(R / 2, (R / 1e-7)^(1/3)), return circle 4 rho,
//
// each launch costs at most 1e-7 in total variation and each return at most 2 x 1e-7 / 27; README
// states the measured number of returns per particle (about 0.5), so the arrival law of every
// particle is within 2e-7 of that from infinity. The ladder keeps the launch and return circles
// fixed for one eighth of an octave of cluster growth at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace grow {

struct FreeEpoch {
  double radius = 0.0;          // R: the ladder value
  double launch = 0.0;          // rho
  double return_radius = 0.0;   // 4 rho
  double return_squared = 0.0;  // (4 rho)^2
  double bound = 0.0;           // R / (rho - R)^3, the per-launch bound

  // The epoch for a cluster of the given radius (largest distance of a particle from the origin).
  static FreeEpoch for_cluster(double cluster_radius) {
    const double sticky = cluster_radius + 1.0;
    FreeEpoch e;
    int i = 0;
    while (8.0 * std::exp2(i / 8.0) < sticky) ++i;
    e.radius = 8.0 * std::exp2(i / 8.0);
    e.launch = e.radius + std::max(e.radius / 2, std::cbrt(e.radius / kLaunchBound));
    e.return_radius = 4.0 * e.launch;
    e.return_squared = e.return_radius * e.return_radius;
    const double gap = e.launch - e.radius;
    e.bound = e.radius / (gap * gap * gap);
    return e;
  }

  static constexpr double kLaunchBound = 1e-7;
  static constexpr double kProfileWidth = 2.0;  // standard deviation of the ring's radius
};

namespace free_rules {

struct Point {
  std::int64_t x;
  std::int64_t y;
};

inline std::int64_t nearest(double v) {
  return static_cast<std::int64_t>(std::floor(v + 0.5));
}

// rho + 2 g, g a standard normal (Box-Muller) cut at |g| <= 8.
template <class Stream>
double ring_radius(const FreeEpoch& epoch, Stream& stream) {
  for (;;) {
    const double u = stream.uniform01();
    const double v = stream.uniform01();
    const double g = std::sqrt(-2.0 * std::log1p(-u)) * std::cos(2.0 * std::numbers::pi * v);
    if (std::fabs(g) <= 8.0) return epoch.launch + FreeEpoch::kProfileWidth * g;
  }
}

template <class Stream>
Point launch(const FreeEpoch& epoch, Stream& stream) {
  const double rho = ring_radius(epoch, stream);
  const double angle = 2.0 * std::numbers::pi * stream.uniform01();
  return {nearest(rho * std::cos(angle)), nearest(rho * std::sin(angle))};
}

// From (x, y) beyond the return circle to where Brownian motion first meets a ring circle.
template <class Stream>
Point return_from(const FreeEpoch& epoch, std::int64_t x, std::int64_t y, Stream& stream) {
  const double rho = ring_radius(epoch, stream);
  const double angle = 2.0 * std::numbers::pi * stream.uniform01();
  // The inverse point of z in the unit disc: a = rho z / |z|^2; the harmonic measure of the
  // circle seen from z is that of the unit circle seen from a, the image of the uniform angle
  // under w = (u + a) / (1 + conj(a) u).
  const double zx = static_cast<double>(x);
  const double zy = static_cast<double>(y);
  const double scale = rho / (zx * zx + zy * zy);
  const double ax = scale * zx;
  const double ay = scale * zy;
  const double ux = std::cos(angle);
  const double uy = std::sin(angle);
  const double nx = ux + ax;
  const double ny = uy + ay;
  const double dx = 1.0 + (ax * ux + ay * uy);  // 1 + conj(a) u
  const double dy = ax * uy - ay * ux;
  const double norm = dx * dx + dy * dy;
  const double wx = (nx * dx + ny * dy) / norm;
  const double wy = (ny * dx - nx * dy) / norm;
  return {nearest(rho * wx), nearest(rho * wy)};
}

}  // namespace free_rules
}  // namespace grow

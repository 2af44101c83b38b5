#include "analysis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace dla_tools {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxBoxesAcross = 8192.0;

// Least-squares slope of y on x with its standard error, over the points whose x lies in
// [log lo, log hi]. `xs` and `ys` are already logarithms.
Fit fit_slope(const std::vector<double>& xs, const std::vector<double>& ys,
              const std::vector<double>& range_values, double lo, double hi) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (range_values[i] >= lo && range_values[i] <= hi) chosen.push_back(i);
  }
  Fit fit{kNaN, kNaN, lo, hi, chosen.size()};
  if (!chosen.empty()) {
    fit.r_min = range_values[chosen.front()];
    fit.r_max = range_values[chosen.back()];
  }
  if (chosen.size() < 3) return fit;
  const double n = static_cast<double>(chosen.size());
  double mean_x = 0.0;
  double mean_y = 0.0;
  for (const std::size_t i : chosen) {
    mean_x += xs[i];
    mean_y += ys[i];
  }
  mean_x /= n;
  mean_y /= n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (const std::size_t i : chosen) {
    sxx += (xs[i] - mean_x) * (xs[i] - mean_x);
    sxy += (xs[i] - mean_x) * (ys[i] - mean_y);
  }
  const double slope = sxy / sxx;
  double ssr = 0.0;
  for (const std::size_t i : chosen) {
    const double residual = ys[i] - mean_y - slope * (xs[i] - mean_x);
    ssr += residual * residual;
  }
  fit.dimension = slope;
  fit.stderr_ = std::sqrt(ssr / (n - 2.0) / sxx);
  return fit;
}

// Floor division for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t s) {
  return a >= 0 ? a / s : -((-a + s - 1) / s);
}

// One placement of the box grid: boxes of s cells, shifted by (ox, oy) cells, so that box (bx, by)
// covers x from bx * s - ox to bx * s - ox + s - 1 (coordinates relative to the seed), and the
// window of radius rho about the seed.
class BoxGrid {
 public:
  BoxGrid(std::int64_t s, std::int64_t ox, std::int64_t oy, double rho)
      : s_(s),
        ox_(ox),
        oy_(oy),
        rho_squared_(rho * rho),
        reach_(static_cast<std::int64_t>(std::ceil(rho / static_cast<double>(s))) + 2) {}

  std::int64_t reach() const { return reach_; }
  std::int64_t box_x(std::int64_t x) const { return floor_div(x + ox_, s_); }
  std::int64_t box_y(std::int64_t y) const { return floor_div(y + oy_, s_); }

  // Whether the centre of box (bx, by) lies within the window.
  bool inside(std::int64_t bx, std::int64_t by) const {
    const double cx = centre(bx, ox_);
    const double cy = centre(by, oy_);
    return cx * cx + cy * cy <= rho_squared_;
  }

  // W: the boxes whose centre lies within the window, counted column by column from the square
  // root and then settled with the same test that inside() makes.
  std::size_t boxes_in_window() const {
    std::size_t total = 0;
    const double s = static_cast<double>(s_);
    for (std::int64_t bx = -reach_; bx <= reach_; ++bx) {
      const double cx = centre(bx, ox_);
      if (cx * cx > rho_squared_) continue;
      const double h = std::sqrt(rho_squared_ - cx * cx);
      const double shift = static_cast<double>(oy_) - (s - 1.0) / 2.0;
      auto lo = static_cast<std::int64_t>(std::ceil((-h + shift) / s));
      auto hi = static_cast<std::int64_t>(std::floor((h + shift) / s));
      while (lo <= hi && !inside(bx, lo)) ++lo;
      while (inside(bx, lo - 1)) --lo;
      while (hi >= lo && !inside(bx, hi)) --hi;
      while (inside(bx, hi + 1)) ++hi;
      if (hi >= lo) total += static_cast<std::size_t>(hi - lo + 1);
    }
    return total;
  }

 private:
  double centre(std::int64_t b, std::int64_t offset) const {
    return static_cast<double>(b * s_ - offset) + static_cast<double>(s_ - 1) / 2.0;
  }
  std::int64_t s_, ox_, oy_;
  double rho_squared_;
  std::int64_t reach_;
};

// B: the boxes of `grid` within the window that hold one of the points (seed-relative).
std::size_t occupied_boxes(const std::vector<std::int64_t>& xs, const std::vector<std::int64_t>& ys,
                           const BoxGrid& grid, std::vector<std::uint64_t>& bitmap) {
  const std::int64_t reach = grid.reach();
  const auto side = static_cast<std::uint64_t>(2 * reach + 1);
  bitmap.assign((side * side + 63) / 64, 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const std::int64_t bx = grid.box_x(xs[i]);
    const std::int64_t by = grid.box_y(ys[i]);
    if (bx < -reach || bx > reach || by < -reach || by > reach || !grid.inside(bx, by)) continue;
    const auto bit =
        static_cast<std::uint64_t>(by + reach) * side + static_cast<std::uint64_t>(bx + reach);
    std::uint64_t& word = bitmap[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    count += (word & mask) == 0;
    word |= mask;
  }
  return count;
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_fit(std::string& out, const char* key, const Fit& fit) {
  out += '"';
  out += key;
  out += "\":{\"dimension\":";
  append_number(out, fit.dimension);
  out += ",\"stderr\":";
  append_number(out, fit.stderr_);
  out += ",\"r_min\":";
  append_number(out, fit.r_min);
  out += ",\"r_max\":";
  append_number(out, fit.r_max);
  out += ",\"points\":" + std::to_string(fit.points) + "}";
}

}  // namespace

Analysis analyze(const std::vector<Point>& cluster) {
  if (cluster.empty()) throw std::invalid_argument("an empty cluster has nothing to measure");
  Analysis result{};
  result.particles = cluster.size();
  result.x_min = result.x_max = cluster.front().x;
  result.y_min = result.y_max = cluster.front().y;
  for (const Point& p : cluster) {
    result.x_min = std::min(result.x_min, p.x);
    result.x_max = std::max(result.x_max, p.x);
    result.y_min = std::min(result.y_min, p.y);
    result.y_max = std::max(result.y_max, p.y);
  }

  // Distances from the seed, squared and exact in 64 bits (coordinates may span the full 32-bit
  // range, whose differences do not fit in 32 bits).
  const Point seed = cluster.front();
  std::vector<double> squared;
  squared.reserve(cluster.size());
  double sum_x = 0.0;
  double sum_y = 0.0;
  for (const Point& p : cluster) {
    const double dx = static_cast<double>(std::int64_t{p.x} - seed.x);
    const double dy = static_cast<double>(std::int64_t{p.y} - seed.y);
    squared.push_back(dx * dx + dy * dy);
    sum_x += static_cast<double>(p.x);
    sum_y += static_cast<double>(p.y);
  }
  std::sort(squared.begin(), squared.end());
  result.max_radius = std::sqrt(squared.back());

  const double n = static_cast<double>(cluster.size());
  const double centre_x = sum_x / n;
  const double centre_y = sum_y / n;
  double sum_squares = 0.0;
  for (const Point& p : cluster) {
    const double dx = static_cast<double>(p.x) - centre_x;
    const double dy = static_cast<double>(p.y) - centre_y;
    sum_squares += dx * dx + dy * dy;
  }
  result.radius_of_gyration = std::sqrt(sum_squares / n);

  // N(r) at r = 2^(k / samples per octave), from 1 up to the maximum radius.
  std::vector<double> log_r;
  std::vector<double> log_n;
  std::vector<double> radii;
  for (int k = 0;; ++k) {
    const double r = std::exp2(static_cast<double>(k) / kMassRadiusSamplesPerOctave);
    if (r > result.max_radius) break;
    const double r_squared = r * r;
    const auto count = static_cast<std::size_t>(
        std::upper_bound(squared.begin(), squared.end(), r_squared) - squared.begin());
    result.mass_table.push_back({r, count});
    radii.push_back(r);
    log_r.push_back(std::log(r));
    log_n.push_back(std::log(static_cast<double>(count)));
  }
  result.mass_radius =
      fit_slope(log_r, log_n, radii, kMassRadiusMin, kMassRadiusFraction * result.max_radius);

  // B(s) and W(s) at quarter-octave box sizes from 1 up to the window radius. Only particles
  // within reach of the window's boxes take part.
  const double rho = kBoxWindowFraction * result.max_radius;
  result.box_window_radius = rho;
  std::vector<std::int64_t> near_x;
  std::vector<std::int64_t> near_y;
  for (const Point& p : cluster) {
    const std::int64_t x = std::int64_t{p.x} - seed.x;
    const std::int64_t y = std::int64_t{p.y} - seed.y;
    if (static_cast<double>(std::max(x < 0 ? -x : x, y < 0 ? -y : y)) <= 2.0 * rho + 1.0) {
      near_x.push_back(x);
      near_y.push_back(y);
    }
  }
  std::vector<double> log_s;
  std::vector<double> log_fraction;
  std::vector<double> sizes;
  std::vector<std::uint64_t> bitmap;
  std::int64_t previous = 0;
  for (int k = 0;; ++k) {
    const std::int64_t s = std::llround(std::exp2(static_cast<double>(k) / kBoxSizesPerOctave));
    if (static_cast<double>(s) > rho) break;
    if (s == previous) continue;
    previous = s;
    // Box grids wider than kMaxBoxesAcross are skipped: only a cluster with a far-flung particle
    // (beyond any lattice the programs use) makes one, and its small boxes would cost gigabytes.
    if (rho / static_cast<double>(s) > kMaxBoxesAcross / 2.0) continue;
    std::size_t occupied = 0;
    std::size_t in_window = 0;
    int placements = 0;
    for (int i = 0; i < kBoxOffsets; ++i) {
      const std::int64_t ox = s * i / kBoxOffsets;
      if (i > 0 && ox == s * (i - 1) / kBoxOffsets) continue;
      for (int j = 0; j < kBoxOffsets; ++j) {
        const std::int64_t oy = s * j / kBoxOffsets;
        if (j > 0 && oy == s * (j - 1) / kBoxOffsets) continue;
        const BoxGrid grid(s, ox, oy, rho);
        occupied += occupied_boxes(near_x, near_y, grid, bitmap);
        in_window += grid.boxes_in_window();
        ++placements;
      }
    }
    const double mean_occupied = static_cast<double>(occupied) / placements;
    const double mean_in_window = static_cast<double>(in_window) / placements;
    result.box_table.push_back({s, mean_occupied, mean_in_window});
    if (occupied == 0 || in_window == 0) continue;
    sizes.push_back(static_cast<double>(s));
    log_s.push_back(std::log(static_cast<double>(s)));
    log_fraction.push_back(std::log(mean_occupied / mean_in_window));
  }
  // The occupied fraction falls as s^(2 - D).
  result.box_counting = fit_slope(log_s, log_fraction, sizes, kBoxMin, kBoxMaxFraction * rho);
  result.box_counting.dimension = 2.0 - result.box_counting.dimension;
  return result;
}

std::string to_json(const Analysis& a) {
  std::string out = "{\"particles\":" + std::to_string(a.particles);
  out += ",\"extent\":{\"x_min\":" + std::to_string(a.x_min) +
         ",\"x_max\":" + std::to_string(a.x_max) + ",\"y_min\":" + std::to_string(a.y_min) +
         ",\"y_max\":" + std::to_string(a.y_max) + "}";
  out += ",\"max_radius\":";
  append_number(out, a.max_radius);
  out += ",\"radius_of_gyration\":";
  append_number(out, a.radius_of_gyration);
  out += ',';
  append_fit(out, "mass_radius", a.mass_radius);
  out += ',';
  append_fit(out, "box_counting", a.box_counting);
  out.pop_back();  // reopen the box-counting object for its window
  out += ",\"window_radius\":";
  append_number(out, a.box_window_radius);
  out += "}}";
  return out;
}

std::string tables_csv(const Analysis& a) {
  std::string out = "table,size,count,window\n";
  for (const MassAtRadius& row : a.mass_table) {
    out += "mass_radius,";
    append_number(out, row.radius);
    out += ',' + std::to_string(row.particles) + ",\n";
  }
  for (const BoxCount& row : a.box_table) {
    out += "box_count," + std::to_string(row.box_size) + ',';
    append_number(out, row.occupied);
    out += ',';
    append_number(out, row.in_window);
    out += '\n';
  }
  return out;
}

}  // namespace dla_tools

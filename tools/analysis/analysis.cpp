#include "analysis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace dla_tools {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

  // B(s) for s = 1, 2, 4, ... until one box holds the whole cluster. Each size's occupied boxes
  // come from halving the coordinates of the previous size's, so only the first pass sees every
  // particle.
  const std::int64_t width = std::int64_t{result.x_max} - result.x_min + 1;
  const std::int64_t height = std::int64_t{result.y_max} - result.y_min + 1;
  const std::int64_t side = std::max(width, height);
  std::vector<std::uint64_t> boxes;
  boxes.reserve(cluster.size());
  for (const Point& p : cluster) {
    const auto bx = static_cast<std::uint64_t>(std::int64_t{p.x} - result.x_min);
    const auto by = static_cast<std::uint64_t>(std::int64_t{p.y} - result.y_min);
    boxes.push_back(bx << 32 | by);
  }
  std::vector<double> log_s;
  std::vector<double> log_b;
  std::vector<double> sizes;
  for (std::int64_t s = 1;; s *= 2) {
    std::sort(boxes.begin(), boxes.end());
    boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
    result.box_table.push_back({s, boxes.size()});
    sizes.push_back(static_cast<double>(s));
    log_s.push_back(-std::log(static_cast<double>(s)));
    log_b.push_back(std::log(static_cast<double>(boxes.size())));
    if (s >= side) break;
    for (std::uint64_t& key : boxes) {
      key = ((key >> 33) << 32) | ((key & 0xffffffffU) >> 1);
    }
  }
  result.box_counting =
      fit_slope(log_s, log_b, sizes, 2.0, kBoxFraction * static_cast<double>(side));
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
  out += '}';
  return out;
}

std::string tables_csv(const Analysis& a) {
  std::string out = "table,size,count\n";
  for (const MassAtRadius& row : a.mass_table) {
    out += "mass_radius,";
    append_number(out, row.radius);
    out += ',' + std::to_string(row.particles) + '\n';
  }
  for (const BoxCount& row : a.box_table) {
    out += "box_count," + std::to_string(row.box_size) + ',' + std::to_string(row.boxes) + '\n';
  }
  return out;
}

}  // namespace dla_tools

#include "analysis.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "json_text.hpp"

namespace dla_tools {
namespace {

// Least-squares slope of y on x over the points [first, last) whose y is finite, with the
// standard error of the slope. `xs` and `ys` are already logarithms.
struct Line {
  double slope = kUnset;
  double stderr_ = kUnset;
  std::size_t points = 0;
};

Line fit_line(const std::vector<double>& xs, const std::vector<double>& ys, std::size_t first,
              std::size_t last) {
  Line line;
  double mean_x = 0.0;
  double mean_y = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    if (!std::isfinite(ys[i])) continue;
    mean_x += xs[i];
    mean_y += ys[i];
    ++line.points;
  }
  if (line.points < 3) return line;
  const double n = static_cast<double>(line.points);
  mean_x /= n;
  mean_y /= n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    if (!std::isfinite(ys[i])) continue;
    sxx += (xs[i] - mean_x) * (xs[i] - mean_x);
    sxy += (xs[i] - mean_x) * (ys[i] - mean_y);
  }
  line.slope = sxy / sxx;
  double ssr = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    if (!std::isfinite(ys[i])) continue;
    const double residual = ys[i] - mean_y - line.slope * (xs[i] - mean_x);
    ssr += residual * residual;
  }
  line.stderr_ = std::sqrt(ssr / (n - 2.0) / sxx);
  return line;
}

// The local slope at every point: the fit over the points within a factor kLocalSlopeReach either
// side (x is a logarithm, so within log kLocalSlopeReach of it).
std::vector<double> local_slopes(const std::vector<double>& xs, const std::vector<double>& ys) {
  const double reach = std::log(kLocalSlopeReach) + 1e-9;
  std::vector<double> slopes(xs.size(), kUnset);
  std::size_t first = 0;
  std::size_t last = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    while (xs[i] - xs[first] > reach) ++first;
    while (last < xs.size() && xs[last] - xs[i] <= reach) ++last;
    if (std::isfinite(ys[i])) slopes[i] = fit_line(xs, ys, first, last).slope;
  }
  return slopes;
}

// The points whose range value lies in [lo, hi], as [first, last).
std::pair<std::size_t, std::size_t> points_within(const std::vector<double>& values, double lo,
                                                  double hi) {
  std::size_t first = 0;
  while (first < values.size() && values[first] < lo) ++first;
  std::size_t last = first;
  while (last < values.size() && values[last] <= hi) ++last;
  return {first, last};
}

// Fits the points [first, last) and states the range; `to_dimension` turns the slope into a
// dimension and `stderr_factor` its standard error.
template <typename ToDimension>
Fit fit_range(const std::vector<double>& xs, const std::vector<double>& ys,
              const std::vector<double>& values, std::size_t first, std::size_t last, double lo,
              double hi, ToDimension to_dimension) {
  Fit fit;
  fit.lo = lo;
  fit.hi = hi;
  if (first < last) {
    fit.lo = values[first];
    fit.hi = values[last - 1];
  }
  const Line line = fit_line(xs, ys, first, last);
  fit.points = line.points;
  if (line.points < 3) {
    fit.points = last - first;
    return fit;
  }

  fit.status = FitStatus::fitted;
  const auto [dimension, error] = to_dimension(line);
  fit.dimension = dimension;
  fit.fit_stderr = error;
  return fit;
}

// Sizes 1, 2, 3, ... spaced evenly in log: the distinct values of round(2^(k / kSamplesPerOctave))
// up to `limit`.
std::vector<std::int64_t> log_spaced(double limit) {
  std::vector<std::int64_t> sizes;
  for (int k = 0;; ++k) {
    const std::int64_t s = std::llround(std::exp2(static_cast<double>(k) / kSamplesPerOctave));
    if (static_cast<double>(s) > limit) break;
    if (sizes.empty() || sizes.back() != s) sizes.push_back(s);
  }
  return sizes;
}

// ---- Growth ------------------------------------------------------------------------------------

void measure_growth(std::span<const Point> cluster, const FitRanges& ranges, Analysis& result) {
  const std::size_t n_total = cluster.size();
  std::vector<std::int64_t> sizes = log_spaced(static_cast<double>(n_total));
  if (sizes.back() != static_cast<std::int64_t>(n_total))
    sizes.push_back(static_cast<std::int64_t>(n_total));

  // Running mean and sum of squared deviations (Welford), seed-relative so that they stay exact
  // for coordinates far from the origin.
  const Point seed = cluster.front();
  double mean_x = 0.0;
  double mean_y = 0.0;
  double squares = 0.0;
  std::vector<double> log_n;
  std::vector<double> log_rg;
  std::vector<double> values;
  std::size_t next = 0;
  for (std::size_t i = 0; i < n_total; ++i) {
    const double x = static_cast<double>(std::int64_t{cluster[i].x} - seed.x);
    const double y = static_cast<double>(std::int64_t{cluster[i].y} - seed.y);
    const double count = static_cast<double>(i + 1);
    const double dx = x - mean_x;
    const double dy = y - mean_y;
    mean_x += dx / count;
    mean_y += dy / count;
    squares += dx * (x - mean_x) + dy * (y - mean_y);
    if (static_cast<std::int64_t>(i + 1) != sizes[next]) continue;
    const double rg = std::sqrt(std::max(squares, 0.0) / count);
    result.growth_table.push_back({i + 1, rg, kUnset});
    values.push_back(count);
    log_n.push_back(std::log(count));
    log_rg.push_back(rg > 0.0 ? std::log(rg) : kUnset);
    ++next;
  }
  const std::vector<double> slopes = local_slopes(log_n, log_rg);
  for (std::size_t i = 0; i < slopes.size(); ++i)
    if (slopes[i] > 0.0) result.growth_table[i].local_dimension = 1.0 / slopes[i];

  const double n = static_cast<double>(n_total);
  const double lo = std::isnan(ranges.n_min)
                        ? std::max(kGrowthMinParticles, std::ceil(kGrowthMinFraction * n))
                        : ranges.n_min;
  const double hi = std::isnan(ranges.n_max) ? n : ranges.n_max;
  const auto [first, last] = points_within(values, lo, hi);
  Growth& growth = result.growth;
  growth.fit = fit_range(log_n, log_rg, values, first, last, lo, hi, [&](const Line& line) {
    growth.beta = line.slope;
    growth.beta_fit_stderr = line.stderr_;
    return std::pair{1.0 / line.slope, line.stderr_ / (line.slope * line.slope)};
  });
}

// ---- Mass-radius -------------------------------------------------------------------------------

void measure_mass_radius(const std::vector<double>& squared, const FitRanges& ranges,
                         Analysis& result) {
  std::vector<double> log_r;
  std::vector<double> log_n;
  std::vector<double> radii;
  for (int k = 0;; ++k) {
    const double r = std::exp2(static_cast<double>(k) / kSamplesPerOctave);
    if (r > result.max_radius) break;
    const auto count = static_cast<std::size_t>(
        std::upper_bound(squared.begin(), squared.end(), r * r) - squared.begin());
    result.mass_table.push_back({r, count, kUnset});
    radii.push_back(r);
    log_r.push_back(std::log(r));
    log_n.push_back(std::log(static_cast<double>(count)));
  }
  const std::vector<double> slopes = local_slopes(log_r, log_n);
  for (std::size_t i = 0; i < slopes.size(); ++i) result.mass_table[i].local_dimension = slopes[i];

  const double lo = std::isnan(ranges.r_min) ? kMassRadiusMin : ranges.r_min;
  const double hi =
      std::isnan(ranges.r_max) ? kMassRadiusFraction * result.max_radius : ranges.r_max;
  const auto [first, last] = points_within(radii, lo, hi);
  result.mass_radius = fit_range(log_r, log_n, radii, first, last, lo, hi, [](const Line& line) {
    return std::pair{line.slope, line.stderr_};
  });
  // N(r) must grow over the range: a lone particle far from the seed spans a wide range of radii
  // over which N(r) stays 1, and a slope of 0 there would measure the sampling, not the cluster.
  std::vector<double> seen;
  for (std::size_t i = first; i < last && seen.size() < 3; ++i) {
    if (std::find(seen.begin(), seen.end(), log_n[i]) == seen.end()) seen.push_back(log_n[i]);
  }
  if (result.mass_radius.status == FitStatus::fitted && seen.size() < 3) {
    result.mass_radius.status = FitStatus::too_small;
    result.mass_radius.dimension = kUnset;
    result.mass_radius.fit_stderr = kUnset;
  }
}

// ---- Box counting ------------------------------------------------------------------------------

// A square frame of cells, x and y from -half to +half about the seed, as rows of 64-bit words
// (bit i of row j is the cell (i - half, j - half)).
class CellFrame {
 public:
  explicit CellFrame(std::int64_t half)
      : half_(half),
        side_(2 * half + 1),
        words_(static_cast<std::size_t>((side_ + 63) / 64)),
        bits_(words_ * static_cast<std::size_t>(side_), 0) {}

  std::int64_t half() const { return half_; }
  std::int64_t side() const { return side_; }
  std::size_t words() const { return words_; }
  std::uint64_t* row(std::int64_t j) { return bits_.data() + static_cast<std::size_t>(j) * words_; }
  const std::uint64_t* row(std::int64_t j) const {
    return bits_.data() + static_cast<std::size_t>(j) * words_;
  }

  void set(std::int64_t x, std::int64_t y) {
    const auto i = static_cast<std::uint64_t>(x + half_);
    row(y + half_)[i / 64] |= std::uint64_t{1} << (i % 64);
  }

  // Turns every cell into "an s x s box with this cell as its lowest corner holds a set cell": a
  // dilation along x and then along y, each by doubling (boxes of 1, 2, 4, ... cells, then one
  // last overlapping step to s). Dilations compose: boxes of a, dilated by b, are boxes of
  // a + b - 1 (also at the frame's far edges, where both see only the cells within it).
  void dilate(std::int64_t s) {
    for (std::int64_t j = 0; j < side_; ++j) {
      std::uint64_t* words = row(j);
      std::int64_t covered = 1;
      while (covered < s) {
        const std::int64_t step = std::min(covered, s - covered);
        or_shifted(words, step);
        covered += step;
      }
    }
    std::int64_t covered = 1;
    while (covered < s) {
      const std::int64_t step = std::min(covered, s - covered);
      for (std::int64_t j = 0; j + step < side_; ++j) {
        std::uint64_t* to = row(j);
        const std::uint64_t* from = row(j + step);
        for (std::size_t w = 0; w < words_; ++w) to[w] |= from[w];
      }
      covered += step;
    }
  }

  // Set cells of row j from x = lo to x = hi.
  std::size_t count(std::int64_t j, std::int64_t lo, std::int64_t hi) const {
    const std::uint64_t* words = row(j);
    const auto first = static_cast<std::uint64_t>(lo + half_);
    const auto last = static_cast<std::uint64_t>(hi + half_);
    std::size_t total = 0;
    for (std::uint64_t w = first / 64; w <= last / 64; ++w) {
      std::uint64_t word = words[w];
      if (w == first / 64) word &= ~std::uint64_t{0} << (first % 64);
      if (w == last / 64 && last % 64 != 63) word &= (std::uint64_t{1} << (last % 64 + 1)) - 1;
      total += static_cast<std::size_t>(std::popcount(word));
    }
    return total;
  }

 private:
  // Bit i |= bit i + shift, in place: reading upwards only sees bits not yet changed.
  void or_shifted(std::uint64_t* words, std::int64_t shift) const {
    const auto whole = static_cast<std::size_t>(shift / 64);
    const auto part = static_cast<unsigned>(shift % 64);
    for (std::size_t w = 0; w + whole < words_; ++w) {
      std::uint64_t moved = words[w + whole] >> part;
      if (part != 0 && w + whole + 1 < words_) moved |= words[w + whole + 1] << (64 - part);
      words[w] |= moved;
    }
  }

  std::int64_t half_, side_;
  std::size_t words_;
  std::vector<std::uint64_t> bits_;
};

// B(s) and W(s) summed over every placement of the grid. Summed over the s x s shifts of a grid,
// the boxes with their centre in the window are exactly the s x s squares at every lattice
// position whose centre lies in the window, so W counts those positions and B the ones whose
// square holds a particle (`dilated`, the frame after dilate(s), says which).
std::pair<double, double> box_positions(const CellFrame& dilated, std::int64_t s, double rho) {
  const double rho_squared = rho * rho;
  const double to_centre = static_cast<double>(s - 1) / 2.0;
  const auto inside = [&](std::int64_t qx, std::int64_t qy) {
    const double cx = static_cast<double>(qx) + to_centre;
    const double cy = static_cast<double>(qy) + to_centre;
    return cx * cx + cy * cy <= rho_squared;
  };
  double occupied = 0.0;
  double in_window = 0.0;
  const std::int64_t half = dilated.half();
  for (std::int64_t qy = -half; qy <= half; ++qy) {
    const double cy = static_cast<double>(qy) + to_centre;
    if (cy * cy > rho_squared) continue;
    // The positions of the row from the square root, settled with the exact test.
    const double h = std::sqrt(rho_squared - cy * cy);
    auto lo = static_cast<std::int64_t>(std::ceil(-h - to_centre));
    auto hi = static_cast<std::int64_t>(std::floor(h - to_centre));
    while (lo <= hi && !inside(lo, qy)) ++lo;
    while (inside(lo - 1, qy)) --lo;
    while (hi >= lo && !inside(hi, qy)) --hi;
    while (inside(hi + 1, qy)) ++hi;
    if (hi < lo) continue;
    in_window += static_cast<double>(hi - lo + 1);
    occupied += static_cast<double>(dilated.count(qy + half, lo, hi));
  }
  return {occupied, in_window};
}

void measure_box_counting(std::span<const Point> cluster, Analysis& result) {
  BoxCounting& box = result.box_counting;
  const double rho = kBoxWindowFraction * result.max_radius;
  box.window_radius = rho;
  const std::vector<std::int64_t> sizes = log_spaced(rho / 2.0);
  if (sizes.empty()) return;
  // Every cell of a square centred in the window lies within rho + s of the seed.
  const auto half = static_cast<std::int64_t>(std::ceil(rho)) + sizes.back() + 1;
  if (2 * half + 1 > kMaxWindowCells) {
    box.fit.status = FitStatus::too_wide;
    return;
  }
  CellFrame cells(half);
  const Point seed = cluster.front();
  for (const Point& p : cluster) {
    const std::int64_t x = std::int64_t{p.x} - seed.x;
    const std::int64_t y = std::int64_t{p.y} - seed.y;
    if (x >= -half && x <= half && y >= -half && y <= half) cells.set(x, y);
  }

  std::vector<double> log_s;
  std::vector<double> log_fraction;
  std::vector<double> values;
  // One frame, dilated from each size to the next (the sizes grow): no copy, and fewer steps.
  std::int64_t dilated_to = 1;
  for (const std::int64_t s : sizes) {
    cells.dilate(s - dilated_to + 1);
    dilated_to = s;
    const auto [occupied, in_window] = box_positions(cells, s, rho);
    const double placements = static_cast<double>(s) * static_cast<double>(s);
    result.box_table.push_back({s, occupied / placements, in_window / placements, kUnset});
    values.push_back(static_cast<double>(s));
    log_s.push_back(std::log(static_cast<double>(s)));
    log_fraction.push_back(occupied > 0.0 && in_window > 0.0 ? std::log(occupied / in_window)
                                                             : kUnset);
  }
  const std::vector<double> slopes = local_slopes(log_s, log_fraction);
  std::vector<double> local(slopes.size(), kUnset);
  for (std::size_t i = 0; i < slopes.size(); ++i) {
    local[i] = 2.0 - slopes[i];
    result.box_table[i].local_dimension = local[i];
  }

  // The scaling range: among the sizes up to kBoxMaxFraction of the window radius, the widest run
  // of consecutive sizes whose local dimensions all lie within kScalingBand (the smaller sizes
  // win a tie).
  const double largest = kBoxMaxFraction * rho;
  std::size_t best_first = 0;
  std::size_t best_last = 0;
  double widest = 0.0;
  bool searched = false;
  for (std::size_t a = 0; a < local.size() && values[a] <= largest; ++a) {
    if (!std::isfinite(local[a])) continue;
    if (!searched) box.searched_min = values[a];
    searched = true;
    box.searched_max = values[a];
    double low = local[a];
    double high = local[a];
    for (std::size_t b = a; b < local.size() && values[b] <= largest && std::isfinite(local[b]);
         ++b) {
      low = std::min(low, local[b]);
      high = std::max(high, local[b]);
      if (high - low > kScalingBand) break;
      if (values[b] / values[a] > widest) {
        widest = values[b] / values[a];
        best_first = a;
        best_last = b + 1;
      }
    }
  }
  if (!searched) return;
  box.widest_flat = widest;
  if (widest < kScalingMinFactor) {
    box.fit.lo = box.searched_min;
    box.fit.hi = box.searched_max;
    // Too few sizes to span a scaling range at all is a cluster too small to tell.
    if (box.searched_max / box.searched_min >= kScalingMinFactor)
      box.fit.status = FitStatus::no_scaling_range;
    return;
  }
  box.fit = fit_range(log_s, log_fraction, values, best_first, best_last, values[best_first],
                      values[best_last - 1], [](const Line& line) {
                        return std::pair{2.0 - line.slope, line.stderr_};
                      });
}

// ---- Output ------------------------------------------------------------------------------------

// A CSV field: the number, or nothing when it is undefined.
void append_cell(std::string& out, double value) {
  if (std::isfinite(value)) out += json_number(value);
}

}  // namespace

Analysis analyze(std::span<const Point> cluster, const FitRanges& ranges) {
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
    sum_x += dx;
    sum_y += dy;
  }
  std::sort(squared.begin(), squared.end());
  result.max_radius = std::sqrt(squared.back());

  const double n = static_cast<double>(cluster.size());
  const double offset_x = sum_x / n;
  const double offset_y = sum_y / n;
  double sum_squares = 0.0;
  for (const Point& p : cluster) {
    const double dx = static_cast<double>(std::int64_t{p.x} - seed.x) - offset_x;
    const double dy = static_cast<double>(std::int64_t{p.y} - seed.y) - offset_y;
    sum_squares += dx * dx + dy * dy;
  }
  result.radius_of_gyration = std::sqrt(sum_squares / n);
  result.centre_x = static_cast<double>(seed.x) + offset_x;
  result.centre_y = static_cast<double>(seed.y) + offset_y;
  const double offset = std::hypot(offset_x, offset_y);
  result.centre_offset = result.radius_of_gyration > 0.0 ? offset / result.radius_of_gyration : 0.0;
  if (cluster.size() >= kRadialMinParticles)
    result.radial = result.centre_offset <= kRadialOffsetLimit;

  measure_growth(cluster, ranges, result);
  measure_mass_radius(squared, ranges, result);
  measure_box_counting(cluster, result);
  return result;
}

const char* status_name(FitStatus status) {
  switch (status) {
    case FitStatus::fitted:
      return "fitted";
    case FitStatus::too_small:
      return "too_small";
    case FitStatus::no_scaling_range:
      return "no_scaling_range";
    case FitStatus::too_wide:
      return "too_wide";
  }
  return "too_small";
}

std::string to_json(const Analysis& a) {
  // "status", "dimension", "fit_stderr", then the range under the names `lo` and `hi` and the
  // count of points.
  const auto fit_json = [](const Fit& fit, const char* lo, const char* hi) {
    Json out;
    out["status"] = status_name(fit.status);
    out["dimension"] = fit.dimension;
    out["fit_stderr"] = fit.fit_stderr;
    out[lo] = fit.lo;
    out[hi] = fit.hi;
    out["points"] = fit.points;
    return out;
  };
  Json out;
  out["particles"] = a.particles;
  out["extent"] = {{"x_min", a.x_min}, {"x_max", a.x_max}, {"y_min", a.y_min}, {"y_max", a.y_max}};
  out["max_radius"] = a.max_radius;
  out["radius_of_gyration"] = a.radius_of_gyration;
  out["centre_of_mass"] = {{"x", a.centre_x}, {"y", a.centre_y}};
  out["centre_offset"] = a.centre_offset;
  out["radial"] = a.radial ? Json(*a.radial) : Json(nullptr);
  Json& growth = out["growth"] = fit_json(a.growth.fit, "n_min", "n_max");
  growth["beta"] = a.growth.beta;
  growth["beta_fit_stderr"] = a.growth.beta_fit_stderr;
  out["mass_radius"] = fit_json(a.mass_radius, "r_min", "r_max");
  const BoxCounting& box = a.box_counting;
  Json& boxes = out["box_counting"] = fit_json(box.fit, "s_min", "s_max");
  boxes["searched_s_min"] = box.searched_min;
  boxes["searched_s_max"] = box.searched_max;
  boxes["widest_flat_factor"] = box.widest_flat;
  boxes["window_radius"] = box.window_radius;
  return json_text(out);
}

std::string tables_csv(const Analysis& a) {
  std::string out = "table,size,value,window,local_dimension\n";
  // One row: the table's name, then the size as a number, its value, the window (where it has
  // one) and the local dimension.
  const auto row = [&out](const char* table, double size, double value, double window,
                          double local) {
    out += table;
    for (const double field : {size, value, window, local}) {
      out += ',';
      append_cell(out, field);
    }
    out += '\n';
  };
  for (const MassAtRadius& r : a.mass_table)
    row("mass_radius", r.radius, static_cast<double>(r.particles), kUnset, r.local_dimension);
  for (const BoxCount& b : a.box_table)
    row("box_count", static_cast<double>(b.box_size), b.occupied, b.in_window, b.local_dimension);
  for (const GyrationAtSize& g : a.growth_table)
    row("growth", static_cast<double>(g.particles), g.radius_of_gyration, kUnset,
        g.local_dimension);
  return out;
}

}  // namespace dla_tools

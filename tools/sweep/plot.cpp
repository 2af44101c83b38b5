// The summary pictures: the effective dimensions of each row against the stick probability, and
// the radius of gyration against the cluster size for a sweep over sizes, as PNG, SVG or PDF by
// the extension of the path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "chart.hpp"
#include "counted.hpp"
#include "output_file.hpp"
#include "summary.hpp"
#include "task.hpp"

namespace dla_sweep {
namespace {

using dla_tools::Axis;
using dla_tools::Canvas;
using dla_tools::Chart;
using dla_tools::Colour;
using dla_tools::Marker;

constexpr int kWidth = 980;
constexpr int kHeight = 600;
// The plot area spans x from 90 to 650 and y from 50 to 520. The legend starts at 680, which
// leaves it 300 of the 980 units of width.
constexpr double kLeft = 90, kTop = 50, kAreaWidth = 560, kAreaHeight = 470;
constexpr double kLegendX = kLeft + kAreaWidth + 30;

// One way of estimating the dimension. The member pointer picks its value out of a GroupSummary,
// so the same loops serve all the methods.
struct Method {
  const char* label;
  MeanError GroupSummary::*value;
  Marker marker;
  bool filled;
  double shift;  // in stick probability, so that the methods do not hide each other
};

// The shifts spread one row's markers over 0.018, less than the 0.032 between neighbouring series,
// so the markers of two series do not mix.
constexpr Method kMethods[] = {
    {"growth, D = 1/beta", &GroupSummary::growth, Marker::triangle, true, -0.009},
    {"mass-radius", &GroupSummary::mass_radius, Marker::disc, true, 0.0},
    {"box counting", &GroupSummary::box_counting, Marker::square, false, 0.009},
};

// Turns the drawing library's error into FolderError, for which main returns status 3.
void write(Canvas& canvas, const std::string& path) {
  try {
    canvas.write(path);
  } catch (const dla_tools::OutputError& error) {
    throw FolderError(error.what());
  }
}

void title(const Canvas& canvas, const std::string& text) {
  dla_tools::set_source(canvas.cr(), dla_tools::kInk);
  cairo_set_font_size(canvas.cr(), 16);
  dla_tools::text_at(canvas.cr(), kLeft, 16, text, 0, 0);
}

// A range for the values with their error bars, widened by a margin; `fallback` when empty.
std::pair<double, double> span_of(const std::vector<std::pair<double, double>>& bars,
                                  std::pair<double, double> fallback) {
  double low = INFINITY, high = -INFINITY;
  for (const auto& [lo, hi] : bars) {
    // A value that could not be computed is NaN, and one such bar must not decide the range of the
    // axis.
    if (!std::isfinite(lo) || !std::isfinite(hi)) continue;
    low = std::min(low, lo);
    high = std::max(high, hi);
  }
  // low stays above high only when no bar was finite, and then the fallback applies. The margin is
  // added by plot_summary.
  return low <= high ? std::pair{low, high} : fallback;
}

std::pair<double, double> bar_of(const MeanError& m) {
  // Without a finite standard error the bar shrinks to the point itself. A NaN mean stays NaN, and
  // span_of then skips the bar.
  const double e = std::isfinite(m.stderr_) ? m.stderr_ : 0.0;
  return {m.mean - e, m.mean + e};
}

}  // namespace

// Works in two passes: the first groups the rows and collects their bars, because the axis range
// must be known before anything is drawn.
void plot_summary(const Summary& summary, const std::string& path) {
  // One series per program and size measured at; one-sided rows stay out of the picture.
  std::map<std::tuple<std::string, std::size_t>, std::vector<const GroupSummary*>> series;
  std::vector<std::pair<double, double>> bars;
  std::size_t one_sided = 0;
  for (const GroupSummary& g : summary.groups) {
    // Skipped before bars is filled, so rows that are not drawn do not stretch the axis either.
    // They are counted for the note in the legend.
    if (g.radial == false) {
      ++one_sided;
      continue;
    }
    // The map orders series by program and then size, which fixes their colours and legend order.
    // The pointers refer to summary.groups, which outlives this call.
    series[{g.program, g.measured_at}].push_back(&g);
    for (const Method& method : kMethods) bars.push_back(bar_of(g.*method.value));
  }
  auto [low, high] = span_of(bars, {1.0, 2.0});
  // At least 0.05 on each side, so that a narrow range is not blown up. Values from 1.60 to 1.80
  // give 0.05 and an axis from 1.55 to 1.85, while 1.0 to 2.0 gives 0.15.
  const double margin = std::max(0.05, (high - low) * 0.15);

  Canvas canvas(path, kWidth, kHeight);
  title(canvas, "Effective fractal dimension against stick probability");
  // The axis reaches past 0 and 1 to make room for the offsets. With three series a marker lies up
  // to 0.032 + 0.009 = 0.041 from its stick probability.
  Chart chart(canvas.cr(), kLeft, kTop, kAreaWidth, kAreaHeight,
              Axis{-0.06, 1.06, false, "stick probability"},
              Axis{low - margin, high + margin, false, "effective D (mean over the clusters)"});
  chart.draw_axes();
  chart.legend_at(kLegendX, kTop);
  // Each series a little apart from the next, so that sizes at one stick probability stay apart.
  constexpr double kSeriesSpacing = 0.032;
  // Centres the series on the true value: three get -0.032, 0 and 0.032. With no series the result
  // goes unused, as the loop does not run.
  const double first_offset = -kSeriesSpacing * static_cast<double>(series.size() - 1) / 2.0;
  std::size_t n = 0;
  for (const auto& [key, rows] : series) {
    const double offset = first_offset + kSeriesSpacing * static_cast<double>(n);
    // n is advanced here, after offset has used it. The colours start again when there are more
    // series than palette entries.
    const Colour colour = dla_tools::kPalette[n++ % std::size(dla_tools::kPalette)];
    for (const GroupSummary* g : rows) {
      for (const Method& method : kMethods) {
        const MeanError& m = g->*method.value;
        const auto [lo, hi] = bar_of(m);
        const double x = g->stick + offset + method.shift;
        chart.error_bar(x, lo, hi, colour);
        chart.marker(x, m.mean, method.marker, colour, method.filled);
      }
    }
    chart.legend(std::get<0>(key) + ": effective D at N = " + std::to_string(std::get<1>(key)),
                 colour, Marker::disc);
  }
  chart.note("");
  for (const Method& method : kMethods)
    chart.legend(method.label, dla_tools::kInk, method.marker, method.filled);
  chart.note("bars: standard error of the mean");
  chart.note("points are not joined: each stick");
  chart.note("probability is its own ensemble");
  if (one_sided > 0)
    chart.note("not drawn: " + dla_tools::counted(one_sided, "row", "rows") +
               " of one-sided clusters");
  write(canvas, path);
}

// Both axes are logarithmic, so a power law of Rg in N appears as a straight line whose slope is
// the exponent.
void plot_size_series(const Summary& summary, const std::string& path) {
  double n_low = INFINITY, n_high = -INFINITY, rg_low = INFINITY, rg_high = -INFINITY;
  for (const SizeSeries& s : summary.size_series) {
    for (const SizeSeries::Point& p : s.points) {
      n_low = std::min(n_low, p.particles);
      n_high = std::max(n_high, p.particles);
      const auto [lo, hi] = bar_of(p.radius_of_gyration);
      rg_low = std::min(rg_low, lo);
      rg_high = std::max(rg_high, hi);
    }
  }
  // A logarithmic axis needs positive limits and some width. With no points, a single size or a
  // bar that reaches zero, the axes fall back to 1 to 10.
  if (!(n_low < n_high) || !(rg_low > 0)) {
    n_low = 1, n_high = 10, rg_low = 1, rg_high = 10;
  }

  Canvas canvas(path, kWidth, kHeight);
  title(canvas, "Radius of gyration against cluster size");
  Chart chart(
      canvas.cr(), kLeft, kTop, kAreaWidth, kAreaHeight,
      Axis{n_low / 1.3, n_high * 1.3, true, "particles N"},
      Axis{rg_low / 1.3, rg_high * 1.3, true, "radius of gyration (mean over the clusters)"});
  chart.draw_axes();
  chart.legend_at(kLegendX, kTop);
  std::size_t n = 0;
  for (const SizeSeries& s : summary.size_series) {
    const Colour colour = dla_tools::kPalette[n++ % std::size(dla_tools::kPalette)];
    // A least-squares line passes through the mean of its points, here the mean of the logarithms,
    // so these means and the slope are enough to draw it.
    double mean_x = 0, mean_y = 0;
    for (const SizeSeries::Point& p : s.points) {
      const auto [lo, hi] = bar_of(p.radius_of_gyration);
      chart.error_bar(p.particles, lo, hi, colour);
      chart.marker(p.particles, p.radius_of_gyration.mean, Marker::disc, colour);
      mean_x += std::log(p.particles);
      mean_y += std::log(p.radius_of_gyration.mean);
    }
    mean_x /= static_cast<double>(s.points.size());
    mean_y /= static_cast<double>(s.points.size());
    const auto at = [&](double particles) {
      // Evaluated in logarithms and turned back. With slope 0.585, ten times the particles gives
      // 10^0.585 = 3.85 times the radius, and D = 1 / 0.585 = 1.709.
      return std::pair{particles, std::exp(mean_y + s.slope * (std::log(particles) - mean_x))};
    };
    // Two ends suffice for a straight line on these axes. front and back require each series to
    // hold at least one point.
    chart.line({at(s.points.front().particles), at(s.points.back().particles)}, colour, 1.5);
    char fit[160];
    if (std::isfinite(s.slope_fit_stderr))
      std::snprintf(fit, sizeof fit, "slope %.3f (fit SE %.3f), D = %.3f", s.slope,
                    s.slope_fit_stderr, 1.0 / s.slope);
    else
      std::snprintf(fit, sizeof fit, "slope %.3f, D = %.3f", s.slope, 1.0 / s.slope);
    chart.legend(
        s.program + ", stick " + stick_text(s.stick) + (s.radial == false ? ", one-sided" : ""),
        colour, Marker::disc);
    chart.note(std::string("    ") + fit);
  }
  chart.note("");
  chart.note("lines: least-squares fit of log Rg");
  chart.note("on log N; D = 1 / slope");
  chart.note("bars: standard error of the mean");
  write(canvas, path);
}

}  // namespace dla_sweep

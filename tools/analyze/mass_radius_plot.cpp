/*
 * Draws two stacked charts on one cairo canvas and writes it to a file. The entry point at the end
 * of the file puts the title at the top and then passes the same context and analysis to the two
 * drawing functions. The upper chart plots particle counts against radius with the fitted power
 * law. The lower one puts three local-dimension curves on a shared length axis, each with its fit
 * as a level line. Both place themselves by the layout constants below, and both check a fit's
 * status before drawing its line.
 */
#include "mass_radius_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "chart.hpp"

namespace dla_tools {
namespace {

constexpr double kLeft = 96;
// 900 - 96 - 32 = 772 units wide, shared by both charts so that their left and right edges line
// up.
constexpr double kWidth = kMassRadiusPlotWidth - kLeft - 32;
constexpr double kMassTop = 70;
constexpr double kMassHeight = 400;
// The upper chart ends at 70 + 400 = 470, which leaves 120 units for its axis text and the lower
// chart's heading at 560.
constexpr double kLocalTop = 590;
constexpr double kLocalHeight = 380;
constexpr Colour kMassColour = kPalette[0];
constexpr Colour kBoxColour = kPalette[1];
constexpr Colour kGrowthColour = kPalette[2];
constexpr Colour kInside{0.1, 0.25, 0.6};  // N(r) in the fitting range
constexpr Colour kLine{0.85, 0.2, 0.15};   // the fitted line

// "D = 1.672 (fit SE 0.004)", or why there is none.
std::string result_text(const Fit& fit) {
  char text[96];
  switch (fit.status) {
    case FitStatus::fitted:
      std::snprintf(text, sizeof text, "D = %.3f (fit SE %.3f)", fit.dimension, fit.fit_stderr);
      return text;
    case FitStatus::no_scaling_range:
      return "no scaling range";
    case FitStatus::too_small:
    case FitStatus::too_wide:
      break;
  }
  return "no fit";
}

void draw_mass_radius(cairo_t* cr, const Analysis& a) {
  // The axes span the data: r from the first sampled radius to the farthest particle, N from the
  // first sampled count to the whole cluster.
  const auto& table = a.mass_table;
  const double r_lo = table.empty() ? 1.0 : table.front().radius;
  // Zero has no logarithm, so the lower end of the count axis is at least 1.
  const double n_lo =
      table.empty() ? 1.0 : static_cast<double>(std::max<std::size_t>(table.front().particles, 1));
  // The upper end is never below the lower one, even when the table is empty and the largest
  // radius is 0.
  const LogAxis r_axis = fit_log_axis(r_lo, std::max(a.max_radius, r_lo));
  const LogAxis n_axis =
      fit_log_axis(n_lo, static_cast<double>(std::max<std::size_t>(a.particles, 1)));
  Chart chart(cr, kLeft, kMassTop, kWidth, kMassHeight,
              Axis{r_axis.lo, r_axis.hi, true, "radius r from the seed (lattice units)"},
              Axis{n_axis.lo, n_axis.hi, true, "N(r), particles within r"});
  const Fit& fit = a.mass_radius;
  const bool fitted = fit.status == FitStatus::fitted;
  // This tests for points, not for a successful fit, so a range can be shaded although no line is
  // drawn over it.
  if (fit.points > 0) chart.band(fit.lo, fit.hi, Colour{0.93, 0.95, 1.0});
  chart.draw_axes();

  // The line through the centroid of the fitted points with the fitted slope.
  if (fitted) {
    double mean_x = 0.0;
    double mean_y = 0.0;
    int count = 0;
    for (const MassAtRadius& row : a.mass_table) {
      // Both ends of the range are included, as in the marker test below, so the averaged rows are
      // the ones coloured as inside.
      if (row.radius < fit.lo || row.radius > fit.hi) continue;
      mean_x += std::log(row.radius);
      mean_y += std::log(static_cast<double>(row.particles));
      ++count;
    }
    // Relies on a fitted status coming with at least one table row in the range; otherwise count
    // is 0.
    mean_x /= count;
    mean_y /= count;
    // A least-squares line passes through the mean of its points, so the slope is enough to place
    // it. With means at r = 10 and N = 50 and a slope of 1.7, r = 100 gives 50 * 10^1.7, about
    // 2506.
    const auto at = [&](double r) {
      return std::pair{r, std::exp(mean_y + fit.dimension * (std::log(r) - mean_x))};
    };
    // A power law is straight on log-log axes, so two end points are enough. The thin line spans
    // the whole axis and the thicker one the fitted range.
    chart.line({at(r_axis.lo), at(r_axis.hi)}, kLine, 1.5, true);
    chart.line({at(fit.lo), at(fit.hi)}, kLine, 2.5);
  }
  for (const MassAtRadius& row : a.mass_table) {
    const bool inside = fit.points > 0 && row.radius >= fit.lo && row.radius <= fit.hi;
    chart.marker(row.radius, static_cast<double>(row.particles), Marker::disc,
                 inside ? kInside : kGrey);
  }
  // The key, in the upper left corner, which a growing N(r) leaves empty.
  if (fit.points > 0) chart.legend("N(r) in the fitting range", kInside, Marker::disc);
  chart.legend(fit.points > 0 ? "N(r) outside it" : "N(r)", kGrey, Marker::disc);
  if (fitted) {
    char text[80];
    std::snprintf(text, sizeof text, "least-squares line, slope D = %.3f", fit.dimension);
    chart.legend(text, kLine, Marker::segment);
  }

  char heading[160];
  if (fitted) {
    std::snprintf(heading, sizeof heading,
                  "mass-radius: D = %.3f (fit SE %.3f), the slope over r = %.3g \u2026 %.3g",
                  fit.dimension, fit.fit_stderr, fit.lo, fit.hi);
  } else {
    std::snprintf(heading, sizeof heading, "mass-radius: no fit, the cluster is too small");
  }
  set_source(cr, kInk);
  cairo_set_font_size(cr, 14.0);
  text_at(cr, kLeft, 40, heading, 0, 0);
}

void draw_local_dimensions(cairo_t* cr, const Analysis& a) {
  // Spans at least 1 to 2, so a tiny cluster still gets an axis of some length.
  const LogAxis scale = fit_log_axis(1.0, std::max(2.0, a.max_radius));
  Chart chart(cr, kLeft, kLocalTop, kWidth, kLocalHeight,
              Axis{scale.lo, scale.hi, true,
                   "length scale: r (mass-radius), box size s (box counting), Rg(n) (growth)"},
              Axis{0.8, 2.2, false, "local dimension"});
  chart.draw_axes();
  chart.legend_at(kLeft + 6, kLocalTop + kLocalHeight + 52);

  // Rg at the fitted sizes, so that the growth fit is drawn over the lengths it spans.
  const auto rg_at = [&](double n) {
    // Takes the first row that reaches n, which relies on rows in ascending particle count. With
    // rows at 100, 200 and 400, n = 150 gives the radius at 200. If no row is large enough, the
    // result is kUnset.
    for (const GyrationAtSize& row : a.growth_table)
      if (static_cast<double>(row.particles) >= n) return row.radius_of_gyration;
    return kUnset;
  };
  struct Series {
    std::vector<std::pair<double, double>> points;
    // Points into the caller's analysis, which must outlive the series.
    const Fit* fit;
    double lo, hi;  // the fit's range as lengths
    Colour colour;
    Marker marker;
    bool filled;
    std::string label;
  };
  // The growth fit's range is in particle counts, so it goes through rg_at; the other two ranges
  // are already lengths. The loops below fill the entries by index, so this order must match
  // theirs.
  Series series[3] = {
      {{},
       &a.mass_radius,
       a.mass_radius.lo,
       a.mass_radius.hi,
       kMassColour,
       Marker::disc,
       true,
       "mass-radius, local slope of log N(r) at r: "},
      {{},
       &a.box_counting.fit,
       a.box_counting.fit.lo,
       a.box_counting.fit.hi,
       kBoxColour,
       Marker::square,
       false,
       "box counting, 2 - local slope of log B/W at s: "},
      {{},
       &a.growth.fit,
       rg_at(a.growth.fit.lo),
       rg_at(a.growth.fit.hi),
       kGrowthColour,
       Marker::triangle,
       true,
       "growth, 1 / local slope of log Rg(n) at Rg(n): "},
  };
  for (const MassAtRadius& row : a.mass_table)
    series[0].points.push_back({row.radius, row.local_dimension});
  for (const BoxCount& row : a.box_table)
    series[1].points.push_back({static_cast<double>(row.box_size), row.local_dimension});
  for (const GyrationAtSize& row : a.growth_table)
    series[2].points.push_back({row.radius_of_gyration, row.local_dimension});

  for (Series& s : series) {
    chart.line(s.points, s.colour, 1.0);
    for (const auto& [x, y] : s.points) chart.marker(x, y, s.marker, s.colour, s.filled);
    // A fitted dimension is one number, hence a horizontal line. A series without a fit keeps its
    // curve, and its legend entry gives the reason from result_text.
    if (s.fit->status == FitStatus::fitted)
      chart.line({{s.lo, s.fit->dimension}, {s.hi, s.fit->dimension}}, s.colour, 4.0);
    chart.legend(s.label + result_text(*s.fit), s.colour, s.marker, s.filled);
  }
  chart.note("thick lines: each fit at its dimension, over its range; flat curves mean scaling");

  set_source(cr, kInk);
  cairo_set_font_size(cr, 14.0);
  text_at(cr, kLeft, kLocalTop - 30, "local dimensions against the length scale", 0, 0);
}

}  // namespace

void write_mass_radius_plot(const Analysis& analysis, const std::string& title,
                            const std::string& path) {
  Canvas canvas(path, kMassRadiusPlotWidth, kMassRadiusPlotHeight);
  cairo_t* cr = canvas.cr();
  set_source(cr, kInk);
  cairo_set_font_size(cr, 16.0);
  text_at(cr, kLeft, 12, title, 0, 0);
  draw_mass_radius(cr, analysis);
  draw_local_dimensions(cr, analysis);
  // Comes last so that the file holds both charts.
  canvas.write(path);
}

}  // namespace dla_tools

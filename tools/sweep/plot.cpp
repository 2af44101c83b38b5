// The summary plot: fractal dimension against stick probability, drawn with cairo.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "output_file.hpp"
#include "picture_file.hpp"
#include "summary.hpp"

namespace dla_sweep {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 600;
constexpr double kLeft = 80, kRight = 250, kTop = 50, kBottom = 70;
constexpr double kPad = 15;  // keeps points at stick 0 and 1 off the frame

struct Colour {
  double r, g, b;
};
// Distinguishable for most readers, also in grey: the first colours of a common qualitative map.
constexpr Colour kPalette[] = {{0.00, 0.45, 0.70}, {0.84, 0.37, 0.00}, {0.00, 0.62, 0.45},
                               {0.80, 0.47, 0.65}, {0.34, 0.71, 0.91}, {0.90, 0.62, 0.00},
                               {0.94, 0.89, 0.26}, {0.00, 0.00, 0.00}};

struct Point {
  double stick;
  MeanError value;
};

struct Series {
  std::string label;
  std::vector<Point> mass;
  std::vector<Point> box;
};

class Frame {
 public:
  Frame(double y_min, double y_max) : y_min_(y_min), y_max_(y_max) {}
  double x(double stick) const {
    return kLeft + kPad + stick * (kWidth - kLeft - kRight - 2 * kPad);
  }
  double y(double d) const {
    return kHeight - kBottom - (d - y_min_) / (y_max_ - y_min_) * (kHeight - kTop - kBottom);
  }
  double y_min_, y_max_;
};

void text_at(cairo_t* cr, double x, double y, const std::string& text, double align_x,
             double align_y) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - extents.x_bearing - align_x * extents.width,
                y - extents.y_bearing - align_y * extents.height);
  cairo_show_text(cr, text.c_str());
}

std::string tick_label(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.size() > 3 && s.back() == '0') s.pop_back();
  return s;
}

void draw_series(cairo_t* cr, const Frame& frame, const std::vector<Point>& points,
                 const Colour& colour, bool filled) {
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, 1.5);
  const double dash[] = {6.0, 4.0};
  cairo_set_dash(cr, dash, filled ? 0 : 2, 0);
  bool started = false;
  for (const Point& p : points) {
    if (!std::isfinite(p.value.mean)) continue;
    if (started)
      cairo_line_to(cr, frame.x(p.stick), frame.y(p.value.mean));
    else
      cairo_move_to(cr, frame.x(p.stick), frame.y(p.value.mean));
    started = true;
  }
  cairo_stroke(cr);
  cairo_set_dash(cr, dash, 0, 0);
  for (const Point& p : points) {
    if (!std::isfinite(p.value.mean)) continue;
    const double px = frame.x(p.stick), py = frame.y(p.value.mean);
    if (std::isfinite(p.value.stderr_)) {
      const double top = frame.y(p.value.mean + p.value.stderr_);
      const double bottom = frame.y(p.value.mean - p.value.stderr_);
      cairo_move_to(cr, px, top);
      cairo_line_to(cr, px, bottom);
      cairo_move_to(cr, px - 4, top);
      cairo_line_to(cr, px + 4, top);
      cairo_move_to(cr, px - 4, bottom);
      cairo_line_to(cr, px + 4, bottom);
      cairo_stroke(cr);
    }
    if (filled) {
      cairo_arc(cr, px, py, 4, 0, 2 * M_PI);
      cairo_fill(cr);
    } else {
      cairo_rectangle(cr, px - 3.5, py - 3.5, 7, 7);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
      cairo_stroke(cr);
    }
  }
}

}  // namespace

void plot_summary(const Summary& summary, const std::string& path) {
  std::map<std::tuple<std::string, std::int64_t>, Series> by_series;
  double low = INFINITY, high = -INFINITY;
  for (const GroupSummary& g : summary.groups) {
    Series& series = by_series[{g.program, g.size}];
    series.label = g.program + ", " + std::to_string(g.size) + " particles";
    series.mass.push_back({g.stick, g.mass_radius});
    series.box.push_back({g.stick, g.box_counting});
    for (const MeanError* m : {&g.mass_radius, &g.box_counting}) {
      if (!std::isfinite(m->mean)) continue;
      const double e = std::isfinite(m->stderr_) ? m->stderr_ : 0.0;
      low = std::min(low, m->mean - e);
      high = std::max(high, m->mean + e);
    }
  }
  if (!(low <= high)) {
    low = 1.0;
    high = 2.0;
  }
  // Ticks every 0.05, 0.1 or 0.2, and the range widened to whole ticks.
  const double span = std::max(high - low, 0.1);
  const double step = span <= 0.3 ? 0.05 : span <= 0.8 ? 0.1 : 0.2;
  low = std::floor(low / step - 0.5) * step;
  high = std::ceil(high / step + 0.5) * step;
  const Frame frame(low, high);

  const std::optional<dla_tools::PictureFormat> format = dla_tools::picture_format_of(path);
  if (!format) throw std::invalid_argument(dla_tools::picture_path_problem(path));
  dla_tools::Picture picture(*format, kWidth, kHeight);
  const auto context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>(
      cairo_create(picture.surface()), cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Axes with ticks.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  for (int i = 0; i <= 10; ++i) {
    const double stick = i / 10.0;
    cairo_move_to(cr, frame.x(stick), kHeight - kBottom);
    cairo_line_to(cr, frame.x(stick), kHeight - kBottom + 5);
    cairo_stroke(cr);
    text_at(cr, frame.x(stick), kHeight - kBottom + 9, tick_label(stick), 0.5, 0);
  }
  const int ticks = static_cast<int>(std::lround((high - low) / step));
  for (int i = 0; i <= ticks; ++i) {
    const double d = low + i * step;
    cairo_move_to(cr, kLeft - 5, frame.y(d));
    cairo_line_to(cr, kLeft, frame.y(d));
    cairo_stroke(cr);
    text_at(cr, kLeft - 9, frame.y(d), tick_label(d), 1, 0.5);
  }
  cairo_set_font_size(cr, 14);
  text_at(cr, (kLeft + kWidth - kRight) / 2, kHeight - 28, "stick probability", 0.5, 0);
  cairo_save(cr);
  cairo_translate(cr, 22, (kTop + kHeight - kBottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  text_at(cr, 0, 0, "fractal dimension D", 0.5, 0.5);
  cairo_restore(cr);
  cairo_set_font_size(cr, 16);
  text_at(cr, (kLeft + kWidth - kRight) / 2, 18, "Fractal dimension against stick probability", 0.5,
          0);

  // Series and legend.
  cairo_set_font_size(cr, 12);
  std::size_t n = 0;
  double legend_y = kTop + 10;
  for (auto& [key, series] : by_series) {
    const Colour& colour = kPalette[n++ % std::size(kPalette)];
    for (auto* points : {&series.mass, &series.box})
      std::sort(points->begin(), points->end(),
                [](const Point& a, const Point& b) { return a.stick < b.stick; });
    draw_series(cr, frame, series.mass, colour, true);
    draw_series(cr, frame, series.box, colour, false);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    text_at(cr, kWidth - kRight + 15, legend_y, series.label, 0, 0);
    legend_y += 18;
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  legend_y += 8;
  cairo_arc(cr, kWidth - kRight + 20, legend_y + 6, 4, 0, 2 * M_PI);
  cairo_fill(cr);
  text_at(cr, kWidth - kRight + 32, legend_y, "mass-radius", 0, 0);
  legend_y += 18;
  cairo_rectangle(cr, kWidth - kRight + 16.5, legend_y + 2.5, 7, 7);
  cairo_stroke(cr);
  text_at(cr, kWidth - kRight + 32, legend_y, "box counting", 0, 0);
  legend_y += 18;
  text_at(cr, kWidth - kRight + 15, legend_y, "bars: standard error", 0, 0);

  try {
    picture.write(path);
  } catch (const dla_tools::OutputError& error) {
    throw FolderError(error.what());
  }
}

}  // namespace dla_sweep

// Charts for the tools' pictures, drawn with cairo: a white canvas written as PNG, SVG or PDF,
// plotting areas with linear or logarithmic axes, their ticks and labels, and the marks drawn on
// them (lines, markers, error bars, shaded ranges, legends).
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture_file.hpp"

namespace dla_tools {

struct Colour {
  double r, g, b;
};

inline constexpr Colour kInk{0.1, 0.1, 0.1};
inline constexpr Colour kGrey{0.6, 0.6, 0.64};
// Distinguishable for most readers, also in grey: the first colours of a common qualitative map.
inline constexpr Colour kPalette[] = {{0.00, 0.45, 0.70}, {0.84, 0.37, 0.00}, {0.00, 0.62, 0.45},
                                      {0.80, 0.47, 0.65}, {0.34, 0.71, 0.91}, {0.90, 0.62, 0.00},
                                      {0.60, 0.50, 0.10}, {0.00, 0.00, 0.00}};

enum class Marker { disc, square, triangle, segment };  // segment: a short line, for legends

void set_source(cairo_t* cr, const Colour& colour);

// Text with its left edge at align_x = 0 (1: right edge, 0.5: centred) and its top at align_y = 0
// (1: bottom, 0.5: middle) placed at (x, y).
void text_at(cairo_t* cr, double x, double y, const std::string& text, double align_x,
             double align_y);

// A logarithmic axis fitted to data from `lo` to `hi` (both > 0): its ends, a little beyond the
// data's, and its ticks at 1 ... 9 x 10^k between them. Labels are plain decimal numbers
// ("1", "10", "100000"): at the decades, and also at 2 and 5 x 10^k, or at every tick, when the
// decades alone would give fewer than three.
struct LogTick {
  double value;
  std::string label;  // empty for a tick without a label
};
struct LogAxis {
  double lo, hi;  // the ends, in the data's units
  std::vector<LogTick> ticks;
};
LogAxis fit_log_axis(double lo, double hi);

// A blank white picture of width x height pixels (PNG) or points (SVG, PDF), in the format the
// extension of the path it is for names (std::invalid_argument for another), written all or
// nothing.
class Canvas {
 public:
  Canvas(const std::string& path, int width, int height);
  cairo_t* cr() const { return context_.get(); }
  // Writes the picture to `path`; nothing can be drawn afterwards. Throws OutputError naming
  // `path`, also when cairo failed to draw.
  void write(const std::string& path);

 private:
  Picture picture_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context_;
};

struct Axis {
  double lo, hi;  // the values at the two ends (both above 0 on a logarithmic axis)
  bool log;
  std::string label;
};

// A plotting area: the rectangle (left, top, width, height) in pixels showing x.lo ... x.hi and
// y.lo ... y.hi. Marks outside the area are clipped.
class Chart {
 public:
  Chart(cairo_t* cr, double left, double top, double width, double height, Axis x, Axis y);

  double px(double x) const;
  double py(double y) const;

  // The frame, ticks with their labels, and the two axis labels.
  void draw_axes() const;
  // A vertical band over x0 ... x1, behind what is drawn later.
  void band(double x0, double x1, Colour colour) const;
  // A line through the points; a non-finite point breaks it.
  void line(const std::vector<std::pair<double, double>>& points, Colour colour, double width,
            bool dashed = false) const;
  void marker(double x, double y, Marker shape, Colour colour, bool filled = true) const;
  void error_bar(double x, double lo, double hi, Colour colour) const;
  // One legend entry per call, stacked down from the area's top left corner or from where
  // legend_at puts it (in pixels).
  void legend_at(double x, double y) {
    legend_x_ = x;
    legend_y_ = y;
  }
  void legend(const std::string& text, Colour colour, Marker shape, bool filled = true);
  // A legend entry without a marker (a note), in the ink colour.
  void note(const std::string& text);

 private:
  double scale(const Axis& axis, double value) const;
  void ticks(const Axis& axis, bool horizontal) const;
  void clip() const;

  cairo_t* cr_;
  double left_, top_, width_, height_;
  Axis x_, y_;
  double legend_x_, legend_y_;
};

}  // namespace dla_tools

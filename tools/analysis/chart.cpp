/*
 * Maps data values to pixels and draws them through one cairo context. A Canvas creates that
 * context on a white page and a Chart borrows it; scale turns a value into a fraction of its axis,
 * and px and py turn the fraction into a position. Bands, lines, markers and error bars save the
 * context, clip to the plotting area and restore it, while axes, legend entries and notes draw
 * unclipped and leave their colour and font size set. Later drawing covers earlier drawing, so
 * bands go first, and Canvas::write comes last because it reports any cairo error met on the way.
 */
#include "chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "output_file.hpp"

namespace dla_tools {
namespace {

// A tick label of a linear axis: as few digits as the spacing of the ticks needs.
std::string tick_label(double value, double spacing) {
  char text[32];
  // Zero is kept out of the exponent form, which would print it as "0e+00".
  if (value != 0.0 && (std::fabs(value) >= 1e5 || std::fabs(value) < 1e-3)) {
    std::snprintf(text, sizeof text, "%.0e", value);
  } else {
    // A spacing of 0.05 gives -log10 = 1.3 and so two decimals; a spacing of 20 gives a negative
    // number, raised to 0. The 1e-9 stops rounding error at an exact power such as 0.1 from adding
    // a digit.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(spacing) - 1e-9)));
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  return text;
}

// m x 10^k written out in plain decimals: "5", "20", "100000", "0.02".
std::string plain_number(int mantissa, int exponent) {
  // The mantissa must be a single digit, as in log_ticks: the fraction branch pads for one digit,
  // so 2 and -2 give "0.02", but 12 and -2 would give "0.012".
  if (exponent >= 0) return std::to_string(mantissa) + std::string(exponent, '0');
  return "0." + std::string(-exponent - 1, '0') + std::to_string(mantissa);
}

// The ticks 1 ... 9 x 10^k between 10^a and 10^b, labelled at the decades, or also at 2 and
// 5 x 10^k, or at every tick, whichever first gives three labels.
std::vector<LogTick> log_ticks(double a, double b) {
  const auto ticks_at = [a, b](int level) {
    std::vector<LogTick> ticks;
    // Whole decades are walked and the surplus is dropped below: a = 1.3 and b = 2.1 visit k = 1
    // to 3 but keep only 20 to 100.
    for (int k = static_cast<int>(std::floor(a)); k <= static_cast<int>(std::ceil(b)); ++k) {
      for (int m = 1; m <= 9; ++m) {
        const double value = m * std::pow(10.0, k);
        const double at = std::log10(value);
        if (at < a || at > b) continue;
        const bool labelled = m == 1 || (level >= 1 && (m == 2 || m == 5)) || level >= 2;
        ticks.push_back({value, labelled ? plain_number(m, k) : std::string()});
      }
    }
    return ticks;
  };
  const auto labels = [](const std::vector<LogTick>& ticks) {
    return std::count_if(ticks.begin(), ticks.end(),
                         [](const LogTick& tick) { return !tick.label.empty(); });
  };
  std::vector<LogTick> ticks;
  // From 10 to 60 the decades label only 10, so level 1 adds 20 and 50 and the search stops. Level
  // 2 is kept even if it yields fewer than three labels.
  for (int level = 0; level <= 2; ++level) {
    ticks = ticks_at(level);
    if (labels(ticks) >= 3) break;
  }
  return ticks;
}

// A marker centred on the pixel (cx, cy): filled, or white with an outline.
void paint_marker(cairo_t* cr, double cx, double cy, Marker shape, Colour colour, bool filled) {
  switch (shape) {
    case Marker::disc:
      cairo_arc(cr, cx, cy, 3.5, 0, 2 * M_PI);
      break;
    case Marker::square:
      cairo_rectangle(cr, cx - 3.5, cy - 3.5, 7, 7);
      break;
    case Marker::triangle:
      cairo_move_to(cr, cx, cy - 4.5);
      cairo_line_to(cr, cx + 4, cy + 3);
      cairo_line_to(cr, cx - 4, cy + 3);
      cairo_close_path(cr);
      break;
    case Marker::segment:
      // An open line has no area to fill, so this shape is stroked and returns early, ignoring
      // `filled`.
      set_source(cr, colour);
      cairo_set_line_width(cr, 2.5);
      cairo_move_to(cr, cx - 8, cy);
      cairo_line_to(cr, cx + 8, cy);
      cairo_stroke(cr);
      return;
  }
  if (filled) {
    set_source(cr, colour);
    cairo_fill(cr);
    return;
  }
  // White goes in first and keeps the path, so that the outline is stroked over it at full width
  // and whatever lies beneath the marker is hidden.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  set_source(cr, colour);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

}  // namespace

void set_source(cairo_t* cr, const Colour& colour) {
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
}

void text_at(cairo_t* cr, double x, double y, const std::string& text, double align_x,
             double align_y) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // The bearings are subtracted so that the inked box, not the pen origin, is aligned: with width
  // 40, bearing 1, x = 100 and align_x = 1 the pen starts at 59 and the ink spans 60 to 100. The
  // extents depend on the current font size, so set it before calling.
  cairo_move_to(cr, x - extents.x_bearing - align_x * extents.width,
                y - extents.y_bearing - align_y * extents.height);
  cairo_show_text(cr, text.c_str());
}

// Works in log10 units throughout. For lo = hi = 100 both ends are 2, widened to 1.75 and 2.25,
// then padded by 0.02 to 1.73 and 2.27, an axis from about 54 to 186. A `hi` below `lo` counts as
// equal to it.
LogAxis fit_log_axis(double lo, double hi) {
  double a = std::log10(lo);
  double b = std::log10(std::max(hi, lo));
  if (b - a < 0.5) {  // at least half a decade, centred on the data
    const double mid = (a + b) / 2;
    a = mid - 0.25;
    b = mid + 0.25;
  }
  const double pad = 0.04 * (b - a);
  a -= pad;
  b += pad;
  return {std::pow(10.0, a), std::pow(10.0, b), log_ticks(a, b)};
}

namespace {

// Lets the constructor's initializer list refuse a path before any picture is made.
PictureFormat format_for(const std::string& path) {
  const std::optional<PictureFormat> format = picture_format_of(path);
  if (!format) throw std::invalid_argument(picture_path_problem(path));
  return *format;
}

}  // namespace

// The context draws on the picture's surface, so picture_ has to stay declared before context_: it
// is then built first and destroyed last.
Canvas::Canvas(const std::string& path, int width, int height)
    : picture_(format_for(path), width, height),
      context_(cairo_create(picture_.surface()), cairo_destroy) {
  cairo_t* cr = context_.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

void Canvas::write(const std::string& path) {
  // A cairo context keeps its first error and ignores later drawing, so one look here covers
  // everything drawn before.
  const cairo_status_t status = cairo_status(context_.get());
  if (status != CAIRO_STATUS_SUCCESS)
    throw OutputError("cannot draw " + path + ": " + cairo_status_to_string(status));
  picture_.write(path);
}

// The context is borrowed and must outlive the chart. The legend starts 16 to the right of and 10
// below the area's corner.
Chart::Chart(cairo_t* cr, double left, double top, double width, double height, Axis x, Axis y)
    : cr_(cr),
      left_(left),
      top_(top),
      width_(width),
      height_(height),
      x_(std::move(x)),
      y_(std::move(y)),
      legend_x_(left + 16),
      legend_y_(top + 10) {}

// Gives 0 at axis.lo and 1 at axis.hi, and goes beyond that range for values outside. On a
// logarithmic axis from 1 to 1000 the value 10 lies at 1/3. Ends may be reversed but must differ,
// and logarithmic values must be above 0.
double Chart::scale(const Axis& axis, double value) const {
  if (axis.log)
    return (std::log(value) - std::log(axis.lo)) / (std::log(axis.hi) - std::log(axis.lo));
  return (value - axis.lo) / (axis.hi - axis.lo);
}

double Chart::px(double x) const {
  return left_ + scale(x_, x) * width_;
}
double Chart::py(double y) const {
  // Pixels count downwards, so the fraction is taken off the bottom edge.
  return top_ + height_ - scale(y_, y) * height_;
}

void Chart::ticks(const Axis& axis, bool horizontal) const {
  // Tick lines point into the area and labels sit 8 outside it.
  const auto tick = [&](double value, double length, const std::string& label) {
    if (horizontal) {
      const double x = px(value);
      cairo_move_to(cr_, x, top_ + height_);
      cairo_line_to(cr_, x, top_ + height_ - length);
      cairo_stroke(cr_);
      if (!label.empty()) text_at(cr_, x, top_ + height_ + 8, label, 0.5, 0);
    } else {
      const double y = py(value);
      cairo_move_to(cr_, left_, y);
      cairo_line_to(cr_, left_ + length, y);
      cairo_stroke(cr_);
      if (!label.empty()) text_at(cr_, left_ - 8, y, label, 1, 0.5);
    }
  };
  // The ends are put in order for the loops below; px and py still follow the axis's own
  // direction.
  const double lo = std::min(axis.lo, axis.hi);
  const double hi = std::max(axis.lo, axis.hi);
  const double slack = (hi - lo) * 1e-9;
  if (axis.log) {
    for (const LogTick& t : log_ticks(std::log10(lo), std::log10(hi)))
      tick(t.value, t.label.empty() ? 4.0 : 8.0, t.label);
    return;
  }
  // Aims at about six intervals of 1, 2 or 5 times a power of ten. For 0 to 100, raw is 16.7 and
  // magnitude 10; the ratio 1.67 selects a step of 20.
  const double raw = (hi - lo) / 6.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double step = raw / magnitude < 1.5   ? magnitude
                      : raw / magnitude < 3.5 ? 2 * magnitude
                      : raw / magnitude < 7.5 ? 5 * magnitude
                                              : 10 * magnitude;
  // Repeated addition drifts slightly, and the slack keeps a tick that belongs on the end of the
  // axis.
  for (double value = std::ceil((lo - slack) / step) * step; value <= hi + slack; value += step) {
    // A sum that should be zero may come out as a tiny remainder, which tick_label would print
    // with an exponent.
    const double shown = std::fabs(value) < step * 1e-9 ? 0.0 : value;
    tick(shown, 6.0, tick_label(shown, step));
  }
}

void Chart::draw_axes() const {
  set_source(cr_, kInk);
  cairo_set_line_width(cr_, 1.0);
  cairo_rectangle(cr_, left_, top_, width_, height_);
  cairo_stroke(cr_);
  cairo_set_font_size(cr_, 12);
  ticks(x_, true);
  ticks(y_, false);
  cairo_set_font_size(cr_, 14);
  text_at(cr_, left_ + width_ / 2, top_ + height_ + 30, x_.label, 0.5, 0);
  // The origin moves to the label's centre before the quarter turn, so the text can be placed at
  // (0, 0) and reads upwards.
  cairo_save(cr_);
  cairo_translate(cr_, left_ - 62, top_ + height_ / 2);
  cairo_rotate(cr_, -M_PI / 2);
  text_at(cr_, 0, 0, y_.label, 0.5, 0.5);
  cairo_restore(cr_);
}

// Callers save the context first, since only a restore widens the clip again. Clipping also uses
// up the current path, so shapes are built after it.
void Chart::clip() const {
  cairo_rectangle(cr_, left_, top_, width_, height_);
  cairo_clip(cr_);
}

void Chart::band(double x0, double x1, Colour colour) const {
  cairo_save(cr_);
  clip();
  set_source(cr_, colour);
  cairo_rectangle(cr_, px(x0), top_, px(x1) - px(x0), height_);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void Chart::line(const std::vector<std::pair<double, double>>& points, Colour colour, double width,
                 bool dashed) const {
  cairo_save(cr_);
  clip();
  set_source(cr_, colour);
  cairo_set_line_width(cr_, width);
  const double dashes[] = {6.0, 4.0};
  // A count of 0 turns dashing off.
  cairo_set_dash(cr_, dashes, dashed ? 2 : 0, 0.0);
  // False means that the next finite point starts a new piece. With the third of five points
  // non-finite, 1-2 and 4-5 are drawn; a finite point alone between two gaps leaves no mark.
  bool drawing = false;
  for (const auto& [x, y] : points) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
      drawing = false;
      continue;
    }
    if (drawing) {
      cairo_line_to(cr_, px(x), py(y));
    } else {
      cairo_move_to(cr_, px(x), py(y));
    }
    drawing = true;
  }
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void Chart::marker(double x, double y, Marker shape, Colour colour, bool filled) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  cairo_save(cr_);
  clip();
  paint_marker(cr_, px(x), py(y), shape, colour, filled);
  cairo_restore(cr_);
}

// `lo` and `hi` are the bar's end values, not distances from a centre. One non-finite end drops
// the whole bar.
void Chart::error_bar(double x, double lo, double hi, Colour colour) const {
  if (!std::isfinite(x) || !std::isfinite(lo) || !std::isfinite(hi)) return;
  cairo_save(cr_);
  clip();
  set_source(cr_, colour);
  cairo_set_line_width(cr_, 1.2);
  const double cx = px(x);
  for (const double y : {py(lo), py(hi)}) {
    cairo_move_to(cr_, cx - 4, y);
    cairo_line_to(cr_, cx + 4, y);
  }
  cairo_move_to(cr_, cx, py(lo));
  cairo_line_to(cr_, cx, py(hi));
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void Chart::legend(const std::string& text, Colour colour, Marker shape, bool filled) {
  cairo_set_font_size(cr_, 12);
  // The marker's centre is lowered by 7 to sit beside the text, whose top is at legend_y_.
  paint_marker(cr_, legend_x_, legend_y_ + 7, shape, colour, filled);
  set_source(cr_, colour);
  text_at(cr_, legend_x_ + 12, legend_y_, text, 0, 0);
  legend_y_ += 18;
}

void Chart::note(const std::string& text) {
  cairo_set_font_size(cr_, 12);
  set_source(cr_, kInk);
  // Notes share the legend's running position, so they stack with its entries in call order.
  text_at(cr_, legend_x_ - 6, legend_y_, text, 0, 0);
  legend_y_ += 18;
}

}  // namespace dla_tools

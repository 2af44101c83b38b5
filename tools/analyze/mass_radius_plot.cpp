#include "mass_radius_plot.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "output_file.hpp"
#include "picture_file.hpp"

namespace dla_tools {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 640;
constexpr double kLeft = 96.0;
constexpr double kRight = 32.0;
constexpr double kTop = 56.0;
constexpr double kBottom = 72.0;

// m x 10^k written out in plain decimals: "5", "20", "100000", "0.02".
std::string plain_number(int mantissa, int exponent) {
  if (exponent >= 0) return std::to_string(mantissa) + std::string(exponent, '0');
  return "0." + std::string(-exponent - 1, '0') + std::to_string(mantissa);
}

// Maps the two axes onto the plotting area.
struct Frame {
  LogAxis x_axis, y_axis;
  double px(double r) const {
    return kLeft + std::log10(r / x_axis.lo) / std::log10(x_axis.hi / x_axis.lo) *
                       (kWidth - kLeft - kRight);
  }
  double py(double n) const {
    return kHeight - kBottom -
           std::log10(n / y_axis.lo) / std::log10(y_axis.hi / y_axis.lo) *
               (kHeight - kTop - kBottom);
  }
};

void show_text_centred(cairo_t* cr, const std::string& text, double x, double y) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing, y);
  cairo_show_text(cr, text.c_str());
}

void draw_axes(cairo_t* cr, const Frame& frame) {
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_set_line_width(cr, 1.2);
  cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 13.0);
  cairo_set_line_width(cr, 1.0);
  for (const LogTick& tick : frame.x_axis.ticks) {
    const double x = frame.px(tick.value);
    cairo_move_to(cr, x, kHeight - kBottom);
    cairo_line_to(cr, x, kHeight - kBottom - (tick.label.empty() ? 4.0 : 8.0));
    cairo_stroke(cr);
    if (!tick.label.empty()) show_text_centred(cr, tick.label, x, kHeight - kBottom + 20);
  }
  for (const LogTick& tick : frame.y_axis.ticks) {
    const double y = frame.py(tick.value);
    cairo_move_to(cr, kLeft, y);
    cairo_line_to(cr, kLeft + (tick.label.empty() ? 4.0 : 8.0), y);
    cairo_stroke(cr);
    if (tick.label.empty()) continue;
    cairo_text_extents_t extents;
    cairo_text_extents(cr, tick.label.c_str(), &extents);
    cairo_move_to(cr, kLeft - 10 - extents.width - extents.x_bearing, y + 5);
    cairo_show_text(cr, tick.label.c_str());
  }
  cairo_set_font_size(cr, 15.0);
  show_text_centred(cr, "radius r from the seed (lattice units)",
                    kLeft + (kWidth - kLeft - kRight) / 2, kHeight - 22);
  cairo_save(cr);
  cairo_translate(cr, 28, kTop + (kHeight - kTop - kBottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  show_text_centred(cr, "N(r), particles within r", 0, 0);
  cairo_restore(cr);
}

struct Colour {
  double r, g, b;
};
constexpr Colour kInside{0.1, 0.25, 0.6};    // points in the fitting range
constexpr Colour kOutside{0.55, 0.55, 0.6};  // the others
constexpr Colour kLine{0.85, 0.2, 0.15};     // the fitted line

void set_source(cairo_t* cr, const Colour& colour) {
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
}

void dot(cairo_t* cr, const Colour& colour, double x, double y) {
  set_source(cr, colour);
  cairo_arc(cr, x, y, 3.0, 0, 2 * M_PI);
  cairo_fill(cr);
}

// The key to the point styles and the line, in the upper left corner, which a growing N(r)
// leaves empty.
void draw_legend(cairo_t* cr, const Fit& fit, bool fitted) {
  struct Entry {
    Colour colour;
    bool line;
    std::string text;
  };
  std::vector<Entry> entries;
  if (fit.points > 0) entries.push_back({kInside, false, "N(r) in the fitting range"});
  entries.push_back({kOutside, false, fit.points > 0 ? "N(r) outside it" : "N(r)"});
  if (fitted) {
    char text[80];
    std::snprintf(text, sizeof text, "least-squares line, slope D = %.3f", fit.dimension);
    entries.push_back({kLine, true, text});
  }
  cairo_set_font_size(cr, 13.0);
  double widest = 0.0;
  for (const Entry& entry : entries) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, entry.text.c_str(), &extents);
    widest = std::max(widest, extents.x_advance);
  }
  const double x = kLeft + 12, y = kTop + 12, row = 20.0;
  cairo_rectangle(cr, x, y, widest + 48, row * static_cast<double>(entries.size()) + 8);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const double mid = y + 4 + row * (static_cast<double>(i) + 0.5);
    if (entry.line) {
      set_source(cr, entry.colour);
      cairo_set_line_width(cr, 2.5);
      cairo_move_to(cr, x + 8, mid);
      cairo_line_to(cr, x + 32, mid);
      cairo_stroke(cr);
    } else {
      dot(cr, entry.colour, x + 20, mid);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, x + 40, mid + 4.5);
    cairo_show_text(cr, entry.text.c_str());
  }
}

}  // namespace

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

  // 1 ... 9 x 10^k inside [a, b]; `level` 0 labels the decades, 1 also 2 and 5 x 10^k, 2 every
  // tick.
  const auto ticks_at = [a, b](int level) {
    std::vector<LogTick> ticks;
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
  for (int level = 0; level <= 2; ++level) {
    ticks = ticks_at(level);
    if (labels(ticks) >= 3) break;
  }
  return {std::pow(10.0, a), std::pow(10.0, b), ticks};
}

void write_mass_radius_plot(const Analysis& analysis, const std::string& title,
                            const std::string& path) {
  const std::optional<PictureFormat> format = picture_format_of(path);
  if (!format) throw std::invalid_argument(picture_path_problem(path));
  Picture picture(*format, kWidth, kHeight);
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(picture.surface()),
                                                                   cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // The axes span the data: r from the first sampled radius to the farthest particle, N from the
  // first sampled count to the whole cluster.
  const auto& table = analysis.mass_table;
  const double r_lo = table.empty() ? 1.0 : table.front().radius;
  const double n_lo =
      table.empty() ? 1.0 : static_cast<double>(std::max<std::size_t>(table.front().particles, 1));
  const Frame frame{
      fit_log_axis(r_lo, std::max(analysis.max_radius, r_lo)),
      fit_log_axis(n_lo, static_cast<double>(std::max<std::size_t>(analysis.particles, 1)))};
  const Fit& fit = analysis.mass_radius;
  const bool fitted = std::isfinite(fit.dimension);

  // The fitting range as a pale band behind the data.
  if (fit.points > 0) {
    cairo_set_source_rgb(cr, 0.93, 0.95, 1.0);
    const double x0 = frame.px(fit.lo);
    const double x1 = frame.px(fit.hi);
    cairo_rectangle(cr, x0, kTop, x1 - x0, kHeight - kTop - kBottom);
    cairo_fill(cr);
  }
  draw_axes(cr, frame);

  // The line through the centroid of the fitted points with the fitted slope: solid over the
  // fitting range, dashed beyond it.
  if (fitted) {
    double mean_x = 0.0;
    double mean_y = 0.0;
    int count = 0;
    for (const MassAtRadius& row : table) {
      if (row.radius >= fit.lo && row.radius <= fit.hi) {
        mean_x += std::log10(row.radius);
        mean_y += std::log10(static_cast<double>(row.particles));
        ++count;
      }
    }
    mean_x /= count;
    mean_y /= count;
    const auto line_n = [&](double r) {
      return std::pow(10.0, mean_y + fit.dimension * (std::log10(r) - mean_x));
    };
    cairo_save(cr);
    cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
    cairo_clip(cr);
    set_source(cr, kLine);
    cairo_set_line_width(cr, 1.5);
    const double dashes[] = {6.0, 4.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    const double ends[] = {frame.x_axis.lo, frame.x_axis.hi};
    cairo_move_to(cr, frame.px(ends[0]), frame.py(line_n(ends[0])));
    cairo_line_to(cr, frame.px(ends[1]), frame.py(line_n(ends[1])));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, frame.px(fit.lo), frame.py(line_n(fit.lo)));
    cairo_line_to(cr, frame.px(fit.hi), frame.py(line_n(fit.hi)));
    cairo_stroke(cr);
    cairo_restore(cr);
  }

  for (const MassAtRadius& row : table) {
    const bool inside = fit.points > 0 && row.radius >= fit.lo && row.radius <= fit.hi;
    dot(cr, inside ? kInside : kOutside, frame.px(row.radius),
        frame.py(static_cast<double>(row.particles)));
  }
  draw_legend(cr, fit, fitted);

  char heading[160];
  if (fitted) {
    std::snprintf(heading, sizeof heading,
                  "mass-radius dimension D = %.3f \u00b1 %.3f (fit over r = %.3g \u2026 %.3g)",
                  fit.dimension, fit.fit_stderr, fit.lo, fit.hi);
  } else {
    std::snprintf(heading, sizeof heading, "no fit: the cluster is too small");
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_font_size(cr, 16.0);
  cairo_move_to(cr, kLeft, 24);
  cairo_show_text(cr, title.c_str());
  cairo_set_font_size(cr, 14.0);
  cairo_move_to(cr, kLeft, 44);
  cairo_show_text(cr, heading);

  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    throw OutputError("cannot draw " + path + ": " + cairo_status_to_string(cairo_status(cr)));
  }
  picture.write(path);
}

}  // namespace dla_tools

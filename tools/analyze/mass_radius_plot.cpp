#include "mass_radius_plot.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "png_file.hpp"

namespace dla_tools {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 640;
constexpr double kLeft = 96.0;
constexpr double kRight = 32.0;
constexpr double kTop = 56.0;
constexpr double kBottom = 72.0;

// Maps decades of r and N onto the plotting area.
struct Axes {
  double x_decades_lo, x_decades_hi, y_decades_lo, y_decades_hi;
  double px(double log10_r) const {
    return kLeft +
           (log10_r - x_decades_lo) / (x_decades_hi - x_decades_lo) * (kWidth - kLeft - kRight);
  }
  double py(double log10_n) const {
    return kHeight - kBottom -
           (log10_n - y_decades_lo) / (y_decades_hi - y_decades_lo) * (kHeight - kTop - kBottom);
  }
};

std::string decade_label(int exponent) {
  if (exponent >= 0 && exponent <= 4) {
    return std::to_string(static_cast<long>(std::lround(std::pow(10.0, exponent))));
  }
  return "1e" + std::to_string(exponent);
}

void show_text_centred(cairo_t* cr, const std::string& text, double x, double y) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing, y);
  cairo_show_text(cr, text.c_str());
}

void draw_axes(cairo_t* cr, const Axes& axes) {
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_set_line_width(cr, 1.2);
  cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 13.0);
  cairo_set_line_width(cr, 1.0);
  const auto lo_x = static_cast<int>(axes.x_decades_lo);
  const auto hi_x = static_cast<int>(axes.x_decades_hi);
  for (int d = lo_x; d <= hi_x; ++d) {
    for (int m = 1; m <= 9 && (d < hi_x || m == 1); ++m) {
      const double x = axes.px(d + std::log10(m));
      const double tick = m == 1 ? 8.0 : 4.0;
      cairo_move_to(cr, x, kHeight - kBottom);
      cairo_line_to(cr, x, kHeight - kBottom - tick);
      cairo_stroke(cr);
    }
    show_text_centred(cr, decade_label(d), axes.px(d), kHeight - kBottom + 20);
  }
  const auto lo_y = static_cast<int>(axes.y_decades_lo);
  const auto hi_y = static_cast<int>(axes.y_decades_hi);
  for (int d = lo_y; d <= hi_y; ++d) {
    for (int m = 1; m <= 9 && (d < hi_y || m == 1); ++m) {
      const double y = axes.py(d + std::log10(m));
      const double tick = m == 1 ? 8.0 : 4.0;
      cairo_move_to(cr, kLeft, y);
      cairo_line_to(cr, kLeft + tick, y);
      cairo_stroke(cr);
    }
    const std::string label = decade_label(d);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, label.c_str(), &extents);
    cairo_move_to(cr, kLeft - 10 - extents.width - extents.x_bearing, axes.py(d) + 5);
    cairo_show_text(cr, label.c_str());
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

}  // namespace

void write_mass_radius_plot(const Analysis& analysis, const std::string& title,
                            const std::string& path) {
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), cairo_surface_destroy);
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                                   cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  const double max_r = std::max(analysis.max_radius, 1.0);
  const Axes axes{0.0, std::max(1.0, std::ceil(std::log10(max_r))), 0.0,
                  std::max(1.0, std::ceil(std::log10(static_cast<double>(analysis.particles))))};
  const Fit& fit = analysis.mass_radius;
  const bool fitted = std::isfinite(fit.dimension);

  // The fitting range as a pale band behind the data.
  if (fit.points > 0) {
    cairo_set_source_rgb(cr, 0.93, 0.95, 1.0);
    const double x0 = axes.px(std::log10(fit.r_min));
    const double x1 = axes.px(std::log10(fit.r_max));
    cairo_rectangle(cr, x0, kTop, x1 - x0, kHeight - kTop - kBottom);
    cairo_fill(cr);
  }
  draw_axes(cr, axes);

  // The line through the centroid of the fitted points with the fitted slope.
  if (fitted) {
    double mean_x = 0.0;
    double mean_y = 0.0;
    int count = 0;
    for (const MassAtRadius& row : analysis.mass_table) {
      if (row.radius >= fit.r_min && row.radius <= fit.r_max) {
        mean_x += std::log10(row.radius);
        mean_y += std::log10(static_cast<double>(row.particles));
        ++count;
      }
    }
    mean_x /= count;
    mean_y /= count;
    const auto line_y = [&](double log10_r) { return mean_y + fit.dimension * (log10_r - mean_x); };
    cairo_save(cr);
    cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.85, 0.2, 0.15);
    cairo_set_line_width(cr, 1.5);
    const double dashes[] = {6.0, 4.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    cairo_move_to(cr, axes.px(axes.x_decades_lo), axes.py(line_y(axes.x_decades_lo)));
    cairo_line_to(cr, axes.px(axes.x_decades_hi), axes.py(line_y(axes.x_decades_hi)));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, axes.px(std::log10(fit.r_min)), axes.py(line_y(std::log10(fit.r_min))));
    cairo_line_to(cr, axes.px(std::log10(fit.r_max)), axes.py(line_y(std::log10(fit.r_max))));
    cairo_stroke(cr);
    cairo_restore(cr);
  }

  for (const MassAtRadius& row : analysis.mass_table) {
    const bool inside = fit.points > 0 && row.radius >= fit.r_min && row.radius <= fit.r_max;
    if (inside) {
      cairo_set_source_rgb(cr, 0.1, 0.25, 0.6);
    } else {
      cairo_set_source_rgb(cr, 0.55, 0.55, 0.6);
    }
    cairo_arc(cr, axes.px(std::log10(row.radius)),
              axes.py(std::log10(static_cast<double>(row.particles))), 3.0, 0, 2 * M_PI);
    cairo_fill(cr);
  }

  char heading[160];
  if (fitted) {
    std::snprintf(heading, sizeof heading,
                  "mass-radius dimension D = %.3f \u00b1 %.3f (fit over r = %.3g \u2026 %.3g)",
                  fit.dimension, fit.stderr_, fit.r_min, fit.r_max);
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

  cairo_surface_flush(surface.get());
  write_png_atomically(surface.get(), path);
}

}  // namespace dla_tools

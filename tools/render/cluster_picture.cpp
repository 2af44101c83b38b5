#include "cluster_picture.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace dla_tools {
namespace {

using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

ContextPtr context_of(cairo_surface_t* surface) {
  return ContextPtr(cairo_create(surface), cairo_destroy);
}

void set_source(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// Where the cells go: cell column c (from x_min - margin) covers [c * scale, (c + 1) * scale).
struct Fit {
  std::int64_t x_min, y_max, margin;
  double scale;       // pixels (points) per cell
  int width, height;  // of the cluster's part
};

Fit fit_cluster(const std::vector<Point>& cluster, const PictureOptions& options) {
  std::int64_t x_min = cluster.front().x, x_max = x_min;
  std::int64_t y_min = cluster.front().y, y_max = y_min;
  for (const Point& p : cluster) {
    x_min = std::min<std::int64_t>(x_min, p.x);
    x_max = std::max<std::int64_t>(x_max, p.x);
    y_min = std::min<std::int64_t>(y_min, p.y);
    y_max = std::max<std::int64_t>(y_max, p.y);
  }
  const std::int64_t longer = std::max(x_max - x_min, y_max - y_min) + 1;
  const auto margin =
      static_cast<std::int64_t>(std::ceil(options.margin * static_cast<double>(longer)));
  const double cells_wide = static_cast<double>(x_max - x_min + 1 + 2 * margin);
  const double cells_high = static_cast<double>(y_max - y_min + 1 + 2 * margin);
  const double scale = options.size / std::max(cells_wide, cells_high);
  const int width = std::clamp(static_cast<int>(std::lround(cells_wide * scale)), 1, options.size);
  const int height = std::clamp(static_cast<int>(std::lround(cells_high * scale)), 1, options.size);
  return {x_min, y_max, margin, scale, width, height};
}

double arrival(std::size_t index, std::size_t count) {
  return static_cast<double>(index) / static_cast<double>(std::max<std::size_t>(count - 1, 1));
}

// PNG: fills the pixel buffer directly, one store per pixel instead of one cairo path per
// particle; the cluster's part starts `top` rows down.
void fill_pixels(cairo_surface_t* surface, const std::vector<Point>& cluster,
                 const PictureOptions& options, const Fit& fit, int top) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int surface_width = cairo_image_surface_get_width(surface);
  const int surface_height = cairo_image_surface_get_height(surface);
  const auto pack = [](Rgb c) {
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | std::uint32_t{c.b};
  };
  const auto line_at = [data, stride](int row) {
    return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
  };
  const std::uint32_t background = pack(options.background);
  for (int row = 0; row < surface_height; ++row) {
    std::fill(line_at(row), line_at(row) + surface_width, background);
  }

  // Cell c along an axis covers pixels [floor(c * scale), floor((c + 1) * scale)), at least one.
  const auto span = [scale = fit.scale](double cell, int limit) {
    const int first = std::min(static_cast<int>(std::floor(cell * scale)), limit - 1);
    const int last =
        std::clamp(static_cast<int>(std::floor((cell + 1.0) * scale)), first + 1, limit);
    return std::pair{first, last};
  };
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    const std::uint32_t colour = pack(options.colours.at(arrival(i, cluster.size())));
    const double column = static_cast<double>(cluster[i].x - fit.x_min + fit.margin);
    const double row_from_top = static_cast<double>(fit.y_max - cluster[i].y + fit.margin);
    const auto [x0, x1] = span(column, fit.width);
    const auto [y0, y1] = span(row_from_top, fit.height);
    for (int row = y0 + top; row < y1 + top; ++row)
      std::fill(line_at(row) + x0, line_at(row) + x1, colour);
  }
  cairo_surface_mark_dirty(surface);
}

// SVG and PDF: one square per cell, in arrival order, the particles of one colour in a row as one
// filled path. A viewer smooths the edges of each fill on its own, so two squares that touch
// would let the background show through as a faint seam between them; to hide it, a square
// reaches half a cell into each occupied neighbour that is drawn after it, which then covers that
// strip with its own square. Free edges stay exact.
void draw_cells(cairo_t* cr, const std::vector<Point>& cluster, const PictureOptions& options,
                const Fit& fit, double top) {
  const auto key = [](std::uint32_t x, std::uint32_t y) { return std::uint64_t{x} << 32 | y; };
  std::unordered_map<std::uint64_t, std::size_t> last_at;  // the last particle on each cell
  last_at.reserve(cluster.size());
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    last_at[key(static_cast<std::uint32_t>(cluster[i].x),
                static_cast<std::uint32_t>(cluster[i].y))] = i;
  }
  // How far particle i's square reaches towards (dx, dy): half a cell when a later one is there.
  const auto reach = [&](std::size_t i, int dx, int dy) {
    const std::int64_t x = std::int64_t{cluster[i].x} + dx;
    const std::int64_t y = std::int64_t{cluster[i].y} + dy;
    if (x != static_cast<std::int32_t>(x) || y != static_cast<std::int32_t>(y)) return 0.0;
    const auto found =
        last_at.find(key(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
    return found != last_at.end() && found->second > i ? 0.5 : 0.0;
  };

  set_source(cr, options.background);
  cairo_paint(cr);
  const double s = fit.scale;
  std::size_t first = 0;
  while (first < cluster.size()) {
    const Rgb colour = options.colours.at(arrival(first, cluster.size()));
    std::size_t end = first;
    for (; end < cluster.size() && options.colours.at(arrival(end, cluster.size())) == colour;
         ++end) {
      const double left = static_cast<double>(cluster[end].x - fit.x_min + fit.margin);
      const double row = static_cast<double>(fit.y_max - cluster[end].y + fit.margin);
      const double to_left = reach(end, -1, 0), to_right = reach(end, 1, 0);
      const double to_top = reach(end, 0, 1), to_bottom = reach(end, 0, -1);
      cairo_rectangle(cr, (left - to_left) * s, top + row * s, (1.0 + to_left + to_right) * s, s);
      if (to_top > 0.0 || to_bottom > 0.0) {
        cairo_rectangle(cr, left * s, top + (row - to_top) * s, s, (1.0 + to_top + to_bottom) * s);
      }
    }
    set_source(cr, colour);
    cairo_fill(cr);
    first = end;
  }
}

// The colour bar: its scale of particle numbers (1 = the seed) and the room it takes.
class ColourBar {
 public:
  ColourBar(std::size_t particles, int size) : particles_(particles) {
    font_ = std::max(9.0, size / 50.0);
    // The largest step of 1, 2 or 5 x 10^k that gives at least four ticks above the seed's.
    const double raw = std::max(1.0, static_cast<double>(particles) / 4.0);
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    step_ = static_cast<std::size_t>(raw >= 5 * decade   ? 5 * decade
                                     : raw >= 2 * decade ? 2 * decade
                                                         : decade);
  }

  void set_font(cairo_t* cr) const {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font_);
  }

  // The width it needs beside the cluster, measured with a scratch surface.
  double width() const {
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> scratch(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), cairo_surface_destroy);
    const ContextPtr cr = context_of(scratch.get());
    set_font(cr.get());
    double widest = 0.0;
    for (const std::size_t value : ticks()) {
      cairo_text_extents_t extents;
      cairo_text_extents(cr.get(), std::to_string(value).c_str(), &extents);
      widest = std::max(widest, extents.x_advance);
    }
    return std::ceil(label_left() + widest + 2.5 * font_);
  }

  // The least height that shows its ticks apart.
  double least_height() const { return 10.0 * font_; }

  // Draws it with its left side at x, over the height of the picture.
  void draw(cairo_t* cr, const Colormap& colours, Rgb background, double x, double height) const {
    const double bottom = height - font_;
    const double top = font_;
    const double left = x + font_;
    const double right = left + font_;
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, bottom, 0, top);
    constexpr int kStops = 64;
    for (int k = 0; k <= kStops; ++k) {
      const Rgb c = colours.at(static_cast<double>(k) / kStops);
      cairo_pattern_add_color_stop_rgb(gradient, static_cast<double>(k) / kStops, c.r / 255.0,
                                       c.g / 255.0, c.b / 255.0);
    }
    cairo_rectangle(cr, left, top, font_, bottom - top);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);

    // Text and lines in black on a light background, in near-white on a dark one.
    const double luminance = 0.2126 * background.r + 0.7152 * background.g + 0.0722 * background.b;
    const double ink = luminance >= 128.0 ? 0.1 : 0.9;
    cairo_set_source_rgb(cr, ink, ink, ink);
    cairo_set_line_width(cr, std::max(1.0, font_ / 16.0));
    cairo_rectangle(cr, left, top, font_, bottom - top);
    cairo_stroke(cr);
    set_font(cr);
    for (const std::size_t value : ticks()) {
      const double t = particles_ > 1 ? static_cast<double>(value - 1) / (particles_ - 1) : 0.0;
      const double y = bottom - t * (bottom - top);
      cairo_move_to(cr, right, y);
      cairo_line_to(cr, right + font_ / 3.0, y);
      cairo_stroke(cr);
      const std::string label = std::to_string(value);
      cairo_text_extents_t extents;
      cairo_text_extents(cr, label.c_str(), &extents);
      cairo_move_to(cr, x + label_left(), y - extents.y_bearing - extents.height / 2.0);
      cairo_show_text(cr, label.c_str());
    }
    const char* caption = "arrival order";
    cairo_text_extents_t extents;
    cairo_text_extents(cr, caption, &extents);
    cairo_save(cr);
    cairo_translate(cr, x + width() - 0.75 * font_, (top + bottom) / 2.0);
    cairo_rotate(cr, -M_PI / 2.0);
    cairo_move_to(cr, -extents.width / 2.0 - extents.x_bearing, 0.0);
    cairo_show_text(cr, caption);
    cairo_restore(cr);
  }

 private:
  // 1 (the seed), then the multiples of the step up to the count; a multiple too close to 1 to
  // be read apart from it is left out.
  std::vector<std::size_t> ticks() const {
    std::vector<std::size_t> values{1};
    for (std::size_t v = step_; v <= particles_; v += step_) {
      if (static_cast<double>(v - 1) >= 0.08 * static_cast<double>(particles_)) values.push_back(v);
    }
    return values;
  }
  double label_left() const { return 2.0 * font_ + font_ / 3.0 + font_ / 4.0; }

  std::size_t particles_;
  double font_;
  std::size_t step_;
};

}  // namespace

Picture draw_cluster(const std::vector<Point>& cluster, const PictureOptions& options,
                     PictureFormat format) {
  if (cluster.empty()) throw std::invalid_argument("an empty cluster has nothing to draw");
  if (options.size < 1 || options.size > kMaxPictureSize) {
    throw std::invalid_argument("picture size out of range");
  }
  if (!(options.margin >= 0.0 && options.margin <= 1.0)) {
    throw std::invalid_argument("margin out of range");
  }
  const Fit fit = fit_cluster(cluster, options);
  const ColourBar bar(cluster.size(), options.size);
  int width = fit.width;
  int height = fit.height;
  if (options.colour_bar) {
    width += static_cast<int>(bar.width());
    height = std::max(height, static_cast<int>(std::ceil(bar.least_height())));
  }
  const int top = (height - fit.height) / 2;  // the cluster's part, centred beside a taller bar

  Picture picture(format, width, height);
  if (format == PictureFormat::png) fill_pixels(picture.surface(), cluster, options, fit, top);
  if (format != PictureFormat::png || options.colour_bar) {
    const ContextPtr cr = context_of(picture.surface());
    if (format != PictureFormat::png) draw_cells(cr.get(), cluster, options, fit, top);
    if (options.colour_bar)
      bar.draw(cr.get(), options.colours, options.background, fit.width, height);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error(cairo_status_to_string(cairo_status(cr.get())));
    }
  }
  return picture;
}

}  // namespace dla_tools

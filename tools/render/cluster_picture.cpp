#include "cluster_picture.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dla_tools {

SurfacePtr draw_cluster(const std::vector<Point>& cluster, const PictureOptions& options) {
  if (cluster.empty()) throw std::invalid_argument("an empty cluster has nothing to draw");
  if (options.size < 1 || options.size > kMaxPictureSize) {
    throw std::invalid_argument("picture size out of range");
  }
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
  const double scale = options.size / std::max(cells_wide, cells_high);  // pixels per cell
  const int width = std::clamp(static_cast<int>(std::lround(cells_wide * scale)), 1, options.size);
  const int height = std::clamp(static_cast<int>(std::lround(cells_high * scale)), 1, options.size);

  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height),
                     cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  // Filling the pixel buffer directly: one store per pixel instead of one cairo path per particle.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto pack = [](Rgb c) {
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | std::uint32_t{c.b};
  };
  const std::uint32_t background = pack(options.background);
  for (int row = 0; row < height; ++row) {
    auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
    std::fill(line, line + width, background);
  }

  // Cell c along an axis covers pixels [floor(c * scale), floor((c + 1) * scale)), at least one.
  const auto span = [scale](double cell, int limit) {
    const int first = std::min(static_cast<int>(std::floor(cell * scale)), limit - 1);
    const int last =
        std::clamp(static_cast<int>(std::floor((cell + 1.0) * scale)), first + 1, limit);
    return std::pair{first, last};
  };
  const double last_index = static_cast<double>(std::max<std::size_t>(cluster.size() - 1, 1));
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    const std::uint32_t colour = pack(options.colours.at(static_cast<double>(i) / last_index));
    const double column = static_cast<double>(cluster[i].x - x_min + margin);
    const double row_from_top = static_cast<double>(y_max - cluster[i].y + margin);
    const auto [x0, x1] = span(column, width);
    const auto [y0, y1] = span(row_from_top, height);
    for (int row = y0; row < y1; ++row) {
      auto* line =
          reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
      std::fill(line + x0, line + x1, colour);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace dla_tools

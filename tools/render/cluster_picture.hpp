// Drawing a cluster into a cairo image: one square of pixels per lattice cell holding a particle,
// coloured by the particle's place in the arrival order, on a plain background. The picture is
// fitted to the cluster's bounding box plus a margin; +y points up.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cluster.hpp"
#include "colormap.hpp"

namespace dla_tools {

struct PictureOptions {
  int size = 800;        // pixels along the longer side
  double margin = 0.05;  // blank border on each side, as a fraction of the longer extent
  Colormap colours = *Colormap::named("viridis");
  Rgb background{0x10, 0x10, 0x14};
};

inline constexpr int kMaxPictureSize = 16384;

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Draws `cluster` (not empty; size in 1 ... kMaxPictureSize). The particle that arrived first gets
// the colour at 0, the last one the colour at 1; where cells share a pixel the later particle wins.
SurfacePtr draw_cluster(const std::vector<Point>& cluster, const PictureOptions& options);

}  // namespace dla_tools

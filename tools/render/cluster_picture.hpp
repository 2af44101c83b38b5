// Drawing a cluster: one square per lattice cell holding a particle, coloured by the particle's
// place in the arrival order, on a plain background, optionally with a colour bar beside it that
// maps colours back to arrival order. The cluster is fitted to its bounding box plus a margin;
// +y points up.
//
// PNG is drawn pixel by pixel: a cell covers whole pixels, and where cells share a pixel the later
// particle wins. SVG and PDF get one exact square per cell (the consecutive particles of one
// colour as one path, so that no seams show between them).
#pragma once

#include <vector>

#include "cluster.hpp"
#include "colormap.hpp"
#include "picture_file.hpp"

namespace dla_tools {

struct PictureOptions {
  int size = 800;        // pixels (points) along the longer side of the cluster's part
  double margin = 0.05;  // blank border on each side, as a fraction of the longer extent
  Colormap colours = *Colormap::named("viridis");
  Rgb background{0x10, 0x10, 0x14};
  bool colour_bar = false;  // a bar on the right from the first particle (bottom) to the last
};

inline constexpr int kMaxPictureSize = 16384;

// Draws `cluster` (not empty; size in 1 ... kMaxPictureSize) as a picture of `format`. The
// particle that arrived first gets the colour at 0, the last one the colour at 1.
Picture draw_cluster(const std::vector<Point>& cluster, const PictureOptions& options,
                     PictureFormat format);

}  // namespace dla_tools

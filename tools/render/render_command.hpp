// The command line of lattice-render, read into what to draw and where.
#pragma once

#include <ostream>
#include <string>
#include <variant>

#include "cluster_picture.hpp"

namespace dla_tools {

struct RenderCommand {
  std::string cluster_path;
  std::string picture_path;
  PictureOptions options;
};

inline constexpr int kRenderUsageStatus = 2;

// Reads the command line. Returns the command, or the exit status once the help (status 0, on
// `out`) or a usage error (status 2, on `err`) has been written. Every value is checked here: a
// size within 1 ... kMaxPictureSize, a margin within 0 ... 1 (NaN is none), a known colour map or
// a colour #rrggbb (not both; no colour bar for one colour), a background, a cluster path that is
// not empty and a picture path whose extension names its format.
std::variant<RenderCommand, int> read_render_command(int argc, const char* const* argv,
                                                     std::ostream& out, std::ostream& err);

}  // namespace dla_tools

// Writing a cairo image surface as a PNG file that is either complete or absent.
#pragma once

#include <cairo.h>

#include <string>

namespace dla_tools {

// Encodes `surface` as PNG into a temporary file beside `path` and renames it to `path`. Throws
// OutputError naming `path` and the reason.
void write_png_atomically(cairo_surface_t* surface, const std::string& path);

}  // namespace dla_tools

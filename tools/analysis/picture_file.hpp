// Pictures drawn with cairo and written as PNG, SVG or PDF, the format chosen by the file name's
// extension, each file either complete or absent.
//
// PNG goes through an image surface (pixels); SVG and PDF through cairo's vector surfaces, whose
// coordinates are points, so that the same drawing code serves all three. A vector surface writes
// into memory while it is drawn on, and the file is written at the end like any other output.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>

namespace dla_tools {

enum class PictureFormat { png, svg, pdf };

// The format that the extension of `path` names (.png, .svg or .pdf, in any case), or nothing.
std::optional<PictureFormat> picture_format_of(const std::string& path);

// For a command line's check of a picture path: empty when its extension names a format,
// otherwise why the path is refused.
std::string picture_path_problem(const std::string& path);

class Picture {
 public:
  // A blank picture of width x height pixels (PNG) or points (SVG, PDF), both at least 1. Throws
  // std::runtime_error when cairo cannot make it.
  Picture(PictureFormat format, int width, int height);

  PictureFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // For PNG an image surface of format CAIRO_FORMAT_RGB24.
  cairo_surface_t* surface() const { return surface_.get(); }

  // Finishes the picture and writes it to `path` (write_file_atomically). Nothing can be drawn
  // afterwards. Throws OutputError naming `path`.
  void write(const std::string& path);

 private:
  PictureFormat format_;
  int width_;
  int height_;
  std::unique_ptr<std::string> bytes_;  // what a vector surface has written so far
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

}  // namespace dla_tools

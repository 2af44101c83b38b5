/*
 * Creates the cairo surface that suits a format and turns it into a file. A PNG surface holds
 * pixels and is encoded when written, straight into the temporary file. An SVG or PDF surface
 * streams its text through append_bytes into a string owned by the Picture, which is complete only
 * after the surface is finished and is then written as a whole.
 */
#include "picture_file.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "output_file.hpp"

namespace dla_tools {
namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  // The closure is the string that create_surface was given, so it must outlive the surface.
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* create_surface(PictureFormat format, int width, int height, std::string* bytes) {
  switch (format) {
    case PictureFormat::png:
      return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    case PictureFormat::svg:
      return cairo_svg_surface_create_for_stream(append_bytes, bytes, width, height);
    case PictureFormat::pdf:
      return cairo_pdf_surface_create_for_stream(append_bytes, bytes, width, height);
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  throw std::invalid_argument("unknown picture format");
}

}  // namespace

std::optional<PictureFormat> picture_format_of(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
  // hence the unsigned char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png") return PictureFormat::png;
  if (extension == ".svg") return PictureFormat::svg;
  if (extension == ".pdf") return PictureFormat::pdf;
  return std::nullopt;
}

std::string picture_path_problem(const std::string& path) {
  if (picture_format_of(path)) return {};
  return "\"" + path + "\" does not end in .png, .svg or .pdf, which choose the picture's format";
}

// The order of the members matters: bytes_ exists before the surface that writes into it, and is
// destroyed after it. Being on the heap, the string also keeps its address, which cairo holds,
// when the Picture is moved.
Picture::Picture(PictureFormat format, int width, int height)
    : format_(format),
      width_(width),
      height_(height),
      bytes_(std::make_unique<std::string>()),
      surface_(nullptr, cairo_surface_destroy) {
  if (width < 1 || height < 1) throw std::invalid_argument("picture size out of range");
  surface_.reset(create_surface(format, width, height, bytes_.get()));
  // cairo reports failure through a surface in an error state, not a null pointer, so the status
  // has to be asked for.
  if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface_.get())));
  }
}

void Picture::write(const std::string& path) {
  cairo_surface_t* surface = surface_.get();
  if (format_ == PictureFormat::png) {
    cairo_surface_flush(surface);
    write_file_atomically(path, [surface](const std::string& file) {
      // Cleared so that an older error is not reported as the reason for this one.
      errno = 0;
      const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
      if (status == CAIRO_STATUS_SUCCESS) return;
      // cairo says only that a write failed; the system's reason (a full disk, a file too large)
      // is still in errno.
      const int reason = errno;
      std::string what = cairo_status_to_string(status);
      if (reason != 0) what += std::string(": ") + std::strerror(reason);
      throw std::runtime_error(what);
    });
    return;
  }
  // Finishing makes cairo emit the rest of the document, so bytes_ must not be read before this.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw OutputError("cannot write " + path + ": " + cairo_status_to_string(status));
  }
  write_text_atomically(path, *bytes_);
}

}  // namespace dla_tools

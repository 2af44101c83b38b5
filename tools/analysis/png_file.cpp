/*
 * Has cairo encode a surface straight into the temporary file, and throws on a bad status so that
 * an incomplete file is not renamed into place.
 */
#include "png_file.hpp"

#include <stdexcept>

#include "output_file.hpp"

namespace dla_tools {

void write_png_atomically(cairo_surface_t* surface, const std::string& path) {
  write_file_atomically(path, [surface](const std::string& file) {
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
  });
}

}  // namespace dla_tools

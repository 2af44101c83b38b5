// Writing an output file so that it is either complete or absent.
//
// The content goes to a temporary file in the same directory as the target (so that the final
// rename stays on one file system and is atomic), which is then renamed over the target
// (dla_run::OutputTarget: through a symbolic link the file it points to is replaced, an existing
// file keeps its permission bits, a device or FIFO is written in place). If anything fails, or a
// signal ends the program (dla_run::install_ending_handlers), the temporary file is removed and an
// existing file at the target is left as it was: a reader never sees a half-written picture or
// table.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dla_tools {

// An output file that could not be written. what() names the path and the system's reason.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls `write` with the path of a fresh, empty temporary file beside `path`; `write` fills it (for
// example with cairo_surface_write_to_png) and throws OutputError, or any exception, on failure.
// Then the file is flushed to disk and renamed to `path`. Throws OutputError naming `path`.
void write_file_atomically(const std::string& path,
                           const std::function<void(const std::string& temp_path)>& write);

// Writes `content` to `path` the same way.
void write_text_atomically(const std::string& path, std::string_view content);

}  // namespace dla_tools

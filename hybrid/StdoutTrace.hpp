// StdoutTrace: lattice-hybrid-1's trace of every step a walker attempts.
//
// One line per step on standard output, flushed at once: the target's x immediately followed by
// its y, with no separator (12, -7 prints "12-7"; 3, 4 prints "34"). Targets come from the
// library's walk, so they are whole numbers within the lattice and never negative zero, and
// their default stream form is their decimal integer form.
//
// A write that fails (a full disk, a closed reader) ends the trace, not the run: the cluster is
// still grown and written, and failure() tells the front end to report the lost trace.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

namespace hybrid {

struct StdoutTrace {
  static void step(const double* target) {
    if (failed() != 0) return;
    char line[32];
    char* end = std::to_chars(line, line + 15, static_cast<std::int32_t>(target[0])).ptr;
    end = std::to_chars(end, line + 30, static_cast<std::int32_t>(target[1])).ptr;
    *end++ = '\n';
    writeAll(line, static_cast<std::size_t>(end - line));
  }

  // The system's error number of the first failed write, or 0.
  static int failure() { return failed(); }

 private:
  static int& failed() {
    static int error = 0;
    return error;
  }

  static void writeAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(STDOUT_FILENO, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed() = written < 0 ? errno : EIO;
        return;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }
};

}  // namespace hybrid

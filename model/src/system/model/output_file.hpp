// OutputFile: the CSV file the engines export to, written straight through POSIX calls.
//
// The bytes go to a temporary file beside the path, renamed over it by close() once every write
// succeeded (dla_run::OutputTarget): the path holds either what it held before or the whole new
// file, with the permission bits of the file it replaces (a new file: 0666 less the process's
// file-creation mask). A path that is not a regular file, such as /dev/full or a FIFO, is written
// in place. While a temporary file is written, a second interrupting signal waits for it
// (dla_run::ExportScope), so that an interrupted run still ends with a whole file. Every failure
// comes back as the operating system's error code (system category); nothing throws. Writes go to
// the file as they are made: any buffering is the caller's.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "output_target.hpp"
#include "run_control.hpp"

namespace quillon::system::model {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }  // the target removes a temporary file that was never committed

  // Prepares the file at `path` for writing.
  [[nodiscard]] std::error_code open(const std::filesystem::path& path) {
    if (auto error = target_.prepare(path.native())) return error;
    exporting_.emplace(!target_.direct());
    std::error_code error;
    fd_ = target_.open(error);
    return error;
  }

  // Writes all of `text`, resuming after interrupted and partial writes.
  [[nodiscard]] std::error_code write(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return last_error();
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    return {};
  }

  // Closes the file and, after writes that all succeeded, puts it in place; a delayed write error
  // can still surface here.
  [[nodiscard]] std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    std::error_code error;
    if (::close(fd) != 0 && errno != EINTR) error = last_error();
    if (error || failed_) {
      target_.discard();
    } else {
      error = target_.commit();
    }
    exporting_.reset();
    return error;
  }

 private:
  static std::error_code last_error() { return {errno, std::system_category()}; }

  dla_run::OutputTarget target_;
  std::optional<dla_run::ExportScope> exporting_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace quillon::system::model

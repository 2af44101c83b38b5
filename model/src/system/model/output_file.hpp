// OutputFile: the CSV file the engines export to, written straight through POSIX calls.
//
// The file is created if missing and truncated if it exists, with permission bits 0666 less the
// process's file-creation mask. Every failure comes back as the operating system's error code
// (system category); nothing throws. Writes go to the file as they are made: any buffering is the
// caller's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quillon::system::model {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Creates or truncates the file at `path` for writing.
  [[nodiscard]] std::error_code open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return last_error();
    return {};
  }

  // Writes all of `text`, resuming after interrupted and partial writes.
  [[nodiscard]] std::error_code write(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    return {};
  }

  // Closes the file; a delayed write error can still surface here.
  [[nodiscard]] std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  static std::error_code last_error() { return {errno, std::system_category()}; }

  int fd_ = -1;
};

}  // namespace quillon::system::model

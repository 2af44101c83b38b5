/*
 * Runs a caller's writer on the path that an OutputTarget prepares and commits the result once the
 * writer has returned. Failures on the way become an OutputError naming the final path, not the
 * temporary one. Text output is one such writer, built on POSIX calls so that errno gives the
 * reason.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output_target.hpp"

namespace dla_tools {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw OutputError("cannot write " + path + ": " + reason);
}

}  // namespace

void write_file_atomically(const std::string& path,
                           const std::function<void(const std::string& temp_path)>& write) {
  if (path.empty()) fail("\"\"", "empty path");
  dla_run::OutputTarget target;  // removes its temporary file on every way out but commit
  if (const std::error_code error = target.prepare(path)) fail(path, error.message());
  try {
    write(target.write_path());
  } catch (const OutputError&) {
    // Passed on as it is: the handler below would put a second "cannot write" in front of its
    // message.
    throw;
  } catch (const std::exception& error) {
    fail(path, error.what());
  }
  if (const std::error_code error = target.commit()) fail(path, error.message());
}

void write_text_atomically(const std::string& path, std::string_view content) {
  write_file_atomically(path, [content](const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
      // write() may take fewer bytes than asked: if 4 of 10 are taken, the next turn offers 6 from
      // offset 4.
      const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        // close() may change errno, so the reason is saved first.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::strerror(error));
      }
      done += static_cast<std::size_t>(put);
    }
    // Some file systems report a failed write only at close, so this must succeed before the file
    // is committed.
    if (::close(fd) != 0) throw std::runtime_error(std::strerror(errno));
  });
}

}  // namespace dla_tools

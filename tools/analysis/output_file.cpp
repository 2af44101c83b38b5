#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace dla_tools {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw OutputError("cannot write " + path + ": " + reason);
}

// Creates an empty file beside `target` with a name no other writer uses, with the permission bits
// a new file gets (0666 less the file-creation mask), and returns its path.
std::string create_temporary_beside(const std::string& target, const std::string& shown) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path where(target);
  const std::filesystem::path dir = where.has_parent_path() ? where.parent_path() : ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + where.filename().string() + ".tmp-" +
                             std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const std::string temp = (dir / name).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return temp;
    }
    if (errno != EEXIST) fail(shown, std::strerror(errno));
  }
  fail(shown, "no free temporary name beside it");
}

// Pushes the temporary file's bytes to the disk, so that the rename never exposes a file whose
// content is still only in memory.
void sync_file(const std::string& temp, const std::string& shown) {
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(shown, std::strerror(errno));
  const int status = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (status != 0 && error != EINVAL) fail(shown, std::strerror(error));
}

}  // namespace

void write_file_atomically(const std::string& path,
                           const std::function<void(const std::string& temp_path)>& write) {
  if (path.empty()) fail("\"\"", "empty path");
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      // Replace the file the link points to, not the link.
      std::error_code error;
      const auto resolved = std::filesystem::weakly_canonical(path, error);
      if (error) fail(path, error.message());
      target = resolved.string();
      if (::stat(target.c_str(), &info) != 0) info.st_mode = S_IFREG;
    }
    if (S_ISDIR(info.st_mode)) fail(path, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe cannot be renamed over; it gets the bytes directly.
      try {
        write(target);
      } catch (const OutputError&) {
        throw;
      } catch (const std::exception& error) {
        fail(path, error.what());
      }
      return;
    }
  }

  const std::string temp = create_temporary_beside(target, path);
  try {
    write(temp);
    sync_file(temp, path);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(path, std::strerror(errno));
  } catch (const OutputError&) {
    std::remove(temp.c_str());
    throw;
  } catch (const std::exception& error) {
    std::remove(temp.c_str());
    fail(path, error.what());
  }
}

void write_text_atomically(const std::string& path, std::string_view content) {
  write_file_atomically(path, [content](const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::strerror(error));
      }
      done += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) throw std::runtime_error(std::strerror(errno));
  });
}

}  // namespace dla_tools

#include "output_target.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "run_control.hpp"

namespace dla_run {

namespace {

std::error_code os_error(int code) {
  return {code, std::system_category()};
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the symbolic links of a path that leads to nothing, to the name the file would get.
std::error_code follow_to_new_file(std::string& path) {
  constexpr int kMaxLinks = 40;  // as many as the system follows before it gives up
  for (int links = 0;; ++links) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      return errno == ENOENT ? std::error_code{} : os_error(errno);
    }
    if (!S_ISLNK(info.st_mode)) return os_error(ENOENT);  // appeared meanwhile
    if (links == kMaxLinks) return os_error(ELOOP);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return os_error(errno);
    const std::string next(target, static_cast<std::size_t>(length));
    path = !next.empty() && next.front() == '/' ? next : parent_of(path) + "/" + next;
  }
}

}  // namespace

std::error_code OutputTarget::prepare(const std::string& path) {
  discard();
  path_ = path;
  direct_ = fifo_ = false;
  if (path.empty()) return os_error(ENOENT);
  if (path.back() == '/') return os_error(EISDIR);

  struct stat info;
  mode_t mode = 0;
  bool exists = false;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
    if (!S_ISREG(info.st_mode)) {
      direct_ = true;
      fifo_ = S_ISFIFO(info.st_mode);
      return {};
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return os_error(errno);
    file_ = resolved;
    mode = info.st_mode & 07777;
    exists = true;
  } else {
    if (errno != ENOENT) return os_error(errno);
    file_ = path;
    if (const std::error_code error = follow_to_new_file(file_)) return error;
  }

  static std::atomic<unsigned> counter{0};
  const std::string pid = std::to_string(::getpid());
  std::string stem = parent_of(file_) + "/." + name_of(file_) + ".tmp-" + pid + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + std::to_string(counter++);
    // Held before it exists, so that a signal between its creation and its holding cannot leave
    // it behind (removing a name not yet there does nothing; a name already there is a file
    // that a process of the same number left).
    const int slot = detail::hold_temporary(candidate.c_str());
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int failure = errno;
      detail::release_temporary(slot);
      if (failure == EEXIST) continue;
      // A name near the longest a directory takes leaves no room for the suffix.
      if (failure == ENAMETOOLONG && stem.find("/.tmp-") == std::string::npos) {
        stem = parent_of(file_) + "/.tmp-" + pid + "-";
        continue;
      }
      return os_error(failure);
    }
    const bool kept = !exists || ::fchmod(fd, mode) == 0;
    const int error = errno;
    ::close(fd);
    temporary_ = std::move(candidate);
    slot_ = slot;
    if (!kept) {
      discard();
      return os_error(error);
    }
    return {};
  }
  return os_error(EEXIST);
}

int OutputTarget::open(std::error_code& error) const {
  error.clear();
  if (!direct_) {
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) error = os_error(errno);
    return fd;
  }
  if (!fifo_) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) error = os_error(errno);
    return fd;
  }
  // Opening a FIFO for writing blocks until it has a reader, and a signal handler installed with
  // SA_RESTART would not end that wait. Without blocking the open fails with ENXIO while there is
  // no reader: try again every 20 ms until there is one or the run is interrupted.
  for (;;) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) {
      error = os_error(errno);
      return -1;
    }
    if (interrupted()) {
      error = os_error(EINTR);
      return -1;
    }
    const timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

std::error_code OutputTarget::commit() {
  if (direct_ || temporary_.empty()) return {};
  std::error_code error;
  const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = os_error(errno);
  } else {
    // A rename that reached the disk before the bytes did could leave an empty file after a crash.
    if (::fsync(fd) != 0 && errno != EINVAL) error = os_error(errno);
    ::close(fd);
  }
  if (!error && ::rename(temporary_.c_str(), file_.c_str()) != 0) error = os_error(errno);
  if (error) {
    discard();
    return error;
  }
  detail::release_temporary(slot_);
  slot_ = -1;
  temporary_.clear();
  return {};
}

void OutputTarget::discard() {
  if (temporary_.empty()) return;
  // Removed before it is let go, for the same reason.
  ::unlink(temporary_.c_str());
  detail::release_temporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

}  // namespace dla_run

// What the main flow says about the CSV file: whether it can be created, and its failure report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "main/cli.hpp"
#include "main/program.hpp"

namespace quillon::frontend {
namespace {

std::error_code os_error(int code) {
  return {code, std::system_category()};
}

// Searchable and writable for this process, as creating a file in it needs.
std::error_code check_directory(const std::filesystem::path& directory) {
  const std::string& name = directory.empty() ? std::string(".") : directory.native();
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return os_error(errno);
  return {};
}

// A path that does not exist yet, or a link to nowhere, which creating the file follows.
std::error_code check_new_file(const std::filesystem::path& path, int links_left) {
  if (!path.native().empty() && path.native().back() == '/') return os_error(EISDIR);
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (links_left == 0) return os_error(ELOOP);
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return os_error(errno);
    target.resize(static_cast<std::size_t>(length));
    const std::filesystem::path next(target);
    return check_new_file(next.is_absolute() ? next : path.parent_path() / next, links_left - 1);
  }
  return check_directory(path.parent_path());
}

}  // namespace

std::error_code check_output(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
    return {};
  }
  if (errno != ENOENT) return os_error(errno);
  constexpr int kMaxLinks = 40;  // as many as the system follows before it gives up
  return check_new_file(path, kMaxLinks);
}

std::string write_failure_report(const std::filesystem::path& path, std::error_code error) {
  return "Failed to write: " + render_path(path.native()) + ": " + error.message() + " (os error " +
         std::to_string(error.value()) + ")";
}

void report_edge_stop(std::size_t particles) {
  std::cerr << "lattice edge reached: stopping with " << particles << " particles\n";
}

}  // namespace quillon::frontend

namespace quillon::frontend {

void report_interruption(int signal, std::size_t particles) {
  std::cerr << "interrupted by signal " << signal << "; the CSV file holds " << particles
            << " particles\n";
}

void report_interruption_before_export(int signal) {
  std::cerr << "interrupted by signal " << signal
            << " before the CSV file was written; nothing was written to it\n";
}

}  // namespace quillon::frontend

// The cluster CSV reader: a hand-written scanner over the bytes, so that every refusal can name its
// line and reason, and so that a quarter of a million rows read in a few milliseconds.
#include "cluster.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace dla_tools {
namespace {

// Shows a line in a message: at most 40 characters, with bytes that are not printable ASCII written
// as \xHH so that a binary file does not garble the terminal.
std::string quote_line(std::string_view line) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < line.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (line.size() > kShown) out += "...";
  out += '"';
  return out;
}

[[noreturn]] void fail(std::string_view name, std::size_t line_number, std::string_view what,
                       std::string_view line) {
  throw CsvError(std::string(name) + ": line " + std::to_string(line_number) + ": " +
                 std::string(what) + ": " + quote_line(line));
}

// Reads an optional minus sign and decimal digits from the front of `rest`, as far as they go.
// Returns false with `why` set when there are no digits or the value leaves the 32-bit range.
bool take_coordinate(std::string_view& rest, std::int32_t& value, const char* axis,
                     std::string& why) {
  const char* first = rest.data();
  const char* last = rest.data() + rest.size();
  // from_chars accepts a leading '-' and nothing else before the digits, which is the form wanted.
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    why = std::string(axis) + " is outside the signed 32-bit range";
    return false;
  }
  if (error != std::errc()) {
    why = std::string(axis) + " is not a whole number";
    return false;
  }
  rest.remove_prefix(static_cast<std::size_t>(end - first));
  return true;
}

}  // namespace

std::vector<Point> parse_cluster_csv(std::string_view text, std::string_view name) {
  if (text.empty()) {
    throw CsvError(std::string(name) + ": empty file, expected the header \"x,y\" or \"x, y\"");
  }
  std::vector<Point> points;
  std::string separator;
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    ++line_number;
    const std::size_t newline = text.find('\n', start);
    const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, stop - start);
    start = newline == std::string_view::npos ? text.size() : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line_number == 1) {
      if (line == "x,y") {
        separator = ",";
      } else if (line == "x, y") {
        separator = ", ";
      } else {
        fail(name, 1, "expected the header \"x,y\" or \"x, y\"", line);
      }
      continue;
    }
    if (line.empty()) fail(name, line_number, "blank line", line);

    std::string why;
    std::string_view rest = line;
    Point point{};
    if (!take_coordinate(rest, point.x, "x", why)) fail(name, line_number, why, line);
    // ", " where the header says "," (or the reverse) is a file of the other form spliced in.
    const bool other_form = separator == ","
                                ? rest.substr(0, 2) == ", "
                                : rest.substr(0, 1) == "," && rest.substr(0, 2) != ", ";
    if (other_form) {
      fail(name, line_number, "the separator does not match the header \"x" + separator + "y\"",
           line);
    }
    if (rest.substr(0, separator.size()) != separator) {
      fail(name, line_number, "expected \"" + separator + "\" after x", line);
    }
    rest.remove_prefix(separator.size());
    if (!take_coordinate(rest, point.y, "y", why)) fail(name, line_number, why, line);
    if (!rest.empty()) fail(name, line_number, "unexpected text after y", line);
    points.push_back(point);
  }
  if (points.empty()) {
    throw CsvError(std::string(name) + ": no particles: the file holds the header alone");
  }
  return points;
}

std::vector<Point> read_cluster_csv(const std::string& path) {
  const auto system_error = [&path](int error) {
    return CsvError("cannot read " + path + ": " + std::strerror(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw system_error(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw system_error(error);
  }
  std::string text;
  if (S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw system_error(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return parse_cluster_csv(text, path);
}

}  // namespace dla_tools

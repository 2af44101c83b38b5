// The cluster CSV reader: a hand-written scanner over the bytes, so that every refusal can name its
// line and reason, and so that a quarter of a million rows read in a few milliseconds.
#include "cluster.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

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

// Reads a cluster one line at a time, so that a file is checked as it is read: a text that is no
// cluster is refused at its first bad line, however much follows.
class RowReader {
 public:
  explicit RowReader(std::string_view name) : name_(name) {}

  // One line without its line feed.
  void line(std::string_view line) {
    ++line_number_;
    const bool blank = line.empty() || line == "\r";
    if (line_number_ > 1 && blank) {
      // Blank lines may end the file (editors leave them), so they are refused only once a row
      // follows them, or when there are more than an editor leaves.
      if (blank_run_++ == 0) first_blank_ = line_number_;
      if (blank_run_ > kMaxTrailingBlankLines) {
        fail(name_, first_blank_,
             "blank line (at most " + std::to_string(kMaxTrailingBlankLines) + " may end the file)",
             "");
      }
      return;
    }
    if (blank_run_ > 0) fail(name_, first_blank_, "blank line", "");
    if (line.size() > kMaxLineBytes) fail(name_, line_number_, too_long(), line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_number_ == 1) {
      if (line == "x,y") {
        separator_ = ",";
      } else if (line == "x, y") {
        separator_ = ", ";
      } else {
        fail(name_, 1, "expected the header \"x,y\" or \"x, y\"", line);
      }
      return;
    }
    std::string why;
    std::string_view rest = line;
    Point point{};
    if (!take_coordinate(rest, point.x, "x", why)) fail(name_, line_number_, why, line);
    // ", " where the header says "," (or the reverse) is a file of the other form spliced in.
    const bool other_form = separator_ == ","
                                ? rest.substr(0, 2) == ", "
                                : rest.substr(0, 1) == "," && rest.substr(0, 2) != ", ";
    if (other_form) {
      fail(name_, line_number_, "the separator does not match the header \"x" + separator_ + "y\"",
           line);
    }
    if (rest.substr(0, separator_.size()) != separator_) {
      fail(name_, line_number_, "expected \"" + separator_ + "\" after x", line);
    }
    rest.remove_prefix(separator_.size());
    if (!take_coordinate(rest, point.y, "y", why)) fail(name_, line_number_, why, line);
    if (!rest.empty()) fail(name_, line_number_, "unexpected text after y", line);
    points_.push_back(point);
  }

  // A line that has grown past the limit before its end was seen.
  [[noreturn]] void overlong(std::string_view start) const {
    if (blank_run_ > 0) fail(name_, first_blank_, "blank line", "");
    fail(name_, line_number_ + 1, too_long(), start);
  }

  std::vector<Point> finish() {
    if (line_number_ == 0) {
      throw CsvError(std::string(name_) + ": empty file, expected the header \"x,y\" or \"x, y\"");
    }
    if (points_.empty()) {
      throw CsvError(std::string(name_) + ": no particles: the file holds the header alone");
    }
    return std::move(points_);
  }

  std::size_t rows() const { return points_.size(); }

 private:
  static std::string too_long() {
    return "longer than " + std::to_string(kMaxLineBytes) + " bytes (no row of a cluster is)";
  }

  std::string_view name_;
  std::vector<Point> points_;
  std::string separator_;
  std::size_t line_number_ = 0;
  std::size_t blank_run_ = 0;    // blank lines since the last row
  std::size_t first_blank_ = 0;  // the first of them
};

}  // namespace

std::vector<Point> parse_cluster_csv(std::string_view text, std::string_view name) {
  RowReader reader(name);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    reader.line(text.substr(start, stop - start));
    start = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  return reader.finish();
}

RepeatedSites repeated_sites(const std::vector<Point>& cluster) {
  const auto key = [](const Point& p) {
    return std::uint64_t{static_cast<std::uint32_t>(p.x)} << 32 | static_cast<std::uint32_t>(p.y);
  };
  // Counting needs only the sorted sites; which particle repeats which is looked for only when
  // some do.
  std::vector<std::uint64_t> sites;
  sites.reserve(cluster.size());
  for (const Point& p : cluster) sites.push_back(key(p));
  std::sort(sites.begin(), sites.end());
  RepeatedSites repeats;
  for (std::size_t i = 1; i < sites.size(); ++i) repeats.count += sites[i] == sites[i - 1];
  if (repeats.count == 0) return repeats;
  std::unordered_map<std::uint64_t, std::size_t> first;
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    const auto [at, inserted] = first.emplace(key(cluster[i]), i);
    if (!inserted) {
      repeats.line = i + 2;
      repeats.earlier_line = at->second + 2;
      break;
    }
  }
  return repeats;
}

ClusterFileInput::ClusterFileInput(const std::string& path)
    : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  const auto system_error = [&path](int error) {
    return CsvError("cannot read " + path + ": " + std::strerror(error));
  };
  if (fd < 0) throw system_error(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw system_error(error);
  }
}

ClusterFileInput::~ClusterFileInput() {
  ::close(fd);
}

std::vector<Point> read_cluster_csv(const std::string& path) {
  const auto system_error = [&path](int error) {
    return CsvError("cannot read " + path + ": " + std::strerror(error));
  };
  const ClusterFileInput input(path);
  const int fd = input.fd;

  RowReader reader(path);
  try {
    // Lines are handed over as they complete; only an unfinished line is kept between reads, and
    // it may not grow past the limit (a device such as /dev/zero never ends one).
    std::string pending;
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw system_error(errno);
      }
      if (got == 0) break;
      std::string_view chunk(buffer, static_cast<std::size_t>(got));
      for (std::size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
        if (pending.empty()) {
          reader.line(chunk.substr(0, newline));
        } else {
          pending.append(chunk.substr(0, newline));
          reader.line(pending);
          pending.clear();
        }
        chunk.remove_prefix(newline + 1);
      }
      if (pending.size() + chunk.size() > kMaxLineBytes) {
        pending.append(chunk.substr(0, 64));  // enough for the message to show its start
        reader.overlong(pending);
      }
      pending.append(chunk);
    }
    if (!pending.empty()) reader.line(pending);
    return reader.finish();
  } catch (const std::bad_alloc&) {
    throw CsvError("cannot read " + path + ": not enough memory to hold its particles (" +
                   std::to_string(reader.rows()) + " read)");
  }
}

}  // namespace dla_tools

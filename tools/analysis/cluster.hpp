// Reading a cluster back from the CSV file a simulation program wrote.
//
// Every program of the toolkit writes one header line and one row per particle, the seed first and
// then the particles in the order they froze. Two forms exist and both are read here:
//   - "x,y" with rows such as "-3,12" (the reference programs may also write "-0");
//   - "x, y" with rows such as "-3, 12".
// Every row must use the separator of its header. A line may end in CR LF as well as in LF, and the
// last line may lack its line feed (files edited on other systems stay readable), and up to
// kMaxTrailingBlankLines blank lines may end the file, as editors leave them; blank lines before a
// row, other headers, signs other than a leading minus, fractions, exponents and values outside the
// signed 32-bit range are refused with the line they are on, and so is a line of more than
// kMaxLineBytes bytes, which no row can be: a file is read line by line and refused at its first
// bad line, so that neither a device that never ends a line (/dev/zero) nor an endless stream of
// bytes (/dev/urandom) is read without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dla_tools {

inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kMaxTrailingBlankLines = 100;

// One particle: a lattice site. A coordinate written as -0 reads as 0.
struct Point {
  std::int32_t x;
  std::int32_t y;
  friend bool operator==(const Point&, const Point&) = default;
};
static_assert(sizeof(Point) == 8, "a cluster is stored as pairs of 32-bit integers");

// A file that cannot be read or is not a cluster CSV. what() names the file, the line (where there
// is one) and what is wrong, ready to print.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the whole text of a cluster CSV. `name` is what messages call the text (usually its path).
// Pure: reads nothing but its arguments. Returns the particles in file order; a text with no
// particle row (an empty cluster) is refused like any other malformed text.
std::vector<Point> parse_cluster_csv(std::string_view text, std::string_view name);

// Particles that repeat the site of an earlier one. A grown cluster holds each site once, so a
// repeat means a file joined from two runs, or edited. Lines count as in the file (the header is
// line 1, the seed line 2).
struct RepeatedSites {
  std::size_t count = 0;         // particles whose site an earlier particle holds
  std::size_t line = 0;          // the first of them, when count > 0
  std::size_t earlier_line = 0;  // the particle that held its site first
};
RepeatedSites repeated_sites(const std::vector<Point>& cluster);

// A cluster file open for reading, closed with this object. A missing or unreadable file and a
// directory are a CsvError naming the path and the system's reason.
struct ClusterFileInput {
  explicit ClusterFileInput(const std::string& path);
  ~ClusterFileInput();
  ClusterFileInput(const ClusterFileInput&) = delete;
  ClusterFileInput& operator=(const ClusterFileInput&) = delete;
  const int fd;
};

// Reads the file at `path` and parses it. A missing or unreadable file is a CsvError naming the
// path and the system's reason, and so is a cluster too large for the memory the process may use.
std::vector<Point> read_cluster_csv(const std::string& path);

}  // namespace dla_tools

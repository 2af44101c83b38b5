// Cluster files of either kind by extension, and the .npy reader and writer: a small parser for the
// header's dictionary literal, then the data as little-endian 32-bit pairs.
#include "cluster_file.hpp"

#include "output_file.hpp"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace dla_tools {
namespace {

// The hex escape ends at N, which is no hex digit, so this is six bytes.
constexpr std::string_view kMagic = "\x93NUMPY";
constexpr std::size_t kPreamble = 10;  // magic, two version bytes, a 16-bit header length
// The writer pads its header so that the data begins at a multiple of this.
constexpr std::size_t kAlignment = 64;

[[noreturn]] void fail(std::string_view name, const std::string& what) {
  throw CsvError(std::string(name) + ": " + what);
}

// The keys of the header, read from its dictionary literal.
struct Header {
  // Each field stays empty until its key is read, which lets particle_count tell a missing key
  // from a given one. A repeated key overwrites the earlier value.
  std::optional<std::string> descr;
  std::optional<bool> fortran_order;
  std::optional<std::vector<std::uint64_t>> shape;
};

// Reads the subset of Python literal syntax NumPy writes in a header: one dictionary of quoted
// keys whose values are quoted strings, True/False, or tuples of whole numbers.
class HeaderParser {
 public:
  // Both views are borrowed, so the text and name must outlive the parser.
  HeaderParser(std::string_view text, std::string_view name) : rest_(text), name_(name) {}

  Header parse() {
    Header header;
    expect('{');
    while (!take('}')) {
      const std::string key = quoted();
      expect(':');
      if (key == "descr") {
        header.descr = quoted();
      } else if (key == "fortran_order") {
        header.fortran_order = boolean();
      } else if (key == "shape") {
        header.shape = tuple();
      } else {
        bad("unexpected key '" + key + "'");
      }
      // After a comma the loop condition accepts a closing brace, so the trailing ", }" that
      // cluster_npy_header writes is read as well.
      if (!take(',')) {
        expect('}');
        break;
      }
    }
    skip_spaces();
    // skip_spaces stops at a line feed, so exactly one must remain, as the last byte of the
    // header.
    if (rest_ != "\n") bad("expected spaces and a line feed after the dictionary");
    return header;
  }

 private:
  [[noreturn]] void bad(const std::string& what) const {
    fail(name_, "malformed .npy header: " + what);
  }
  void skip_spaces() {
    while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t'))
      rest_.remove_prefix(1);
  }
  // Consumes `c` if it comes next after spaces. On false the spaces are gone but the character
  // remains, so callers can try another.
  bool take(char c) {
    skip_spaces();
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  void expect(char c) {
    if (!take(c)) bad(std::string("expected '") + c + "'");
  }
  // The string ends at the next quote of the kind that opened it; a backslash is an ordinary
  // character here.
  std::string quoted() {
    skip_spaces();
    if (rest_.empty() || (rest_.front() != '\'' && rest_.front() != '"')) bad("expected a string");
    const char quote = rest_.front();
    const std::size_t end = rest_.find(quote, 1);
    if (end == std::string_view::npos) bad("unterminated string");
    std::string value(rest_.substr(1, end - 1));
    rest_.remove_prefix(end + 1);
    return value;
  }
  bool boolean() {
    skip_spaces();
    for (const auto& [word, value] : {std::pair{"True", true}, std::pair{"False", false}}) {
      // Only the front is compared: "Truex" reads as True, and the left-over x is refused by the
      // caller's next expect.
      if (rest_.starts_with(word)) {
        rest_.remove_prefix(std::strlen(word));
        return value;
      }
    }
    bad("expected True or False for 'fortran_order'");
  }
  // Accepts "()", "(5,)" and "(5, 2)", with or without the last comma. A sign or a number beyond
  // 64 bits is refused as not being a whole number.
  std::vector<std::uint64_t> tuple() {
    expect('(');
    std::vector<std::uint64_t> values;
    while (!take(')')) {
      skip_spaces();
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
      if (error != std::errc()) bad("expected a whole number in 'shape'");
      rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
      values.push_back(value);
      if (!take(',')) {
        expect(')');
        break;
      }
    }
    return values;
  }

  // What is still unread; every method consumes from its front.
  std::string_view rest_;
  std::string_view name_;
};

std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += std::to_string(shape[i]);
    // A single element keeps its comma, as in Python: "(5,)", but "(5, 3)".
    if (i + 1 < shape.size() || shape.size() == 1) text += ",";
    if (i + 1 < shape.size()) text += " ";
  }
  return text + ")";
}

// Checks the preamble and returns the length of the header that follows it.
std::size_t header_length(std::string_view preamble, std::string_view name) {
  // The size is tested first because the bytes at 6 to 9 are indexed below.
  if (preamble.size() < kPreamble || !preamble.starts_with(kMagic)) {
    fail(name, "not a .npy file (it does not begin with NumPy's magic string)");
  }
  const auto major = static_cast<unsigned char>(preamble[6]);
  const auto minor = static_cast<unsigned char>(preamble[7]);
  if (major != 1 || minor != 0) {
    fail(name, ".npy format version " + std::to_string(major) + "." + std::to_string(minor) +
                   " (only version 1.0 is read)");
  }
  // Low byte first: 118 and 0 give 118. Two bytes limit the header to 65535 bytes, so reading it
  // takes little memory whatever the file says. The casts keep bytes above 127 from turning
  // negative.
  return static_cast<unsigned char>(preamble[8]) |
         std::size_t{static_cast<unsigned char>(preamble[9])} << 8;
}

// Checks the header and returns the number of particles it announces.
std::size_t particle_count(std::string_view header_text, std::string_view name) {
  const Header header = HeaderParser(header_text, name).parse();
  // This has to precede the dereferences below.
  if (!header.descr || !header.fortran_order || !header.shape) {
    fail(name, "malformed .npy header: 'descr', 'fortran_order' and 'shape' must all be given");
  }
  if (*header.descr != "<i4") {
    fail(name, "dtype '" + *header.descr + "' (a cluster is little-endian 32-bit integers, '<i4')");
  }
  if (*header.fortran_order) fail(name, "Fortran order (a cluster is stored in C order)");
  const auto& shape = *header.shape;
  if (shape.size() != 2 || shape[1] != 2) {
    fail(name, "shape " + shape_text(shape) + " (a cluster has shape (N, 2))");
  }
  if (shape[0] == 0) fail(name, "no particles: the array has shape (0, 2)");
  // Keeps the callers' count * sizeof(Point) from wrapping round to a small number that a short
  // file could match.
  if (shape[0] > std::numeric_limits<std::size_t>::max() / sizeof(Point)) {
    fail(name, "shape " + shape_text(shape) + " is larger than any file");
  }
  return static_cast<std::size_t>(shape[0]);
}

// For a file that is too long, read_cluster_npy passes want + 1 and not the real size, so `have`
// is quoted only in the truncated case.
void check_data_size(std::size_t have, std::size_t want, std::string_view name) {
  if (have < want) {
    fail(name, "truncated: the shape needs " + std::to_string(want) +
                   " bytes of data, the file holds " + std::to_string(have));
  }
  if (have > want) fail(name, "bytes after the data its shape announces");
}

// Builds each number from its bytes, so the result depends neither on the machine's byte order nor
// on the alignment of `data`. The bytes fd ff ff ff become 0xfffffffd, which is -3. Even words are
// x and odd ones y; the size should be a multiple of 8, as check_data_size ensures.
std::vector<Point> points_of(std::string_view data) {
  std::vector<Point> points(data.size() / sizeof(Point));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t i = 0; i < points.size() * 2; ++i) {
    const std::uint32_t word = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                               std::uint32_t{bytes[4 * i + 2]} << 16 |
                               std::uint32_t{bytes[4 * i + 3]} << 24;
    (i % 2 == 0 ? points[i / 2].x : points[i / 2].y) = static_cast<std::int32_t>(word);
  }
  return points;
}

}  // namespace

std::vector<Point> parse_cluster_npy(std::string_view bytes, std::string_view name) {
  const std::size_t length = header_length(bytes.substr(0, kPreamble), name);
  // Without this test the substr that takes the data could start past the end and throw
  // std::out_of_range instead of a CsvError.
  if (bytes.size() < kPreamble + length) fail(name, "truncated in the .npy header");
  const std::size_t count = particle_count(bytes.substr(kPreamble, length), name);
  const std::string_view data = bytes.substr(kPreamble + length);
  check_data_size(data.size(), count * sizeof(Point), name);
  return points_of(data);
}

std::string cluster_npy_header(std::uint64_t particles) {
  std::string header =
      "{'descr': '<i4', 'fortran_order': False, 'shape': (" + std::to_string(particles) + ", 2), }";
  // The 1 is the closing line feed. For 1000 particles the dictionary has 62 characters, so
  // unpadded is 73, 55 spaces follow and the header is 118 bytes, 128 with the preamble. Counts of
  // one to twenty digits all end at 128.
  const std::size_t unpadded = kPreamble + header.size() + 1;
  // The outer remainder turns a padding of 64 into none when the length already fits.
  header.append((kAlignment - unpadded % kAlignment) % kAlignment, ' ');
  header += '\n';
  std::string bytes(kMagic);
  bytes += '\x01';
  // Appended as a character: a string literal would end at this zero byte and add nothing.
  bytes += '\x00';
  bytes += static_cast<char>(header.size() & 0xff);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  return bytes;
}

// Writes 8 bytes at `row`, which must have room for them, low byte first, the reverse of
// points_of. The conversion to unsigned gives negative values their two's complement bits: -3
// becomes fd ff ff ff.
void put_npy_row(char* row, std::int32_t x, std::int32_t y) {
  for (const std::int32_t value : {x, y}) {
    const auto word = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) *row++ = static_cast<char>(word >> shift & 0xff);
  }
}

std::string cluster_npy_bytes(const std::vector<Point>& cluster) {
  std::string bytes = cluster_npy_header(cluster.size());
  const std::size_t start = bytes.size();
  // Sized once before filling, so the row pointer stays valid through the loop.
  bytes.resize(start + cluster.size() * sizeof(Point));
  char* row = bytes.data() + start;
  for (const Point& p : cluster) {
    put_npy_row(row, p.x, p.y);
    row += sizeof(Point);
  }
  return bytes;
}

std::vector<Point> read_cluster_npy(const std::string& path) {
  const auto system_error = [&path](int error) {
    return CsvError("cannot read " + path + ": " + std::strerror(error));
  };
  const ClusterFileInput input(path);
  const int fd = input.fd;

  // Reads up to `size` bytes; fewer only at the end of the file.
  const auto read_up_to = [&](std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t have = 0;
    // One read may return less than asked, as from a pipe, so only a result of 0 counts as the
    // end.
    while (have < size) {
      const ssize_t got = ::read(fd, bytes.data() + have, size - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw system_error(errno);
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
  };
  try {
    std::string bytes = read_up_to(kPreamble);
    // A file shorter than the preamble is refused here, before its length bytes are used.
    const std::size_t length = header_length(bytes, path);
    bytes += read_up_to(length);
    if (bytes.size() < kPreamble + length) fail(path, "truncated in the .npy header");
    const std::size_t count = particle_count(std::string_view(bytes).substr(kPreamble), path);
    // The data goes straight into the particles' memory, whose layout is the file's on a
    // little-endian machine; one byte more is asked for to see data past the shape.
    std::vector<Point> points(count);
    const std::size_t want = count * sizeof(Point);
    std::size_t have = 0;
    char* out = reinterpret_cast<char*>(points.data());
    // First fills the particles, then asks for one byte more. With two particles, want is 16: a
    // file with 16 bytes of data ends at the second stage with have = 16, while a longer one
    // stores a byte in `extra` and leaves with 17.
    for (char extra = 0; have <= want;) {
      char* at = have < want ? out + have : &extra;
      const ssize_t got = ::read(fd, at, have < want ? want - have : 1);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw system_error(errno);
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    check_data_size(have, want, path);
    if constexpr (std::endian::native != std::endian::little) {
      // points_of fills a new vector before the assignment replaces the old one, so `out` is still
      // valid while it is read.
      points = points_of(std::string_view(out, want));
    }
    return points;
  } catch (const std::bad_alloc&) {
    throw CsvError("cannot read " + path + ": not enough memory to hold its particles");
  }
}

// Compares the last four characters, ignoring the case of ASCII letters, so "RUN.NPY" counts too.
bool is_npy_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string extension(path.substr(path.size() - 4));
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == ".npy";
}

std::vector<Point> read_cluster_file(const std::string& path) {
  // Every other extension, or none, is read as CSV.
  return is_npy_path(path) ? read_cluster_npy(path) : read_cluster_csv(path);
}

std::string cluster_csv_text(const std::vector<Point>& cluster) {
  std::string text = "x,y\n";
  // Twelve bytes a row is an estimate; a row can take 24, and the string then grows by itself.
  text.reserve(cluster.size() * 12);
  for (const Point& p : cluster) {
    text += std::to_string(p.x);
    text += ',';
    text += std::to_string(p.y);
    text += '\n';
  }
  return text;
}

// Chooses by the same test as read_cluster_file, so a file is read back in the form it was written
// in. The whole content is built in memory first.
void write_cluster_file(const std::string& path, const std::vector<Point>& cluster) {
  write_text_atomically(path,
                        is_npy_path(path) ? cluster_npy_bytes(cluster) : cluster_csv_text(cluster));
}

}  // namespace dla_tools

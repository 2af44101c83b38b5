// The .npy cluster reader of the tools and latticedla: whatever it accepts is a version 1.0 file
// whose header announces '<i4' and as many rows as the data holds (N >= 1, 8 bytes a row), and it
// gives those rows, read as little-endian 32-bit pairs; whatever it refuses, it refuses with a
// message that names the file. The writer's bytes of any cluster, here the input's bytes read as
// rows, are read back as that cluster.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cluster_file.hpp"
#include "fuzz_check.hpp"

namespace {

using dla_tools::Point;

std::int32_t little_endian(const unsigned char* bytes) {
  return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
}

std::vector<Point> rows_of(const unsigned char* data, std::size_t size) {
  std::vector<Point> rows(size / 8);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = {little_endian(data + 8 * i), little_endian(data + 8 * i + 4)};
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string what = dla_fuzz::shown(bytes.substr(0, 200));
  try {
    const std::vector<Point> points = dla_tools::parse_cluster_npy(bytes, "cluster.npy");
    FUZZ_CHECK(size >= 10 && bytes.starts_with("\x93NUMPY\x01\x00"),
               "accepted without the magic string and version 1.0: " + what);
    const std::size_t header = std::size_t{data[8]} | std::size_t{data[9]} << 8;
    FUZZ_CHECK(10 + header <= size, "accepted a cut header: " + what);
    const std::string_view text = bytes.substr(10, header);
    FUZZ_CHECK(text.find("<i4") != std::string_view::npos, "accepted another dtype: " + what);
    const std::size_t rows = size - 10 - header;
    FUZZ_CHECK(rows % 8 == 0 && rows / 8 == points.size() && !points.empty(),
               "read " + std::to_string(points.size()) + " rows from " + std::to_string(rows) +
                   " bytes of data: " + what);
    FUZZ_CHECK(points == rows_of(data + 10 + header, rows), "read other values from " + what);
  } catch (const dla_tools::CsvError& error) {
    const std::string message = error.what();
    FUZZ_CHECK(message.rfind("cluster.npy: ", 0) == 0, "message without the name: " + message);
  }
  const std::vector<Point> cluster = rows_of(data, size);
  if (!cluster.empty()) {
    const std::string written = dla_tools::cluster_npy_bytes(cluster);
    FUZZ_CHECK(written.size() % 64 == 8 * cluster.size() % 64, "header not padded to 64 bytes");
    FUZZ_CHECK(dla_tools::parse_cluster_npy(written, "written.npy") == cluster,
               "the writer's bytes read back as another cluster");
  }
  return 0;
}

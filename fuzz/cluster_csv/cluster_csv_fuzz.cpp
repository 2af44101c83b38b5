// The cluster CSV reader of lattice-render and lattice-analyze against a plain reading of the same
// text: a header "x,y" or "x, y", then one row per particle of two whole numbers in the signed
// 32-bit range (an optional leading minus, decimal digits) with the header's separator; lines end
// in LF or CR LF, and the last may lack its end; no line is longer than kMaxLineBytes (its CR
// included); blank lines may follow the last row, up to kMaxTrailingBlankLines of them, and any
// other run of blank lines is at fault at its first. The reader accepts exactly those texts, gives
// one point per row with the row's values, and refuses any other text naming the first line at
// fault.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster.hpp"
#include "fuzz_check.hpp"

namespace {

using dla_tools::Point;

std::optional<std::int32_t> coordinate(std::string_view text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  if (at == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    if (value > (std::int64_t{1} << 32)) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

struct Reading {
  std::vector<Point> points;
  std::size_t badLine = 0;  // the first line at fault, 0 if none
};

Reading model(std::string_view text) {
  Reading reading;
  std::vector<std::string_view> lines;
  std::vector<std::size_t> lengths;  // before the CR is taken off
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    lengths.push_back(line.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  if (lines.empty()) return reading;
  std::string_view separator;
  if (lines[0] == "x,y") {
    separator = ",";
  } else if (lines[0] == "x, y") {
    separator = ", ";
  } else {
    reading.badLine = 1;
    return reading;
  }
  std::size_t blanks = 0;  // the blank lines since the last row
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && lines[i].empty()) {
      if (++blanks > dla_tools::kMaxTrailingBlankLines) {
        reading.badLine = i + 2 - blanks;
        return reading;
      }
      continue;
    }
    if (blanks > 0) {
      reading.badLine = i + 1 - blanks;
      return reading;
    }
    if (lengths[i] > dla_tools::kMaxLineBytes) {
      reading.badLine = i + 1;
      return reading;
    }
    if (i == 0) continue;
    const std::string_view line = lines[i];
    const std::size_t split = line.find(separator);
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    if (split != std::string_view::npos) {
      x = coordinate(line.substr(0, split));
      y = coordinate(line.substr(split + separator.size()));
    }
    if (!x || !y) {
      reading.badLine = i + 1;
      return reading;
    }
    reading.points.push_back({*x, *y});
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string what = dla_fuzz::shown(text.substr(0, 200));
  const Reading expected = model(text);
  const bool acceptable = expected.badLine == 0 && !expected.points.empty();
  try {
    const std::vector<Point> points = dla_tools::parse_cluster_csv(text, "cluster.csv");
    FUZZ_CHECK(acceptable, "accepted " + what);
    FUZZ_CHECK(points.size() == expected.points.size(),
               "read " + std::to_string(points.size()) + " points from " +
                   std::to_string(expected.points.size()) + " rows of " + what);
    FUZZ_CHECK(points == expected.points, "read other values from " + what);
  } catch (const dla_tools::CsvError& error) {
    const std::string message = error.what();
    FUZZ_CHECK(!acceptable, "refused " + what + ": " + message);
    FUZZ_CHECK(message.rfind("cluster.csv: ", 0) == 0, "message without the name: " + message);
    if (expected.badLine != 0) {
      const std::string line = "cluster.csv: line " + std::to_string(expected.badLine) + ": ";
      FUZZ_CHECK(message.rfind(line, 0) == 0,
                 "not line " + std::to_string(expected.badLine) + " of " + what + ": " + message);
    }
  }
  return 0;
}

// The CSV form of the generic engine: the header "x, y", then "x, y" per position with ", "
// between the values and a line feed after each row. Each piece of text (a number, a separator, a
// line feed) goes to the file as it is produced, with no buffer in between.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "system/model/output_file.hpp"

namespace quillon::system::model {

namespace internal {

inline std::error_code write_number(OutputFile& file, std::int32_t value) {
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return file.write({text, static_cast<std::size_t>(end - text)});
}

template <class P>
std::error_code write_spaced_rows(OutputFile& file, std::span<const P> positions) {
  if (auto error = file.write("x, y\n")) return error;
  for (const P& p : positions) {
    if (auto error = write_number(file, p.x)) return error;
    if (auto error = file.write(", ")) return error;
    if (auto error = write_number(file, p.y)) return error;
    if (auto error = file.write("\n")) return error;
  }
  return {};
}

}  // namespace internal

// Creates or truncates the file at `path` and writes `positions` to it. On a failed write it stops
// at once and closes the file; what was written stays.
template <class P>
std::error_code write_spaced_csv(const std::filesystem::path& path, std::span<const P> positions) {
  OutputFile file;
  if (auto error = file.open(path)) return error;
  const std::error_code error = internal::write_spaced_rows(file, positions);
  const std::error_code closed = file.close();
  return error ? error : closed;
}

}  // namespace quillon::system::model

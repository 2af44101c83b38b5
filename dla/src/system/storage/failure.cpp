// The failure reports of the storage. One routine formats and writes every report, so that
// each is one complete line on the error stream before the process aborts.
#include "failure.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace dla::system::storage {
namespace {

// Formats the report into a buffer of its own (no allocation: the process may be out of
// memory), writes it as one line, flushes the stream and aborts.
[[noreturn, gnu::format(printf, 1, 2)]] void report_and_abort(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void fail_first_coordinate(std::int32_t x, std::int32_t grid_size, std::source_location where) {
  report_and_abort("assertion failed: %s (x = %" PRId32 ", grid_size = %" PRId32
                   ") at %s:%" PRIuLEAST32 " in %s",
                   x > grid_size ? "x <= grid_size" : "x >= -grid_size", x, grid_size,
                   where.file_name(), where.line(), where.function_name());
}

void fail_second_coordinate(std::int32_t y, std::int32_t grid_size, std::source_location where) {
  report_and_abort("assertion failed: %s (y = %" PRId32 ", grid_size = %" PRId32
                   ") at %s:%" PRIuLEAST32 " in %s",
                   y > grid_size ? "y <= grid_size" : "y >= -grid_size", y, grid_size,
                   where.file_name(), where.line(), where.function_name());
}

void fail_index_out_of_range(std::uint64_t index, std::uint32_t cell_count, Position position,
                             std::int32_t half, std::uint32_t grid_size,
                             std::source_location where) {
  if (index >= cell_count) {
    report_and_abort("assertion failed: index out of range: index < cell count (index = %" PRIu64
                     ", cell count = %" PRIu32 ") for (%" PRId32 ", %" PRId32
                     ") at %s:%" PRIuLEAST32 " in %s",
                     index, cell_count, position.x, position.y, where.file_name(), where.line(),
                     where.function_name());
  }
  // The index is in range, but it belongs to another site: the position is off the lattice.
  const auto last = static_cast<std::int32_t>(grid_size - 1u - static_cast<std::uint32_t>(half));
  report_and_abort("assertion failed: index out of range: (%" PRId32 ", %" PRId32
                   ") lies off the lattice %" PRId32 " ... %" PRId32 " (index = %" PRIu64
                   ", cell count = %" PRIu32 ") at %s:%" PRIuLEAST32 " in %s",
                   position.x, position.y, -half, last, index, cell_count, where.file_name(),
                   where.line(), where.function_name());
}

void fail_allocation(std::size_t bytes, const char* what) {
  report_and_abort("out of memory: cannot allocate %zu bytes for the %s", bytes, what);
}

}  // namespace dla::system::storage

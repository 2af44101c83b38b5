// coordinate_and_bound_checks: the check policy of VectorStorage that tests each coordinate
// against the lattice's span before the bound check.
//
// A check policy tells VectorStorage::cell_index what to test before it forms the index:
//   static constexpr bool kChecksCoordinates;  whether check_coordinates does anything
//   static void check_coordinates(Position p, std::uint32_t grid_size);
// The bound check that follows (the position on the lattice, its index below the cell count)
// belongs to the storage itself and runs under every policy. This policy's coordinate checks
// admit x and y from -grid_size to grid_size, twice the lattice's half-width, and test x first;
// a failure ends the run with a report that begins "assertion failed: ".
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "fatal.hpp"
#include "system/storage/position.hpp"

namespace quillon::system::storage {

namespace internal {

// The source location as a report gives it: the path from the module folder on, so the report
// reads the same wherever the sources were built.
inline std::string report_location(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (const auto module = file.rfind("system/"); module != std::string_view::npos) {
    file.remove_prefix(module);
  }
  return std::string(file) + ":" + std::to_string(where.line());
}

[[noreturn, gnu::cold, gnu::noinline]] inline void fail_coordinate(
    std::string_view condition, std::string_view which, std::int32_t value, std::int64_t bound,
    const std::source_location& where) {
  fatal("assertion failed: " + std::string(condition) + " (" + std::string(which) + " coordinate " +
        std::to_string(value) + ", bound " + std::to_string(bound) + ") at " +
        report_location(where));
}

}  // namespace internal

struct coordinate_and_bound_checks {
  static constexpr bool kChecksCoordinates = true;

  static void check_coordinates(Position p, std::uint32_t grid_size) {
    const std::int64_t bound = static_cast<std::int32_t>(grid_size);
    if (p.x > bound) [[unlikely]] {
      internal::fail_coordinate("x <= grid_size", "first", p.x, bound,
                                std::source_location::current());
    }
    if (p.x < -bound) [[unlikely]] {
      internal::fail_coordinate("x >= -grid_size", "first", p.x, -bound,
                                std::source_location::current());
    }
    if (p.y > bound) [[unlikely]] {
      internal::fail_coordinate("y <= grid_size", "second", p.y, bound,
                                std::source_location::current());
    }
    if (p.y < -bound) [[unlikely]] {
      internal::fail_coordinate("y >= -grid_size", "second", p.y, -bound,
                                std::source_location::current());
    }
  }
};

}  // namespace quillon::system::storage

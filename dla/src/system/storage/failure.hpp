// The failures that end the process. Each writes one line to the standard error stream and
// then aborts; none returns, and nothing is thrown, so nothing unwinds into a C caller.
//
// The reports of a failed position check begin "assertion failed: ", state the violated bound
// with the values that broke it, and end with the source location of the check. They are kept
// out of line and marked cold, so that the checks on the hot path cost one compare and a
// never-taken branch each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>

#include "position.hpp"

namespace dla::system::storage {

// The first coordinate x lies outside -grid_size ... grid_size.
[[noreturn, gnu::cold, gnu::noinline]] void fail_first_coordinate(std::int32_t x,
                                                                  std::int32_t grid_size,
                                                                  std::source_location where);

// The second coordinate y lies outside -grid_size ... grid_size.
[[noreturn, gnu::cold, gnu::noinline]] void fail_second_coordinate(std::int32_t y,
                                                                   std::int32_t grid_size,
                                                                   std::source_location where);

// The cell index of `position` is not below the cell count, or the position lies off the
// lattice -half ... grid_size - half - 1 (where its index would name another site's cell).
[[noreturn, gnu::cold, gnu::noinline]] void fail_index_out_of_range(
    std::uint64_t index, std::uint32_t cell_count, Position position, std::int32_t half,
    std::uint32_t grid_size, std::source_location where);

// An allocation of `bytes` bytes for `what` failed.
[[noreturn, gnu::cold, gnu::noinline]] void fail_allocation(std::size_t bytes, const char* what);

}  // namespace dla::system::storage

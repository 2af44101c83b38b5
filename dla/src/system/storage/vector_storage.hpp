// VectorStorage: the occupancy of a lattice with `dimension` axes of `grid_size` sites, one byte
// per site, and the position checks that guard every access.
//
// The operations are defined here, inline, so that the C interface compiles each of its calls
// into a few compares, one multiply-add and one memory access; the failure reports live out of
// line (failure.hpp).
#pragma once

#include <cstdint>
#include <source_location>

#include "cell_array.hpp"
#include "failure.hpp"
#include "position.hpp"
#include "storage.hpp"

namespace dla::system::storage {

struct VectorStorage {
  CellArray cells;          // one cell per site: 0 empty, 1 occupied
  std::uint32_t grid_size;  // edge length of the lattice in sites
  std::uint32_t dimension;  // number of lattice axes; 2 in every storage the C interface makes

  // The cell count grid_size to the power dimension, by repeated squaring in unsigned 32-bit
  // arithmetic that wraps on overflow (dimension 0 gives 1; 65536 squared wraps to 0).
  static constexpr std::uint32_t cell_count(std::uint32_t grid_size, std::uint32_t dimension) {
    std::uint32_t count = 1;
    std::uint32_t base = grid_size;
    for (std::uint32_t exponent = dimension; exponent != 0; exponent >>= 1) {
      if (exponent & 1u) count *= base;
      base *= base;
    }
    return count;
  }

  // A storage with all cell_count(grid_size, dimension) cells 0. A count of 0 gives a storage
  // without cells (nothing is allocated), on which every access fails the index check.
  VectorStorage(std::uint32_t new_grid_size, std::uint32_t new_dimension)
      : cells(cell_count(new_grid_size, new_dimension)),
        grid_size(new_grid_size),
        dimension(new_dimension) {}

  // The index of the cell of `position`, after the position checks, which end the process:
  //   1. -grid_size <= x <= grid_size, grid_size taken as a signed 32-bit value;
  //   2. then the same bound on y;
  //   3. then the position must lie on the lattice (each coordinate within -h ... grid_size - h
  //      - 1, h = grid_size / 2 as signed 32-bit) and its index must be below the cell count.
  // The index is (y + h) * grid_size + (x + h): the sums wrap in signed 32-bit, and are then
  // sign-extended and combined with the unsigned grid_size in 64-bit arithmetic. Off the
  // lattice that formula would name the cell of another site (x = h on one row is x = -h on the
  // next), so such positions are refused by the third check, as an index out of range.
  std::uint64_t cell_index(Position position) const {
    // Every field is read before the first branch, so that a caller's loop can keep them in
    // registers.
    const std::uint32_t count = cells.size();
    const auto g = static_cast<std::int32_t>(grid_size);
    const std::int32_t half = g / 2;
    const std::uint32_t column =
        static_cast<std::uint32_t>(position.x) + static_cast<std::uint32_t>(half);
    const std::uint32_t row =
        static_cast<std::uint32_t>(position.y) + static_cast<std::uint32_t>(half);
    // Read as unsigned, a sum is below grid_size exactly when its coordinate is on the lattice,
    // and while grid_size is a non-negative signed value a coordinate on the lattice passes both
    // coordinate checks. So a position on the lattice needs these compares and the index check
    // (the bound is 0 for a grid_size that reads negative, whose positions all fail the checks);
    // any other position goes through the checks in their order.
    const std::uint32_t bound = g >= 0 ? grid_size : 0u;
    if ((column < bound) & (row < bound)) [[likely]] {
      const std::uint64_t index = std::uint64_t{row} * grid_size + column;
      if (index < count) [[likely]] {
        return index;
      }
    }
    check_off_lattice(position.x, position.y, std::source_location::current());
  }

  // The byte of the cell of `position`.
  std::uint8_t at(Position position) const {
    const std::uint8_t* const base = cells.begin();
    return base[cell_index(position)];
  }

  // Stores `value` unchanged in the cell of `position`.
  void write(Position position, std::uint8_t value) { cells[cell_index(position)] = value; }

 private:
  // The checks in their order for a position that failed the fast test of cell_index at
  // `where`; every such position fails one of them, and none returns. The coordinates travel
  // apart, so that the caller need not assemble a position for a call that never happens.
  [[noreturn, gnu::cold, gnu::noinline]] void check_off_lattice(std::int32_t x, std::int32_t y,
                                                                std::source_location where) const {
    const Position position{x, y};
    const auto g = static_cast<std::int32_t>(grid_size);
    const auto minus_g = static_cast<std::int32_t>(0u - grid_size);
    if (position.x > g || position.x < minus_g) fail_first_coordinate(position.x, g, where);
    if (position.y > g || position.y < minus_g) fail_second_coordinate(position.y, g, where);
    const std::int32_t half = g / 2;
    const std::uint32_t column =
        static_cast<std::uint32_t>(position.x) + static_cast<std::uint32_t>(half);
    const std::uint32_t row =
        static_cast<std::uint32_t>(position.y) + static_cast<std::uint32_t>(half);
    // Widen each wrapped sum with its sign; unsigned 64-bit arithmetic gives the two's
    // complement result of the signed formula without any overflow.
    const auto wide_column =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(column)));
    const auto wide_row =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(row)));
    const std::uint64_t index = wide_row * grid_size + wide_column;
    fail_index_out_of_range(index, cells.size(), position, half, grid_size, where);
  }
};

static_assert(Storage<VectorStorage>);

}  // namespace dla::system::storage

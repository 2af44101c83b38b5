// VectorStorage: the lattice occupancy store of the generic engine, one byte per site.
//
// The cells are grid_size to the power dimension bytes (in unsigned 32-bit arithmetic) from one
// zero-filled allocation: calloc hands out fresh pages already zero, so the 36,000,000 cells of the
// 6000-cell lattice are not touched until the engine uses them. Rows follow one another from
// y = -grid_size / 2 upwards, and x grows within a row:
//   index = (y + grid_size / 2) * grid_size + (x + grid_size / 2).
//
// Every `at` and `write` runs cell_index: the check policy's coordinate checks (Checks, see
// coordinate_and_bound_checks.hpp), then the bound check. The bound check refuses every position
// off the lattice, that is with a coordinate outside -grid_size / 2 ... grid_size - 1 - grid_size /
// 2, even when the formula's index would still fall inside the cells: such an index would address a
// site of another row. For a position on the lattice it refuses an index not below the cell count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <source_location>
#include <string>
#include <utility>

#include "fatal.hpp"
#include "system/storage/bound_check_only.hpp"
#include "system/storage/coordinate_and_bound_checks.hpp"
#include "system/storage/position.hpp"

namespace quillon::system::storage {

namespace internal {

struct FreeCells {
  void operator()(std::uint8_t* cells) const { std::free(cells); }
};

// grid_size to the power dimension, wrapping as unsigned 32-bit arithmetic does.
constexpr std::uint32_t cell_count_of(std::uint32_t grid_size, std::uint32_t dimension) {
  std::uint32_t count = 1;
  for (std::uint32_t base = grid_size; dimension != 0; dimension >>= 1, base *= base) {
    if (dimension & 1u) count *= base;
  }
  return count;
}

[[noreturn, gnu::cold, gnu::noinline]] inline void fail_index(Position p, std::uint32_t grid_size,
                                                              std::size_t cell_count,
                                                              std::source_location where) {
  const std::int64_t offset = static_cast<std::int32_t>(grid_size) / 2;
  // The index of the formula, in signed 64-bit arithmetic (wrapping, as only a report needs it).
  const auto column = static_cast<std::uint64_t>(std::int64_t{p.x} + offset);
  const auto row = static_cast<std::uint64_t>(std::int64_t{p.y} + offset);
  const auto index = static_cast<std::int64_t>(row * grid_size + column);
  fatal("index out of bounds: the cell count is " + std::to_string(cell_count) +
        " but the index is " + std::to_string(index) + " (position (" + std::to_string(p.x) + ", " +
        std::to_string(p.y) + "), lattice " + std::to_string(-offset) + " ... " +
        std::to_string(std::int64_t{grid_size} - 1 - offset) + ") at " + report_location(where));
}

}  // namespace internal

template <class Checks>
class VectorStorage {
 public:
  VectorStorage(std::uint32_t grid_size, std::uint32_t dimension)
      : cells_(allocate(internal::cell_count_of(grid_size, dimension))),
        cell_count_(internal::cell_count_of(grid_size, dimension)),
        grid_size_(grid_size),
        dimension_(dimension) {}

  VectorStorage(VectorStorage&& other) noexcept
      : cells_(std::move(other.cells_)),
        cell_count_(std::exchange(other.cell_count_, 0)),
        grid_size_(other.grid_size_),
        dimension_(other.dimension_) {}
  VectorStorage& operator=(VectorStorage&& other) noexcept {
    cells_ = std::move(other.cells_);
    cell_count_ = std::exchange(other.cell_count_, 0);
    grid_size_ = other.grid_size_;
    dimension_ = other.dimension_;
    return *this;
  }
  VectorStorage(const VectorStorage&) = delete;
  VectorStorage& operator=(const VectorStorage&) = delete;

  [[nodiscard]] std::uint8_t at(Position p) const { return cells_[cell_index(p)]; }
  void write(Position p, std::uint8_t value) { cells_[cell_index(p)] = value; }

  [[nodiscard]] std::uint32_t grid_size() const { return grid_size_; }
  [[nodiscard]] std::uint32_t dimension() const { return dimension_; }
  [[nodiscard]] std::size_t cell_count() const { return cell_count_; }
  [[nodiscard]] const std::uint8_t* cells() const { return cells_.get(); }

  // The cell of a position, after the checks; a position that fails one ends the run.
  [[nodiscard]] std::size_t cell_index(Position p) const {
    if constexpr (Checks::kChecksCoordinates) Checks::check_coordinates(p, grid_size_);
    const std::int64_t offset = static_cast<std::int32_t>(grid_size_) / 2;
    const auto column = static_cast<std::uint64_t>(std::int64_t{p.x} + offset);
    const auto row = static_cast<std::uint64_t>(std::int64_t{p.y} + offset);
    // Negative columns and rows read as huge unsigned values, so one comparison each covers
    // both ends of the lattice.
    if (column >= grid_size_ || row >= grid_size_) [[unlikely]] {
      internal::fail_index(p, grid_size_, cell_count_, std::source_location::current());
    }
    const std::uint64_t index = row * grid_size_ + column;
    if (index >= cell_count_) [[unlikely]] {
      internal::fail_index(p, grid_size_, cell_count_, std::source_location::current());
    }
    return static_cast<std::size_t>(index);
  }

 private:
  static std::uint8_t* allocate(std::size_t count) {
    auto* cells = static_cast<std::uint8_t*>(std::calloc(count, 1));
    if (cells == nullptr && count != 0) fatal_allocation(count);
    return cells;
  }

  std::unique_ptr<std::uint8_t[], internal::FreeCells> cells_;
  std::size_t cell_count_;
  std::uint32_t grid_size_;
  std::uint32_t dimension_;
};

}  // namespace quillon::system::storage

// VectorStorage: the first generation's occupancy of the lattice, one byte per site.
//
// The lattice is g × g sites, g = `grid_size`, held as rows of constant y; the site (x, y) is
// cell (y + h) × g + (x + h) with h = g / 2, so the stored square is -h ≤ x, y ≤ g - 1 - h
// (-800 … 799 on the 1600-cell lattice). It has no `dimension`: the lattice is always square.
//
// A position outside the stored square is refused: `at` and `write` end the run with a fatal
// report naming the position, instead of reading or marking a cell of another row. The cells come
// from one zero-filled allocation; a failed allocation reports its size and aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fatal.hpp"
#include "system/grid/position.hpp"

namespace quillon::system::grid {

class VectorStorage {
 public:
  // The largest edge whose cell index fits the signed 32-bit arithmetic of `cell_index`.
  static constexpr std::int32_t kMaxGridSize = 46340;

  explicit VectorStorage(std::int32_t grid_size) : grid_size_(grid_size) {
    if (grid_size <= 0 || grid_size > kMaxGridSize) [[unlikely]] {
      fatal("grid_size " + std::to_string(grid_size) + " is not in 1 to " +
            std::to_string(kMaxGridSize));
    }
    const std::size_t count = cell_count();
    cells_.reset(static_cast<std::uint8_t*>(std::calloc(count, 1)));
    if (!cells_) [[unlikely]]
      fatal_allocation(count);
  }

  [[nodiscard]] std::uint8_t at(Position p) const { return cells_[cell_index(p)]; }
  void write(Position p, std::uint8_t value) { cells_[cell_index(p)] = value; }

  [[nodiscard]] std::int32_t grid_size() const { return grid_size_; }
  [[nodiscard]] std::size_t cell_count() const {
    return static_cast<std::size_t>(grid_size_) * static_cast<std::size_t>(grid_size_);
  }
  [[nodiscard]] const std::uint8_t* cells() const { return cells_.get(); }

 private:
  struct FreeCells {
    void operator()(std::uint8_t* cells) const { std::free(cells); }
  };

  // (y + h) × g + (x + h). The sums are tested in unsigned arithmetic first, so a position far
  // off the lattice is refused without any signed overflow.
  [[nodiscard]] std::size_t cell_index(Position p) const {
    const auto g = static_cast<std::uint32_t>(grid_size_);
    const std::uint32_t h = g / 2;
    const std::uint32_t column = static_cast<std::uint32_t>(p.x) + h;
    const std::uint32_t row = static_cast<std::uint32_t>(p.y) + h;
    if (column >= g || row >= g) [[unlikely]]
      off_lattice(p);
    return std::size_t{row} * g + column;
  }

  [[noreturn, gnu::cold, gnu::noinline]] void off_lattice(Position p) const {
    const std::int32_t h = grid_size_ / 2;
    fatal("position (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") is off the " +
          std::to_string(grid_size_) + "-cell lattice (" + std::to_string(-h) + " to " +
          std::to_string(grid_size_ - 1 - h) + " in x and y)");
  }

  std::unique_ptr<std::uint8_t[], FreeCells> cells_;
  std::int32_t grid_size_;
};

}  // namespace quillon::system::grid

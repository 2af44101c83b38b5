// The C interface on the paths that return: storage_new, storage_at, storage_deposit and walk.
#include "dla_storage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>

#include "c_storage.hpp"
#include "kept_storage.hpp"

namespace {

using dla::system::storage::from_handle;
using dla_test::kept_storage;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// "storage_new ... every cell empty": 1600 x 1600 zero cells, the edges of the lattice included.
TEST(DlaStorageNew, MakesAnEmptySquareLattice) {
  CStorage* storage = kept_storage(1600);
  const auto& inside = from_handle(storage)->storage;
  EXPECT_EQ(inside.cells.size(), 2'560'000u);
  EXPECT_EQ(inside.grid_size, 1600u);
  EXPECT_EQ(inside.dimension, 2u);
  for (const std::int32_t x : {-800, -1, 0, 799}) {
    for (const std::int32_t y : {-800, -1, 0, 799}) {
      EXPECT_EQ(storage_at(storage, x, y), 0) << "at (" << x << ", " << y << ")";
    }
  }
}

// "A count of 0 ... makes a storage without cells": the square of 65536 wraps to 0.
TEST(DlaStorageNew, ZeroCellCountMakesAStorageWithoutCells) {
  for (const std::uint32_t grid_size : {0u, 65536u}) {
    const auto& inside = from_handle(kept_storage(grid_size))->storage;
    EXPECT_TRUE(inside.cells.empty()) << "grid_size " << grid_size;
    EXPECT_EQ(inside.grid_size, grid_size);
  }
}

// "The cell becomes 1 when value is exactly 1, and 0 for every other value", and storage_at
// sees the deposit at once.
// The values are ints so that the test names show them as numbers.
class DlaStorageDeposit : public ::testing::TestWithParam<int> {};

TEST_P(DlaStorageDeposit, StoresOneOnlyForOne) {
  CStorage* storage = kept_storage(1600);
  const auto value = static_cast<std::uint8_t>(GetParam());
  const std::uint8_t expected = value == 1 ? 1 : 0;
  storage_deposit(storage, 799, -800, value);  // onto an empty cell
  EXPECT_EQ(storage_at(storage, 799, -800), expected);
  storage_deposit(storage, 799, -800, 1);
  ASSERT_EQ(storage_at(storage, 799, -800), 1);
  storage_deposit(storage, 799, -800, value);  // onto an occupied cell
  EXPECT_EQ(storage_at(storage, 799, -800), expected);
  // No other cell changed: only (799, -800) can be non-zero.
  const auto& cells = from_handle(storage)->storage.cells;
  std::size_t occupied = 0;
  for (const std::uint8_t cell : cells) occupied += cell != 0;
  EXPECT_EQ(occupied, expected);
  EXPECT_EQ(cells[1599], expected);
}

INSTANTIATE_TEST_SUITE_P(Values, DlaStorageDeposit, ::testing::Values(1, 0, 2, 255, 3, 128));

// A deposit through the interface lands in the cell of the index formula: sites next to each
// other on a row, and the first site of the next row, stay apart.
TEST(DlaStorageLayout, NeighbouringSitesKeepTheirOwnCells) {
  CStorage* storage = kept_storage(1600);
  storage_deposit(storage, 799, 0, 1);   // last site of row y = 0
  storage_deposit(storage, -800, 1, 1);  // first site of row y = 1, the next cell in memory
  storage_deposit(storage, 799, 0, 0);
  EXPECT_EQ(storage_at(storage, 799, 0), 0);
  EXPECT_EQ(storage_at(storage, -800, 1), 1);
  EXPECT_EQ(from_handle(storage)->storage.cells[1'281'599], 0);
  EXPECT_EQ(from_handle(storage)->storage.cells[1'281'600], 1);
}

struct WalkCase {
  std::uint32_t direction;
  CPosition from;
  CPosition to;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << "direction " << c.direction << " from (" << c.from.x << ", " << c.from.y << ")";
}

class DlaWalk : public ::testing::TestWithParam<WalkCase> {};

// "the step is -1 for an odd direction and +1 for an even one, along x when the direction is
// below 2 and along y otherwise", wrapping in 32-bit two's complement.
TEST_P(DlaWalk, StepsToTheNeighbour) {
  const auto& c = GetParam();
  const CPosition to = walk(c.direction, c.from.x, c.from.y);
  EXPECT_EQ(to.x, c.to.x);
  EXPECT_EQ(to.y, c.to.y);
}

INSTANTIATE_TEST_SUITE_P(Steps, DlaWalk,
                         ::testing::Values(
                             // The four neighbours.
                             WalkCase{0, {5, 7}, {6, 7}}, WalkCase{1, {5, 7}, {4, 7}},
                             WalkCase{2, {5, 7}, {5, 8}}, WalkCase{3, {5, 7}, {5, 6}},
                             // Codes above 3 step along y, up when even and down when odd.
                             WalkCase{4, {5, 7}, {5, 8}}, WalkCase{5, {5, 7}, {5, 6}},
                             WalkCase{0xFFFF'FFFEu, {5, 7}, {5, 8}},
                             WalkCase{0xFFFF'FFFFu, {5, 7}, {5, 6}},
                             // Two's-complement wrap at both ends of both axes.
                             WalkCase{0, {kMax, 0}, {kMin, 0}}, WalkCase{1, {kMin, 0}, {kMax, 0}},
                             WalkCase{2, {0, kMax}, {0, kMin}}, WalkCase{3, {0, kMin}, {0, kMax}},
                             // The other coordinate passes through untouched, however large.
                             WalkCase{0, {-3, kMin}, {-2, kMin}},
                             WalkCase{3, {kMax, -3}, {kMax, -4}}));

// "returned by value (small enough for one 64-bit register)": x first, then y, 8 bytes.
static_assert(sizeof(CPosition) == 8);
static_assert(offsetof(CPosition, x) == 0 && offsetof(CPosition, y) == 4);

}  // namespace

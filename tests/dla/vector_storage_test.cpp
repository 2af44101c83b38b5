// VectorStorage inside the library: the cell count, the index of a site, and `write`.
#include "vector_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>

namespace {

using dla::system::storage::Position;
using dla::system::storage::VectorStorage;

struct CellCountCase {
  std::uint32_t grid_size;
  std::uint32_t dimension;
  std::uint32_t count;
};

void PrintTo(const CellCountCase& c, std::ostream* os) {
  *os << c.grid_size << "^" << c.dimension;
}

class DlaVectorStorageCellCount : public ::testing::TestWithParam<CellCountCase> {};

// The count is grid_size to the power dimension in wrapping unsigned 32-bit arithmetic, and a
// new storage holds that many cells, every one 0.
TEST_P(DlaVectorStorageCellCount, IsThePowerWrappedTo32Bits) {
  const auto& c = GetParam();
  EXPECT_EQ(VectorStorage::cell_count(c.grid_size, c.dimension), c.count);
  if (c.count > 3'000'000) return;  // the count alone is the point of the large rows
  const VectorStorage storage(c.grid_size, c.dimension);
  EXPECT_EQ(storage.cells.size(), c.count);
  EXPECT_EQ(storage.grid_size, c.grid_size);
  EXPECT_EQ(storage.dimension, c.dimension);
  EXPECT_TRUE(std::all_of(storage.cells.begin(), storage.cells.end(),
                          [](std::uint8_t cell) { return cell == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DlaVectorStorageCellCount,
    ::testing::Values(
        // Typical values.
        CellCountCase{1600, 2, 2'560'000}, CellCountCase{6000, 2, 36'000'000},
        CellCountCase{3, 3, 27}, CellCountCase{10, 1, 10},
        // Boundary cases: no axes is one cell, no sites is none.
        CellCountCase{7, 0, 1}, CellCountCase{0, 0, 1}, CellCountCase{0, 2, 0},
        // Wrapping: 65536^2 = 2^32 is 0; 65537^2 = 2^32 + 2^17 + 1; 1000^4 = 10^12.
        CellCountCase{65536, 2, 0}, CellCountCase{65537, 2, 131'073},
        CellCountCase{1000, 4, 3'567'587'328u}, CellCountCase{65535, 2, 4'294'836'225u}));

struct IndexCase {
  std::uint32_t grid_size;
  Position position;
  std::uint64_t index;
};

void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << "grid " << c.grid_size << " at (" << c.position.x << ", " << c.position.y << ")";
}

class DlaVectorStorageIndex : public ::testing::TestWithParam<IndexCase> {};

// The cell of (x, y) is (y + h) * grid_size + (x + h): one row per y, ordered by x. Writing a
// site changes exactly that cell.
TEST_P(DlaVectorStorageIndex, RowsHoldOneYOrderedByX) {
  const auto& c = GetParam();
  VectorStorage storage(c.grid_size, 2);
  EXPECT_EQ(storage.cell_index(c.position), c.index);
  storage.write(c.position, 1);
  EXPECT_EQ(storage.cells[c.index], 1);
  EXPECT_EQ(std::count(storage.cells.begin(), storage.cells.end(), 0), storage.cells.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Sites, DlaVectorStorageIndex,
                         ::testing::Values(
                             // The origin and its neighbours on the 1600-site lattice.
                             IndexCase{1600, {0, 0}, 1'280'800}, IndexCase{1600, {1, 0}, 1'280'801},
                             IndexCase{1600, {0, 1}, 1'282'400},
                             // The corners of the lattice -800 ... 799.
                             IndexCase{1600, {-800, -800}, 0}, IndexCase{1600, {799, -800}, 1599},
                             IndexCase{1600, {-800, 799}, 2'558'400},
                             IndexCase{1600, {799, 799}, 2'559'999},
                             // An odd grid size: h = 2, the lattice spans -2 ... 2.
                             IndexCase{5, {-2, -2}, 0}, IndexCase{5, {2, 2}, 24},
                             IndexCase{5, {0, 0}, 12},
                             // A single site.
                             IndexCase{1, {0, 0}, 0}));

// `write` stores its value unchanged, whatever it is; `at` returns it.
TEST(DlaVectorStorage, WriteStoresTheValueUnchanged) {
  VectorStorage storage(16, 2);
  for (const std::uint8_t value : {1, 2, 255, 0, 7}) {
    storage.write({3, -4}, value);
    EXPECT_EQ(storage.at({3, -4}), value);
  }
  storage.write({-8, 7}, 9);
  EXPECT_EQ(storage.at({-8, 7}), 9);
  EXPECT_EQ(storage.at({3, -4}), 7) << "writing one cell changed another";
}

}  // namespace

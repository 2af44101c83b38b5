// The first generation's storage: its cell layout and its refusal of sites off the lattice.
#include <gtest/gtest.h>

#include "system/grid/vector_storage.hpp"

namespace {

using quillon::system::grid::Position;
using quillon::system::grid::VectorStorage;

struct SiteRow {
  Position site;
  std::size_t index;
};

class GridLayoutTest : public ::testing::TestWithParam<SiteRow> {};

// A write lands in the cell (y + 800) × 1600 + (x + 800), and nowhere else.
TEST_P(GridLayoutTest, SiteMapsToItsCell) {
  VectorStorage storage(1600);
  storage.write(GetParam().site, 1);
  EXPECT_EQ(storage.at(GetParam().site), 1);
  EXPECT_EQ(storage.cells()[GetParam().index], 1);
  std::size_t occupied = 0;
  for (std::size_t i = 0; i < storage.cell_count(); ++i) occupied += storage.cells()[i];
  EXPECT_EQ(occupied, 1u);
}

INSTANTIATE_TEST_SUITE_P(Lattice1600, GridLayoutTest,
                         ::testing::Values(SiteRow{{0, 0}, 1'280'800}, SiteRow{{-800, -800}, 0},
                                           SiteRow{{799, -800}, 1599}, SiteRow{{-800, -799}, 1600},
                                           SiteRow{{799, 799}, 2'560'000 - 1}));

class GridEdgeDeathTest : public ::testing::TestWithParam<Position> {};

// One step off the lattice on any side, and far off it, ends the run with status 101.
TEST_P(GridEdgeDeathTest, SiteOffTheLatticeIsRefused) {
  VectorStorage storage(1600);
  EXPECT_EXIT((void)storage.at(GetParam()), ::testing::ExitedWithCode(101),
              "off the 1600-cell lattice");
  EXPECT_EXIT(storage.write(GetParam(), 1), ::testing::ExitedWithCode(101),
              "off the 1600-cell lattice");
}

INSTANTIATE_TEST_SUITE_P(Lattice1600, GridEdgeDeathTest,
                         ::testing::Values(Position{800, 0}, Position{-801, 0}, Position{0, 800},
                                           Position{0, -801}, Position{2147483647, 0},
                                           Position{0, -2147483647 - 1}));

}  // namespace

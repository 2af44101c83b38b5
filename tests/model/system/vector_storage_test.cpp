// VectorStorage under both check policies: the cell layout, one untouched zero-filled allocation,
// and the fatal failure of every refused position and of a failed allocation.
#include "system/storage/vector_storage.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>

#include "system/storage/storage.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Let the sanitizer's allocator return null for the oversized request below, as calloc does.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#endif

namespace {

using quillon::system::storage::bound_check_only;
using quillon::system::storage::coordinate_and_bound_checks;
using quillon::system::storage::Position;
using quillon::system::storage::Storage;
using quillon::system::storage::VectorStorage;

using CheckedStorage = VectorStorage<coordinate_and_bound_checks>;
using BoundOnlyStorage = VectorStorage<bound_check_only>;
static_assert(Storage<CheckedStorage> && Storage<BoundOnlyStorage>);
static_assert(std::is_nothrow_move_constructible_v<CheckedStorage> &&
              !std::is_copy_constructible_v<CheckedStorage>);

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Resident memory of this process, in bytes.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

template <class S>
class VectorStorageTest : public testing::Test {};
using CheckPolicies = testing::Types<CheckedStorage, BoundOnlyStorage>;
TYPED_TEST_SUITE(VectorStorageTest, CheckPolicies);

TYPED_TEST(VectorStorageTest, ANewLatticeIsOneUntouchedZeroFilledAllocation) {
  const std::size_t before = residentBytes();
  TypeParam storage(6000, 2);
  // calloc's fresh pages are zero already: constructing must not have written 36 MB.
  EXPECT_LT(residentBytes() - before, std::size_t{8} << 20);
  EXPECT_EQ(storage.cell_count(), 36'000'000u);
  EXPECT_EQ(storage.grid_size(), 6000u);
  EXPECT_EQ(storage.dimension(), 2u);
  const auto* cells = storage.cells();
  EXPECT_TRUE(std::all_of(cells, cells + storage.cell_count(), [](auto c) { return c == 0; }));
}

TYPED_TEST(VectorStorageTest, CellCountIsGridSizeToTheDimensionIn32Bits) {
  EXPECT_EQ(TypeParam(1600, 2).cell_count(), 2'560'000u);
  EXPECT_EQ(TypeParam(7, 3).cell_count(), 343u);
  EXPECT_EQ(TypeParam(7, 0).cell_count(), 1u);
  // 65,536 squared wraps to 0 in unsigned 32-bit arithmetic: no cell at all, every access fails.
  EXPECT_EQ(TypeParam(65536, 2).cell_count(), 0u);
}

TYPED_TEST(VectorStorageTest, WriteIsSeenByAtAndLandsInItsCell) {
  TypeParam storage(1600, 2);
  storage.write({-3, 5}, 1);
  EXPECT_EQ(storage.at({-3, 5}), 1);
  EXPECT_EQ(storage.cells()[(5 + 800) * 1600 + (-3 + 800)], 1);
  EXPECT_EQ(storage.at({5, -3}), 0);
  EXPECT_EQ(std::count(storage.cells(), storage.cells() + storage.cell_count(), 1), 1);

  TypeParam moved(std::move(storage));
  EXPECT_EQ(moved.at({-3, 5}), 1);
}

struct IndexCase {
  std::uint32_t grid_size;
  Position position;
  std::size_t index;

  friend void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.grid_size << " (" << c.position.x << ", " << c.position.y << ")";
  }
};

class CellIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(CellIndexTest, FollowsTheRowLayoutUnderBothPolicies) {
  const auto& c = GetParam();
  EXPECT_EQ(CheckedStorage(c.grid_size, 2).cell_index(c.position), c.index);
  EXPECT_EQ(BoundOnlyStorage(c.grid_size, 2).cell_index(c.position), c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, CellIndexTest,
    testing::Values(
        // The origins.
        IndexCase{6000, {0, 0}, 18'003'000}, IndexCase{1600, {0, 0}, 1'280'800},
        // The corners of the lattice: first and last cell.
        IndexCase{6000, {-3000, -3000}, 0}, IndexCase{6000, {2999, 2999}, 35'999'999},
        IndexCase{1600, {-800, -800}, 0}, IndexCase{1600, {799, 799}, 2'559'999},
        // Along a row x grows with the index; the next row starts grid_size cells on.
        IndexCase{6000, {1, 0}, 18'003'001}, IndexCase{6000, {0, 1}, 18'009'000},
        // An odd edge length puts one more column right of the origin than left of it.
        IndexCase{5, {-2, -2}, 0}, IndexCase{5, {2, 2}, 24}));

// A refused position ends the run with status 101; `form` picks the storage.
struct RefusalCase {
  const char* name;
  bool coordinate_checks;
  std::uint32_t grid_size;
  Position position;
  const char* report;

  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class StorageRefusalDeathTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(StorageRefusalDeathTest, EndsTheRunWithItsReport) {
  const auto& c = GetParam();
  if (c.coordinate_checks) {
    CheckedStorage storage(c.grid_size, 2);
    EXPECT_EXIT((void)storage.at(c.position), testing::ExitedWithCode(101), c.report);
    EXPECT_EXIT(storage.write(c.position, 1), testing::ExitedWithCode(101), c.report);
  } else {
    BoundOnlyStorage storage(c.grid_size, 2);
    EXPECT_EXIT((void)storage.at(c.position), testing::ExitedWithCode(101), c.report);
    EXPECT_EXIT(storage.write(c.position, 1), testing::ExitedWithCode(101), c.report);
  }
}

constexpr const char* kFirstAbove =
    "^assertion failed: x <= grid_size \\(first coordinate 6001, bound 6000\\) at "
    "system/storage/coordinate_and_bound_checks.hpp:[0-9]+\n$";
constexpr const char* kFirstBelow =
    "^assertion failed: x >= -grid_size \\(first coordinate -6001, bound -6000\\) at "
    "system/storage/coordinate_and_bound_checks.hpp:[0-9]+\n$";
constexpr const char* kSecondAbove =
    "^assertion failed: y <= grid_size \\(second coordinate 6001, bound 6000\\) at "
    "system/storage/coordinate_and_bound_checks.hpp:[0-9]+\n$";
constexpr const char* kSecondBelow = "^assertion failed: y >= -grid_size \\(second coordinate";

std::string indexReport(const std::string& index, const std::string& position) {
  return "^index out of bounds: the cell count is 36000000 but the index is " + index +
         " \\(position \\(" + position +
         "\\), lattice -3000 \\.\\.\\. 2999\\) at system/storage/vector_storage.hpp:[0-9]+\n$";
}

const std::string kRowBelow = indexReport("-3000", "0, -3001");
const std::string kRowAbove = indexReport("36003000", "0, 3000");
const std::string kRightEdge = indexReport("18006000", "3000, 0");
const std::string kLeftEdge = indexReport("17999999", "-3001, 0");
const std::string kFarRight = indexReport("18009000", "6000, 0");
const std::string kHuge = indexReport("12887067368647", "2147483647, 2147483647");
const std::string kTiny = indexReport("-12887031368648", "-2147483648, -2147483648");

INSTANTIATE_TEST_SUITE_P(
    Refusals, StorageRefusalDeathTest,
    testing::Values(
        // Coordinate checks: x is tested first, even when y is out of range too.
        RefusalCase{"FirstAbove", true, 6000, {6001, 6001}, kFirstAbove},
        RefusalCase{"FirstBelow", true, 6000, {-6001, 0}, kFirstBelow},
        RefusalCase{"SecondAbove", true, 6000, {0, 6001}, kSecondAbove},
        RefusalCase{"SecondBelow", true, 6000, {6000, kMin}, kSecondBelow},
        // One row below and one row above the lattice fail the bound check in both forms.
        RefusalCase{"RowBelowChecked", true, 6000, {0, -3001}, kRowBelow.c_str()},
        RefusalCase{"RowBelow", false, 6000, {0, -3001}, kRowBelow.c_str()},
        RefusalCase{"RowAboveChecked", true, 6000, {0, 3000}, kRowAbove.c_str()},
        RefusalCase{"RowAbove", false, 6000, {0, 3000}, kRowAbove.c_str()},
        // Off the lattice beside it: the index lies inside the cells but is refused all the
        // same, after the coordinate checks have passed.
        RefusalCase{"RightEdgeChecked", true, 6000, {3000, 0}, kRightEdge.c_str()},
        RefusalCase{"RightEdge", false, 6000, {3000, 0}, kRightEdge.c_str()},
        RefusalCase{"LeftEdgeChecked", true, 6000, {-3001, 0}, kLeftEdge.c_str()},
        RefusalCase{"LeftEdge", false, 6000, {-3001, 0}, kLeftEdge.c_str()},
        RefusalCase{"FarRightChecked", true, 6000, {6000, 0}, kFarRight.c_str()},
        // Without coordinate checks any coordinate reaches the bound check.
        RefusalCase{"Huge", false, 6000, {kMax, kMax}, kHuge.c_str()},
        RefusalCase{"Tiny", false, 6000, {kMin, kMin}, kTiny.c_str()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(VectorStorageDeathTest, EveryAccessFailsTheBoundCheckWhenTheCellCountWraps) {
  BoundOnlyStorage storage(65536, 2);
  EXPECT_EXIT((void)storage.at({0, 0}), testing::ExitedWithCode(101),
              "index out of bounds: the cell count is 0 but the index is 2147516416");
}

TEST(VectorStorageDeathTest, AFailedAllocationReportsTheBytesAndAborts) {
  const auto allocate = [] {
#if !defined(__SANITIZE_ADDRESS__)
    // Room for what the process holds, not for 3.6 GB more.
    const rlimit limit{std::size_t{1} << 31, std::size_t{1} << 31};
    setrlimit(RLIMIT_AS, &limit);
#endif
    CheckedStorage storage(60000, 2);
    std::exit(storage.cells() == nullptr ? 2 : 0);
  };
  EXPECT_EXIT(allocate(), testing::KilledBySignal(SIGABRT),
              "memory allocation of 3600000000 bytes failed");
}

}  // namespace

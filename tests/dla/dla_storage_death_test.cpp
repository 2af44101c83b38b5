// The failures of the C interface: each position check, in its order, and a failed allocation.
// Every one writes its report and aborts; the death tests run each in a child process.
#include "dla_storage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// A failed allocation must reach the library as a null pointer, as it does without the
// sanitizer, rather than end the process inside the sanitizer's allocator.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Every report of a position check ends with the location of the check inside the library.
const std::string kWhere =
    " at dla/src/system/storage/vector_storage\\.hpp:[0-9]+ in [^\n]*"
    "dla::system::storage::VectorStorage::cell_index";

struct FailureCase {
  std::uint32_t grid_size;
  std::int32_t x;
  std::int32_t y;
  const char* report;  // the regular expression after "assertion failed: "
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "grid " << c.grid_size << " at (" << c.x << ", " << c.y << ")";
}

class DlaStorageDeathTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  static std::string expected() {
    return std::string("assertion failed: ") + GetParam().report + "[^\n]*" + kWhere;
  }
};

TEST_P(DlaStorageDeathTest, ReadEndsTheProcess) {
  const auto& c = GetParam();
  EXPECT_DEATH(storage_at(storage_new(c.grid_size), c.x, c.y), expected());
}

TEST_P(DlaStorageDeathTest, DepositEndsTheProcess) {
  const auto& c = GetParam();
  EXPECT_DEATH(storage_deposit(storage_new(c.grid_size), c.x, c.y, 1), expected());
}

INSTANTIATE_TEST_SUITE_P(
    FirstCoordinate, DlaStorageDeathTest,
    ::testing::Values(
        FailureCase{1600, 1601, 0, "x <= grid_size \\(x = 1601, grid_size = 1600\\)"},
        FailureCase{1600, -1601, 0, "x >= -grid_size \\(x = -1601, grid_size = 1600\\)"},
        FailureCase{1600, kMin, 0, "x >= -grid_size \\(x = -2147483648, grid_size = 1600\\)"},
        // x is checked first, whatever y is.
        FailureCase{1600, 1601, -1601, "x <= grid_size \\(x = 1601, grid_size = 1600\\)"},
        FailureCase{1600, kMax, kMax, "x <= grid_size \\(x = 2147483647, grid_size = 1600\\)"}));

INSTANTIATE_TEST_SUITE_P(
    SecondCoordinate, DlaStorageDeathTest,
    ::testing::Values(
        FailureCase{1600, 0, -1601, "y >= -grid_size \\(y = -1601, grid_size = 1600\\)"},
        FailureCase{1600, 0, 1601, "y <= grid_size \\(y = 1601, grid_size = 1600\\)"},
        // The coordinate checks come before the lattice check: x = 1600 is off the lattice
        // but within its own bound, so the report is about y.
        FailureCase{1600, 1600, 1601, "y <= grid_size \\(y = 1601, grid_size = 1600\\)"}));

INSTANTIATE_TEST_SUITE_P(
    OffTheLattice, DlaStorageDeathTest,
    ::testing::Values(
        // Within the coordinate checks, but each would name another site's cell: (800, 0) that
        // of (-800, 1), (-801, 5) that of (799, 4).
        FailureCase{1600, 800, 0,
                    "index out of range: \\(800, 0\\) lies off the lattice -800 \\.\\.\\. 799 "
                    "\\(index = 1281600, cell count = 2560000\\)"},
        FailureCase{1600, -801, 5,
                    "index out of range: \\(-801, 5\\) lies off the lattice -800 \\.\\.\\. 799 "
                    "\\(index = 1287999, cell count = 2560000\\)"},
        FailureCase{1600, 1600, 0, "index out of range: \\(1600, 0\\) lies off the lattice"},
        // Rows beyond the cells: the index is not below the cell count (below the first row
        // it is negative, read as unsigned).
        FailureCase{1600, 0, 800,
                    "index out of range: index < cell count \\(index = 2560800, cell count = "
                    "2560000\\) for \\(0, 800\\)"},
        FailureCase{1600, 0, -801,
                    "index out of range: index < cell count \\(index = 18446744073709550816, "
                    "cell count = 2560000\\) for \\(0, -801\\)"},
        FailureCase{1600, -1600, -1600, "index out of range: index < cell count"}));

INSTANTIATE_TEST_SUITE_P(
    NoSuchCell, DlaStorageDeathTest,
    ::testing::Values(
        // Storages without cells: every access fails.
        FailureCase{0, 0, 0,
                    "index out of range: index < cell count \\(index = 0, cell count = 0\\)"},
        FailureCase{65536, 0, 0,
                    "index out of range: index < cell count \\(index = 2147516416, cell count "
                    "= 0\\)"},
        // A wrapped cell count: the origin is on the lattice of 65537 sites, but its index is
        // beyond the 131073 cells that 65537^2 leaves in 32 bits.
        FailureCase{65537, 0, 0,
                    "index out of range: index < cell count \\(index = 2147549184, cell count "
                    "= 131073\\)"}));

// "Ends the process: when the cells ... cannot be allocated (the report names the number of
// bytes requested)". The child limits its address space so that the request cannot succeed.
// Limits the address space of the calling process to 1 GiB, so that no request beyond it
// can succeed.
void limit_address_space() {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
  setrlimit(RLIMIT_AS, &limit);
}

TEST(DlaStorageAllocationDeathTest, ReportsTheBytesRequested) {
  EXPECT_DEATH((limit_address_space(), storage_new(65535)),
               "out of memory: cannot allocate 4294836225 bytes for the lattice cells");
}

}  // namespace

// The cluster CSV reader: every form the simulation programs write reads back, and every text that
// is not a cluster CSV is refused with the line that is wrong.
#include "cluster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using dla_tools::CsvError;
using dla_tools::parse_cluster_csv;
using dla_tools::Point;
using ::testing::AllOf;
using ::testing::HasSubstr;

struct Accepted {
  const char* label;
  std::string text;
  std::vector<Point> points;
};

// Test names show the label, not the bytes of the row.
void PrintTo(const Accepted& row, std::ostream* out) {
  *out << row.label;
}

class AcceptedCsv : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCsv, ReadsEveryParticleInFileOrder) {
  EXPECT_EQ(parse_cluster_csv(GetParam().text, "c.csv"), GetParam().points);
}

INSTANTIATE_TEST_SUITE_P(
    ClusterCsv, AcceptedCsv,
    ::testing::Values(
        // The forms the programs write.
        Accepted{"bare_comma", "x,y\n0,0\n-3,12\n", {{0, 0}, {-3, 12}}},
        Accepted{"comma_space", "x, y\n0, 0\n-3, 12\n", {{0, 0}, {-3, 12}}},
        Accepted{"negative_zero", "x,y\n0,0\n-0,-10\n-1,-0\n", {{0, 0}, {0, -10}, {-1, 0}}},
        Accepted{"seed_alone", "x,y\n0,0\n", {{0, 0}}},
        // What editors and other systems make of them.
        Accepted{"crlf", "x, y\r\n0, 0\r\n5, -2\r\n", {{0, 0}, {5, -2}}},
        Accepted{"no_final_line_feed", "x,y\n0,0\n7,8", {{0, 0}, {7, 8}}},
        Accepted{"trailing_blank_lines", "x,y\n0,0\n7,8\n\n\r\n\n", {{0, 0}, {7, 8}}},
        Accepted{"most_trailing_blank_lines", "x,y\n0,0\n" + std::string(100, '\n'), {{0, 0}}},
        // Boundary values.
        Accepted{"int32_limits", "x,y\n-2147483648,2147483647\n", {{-2147483647 - 1, 2147483647}}},
        Accepted{"longest_line", "x,y\n" + std::string(4092, '0') + "1,-2\n", {{1, -2}}}),
    [](const auto& row) { return std::string(row.param.label); });

struct Rejected {
  const char* label;
  std::string text;
  const char* where;  // the line the message must name, or another fixed part
  const char* what;
};

// Test names show the label, not the bytes of the row.
void PrintTo(const Rejected& row, std::ostream* out) {
  *out << row.label;
}

class RejectedCsv : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedCsv, NamesTheFileTheLineAndTheFault) {
  try {
    parse_cluster_csv(GetParam().text, "bad.csv");
    FAIL() << "accepted a text that is not a cluster CSV";
  } catch (const CsvError& error) {
    EXPECT_THAT(error.what(), AllOf(HasSubstr("bad.csv"), HasSubstr(GetParam().where),
                                    HasSubstr(GetParam().what)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ClusterCsv, RejectedCsv,
    ::testing::Values(
        // Not a cluster file at all.
        Rejected{"empty", "", "empty file", "\"x,y\" or \"x, y\""},
        Rejected{"other_header", "a,b\n0,0\n", "line 1:", "expected the header"},
        Rejected{"header_only", "x,y\n", "no particles", "header alone"},
        Rejected{"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "line 1:", "\\x89PNG"},
        // Damaged rows.
        Rejected{"blank_line", "x,y\n0,0\n\n1,0\n", "line 3:", "blank line"},
        Rejected{"blank_lines_then_bad_row", "x,y\n0,0\n\r\n\nzz\n", "line 3:", "blank line"},
        Rejected{"blank_line_then_long_line", "x,y\n0,0\n\n" + std::string(5000, '0'),
                 "line 3:", "blank line"},
        Rejected{"too_many_trailing_blank_lines", "x,y\n0,0\n" + std::string(101, '\n'),
                 "line 3:", "at most 100 may end the file"},
        Rejected{"blank_lines_alone", "x,y\n\n\n", "no particles", "header alone"},
        Rejected{"fraction_in_x", "x,y\n0,0\n1.5,2\n", "line 3:", "expected \",\" after x"},
        Rejected{"fraction_in_y", "x, y\n0, 0\n1, 2.5\n", "line 3:", "unexpected text after y"},
        Rejected{"exponent", "x, y\n0, 0\n1e+06, 2\n", "line 3:", "expected \", \" after x"},
        Rejected{"plus_sign", "x,y\n0,0\n+1,2\n", "line 3:", "x is not a whole number"},
        Rejected{"missing_y", "x,y\n0,0\n4,\n", "line 3:", "y is not a whole number"},
        Rejected{"one_field", "x,y\n0,0\n4\n", "line 3:", "expected \",\" after x"},
        Rejected{"three_fields", "x,y\n0,0\n1,2,3\n", "line 3:", "unexpected text after y"},
        Rejected{"spaces_around", "x,y\n 0,0\n", "line 2:", "x is not a whole number"},
        Rejected{"out_of_range", "x,y\n0,0\n2147483648,0\n", "line 3:", "signed 32-bit range"},
        Rejected{"line_too_long", "x,y\n0,0\n" + std::string(4093, '0') + "1,-2\n",
                 "line 3:", "longer than 4096 bytes"},
        // Rows in the other form than the header.
        Rejected{"space_under_bare", "x,y\n0, 0\n", "line 2:", "does not match the header \"x,y\""},
        Rejected{"bare_under_space", "x, y\n0,0\n",
                 "line 2:", "does not match the header \"x, y\""}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(ClusterCsvFile, MissingFileNamesThePathAndTheReason) {
  testing_support::TempDir dir;
  const std::string path = dir.file("absent.csv");
  EXPECT_THROW(
      {
        try {
          dla_tools::read_cluster_csv(path);
        } catch (const CsvError& error) {
          EXPECT_THAT(error.what(), AllOf(HasSubstr(path), HasSubstr("No such file")));
          throw;
        }
      },
      CsvError);
}

// A file is refused at its first overlong line, also when the line runs across the reader's
// blocks and never ends.
TEST(ClusterCsvFile, OverlongLineIsRefusedWhereItStarts) {
  testing_support::TempDir dir;
  const std::string path = dir.file("long.csv");
  std::ofstream(path) << "x,y\n0,0\n" << std::string(200000, '7');
  EXPECT_THROW(
      {
        try {
          dla_tools::read_cluster_csv(path);
        } catch (const CsvError& error) {
          EXPECT_THAT(error.what(), HasSubstr(path + ": line 3: longer than 4096 bytes"));
          throw;
        }
      },
      CsvError);
}

TEST(ClusterSites, RepeatsAreCountedAndTheFirstIsNamedByLine) {
  EXPECT_EQ(dla_tools::repeated_sites({{0, 0}, {1, 0}, {0, 1}}).count, 0U);
  const auto repeats = dla_tools::repeated_sites({{0, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}, {1, 0}});
  EXPECT_EQ(repeats.count, 3U);
  EXPECT_EQ(repeats.line, 5U);  // the second {1, 0}
  EXPECT_EQ(repeats.earlier_line, 3U);
  // Sites that differ only in the sign of a coordinate are different sites.
  EXPECT_EQ(dla_tools::repeated_sites({{0, -1}, {0, 1}, {-1, 0}, {1, 0}}).count, 0U);
}

TEST(ClusterCsvFile, DirectoryIsRefused) {
  testing_support::TempDir dir;
  EXPECT_THROW(dla_tools::read_cluster_csv(dir.path().string()), CsvError);
}

TEST(ClusterCsvFile, ReadsTheFixtureGrownByTheReferenceProgram) {
  const auto points = dla_tools::read_cluster_csv(DLA_TESTDATA_DIR "/clusters/ref_seed1_edge.csv");
  ASSERT_EQ(points.size(), 29076U);
  EXPECT_EQ(points.front(), (Point{0, 0}));
  EXPECT_EQ(points.back(), (Point{0, -392}));
}

}  // namespace

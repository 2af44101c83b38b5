// The .npy reader and writer: what the writer makes reads back through both the whole-bytes parser
// and the file reader, and every header NumPy would not write for a cluster is refused, naming the
// file. The files NumPy itself writes and reads are checked by the Python tests.
#include "cluster_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using dla_tools::CsvError;
using dla_tools::Point;
using ::testing::AllOf;
using ::testing::HasSubstr;

// A .npy file with the given header dictionary, padded as NumPy pads it, and `data` after it.
std::string npy(const std::string& dictionary, const std::string& data,
                std::string version = std::string("\x01\x00", 2)) {
  // The 10 counts the bytes before the dictionary: six of magic, two of version and two of header
  // length. The 1 is the closing line feed, so the data starts at a multiple of 64. For shape "(2,
  // 2)" the dictionary has 59 bytes: 10 + 59 + 1 = 70, so 58 spaces bring the total to 128.
  std::string header = dictionary;
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  // The header length goes low byte first and counts the padding and line feed but not the ten
  // bytes before it: 118 in the example above, stored as 118, 0.
  return "\x93NUMPY" + version + static_cast<char>(header.size() & 0xff) +
         static_cast<char>(header.size() >> 8) + header + data;
}

// The shape is pasted in as text, so a row can pass a tuple with the wrong number of axes or a
// number too large for any integer type.
std::string shape_dict(const std::string& shape) {
  return "{'descr': '<i4', 'fortran_order': False, 'shape': " + shape + ", }";
}

// The explicit length 16 is needed because the bytes hold zeros: without it the string would end
// at the first one and be empty. Each coordinate is a little-endian 32-bit integer, x before y, so
// fd ff ff ff is -3.
const std::string kTwoPoints("\0\0\0\0\0\0\0\0\xfd\xff\xff\xff\x0c\0\0\0", 16);  // (0,0), (-3,12)

TEST(ClusterNpy, WrittenBytesReadBackInOrder) {
  // The third point holds both 32-bit limits. The lowest is written as a difference because
  // 2147483648 alone does not fit an int.
  const std::vector<Point> cluster{{0, 0}, {-3, 12}, {-2147483647 - 1, 2147483647}};
  const std::string bytes = dla_tools::cluster_npy_bytes(cluster);
  EXPECT_EQ(bytes.size() % 64, 24U);  // a 64-byte aligned header, then 3 * 8 bytes
  EXPECT_EQ(dla_tools::parse_cluster_npy(bytes, "c.npy"), cluster);
  testing_support::TempDir dir;
  const std::string path = dir.file("c.npy");
  dla_tools::write_cluster_file(path, cluster);
  EXPECT_EQ(dla_tools::read_cluster_file(path), cluster);
  // Another header layout NumPy may write: other key order, double quotes, no trailing comma.
  EXPECT_EQ(dla_tools::parse_cluster_npy(
                npy("{\"shape\": (2,2), \"fortran_order\": False, \"descr\": \"<i4\"}", kTwoPoints),
                "c.npy"),
            (std::vector<Point>{{0, 0}, {-3, 12}}));
}

struct Rejected {
  const char* label;
  std::string bytes;
  // A fixed part of the message, which keeps each row tied to its own fault: a refusal for another
  // reason fails the test.
  const char* what;
};

void PrintTo(const Rejected& row, std::ostream* out) {
  *out << row.label;
}

class RejectedNpy : public ::testing::TestWithParam<Rejected> {};

// Both the parser and the file reader refuse, naming the file and the fault.
TEST_P(RejectedNpy, NamesTheFileAndTheFault) {
  testing_support::TempDir dir;
  const std::string path = dir.file("bad.npy");
  // Binary mode keeps line feeds as they are, and the unnamed stream closes at the end of the
  // statement, so the file is complete before it is read.
  std::ofstream(path, std::ios::binary) << GetParam().bytes;
  for (const bool from_file : {false, true}) {
    try {
      if (from_file) {
        dla_tools::read_cluster_file(path);
      } else {
        dla_tools::parse_cluster_npy(GetParam().bytes, path);
      }
      // ADD_FAILURE lets the loop go on, where FAIL would return and skip the file reader once the
      // parser had accepted the bytes.
      ADD_FAILURE() << "accepted " << GetParam().label << (from_file ? " from the file" : "");
    } catch (const CsvError& error) {
      EXPECT_THAT(error.what(), AllOf(HasSubstr(path), HasSubstr(GetParam().what)));
    }
  }
}

// Rows keep the rest of the file consistent, so that the named fault is the one found. Eight-byte
// types claim one particle, as 1 * 2 * 8 = 16 bytes is what kTwoPoints holds, and "three_columns"
// cuts the data to 1 * 3 * 4 = 12. "header_cut" keeps 40 bytes, 30 of them after the length field,
// which announces 118. "unknown_key" inserts its key just behind the opening brace.
INSTANTIATE_TEST_SUITE_P(
    ClusterNpy, RejectedNpy,
    ::testing::Values(
        Rejected{"empty", "", "not a .npy file"}, Rejected{"csv", "x,y\n0,0\n", "not a .npy file"},
        Rejected{"version_2", npy(shape_dict("(2, 2)"), kTwoPoints, std::string("\x02\x00", 2)),
                 "version 2.0"},
        Rejected{"header_cut", npy(shape_dict("(2, 2)"), "").substr(0, 40), "truncated"},
        Rejected{"float_dtype",
                 npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 2), }", kTwoPoints),
                 "dtype '<f8'"},
        Rejected{"big_endian",
                 npy("{'descr': '>i4', 'fortran_order': False, 'shape': (2, 2), }", kTwoPoints),
                 "dtype '>i4'"},
        Rejected{"int64",
                 npy("{'descr': '<i8', 'fortran_order': False, 'shape': (1, 2), }", kTwoPoints),
                 "dtype '<i8'"},
        Rejected{"fortran",
                 npy("{'descr': '<i4', 'fortran_order': True, 'shape': (2, 2), }", kTwoPoints),
                 "Fortran order"},
        Rejected{"flat_shape", npy(shape_dict("(4,)"), kTwoPoints), "shape (4,)"},
        Rejected{"three_columns", npy(shape_dict("(1, 3)"), kTwoPoints.substr(0, 12)),
                 "shape (1, 3)"},
        Rejected{"three_axes", npy(shape_dict("(1, 2, 2)"), kTwoPoints), "shape (1, 2, 2)"},
        Rejected{"no_particles", npy(shape_dict("(0, 2)"), ""), "no particles"},
        Rejected{"huge_shape", npy(shape_dict("(99999999999999999999, 2)"), ""),
                 "expected a whole number"},
        Rejected{"missing_key", npy("{'descr': '<i4', 'shape': (2, 2), }", kTwoPoints),
                 "must all be given"},
        Rejected{"unknown_key", npy(shape_dict("(2, 2)").replace(1, 0, "'x': 1, "), kTwoPoints),
                 "unexpected key 'x'"},
        Rejected{"not_a_dictionary", npy("[1, 2]", kTwoPoints), "expected '{'"},
        Rejected{"text_after_dictionary", npy(shape_dict("(2, 2)") + " x", kTwoPoints),
                 "after the dictionary"},
        Rejected{"data_short", npy(shape_dict("(2, 2)"), kTwoPoints.substr(0, 15)),
                 "truncated: the shape needs 16 bytes of data, the file holds 15"},
        Rejected{"data_long", npy(shape_dict("(2, 2)"), kTwoPoints + "x"), "bytes after the data"}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(ClusterFile, ExtensionChoosesTheFormat) {
  // The extension counts in either case, and only at the end of the name: ".npy" before ".csv"
  // does not make a .npy file.
  EXPECT_TRUE(dla_tools::is_npy_path("run/c.NPY"));
  EXPECT_FALSE(dla_tools::is_npy_path("c.npy.csv"));
  testing_support::TempDir dir;
  const std::string path = dir.file("c.csv");
  dla_tools::write_cluster_file(path, {{0, 0}, {-1, 5}});
  std::ifstream in(path);
  // Stream buffer iterators skip no whitespace, so this compares the exact bytes, line feeds
  // included, and pins the header form without a space.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x,y\n0,0\n-1,5\n");
  EXPECT_EQ(dla_tools::read_cluster_file(path), (std::vector<Point>{{0, 0}, {-1, 5}}));
}

}  // namespace

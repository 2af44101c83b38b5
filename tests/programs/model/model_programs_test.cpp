// The twelve generic programs, run as a user runs them: what their seeds reproduce, which side
// their clusters grow on, where their runs stop, and how a failed write ends them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::splitLines;
using testing_support::TempDir;

const std::map<std::string, std::string>& programs() {
  static const std::map<std::string, std::string> paths = {
      {"01", PROGRAM_LATTICE_MODEL_01},
      {"02", PROGRAM_LATTICE_MODEL_02},
      {"03", PROGRAM_LATTICE_MODEL_03},
      {"04", PROGRAM_LATTICE_MODEL_04},
      {"05", PROGRAM_LATTICE_MODEL_05},
      {"06", PROGRAM_LATTICE_MODEL_06},
      {"07", PROGRAM_LATTICE_MODEL_07},
      {"08", PROGRAM_LATTICE_MODEL_08},
      {"09", PROGRAM_LATTICE_MODEL_09},
      {"10", PROGRAM_LATTICE_MODEL_10},
      {"11", PROGRAM_LATTICE_MODEL_11},
      {"12", PROGRAM_LATTICE_MODEL_12},
      {"small-01", PROGRAM_SMALL_LATTICE_MODEL_01},
      {"small-04", PROGRAM_SMALL_LATTICE_MODEL_04}};
  return paths;
}

struct Particle {
  long x, y;
};

// The rows of a CSV file in either form, after its header.
std::vector<Particle> rows_of(const std::string& text) {
  std::vector<Particle> rows;
  const std::vector<std::string> lines = splitLines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    char* rest = nullptr;
    const long x = std::strtol(lines[i].c_str(), &rest, 10);
    const long y = std::strtol(rest + 1, nullptr, 10);
    rows.push_back({x, y});
  }
  return rows;
}

class ProgramTest : public ::testing::Test {
 protected:
  TempDir dir;
  int runs = 0;

  // Runs a program with `seed`, `max_particles` and `stick`, and returns its file's bytes.
  std::string grow(const std::string& program, const std::string& seed,
                   const std::string& max_particles, const std::string& stick = "1",
                   RunResult* result = nullptr) {
    const std::string path = dir.file("run" + std::to_string(++runs) + ".csv");
    const RunResult run = runProgram(programs().at(program), {seed, max_particles, stick, path});
    EXPECT_EQ(run.status, 0) << program << ": " << run.err;
    if (result != nullptr) *result = run;
    return readFile(path);
  }
};

// Every program runs to its count, echoes where its row says so and writes its CSV form.
struct RowCase {
  std::string program;
  bool echoes;
  std::string header;
};

class ProgramRowTest : public ProgramTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ProgramRowTest, RunsToItsCountInItsCsvForm) {
  RunResult run;
  const std::string csv = grow(GetParam().program, "3", "120", "0.5", &run);
  EXPECT_EQ(run.out.rfind("Running: ", 0) == 0, GetParam().echoes) << run.out;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = splitLines(csv);
  ASSERT_EQ(lines.size(), 121u);
  EXPECT_EQ(lines[0], GetParam().header);
  EXPECT_EQ(lines[1], GetParam().header == "x,y" ? "0,0" : "0, 0");
}

INSTANTIATE_TEST_SUITE_P(
    AllTwelve, ProgramRowTest,
    ::testing::Values(RowCase{"01", true, "x,y"}, RowCase{"02", true, "x,y"},
                      RowCase{"03", true, "x, y"}, RowCase{"04", true, "x, y"},
                      RowCase{"05", true, "x, y"}, RowCase{"06", true, "x, y"},
                      RowCase{"07", false, "x, y"}, RowCase{"08", false, "x, y"},
                      RowCase{"09", false, "x, y"}, RowCase{"10", false, "x, y"},
                      RowCase{"11", false, "x, y"}, RowCase{"12", false, "x, y"}),
    [](const auto& test) { return "LatticeModel" + test.param.program; });

// Programs whose seeded runs coincide write byte-identical files: 04 and 05 are one assembly,
// 01 and 02 differ only in who builds the storage, and 06 differs from 04 only in a lattice that
// these clusters never leave.
struct PairCase {
  std::string first, second;
};

class SameRunTest : public ProgramTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(SameRunTest, SameSeedGivesTheSameFile) {
  for (const char* stick : {"1", "0.2"}) {
    SCOPED_TRACE(stick);
    const std::string a = grow(GetParam().first, "42", "600", stick);
    const std::string b = grow(GetParam().second, "42", "600", stick);
    EXPECT_EQ(splitLines(a).size(), 601u);
    EXPECT_TRUE(a == b);
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, SameRunTest,
                         ::testing::Values(PairCase{"04", "05"}, PairCase{"01", "02"},
                                           PairCase{"04", "06"}),
                         [](const auto& test) {
                           return "LatticeModel" + test.param.first + "And" + test.param.second;
                         });

// lattice-model-12 seeds its own generator from the seed: the seed alone fixes the run.
TEST_F(ProgramTest, Lattice12ReproducesItsRuns) {
  const std::string a = grow("12", "9", "400", "0.3");
  EXPECT_TRUE(a == grow("12", "9", "400", "0.3"));
  EXPECT_FALSE(a == grow("12", "10", "400", "0.3"));
}

// The per-thread generator is keyed by the operating system: two runs with the same seed differ.
class ThreadGeneratorTest : public ProgramTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(ThreadGeneratorTest, RunsDifferWhateverTheSeed) {
  const std::string a = grow(GetParam(), "5", "200");
  const std::string b = grow(GetParam(), "5", "200");
  EXPECT_EQ(splitLines(a).size(), 201u);
  EXPECT_FALSE(a == b);
}

INSTANTIATE_TEST_SUITE_P(Programs, ThreadGeneratorTest,
                         ::testing::Values("03", "07", "08", "09", "10", "11"),
                         [](const auto& test) { return "LatticeModel" + test.param; });

// Releases in radians lie on the arc from 0 to 1 radian, so the cluster grows into the first
// quadrant; with releases all round (04) about a quarter of it would lie there.
class RadiansTest : public ProgramTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RadiansTest, ClusterGrowsInTheFirstQuadrant) {
  const std::vector<Particle> rows = rows_of(grow(GetParam(), "3", "500"));
  ASSERT_EQ(rows.size(), 500u);
  std::size_t first_quadrant = 0;
  for (const Particle& p : rows) first_quadrant += p.x >= 0 && p.y >= 0;
  EXPECT_GT(first_quadrant, rows.size() * 8 / 10);
}

INSTANTIATE_TEST_SUITE_P(Programs, RadiansTest, ::testing::Values("07", "09", "10", "11", "12"),
                         [](const auto& test) { return "LatticeModel" + test.param; });

// A run whose kill circle reaches the lattice edge stops there: status 0, one line on the error
// stream giving the particle count, and a file with every particle grown.
void expect_edge_stop(const RunResult& run, const std::string& csv, std::size_t max_particles) {
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> err = splitLines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find("edge"), std::string::npos) << err[0];
  const std::vector<Particle> rows = rows_of(csv);
  EXPECT_LT(rows.size(), max_particles);
  EXPECT_NE(err[0].find(" " + std::to_string(rows.size()) + " "), std::string::npos) << err[0];
}

TEST_F(ProgramTest, RunStopsAtTheEdgeOfASmallLattice) {
  for (const char* program : {"small-01", "small-04"}) {
    SCOPED_TRACE(program);
    RunResult run;
    const std::string csv = grow(program, "11", "100000", "1", &run);
    expect_edge_stop(run, csv, 100000);
    // Every particle lies on the 64-cell lattice, within the kill circle that stopped the run.
    for (const Particle& p : rows_of(csv)) {
      EXPECT_TRUE(p.x >= -31 && p.x <= 30 && p.y >= -31 && p.y <= 30) << p.x << ", " << p.y;
    }
  }
}

// lattice-model-04 itself runs about 3.6 × 10^9 steps to its edge (seconds on the fast path).
TEST_F(ProgramTest, Lattice04StopsAtTheEdgeOfItsLattice) {
  RunResult run;
  const std::string csv = grow("04", "1", "1000000", "1", &run);
  expect_edge_stop(run, csv, 1000000);
}

// A write that fails after the run ends it with the system's error and status 101.
class WriteFailureTest : public ProgramTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WriteFailureTest, FullDeviceEndsWithStatus101) {
  const RunResult run = runProgram(programs().at(GetParam()), {"1", "50", "1", "/dev/full"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err.rfind("Failed to write: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(BothCsvForms, WriteFailureTest, ::testing::Values("01", "04", "12"),
                         [](const auto& test) { return "LatticeModel" + test.param; });

}  // namespace

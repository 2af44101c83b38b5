// The hybrid programs against lattice-ref-stick: the same engine over the storage library must
// write the same files and diagnostics, except that a negative zero prints as 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DLASystem.hpp"
#include "cluster_checks.hpp"
#include "run_program.hpp"

namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;

const std::string kStick = PROGRAM_LATTICE_REF_STICK;
const std::string kHybrid1 = PROGRAM_LATTICE_HYBRID_1;
const std::string kHybrid2 = PROGRAM_LATTICE_HYBRID_2;
const std::string kHybrid3 = PROGRAM_LATTICE_HYBRID_3;

struct Output {
  testing_support::RunResult result;
  std::string csv;
};

Output runStick(const std::string& program, const std::string& seed, const std::string& count,
                const std::string& stick) {
  TempDir dir;
  const std::string csv = dir.file("out.csv");
  auto result = runProgram(program, {seed, count, stick, csv});
  return {result, readFile(csv)};
}

// The text with every field that reads -0 turned into 0.
std::string withoutNegativeZero(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool fieldStart = i == 0 || text[i - 1] == '\n' || text[i - 1] == ',';
    const bool fieldEnd =
        i + 2 <= text.size() && (i + 2 == text.size() || text[i + 2] == '\n' || text[i + 2] == ',');
    if (!(fieldStart && fieldEnd && text.compare(i, 2, "-0") == 0)) result += text[i];
  }
  return result;
}

struct Case {
  const char* seed;
  const char* count;
  const char* stick;
  bool hasNegativeZero;
};

class HybridMatchesReferenceTest : public testing::TestWithParam<Case> {};

TEST_P(HybridMatchesReferenceTest, SameFileAndErrorStreamAsLatticeRefStick) {
  const auto& c = GetParam();
  const Output reference = runStick(kStick, c.seed, c.count, c.stick);
  ASSERT_EQ(reference.result.status, 0);
  EXPECT_EQ(reference.csv.find("\n-0,") != std::string::npos ||
                reference.csv.find(",-0\n") != std::string::npos,
            c.hasNegativeZero);
  const std::string expected = withoutNegativeZero(reference.csv);
  for (const auto& program : {kHybrid2, kHybrid3}) {
    const Output hybrid = runStick(program, c.seed, c.count, c.stick);
    EXPECT_EQ(hybrid.result.status, 0);
    EXPECT_EQ(hybrid.csv, expected) << program;
    EXPECT_EQ(hybrid.result.err, reference.result.err) << program;
    EXPECT_EQ(hybrid.result.out, "");
  }
  EXPECT_EQ(runStick(kHybrid1, c.seed, c.count, c.stick).csv, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HybridMatchesReferenceTest,
    testing::Values(Case{"1", "500", "1", false}, Case{"2", "400", "0.3", false},
                    Case{"9", "300", "0.05", false}, Case{"-7", "200", "2", false},
                    // Runs whose reference file holds a -0.
                    Case{"111", "1000", "1", true}, Case{"184", "1000", "0.5", true}));

// A whole run to "STOP" (about three billion steps), whose walkers reach the lattice's edge region,
// where the bulk walk must not look beyond the lattice: the hybrids write the file recorded for
// lattice-ref-stick with the same arguments (it holds no -0).
// One test per program, so that the two long runs can run side by side.
class HybridToStopTest : public testing::TestWithParam<int> {};

TEST_P(HybridToStopTest, WritesTheRecordedClusterOfLatticeRefStick) {
  const std::string& program = GetParam() == 2 ? kHybrid2 : kHybrid3;
  const Output run = runStick(program, "3", "2000000000", "1");
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "Setting seed 3\ncreating system, gridSize 1600\nSTOP\n");
  EXPECT_EQ(testing_support::splitLines(run.csv).size(), 29648u);
  EXPECT_EQ(testing_support::fnv1a64(run.csv), 0x89b76f1cf02a1dd1u);
}

INSTANTIATE_TEST_SUITE_P(LatticeHybrid, HybridToStopTest, testing::Values(2, 3));

// Records the target of every step the reference engine attempts.
std::vector<std::string>* recordedSteps = nullptr;
struct RecordingTrace {
  static void step(const double* target) {
    recordedSteps->push_back(std::to_string(static_cast<int>(target[0])) +
                             std::to_string(static_cast<int>(target[1])));
  }
};

// lattice-hybrid-1 traces one line per attempted step: the same targets, in the same order, as
// the reference engine computes for the same arguments.
TEST(Hybrid1TraceTest, OneLinePerAttemptedStep) {
  for (const auto& [seed, stick] : {std::pair{1, 1.0}, std::pair{4, 0.2}}) {
    std::vector<std::string> steps;
    recordedSteps = &steps;
    reference::DLASystem<reference::ProbabilisticStick, reference::OwnGrid, RecordingTrace> system(
        60, "/dev/null", stick);
    system.setSeed(seed);
    system.running = true;
    while (system.running) system.update();

    const Output hybrid = runStick(kHybrid1, std::to_string(seed), "60", seed == 1 ? "1" : "0.2");
    const auto lines = testing_support::splitLines(hybrid.result.out);
    EXPECT_EQ(lines, steps);
    if (seed == 1) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "106");  // released at (9, 6), first direction 0
    }
  }
  recordedSteps = nullptr;
}

TEST(Hybrid1TraceTest, NoStepsNoTrace) {
  for (const char* count : {"1", "0"}) {
    const Output hybrid = runStick(kHybrid1, "1", count, "0.5");
    EXPECT_EQ(hybrid.result.status, 0);
    EXPECT_EQ(hybrid.result.out, "");
    EXPECT_EQ(hybrid.csv, "x,y\n0,0\n");
  }
}

// The faults mended in the reference front end are mended here by the same code.
TEST(HybridFrontEndTest, RefusesWhatTheReferenceFrontEndRefuses) {
  for (const auto& program : {kHybrid1, kHybrid2, kHybrid3}) {
    TempDir dir;
    const auto missing = runProgram(program, {"1", "100", "1", dir.file("no/such.csv")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(missing.out, "");
    const auto never = runProgram(program, {"1", "100", "0", dir.file("a.csv")});
    EXPECT_EQ(never.status, 1);
    EXPECT_NE(never.err.find("can never freeze"), std::string::npos);
    const auto bad = runProgram(program, {"x", "100", "1", dir.file("a.csv")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_FALSE(testing_support::fileExists(dir.file("a.csv")));
    const auto usage = runProgram(program, {"1", "100"}, {"", "h", {}});
    EXPECT_EQ(usage.err, "Usage h <seed> <maxParticles> <stickProbability> <csvPath>\n");
  }
}

}  // namespace

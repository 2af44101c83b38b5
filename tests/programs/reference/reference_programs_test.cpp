// lattice-ref and lattice-ref-stick as their users see them: arguments, streams, files and exit
// statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_checks.hpp"
#include "run_program.hpp"

namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;

const std::string kRef = PROGRAM_LATTICE_REF;
const std::string kStick = PROGRAM_LATTICE_REF_STICK;

// Runs lattice-ref-stick or lattice-ref and returns the result with the CSV text.
struct ProgramRun {
  testing_support::RunResult result;
  std::string csv;
  bool csvExists;
};

ProgramRun runWithCsv(const std::string& program, std::vector<std::string> args) {
  TempDir dir;
  const std::string csv = dir.file("out.csv");
  for (auto& arg : args) {
    if (arg == "CSV") arg = csv;
  }
  ProgramRun r{runProgram(program, args), readFile(csv), testing_support::fileExists(csv)};
  return r;
}

TEST(ReferenceProgramsTest, MaxParticlesOneGivesTheTwoLineFile) {
  for (const char* maxParticles : {"1", "0", "-4"}) {
    const ProgramRun r = runWithCsv(kRef, {"1", maxParticles, "CSV"});
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, "Setting seed 1\ncreating system, gridSize 1600\n");
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.csv, "x,y\n0,0\n");
  }
}

TEST(ReferenceProgramsTest, SeedsThatReduceToOneGiveIdenticalFiles) {
  const std::string expected = runWithCsv(kRef, {"1", "400", "CSV"}).csv;
  EXPECT_EQ(testing_support::splitLines(expected).size(), 401u);
  for (const char* seed : {"-1", "0", "2147483647"}) {
    EXPECT_EQ(runWithCsv(kRef, {seed, "400", "CSV"}).csv, expected) << "seed " << seed;
  }
  EXPECT_NE(runWithCsv(kRef, {"2", "400", "CSV"}).csv, expected);
}

// lattice-ref-stick draws one random01 per freeze even at stick probability 1.
TEST(ReferenceProgramsTest, StickProbabilityOneDiffersFromAlwaysStick) {
  const ProgramRun always = runWithCsv(kRef, {"5", "300", "CSV"});
  const ProgramRun stick = runWithCsv(kStick, {"5", "300", "1", "CSV"});
  EXPECT_EQ(stick.result.status, 0);
  EXPECT_NE(always.csv, stick.csv);
}

TEST(ReferenceProgramsTest, EveryParticleTouchesAnEarlierOne) {
  for (const ProgramRun& r :
       {runWithCsv(kRef, {"3", "2000", "CSV"}), runWithCsv(kStick, {"3", "1500", "0.3", "CSV"})}) {
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err.find("reject"), std::string::npos);
    EXPECT_EQ(r.result.err.find("FAIL"), std::string::npos);
    const auto particles = testing_support::readParticles(r.csv);
    EXPECT_GT(particles.size(), 1000u);
    testing_support::expectConnectedCluster(particles);
  }
}

// A walker released at x = -0 keeps the negative zero while it steps along y.
TEST(ReferenceProgramsTest, NegativeZeroPrintsAsMinusZero) {
  const ProgramRun r = runWithCsv(kStick, {"111", "1000", "1", "CSV"});
  EXPECT_NE(r.csv.find("\n-0,-9\n"), std::string::npos);
}

struct UsageCase {
  std::string program;
  std::vector<std::string> args;
  std::string usage;
};

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, WrongArgumentCountPrintsOnlyTheUsageLine) {
  const auto& c = GetParam();
  TempDir dir;
  const auto result = runProgram(c.program, c.args, {dir.path().string(), "my-name", {}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Usage my-name " + c.usage + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

const std::string kRefUsage = "<seed> <maxParticles> <csvPath>";
const std::string kStickUsage = "<seed> <maxParticles> <stickProbability> <csvPath>";
INSTANTIATE_TEST_SUITE_P(Counts, UsageTest,
                         testing::Values(UsageCase{kRef, {}, kRefUsage},
                                         UsageCase{kRef, {"1", "2"}, kRefUsage},
                                         UsageCase{kRef, {"1", "2", "a.csv", "x"}, kRefUsage},
                                         UsageCase{kStick, {}, kStickUsage},
                                         UsageCase{kStick, {"1", "2", "a.csv"}, kStickUsage}));

struct ArgumentCase {
  std::string seed, maxParticles, stick;
  bool accepted;
  std::string seedLine;     // the seed line when accepted
  std::string messagePart;  // part of the report when refused
};

class ArgumentTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, ConvertsOrRefusesBeforeTheSeedLine) {
  const auto& c = GetParam();
  const ProgramRun r = runWithCsv(kStick, {c.seed, c.maxParticles, c.stick, "CSV"});
  if (c.accepted) {
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err.rfind("Setting seed " + c.seedLine + "\n", 0), 0u) << r.result.err;
  } else {
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err.find("Setting seed"), std::string::npos);
    EXPECT_NE(r.result.err.find(c.messagePart), std::string::npos) << r.result.err;
    EXPECT_FALSE(r.csvExists);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentTest,
    testing::Values(
        // Longest-prefix conversions.
        ArgumentCase{"+7", "5", "1", true, "7", ""}, ArgumentCase{"007", "5", "1", true, "7", ""},
        ArgumentCase{" 7", "5", "1", true, "7", ""},
        ArgumentCase{"1", "12abc", "0.5x", true, "1", ""},
        ArgumentCase{"1", "3.9", "2", true, "1", ""},
        // Failed conversions name the argument.
        ArgumentCase{"abc", "5", "1", false, "", "seed \"abc\""},
        ArgumentCase{"1", "99999999999", "1", false, "", "maxParticles \"99999999999\""},
        ArgumentCase{"1", "5", "1e-500", false, "", "stickProbability \"1e-500\": it underflows"},
        ArgumentCase{"1", "5", "x", false, "", "stickProbability \"x\""},
        // A stick probability that can never freeze a walker.
        ArgumentCase{"1", "5", "0", false, "", "stickProbability \"0\" can never freeze"},
        ArgumentCase{"1", "5", "-0.5", false, "", "must be a number above 0"},
        ArgumentCase{"1", "5", "nan", false, "", "stickProbability \"nan\""}));

TEST(ReferenceProgramsTest, MaxParticlesCountsTheSeed) {
  const ProgramRun r = runWithCsv(kStick, {"1", "12abc", "1", "CSV"});
  EXPECT_EQ(testing_support::splitLines(r.csv).size(), 13u);
}

// An unopenable CSV file is reported before the run, with the path and the system's reason.
TEST(ReferenceProgramsTest, UnopenableCsvFileFailsBeforeTheRun) {
  TempDir dir;
  const std::string path = dir.file("missing/out.csv");
  const auto result = runProgram(kRef, {"1", "1000000", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(path), std::string::npos);
  EXPECT_NE(result.err.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(result.err.find("STOP"), std::string::npos);
}

TEST(ReferenceProgramsTest, FailedWriteIsReported) {
  const auto result = runProgram(kStick, {"1", "50", "1", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("/dev/full"), std::string::npos);
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos);
}

}  // namespace

namespace {

// SIGINT or SIGTERM stops a run at its next release: the file holds the particles frozen so far,
// exactly as a finished run would write them, and the status tells which signal it was. The signal
// comes later and later until more than the first particles have frozen: a loaded machine (or a
// sanitizer build) may take longer than usual to get there.
TEST(ReferenceProgramsTest, InterruptedRunWritesItsFrozenParticles) {
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    TempDir dir;
    const std::string csv = dir.file("out.csv");
    testing_support::RunResult result;
    std::vector<std::pair<long, long>> particles;
    for (const int afterMs : {700, 3000, 12000}) {
      result = runProgram(kStick, {"1", "2000000000", "1", csv},
                          {"", std::nullopt, {{afterMs, signal}}});
      particles = testing_support::readParticles(readFile(csv));
      if (particles.size() > 100u) break;
    }
    EXPECT_EQ(result.status, status) << result.err;
    EXPECT_GT(particles.size(), 100u);
    EXPECT_NE(result.err.find("interrupted by signal " + std::to_string(signal) +
                              "; the CSV file holds " + std::to_string(particles.size()) +
                              " particles\n"),
              std::string::npos)
        << result.err;
    testing_support::expectConnectedCluster(particles);
  }
}

// On a terminal the run shows a progress line and erases it; the streams of a run without a
// terminal are as they always were (the exact texts are checked above).
TEST(ReferenceProgramsTest, ProgressLineOnlyOnATerminal) {
  TempDir dir;
  const std::string command = kRef + " 1 20000 " + dir.file("out.csv");
  const auto result = runProgram("/usr/bin/script", {"-qec", command, dir.file("typescript")});
  EXPECT_EQ(result.status, 0);
  const std::string screen = readFile(dir.file("typescript"));
  EXPECT_NE(screen.find("/20000 particles  radius "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" M steps/s  0:00:"), std::string::npos);
  EXPECT_NE(screen.rfind("\r\033[K"), std::string::npos);
}

}  // namespace

namespace {

// The whole runs to "STOP" recorded in reference_stop_runs.tsv: program, arguments, line count
// and digest of the file that the straightforward engine wrote for those arguments.
std::vector<std::vector<std::string>> stopRuns() {
  std::ifstream table(std::string(DLA_TESTDATA_DIR) + "/reference_stop_runs.tsv");
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// A few billion steps each, one test per recorded run so that they can run side by side: the
// files are the recorded ones, and the run ends right after a freeze at distance 391.18 or more.
class ReferenceStopRunTest : public testing::TestWithParam<int> {};

TEST_P(ReferenceStopRunTest, WritesTheRecordedCluster) {
  const auto rows = stopRuns();
  ASSERT_EQ(rows.size(), 2u);
  const auto& fields = rows[static_cast<std::size_t>(GetParam())];
  ASSERT_EQ(fields.size(), 4u);
  std::vector<std::string> args;
  std::stringstream argStream(fields[1]);
  for (std::string arg; argStream >> arg;) args.push_back(arg);
  args.push_back("CSV");
  SCOPED_TRACE(fields[0] + " " + fields[1]);
  const ProgramRun r = runWithCsv(fields[0] == "lattice-ref" ? kRef : kStick, args);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.result.err, "Setting seed " + args[0] + "\ncreating system, gridSize 1600\nSTOP\n");
  const auto particles = testing_support::readParticles(r.csv);
  EXPECT_EQ(testing_support::splitLines(r.csv).size(), std::stoul(fields[2]));
  EXPECT_EQ(testing_support::fnv1a64(r.csv), std::stoull(fields[3], nullptr, 16));
  ASSERT_FALSE(particles.empty());
  const auto [x, y] = particles.back();
  EXPECT_GE(std::sqrt(static_cast<double>(x * x + y * y)), 391.18);
}

INSTANTIATE_TEST_SUITE_P(Recorded, ReferenceStopRunTest, testing::Range(0, 2));

}  // namespace

// The main flow of the generic programs, run through a fake program of the catalogue's shape
// (fake_program.cpp): command line, help, usage errors, the "Running: " line, the check of the
// output before the run, the write failure and the stop at the lattice edge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::splitLines;
using testing_support::TempDir;

const std::string kUsage =
    "Usage: lattice-model-77 [OPTIONS] <SEED> <MAX_PARTICLES> <STICK_PROBABILITY> <CSV_PATH>";
const std::string kBuilt = "fake engine built\n";

class FrontendFlow : public ::testing::Test {
 protected:
  // Runs a fake program in the temporary directory under the name lattice-model-77.
  RunResult run(const std::vector<std::string>& args, bool echo = true) {
    testing_support::RunOptions options;
    options.cwd = dir.path().string();
    options.argv0 = "/opt/bin/lattice-model-77";
    return testing_support::runProgram(
        echo ? PROGRAM_FRONTEND_FAKE_ECHO : PROGRAM_FRONTEND_FAKE_QUIET, args, options);
  }
  bool directoryEmpty() const { return std::filesystem::is_empty(dir.path()); }

  TempDir dir;
};

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string problem;  // a part of the error line
  friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
};

class FrontendUsageErrors : public FrontendFlow, public ::testing::WithParamInterface<UsageCase> {};

// A usage error: the problem and the argument on standard error with the usage line and the hint,
// status 2, nothing on standard output, no engine built, no file touched.
TEST_P(FrontendUsageErrors, EndWithStatus2BeforeAnyWork) {
  const RunResult result = run(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = splitLines(result.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("error: ", 0), 0u) << result.err;
  EXPECT_NE(lines.front().find(GetParam().problem), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(kUsage + "\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("--help"), std::string::npos);
  EXPECT_EQ(result.err.find(kBuilt), std::string::npos);
  EXPECT_TRUE(directoryEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontendUsageErrors,
    ::testing::Values(
        // The count of values.
        UsageCase{"None", {}, "<SEED> <MAX_PARTICLES> <STICK_PROBABILITY> <CSV_PATH>"},
        UsageCase{"ThreeValues", {"1", "2", "1"}, "not provided: <CSV_PATH>"},
        UsageCase{"FiveValues", {"1", "2", "1", "out.csv", "x"}, "unexpected argument \"x\""},
        // Values that begin with "-" are arguments nobody knows.
        UsageCase{"NegativeSeed", {"-1", "2", "1", "out.csv"}, "unexpected argument \"-1\""},
        UsageCase{"NegativeZeroStick", {"1", "2", "-0", "out.csv"}, "unexpected argument \"-0\""},
        UsageCase{"LongOption", {"1", "2", "1", "out.csv", "--seed=3"}, "\"--seed=3\""},
        UsageCase{"Dash", {"1", "2", "1", "-"}, "unexpected argument \"-\""},
        // Texts the readers refuse, named with their argument.
        UsageCase{"SeedTooLarge", {"18446744073709551616", "2", "1", "out.csv"}, "for <SEED>"},
        UsageCase{"SeedWithSpace", {" 1", "2", "1", "out.csv"}, "for <SEED>"},
        UsageCase{"CountNotUtf8", {"1", "2\xFF", "1", "out.csv"}, "for <MAX_PARTICLES>"},
        UsageCase{"StickHex", {"1", "2", "0x1p-1", "out.csv"}, "for <STICK_PROBABILITY>"},
        UsageCase{"EmptyPath", {"1", "2", "1", ""}, "for <CSV_PATH>"},
        // Stick probabilities at which no walker ever sticks.
        UsageCase{"StickZero", {"1", "2", "0", "out.csv"}, "greater than 0"},
        UsageCase{"StickNaN", {"1", "2", "nan", "out.csv"}, "greater than 0"},
        UsageCase{"StickNegative", {"--", "1", "2", "-0.5", "out.csv"}, "greater than 0"},
        // After "--" a value that begins with "-" is read as a value.
        UsageCase{"SeedNegativeAfterMark", {"--", "-1", "2", "1", "out.csv"}, "for <SEED>"}),
    [](const auto& test) { return std::string(test.param.name); });

// Help: standard output, status 0, the usage line with the value names, then the list.
TEST_F(FrontendFlow, HelpGoesToStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"1", "2", "--help"}, {"1", "2", "1", "x.csv", "-h"}}) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind(kUsage + "\n", 0), 0u) << result.out;
    for (const char* name :
         {"<SEED>", "<MAX_PARTICLES>", "<STICK_PROBABILITY>", "<CSV_PATH>", "-h,--help"}) {
      EXPECT_NE(result.out.find(std::string("\n  ") + name), std::string::npos) << name;
    }
  }
  EXPECT_TRUE(directoryEmpty());
}

struct EchoCase {
  const char* name;
  std::vector<std::string> args;
  std::string line;
  friend void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }
};

class FrontendEcho : public FrontendFlow, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(FrontendEcho, PrintsTheRecordThenRuns) {
  const RunResult result = run(GetParam().args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Running: " + GetParam().line + "\n");
  EXPECT_EQ(result.err, kBuilt);
  EXPECT_TRUE(fileExists(dir.file(GetParam().args.back())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontendEcho,
    ::testing::Values(
        EchoCase{"Plain",
                 {"42", "5000", "1", "out.csv"},
                 "Cli { seed: 42, max_particles: 5000, stick_probability: 1.0, csv_path: "
                 "\"out.csv\" }"},
        EchoCase{"SmallStick",
                 {"18446744073709551615", "0", "0.00001", "out.csv"},
                 "Cli { seed: 18446744073709551615, max_particles: 0, stick_probability: 1e-5, "
                 "csv_path: \"out.csv\" }"},
        EchoCase{
            "ShortestStick",
            {"+7", "007", "0.30000001", "out.csv"},
            "Cli { seed: 7, max_particles: 7, stick_probability: 0.3, csv_path: \"out.csv\" }"},
        EchoCase{"QuoteInPath",
                 {"1", "3", "2.5", "a\"b.csv"},
                 "Cli { seed: 1, max_particles: 3, stick_probability: 2.5, csv_path: "
                 "\"a\\\"b.csv\" }"},
        EchoCase{"PathNotUtf8",
                 {"1", "3", "1", "out\xE9[1].csv"},
                 "Cli { seed: 1, max_particles: 3, stick_probability: 1.0, csv_path: "
                 "\"out\\xE9[1].csv\" }"},
        EchoCase{"DashPathAfterMark",
                 {"1", "3", "inf", "--", "-out.csv"},
                 "Cli { seed: 1, max_particles: 3, stick_probability: inf, csv_path: "
                 "\"-out.csv\" }"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FrontendFlow, QuietProgramsPrintNothingOnSuccess) {
  const RunResult result = run({"42", "4", "1", "out.csv"}, false);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kBuilt);
  EXPECT_EQ(splitLines(readFile(dir.file("out.csv"))).size(), 5u);
}

// The output is checked before the run: the echo, then the report, and no engine is built.
TEST_F(FrontendFlow, MissingDirectoryFailsBeforeTheRun) {
  const RunResult result = run({"42", "4", "1", "missing/out.csv"});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.out.find("Running: "), std::string::npos);
  EXPECT_EQ(result.err,
            "Failed to write: \"missing/out.csv\": No such file or directory (os error 2)\n");
  EXPECT_TRUE(directoryEmpty());
}

TEST_F(FrontendFlow, DirectoryAsPathFailsBeforeTheRun) {
  std::filesystem::create_directory(dir.file("out.csv"));
  const RunResult result = run({"42", "4", "1", "out.csv"}, false);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Failed to write: \"out.csv\": Is a directory (os error 21)\n");
}

// Root ignores permission bits, so the run drops to an unprivileged user where it can.
TEST_F(FrontendFlow, UnwritableDirectoryFailsBeforeTheRun) {
  const std::string locked = dir.file("locked");
  std::filesystem::create_directory(locked);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  std::vector<std::string> args{"42", "4", "1", locked + "/out.csv"};
  RunResult result;
  if (::geteuid() == 0) {
    if (!fileExists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop root";
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                               PROGRAM_FRONTEND_FAKE_QUIET});
    result = testing_support::runProgram("/usr/bin/setpriv", args);
  } else {
    result = run(args, false);
  }
  EXPECT_EQ(result.status, 101) << result.err;
  EXPECT_EQ(result.err,
            "Failed to write: \"" + locked + "/out.csv\": Permission denied (os error 13)\n");
  EXPECT_FALSE(fileExists(locked + "/out.csv"));
}

// A failure of the export itself: the engine ran, the report follows, status 101.
TEST_F(FrontendFlow, ExportFailureIsFatal) {
  const RunResult result = run({"42", "4", "1", "/dev/full"}, false);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err,
            kBuilt + "Failed to write: \"/dev/full\": No space left on device (os error 28)\n");
}

// The fake engine stops at its edge with 3 particles: one line says so, the file holds them.
TEST_F(FrontendFlow, EdgeStopIsReportedAndExported) {
  const RunResult result = run({"99", "10", "1", "out.csv"}, false);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kBuilt + "lattice edge reached: stopping with 3 particles\n");
  EXPECT_EQ(splitLines(readFile(dir.file("out.csv"))).size(), 4u);
}

}  // namespace

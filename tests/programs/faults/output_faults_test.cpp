// Every program against outputs it cannot write: a full disk, a directory, a read-only file, a
// directory without write permission, a missing directory, and a disk that fills during the
// export. Each ends with its family's failure status and a message that names the path and the
// system's reason, and leaves no file that looks like a whole cluster but is not.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fault_support.hpp"
#include "run_program.hpp"

namespace {

using fault_tests::Family;
using fault_tests::Outcome;
using fault_tests::Program;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::TempDir;

constexpr uid_t kNobody = 65534;
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kOldCluster[] = "x,y\n0,0\n1,0\n";  // what a read-only file held before the run

enum class Fault { kFullDisk, kDirectory, kReadOnlyFile, kUnwritableDirectory, kMissingDirectory };

struct FaultCase {
  Fault fault;
  const char* name;
  const char* reason;  // the system's text for it
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

const FaultCase kFaults[] = {
    {Fault::kFullDisk, "FullDisk", "No space left on device"},
    {Fault::kDirectory, "Directory", "Is a directory"},
    {Fault::kReadOnlyFile, "ReadOnlyFile", "Permission denied"},
    {Fault::kUnwritableDirectory, "UnwritableDirectory", "Permission denied"},
    {Fault::kMissingDirectory, "MissingDirectory", "No such file or directory"},
};

// Checks the report of a failed write: the family's status, the path quoted, the reason.
void expectWriteFailure(const Program& program, const Outcome& outcome, const std::string& csv,
                        const std::string& reason) {
  EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status << "\n" << outcome.err;
  EXPECT_EQ(outcome.status, program.failureStatus()) << outcome.err;
  EXPECT_NE(outcome.err.find("\"" + csv + "\""), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(reason), std::string::npos) << outcome.err;
  if (program.family == Family::kGeneric) {
    EXPECT_NE(outcome.err.find("Failed to write: "), std::string::npos) << outcome.err;
  }
}

class OutputFaultTest : public ::testing::TestWithParam<std::tuple<Program, FaultCase>> {
 protected:
  // Runs the program as an unprivileged user: root ignores permission bits. The directory it
  // works in belongs to that user.
  Outcome runUnprivileged(const Program& program, const std::vector<std::string>& args) {
    if (::geteuid() != 0) return fault_tests::run(program.path, args);
    std::vector<std::string> wrapped{"--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNobody), "--clear-groups", "--",
                                     program.path};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return fault_tests::run(kSetpriv, wrapped);
  }

  // A directory for the unprivileged run, inside the test's own.
  std::string area() {
    const std::string path = dir.file("area");
    std::filesystem::create_directory(path);
    ::chmod(dir.path().c_str(), 0755);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    return path;
  }

  TempDir dir;
};

TEST_P(OutputFaultTest, ReportsThePathAndReasonAndLeavesNoFalseFile) {
  const auto& [program, fault] = GetParam();
  if (::geteuid() == 0) {
    ASSERT_TRUE(fileExists(kSetpriv)) << "setpriv is needed to drop root";
  }
  Outcome outcome;
  std::string csv;
  switch (fault.fault) {
    case Fault::kFullDisk:
      csv = "/dev/full";
      outcome = fault_tests::run(program.path, program.args("50", csv));
      break;
    case Fault::kDirectory:
      csv = dir.file("out.csv");
      std::filesystem::create_directory(csv);
      outcome = fault_tests::run(program.path, program.args("50", csv));
      EXPECT_TRUE(std::filesystem::is_empty(csv));
      break;
    case Fault::kReadOnlyFile: {
      csv = area() + "/out.csv";
      std::ofstream(csv) << kOldCluster;
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(csv.c_str(), kNobody, kNobody), 0);
      }
      ::chmod(csv.c_str(), 0444);
      outcome = runUnprivileged(program, program.args("50", csv));
      EXPECT_EQ(readFile(csv), kOldCluster) << "the read-only file changed";
      break;
    }
    case Fault::kUnwritableDirectory: {
      const std::string locked = area();
      ::chmod(locked.c_str(), 0555);
      csv = locked + "/out.csv";
      outcome = runUnprivileged(program, program.args("50", csv));
      EXPECT_FALSE(fileExists(csv));
      break;
    }
    case Fault::kMissingDirectory:
      csv = dir.file("missing/out.csv");
      outcome = fault_tests::run(program.path, program.args("50", csv));
      EXPECT_FALSE(fileExists(dir.file("missing")));
      break;
  }
  expectWriteFailure(program, outcome, csv, fault.reason);
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, OutputFaultTest,
                         ::testing::Combine(::testing::ValuesIn(fault_tests::programs()),
                                            ::testing::ValuesIn(kFaults)),
                         [](const auto& test) {
                           return std::get<0>(test.param).name + "_" + std::get<1>(test.param).name;
                         });

// A disk that fills during the export, with the file cut short right after its first particle (a
// limit on the file size, which the program must meet as a failed write with its reason, not as
// the SIGXFSZ that ends a process by default). What was cut short would read as a whole
// one-particle cluster: the path keeps the cluster it held before, and nothing else is left.
class CutShortExportTest : public ::testing::TestWithParam<Program> {
 protected:
  TempDir dir;
};

TEST_P(CutShortExportTest, KeepsTheOldFileAndLeavesNothingElse) {
  const Program& program = GetParam();
  const std::string whole = dir.file("whole.csv");
  const Outcome finished = fault_tests::run(program.path, program.args("50", whole));
  ASSERT_EQ(finished.status, 0) << finished.err;
  const std::string text = readFile(whole);
  const std::size_t firstRowEnd = text.find('\n', text.find('\n') + 1);
  ASSERT_NE(firstRowEnd, std::string::npos) << text;
  const rlim_t limit = firstRowEnd + 1;

  const std::string csv = dir.file("out.csv");
  std::ofstream(csv) << kOldCluster;
  fault_tests::Launch launch;
  launch.inChild = [limit] {
    const rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
  };
  const Outcome outcome = fault_tests::run(program.path, program.args("50", csv), launch);
  expectWriteFailure(program, outcome, csv, "File too large");
  EXPECT_EQ(readFile(csv), kOldCluster);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2U) << "a temporary file was left beside the CSV file";
}

const auto programName = [](const auto& test) { return test.param.name; };

INSTANTIATE_TEST_SUITE_P(Generic, CutShortExportTest,
                         ::testing::ValuesIn(fault_tests::programsOf(Family::kGeneric)),
                         programName);
INSTANTIATE_TEST_SUITE_P(Reference, CutShortExportTest,
                         ::testing::ValuesIn(fault_tests::programsOf(Family::kReference)),
                         programName);

}  // namespace

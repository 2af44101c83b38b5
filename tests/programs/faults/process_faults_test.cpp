// The programs against what surrounds a run: where the CSV path leads (a link, a link to nothing,
// a file with its own permission bits, a FIFO), standard streams that are closed, full or read by
// nobody, and a memory limit. One program of each output path: the reference front end
// (lattice-ref-stick), the first generation's CSV writer (lattice-model-01) and the generic
// engine's spaced rows (lattice-model-04); lattice-hybrid-1 where its trace matters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fault_support.hpp"
#include "run_program.hpp"

namespace {

using fault_tests::Outcome;
using fault_tests::Program;
using testing_support::readFile;
using testing_support::TempDir;

constexpr char kOld[] = "x,y\n0,0\n1,0\n";

std::vector<Program> representatives() {
  return {fault_tests::program("lattice_ref_stick"), fault_tests::program("lattice_model_01"),
          fault_tests::program("lattice_model_04")};
}

std::set<std::string> names(const TempDir& dir) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

bool isLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

struct PlaceCase {
  const char* name;
  std::function<void(const TempDir&)> setup;  // makes what "out.csv" leads to
  const char* file;                           // where the cluster must be afterwards
  mode_t mode;                                // its permission bits then
  std::set<std::string> after;                // every name in the folder then
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
  *out << c.name;
}

const PlaceCase kPlaces[] = {
    {"LinkToNothing",
     [](const TempDir& d) { std::filesystem::create_symlink("cluster.csv", d.file("out.csv")); },
     "cluster.csv",
     0644,
     {"out.csv", "cluster.csv"}},
    {"LinkToAFile",
     [](const TempDir& d) {
       std::ofstream(d.file("cluster.csv")) << kOld;
       std::filesystem::create_symlink("cluster.csv", d.file("out.csv"));
     },
     "cluster.csv",
     0644,
     {"out.csv", "cluster.csv"}},
    {"PrivateFile",
     [](const TempDir& d) {
       std::ofstream(d.file("out.csv")) << kOld;
       ::chmod(d.file("out.csv").c_str(), 0600);
     },
     "out.csv",
     0600,
     {"out.csv"}},
};

class OutputPlaceTest : public ::testing::TestWithParam<std::tuple<Program, PlaceCase>> {};

// The cluster replaces the file the path leads to; a link stays a link, a file keeps its mode.
TEST_P(OutputPlaceTest, ReplacesTheFileThePathLeadsTo) {
  const auto& [program, place] = GetParam();
  TempDir dir;
  const mode_t mask = ::umask(022);
  place.setup(dir);
  const Outcome outcome = fault_tests::run(program.path, program.args("30", dir.file("out.csv")));
  ::umask(mask);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto sites = fault_tests::readCluster(readFile(dir.file(place.file)));
  ASSERT_TRUE(sites.has_value()) << readFile(dir.file(place.file));
  EXPECT_EQ(sites->size(), 30U);
  EXPECT_EQ(modeOf(dir.file(place.file)), place.mode);
  if (std::string(place.file) != "out.csv") {
    EXPECT_TRUE(isLink(dir.file("out.csv"))) << "the link was replaced";
  }
  EXPECT_EQ(names(dir), place.after);
}

INSTANTIATE_TEST_SUITE_P(Representatives, OutputPlaceTest,
                         ::testing::Combine(::testing::ValuesIn(representatives()),
                                            ::testing::ValuesIn(kPlaces)),
                         [](const auto& test) {
                           return std::get<0>(test.param).name + "_" + std::get<1>(test.param).name;
                         });

class FifoOutputTest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }
  TempDir dir;
  const std::string fifo = dir.file("out.fifo");
};

// The FIFO is opened when the cluster is ready, not before the run, and its reader gets it whole.
TEST_P(FifoOutputTest, ItsReaderGetsTheCluster) {
  const Program& program = GetParam();
  fault_tests::Child child(program.path, program.args("30", fifo));
  const auto sites = fault_tests::readCluster(readFile(fifo));
  const Outcome outcome = child.wait();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_TRUE(sites.has_value());
  EXPECT_EQ(sites->size(), 30U);
}

// Nobody reads: the wait for a reader ends at the first SIGTERM, with the interrupted status.
TEST_P(FifoOutputTest, AnInterruptionEndsTheWaitForAReader) {
  const Program& program = GetParam();
  fault_tests::Child child(program.path, program.args("30", fifo));
  ASSERT_TRUE(child.waitForHandler(SIGTERM));
  child.signal(SIGTERM);
  const Outcome outcome = child.wait();
  EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
  EXPECT_EQ(outcome.status, 128 + SIGTERM) << outcome.err;
  EXPECT_NE(outcome.err.find("interrupted by signal 15"), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Representatives, FifoOutputTest, ::testing::ValuesIn(representatives()),
                         [](const auto& test) { return test.param.name; });

// Standard streams that a careless caller leaves closed, full, or without a reader.
struct StreamCase {
  const char* name;
  const char* program;
  std::function<void()> inChild;  // arranges the streams, just before the program starts
  int status;                     // exit status; negative: ended by that signal
  const char* message;            // part of the error stream ("" for none)
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

class StandardStreamsTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreamsTest, TheCsvFileIsWholeOrTheOldOne) {
  const StreamCase& c = GetParam();
  TempDir dir;
  const std::string csv = dir.file("out.csv");
  std::ofstream(csv) << kOld;
  const Program& program = fault_tests::program(c.program);
  fault_tests::Launch launch;
  launch.inChild = c.inChild;
  const Outcome outcome = fault_tests::run(program.path, program.args("30", csv), launch);
  if (c.status >= 0) {
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status << "\n" << outcome.err;
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    const auto sites = fault_tests::readCluster(readFile(csv));
    ASSERT_TRUE(sites.has_value()) << readFile(csv).substr(0, 200);
    EXPECT_EQ(sites->size(), 30U);
  } else {
    EXPECT_FALSE(outcome.exited) << "exited with " << outcome.status << "\n" << outcome.err;
    EXPECT_EQ(outcome.status, -c.status);
    EXPECT_EQ(readFile(csv), kOld);
  }
  EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  EXPECT_EQ(names(dir), std::set<std::string>{"out.csv"});
}

void closeAll() {
  ::close(0);
  ::close(1);
  ::close(2);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StandardStreamsTest,
    ::testing::Values(
        // Closed: the CSV file must not take descriptor 1, where the trace would precede its
        // header.
        StreamCase{"TraceOnClosedOutput", "lattice_hybrid_1", [] { ::close(1); }, 0, ""},
        StreamCase{"ReferenceWithoutStreams", "lattice_ref_stick", closeAll, 0, ""},
        StreamCase{"GenericWithoutStreams", "lattice_model_01", closeAll, 0, ""},
        // Full: the trace is lost, and the program says so.
        StreamCase{"TraceOnFullDisk", "lattice_hybrid_1",
                   [] {
                     const int full = ::open("/dev/full", O_WRONLY);
                     ::dup2(full, 1);
                   },
                   1, "cannot write the step trace to standard output: No space left on device"},
        // Read by nobody (`| head -1` gone): SIGPIPE ends the run, the old cluster stays.
        StreamCase{"TraceWithoutReader", "lattice_hybrid_1",
                   [] {
                     int ends[2];
                     if (::pipe(ends) != 0) ::_exit(125);
                     ::dup2(ends[1], 1);
                     ::close(ends[0]);
                   },
                   -SIGPIPE, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Under a limit on the address space too small for the lattice the run ends with the bytes it
// asked for, and the CSV path keeps what it held. Address-sanitized builds reserve far more
// address space than any such limit allows, so this runs in the other builds only.
class MemoryLimitTest : public ::testing::TestWithParam<Program> {};

TEST_P(MemoryLimitTest, ReportsTheBytesItAskedForAndKeepsTheOldFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under a limit on the address space";
#endif
  const Program& program = GetParam();
  TempDir dir;
  const std::string csv = dir.file("out.csv");
  std::ofstream(csv) << kOld;
  fault_tests::Launch launch;
  launch.inChild = [] {
    const rlimit space{10'000'000, 10'000'000};
    ::setrlimit(RLIMIT_AS, &space);
  };
  const Outcome outcome = fault_tests::run(program.path, program.args("20000", csv), launch);
  EXPECT_FALSE(outcome.exited) << "exited with " << outcome.status << "\n" << outcome.err;
  EXPECT_EQ(outcome.status, SIGABRT) << outcome.err;
  EXPECT_TRUE(std::regex_search(outcome.err,
                                std::regex("(memory allocation of|cannot allocate) [0-9]+ bytes")))
      << outcome.err;
  EXPECT_EQ(outcome.err.find("terminate called"), std::string::npos) << outcome.err;
  EXPECT_EQ(readFile(csv), kOld);
  EXPECT_EQ(names(dir), std::set<std::string>{"out.csv"});
}

INSTANTIATE_TEST_SUITE_P(Representatives, MemoryLimitTest,
                         ::testing::Values(fault_tests::program("lattice_ref"),
                                           fault_tests::program("lattice_hybrid_2"),
                                           fault_tests::program("lattice_model_04")),
                         [](const auto& test) { return test.param.name; });

}  // namespace

// Every simulation program interrupted in the middle of a long run. The first SIGINT, SIGTERM or
// SIGHUP stops it at its next release: the file holds exactly the particles frozen so far, a
// connected cluster, the error stream says how many, and the status is 128 + the signal. A second
// signal ends the program at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "fault_support.hpp"
#include "run_program.hpp"

namespace {

using fault_tests::Program;
using testing_support::readFile;
using testing_support::TempDir;

// Far more particles than a run grows before the signal; the run is still going when it comes.
constexpr char kEndless[] = "2000000000";
constexpr useconds_t kRunFor = 800000;  // before the signal, in microseconds

class InterruptTest : public ::testing::TestWithParam<std::tuple<Program, int>> {
 protected:
  TempDir dir;
};

TEST_P(InterruptTest, WritesTheFrozenParticlesAndSaysHowMany) {
  const auto& [program, signal] = GetParam();
  const std::string csv = dir.file("out.csv");
  fault_tests::Child child(program.path, program.args(kEndless, csv));
  ::usleep(kRunFor);
  child.signal(signal);
  const fault_tests::Outcome outcome = child.wait();
  ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.status << "\n" << outcome.err;
  EXPECT_EQ(outcome.status, 128 + signal) << outcome.err;

  const auto sites = fault_tests::readCluster(readFile(csv));
  ASSERT_TRUE(sites.has_value()) << "not a whole CSV file:\n" << readFile(csv).substr(0, 400);
  EXPECT_EQ(fault_tests::clusterFault(*sites), "");
  EXPECT_GT(sites->size(), 1u);
  EXPECT_NE(
      outcome.err.find("interrupted by signal " + std::to_string(signal) + "; the CSV file holds " +
                       std::to_string(sites->size()) + " particles\n"),
      std::string::npos)
      << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, InterruptTest,
                         ::testing::Combine(::testing::ValuesIn(fault_tests::programs()),
                                            ::testing::Values(SIGINT, SIGTERM)),
                         [](const auto& test) {
                           return std::get<0>(test.param).name +
                                  (std::get<1>(test.param) == SIGINT ? "_SIGINT" : "_SIGTERM");
                         });

// A closed terminal or SSH session sends SIGHUP: handled as SIGTERM, by the reference front end
// (lattice-ref-stick and the hybrids) and by the generic one alike.
INSTANTIATE_TEST_SUITE_P(
    HangUp, InterruptTest,
    ::testing::Combine(::testing::Values(fault_tests::program("lattice_ref_stick"),
                                         fault_tests::program("lattice_model_04")),
                       ::testing::Values(SIGHUP)),
    [](const auto& test) { return std::get<0>(test.param).name + "_SIGHUP"; });

// Both signals arrive together: the program is stopped while they are sent and resumed after, so
// the second is there before anything of the first run's ending can happen. The program ends at
// once, and the CSV path keeps the cluster it held before the run, with no temporary file beside.
class SecondSignalTest : public ::testing::TestWithParam<Program> {
 protected:
  TempDir dir;
};

TEST_P(SecondSignalTest, EndsTheProgramAtOnceAndKeepsTheOldFile) {
  const Program& program = GetParam();
  const std::string csv = dir.file("out.csv");
  const std::string old = "x,y\n0,0\n1,0\n";
  std::ofstream(csv) << old;
  fault_tests::Child child(program.path, program.args(kEndless, csv));
  ::usleep(kRunFor);
  child.stop();
  child.signal(SIGINT);
  child.signal(SIGTERM);
  child.signal(SIGCONT);
  const fault_tests::Outcome outcome = child.wait();
  EXPECT_FALSE(outcome.exited) << "exited with " << outcome.status << "\n" << outcome.err;
  if (!outcome.exited) {
    EXPECT_TRUE(outcome.status == SIGINT || outcome.status == SIGTERM) << outcome.status;
  }
  EXPECT_EQ(outcome.err.find("interrupted by signal"), std::string::npos) << outcome.err;
  EXPECT_EQ(readFile(csv), old);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U) << "a temporary file was left beside the CSV file";
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, SecondSignalTest,
                         ::testing::ValuesIn(fault_tests::programs()),
                         [](const auto& test) { return test.param.name; });

}  // namespace

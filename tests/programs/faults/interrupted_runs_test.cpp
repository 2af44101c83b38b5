// Every simulation program interrupted in the middle of a long run. The first SIGINT or SIGTERM
// stops it at its next release: the file holds exactly the particles frozen so far, a connected
// cluster, the error stream says how many, and the status is 128 + the signal. A second signal
// ends the program at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <string>
#include <tuple>

#include "fault_support.hpp"
#include "run_program.hpp"

namespace {

using fault_tests::Family;
using fault_tests::Program;
using testing_support::fileExists;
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

// Both signals arrive together: the program is stopped while they are sent and resumed after, so
// the second is there before anything of the first run's ending can happen.
class SecondSignalTest : public ::testing::TestWithParam<Program> {
 protected:
  TempDir dir;
};

TEST_P(SecondSignalTest, EndsTheProgramAtOnce) {
  const Program& program = GetParam();
  const std::string csv = dir.file("out.csv");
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
  // Nothing of the cluster was written: the generic programs create the file only for the export,
  // the reference programs have it empty since their start.
  if (program.family == Family::kGeneric) {
    EXPECT_FALSE(fileExists(csv));
  } else {
    EXPECT_EQ(readFile(csv), "");
  }
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, SecondSignalTest,
                         ::testing::ValuesIn(fault_tests::programs()),
                         [](const auto& test) { return test.param.name; });

}  // namespace

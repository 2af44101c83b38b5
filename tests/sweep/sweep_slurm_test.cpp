// lattice-sweep --slurm against a real Slurm: munged, slurmctld and slurmd started by
// slurm_cluster.sh for this test alone, on loopback, and stopped by their PID files afterwards.
// The tests run only when asked, with DLA_TEST_SLURM=1 in the environment (scripts/check --slurm,
// and CI, set it); otherwise they are skipped and say so. Asked for where the Slurm and munge
// programs are missing or the test is not root, they fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::splitLines;
using testing_support::TempDir;

const std::string kSweep = PROGRAM_LATTICE_SWEEP;
const std::string kRefStick = PROGRAM_LATTICE_REF_STICK;
const std::string kClusterScript = SLURM_CLUSTER_SCRIPT;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SlurmSweepTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    const char* asked = std::getenv("DLA_TEST_SLURM");
    if (asked == nullptr || std::string(asked) != "1") {
      skip_ =
          "the Slurm tests start munged, slurmctld and slurmd and run only when asked: "
          "scripts/check --slurm, or DLA_TEST_SLURM=1 in the environment";
      return;
    }
    const RunResult started = runProgram("/bin/bash", {kClusterScript, "start", cluster()});
    if (started.status == 77) {
      start_error_ = "asked for (DLA_TEST_SLURM=1), but Slurm cannot run here: " + started.err;
      return;
    }
    start_error_ = started.status == 0 ? "" : started.err;
    if (start_error_.empty()) ::setenv("SLURM_CONF", (cluster() + "/slurm.conf").c_str(), 1);
  }

  static void TearDownTestSuite() {
    if (skip_.empty()) runProgram("/bin/bash", {kClusterScript, "stop", cluster()});
    dir_.reset();
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(start_error_.empty()) << "the test cluster did not start:\n" << start_error_;
  }

  static std::string cluster() { return dir_->file("cluster"); }
  static std::string file(const std::string& name) { return dir_->file(name); }

  static std::unique_ptr<TempDir> dir_;
  static std::string skip_;
  static std::string start_error_;
};

std::unique_ptr<TempDir> SlurmSweepTest::dir_;
std::string SlurmSweepTest::skip_;
std::string SlurmSweepTest::start_error_;

// The folder's name is made to break a careless batch script: quotes, a command substitution and
// spaces. The array runs as root, so anything it ran would show as a file named "pwned".
TEST_F(SlurmSweepTest, AnEightTaskArrayLeavesWhatALocalSweepLeaves) {
  const std::string out = file("it's $(touch pwned) `touch pwned` here");
  const std::vector<std::string> sweep{kRefStick, "--seeds", "1..4", "--stick",
                                       "1,0.5",   "--sizes", "200"};
  std::vector<std::string> args = sweep;
  for (const std::string arg : {"-o", out.c_str(), "--slurm", "--wait", "--max-running", "4",
                                "--partition", "debug", "--time", "5"})
    args.push_back(arg);
  const RunResult result = runProgram(kSweep, args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "8 tasks, 8 done, 0 stopped at the lattice edge, 0 failed"))
      << result.err;
  EXPECT_FALSE(result.out.empty());  // the job id
  EXPECT_EQ(splitLines(readFile(out + "/slurm-1.tasks")).size(), 8u);
  EXPECT_FALSE(fileExists(out + "/pwned"));
  EXPECT_FALSE(fileExists(file("pwned")));

  // The same sweep on the local cores leaves the same clusters and the same table.
  const std::string local = file("local");
  std::vector<std::string> local_args = sweep;
  local_args.insert(local_args.end(), {"-o", local});
  ASSERT_EQ(runProgram(kSweep, local_args).status, 0);
  for (const auto& entry : fs::directory_iterator(local)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".csv")) {
      EXPECT_EQ(readFile(out + "/" + name), readFile(entry.path())) << name;
    }
  }
  ASSERT_EQ(runProgram(kSweep, {"summarize", out}).status, 0);
  ASSERT_EQ(runProgram(kSweep, {"summarize", local}).status, 0);
  EXPECT_EQ(readFile(out + "/summary.csv"), readFile(local + "/summary.csv"));

  // Nothing is left to submit the second time.
  const RunResult again = runProgram(kSweep, args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "8 finished before, 0 to run")) << again.err;
  EXPECT_FALSE(fileExists(out + "/slurm-2.tasks"));
}

TEST_F(SlurmSweepTest, AFailedArrayTaskFailsTheWaitAndIsRunAgainWhenAsked) {
  const std::string sim = file("sim");
  const auto write_sim = [&](const std::string& body) {
    std::ofstream(sim) << "#!/bin/sh\nseed=$1\ncsv=$4\n" << body;
    ::chmod(sim.c_str(), 0755);
  };
  write_sim(
      "[ \"$seed\" = 3 ] && { echo 'seed 3 is refused' >&2; exit 1; }\n"
      "printf 'x,y\\n0,0\\n' > \"$csv\"\n");
  const std::string out = file("failing");
  // A partition the cluster lacks: sbatch refuses, and nothing is left of the submission.
  RunResult result = runProgram(kSweep, {sim, "--seeds", "1..8", "--sizes", "1", "-o", out,
                                         "--slurm", "--partition", "nosuch"});
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_TRUE(contains(result.err, "sbatch did not submit")) << result.err;
  EXPECT_FALSE(fileExists(out + "/slurm-1.tasks"));
  EXPECT_FALSE(fileExists(out + "/slurm-1.sh"));

  const std::vector<std::string> args{sim,  "--seeds", "1..8",    "--sizes", "1",
                                      "-o", out,       "--slurm", "--wait"};
  result = runProgram(kSweep, args);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(contains(result.err, "8 tasks, 7 done, 0 stopped at the lattice edge, 1 failed"))
      << result.err;
  const std::string status = readFile(out + "/sim_seed3_stick1_size1.status");
  EXPECT_TRUE(contains(status, "\"state\":\"failed\",\"exit_status\":1")) << status;
  EXPECT_TRUE(contains(status, "seed 3 is refused")) << status;

  write_sim("printf 'x,y\\n0,0\\n' > \"$csv\"\n");
  std::vector<std::string> retry = args;
  retry.push_back("--retry-failed");
  result = runProgram(kSweep, retry);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "7 finished before, 1 to run")) << result.err;
  EXPECT_EQ(splitLines(readFile(out + "/slurm-2.tasks")).size(), 1u);
  EXPECT_TRUE(contains(readFile(out + "/sim_seed3_stick1_size1.status"), "\"state\":\"done\""));
}

// A second submission of tasks that an array has not run yet would run them twice: a rerun keeps
// them unless asked, and when asked, the second array leaves them to the first.
TEST_F(SlurmSweepTest, ARerunDoesNotSubmitTasksThatArePendingOrRunning) {
  const std::string sim = file("waiting-sim");
  const std::string go = file("go");
  std::ofstream(sim) << "#!/bin/sh\ncsv=$4\nwhile [ ! -e '" << go
                     << "' ]; do sleep 0.1; done\nprintf 'x,y\\n0,0\\n' > \"$csv\"\n";
  ::chmod(sim.c_str(), 0755);
  const std::string out = file("waiting");
  const std::vector<std::string> args{sim, "--seeds", "1..2", "--sizes", "1", "-o", out, "--slurm"};
  ASSERT_EQ(runProgram(kSweep, args).status, 0);

  RunResult again = runProgram(kSweep, args);
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_TRUE(contains(again.err, "2 submitted before and not finished (kept; --resubmit"))
      << again.err;
  EXPECT_FALSE(fileExists(out + "/slurm-2.tasks"));

  std::vector<std::string> resubmit = args;
  resubmit.push_back("--resubmit");
  again = runProgram(kSweep, resubmit);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(splitLines(readFile(out + "/slurm-2.tasks")).size(), 2u);

  std::ofstream(go) << "";
  const auto said = [&](const std::string& output) {
    return contains(readFile(out + "/" + output), "lattice-sweep: ");
  };
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        return said("slurm-1-0.out") && said("slurm-1-1.out") && said("slurm-2-0.out") &&
               said("slurm-2-1.out");
      },
      120));
  // Each task ran in one of the arrays; the other found it running or finished.
  for (const std::string index : {"0", "1"}) {
    const std::string first = readFile(out + "/slurm-1-" + index + ".out");
    const std::string second = readFile(out + "/slurm-2-" + index + ".out");
    const auto ran = [](const std::string& text) { return contains(text, "_size1 done"); };
    const auto left = [](const std::string& text) {
      return contains(text, "finished before") || contains(text, "being run by another");
    };
    EXPECT_TRUE((ran(first) && left(second)) || (left(first) && ran(second))) << first << "\n"
                                                                              << second;
  }
  again = runProgram(kSweep, args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "2 finished before, 0 to run")) << again.err;
}

}  // namespace

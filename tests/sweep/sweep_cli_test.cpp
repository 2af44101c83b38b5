// lattice-sweep as its users run it: sweeps of the real programs and of small stand-in programs
// that fail, stop at the edge or hang on purpose; reruns, interruption, the command line, and the
// summary's known answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::splitLines;
using testing_support::TempDir;

const std::string kSweep = PROGRAM_LATTICE_SWEEP;
const std::string kRef = PROGRAM_LATTICE_REF;
const std::string kRefStick = PROGRAM_LATTICE_REF_STICK;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A stand-in simulation: a shell script called like lattice-ref-stick (SEED SIZE STICK CSV).
std::string writeProgram(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  {
    std::ofstream out(path);
    out << "#!/bin/sh\nseed=$1\ncsv=$4\n" << body;
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

// Every file name in a folder.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// No temporary or partial file is left anywhere in the folder.
void expectNoLeftovers(const std::string& folder) {
  for (const std::string& name : listing(folder)) {
    EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_FALSE(contains(name, ".tmp-")) << name;
  }
}

std::string statusOf(const std::string& folder, const std::string& task) {
  return readFile(folder + "/" + task + ".status");
}

// One table of summary.csv, as rows of named fields.
std::vector<std::map<std::string, std::string>> readSummary(const std::string& folder) {
  const std::vector<std::string> lines = splitLines(readFile(folder + "/summary.csv"));
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const auto split = [](const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
  };
  const std::vector<std::string> header = split(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = split(lines[i]);
    std::map<std::string, std::string> row;
    for (std::size_t k = 0; k < header.size() && k < fields.size(); ++k) row[header[k]] = fields[k];
    rows.push_back(row);
  }
  return rows;
}

// --- Running a sweep -------------------------------------------------------------------------

TEST(SweepRunTest, EachTaskLeavesTheClusterItsProgramGrowsAndAManifestLine) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  const RunResult result = runProgram(kSweep, {kRefStick, "--seeds", "1..3", "--stick", "1,0.5",
                                               "--sizes", "150", "-o", out, "-j", "3"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "6 tasks run: 6 done")) << result.err;
  // Without a terminal there is no progress line.
  EXPECT_FALSE(contains(result.err, "\r")) << result.err;

  const std::vector<std::string> manifest = splitLines(readFile(out + "/manifest.jsonl"));
  ASSERT_EQ(manifest.size(), 6u);
  for (const std::string& line : manifest)
    EXPECT_TRUE(contains(line, "\"state\":\"done\"")) << line;
  for (const std::string seed : {"1", "2", "3"})
    for (const std::string stick : {"1", "0.5"}) {
      const std::string task = "lattice-ref-stick_seed" + seed + "_stick" + stick + "_size150";
      EXPECT_TRUE(contains(statusOf(out, task), "\"state\":\"done\",\"exit_status\":0")) << task;
      EXPECT_TRUE(contains(readFile(out + "/" + task + ".err"), "Setting seed " + seed));
      // The task's cluster is exactly the one the program grows with these arguments.
      const std::string direct = dir.file("direct.csv");
      ASSERT_EQ(runProgram(kRefStick, {seed, "150", stick, direct}).status, 0);
      EXPECT_EQ(readFile(out + "/" + task + ".csv"), readFile(direct)) << task;
    }
  expectNoLeftovers(out);
}

TEST(SweepRunTest, ARerunSkipsFinishedTasksAndAWiderOneRunsOnlyTheNewOnes) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  const std::vector<std::string> args{kRef, "--seeds", "1..3", "--sizes", "40", "-o", out};
  ASSERT_EQ(runProgram(kSweep, args).status, 0);
  const std::string task = "lattice-ref_seed2_stick1_size40";
  const std::string status = statusOf(out, task);

  RunResult again = runProgram(kSweep, args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "3 finished before, 0 to run")) << again.err;
  EXPECT_EQ(statusOf(out, task), status);  // not run again: the same seconds, byte for byte

  again = runProgram(kSweep, {kRef, "--seeds", "2..5", "--sizes", "40", "-o", out});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "4 tasks in " + out + ": 2 finished before, 2 to run"))
      << again.err;
  EXPECT_EQ(statusOf(out, task), status);
  // The manifest lists every task the folder has seen, once.
  EXPECT_EQ(splitLines(readFile(out + "/manifest.jsonl")).size(), 5u);
}

TEST(SweepRunTest, FailuresAreRecordedAndRunAgainOnlyWhenAsked) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  const std::string sim = writeProgram(dir, "sim",
                                       "case $seed in\n"
                                       "  3) echo \"seed 3 is refused\" >&2; exit 1 ;;\n"
                                       "  4) exit 0 ;;\n"
                                       "  5) kill -SEGV $$ ;;\n"
                                       "esac\n"
                                       "printf 'x,y\\n0,0\\n1,0\\n' > \"$csv\"\n");
  const std::vector<std::string> args{sim, "--seeds", "1..5", "--sizes", "2", "-o", out};
  RunResult result = runProgram(kSweep, args);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(contains(result.err, "5 tasks run: 2 done, 0 stopped at the lattice edge, 3 failed"))
      << result.err;

  const auto task = [](int seed) { return "sim_seed" + std::to_string(seed) + "_stick1_size2"; };
  EXPECT_TRUE(contains(statusOf(out, task(1)), "\"state\":\"done\""));
  const std::string refused = statusOf(out, task(3));
  EXPECT_TRUE(contains(refused, "\"state\":\"failed\",\"exit_status\":1")) << refused;
  EXPECT_TRUE(contains(refused, "exit status 1: seed 3 is refused")) << refused;
  EXPECT_TRUE(contains(readFile(out + "/" + task(3) + ".err"), "seed 3 is refused"));
  EXPECT_TRUE(contains(statusOf(out, task(4)), "without writing the CSV"));
  EXPECT_TRUE(contains(statusOf(out, task(5)), "\"signal\":11")) << statusOf(out, task(5));
  for (const int seed : {3, 4, 5}) EXPECT_FALSE(fileExists(out + "/" + task(seed) + ".csv"));
  expectNoLeftovers(out);

  // Kept as failed by a plain rerun...
  result = runProgram(kSweep, args);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.err, "2 finished before, 3 failed before (kept; --retry-failed"))
      << result.err;
  EXPECT_EQ(statusOf(out, task(3)), refused);

  // ...and run again, once the cause is gone, with --retry-failed.
  writeProgram(dir, "sim", "printf 'x,y\\n0,0\\n1,0\\n' > \"$csv\"\n");
  std::vector<std::string> retry = args;
  retry.push_back("--retry-failed");
  result = runProgram(kSweep, retry);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "3 tasks run: 3 done")) << result.err;
  EXPECT_TRUE(contains(statusOf(out, task(3)), "\"state\":\"done\""));
}

TEST(SweepRunTest, RunsEndedAtTheLatticeEdgeAreCountedApart) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  // The reference programs say "STOP"; the generic ones a line with "lattice edge".
  const std::string sim =
      writeProgram(dir, "sim",
                   "case $seed in\n"
                   "  1) echo STOP >&2 ;;\n"
                   "  2) echo \"stopped: the cluster reached the lattice edge\" >&2 ;;\n"
                   "  *) printf 'x,y\\n0,0\\n0,1\\n0,2\\n0,3\\n0,4\\n' > \"$csv\"; exit ;;\n"
                   "esac\n"
                   "printf 'x,y\\n0,0\\n0,1\\n' > \"$csv\"\n");
  const RunResult result = runProgram(kSweep, {sim, "--seeds", "1..3", "--sizes", "5", "-o", out});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "1 done, 2 stopped at the lattice edge, 0 failed"))
      << result.err;
  EXPECT_TRUE(contains(statusOf(out, "sim_seed1_stick1_size5"), "\"state\":\"edge\""));
  EXPECT_TRUE(contains(statusOf(out, "sim_seed2_stick1_size5"), "\"state\":\"edge\""));
  // A rerun counts them as finished.
  EXPECT_TRUE(contains(runProgram(kSweep, {sim, "--seeds", "1..3", "--sizes", "5", "-o", out}).err,
                       "3 finished before"));

  // The summary measures the edge stops with the others.
  ASSERT_EQ(runProgram(kSweep, {"summarize", out}).status, 0);
  const auto rows = readSummary(out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("clusters"), "3");
  EXPECT_EQ(rows[0].at("edge_stops"), "2");
  EXPECT_EQ(rows[0].at("measured_at"), "2");
  EXPECT_EQ(rows[0].at("radius_of_gyration_clusters"), "3");
}

// --- Interruption ----------------------------------------------------------------------------

class SweepInterruptTest : public testing::TestWithParam<int> {};

TEST_P(SweepInterruptTest, StopsTheRunningTasksKeepsTheFinishedOnesAndSaysHowFarItGot) {
  const int signal = GetParam();
  TempDir dir;
  const std::string out = dir.file("sweep");
  // Seeds 1 and 2 finish at once, the others would run for ten minutes.
  const std::string sim = writeProgram(dir, "sim",
                                       "printf 'x,y\\n' > \"$csv\"\n"
                                       "[ \"$seed\" -le 2 ] || exec sleep 600\n"
                                       "printf '0,0\\n' >> \"$csv\"\n");
  const std::string err = dir.file("stderr");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    std::vector<std::string> args{kSweep, sim,  "--seeds", "1..8", "--sizes",
                                  "1",    "-o", out,       "-j",   "4"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(kSweep.c_str(), argv.data());
    ::_exit(127);
  }
  const auto finished = [&](int seed) {
    return fileExists(out + "/sim_seed" + std::to_string(seed) + "_stick1_size1.status");
  };
  // Seeds 1 and 2 end, and the sweep starts 3 to 6 in their place (their error streams appear).
  const bool ready = eventually([&] {
    return finished(1) && finished(2) && fileExists(out + "/sim_seed6_stick1_size1.err.part");
  });
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(ready) << readFile(err);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  const std::string message = readFile(err);
  EXPECT_TRUE(contains(
      message, std::string("interrupted by SIG") + sigabbrev_np(signal) + " after 2 of 8 tasks"))
      << message;
  EXPECT_TRUE(contains(message, "4 stopped while running and 2 not started")) << message;
  EXPECT_EQ(readFile(out + "/sim_seed1_stick1_size1.csv"), "x,y\n0,0\n");
  for (int seed = 3; seed <= 8; ++seed) {
    EXPECT_FALSE(finished(seed)) << seed;
    EXPECT_FALSE(fileExists(out + "/sim_seed" + std::to_string(seed) + "_stick1_size1.csv"));
  }
  expectNoLeftovers(out);

  // The same command, once the programs are quick, runs the rest.
  writeProgram(dir, "sim", "printf 'x,y\\n0,0\\n' > \"$csv\"\n");
  const RunResult rest = runProgram(kSweep, {sim, "--seeds", "1..8", "--sizes", "1", "-o", out});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_TRUE(contains(rest.err, "2 finished before, 6 to run")) << rest.err;
}

// SIGHUP (a closed terminal or SSH session) stops the sweep as SIGTERM does.
INSTANTIATE_TEST_SUITE_P(Signals, SweepInterruptTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) { return std::string("SIG") + sigabbrev_np(p.param); });

// Starts lattice-sweep with `args` in the background, its error stream in `err`.
pid_t startSweep(const std::vector<std::string>& arguments, const std::string& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    std::vector<std::string> args{kSweep};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(kSweep.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Gone, or a zombie that only waits for its parent to collect it.
bool processGone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  return true;
}

// A sweep killed outright takes its running programs with it: none goes on to write a task that
// the same command, run again at once, runs afresh.
TEST(SweepKilledTest, ItsProgramsDieWithItAndTheRerunRunsTheirTasks) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  // Seed 1 finishes; seed 2 says who it is and waits on a pipe that nobody ever writes.
  const std::string fifo = dir.file("never");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sim =
      writeProgram(dir, "sim",
                   "[ \"$seed\" = 2 ] && { echo $$ > " + dir.file("pid") + "; read line < " + fifo +
                       "; }\n"
                       "printf 'x,y\\n0,0\\n' > \"$csv\"\n");
  const std::vector<std::string> args{sim, "--seeds", "1..2", "--sizes", "1", "-o", out, "-j", "2"};
  const pid_t sweep = startSweep(args, dir.file("stderr"));
  ASSERT_TRUE(eventually([&] {
    return fileExists(dir.file("pid")) && !readFile(dir.file("pid")).empty() &&
           fileExists(out + "/sim_seed1_stick1_size1.status");
  }));
  const pid_t task = std::stoi(readFile(dir.file("pid")));
  ::kill(sweep, SIGKILL);
  int status = 0;
  ::waitpid(sweep, &status, 0);
  EXPECT_TRUE(eventually([&] { return processGone(task); })) << "the task outlived the sweep";

  writeProgram(dir, "sim", "printf 'x,y\\n0,0\\n' > \"$csv\"\n");
  const RunResult rerun = runProgram(kSweep, args);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_TRUE(contains(rerun.err, "1 finished before, 1 to run")) << rerun.err;
  EXPECT_TRUE(contains(statusOf(out, "sim_seed2_stick1_size1"), "\"state\":\"done\""));
  expectNoLeftovers(out);
}

// A task whose lock another process holds (a job array task, or a program that outlived its
// sweep) is left to that process: nothing of its files is touched, and the sweep says so.
TEST(SweepLockTest, ATaskLockedElsewhereIsLeftAlone) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  fs::create_directories(out);
  const std::string sim = writeProgram(dir, "sim", "printf 'x,y\\n0,0\\n' > \"$csv\"\n");
  const std::string busy = "sim_seed2_stick1_size1";
  std::ofstream(out + "/" + busy + ".csv.part") << "x,y\n0,0\n";  // what the other run writes
  const int lock = ::open((out + "/." + busy + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  const RunResult result = runProgram(kSweep, {sim, "--seeds", "1..3", "--sizes", "1", "-o", out});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(contains(result.err, "2 tasks run: 2 done")) << result.err;
  EXPECT_TRUE(contains(result.err, "1 task is being run by another lattice-sweep or job array"))
      << result.err;
  EXPECT_FALSE(fileExists(out + "/" + busy + ".status"));
  EXPECT_EQ(readFile(out + "/" + busy + ".csv.part"), "x,y\n0,0\n");

  // A job array task of the same task does the same.
  std::ofstream(dir.file("one.tasks")) << [&] {
    // The task line as the sweep writes it, taken from its manifest.
    for (const std::string& line : splitLines(readFile(out + "/manifest.jsonl")))
      if (contains(line, "\"name\":\"" + busy + "\"")) return line + "\n";
    return std::string();
  }();
  fs::copy_file(dir.file("one.tasks"), out + "/one.tasks");
  const RunResult array = runProgram(kSweep, {"run-task", out + "/one.tasks", "0"});
  EXPECT_EQ(array.status, 0) << array.err;
  EXPECT_TRUE(contains(array.err, busy + " is being run by another process")) << array.err;
  EXPECT_FALSE(fileExists(out + "/" + busy + ".status"));
  ::close(lock);

  // Once the lock is free, the same command runs it.
  const RunResult rest = runProgram(kSweep, {sim, "--seeds", "1..3", "--sizes", "1", "-o", out});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_TRUE(contains(rest.err, "2 finished before, 1 to run")) << rest.err;
  expectNoLeftovers(out);
}

// A finished task counts as finished only while its CSV is the file its status records.
TEST(SweepRecordTest, ACsvThatNoLongerMatchesItsRecordIsRunAgain) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  const std::vector<std::string> args{kRefStick, "--seeds", "1..3", "--sizes", "60", "-o", out};
  ASSERT_EQ(runProgram(kSweep, args).status, 0);
  const std::string csv = out + "/lattice-ref-stick_seed2_stick1_size60.csv";
  const std::string whole = readFile(csv);
  // Cut short at a line boundary: it still reads as a cluster, of 59 particles.
  std::ofstream(csv, std::ios::trunc) << whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);

  const RunResult summary = runProgram(kSweep, {"summarize", out});
  EXPECT_EQ(summary.status, 1);
  EXPECT_TRUE(contains(summary.err,
                       "does not match its task: it holds 59 particles, the task asks "
                       "for 60 and its status records 60"))
      << summary.err;

  const RunResult rerun = runProgram(kSweep, args);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_TRUE(contains(rerun.err, "2 finished before, 1 to run")) << rerun.err;
  EXPECT_EQ(readFile(csv), whole);
}

// What the files show about a run that said it succeeded, and a failure for want of disk space,
// which only --retry-failed runs again: the sweep says so at the end.
TEST(SweepRecordTest, RunsWhoseFilesBetrayThemFailAndAFullDiskSaysHowToRetry) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  const std::string sim =
      writeProgram(dir, "sim",
                   "case $seed in\n"
                   "  1) printf 'x,y\\n0,0\\n' > \"$csv\" ;;\n"
                   "  2) printf 'x,y\\n0,0\\n1,0' > \"$csv\" ;;\n"
                   "  3) echo 'Failed to write: \"c\": No space left on device (os error 28)' >&2;"
                   " exit 101 ;;\n"
                   "  *) printf 'x,y\\n0,0\\n1,0\\n' > \"$csv\" ;;\n"
                   "esac\n");
  const RunResult result = runProgram(kSweep, {sim, "--seeds", "1..4", "--sizes", "2", "-o", out});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(contains(result.err, "4 tasks run: 1 done, 0 stopped at the lattice edge, 3 failed"))
      << result.err;
  EXPECT_TRUE(contains(statusOf(out, "sim_seed1_stick1_size2"),
                       "exit status 0, but the CSV file holds 1 particle, not the 2 asked for"));
  EXPECT_TRUE(contains(statusOf(out, "sim_seed2_stick1_size2"),
                       "exit status 0, but the CSV file is not a whole cluster file"));
  EXPECT_TRUE(contains(result.err,
                       "1 task failed for want of disk space; once there is room, the same "
                       "command with --retry-failed runs it again"))
      << result.err;
  EXPECT_FALSE(fileExists(out + "/sim_seed1_stick1_size2.csv"));
  expectNoLeftovers(out);
}

// --- The command line ------------------------------------------------------------------------

struct BadLine {
  std::string label;
  std::vector<std::string> args;  // "@OUT" is the output folder, "@REF" lattice-ref
  std::string named;              // what the message must name
};

void PrintTo(const BadLine& line, std::ostream* out) {
  *out << line.label;
}

class SweepCommandLineTest : public testing::TestWithParam<BadLine> {};

TEST_P(SweepCommandLineTest, RefusesWithStatus2NamingTheArgumentBeforeTouchingTheFolder) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args)
    args.push_back(arg == "@OUT" ? out : arg == "@REF" ? kRef : arg == "@STICK" ? kRefStick : arg);
  const RunResult result = runProgram(kSweep, args);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.err.rfind("lattice-sweep: ", 0), 0u) << result.err;
  EXPECT_TRUE(contains(result.err, GetParam().named)) << result.err;
  EXPECT_FALSE(fileExists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SweepCommandLineTest,
    testing::Values(
        BadLine{"NoProgram", {"--seeds", "1", "--sizes", "9", "-o", "@OUT"}, "PROGRAM"},
        BadLine{"NoSeeds", {"@STICK", "--sizes", "9", "-o", "@OUT"}, "--seeds"},
        BadLine{"NoSizes", {"@STICK", "--seeds", "1", "-o", "@OUT"}, "--sizes"},
        BadLine{"NoFolder", {"@STICK", "--seeds", "1", "--sizes", "9"}, "--out"},
        BadLine{"SeedsWithTheSameRun",
                {"@REF", "--seeds", "0..2", "--sizes", "9", "-o", "@OUT"},
                "give lattice-ref the same run: 0 and 1"},
        BadLine{"BackwardSeeds",
                {"@STICK", "--seeds", "5..1", "--sizes", "9", "-o", "@OUT"},
                "--seeds"},
        BadLine{"StickZero",
                {"@STICK", "--seeds", "1", "--stick", "0", "--sizes", "9", "-o", "@OUT"},
                "--stick"},
        BadLine{"StickAboveOne",
                {"@STICK", "--seeds", "1", "--stick", "1,1.5", "--sizes", "9", "-o", "@OUT"},
                "--stick"},
        BadLine{"SizeNotANumber",
                {"@STICK", "--seeds", "1", "--sizes", "9,abc", "-o", "@OUT"},
                "--sizes"},
        BadLine{"UnknownProgram",
                {"no-such-simulation", "--seeds", "1", "--sizes", "9", "-o", "@OUT"},
                "PROGRAM"},
        BadLine{"AlwaysStickingAtHalf",
                {"@REF", "--seeds", "1", "--stick", "0.5", "--sizes", "9", "-o", "@OUT"},
                "--stick"},
        BadLine{"StickTooSmallForSinglePrecision",
                {PROGRAM_LATTICE_MODEL_04, "--seeds", "1", "--stick", "1e-50", "--sizes", "9", "-o",
                 "@OUT"},
                "--stick"},
        BadLine{"SeedBeyond32Bits",
                {"@REF", "--seeds", "1..3000000000", "--sizes", "9", "-o", "@OUT"},
                "--seeds"},
        BadLine{
            "NoJobs", {"@REF", "--seeds", "1", "--sizes", "9", "-o", "@OUT", "-j", "0"}, "--jobs"},
        BadLine{"JobsNotANumber",
                {"@REF", "--seeds", "1", "--sizes", "9", "-o", "@OUT", "-j", "two"},
                "--jobs: \"two\" is not a whole number from 1 to 65536"},
        BadLine{"PartitionWithoutSlurm",
                {"@REF", "--seeds", "1", "--sizes", "9", "-o", "@OUT", "--partition", "x"},
                "--slurm"},
        BadLine{"UnknownOption",
                {"@REF", "--seeds", "1", "--sizes", "9", "-o", "@OUT", "--fast"},
                "--fast"},
        BadLine{"SummarizeWithoutFolder", {"summarize"}, "FOLDER"}),
    [](const auto& p) { return p.param.label; });

TEST(SweepCommandLineTest, HelpListsTheExitStatuses) {
  const RunResult result = runProgram(kSweep, {"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* status : {"Exit statuses: 0 every task finished", "1 a task failed",
                             "2 a bad command line", "3 the output folder", "130", "143"})
    EXPECT_TRUE(contains(result.out, status)) << status;
}

TEST(SweepCommandLineTest, SummarizeNeedsASweepFolder) {
  TempDir dir;
  RunResult result = runProgram(kSweep, {"summarize", dir.file("missing")});
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(contains(result.err, dir.file("missing"))) << result.err;
  result = runProgram(kSweep, {"summarize", dir.path().string()});
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(contains(result.err, "manifest.jsonl")) << result.err;
}

// Under a pseudo-terminal the sweep shows its progress on one line, redrawn in place.
TEST(SweepProgressTest, AProgressLineOnATerminal) {
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (bsdutils) is missing";
  TempDir dir;
  const std::string sim = writeProgram(dir, "sim", "printf 'x,y\\n0,0\\n' > \"$csv\"\n");
  const std::string command =
      "'" + kSweep + "' '" + sim + "' --seeds 1..4 --sizes 1 -j 2 -o '" + dir.file("sweep") + "'";
  const RunResult result = runProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(result.out, "\r\033[Klattice-sweep: 0/4 done, 2 running, 0 failed"))
      << result.out;
  EXPECT_TRUE(contains(result.out, "4 tasks run: 4 done")) << result.out;
}

// --- The summary -----------------------------------------------------------------------------

struct Repeat {
  std::string program;
  bool seeded;  // the seed fixes the run; otherwise the operating system keys the generator
};

void PrintTo(const Repeat& repeat, std::ostream* out) {
  *out << fs::path(repeat.program).filename().string();
}

class SummarizeRepeatTest : public testing::TestWithParam<Repeat> {};

TEST_P(SummarizeRepeatTest, SeededProgramsGiveTheSameTableTwiceOthersDoNot) {
  TempDir dir;
  std::vector<std::string> tables;
  for (const std::string name : {"first", "second"}) {
    const std::string out = dir.file(name);
    ASSERT_EQ(runProgram(kSweep, {GetParam().program, "--seeds", "1..4", "--stick", "0.5,1",
                                  "--sizes", "300", "-o", out})
                  .status,
              0);
    const RunResult result = runProgram(kSweep, {"summarize", out, "-j", "2"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fileExists(out + "/summary.png"));
    tables.push_back(readFile(out + "/summary.csv") + readFile(out + "/summary.json"));
  }
  if (GetParam().seeded)
    EXPECT_EQ(tables[0], tables[1]);
  else
    EXPECT_NE(tables[0], tables[1]);
  const auto rows = readSummary(dir.file("first"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("stick_probability"), "0.5");
  EXPECT_EQ(rows[0].at("clusters"), "4");
  EXPECT_EQ(rows[0].at("measured_at"), "300");
}

INSTANTIATE_TEST_SUITE_P(Programs, SummarizeRepeatTest,
                         testing::Values(Repeat{PROGRAM_LATTICE_REF_STICK, true},
                                         Repeat{PROGRAM_LATTICE_MODEL_04, true},
                                         Repeat{PROGRAM_LATTICE_MODEL_03, false},
                                         Repeat{PROGRAM_LATTICE_MODEL_07, false}),
                         [](const auto& p) {
                           std::string name = fs::path(p.param.program).filename().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Known answers from the literature, not from the code (Meakin 1983): DLA on the square lattice
// has a mass-radius dimension near 1.7, and clusters of a few thousand particles show a little
// less; sticking less often lets walkers reach the inside, so clusters grow denser.
TEST(SummarizeKnownAnswerTest, TwentyClustersOf5000ParticlesHaveDimensionNear17) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  ASSERT_EQ(runProgram(kSweep, {kRef, "--seeds", "1..20", "--sizes", "5000", "-o", out}).status, 0);
  ASSERT_EQ(runProgram(kSweep, {"summarize", out}).status, 0);
  const auto rows = readSummary(out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("clusters"), "20");
  const double dimension = std::stod(rows[0].at("mass_radius_dimension"));
  EXPECT_GE(dimension, 1.6);
  EXPECT_LE(dimension, 1.8);
}

// The ensemble the literature's numbers are about: 20 clusters of 20,000 particles at stick
// probability 1 (Meakin 1983: beta = 0.58 ... 0.60 from Rg(n) on the square lattice; Tolman and
// Meakin 1989: D = 1.715 +/- 0.004 off the lattice). Clusters of this size scatter by about 0.04,
// so the means over 20 of them hold to about 0.01. It takes about half a minute of processor time,
// so only the optimised build without sanitizers runs it.
TEST(SummarizeKnownAnswerTest, AnEnsembleOfDlaClustersHasTheLiteraturesExponentAndDimension) {
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
  GTEST_SKIP() << "runs in the optimised build only";
#endif
  TempDir dir;
  const std::string out = dir.file("sweep");
  const RunResult sweep =
      runProgram(kSweep, {kRef, "--seeds", "1..20", "--sizes", "20000", "-o", out});
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const RunResult summary = runProgram(kSweep, {"summarize", out});
  ASSERT_EQ(summary.status, 0) << summary.err;
  const auto rows = readSummary(out);
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.at("radial"), "true");
  EXPECT_EQ(row.at("measured_at"), "20000");
  for (const char* measure : {"growth_beta", "growth_dimension", "mass_radius_dimension"})
    EXPECT_EQ(row.at(std::string(measure) + "_clusters"), "20") << measure;
  const double beta = std::stod(row.at("growth_beta"));
  EXPECT_GE(beta, 0.575);
  EXPECT_LE(beta, 0.605);
  std::vector<std::string> dimensions{"growth_dimension", "mass_radius_dimension"};
  // Box counting has no scaling range at this size, and says so rather than give a number; any
  // cluster that had one would have to agree.
  if (row.at("box_counting_dimension_clusters") != "0")
    dimensions.push_back("box_counting_dimension");
  for (const std::string& measure : dimensions) {
    const double dimension = std::stod(row.at(measure));
    EXPECT_GE(dimension, 1.65) << measure;
    EXPECT_LE(dimension, 1.74) << measure;
  }
}

// A sweep over sizes gets the radius of gyration against the size, with the slope fitted.
TEST(SummarizeKnownAnswerTest, ASweepOverSizesFitsRgAgainstN) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  ASSERT_EQ(runProgram(kSweep, {kRef, "--seeds", "1..4", "--sizes", "300,1200", "-o", out}).status,
            0);
  const RunResult result = runProgram(kSweep, {"summarize", out});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "lattice-ref, stick 1: Rg ~ N^0.")) << result.out;
  EXPECT_TRUE(contains(result.out, "(2 sizes), D = 1/slope = 1.")) << result.out;
  EXPECT_TRUE(contains(result.err, "summary.png and summary-size.png")) << result.err;
  EXPECT_EQ(readFile(out + "/summary-size.png").substr(1, 3), "PNG");
}

TEST(SummarizeKnownAnswerTest, LowerStickProbabilityGivesDenserClusters) {
  TempDir dir;
  const std::string out = dir.file("sweep");
  ASSERT_EQ(runProgram(kSweep, {kRefStick, "--seeds", "1..8", "--stick", "0.1,1", "--sizes", "1000",
                                "-o", out})
                .status,
            0);
  ASSERT_EQ(runProgram(kSweep, {"summarize", out}).status, 0);
  const auto rows = readSummary(out);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].at("stick_probability"), "0.1");
  const double low = std::stod(rows[0].at("radius_of_gyration"));
  const double high = std::stod(rows[1].at("radius_of_gyration"));
  const double error = std::stod(rows[0].at("radius_of_gyration_stderr")) +
                       std::stod(rows[1].at("radius_of_gyration_stderr"));
  // Same particle count, smaller radius: a clear gap, several standard errors wide.
  EXPECT_LT(low + 3 * error, high) << low << " ± " << error << " against " << high;
}

}  // namespace

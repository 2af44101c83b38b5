// lattice-grow as a program: reproducible files, interruption and resume to the same bytes, and
// bad input refused with its status before any file is touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checkpoint.hpp"
#include "cluster.hpp"
#include "cluster_file.hpp"
#include "run_program.hpp"

namespace {

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;

// The macro has to be defined when the test is compiled, as something a std::string can be built
// from. The tests that run the program start it through this name and judge it by its exit status,
// its error text and the files it leaves.
const std::string kProgram = PROGRAM_LATTICE_GROW;

// A run given these options gets a single signal: signals_after(700, SIGINT) holds the one entry
// {700, SIGINT}.
testing_support::RunOptions signals_after(int ms, int signal) {
  testing_support::RunOptions options;
  options.signals = {{ms, signal}};
  return options;
}

// Takes args by value, so appending --out leaves the caller's list fit for another run. The status
// is checked with EXPECT because ASSERT cannot be used in a function that returns a value; after a
// failed run the caller still gets whatever readFile returns. The bytes are read before returning,
// so a later call may reuse the name.
std::string grow_file(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
  const std::string out = dir.file(name);
  args.insert(args.end(), {"--out", out});
  const auto result = runProgram(kProgram, args);
  EXPECT_EQ(result.status, 0) << result.err;
  return readFile(out);
}

// The same arguments give the same file; a shorter run is a prefix of a longer one (each particle
// depends only on those before it); the file is the CSV form the tools read.
TEST(GrowProgramTest, FilesAreReproduciblePrefixesReadByTheTools) {
  TempDir dir;
  for (const char* model : {"free", "reference"}) {
    const std::vector<std::string> args = {"--model", model, "--seed", "3", "--stick", "0.5"};
    auto longer = args, shorter = args;
    longer.insert(longer.end(), {"--particles", "3000"});
    shorter.insert(shorter.end(), {"--particles", "1200"});
    const std::string a = grow_file(dir, "a.csv", longer);
    EXPECT_EQ(grow_file(dir, "b.csv", longer), a) << model;
    const std::string b = grow_file(dir, "c.csv", shorter);
    // Compares the first b.size() bytes of the longer file with the whole shorter one. This holds
    // as long as rows come in particle order and nothing in the file depends on the total, such as
    // a count in a header or a closing line.
    EXPECT_EQ(a.compare(0, b.size(), b), 0) << model;
    const auto cluster = dla_tools::parse_cluster_csv(a, "a.csv");
    ASSERT_EQ(cluster.size(), 3000u);
    EXPECT_EQ(cluster[0], (dla_tools::Point{0, 0}));
    auto other_seed = longer;
    // Index 3 is the value after --seed in args: --model, its value, --seed, "3". Putting an
    // option ahead of it in that list would change the wrong argument here.
    other_seed[3] = "4";
    EXPECT_NE(grow_file(dir, "d.csv", other_seed), a) << model;
    // An --out ending in .npy (in any case) holds the same particles in NumPy's form.
    EXPECT_EQ(dla_tools::parse_cluster_npy(grow_file(dir, "a.NPY", longer), "a.NPY"), cluster)
        << model;
  }
}

// SIGINT writes the cluster so far and a checkpoint; resuming it (with another target) gives the
// bytes of a run that was never stopped, and so does resuming a periodic checkpoint.
TEST(GrowProgramTest, InterruptedRunsResumeToTheSameBytes) {
  TempDir dir;
  const std::string out = dir.file("run.csv"), periodic = dir.file("periodic.ckpt");
  // The target of 100000000 particles is there to keep the run busy until the signal comes. The
  // tiny --checkpoint-every makes periodic saves frequent, and they share their path with the
  // checkpoint written at the stop.
  const auto stopped = runProgram(kProgram,
                                  {"--particles", "100000000", "--seed", "11", "--out", out,
                                   "--checkpoint", periodic, "--checkpoint-every", "0.001"},
                                  signals_after(700, SIGINT));
  // 128 plus the signal number, the shell's convention: SIGINT is 2, so 130. The SIGTERM runs
  // expect 128 + 15 = 143.
  ASSERT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_NE(stopped.err.find("--resume " + periodic), std::string::npos) << stopped.err;
  const auto interrupted = dla_tools::read_cluster_csv(out);
  // At least two particles are needed further down, where half the count becomes a --particles
  // value: 1 / 2 would give 0, which the program refuses as a usage error.
  ASSERT_GT(interrupted.size(), 1u);
  const grow::Checkpoint at_stop = grow::decode_checkpoint(readFile(periodic));
  // The checkpoint on disk must be the one from the stop and not an earlier periodic one, which
  // could hold fewer particles than the CSV.
  ASSERT_EQ(at_stop.particles.size(), interrupted.size());

  // Going 3000 past the stop makes the resumed run grow particles of its own after the restored
  // ones: a stop at 50000 gives a target of 53000. The count varies from run to run, so the
  // uninterrupted file is grown afresh for it.
  const std::string target = std::to_string(interrupted.size() + 3000);
  const std::string whole = grow_file(dir, "whole.csv", {"--particles", target, "--seed", "11"});
  EXPECT_EQ(
      grow_file(dir, "resumed.csv", {"--particles", target, "--seed", "11", "--resume", periodic}),
      whole);
  // A checkpoint with more particles than asked for gives the first ones.
  const std::string fewer = std::to_string(interrupted.size() / 2);
  EXPECT_EQ(
      grow_file(dir, "fewer.csv", {"--particles", fewer, "--seed", "11", "--resume", periodic}),
      grow_file(dir, "fewer-whole.csv", {"--particles", fewer, "--seed", "11"}));

  // Without --checkpoint, SIGTERM leaves one beside the output.
  const std::string out2 = dir.file("term.csv");
  const auto terminated =
      runProgram(kProgram, {"--particles", "100000000", "--model", "reference", "--out", out2},
                 signals_after(400, SIGTERM));
  ASSERT_EQ(terminated.status, 143) << terminated.err;
  EXPECT_TRUE(fileExists(out2 + ".checkpoint"));
  // Compares counts, not bytes: the checkpoint under the default name must hold as many particles
  // as the CSV written at the same stop.
  EXPECT_EQ(grow::decode_checkpoint(readFile(out2 + ".checkpoint")).particles.size(),
            dla_tools::read_cluster_csv(out2).size());
}

// Any --threads gives the file of one thread; a run interrupted with some threads resumes with
// others to the same bytes.
TEST(GrowProgramTest, ThreadsChangeNoByteAndResumeAcrossThreadCounts) {
  TempDir dir;
  for (const char* model : {"free", "reference"}) {
    const std::vector<std::string> args = {"--model", model, "--seed",      "8",
                                           "--stick", "0.1", "--particles", "2500"};
    // No --threads here, so the file of a default run is the yardstick for the threaded ones.
    const std::string one = grow_file(dir, "one.csv", args);
    for (const char* threads : {"2", "0"}) {
      auto threaded = args;
      threaded.insert(threaded.end(), {"--threads", threads});
      EXPECT_EQ(grow_file(dir, "many.csv", threaded), one) << model << " " << threads;
    }
  }
  const std::string out = dir.file("run.csv"), saved = dir.file("run.ckpt");
  // Three different thread settings meet in this part: 3 up to the signal, 2 after the resume, and
  // the default for the uninterrupted file.
  const auto stopped = runProgram(kProgram,
                                  {"--particles", "100000000", "--seed", "12", "--threads", "3",
                                   "--out", out, "--checkpoint", saved},
                                  signals_after(500, SIGTERM));
  ASSERT_EQ(stopped.status, 143) << stopped.err;
  const std::size_t done = dla_tools::read_cluster_csv(out).size();
  ASSERT_EQ(grow::decode_checkpoint(readFile(saved)).particles.size(), done);
  const std::string target = std::to_string(done + 2000);
  EXPECT_EQ(grow_file(dir, "resumed.csv",
                      {"--particles", target, "--seed", "12", "--threads", "2", "--resume", saved}),
            grow_file(dir, "whole.csv", {"--particles", target, "--seed", "12"}));
}

// One refused command line. An argument starting with @ names a file in the test's temporary
// directory, which does not exist yet when the cases are listed, so the test body fills in the
// path. The statuses fall into groups: 2 for usage, 1 for files, 3 for a checkpoint that was read
// but refused.
struct BadInput {
  std::vector<std::string> args;
  int status;
  std::string message;  // part of the message on the error stream
};

class GrowBadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(GrowBadInputTest, IsRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  const std::string out = dir.file("out.csv");
  // Model and stick keep their defaults, so a case can disagree with this checkpoint in one
  // setting alone: --seed 6 against 5, or the right seed with another --model or --stick.
  grow::Checkpoint c;
  c.seed = 5;
  c.particles = {{0, 0}, {1, 0}};
  std::string good = grow::encode_checkpoint(c), damaged = good;
  // Flips one bit in the middle and keeps the length, so the size of the file gives nothing away.
  damaged[damaged.size() / 2] ^= 1;
  // Each stream is a temporary that is closed at the end of its statement, so the three files are
  // complete before the program starts.
  std::ofstream(dir.file("seed5.ckpt"), std::ios::binary) << good;
  std::ofstream(dir.file("damaged.ckpt"), std::ios::binary) << damaged;
  std::ofstream(dir.file("foreign.ckpt"), std::ios::binary) << "x,y\n0,0\n";
  // --out is always given, so the case with no arguments of its own fails for the lack of
  // --particles.
  std::vector<std::string> args = {"--out", out};
  // "@seed5.ckpt" becomes the path of seed5.ckpt in this test's directory; other arguments pass
  // unchanged.
  for (const std::string& a : GetParam().args)
    args.push_back(a.starts_with("@") ? dir.file(a.substr(1)) : a);
  const auto result = runProgram(kProgram, args);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_FALSE(fileExists(out));
}

// The expected text is a fragment, often just the option's name, so messages can be reworded as
// long as they still name the culprit. The damaged checkpoint is resumed with its own seed, 5, so
// that a seed mismatch cannot be what refuses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrowBadInputTest,
    testing::Values(
        // Usage errors.
        BadInput{{}, 2, "--particles is required"},
        BadInput{{"--particles", "0"}, 2, "--particles"},
        BadInput{{"--particles", "-5"}, 2, "--particles"},
        BadInput{{"--particles", "1e3"}, 2, "--particles"},
        BadInput{{"--particles", "9", "--stick", "0"}, 2, "--stick"},
        BadInput{{"--particles", "9", "--stick", "-0.5"}, 2, "--stick"},
        BadInput{{"--particles", "9", "--stick", "1.01"}, 2, "--stick"},
        BadInput{{"--particles", "9", "--stick", "nan"}, 2, "--stick"},
        BadInput{{"--particles", "9", "--model", "offlattice"}, 2, "--model"},
        BadInput{{"--particles", "9", "--seed", "-1"}, 2, "--seed"},
        BadInput{{"--particles", "9", "--checkpoint-every", "0"}, 2, "--checkpoint-every"},
        BadInput{{"--particles", "9", "--frobnicate"}, 2, "frobnicate"},
        BadInput{{"--particles", "9", "--threads", "-1"}, 2, "--threads"},
        BadInput{{"--particles", "9", "--threads", "two"}, 2, "--threads"},
        BadInput{{"--particles", "9", "--threads", ""}, 2, "--threads"},
        BadInput{{"--particles", "9", "--threads", "1025"}, 2, "--threads"},
        // Files.
        BadInput{{"--particles", "9", "--checkpoint", "@missing/dir/c.ckpt"}, 1, "--checkpoint"},
        BadInput{{"--particles", "9", "--resume", "@nothing.ckpt"}, 1, "--resume"},
        BadInput{{"--particles", "9", "--resume", "@"}, 1, "Is a directory"},
        // Checkpoints refused.
        BadInput{
            {"--particles", "9", "--resume", "@foreign.ckpt"}, 3, "not a lattice-grow checkpoint"},
        BadInput{{"--particles", "9", "--seed", "5", "--resume", "@damaged.ckpt"}, 3, "damaged"},
        BadInput{{"--particles", "9", "--seed", "6", "--resume", "@seed5.ckpt"}, 3, "--seed"},
        BadInput{
            {"--particles", "9", "--seed", "5", "--model", "reference", "--resume", "@seed5.ckpt"},
            3,
            "--model"},
        BadInput{{"--particles", "9", "--seed", "5", "--stick", "0.5", "--resume", "@seed5.ckpt"},
                 3,
                 "--stick"}));

// Checkpoints are read a piece at a time: whatever the source hands over at once, and across
// pieces, the particles come back; damage is named.
TEST(GrowCheckpointTest, ReadInPiecesAndDamageNamed) {
  grow::Checkpoint c;
  c.model = grow::Model::reference;
  c.seed = 77;
  c.stick = 0.25;
  c.particles.push_back({0, 0});
  // x runs over -488 to 488 and y is -i, so no two particles are equal and a lost, repeated or
  // swapped one shows in the comparison: i = 1 gives (-487, -1), i = 977 gives (-488, -977).
  // Neighbours in the list need not touch, since decoding is not expected to check the growth
  // itself.
  for (std::int32_t i = 1; i < 300000; ++i) c.particles.push_back({i % 977 - 488, -i});
  const std::string good = grow::encode_checkpoint(c);
  // One byte at a time splits every field across reads, 4096 splits the data at block boundaries,
  // and the full size lets the source give all that is asked for.
  for (const std::size_t most : {std::size_t{1}, std::size_t{4096}, good.size()}) {
    std::size_t at = 0;
    const grow::Checkpoint back = grow::decode_checkpoint(
        [&](char* into, std::size_t size) {
          // The source may return less than asked: a request for 10000 bytes with most at 4096
          // yields 4096. Once the data is used up it returns 0.
          const std::size_t n = std::min({size, most, good.size() - at});
          std::memcpy(into, good.data() + at, n);
          at += n;
          return n;
        },
        good.size());
    EXPECT_EQ(back.particles, c.particles) << most;
    EXPECT_EQ(back.model, c.model);
    EXPECT_EQ(back.seed, c.seed);
    EXPECT_EQ(back.stick, c.stick);
  }
  // The changed particle is encoded anew, so length and checksum are right and the missing origin
  // is the one thing left to refuse.
  grow::Checkpoint unseeded = c;
  unseeded.particles[0] = {1, 0};
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  // Each entry must get past the checks before its own to reach its message. Twenty bytes count as
  // cut short, while losing or gaining a single byte at the end is reported as a wrong length.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"", "not a lattice-grow checkpoint"},
      {good.substr(0, 20), "cut short"},
      {good.substr(0, good.size() - 1), "wrong length"},
      {good + "x", "wrong length"},
      {flipped, "checksum mismatch"},
      {grow::encode_checkpoint(unseeded), "no seed particle"},
  };
  for (const auto& [bytes, message] : damaged) {
    try {
      grow::decode_checkpoint(bytes);
      // Reached when decoding throws nothing; the message tells which damage went unnoticed. An
      // exception of another type is not caught here and fails the test through the framework.
      ADD_FAILURE() << message;
    } catch (const grow::CheckpointError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(GrowProgramTest, UnwritableOutputIsFoundBeforeTheRun) {
  TempDir dir;
  // No signal is set to stop this run, so a program that looked at the output path only when
  // writing the result would first have to grow all 100000000 particles.
  const auto result =
      runProgram(kProgram, {"--particles", "100000000", "--out", dir.file("no/such/dir.csv")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("--out"), std::string::npos) << result.err;
}

}  // namespace

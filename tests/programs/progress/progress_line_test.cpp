// The progress line of every simulation program: shown on a terminal, refreshed, erased at the end,
// and never mixed into the streams of a run without a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "listed_programs.hpp"
#include "run_in_terminal.hpp"
#include "run_program.hpp"

namespace {

using testing_support::runInTerminal;
using testing_support::TempDir;

struct Program {
  std::string name;
  std::string path;
  bool takesStick;
};

// Every program of programs.txt.
std::vector<Program> allPrograms() {
  std::vector<Program> all;
  for (const dla_programs::Listed& program : dla_programs::kListed) {
    std::string name(program.name);
    std::replace(name.begin(), name.end(), '-', '_');
    all.push_back({name, program.path, program.takesStick});
  }
  return all;
}

class ProgressLineTest : public testing::TestWithParam<Program> {};

// A long run interrupted at a terminal after 0.7 s, when the line (refreshed every 0.25 s) has
// shown: it shows the target and the counters, and the program erases it before it says it was
// interrupted. (lattice-ref, the fastest, reaches its lattice's edge after about 1.3 s on the
// fastest machine seen, so a later signal could come after the run.)
TEST_P(ProgressLineTest, ShownAndErasedOnATerminal) {
  const Program& program = GetParam();
  TempDir dir;
  std::vector<std::string> args{"1", "2000000000"};
  if (program.takesStick) args.push_back("1");
  args.push_back(dir.file("out.csv"));
  // lattice-hybrid-1 traces every step on the same terminal; the line still shows between them.
  const auto run = runInTerminal(program.path, args, 700);
  EXPECT_EQ(run.status, 130) << run.screen.substr(0, 2000);
  const auto line = run.screen.find("/2000000000 particles  radius ");
  ASSERT_NE(line, std::string::npos) << run.screen.substr(0, 2000);
  EXPECT_NE(run.screen.find(" M steps/s  0:00:0", line), std::string::npos);
  const auto erased = run.screen.rfind("\r\033[K");
  const auto interrupted = run.screen.find("interrupted by signal 2");
  ASSERT_NE(interrupted, std::string::npos);
  EXPECT_LT(erased, interrupted);
  EXPECT_EQ(run.screen.find("particles  radius", erased), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgressLineTest, testing::ValuesIn(allPrograms()),
                         [](const testing::TestParamInfo<Program>& p) { return p.param.name; });

// Without a terminal the error stream holds only the program's own lines.
TEST(ProgressLineTest, NothingWithoutATerminal) {
  for (const auto& program : allPrograms()) {
    TempDir dir;
    std::vector<std::string> args{"1", "500"};
    if (program.takesStick) args.push_back("1");
    args.push_back(dir.file("out.csv"));
    const auto result = testing_support::runProgram(program.path, args);
    EXPECT_EQ(result.status, 0) << program.name;
    EXPECT_EQ(result.err.find("particles  radius"), std::string::npos) << program.name;
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << program.name;
  }
}

}  // namespace

// The progress line of every simulation program: shown on a terminal, refreshed, erased at the end,
// and never mixed into the streams of a run without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

std::vector<Program> allPrograms() {
  return {
      {"lattice_ref", PROGRAM_LATTICE_REF, false},
      {"lattice_ref_stick", PROGRAM_LATTICE_REF_STICK, true},
      {"lattice_hybrid_1", PROGRAM_LATTICE_HYBRID_1, true},
      {"lattice_hybrid_2", PROGRAM_LATTICE_HYBRID_2, true},
      {"lattice_hybrid_3", PROGRAM_LATTICE_HYBRID_3, true},
      {"lattice_model_01", PROGRAM_LATTICE_MODEL_01, true},
      {"lattice_model_02", PROGRAM_LATTICE_MODEL_02, true},
      {"lattice_model_03", PROGRAM_LATTICE_MODEL_03, true},
      {"lattice_model_04", PROGRAM_LATTICE_MODEL_04, true},
      {"lattice_model_05", PROGRAM_LATTICE_MODEL_05, true},
      {"lattice_model_06", PROGRAM_LATTICE_MODEL_06, true},
      {"lattice_model_07", PROGRAM_LATTICE_MODEL_07, true},
      {"lattice_model_08", PROGRAM_LATTICE_MODEL_08, true},
      {"lattice_model_09", PROGRAM_LATTICE_MODEL_09, true},
      {"lattice_model_10", PROGRAM_LATTICE_MODEL_10, true},
      {"lattice_model_11", PROGRAM_LATTICE_MODEL_11, true},
      {"lattice_model_12", PROGRAM_LATTICE_MODEL_12, true},
  };
}

class ProgressLineTest : public testing::TestWithParam<Program> {};

// A run that goes on for more than a second, interrupted at a terminal: the line shows the target
// and the counters, and the program erases it before it says it was interrupted.
TEST_P(ProgressLineTest, ShownAndErasedOnATerminal) {
  const Program& program = GetParam();
  TempDir dir;
  std::vector<std::string> args{"1", "2000000000"};
  if (program.takesStick) args.push_back("1");
  args.push_back(dir.file("out.csv"));
  // lattice-hybrid-1 traces every step on the same terminal; the line still shows between them.
  const auto run = runInTerminal(program.path, args, 1500);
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

// How a process ends while it holds a temporary output file: every end that the program can see
// coming removes the file, and the path keeps what it held; a signal during an export that defers
// waits for the export, and a closed standard descriptor is never taken by an output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "output_target.hpp"
#include "run_control.hpp"
#include "run_program.hpp"

namespace {

using testing_support::readFile;
using testing_support::TempDir;

std::set<std::string> names(const std::filesystem::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

struct EndingCase {
  const char* name;
  void (*install)();          // the handlers a program of this kind installs
  std::function<void()> end;  // what happens while the temporary file exists
  int signal;                 // the signal that ends the process, 0 for exit(101)
};

void PrintTo(const EndingCase& c, std::ostream* out) {
  *out << c.name;
}

class EndingTest : public ::testing::TestWithParam<EndingCase> {};

void interruptible() {
  dla_run::prepare_process();
  dla_run::install_interrupt_handlers();
}

void tool() {
  dla_run::prepare_process();
  dla_run::install_ending_handlers();
}

// The child of the death test holds a temporary file for `path` and then meets its end.
void holdAndEnd(const EndingCase& c, const std::string& path) {
  c.install();
  static dla_run::OutputTarget target;  // outlives main's locals, as the programs' does
  if (target.prepare(path)) std::_Exit(90);
  std::ofstream(target.write_path()) << "half a cluster";
  c.end();
  std::_Exit(91);  // not reached: each end ends the process
}

TEST_P(EndingTest, RemovesTheTemporaryFileAndKeepsTheOldOne) {
  const EndingCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("out.csv");
  std::ofstream(path) << "the old cluster";
  if (c.signal != 0) {
    EXPECT_EXIT(holdAndEnd(c, path), ::testing::KilledBySignal(c.signal), "");
  } else {
    EXPECT_EXIT(holdAndEnd(c, path), ::testing::ExitedWithCode(101), "");
  }
  EXPECT_EQ(readFile(path), "the old cluster");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.csv"});
}

INSTANTIATE_TEST_SUITE_P(Ends, EndingTest,
                         ::testing::Values(
                             // A run interrupted twice: the second signal ends it at once.
                             EndingCase{"SecondInterruption", interruptible,
                                        [] {
                                          std::raise(SIGINT);
                                          std::raise(SIGTERM);
                                        },
                                        SIGTERM},
                             EndingCase{"HangUpThenInterruption", interruptible,
                                        [] {
                                          std::raise(SIGHUP);
                                          std::raise(SIGINT);
                                        },
                                        SIGINT},
                             // A tool has no interruption: the first signal ends it.
                             EndingCase{"ToolInterrupted", tool, [] { std::raise(SIGTERM); },
                                        SIGTERM},
                             EndingCase{"ToolHungUp", tool, [] { std::raise(SIGHUP); }, SIGHUP},
                             // Deaths that the program did not choose but can see.
                             EndingCase{"Abort", interruptible, [] { std::abort(); }, SIGABRT},
                             EndingCase{"ReaderGone", interruptible,
                                        [] {
                                          int ends[2];
                                          if (::pipe(ends) != 0) std::_Exit(92);
                                          ::close(ends[0]);
                                          static_cast<void>(::write(ends[1], "x", 1));
                                        },
                                        SIGPIPE},
                             EndingCase{"FatalExit", interruptible, [] { std::exit(101); }, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// The second signal that comes while an export to a temporary file is under way waits for it: the
// file is put in place and the program ends as the first signal asks.
TEST(ExportScopeTest, ASecondSignalWaitsForTheExport) {
  TempDir dir;
  const std::string path = dir.file("out.csv");
  EXPECT_EXIT(
      {
        interruptible();
        dla_run::OutputTarget target;
        if (target.prepare(path)) std::_Exit(90);
        std::raise(SIGINT);  // the run stops at its next release
        {
          const dla_run::ExportScope exporting(true);
          std::ofstream(target.write_path()) << "x,y\n0,0\n";
          std::raise(SIGTERM);
          if (target.commit()) std::_Exit(91);
        }
        std::_Exit(dla_run::interrupt_status());
      },
      ::testing::ExitedWithCode(130), "");
  EXPECT_EQ(readFile(path), "x,y\n0,0\n");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.csv"});
}

// An export written in place (a device, a FIFO) does not defer: a stalled reader must not hold
// the program.
TEST(ExportScopeTest, AnExportInPlaceStillEndsAtTheSecondSignal) {
  EXPECT_EXIT(
      {
        interruptible();
        std::raise(SIGINT);
        const dla_run::ExportScope exporting(false);
        std::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// Closed standard descriptors are opened on /dev/null, so that the next file opened takes
// descriptor 3 or above and no stray write of a standard stream reaches it.
TEST(PrepareProcessTest, ClosedStandardDescriptorsGetDevNull) {
  EXPECT_EXIT(
      {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        dla_run::prepare_process();
        const int fd = ::open("/dev/null", O_RDONLY);
        const bool standardOpen =
            ::fcntl(STDIN_FILENO, F_GETFD) != -1 && ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
        std::_Exit(standardOpen && fd > STDERR_FILENO ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// OutputTarget: what a path holds before the commit, after it and after a failure, for every kind
// of thing a path can lead to.
#include "output_target.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "run_control.hpp"
#include "run_program.hpp"

namespace {

using testing_support::readFile;
using testing_support::TempDir;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the caller's next line reads or replaces it.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Walks subfolders too and names each entry relative to `dir`, folders included: a file in keep
// gives both "keep" and "keep/real.csv". A temporary file left beside a link's destination
// therefore shows up as well.
std::set<std::string> names(const std::filesystem::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    found.insert(entry.path().lexically_relative(dir).string());
  }
  return found;
}

// Writes `text` through `target`, as the programs do: open, write, close.
std::error_code fill(const dla_run::OutputTarget& target, const std::string& text) {
  std::error_code error;
  const int fd = target.open(error);
  // No descriptor exists on this path, so there is nothing to close; the reason that `open` stored
  // goes straight back to the caller.
  if (fd < 0) return error;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Saved before `close`, which may set errno itself and hide why the write failed.
  const int reason = errno;
  ::close(fd);
  return written ? std::error_code{} : std::error_code(reason, std::system_category());
}

// Follows links, so for a link it gives the mode of the file at the end. The mask drops the file
// type bits: a regular file with st_mode 0100640 yields 0640.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Uses `lstat` because `stat` would look through the link and describe its destination. A link
// that leads to nothing still counts as a link here.
bool is_link(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

struct PlaceCase {
  const char* name;
  std::function<void(const TempDir&)> setup;  // makes what the path "out.csv" leads to
  const char* file;                           // the file that must hold the output afterwards
  const char* old;                            // what it holds before the commit ("" for nothing)
  mode_t mode;                                // its permission bits afterwards (0: a new file's)
  std::set<std::string> after;                // every name in the folder afterwards
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
  *out << c.name;
}

class OutputPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

// `file` is where the text must end up, which differs from `path` when out.csv is a link. The old
// text is compared after the new text is fully written and closed, so only the commit can account
// for the change.
TEST_P(OutputPlaceTest, HoldsTheOldFileUntilTheCommitAndTheWholeNewOneAfter) {
  const PlaceCase& c = GetParam();
  TempDir dir;
  c.setup(dir);
  const std::string path = dir.file("out.csv");
  const std::string file = dir.file(c.file);
  dla_run::OutputTarget target;
  // An error_code converts to true when it holds an error, so ASSERT_FALSE here means success.
  ASSERT_FALSE(target.prepare(path));
  EXPECT_FALSE(target.direct());
  ASSERT_FALSE(fill(target, "x,y\n0,0\n"));
  EXPECT_EQ(readFile(file), c.old) << "replaced before the commit";
  ASSERT_FALSE(target.commit());
  EXPECT_EQ(readFile(file), "x,y\n0,0\n");
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022, a new file is expected to have 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(file), c.mode != 0 ? c.mode : 0666 & ~mask);
  // The sets must be equal, so a leftover temporary file fails the test just as a missing output
  // does.
  EXPECT_EQ(names(dir.path()), c.after);
  if (std::string(c.file) != "out.csv") {
    EXPECT_TRUE(is_link(path)) << "the link was replaced";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, OutputPlaceTest,
    ::testing::Values(PlaceCase{"NewFile", [](const TempDir&) {}, "out.csv", "", 0, {"out.csv"}},
                      PlaceCase{"ExistingFileKeepsItsMode",
                                [](const TempDir& d) {
                                  // The mode has to be set explicitly: under a common mask such as
                                  // 022 a new file would get 0644, so 0600 shows that the mode was
                                  // carried over from the old file.
                                  write(d.file("out.csv"), "old");
                                  ::chmod(d.file("out.csv").c_str(), 0600);
                                },
                                "out.csv",
                                "old",
                                0600,
                                {"out.csv"}},
                      PlaceCase{"LinkToAFileInAnotherFolder",
                                [](const TempDir& d) {
                                  std::filesystem::create_directory(d.file("keep"));
                                  write(d.file("keep/real.csv"), "old");
                                  ::chmod(d.file("keep/real.csv").c_str(), 0640);
                                  // A relative link is resolved from the folder that holds the
                                  // link, not from the working directory of the test.
                                  std::filesystem::create_symlink("keep/real.csv",
                                                                  d.file("out.csv"));
                                },
                                "keep/real.csv",
                                "old",
                                0640,
                                {"out.csv", "keep", "keep/real.csv"}},
                      PlaceCase{"LinkToNothing",
                                [](const TempDir& d) {
                                  // The link exists but its destination does not, so the commit
                                  // has to create new.csv and leave out.csv a link.
                                  std::filesystem::create_symlink("new.csv", d.file("out.csv"));
                                },
                                "new.csv",
                                "",
                                0,
                                {"out.csv", "new.csv"}},
                      PlaceCase{"ChainOfLinks",
                                [](const TempDir& d) {
                                  // Two hops of different kinds: out.csv leads to middle by an
                                  // absolute path, and middle to end.csv by a relative one. Both
                                  // links must survive, and the text lands in end.csv.
                                  std::filesystem::create_symlink(d.file("middle"),
                                                                  d.file("out.csv"));
                                  std::filesystem::create_symlink("end.csv", d.file("middle"));
                                },
                                "end.csv",
                                "",
                                0,
                                {"out.csv", "middle", "end.csv"}}),
    [](const auto& row) { return std::string(row.param.name); });

struct RefusalCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  const char* path;  // inside the test's folder
  int error;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class OutputRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The refusal must come from `prepare` itself, before anything is opened or written.
TEST_P(OutputRefusalTest, NamesTheReasonAndTouchesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  c.setup(dir);
  // Taken after the setup, so the folders and links that the case makes are part of the expected
  // state.
  const std::set<std::string> before = names(dir.path());
  dla_run::OutputTarget target;
  EXPECT_EQ(target.prepare(dir.file(c.path)), std::error_code(c.error, std::system_category()));
  EXPECT_EQ(names(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OutputRefusalTest,
    ::testing::Values(
        RefusalCase{"Directory",
                    [](const TempDir& d) { std::filesystem::create_directory(d.file("out")); },
                    "out", EISDIR},
        RefusalCase{"TrailingSlash", [](const TempDir&) {}, "out.csv/", EISDIR},
        RefusalCase{"MissingFolder", [](const TempDir&) {}, "missing/out.csv", ENOENT},
        RefusalCase{"LinkIntoAMissingFolder",
                    [](const TempDir& d) {
                      // The link itself is present; ENOENT comes from the folder it points into.
                      std::filesystem::create_symlink("missing/out.csv", d.file("out.csv"));
                    },
                    "out.csv", ENOENT},
        RefusalCase{"LinkLoop",
                    [](const TempDir& d) {
                      // a leads to b and b back to a, so following the links never reaches a file
                      // and the system's answer is ELOOP.
                      std::filesystem::create_symlink("b", d.file("a"));
                      std::filesystem::create_symlink("a", d.file("b"));
                    },
                    "a", ELOOP}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OutputTargetTest, DiscardKeepsTheOldFileAndLeavesNothingElse) {
  TempDir dir;
  const std::string path = dir.file("out.csv");
  write(path, "old");
  {
    // The inner scope runs the destructor before the checks below; declared outside it, the target
    // would still be alive when the folder is listed.
    dla_run::OutputTarget target;
    ASSERT_FALSE(target.prepare(path));
    ASSERT_FALSE(fill(target, "half"));
  }  // destroyed without a commit
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.csv"});
}

TEST(OutputTargetTest, DevicesAreWrittenInPlace) {
  dla_run::OutputTarget target;
  ASSERT_FALSE(target.prepare("/dev/null"));
  EXPECT_TRUE(target.direct());
  EXPECT_EQ(target.write_path(), "/dev/null");
  EXPECT_FALSE(fill(target, "x,y\n"));
  EXPECT_FALSE(target.commit());
  // The same target is prepared again for another path after its commit. /dev/full opens normally
  // but fails writes with ENOSPC, so the error expected below comes from the write and not from
  // the open.
  ASSERT_FALSE(target.prepare("/dev/full"));
  EXPECT_EQ(fill(target, "x,y\n"), std::error_code(ENOSPC, std::system_category()));
}

// A FIFO is opened only when its reader comes; an interruption ends the wait.
TEST(OutputTargetTest, FifoWaitsForItsReaderUntilInterrupted) {
  TempDir dir;
  const std::string fifo = dir.file("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dla_run::OutputTarget target;
  ASSERT_FALSE(target.prepare(fifo));
  EXPECT_TRUE(target.direct());

  std::string received;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread
  // while `fill` opens the writing end here. The reader sees the end of the text once `fill`
  // closes its descriptor.
  std::thread reader([&] { received = readFile(fifo); });
  EXPECT_FALSE(fill(target, "x,y\n0,0\n"));
  // The join must come before `received` is read, since the other thread assigns it.
  reader.join();
  EXPECT_EQ(received, "x,y\n0,0\n");

  // No reader is left, so this open would wait without end. Setting the variable directly stands
  // in for a delivered signal, and the open must then give up with EINTR.
  dla_run::detail::interruptSignal = SIGTERM;
  std::error_code error;
  EXPECT_EQ(target.open(error), -1);
  // The variable is shared by the whole process; left set, it would make later tests in the same
  // run look interrupted.
  dla_run::detail::interruptSignal = 0;
  EXPECT_EQ(error, std::error_code(EINTR, std::system_category()));
}

}  // namespace

// Output files are complete or absent: a failure leaves no temporary file and no damaged target.
#include "output_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "run_program.hpp"

namespace {

using dla_tools::OutputError;
using ::testing::HasSubstr;
using testing_support::readFile;
using testing_support::TempDir;

// Counts direct entries, hidden files and links included, so a temporary file left behind in the
// directory shows up as one too many.
std::size_t entries(const TempDir& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++count;
  }
  return count;
}

// The fallback text contains none of the parts the tests look for, so an action that succeeds
// fails the check. Exceptions of other types pass through and fail the test themselves.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const OutputError& error) {
    return error.what();
  }
  return "no OutputError";
}

TEST(OutputFile, ReplacesAnExistingFileAndLeavesNothingElse) {
  TempDir dir;
  const std::string path = dir.file("table.csv");
  dla_tools::write_text_atomically(path, "old\n");
  dla_tools::write_text_atomically(path, "new\n");
  EXPECT_EQ(readFile(path), "new\n");
  EXPECT_EQ(entries(dir), 1U);
}

// A link to nothing gets its file made, not replaced by one; a file keeps its permission bits.
TEST(OutputFile, WritesThroughLinksAndKeepsTheMode) {
  TempDir dir;
  const std::string link = dir.file("summary.png");
  // The relative target is resolved from the link's own directory, so the write must create
  // made.png beside it.
  std::filesystem::create_symlink("made.png", link);
  dla_tools::write_text_atomically(link, "new\n");
  // Renaming a finished file onto the link's own path would have turned it into a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(dir.file("made.png")), "new\n");
  const std::string kept = dir.file("table.csv");
  dla_tools::write_text_atomically(kept, "old\n");
  ::chmod(kept.c_str(), 0600);
  dla_tools::write_text_atomically(kept, "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permission bits to compare.
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  // The link, made.png and table.csv.
  EXPECT_EQ(entries(dir), 3U);
}

TEST(OutputFile, FailedWriterKeepsTheOldFileAndRemovesItsTemporary) {
  TempDir dir;
  const std::string path = dir.file("picture.png");
  dla_tools::write_text_atomically(path, "old");
  const std::string message = message_of([&] {
    dla_tools::write_file_atomically(path, [](const std::string& temp) {
      // The unnamed stream closes before the throw, so a partial temporary file is on disk when
      // the writer fails. The runtime_error must come out as an OutputError, or message_of would
      // not catch it.
      std::ofstream(temp) << "half a pic";
      throw std::runtime_error("out of paint");
    });
  });
  EXPECT_THAT(message, HasSubstr(path));
  EXPECT_THAT(message, HasSubstr("out of paint"));
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(entries(dir), 1U);
}

TEST(OutputFile, MissingDirectoryAndDirectoryTargetAreRefusedByName) {
  TempDir dir;
  const std::string missing = dir.file("no/such/dir/out.csv");
  EXPECT_THAT(message_of([&] { dla_tools::write_text_atomically(missing, "x"); }),
              HasSubstr(missing + ": No such file or directory"));
  EXPECT_THAT(message_of([&] { dla_tools::write_text_atomically(dir.path().string(), "x"); }),
              HasSubstr("Is a directory"));
  // Neither refusal may leave anything inside the directory, such as the missing parents or a
  // temporary file.
  EXPECT_EQ(entries(dir), 0U);
}

TEST(OutputFile, FullDeviceReportsTheSystemsReasonAndStaysADevice) {
  // On Linux, writes to /dev/full fail for lack of space, which tests a failing write without
  // filling a disk.
  EXPECT_THAT(message_of([] { dla_tools::write_text_atomically("/dev/full", "x"); }),
              HasSubstr("/dev/full: No space left on device"));
  struct stat info {};
  ASSERT_EQ(::stat("/dev/full", &info), 0);
  // Still a character device: the path was neither replaced by a regular file nor removed.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace

// The check, before the run, that the CSV file can be created; it never creates the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/program.hpp"
#include "run_program.hpp"

namespace {

using quillon::frontend::check_output;
using testing_support::fileExists;
using testing_support::TempDir;

// Sets up a fresh temporary directory for each test with a file, a subdirectory and two dangling
// links, then compares the error number of check_output for names in it with the expected errno
// value, 0 meaning accepted. The tests also look for files that the check might have left behind.
class FrontendOutputCheck : public ::testing::Test {
 protected:
  FrontendOutputCheck() {
    std::ofstream(dir.file("existing.csv")) << "x, y\n";
    std::filesystem::create_directory(dir.file("sub"));
    // Relative link targets resolve from the link's own directory. Both links dangle, but here the
    // parent directory is missing too, while new.csv lacks only the file itself.
    std::filesystem::create_symlink("nowhere/out.csv", dir.file("to-missing-dir"));
    std::filesystem::create_symlink("new.csv", dir.file("to-new-file"));
  }
  int errorFor(const std::string& name) { return check_output(dir.file(name)).value(); }

  TempDir dir;
};

TEST_F(FrontendOutputCheck, AcceptsWhatCanBeCreated) {
  EXPECT_EQ(errorFor("new.csv"), 0);
  EXPECT_EQ(errorFor("existing.csv"), 0);
  EXPECT_EQ(errorFor("sub/new.csv"), 0);
  EXPECT_EQ(errorFor("to-new-file"), 0);  // a link to a file that does not exist yet
  EXPECT_EQ(check_output("/dev/null").value(), 0);
  EXPECT_FALSE(fileExists(dir.file("new.csv")));
  EXPECT_FALSE(fileExists(dir.file("sub/new.csv")));
}

TEST_F(FrontendOutputCheck, RefusesWhatCannotBeCreated) {
  EXPECT_EQ(errorFor("missing/out.csv"), ENOENT);
  // A regular file stands where a directory is needed, hence ENOTDIR and not ENOENT.
  EXPECT_EQ(errorFor("existing.csv/out.csv"), ENOTDIR);
  EXPECT_EQ(errorFor("sub"), EISDIR);
  // The trailing slash names a directory, so this is refused although nothing called new-dir
  // exists.
  EXPECT_EQ(errorFor("new-dir/"), EISDIR);
  EXPECT_EQ(errorFor("to-missing-dir"), ENOENT);  // the link leads into a missing directory
  EXPECT_FALSE(fileExists(dir.file("missing")));
}

TEST_F(FrontendOutputCheck, RefusesWithoutWritePermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  ::chmod(dir.file("existing.csv").c_str(), 0444);
  ::chmod(dir.file("sub").c_str(), 0555);
  // An existing file needs write permission on the file itself. A new one, as in the next check,
  // needs it on the directory that would hold it.
  EXPECT_EQ(errorFor("existing.csv"), EACCES);
  EXPECT_EQ(errorFor("sub/new.csv"), EACCES);
  ::chmod(dir.file("sub").c_str(), 0755);
}

TEST(FrontendWriteFailureReport, GivesThePathTheSystemTextAndCode) {
  EXPECT_EQ(
      quillon::frontend::write_failure_report("missing/out.csv", {ENOENT, std::system_category()}),
      "Failed to write: \"missing/out.csv\": No such file or directory (os error 2)");
}

}  // namespace

// The two CSV forms: the bytes each writes, the replaced file, and the errors it returns.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include "engine_aliases.hpp"
#include "run_program.hpp"
#include "system/model/csv_writer.hpp"
#include "system/model/output_file.hpp"

namespace engine_testing {
namespace {

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::TempDir;

// Checks exported CSV byte for byte: an engine is built, given extra particles through Access
// instead of being stepped, exported to a temporary directory and read back. The first generation
// separates fields with a bare comma, the generic engine with a comma and a space, so most tests
// run both against separate expected strings. The last test drives CsvWriter and OutputFile
// directly, in the order open, serialize, flush, close.
class ExportTest : public ::testing::Test {
 protected:
  std::shared_ptr<Script> script = std::make_shared<Script>();
  TempDir dir;

  // Writes `engine`'s particles to a fresh file and returns its bytes.
  template <class E>
  std::string exported(const E& engine) {
    // The name is the same on each call, so a second call within one test relies on export_data
    // replacing the earlier file.
    const std::string path = dir.file("out.csv");
    // An error_code converts to true on failure. ASSERT_FALSE would not compile here, because it
    // returns void from a function that returns a string.
    EXPECT_FALSE(engine.export_data(path));
    return readFile(path);
  }
};

TEST_F(ExportTest, SeedParticleAloneGivesTwoLines) {
  EXPECT_EQ(exported(make_engine<FirstGenerationEngine>(script)), "x,y\n0,0\n");  // 8 bytes
  EXPECT_EQ(exported(make_engine<StepFirstEngine>(script)), "x, y\n0, 0\n");      // 10 bytes
}

TEST_F(ExportTest, RowsFollowFreezingOrderWithSignedValues) {
  auto first = make_engine<FirstGenerationEngine>(script);
  auto generic = make_engine<StepFirstEngine>(script);
  // The cells are in no sorted order, so a writer that sorted its rows would fail.
  for (auto [x, y] : {Cell{-12, 5}, Cell{3, -7}, Cell{-800, 799}}) {
    Access::place(first, quillon::system::grid::Position{x, y});
    Access::place(generic, StepFirstEngine::Position{x, y});
  }
  EXPECT_EQ(exported(first), "x,y\n0,0\n-12,5\n3,-7\n-800,799\n");
  EXPECT_EQ(exported(generic), "x, y\n0, 0\n-12, 5\n3, -7\n-800, 799\n");
}

// More rows than one 8192-byte buffer holds: the blocks join without a gap or a repeat.
TEST_F(ExportTest, FirstFormSpansSeveralBuffers) {
  auto engine = make_engine<FirstGenerationEngine>(script);
  std::string expected = "x,y\n0,0\n";
  for (std::int32_t i = 1; i <= 3000; ++i) {
    // x runs from -799 to 799 and repeats after 1599 rows, by when y has fallen by 228 or 229, so
    // no two rows match and a lost or doubled block shows. For i = 3000 the row is 602,-428.
    const std::int32_t x = i % 1599 - 799, y = -(i / 7);
    Access::place(engine, quillon::system::grid::Position{x, y});
    expected += std::to_string(x) + "," + std::to_string(y) + "\n";
  }
  // Keeps the test meaningful if the buffer grows: the output must need at least three buffers.
  ASSERT_GT(expected.size(), 2 * quillon::system::model::CsvWriter::kBufferSize);
  EXPECT_EQ(exported(engine), expected);
}

TEST_F(ExportTest, ExistingFileIsReplaced) {
  const std::string path = dir.file("out.csv");
  {
    quillon::system::model::OutputFile file;
    ASSERT_FALSE(file.open(path));
    // Longer than either export, so leftover bytes would show after the new text.
    ASSERT_FALSE(file.write(std::string(100, 'z')));
    ASSERT_FALSE(file.close());
  }
  ASSERT_FALSE(make_engine<StepFirstEngine>(script).export_data(path));
  EXPECT_EQ(readFile(path), "x, y\n0, 0\n");
  ASSERT_FALSE(make_engine<FirstGenerationEngine>(script).export_data(path));
  EXPECT_EQ(readFile(path), "x,y\n0,0\n");
}

TEST_F(ExportTest, MissingDirectoryFailsWithoutCreatingAnything) {
  const std::string missing = dir.file("missing");
  const std::string path = missing + "/out.csv";
  const std::error_code a = make_engine<FirstGenerationEngine>(script).export_data(path);
  const std::error_code b = make_engine<StepFirstEngine>(script).export_data(path);
  // Equality covers the category as well as the number.
  EXPECT_EQ(a, std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(b, std::error_code(ENOENT, std::system_category()));
  EXPECT_FALSE(fileExists(missing));
}

TEST_F(ExportTest, FailedWriteReturnsTheSystemError) {
  const std::error_code full(ENOSPC, std::system_category());
  // On Linux this device opens normally and fails writes with ENOSPC, which reaches the error path
  // after a successful open.
  EXPECT_EQ(make_engine<FirstGenerationEngine>(script).export_data("/dev/full"), full);
  EXPECT_EQ(make_engine<StepFirstEngine>(script).export_data("/dev/full"), full);
}

// A record with a text field: quoted only where the text needs it, inner quotes doubled.
struct Note {
  int id;
  std::string_view text;
  // The order must match fields(). The comma in the second name makes the header need quoting too.
  static constexpr std::array<std::string_view, 2> kFieldNames{"id", "text, in full"};
  std::tuple<int, std::string_view> fields() const { return {id, text}; }
};

TEST_F(ExportTest, WriterQuotesOnlyFieldsThatNeedIt) {
  const std::string path = dir.file("notes.csv");
  quillon::system::model::OutputFile file;
  ASSERT_FALSE(file.open(path));
  quillon::system::model::CsvWriter writer(file);
  for (const Note& note :
       {Note{1, "plain"}, Note{2, "a,b"}, Note{3, "say \"hi\""}, Note{4, "two\nlines"}}) {
    ASSERT_FALSE(writer.serialize(note));
  }
  // Must come before the close, while buffered rows can still reach the file.
  ASSERT_FALSE(writer.flush());
  ASSERT_FALSE(file.close());
  EXPECT_EQ(readFile(path),
            "id,\"text, in full\"\n1,plain\n2,\"a,b\"\n3,\"say \"\"hi\"\"\"\n4,\"two\nlines\"\n");
}

}  // namespace
}  // namespace engine_testing

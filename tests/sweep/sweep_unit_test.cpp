// The pieces of lattice-sweep that need no running program: reading the sweep's values, expanding
// them into named tasks, the JSON lines of the folder, shell quoting of the batch script, and the
// ensemble statistics of a folder whose numbers are known by hand.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "cluster.hpp"
#include "folder.hpp"
#include "json.hpp"
#include "run_program.hpp"
#include "slurm.hpp"
#include "summary.hpp"
#include "task.hpp"

namespace dla_sweep {
namespace {

using testing_support::TempDir;

// The plot draws text, and cairo keeps the fonts it found cached for the life of the process;
// handing them back at the end keeps the leak checker's report about this code alone.
class FontCacheRelease : public testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const testing::Environment* const font_cache_release =
    testing::AddGlobalTestEnvironment(new FontCacheRelease);

Program program_named(const std::string& name) {
  return describe_program("/opt/dla/bin/" + name);
}

// --- Reading the values of a sweep -----------------------------------------------------------

struct SeedCase {
  std::string text;
  bool valid;
  Seed first, last;
};

void PrintTo(const SeedCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class SeedRangeTest : public testing::TestWithParam<SeedCase> {};

TEST_P(SeedRangeTest, ReadsOrRefuses) {
  const SeedCase& c = GetParam();
  if (!c.valid) {
    try {
      parse_seed_range(c.text);
      FAIL() << "accepted " << c.text;
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find("--seeds"), std::string::npos) << error.what();
    }
    return;
  }
  const SeedRange range = parse_seed_range(c.text);
  EXPECT_EQ(range.first, c.first);
  EXPECT_EQ(range.last, c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, SeedRangeTest,
    testing::Values(
        // Typical values.
        SeedCase{"1..20", true, 1, 20}, SeedCase{"7", true, 7, 7}, SeedCase{"-3..4", true, -3, 4},
        SeedCase{"+5..+6", true, 5, 6},
        // Boundary cases.
        SeedCase{"-9223372036854775808..9223372036854775807", true, INT64_MIN, INT64_MAX},
        SeedCase{"4..4", true, 4, 4},
        // The generic programs take seeds up to 2^64 - 1.
        SeedCase{"9223372036854775808", true, Seed::above_zero(9223372036854775808ULL),
                 Seed::above_zero(9223372036854775808ULL)},
        SeedCase{"18446744073709551614..18446744073709551615", true,
                 Seed::above_zero(18446744073709551614ULL),
                 Seed::above_zero(18446744073709551615ULL)},
        // Refused.
        SeedCase{"5..1", false, 0, 0}, SeedCase{"", false, 0, 0}, SeedCase{"1..", false, 0, 0},
        SeedCase{"..3", false, 0, 0}, SeedCase{"1-20", false, 0, 0}, SeedCase{"+-5", false, 0, 0},
        SeedCase{"1..2..3", false, 0, 0}, SeedCase{"18446744073709551616", false, 0, 0},
        SeedCase{"-9223372036854775809", false, 0, 0}, SeedCase{"--1", false, 0, 0},
        SeedCase{"1.5", false, 0, 0}));

TEST(SweepValuesTest, StickProbabilitiesLieInTheHalfOpenUnitInterval) {
  EXPECT_EQ(parse_stick_list({"1", "0.5", "1e-3"}), (std::vector<double>{1, 0.5, 0.001}));
  for (const char* bad : {"0", "-0.5", "1.5", "nan", "inf", "0.5x", "", " 0.5"}) {
    EXPECT_THROW(parse_stick_list({bad}), UsageError) << bad;
  }
  EXPECT_THROW(parse_stick_list({}), UsageError);
}

TEST(SweepValuesTest, SizesArePositiveCounts) {
  EXPECT_EQ(parse_size_list({"1", "+5000"}), (std::vector<std::int64_t>{1, 5000}));
  for (const char* bad : {"0", "-5", "12abc", "3.9", ""}) {
    EXPECT_THROW(parse_size_list({bad}), UsageError) << bad;
  }
}

// --- Expansion and names ---------------------------------------------------------------------

TEST(ExpandTest, CoversEveryCombinationSizesThenSticksThenSeeds) {
  Sweep sweep{program_named("lattice-ref-stick"), {1, 3}, {1, 0.5}, {500, 20}};
  const std::vector<Task> tasks = expand(sweep);
  ASSERT_EQ(tasks.size(), 12u);
  EXPECT_EQ(tasks[0].name, "lattice-ref-stick_seed1_stick1_size500");
  EXPECT_EQ(tasks[2].name, "lattice-ref-stick_seed3_stick1_size500");
  EXPECT_EQ(tasks[3].name, "lattice-ref-stick_seed1_stick0.5_size500");
  EXPECT_EQ(tasks[11].name, "lattice-ref-stick_seed3_stick0.5_size20");
  EXPECT_EQ(tasks[11].path, "/opt/dla/bin/lattice-ref-stick");
  EXPECT_EQ(task_arguments(tasks[3], "out.csv"),
            (std::vector<std::string>{"1", "500", "0.5", "out.csv"}));
}

TEST(ExpandTest, DropsRepeatedValuesAndGivesEveryTaskItsOwnName) {
  Sweep sweep{program_named("lattice-model-04"), {0, 9}, {0.1, 0.1, 1}, {100, 100}};
  const std::vector<Task> tasks = expand(sweep);
  ASSERT_EQ(tasks.size(), 20u);
  std::set<std::string> names;
  for (const Task& task : tasks) names.insert(task.name);
  EXPECT_EQ(names.size(), tasks.size());
}

// The largest seeds of the generic programs, which no signed 64-bit number holds.
TEST(ExpandTest, GenericSeedsReachTheTopOfTheUnsignedRange) {
  const Seed top = Seed::above_zero(18446744073709551615ULL);
  const Seed below = Seed::above_zero(18446744073709551614ULL);
  const std::vector<Task> tasks =
      expand(Sweep{program_named("lattice-model-04"), {below, top}, {1e-40}, {10}});
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1].name, "lattice-model-04_seed18446744073709551615_stick1e-40_size10");
  EXPECT_EQ(task_arguments(tasks[1], "c.csv")[0], "18446744073709551615");
  EXPECT_EQ(task_from_json(parse_json_object(task_json(tasks[1]).str())).seed, top);
  // A range across zero counts both sides.
  EXPECT_EQ(expand(Sweep{program_named("x"), {-2, 2}, {1}, {10}}).size(), 5u);
}

TEST(ExpandTest, TheAlwaysStickingProgramTakesNoStickArgument) {
  Sweep sweep{program_named("lattice-ref"), {42, 42}, {1}, {5000}};
  const std::vector<Task> tasks = expand(sweep);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "lattice-ref_seed42_stick1_size5000");
  EXPECT_EQ(task_arguments(tasks[0], "c.csv"), (std::vector<std::string>{"42", "5000", "c.csv"}));
}

TEST(ExpandTest, LatticeGrowTakesNamedOptions) {
  Sweep sweep{program_named("lattice-grow"), {7, 7}, {0.1}, {1000000}};
  const std::vector<Task> tasks = expand(sweep);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(task_arguments(tasks[0], "c.csv"),
            (std::vector<std::string>{"--seed", "7", "--particles", "1000000", "--stick", "0.1",
                                      "--out", "c.csv"}));
}

TEST(ExpandTest, StickProbabilitiesAppearInTheirShortestExactForm) {
  EXPECT_EQ(task_name("lattice-model-12", 7, 0.1, 10), "lattice-model-12_seed7_stick0.1_size10");
  EXPECT_EQ(task_name("x", -2, 1e-5, 1), "x_seed-2_stick1e-05_size1");
  // A program name becomes a plain file name.
  EXPECT_EQ(task_name("my sim/..", 1, 1, 1), "my_sim_.._seed1_stick1_size1");
}

struct RefusalCase {
  std::string program;
  SeedRange seeds;
  std::vector<double> sticks;
  std::vector<std::int64_t> sizes;
  std::string argument;  // the argument the message must name
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.program << " seeds " << c.seeds.first << ".." << c.seeds.last;
}

class ExpandRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ExpandRefusalTest, NamesTheArgument) {
  const RefusalCase& c = GetParam();
  try {
    expand(Sweep{program_named(c.program), c.seeds, c.sticks, c.sizes});
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(c.argument), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ExpandRefusalTest,
    testing::Values(
        // lattice-ref always sticks.
        RefusalCase{"lattice-ref", {1, 2}, {1, 0.5}, {10}, "--stick"},
        // The reference family reads a 32-bit signed seed and particle count.
        RefusalCase{"lattice-ref-stick", {1, 2147483648LL}, {1}, {10}, "--seeds"},
        RefusalCase{"lattice-hybrid-2", {-2147483649LL, 0}, {1}, {10}, "--seeds"},
        RefusalCase{"lattice-ref-stick", {1, 1}, {1}, {2147483648LL}, "--sizes"},
        // The generic family reads an unsigned seed.
        RefusalCase{"lattice-model-01", {-1, 3}, {1}, {10}, "--seeds"},
        // A sweep of absurd size is a typo.
        RefusalCase{"lattice-model-01", {0, INT64_MAX}, {1}, {10}, "--seeds"},
        RefusalCase{"x", {INT64_MIN, INT64_MAX}, {1}, {10}, "--seeds"},
        RefusalCase{"x", {0, Seed::above_zero(9223372036854775808ULL)}, {1}, {10}, "--seeds"},
        // Each family reads the stick probability its own way: 1e-50 is 0 in single precision,
        // 1e-310 underflows a double.
        RefusalCase{"lattice-model-04", {1, 1}, {1, 1e-50}, {10}, "--stick"},
        RefusalCase{"lattice-hybrid-1", {1, 1}, {1e-310}, {10}, "--stick"},
        RefusalCase{"lattice-model-01",
                    {1, 100000},
                    {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1},
                    {1, 2},
                    "--seeds"}));

// Seed ranges and the seeds in them that give the program the same run.
struct SameRunCase {
  std::string program;
  SeedRange seeds;
  std::vector<std::vector<Seed>> same;
};

void PrintTo(const SameRunCase& c, std::ostream* out) {
  *out << c.program << " seeds " << c.seeds.first << ".." << c.seeds.last;
}

class SameRunTest : public testing::TestWithParam<SameRunCase> {};

TEST_P(SameRunTest, FindsTheSeedsThatAliasAndRefusesTheSweep) {
  const SameRunCase& c = GetParam();
  const Program program = program_named(c.program);
  EXPECT_EQ(seeds_with_the_same_run(program, c.seeds), c.same);
  const Sweep sweep{program, c.seeds, {1}, {10}};
  if (c.same.empty()) {
    EXPECT_EQ(expand(sweep).size(), c.seeds.first.count_to(c.seeds.last));
    return;
  }
  try {
    expand(sweep);
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("--seeds: ", 0), 0u) << message;
    EXPECT_NE(message.find("the same run: " + c.same[0][0].text()), std::string::npos) << message;
  }
}

constexpr std::int64_t kInt32Min = INT32_MIN;
constexpr std::int64_t kInt32Max = INT32_MAX;

INSTANTIATE_TEST_SUITE_P(
    Ranges, SameRunTest,
    testing::Values(
        // The reference generator takes 0 as 1, reads -1 and -2 as 2^32 - 1 and 2^32 - 2, and
        // reduces modulo 2^31 - 1.
        SameRunCase{"lattice-ref", {0, 2}, {{0, 1}}},
        SameRunCase{"lattice-ref-stick", {-3, 1}, {{-2, -1, 0, 1}}},
        SameRunCase{"lattice-hybrid-1", {kInt32Max - 1, kInt32Max}, {}},
        SameRunCase{"lattice-hybrid-2", {kInt32Max - 2, kInt32Max}, {}},
        SameRunCase{"lattice-hybrid-3", {1, 1}, {}},
        SameRunCase{"lattice-ref-stick", {2, 1000}, {}},
        SameRunCase{"lattice-ref-stick", {-1000, -3}, {}}, SameRunCase{"lattice-ref", {-3, -3}, {}},
        SameRunCase{"lattice-ref", {kInt32Min, kInt32Min + 1}, {}},
        SameRunCase{"lattice-hybrid-1", {-3, 3}, {{-2, -1, 0, 1}}},
        SameRunCase{"lattice-ref", {kInt32Max, kInt32Max}, {}},
        // Every seed of the other programs is a run of its own, or no two runs are alike.
        SameRunCase{"lattice-model-04", {0, 1000}, {}},
        SameRunCase{"lattice-model-07", {0, 1000}, {}}, SameRunCase{"x", {-1, 1}, {}}));

TEST(ProgramTest, FamiliesFollowTheProgramName) {
  EXPECT_EQ(program_named("lattice-ref").family, Family::reference);
  EXPECT_FALSE(program_named("lattice-ref").takes_stick);
  EXPECT_EQ(program_named("lattice-hybrid-3").family, Family::reference);
  EXPECT_TRUE(program_named("lattice-hybrid-3").takes_stick);
  EXPECT_EQ(program_named("lattice-model-07").family, Family::generic);
  EXPECT_EQ(program_named("lattice-model-7").family, Family::other);
  EXPECT_EQ(program_named("lattice-reference").family, Family::other);
}

TEST(ProgramTest, APathMustBeAnExecutableFile) {
  TempDir dir;
  EXPECT_EQ(resolve_program("/bin/sh").path, "/bin/sh");
  EXPECT_THROW(resolve_program(dir.file("missing")), UsageError);
  EXPECT_THROW(resolve_program(dir.path().string() + "/"), UsageError);
  EXPECT_THROW(resolve_program("no-such-program-anywhere"), UsageError);
  // The path is written into JSON lines that must read back.
  const std::string latin1 = dir.file("sim\xe9");
  std::filesystem::copy_file("/bin/sh", latin1);
  EXPECT_THROW(resolve_program(latin1), UsageError);
}

// --- The folder's JSON lines -----------------------------------------------------------------

TEST(JsonTest, ObjectsReadBackFieldForField) {
  JsonObject object;
  object.add("text", "quote \" backslash \\ line\nfeed \x01")
      .add("big", std::int64_t{-9223372036854775807 - 1})
      .add("half", 0.5)
      .add("nothing", std::nan(""))
      .add("yes", true);
  const JsonFields fields = parse_json_object(object.str());
  EXPECT_EQ(fields.string("text"), "quote \" backslash \\ line\nfeed \x01");
  EXPECT_EQ(fields.int64("big"), INT64_MIN);
  EXPECT_EQ(fields.number("half"), 0.5);
  EXPECT_TRUE(std::isnan(fields.number("nothing")));
  EXPECT_THROW(fields.string("half"), JsonError);
  EXPECT_THROW(fields.int64("missing"), JsonError);
  EXPECT_EQ(parse_json_object(R"({"u":"\u00e9\ud83d\ude00"})").string("u"),
            "\xc3\xa9\xf0\x9f\x98\x80");
}

// Numbers keep the text the folder's files have always had: the shortest that reads back.
TEST(JsonTest, NumbersAreWrittenInTheirShortestExactForm) {
  JsonObject object;
  object.add("one", 1.0)
      .add("big", 123000000.0)
      .add("small", 1e-4)
      .add("third", 1.0 / 3)
      .add("inf", INFINITY)
      .add("top", std::uint64_t{18446744073709551615ULL})
      .add("low", std::int64_t{-9223372036854775807 - 1})
      .add("text", "\xc3\xa9\x01")
      .add_null("none");
  EXPECT_EQ(object.str(),
            R"({"one":1,"big":1.23e+08,"small":1e-04,"third":0.3333333333333333,"inf":null,)"
            R"("top":18446744073709551615,"low":-9223372036854775808,"text":")"
            "\xc3\xa9"
            R"(\u0001","none":null})");
}

TEST(JsonTest, RefusesWhatIsNotOneFlatObject) {
  for (const char* bad :
       {"", "[]", "{\"a\":1", "{\"a\":1} x", "{\"a\":{}}", "{\"a\":1,\"a\":2}", "{a:1}",
        "{\"a\":\"\\ud800\"}", "{\"a\":\"tab\there\"}", "{\"a\":[1]}", "{\"a\":\"\xe9\"}"}) {
    EXPECT_THROW(parse_json_object(bad), JsonError) << bad;
  }
}

TEST(TaskLineTest, RoundTripsAndRefusesANameItsParametersDoNotGive) {
  const Task task = expand(Sweep{program_named("lattice-model-12"),
                                 {18446744073709551LL, 18446744073709551LL},
                                 {0.3},
                                 {250000}})[0];
  const Task back = task_from_json(parse_json_object(task_json(task).str()));
  EXPECT_EQ(back.name, task.name);
  EXPECT_EQ(back.path, task.path);
  EXPECT_EQ(back.seed, task.seed);
  EXPECT_EQ(back.stick, task.stick);
  EXPECT_EQ(back.size, task.size);
  EXPECT_TRUE(back.takes_stick);

  // A task file edited so that a task would write outside its folder is refused.
  std::string line = task_json(task).str();
  line.replace(line.find(task.name), task.name.size(), "../../etc/passwd");
  EXPECT_THROW(task_from_json(parse_json_object(line)), JsonError);
}

// --- The batch script ------------------------------------------------------------------------

class ShellQuoteTest : public testing::TestWithParam<std::string> {};

// The quoted text, read back by a real shell, is the text itself: nothing in it runs.
TEST_P(ShellQuoteTest, AShellReadsBackExactlyTheText) {
  TempDir dir;
  const std::string& text = GetParam();
  const std::string script =
      "cd " + shell_quote(dir.path().string()) + " && printf %s " + shell_quote(text);
  const auto result = testing_support::runProgram("/bin/sh", {"-c", script});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, text);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the shell ran part of the text";
}

INSTANTIATE_TEST_SUITE_P(Texts, ShellQuoteTest,
                         testing::Values("/plain/path", "with space", "it's", "'", "''",
                                         "$(touch x)", "`touch x`", "a;touch x", "\"$HOME\"",
                                         "back\\slash", "new\nline", "*", "-n", ""));

TEST(BatchScriptTest, RunsTheArrayLineThroughLatticeSweep) {
  const std::string script =
      batch_script("/opt/bin/lattice-sweep", "/data/it's here/slurm-1.tasks");
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_NE(
      script.find("exec '/opt/bin/lattice-sweep' run-task '/data/it'\\''s here/slurm-1.tasks' "
                  "\"$SLURM_ARRAY_TASK_ID\"\n"),
      std::string::npos)
      << script;
}

TEST(BatchScriptTest, SbatchGetsTheArrayAndThePassedThroughOptions) {
  SlurmOptions options{"short", "00:10:00", 4, true};
  EXPECT_EQ(sbatch_arguments(options, 8, "/f", "slurm-1-%a.out", "/f/slurm-1.sh"),
            (std::vector<std::string>{"--array=0-7%4", "--job-name=lattice-sweep", "--parsable",
                                      "--chdir=/f", "--output=slurm-1-%a.out", "--partition=short",
                                      "--time=00:10:00", "--wait", "/f/slurm-1.sh"}));
  EXPECT_EQ(sbatch_arguments(SlurmOptions{}, 1, "/f", "o", "s")[0], "--array=0-0");
}

// --- Ensemble statistics ---------------------------------------------------------------------

TEST(MeanErrorTest, SampleStandardErrorOfTheMean) {
  const MeanError m = mean_and_error({1, 2, 3});
  EXPECT_DOUBLE_EQ(m.mean, 2.0);
  EXPECT_DOUBLE_EQ(m.stderr_, 1.0 / std::sqrt(3.0));  // sd 1 over √3
  EXPECT_EQ(m.count, 3u);
  // Undefined values stay out; one value has a mean and no error; none has neither.
  const MeanError one = mean_and_error({std::nan(""), 4});
  EXPECT_EQ(one.mean, 4.0);
  EXPECT_TRUE(std::isnan(one.stderr_));
  EXPECT_TRUE(std::isnan(mean_and_error({}).mean));
}

// A folder laid out by hand: clusters whose particle counts and radii of gyration are known,
// plus a task of every other state.
class SummaryFolderTest : public testing::Test {
 protected:
  using Points = std::vector<std::pair<int, int>>;

  void SetUp() override { folder_ = std::make_unique<Folder>(dir_.path().string(), false); }

  Task add(const std::string& program, std::int64_t seed, double stick, std::int64_t size) {
    Task task;
    task.program = program;
    task.path = "/opt/dla/bin/" + program;
    task.seed = seed;
    task.stick = stick;
    task.size = size;
    task.name = task_name(program, seed, stick, size);
    tasks_.push_back(task);
    return task;
  }

  void finish(const Task& task, State state, const Points& points) {
    std::string csv = "x,y\n";
    for (const auto& [x, y] : points) csv += std::to_string(x) + "," + std::to_string(y) + "\n";
    write_text_atomically(folder_->csv(task), csv);
    TaskStatus status{state, 0, 0, 1.0, "", ""};
    status.particles = static_cast<std::int64_t>(points.size());
    status.bytes = static_cast<std::int64_t>(csv.size());
    folder_->write_status(task, status);
  }

  Summary summarize() {
    folder_->write_manifest(tasks_);
    return summarize_folder(*folder_, 3);
  }

  // The cluster file of a task as the analysis library measures it at `particles` particles.
  dla_tools::Analysis analysis_of(const Task& task, std::size_t particles) const {
    std::vector<dla_tools::Point> cluster = dla_tools::read_cluster_csv(folder_->csv(task));
    cluster.resize(std::min(particles, cluster.size()));
    return dla_tools::analyze(cluster);
  }

  // A filled disc, the seed first and then by distance (as if it had grown outwards).
  static Points disc(int radius) {
    Points points{{0, 0}};
    for (int r2 = 1; r2 <= radius * radius; ++r2)
      for (int x = -radius; x <= radius; ++x)
        for (int y = -radius; y <= radius; ++y)
          if (x * x + y * y == r2) points.push_back({x, y});
    return points;
  }

  static Points line(int length) {
    Points points;
    for (int x = 0; x < length; ++x) points.push_back({x, 0});
    return points;
  }

  // 2k + 1 sites in a row with the seed in the middle, by distance from it.
  static Points centred_line(int k) {
    Points points{{0, 0}};
    for (int x = 1; x <= k; ++x) {
      points.push_back({x, 0});
      points.push_back({-x, 0});
    }
    return points;
  }

  TempDir dir_;
  std::unique_ptr<Folder> folder_;
  std::vector<Task> tasks_;
};

TEST_F(SummaryFolderTest, MeansAndErrorsMatchTheHandComputedValues) {
  // Group stick 0.5, size 2: radii of gyration 1, 2, 3 and 4 (two particles 2r apart), the last
  // one stopped at the lattice edge; then a failure and a task that never ran, which are counted
  // but not measured.
  finish(add("sim", 1, 0.5, 2), State::done, {{0, 0}, {2, 0}});
  finish(add("sim", 2, 0.5, 2), State::done, {{0, 0}, {0, -4}});
  finish(add("sim", 3, 0.5, 2), State::done, {{0, 0}, {6, 0}});
  finish(add("sim", 4, 0.5, 2), State::edge, {{0, 0}, {8, 0}});
  folder_->write_status(add("sim", 5, 0.5, 2), TaskStatus{State::failed, 1, 0, 0.1, "bad", ""});
  add("sim", 6, 0.5, 2);
  // Group stick 1, size 4: one unit square (radius of gyration √0.5), a damaged CSV and one that
  // holds fewer particles than its task and its status say (a file replaced behind the sweep).
  finish(add("sim", 1, 1, 4), State::done, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  const Task damaged = add("sim", 2, 1, 4);
  finish(damaged, State::done, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  write_text_atomically(folder_->csv(damaged), "x,y\n0,0\n1,0\n0,1\n1,one\n");
  const Task shorter = add("sim", 4, 1, 4);
  finish(shorter, State::done, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  write_text_atomically(folder_->csv(shorter), "x,y\n0,0\n1,0\n0,1\n");
  // A CSV under a "done" status that lost its file is unfinished, not a cluster.
  const Task lost = add("sim", 3, 1, 4);
  finish(lost, State::done, {{0, 0}});
  std::filesystem::remove(folder_->csv(lost));

  const Summary summary = summarize();
  ASSERT_EQ(summary.groups.size(), 2u);
  const GroupSummary& half = summary.groups[0];
  EXPECT_EQ(half.stick, 0.5);
  EXPECT_EQ(half.measured_at, 2u);
  EXPECT_EQ(half.clusters, 4u);
  EXPECT_EQ(half.edge_stops, 1u);
  EXPECT_EQ(half.failed, 1u);
  EXPECT_EQ(half.unfinished, 1u);
  EXPECT_NEAR(half.radius_of_gyration.mean, 2.5, 1e-12);
  EXPECT_NEAR(half.radius_of_gyration.stderr_, std::sqrt(5.0 / 3.0) / 2.0, 1e-12);
  EXPECT_EQ(half.radius_of_gyration.count, 4u);
  // Two particles fit no dimension.
  EXPECT_TRUE(std::isnan(half.mass_radius.mean));
  EXPECT_EQ(half.mass_radius.count, 0u);

  const GroupSummary& one = summary.groups[1];
  EXPECT_EQ(one.stick, 1.0);
  EXPECT_EQ(one.clusters, 1u);
  EXPECT_EQ(one.failed, 2u);
  EXPECT_EQ(one.unfinished, 1u);
  EXPECT_NEAR(one.radius_of_gyration.mean, std::sqrt(0.5), 1e-12);
  EXPECT_TRUE(std::isnan(one.radius_of_gyration.stderr_));
  ASSERT_EQ(summary.problems.size(), 2u);
  EXPECT_NE(summary.problems[0].find(damaged.name + ".csv"), std::string::npos)
      << summary.problems[0];
  EXPECT_NE(summary.problems[1].find(shorter.name +
                                     ".csv: does not match its task: it holds 3 particles, the "
                                     "task asks for 4 and its status records 4"),
            std::string::npos)
      << summary.problems[1];

  // The tables say the same; undefined numbers are empty in CSV and null in JSON.
  const std::vector<std::string> rows = testing_support::splitLines(summary_csv(summary));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "program,stick_probability,size,radial,measured_at,clusters,edge_stops,failed,"
            "unfinished,growth_beta,growth_beta_stderr,growth_beta_clusters,growth_dimension,"
            "growth_dimension_stderr,growth_dimension_clusters,mass_radius_dimension,"
            "mass_radius_dimension_stderr,mass_radius_dimension_clusters,box_counting_dimension,"
            "box_counting_dimension_stderr,box_counting_dimension_clusters,radius_of_gyration,"
            "radius_of_gyration_stderr,radius_of_gyration_clusters");
  EXPECT_EQ(rows[1], "sim,0.5,2,,2,4,1,1,1,,,0,,,0,,,0,,,0,2.5,0.6454972243679028,4");
  EXPECT_EQ(rows[2], "sim,1,4,,4,1,0,2,1,,,0,,,0,,,0,,,0,0.7071067811865476,,1");
  const std::string json = summary_json(summary);
  EXPECT_NE(json.find("\"stick_probability\":1,\"size\":4,\"radial\":null,\"measured_at\":4,"
                      "\"clusters\":1"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"radius_of_gyration_stderr\":null"), std::string::npos);

  // The plot's format follows the file's extension.
  for (const auto& [name, begins] :
       {std::pair{"summary.png", "\x89PNG"}, {"summary.svg", "<?xml"}, {"summary.pdf", "%PDF-"}}) {
    plot_summary(summary, dir_.file(name));
    EXPECT_EQ(testing_support::readFile(dir_.file(name)).rfind(begins, 0), 0u) << name;
  }
  EXPECT_THROW(plot_summary(summary, dir_.file("summary.jpg")), std::invalid_argument);
}

// A cluster that stopped at the lattice edge counts at the size it reached: the whole row is
// measured there, every cluster as it was at that many particles.
TEST_F(SummaryFolderTest, EdgeStopsAreMeasuredWithTheOthersAtTheCommonSize) {
  finish(add("sim", 1, 1, 6), State::done, line(6));
  finish(add("sim", 2, 1, 6), State::done, {{0, 0}, {0, 1}, {0, 2}, {9, 9}, {9, 8}, {8, 9}});
  finish(add("sim", 3, 1, 6), State::edge, line(3));
  const Summary summary = summarize();
  ASSERT_EQ(summary.groups.size(), 1u);
  const GroupSummary& g = summary.groups[0];
  EXPECT_EQ(g.size, 6);
  EXPECT_EQ(g.measured_at, 3u);
  EXPECT_EQ(g.clusters, 3u);
  EXPECT_EQ(g.edge_stops, 1u);
  // Three sites in a row: Rg = √(2/3), for all three clusters at 3 particles.
  EXPECT_NEAR(g.radius_of_gyration.mean, std::sqrt(2.0 / 3.0), 1e-12);
  EXPECT_NEAR(g.radius_of_gyration.stderr_, 0.0, 1e-12);
}

// Each measure is averaged over the clusters that have it, and says how many those are: here a
// DLA cluster without a box-counting scaling range beside a disc of the same size with one.
TEST_F(SummaryFolderTest, EveryMeasureCountsTheClustersThatHaveIt) {
  const std::vector<dla_tools::Point> grown =
      dla_tools::read_cluster_csv(DLA_TESTDATA_DIR "/clusters/ref_seed1_edge.csv");
  Points dla;
  for (const dla_tools::Point& p : grown) dla.push_back({p.x, p.y});
  Points round = disc(100);
  round.resize(dla.size());
  const Task a = add("sim", 1, 1, 29076);
  const Task b = add("sim", 2, 1, 29076);
  finish(a, State::done, dla);
  finish(b, State::done, round);

  const Summary summary = summarize();
  ASSERT_EQ(summary.groups.size(), 1u);
  const GroupSummary& g = summary.groups[0];
  EXPECT_EQ(g.clusters, 2u);
  EXPECT_EQ(g.radial, true);
  EXPECT_EQ(g.growth.count, 2u);
  EXPECT_EQ(g.mass_radius.count, 2u);
  EXPECT_EQ(g.radius_of_gyration.count, 2u);
  ASSERT_EQ(g.box_counting.count, 1u);
  // The means are the library's numbers: the box-counting one is the disc's alone.
  const dla_tools::Analysis of_a = analysis_of(a, g.measured_at);
  const dla_tools::Analysis of_b = analysis_of(b, g.measured_at);
  ASSERT_EQ(of_a.box_counting.fit.status, dla_tools::FitStatus::no_scaling_range);
  EXPECT_DOUBLE_EQ(g.box_counting.mean, of_b.box_counting.fit.dimension);
  EXPECT_DOUBLE_EQ(g.mass_radius.mean,
                   (of_a.mass_radius.dimension + of_b.mass_radius.dimension) / 2);
  EXPECT_DOUBLE_EQ(g.growth_beta.mean, (of_a.growth.beta + of_b.growth.beta) / 2);
  EXPECT_DOUBLE_EQ(g.radius_of_gyration.mean,
                   (of_a.radius_of_gyration + of_b.radius_of_gyration) / 2);
  EXPECT_NEAR(g.box_counting.mean, 2.0, 0.03);

  // Every table carries the counts; the text shows the one that differs.
  const std::vector<std::string> rows = testing_support::splitLines(summary_csv(summary));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1].find(",2,,1,"), std::string::npos) << rows[1];  // the disc's box D alone
  EXPECT_NE(summary_json(summary).find("\"box_counting_dimension_clusters\":1,"),
            std::string::npos);
  EXPECT_NE(summary_text(summary).find(" [1]"), std::string::npos) << summary_text(summary);
}

// Clusters that grew to one side of their seed are kept apart from the radial ones; the tasks
// without a cluster are counted on the first row.
TEST_F(SummaryFolderTest, OneSidedClustersFormARowOfTheirOwn) {
  Points fan{{0, 0}};
  for (int x = 1; x <= 10; ++x)
    for (int y = 1; y <= 10; ++y) fan.push_back({x, y});
  Points round = disc(10);
  round.resize(fan.size());
  finish(add("sim", 1, 1, 101), State::done, fan);
  finish(add("sim", 2, 1, 101), State::done, round);
  add("sim", 3, 1, 101);
  const Summary summary = summarize();
  ASSERT_EQ(summary.groups.size(), 2u);
  EXPECT_EQ(summary.groups[0].radial, true);
  EXPECT_EQ(summary.groups[0].clusters, 1u);
  EXPECT_EQ(summary.groups[0].unfinished, 1u);
  EXPECT_EQ(summary.groups[1].radial, false);
  EXPECT_EQ(summary.groups[1].clusters, 1u);
  EXPECT_EQ(summary.groups[1].unfinished, 0u);
  EXPECT_GT(summary.groups[1].radius_of_gyration.mean, 0.0);
  EXPECT_NE(summary_text(summary).find("one-sided"), std::string::npos);
}

// A sweep over sizes fits log Rg against log N over the sizes: lines of N sites have
// Rg = √((N² − 1) / 12). Sizes too small to judge whether a cluster is radial join the others.
TEST_F(SummaryFolderTest, ASweepOverSizesFitsTheRadiusOfGyrationAgainstTheSize) {
  for (const int n : {51, 101, 201}) {
    finish(add("sim", 1, 1, n), State::done, centred_line(n / 2));
    finish(add("sim", 2, 1, n), State::done, centred_line(n / 2));
  }
  finish(add("other", 1, 1, 51), State::done, centred_line(25));  // one size: no series
  const Summary summary = summarize();
  ASSERT_EQ(summary.size_series.size(), 1u);
  const SizeSeries& series = summary.size_series[0];
  EXPECT_EQ(series.program, "sim");
  ASSERT_EQ(series.points.size(), 3u);
  std::vector<double> xs, ys;
  for (const double n : {51.0, 101.0, 201.0}) {
    xs.push_back(std::log(n));
    ys.push_back(0.5 * std::log((n * n - 1) / 12));
  }
  const double mean_x = (xs[0] + xs[1] + xs[2]) / 3, mean_y = (ys[0] + ys[1] + ys[2]) / 3;
  double sxx = 0, sxy = 0;
  for (int i = 0; i < 3; ++i) {
    sxx += (xs[i] - mean_x) * (xs[i] - mean_x);
    sxy += (xs[i] - mean_x) * (ys[i] - mean_y);
  }
  EXPECT_NEAR(series.slope, sxy / sxx, 1e-12);
  EXPECT_GT(series.slope_fit_stderr, 0.0);
  EXPECT_LT(series.slope_fit_stderr, 1e-3);
  EXPECT_NE(summary_text(summary).find("sim, stick 1: Rg ~ N^"), std::string::npos);
  const std::string png = dir_.file("summary-size.png");
  plot_size_series(summary, png);
  EXPECT_EQ(testing_support::readFile(png).substr(1, 3), "PNG");
}

TEST(SummaryTest, AFolderWithoutAManifestIsNoSweep) {
  TempDir dir;
  EXPECT_THROW(summarize_folder(Folder(dir.path().string(), false), 1), FolderError);
}

TEST(ManifestTest, MergingKeepsOldTasksAndAddsNewOnesOnce) {
  const Program program = program_named("lattice-ref-stick");
  const std::vector<Task> first = expand(Sweep{program, {1, 2}, {1}, {10}});
  const std::vector<Task> second = expand(Sweep{program, {2, 3}, {1}, {10}});
  const std::vector<Task> merged = merge_tasks(first, second);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].seed, 1);
  EXPECT_EQ(merged[2].seed, 3);

  TempDir dir;
  const Folder folder(dir.path().string(), false);
  folder.write_manifest(merged, {merged[1].name});
  const std::vector<Task> back = folder.read_manifest();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].name, merged[1].name);
  EXPECT_NE(testing_support::readFile(folder.file(kManifestName)).find("\"state\":\"submitted\""),
            std::string::npos);
}

}  // namespace
}  // namespace dla_sweep

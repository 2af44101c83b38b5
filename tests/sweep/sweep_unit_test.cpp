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
  std::int64_t first, last;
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
        // Refused.
        SeedCase{"5..1", false, 0, 0}, SeedCase{"", false, 0, 0}, SeedCase{"1..", false, 0, 0},
        SeedCase{"..3", false, 0, 0}, SeedCase{"1-20", false, 0, 0}, SeedCase{"+-5", false, 0, 0},
        SeedCase{"1..2..3", false, 0, 0}, SeedCase{"9223372036854775808", false, 0, 0},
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

TEST(ExpandTest, TheAlwaysStickingProgramTakesNoStickArgument) {
  Sweep sweep{program_named("lattice-ref"), {42, 42}, {1}, {5000}};
  const std::vector<Task> tasks = expand(sweep);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "lattice-ref_seed42_stick1_size5000");
  EXPECT_EQ(task_arguments(tasks[0], "c.csv"), (std::vector<std::string>{"42", "5000", "c.csv"}));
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
        RefusalCase{"lattice-model-01",
                    {1, 100000},
                    {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1},
                    {1, 2},
                    "--seeds"}));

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

TEST(JsonTest, RefusesWhatIsNotOneFlatObject) {
  for (const char* bad : {"", "[]", "{\"a\":1", "{\"a\":1} x", "{\"a\":{}}", "{\"a\":1,\"a\":2}",
                          "{a:1}", "{\"a\":\"\\ud800\"}", "{\"a\":\"tab\there\"}"}) {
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

  void finish(const Task& task, State state, const std::vector<std::pair<int, int>>& points) {
    std::string csv = "x,y\n";
    for (const auto& [x, y] : points) csv += std::to_string(x) + "," + std::to_string(y) + "\n";
    write_text_atomically(folder_->csv(task), csv);
    folder_->write_status(task, TaskStatus{state, 0, 0, 1.0, "", ""});
  }

  Summary summarize() {
    folder_->write_manifest(tasks_);
    return summarize_folder(*folder_, 3);
  }

  TempDir dir_;
  std::unique_ptr<Folder> folder_;
  std::vector<Task> tasks_;
};

TEST_F(SummaryFolderTest, MeansAndErrorsMatchTheHandComputedValues) {
  // Group stick 0.5, size 2: radii of gyration 1, 2 and 3 (two particles 2r apart); then an edge
  // stop, a failure and a task that never ran, none of which enters the means.
  finish(add("sim", 1, 0.5, 2), State::done, {{0, 0}, {2, 0}});
  finish(add("sim", 2, 0.5, 2), State::done, {{0, 0}, {0, -4}});
  finish(add("sim", 3, 0.5, 2), State::done, {{0, 0}, {6, 0}});
  finish(add("sim", 4, 0.5, 2), State::edge, {{0, 0}});
  folder_->write_status(add("sim", 5, 0.5, 2), TaskStatus{State::failed, 1, 0, 0.1, "bad", ""});
  add("sim", 6, 0.5, 2);
  // Group stick 1, size 4: one unit square (radius of gyration √0.5) and a damaged CSV.
  finish(add("sim", 1, 1, 4), State::done, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  const Task damaged = add("sim", 2, 1, 4);
  finish(damaged, State::done, {});
  write_text_atomically(folder_->csv(damaged), "x,y\n0,zero\n");
  // A CSV under a "done" status that lost its file is unfinished, not a cluster.
  const Task lost = add("sim", 3, 1, 4);
  finish(lost, State::done, {{0, 0}});
  std::filesystem::remove(folder_->csv(lost));

  const Summary summary = summarize();
  ASSERT_EQ(summary.groups.size(), 2u);
  const GroupSummary& half = summary.groups[0];
  EXPECT_EQ(half.stick, 0.5);
  EXPECT_EQ(half.clusters, 3u);
  EXPECT_EQ(half.edge_stops, 1u);
  EXPECT_EQ(half.failed, 1u);
  EXPECT_EQ(half.unfinished, 1u);
  EXPECT_NEAR(half.radius_of_gyration.mean, 2.0, 1e-12);
  EXPECT_NEAR(half.radius_of_gyration.stderr_, 0.5773502691896258, 1e-12);
  EXPECT_EQ(half.particles.mean, 2.0);
  EXPECT_EQ(half.particles.stderr_, 0.0);
  // Two particles fit no dimension.
  EXPECT_TRUE(std::isnan(half.mass_radius.mean));

  const GroupSummary& one = summary.groups[1];
  EXPECT_EQ(one.stick, 1.0);
  EXPECT_EQ(one.clusters, 1u);
  EXPECT_EQ(one.failed, 1u);
  EXPECT_EQ(one.unfinished, 1u);
  EXPECT_NEAR(one.radius_of_gyration.mean, std::sqrt(0.5), 1e-12);
  EXPECT_TRUE(std::isnan(one.radius_of_gyration.stderr_));
  ASSERT_EQ(summary.problems.size(), 1u);
  EXPECT_NE(summary.problems[0].find(damaged.name + ".csv"), std::string::npos)
      << summary.problems[0];

  // The tables say the same; undefined numbers are empty in CSV and null in JSON.
  const std::vector<std::string> rows = testing_support::splitLines(summary_csv(summary));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "program,stick_probability,size,clusters,edge_stops,failed,unfinished,"
            "mass_radius_dimension,mass_radius_dimension_stderr,box_counting_dimension,"
            "box_counting_dimension_stderr,radius_of_gyration,radius_of_gyration_stderr,"
            "particles,particles_stderr");
  EXPECT_EQ(rows[1], "sim,0.5,2,3,1,1,1,,,,,2,0.5773502691896258,2,0");
  EXPECT_EQ(rows[2], "sim,1,4,1,0,1,1,,,,,0.7071067811865476,,4,");
  const std::string json = summary_json(summary);
  EXPECT_NE(json.find("\"stick_probability\":1,\"size\":4,\"clusters\":1"), std::string::npos);
  EXPECT_NE(json.find("\"radius_of_gyration_stderr\":null"), std::string::npos);

  // The plot's format follows the file's extension.
  for (const auto& [name, begins] :
       {std::pair{"summary.png", "\x89PNG"}, {"summary.svg", "<?xml"}, {"summary.pdf", "%PDF-"}}) {
    plot_summary(summary, dir_.file(name));
    EXPECT_EQ(testing_support::readFile(dir_.file(name)).rfind(begins, 0), 0u) << name;
  }
  EXPECT_THROW(plot_summary(summary, dir_.file("summary.jpg")), std::invalid_argument);
}

// The dimensions are the analysis library's, averaged: each field lands in its own column.
TEST_F(SummaryFolderTest, DimensionsAreTheMeansOfEachClustersFits) {
  std::vector<std::vector<std::pair<int, int>>> discs;
  for (const int radius : {150, 200}) {
    std::vector<std::pair<int, int>> disc{{0, 0}};
    for (int x = -radius; x <= radius; ++x)
      for (int y = -radius; y <= radius; ++y)
        if (x * x + y * y <= radius * radius && (x != 0 || y != 0)) disc.push_back({x, y});
    discs.push_back(disc);
  }
  finish(add("disc", 1, 1, 1), State::done, discs[0]);
  finish(add("disc", 2, 1, 1), State::done, discs[1]);
  std::vector<std::pair<int, int>> line;
  for (int x = 0; x <= 400; ++x) line.push_back({x, 0});
  finish(add("line", 1, 1, 1), State::done, line);

  const Summary summary = summarize();
  ASSERT_EQ(summary.groups.size(), 2u);
  std::vector<dla_tools::Analysis> each;
  for (const auto& name : {tasks_[0].name, tasks_[1].name})
    each.push_back(dla_tools::analyze(dla_tools::read_cluster_csv(dir_.file(name + ".csv"))));
  const GroupSummary& disc = summary.groups[0];
  EXPECT_DOUBLE_EQ(disc.mass_radius.mean,
                   (each[0].mass_radius.dimension + each[1].mass_radius.dimension) / 2);
  EXPECT_DOUBLE_EQ(disc.box_counting.mean,
                   (each[0].box_counting.dimension + each[1].box_counting.dimension) / 2);
  EXPECT_DOUBLE_EQ(disc.radius_of_gyration.mean,
                   (each[0].radius_of_gyration + each[1].radius_of_gyration) / 2);
  EXPECT_NEAR(disc.mass_radius.mean, 2.0, 0.1);
  EXPECT_GT(disc.mass_radius.stderr_, 0.0);
  EXPECT_NEAR(summary.groups[1].mass_radius.mean, 1.0, 0.1);
  EXPECT_NEAR(summary.groups[1].box_counting.mean, 1.0, 0.1);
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

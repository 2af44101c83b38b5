// lattice-render and lattice-analyze as a user runs them: the files they write, what they print,
// and how they refuse bad input (exit status, message, no output file left behind).
#include <cairo.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cluster_file.hpp"
#include "run_program.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;

const std::string kRender = PROGRAM_LATTICE_RENDER;
const std::string kAnalyze = PROGRAM_LATTICE_ANALYZE;
const std::string kSweep = PROGRAM_LATTICE_SWEEP;
const std::string kPrlimit = "/usr/bin/prlimit";
const std::string kGrown = DLA_TESTDATA_DIR "/clusters/ref_seed1_edge.csv";

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A PNG read back through cairo; width 0 if it is not a PNG.
class Png {
 public:
  explicit Png(const std::string& path)
      : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  bool valid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return valid() ? cairo_image_surface_get_width(surface_) : 0; }
  int height() const { return valid() ? cairo_image_surface_get_height(surface_) : 0; }
  // The pixel as 0xRRGGBB.
  std::uint32_t at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xffffff;
  }

 private:
  cairo_surface_t* surface_;
};

// An L of four cells, the seed first and the corner last; with no margin it spans 3 x 2 cells.
//   row y=1:  . . D
//   row y=0:  A B C      (A the seed, D the last particle)
constexpr const char* kSmallCluster = "x,y\n0,0\n1,0\n2,0\n2,1\n";

TEST(RenderProgram, PictureHasTheFittedSizeAndColoursByArrival) {
  TempDir dir;
  write(dir.file("c.csv"), kSmallCluster);
  const auto run =
      runProgram(kRender, {dir.file("c.csv"), dir.file("c.png"), "--size", "300", "--margin", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const Png png(dir.file("c.png"));
  ASSERT_TRUE(png.valid());
  EXPECT_EQ(png.width(), 300);  // 3 cells of 100 pixels
  EXPECT_EQ(png.height(), 200);
  EXPECT_EQ(png.at(50, 150), 0x440154U);   // the seed: the start of viridis
  EXPECT_EQ(png.at(250, 50), 0xfde725U);   // the last particle: its end
  EXPECT_EQ(png.at(50, 50), 0x101014U);    // an empty cell: the dark background
  EXPECT_NE(png.at(150, 150), 0x440154U);  // the second particle is further along the map
}

struct RenderStyle {
  const char* label;
  std::vector<std::string> options;
  std::uint32_t first, last, background;
};

// Test names show the label, not the bytes of the row.
void PrintTo(const RenderStyle& row, std::ostream* out) {
  *out << row.label;
}

class RenderStyles : public ::testing::TestWithParam<RenderStyle> {};

TEST_P(RenderStyles, OptionsChooseTheColours) {
  TempDir dir;
  write(dir.file("c.csv"), kSmallCluster);
  std::vector<std::string> args{
      dir.file("c.csv"), dir.file("c.png"), "--size", "30", "--margin", "0"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const auto run = runProgram(kRender, args);
  ASSERT_EQ(run.status, 0) << run.err;
  const Png png(dir.file("c.png"));
  ASSERT_EQ(png.width(), 30);
  EXPECT_EQ(png.at(5, 15), GetParam().first);
  EXPECT_EQ(png.at(25, 5), GetParam().last);
  EXPECT_EQ(png.at(5, 5), GetParam().background);
}

INSTANTIATE_TEST_SUITE_P(
    RenderProgram, RenderStyles,
    ::testing::Values(RenderStyle{"magma_light",
                                  {"--colormap", "magma", "--background", "light"},
                                  0x000004,
                                  0xfcfdbf,
                                  0xffffff},
                      RenderStyle{"inferno", {"-c", "inferno"}, 0x000004, 0xfcffa4, 0x101014},
                      RenderStyle{"plasma", {"-c", "plasma"}, 0x0d0887, 0xf0f921, 0x101014},
                      RenderStyle{"cividis", {"-c", "cividis"}, 0x00204d, 0xffea46, 0x101014},
                      RenderStyle{"single_colour",
                                  {"--color", "#C03020", "-b", "#000000"},
                                  0xc03020,
                                  0xc03020,
                                  0x000000}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(RenderProgram, GrownClusterFitsTheSizeWithItsMargin) {
  TempDir dir;
  const auto run = runProgram(kRender, {kGrown, dir.file("c.png"), "-s", "400"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Png png(dir.file("c.png"));
  // The extent is 631 x 710 cells; a margin of 5 % of 710 on each side keeps the aspect.
  EXPECT_EQ(png.height(), 400);
  EXPECT_NEAR(png.width(), 400.0 * (631 + 72) / (710 + 72), 1.0);
  EXPECT_EQ(png.at(0, 0), 0x101014U);
  EXPECT_EQ(png.at(png.width() / 2, 2), 0x101014U);
}

// The PNG of a fixed cluster is the one lattice-render wrote before it learnt other formats.
TEST(RenderProgram, PngOfAFixedClusterKeepsItsBytes) {
  TempDir dir;
  const std::vector<std::string> lines = testing_support::splitLines(readFile(kGrown));
  std::string first300;
  for (std::size_t i = 0; i <= 300; ++i) first300 += lines.at(i) + "\n";
  write(dir.file("c.csv"), first300);
  const auto run = runProgram(kRender, {dir.file("c.csv"), dir.file("c.png"), "--size", "97"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(readFile(dir.file("c.png")) ==
              readFile(DLA_TESTDATA_DIR "/pictures/ref_seed1_first300_size97.png"));
}

struct PictureFile {
  const char* label;
  const std::string* program;
  std::vector<std::string> args;   // "@" is the picture's path
  std::string begins;              // the format's signature
  std::vector<std::string> holds;  // its page size (the picture's width and height) and more
};

void PrintTo(const PictureFile& row, std::ostream* out) {
  *out << row.label;
}

class PictureFormats : public ::testing::TestWithParam<PictureFile> {};

// The extension chooses the format, whatever its case; a vector page has the size in points that
// the PNG has in pixels (the small cluster at 300 is 300 x 200, the plot 900 x 1110).
TEST_P(PictureFormats, ExtensionChoosesTheFormat) {
  TempDir dir;
  write(dir.file("c.csv"), kSmallCluster);
  const std::string picture = dir.file(GetParam().label);
  std::vector<std::string> args{dir.file("c.csv")};
  for (const auto& arg : GetParam().args) args.push_back(arg == "@" ? picture : arg);
  const auto run = runProgram(*GetParam().program, args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = readFile(picture);
  EXPECT_EQ(bytes.substr(0, GetParam().begins.size()), GetParam().begins);
  for (const auto& part : GetParam().holds) EXPECT_THAT(bytes, HasSubstr(part));
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

INSTANTIATE_TEST_SUITE_P(
    ToolPrograms, PictureFormats,
    ::testing::Values(
        PictureFile{"c.png",
                    &kRender,
                    {"@", "-s", "300", "-m", "0"},
                    kPngSignature,
                    {std::string("\0\0\x01\x2c\0\0\0\xc8", 8)}},  // IHDR: 300 x 200
        // The SVG names its colours in percent: the seed's red (0x44) and the last particle's.
        PictureFile{"c.svg",
                    &kRender,
                    {"@", "-s", "300", "-m", "0"},
                    "<?xml",
                    {"width=\"300pt\" height=\"200pt\"", "26.666667%", "99.215686%"}},
        PictureFile{"C.PDF",
                    &kRender,
                    {"@", "-s", "300", "-m", "0"},
                    "%PDF-",
                    {"/MediaBox [ 0 0 300 200 ]"}},
        PictureFile{"bar.svg", &kRender, {"@", "-s", "300", "--colorbar"}, "<?xml", {"<svg"}},
        PictureFile{
            "plot.svg", &kAnalyze, {"--plot", "@"}, "<?xml", {"width=\"900pt\" height=\"1110pt\""}},
        PictureFile{
            "plot.pdf", &kAnalyze, {"--plot", "@"}, "%PDF-", {"/MediaBox [ 0 0 900 1110 ]"}}),
    [](const auto& row) {
      std::string name = row.param.label;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// The colour bar stands beside the cluster, which keeps its pixels, and runs from the first
// particle's colour at the bottom to the last one's at the top.
TEST(RenderProgram, ColourBarMapsArrivalOrderBesideTheCluster) {
  TempDir dir;
  write(dir.file("c.csv"), kSmallCluster);
  const auto run = runProgram(kRender, {dir.file("c.csv"), dir.file("c.png"), "--size", "300",
                                        "--margin", "0", "--colorbar"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Png png(dir.file("c.png"));
  ASSERT_TRUE(png.valid());
  EXPECT_GT(png.width(), 330);
  EXPECT_EQ(png.height(), 200);
  EXPECT_EQ(png.at(50, 150), 0x440154U);
  EXPECT_EQ(png.at(250, 50), 0xfde725U);
  // The bar: one text height (9 pixels here) right of the cluster and above and below it.
  const auto near = [](std::uint32_t pixel, std::uint32_t colour) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((pixel >> shift) & 0xff) -
                   static_cast<int>((colour >> shift) & 0xff)) > 12)
        return false;
    }
    return true;
  };
  EXPECT_PRED2(near, png.at(313, 188), 0x440154U);
  EXPECT_PRED2(near, png.at(313, 12), 0xfde725U);
  EXPECT_PRED2(near, png.at(313, 100), 0x21918cU);  // the middle of viridis
}

TEST(AnalyzeProgram, PrintsTheMeasurementsWithTheirRanges) {
  const auto run = runProgram(kAnalyze, {kGrown});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("particles            29076\n"));
  EXPECT_THAT(run.out, HasSubstr("extent               x -345 ... 285, y -392 ... 317"));
  EXPECT_THAT(run.out, HasSubstr("max radius           392.00"));
  EXPECT_THAT(run.out, HasSubstr("radii of gyration from the seed\n"));
  EXPECT_THAT(run.out, HasSubstr("slope of log Rg(n) on log n, n = 1579 ... 29076 ("));
  EXPECT_THAT(run.out, HasSubstr("slope of log N(r) on log r, r = 10.4 ... "));
  EXPECT_THAT(run.out, HasSubstr("D box counting       no scaling range: "));
  // Errors are called what they are; nothing reads as an uncertainty of the cluster's dimension.
  EXPECT_THAT(run.out, HasSubstr(" (fit SE 0."));
  EXPECT_THAT(run.out, Not(HasSubstr("+/-")));
  EXPECT_EQ(run.err, "");
}

TEST(AnalyzeProgram, JsonTableAndPlotTogether) {
  TempDir dir;
  const auto run = runProgram(
      kAnalyze, {kGrown, "--json", "--table", dir.file("t.csv"), "--plot", dir.file("p.png")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"particles\":29076,", 0), 0U);
  EXPECT_THAT(run.out, HasSubstr("\"radial\":true"));
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(testing_support::splitLines(run.out).size(), 1U);
  const std::string table = readFile(dir.file("t.csv"));
  EXPECT_EQ(table.rfind("table,size,value,window,local_dimension\nmass_radius,1,", 0), 0U);
  EXPECT_THAT(table, HasSubstr("\nbox_count,8,"));
  EXPECT_THAT(table, HasSubstr("\ngrowth,29076,"));
  const Png plot(dir.file("p.png"));
  EXPECT_EQ(plot.width(), 900);
  EXPECT_EQ(plot.height(), 1110);
}

// The fit ranges asked for are the ones fitted and printed.
TEST(AnalyzeProgram, FitsOverTheRangesAskedFor) {
  const auto run = runProgram(kAnalyze, {kGrown, "--json", "--r-min", "20", "--r-max", "80",
                                         "--n-min", "2000", "--n-max", "20000"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto number_after = [&](const std::string& key) {
    const auto at = run.out.find("\"" + key + "\":");
    return at == std::string::npos ? -1.0 : std::stod(run.out.substr(at + key.size() + 3));
  };
  EXPECT_GE(number_after("r_min"), 20.0);
  EXPECT_LE(number_after("r_max"), 80.0);
  EXPECT_GE(number_after("n_min"), 2000.0);
  EXPECT_LE(number_after("n_max"), 20000.0);
}

// A cluster that grew to one side of its seed is flagged, on the error stream and in JSON.
TEST(AnalyzeProgram, WarnsAboutAOneSidedCluster) {
  TempDir dir;
  std::string csv = "x,y\n0,0\n";
  for (int x = 1; x <= 12; ++x)
    for (int y = 1; y <= 12; ++y) csv += std::to_string(x) + "," + std::to_string(y) + "\n";
  write(dir.file("fan.csv"), csv);
  const auto run = runProgram(kAnalyze, {dir.file("fan.csv"), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"radial\":false"));
  EXPECT_THAT(run.err, HasSubstr("lattice-analyze: warning: " + dir.file("fan.csv") +
                                 ": the centre of mass lies "));
  EXPECT_THAT(run.err, HasSubstr("grew to one side"));
}

struct BadRun {
  const char* label;
  const std::string* program;
  std::vector<std::string> args;  // "@" stands for the test's temporary folder + "/"
  int status;
  std::vector<std::string> message;  // parts of the error stream, "@" as in args
  std::vector<std::string> absent;   // files that must not exist afterwards
};

// Test names show the label, not the bytes of the row.
void PrintTo(const BadRun& row, std::ostream* out) {
  *out << row.label;
}

std::string expand(const std::string& text, const TempDir& dir) {
  std::string out;
  for (const char c : text) out += c == '@' ? dir.path().string() + "/" : std::string(1, c);
  return out;
}

class BadInput : public ::testing::TestWithParam<BadRun> {};

TEST_P(BadInput, ClearMessageDocumentedStatusAndNoOutputFile) {
  TempDir dir;
  write(dir.file("good.csv"), kSmallCluster);
  write(dir.file("header.csv"), "x, y\n");
  write(dir.file("broken.csv"), "x,y\n0,0\n3;4\n");
  write(dir.file("empty.csv"), "");
  write(dir.file("float.npy"), dla_tools::cluster_npy_bytes({{0, 0}}).replace(21, 3, "<f8"));
  std::filesystem::create_directory(dir.file("folder.png"));  // a directory named like a picture
  std::vector<std::string> args;
  for (const auto& arg : GetParam().args) args.push_back(expand(arg, dir));
  const auto run = runProgram(*GetParam().program, args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  const std::string tool = std::filesystem::path(*GetParam().program).filename().string();
  EXPECT_EQ(run.err.rfind(tool + ": ", 0), 0U) << run.err;
  for (const auto& part : GetParam().message) EXPECT_THAT(run.err, HasSubstr(expand(part, dir)));
  EXPECT_EQ(run.out, "");
  for (const auto& file : GetParam().absent) EXPECT_FALSE(fileExists(expand(file, dir))) << file;
  // Nothing but the inputs: no temporary file left beside an output.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 6U);
}

INSTANTIATE_TEST_SUITE_P(
    ToolPrograms, BadInput,
    ::testing::Values(
        // Usage errors: status 2.
        BadRun{"render_no_arguments", &kRender, {}, 2, {"CLUSTER.csv is required"}, {}},
        BadRun{"render_size_zero",
               &kRender,
               {"@good.csv", "@p.png", "--size", "0"},
               2,
               {"--size: \"0\" is not a whole number from 1 to 16384"},
               {"@p.png"}},
        BadRun{"render_size_not_a_number",
               &kRender,
               {"@good.csv", "@p.png", "--size", "abc"},
               2,
               {"--size: \"abc\" is not a whole number from 1 to 16384"},
               {"@p.png"}},
        BadRun{"render_size_hexadecimal",
               &kRender,
               {"@good.csv", "@p.png", "--size", "0x10"},
               2,
               {"--size: \"0x10\""},
               {"@p.png"}},
        BadRun{"render_unknown_colormap",
               &kRender,
               {"@good.csv", "@p.png", "-c", "rainbow"},
               2,
               {"rainbow"},
               {"@p.png"}},
        BadRun{"render_colour_and_map",
               &kRender,
               {"@good.csv", "@p.png", "-c", "magma", "--color", "#ffffff"},
               2,
               {"excludes"},
               {"@p.png"}},
        BadRun{"render_colour_bar_of_one_colour",
               &kRender,
               {"@good.csv", "@p.png", "--color", "#ffffff", "--colorbar"},
               2,
               {"excludes"},
               {"@p.png"}},
        BadRun{"render_unknown_format",
               &kRender,
               {"@good.csv", "@p.jpg"},
               2,
               {"PICTURE: \"@p.jpg\" does not end in .png, .svg or .pdf"},
               {"@p.jpg"}},
        BadRun{"render_no_extension",
               &kRender,
               {"@good.csv", "@p"},
               2,
               {"PICTURE: \"@p\" does not end in .png, .svg or .pdf"},
               {"@p"}},
        BadRun{"analyze_plot_unknown_format",
               &kAnalyze,
               {"@good.csv", "--plot", "@p.gif"},
               2,
               {"--plot: \"@p.gif\" does not end in .png, .svg or .pdf"},
               {"@p.gif"}},
        BadRun{"render_margin_nan",
               &kRender,
               {"@good.csv", "@p.png", "--margin", "nan"},
               2,
               {"--margin"},
               {"@p.png"}},
        BadRun{"render_margin_minus_nan",
               &kRender,
               {"@good.csv", "@p.png", "-m", "-nan"},
               2,
               {"--margin"},
               {"@p.png"}},
        BadRun{"render_empty_picture_path", &kRender, {"@good.csv", ""}, 2, {"PICTURE"}, {}},
        BadRun{"analyze_empty_table_path",
               &kAnalyze,
               {"@good.csv", "--table", ""},
               2,
               {"--table: the path is empty"},
               {}},
        BadRun{"render_bad_colour",
               &kRender,
               {"@good.csv", "@p.png", "--color", "red"},
               2,
               {"red"},
               {"@p.png"}},
        BadRun{"analyze_no_arguments", &kAnalyze, {}, 2, {"CLUSTER.csv is required"}, {}},
        BadRun{"analyze_unknown_option", &kAnalyze, {"@good.csv", "--csv"}, 2, {"--csv"}, {}},
        BadRun{"analyze_r_min_not_below_r_max",
               &kAnalyze,
               {"@good.csv", "--r-min", "30", "--r-max", "30"},
               2,
               {"--r-min must be below --r-max"},
               {}},
        BadRun{"analyze_n_min_not_below_n_max",
               &kAnalyze,
               {"@good.csv", "--n-min", "500", "--n-max", "100"},
               2,
               {"--n-min must be below --n-max"},
               {}},
        BadRun{"analyze_negative_radius",
               &kAnalyze,
               {"@good.csv", "--r-min", "-1"},
               2,
               {"--r-min: \"-1\" is not a radius above 0 in lattice units"},
               {}},
        BadRun{"analyze_infinite_radius",
               &kAnalyze,
               {"@good.csv", "--r-max", "inf"},
               2,
               {"--r-max: \"inf\" is not a radius above 0"},
               {}},
        BadRun{"analyze_one_particle_range",
               &kAnalyze,
               {"@good.csv", "--n-min", "1"},
               2,
               {"--n-min: \"1\" is not a whole number from 2 to"},
               {}},
        BadRun{"analyze_table_over_input",
               &kAnalyze,
               {"@good.csv", "--table", "@good.csv"},
               2,
               {"is the cluster file itself"},
               {}},
        // Input errors: status 1.
        BadRun{"render_missing_file",
               &kRender,
               {"@absent.csv", "@p.png"},
               1,
               {"lattice-render: cannot read @absent.csv: No such file or directory"},
               {"@p.png"}},
        BadRun{"render_directory",
               &kRender,
               {"@folder.png", "@p.png"},
               1,
               {"cannot read @folder.png: Is a directory"},
               {"@p.png"}},
        BadRun{"render_broken_row",
               &kRender,
               {"@broken.csv", "@p.png"},
               1,
               {"@broken.csv: line 3: expected \",\" after x: \"3;4\""},
               {"@p.png"}},
        BadRun{"render_empty_cluster",
               &kRender,
               {"@header.csv", "@p.png"},
               1,
               {"@header.csv: no particles"},
               {"@p.png"}},
        BadRun{"render_empty_file",
               &kRender,
               {"@empty.csv", "@p.png"},
               1,
               {"@empty.csv: empty file"},
               {"@p.png"}},
        BadRun{"analyze_missing_file",
               &kAnalyze,
               {"@absent.csv"},
               1,
               {"lattice-analyze: cannot read @absent.csv: No such file or directory"},
               {}},
        BadRun{"analyze_broken_row",
               &kAnalyze,
               {"@broken.csv", "--plot", "@p.png"},
               1,
               {"@broken.csv: line 3:"},
               {"@p.png"}},
        BadRun{
            "analyze_empty_cluster", &kAnalyze, {"@header.csv", "--json"}, 1, {"no particles"}, {}},
        // A .npy cluster of floating-point values.
        BadRun{"render_float_npy",
               &kRender,
               {"@float.npy", "@p.png"},
               1,
               {"@float.npy: dtype '<f8'"},
               {"@p.png"}},
        BadRun{"analyze_float_npy", &kAnalyze, {"@float.npy"}, 1, {"@float.npy: dtype '<f8'"}, {}},
        // Devices that never end: refused at their first line, not read forever.
        BadRun{"render_endless_zeros",
               &kRender,
               {"/dev/zero", "@p.png"},
               1,
               {"/dev/zero: line 1: longer than 4096 bytes"},
               {"@p.png"}},
        BadRun{"analyze_endless_zeros",
               &kAnalyze,
               {"/dev/zero", "--json"},
               1,
               {"/dev/zero: line 1: longer than 4096 bytes"},
               {}},
        BadRun{
            "analyze_random_bytes", &kAnalyze, {"/dev/urandom"}, 1, {"/dev/urandom: line 1: "}, {}},
        // Output errors: status 1.
        BadRun{"render_missing_directory",
               &kRender,
               {"@good.csv", "@no/p.png"},
               1,
               {"cannot write @no/p.png: No such file or directory"},
               {"@no"}},
        BadRun{"render_onto_directory",
               &kRender,
               {"@good.csv", "@folder.png"},
               1,
               {"cannot write @folder.png: Is a directory"},
               {}},
        BadRun{"analyze_table_missing_directory",
               &kAnalyze,
               {"@good.csv", "--table", "@no/t.csv"},
               1,
               {"cannot write @no/t.csv: No such file or directory"},
               {"@no"}},
        BadRun{"analyze_plot_onto_directory",
               &kAnalyze,
               {"@good.csv", "--plot", "@folder.png"},
               1,
               {"cannot write @folder.png: Is a directory"},
               {}}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(ToolPrograms, VersionIsTheProjectsOnStandardOutput) {
  for (const std::string* program : {&kRender, &kAnalyze, &kSweep}) {
    const auto run = runProgram(*program, {"--version"});
    EXPECT_EQ(run.status, 0) << *program;
    EXPECT_EQ(run.out, std::filesystem::path(*program).filename().string() + " " +
                           DLA_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(ToolPrograms, FailedRunKeepsAnExistingOutputAsItWas) {
  TempDir dir;
  write(dir.file("broken.csv"), "x,y\n0,0\n1,1,1\n");
  write(dir.file("p.png"), "the picture of yesterday");
  EXPECT_EQ(runProgram(kRender, {dir.file("broken.csv"), dir.file("p.png")}).status, 1);
  EXPECT_EQ(runProgram(kAnalyze, {dir.file("broken.csv"), "--plot", dir.file("p.png")}).status, 1);
  EXPECT_EQ(readFile(dir.file("p.png")), "the picture of yesterday");
}

// A cluster larger than the memory the process may use is a file that cannot be read or measured
// (status 1, naming it), not an abort. Address-sanitized builds reserve far more address space
// than any such limit allows, so this runs in the other builds only.
TEST(ToolPrograms, ClusterBeyondTheMemoryLimitIsAnInputError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under a limit on the address space";
#endif
  TempDir dir;
  const std::string big = dir.file("big.csv");
  {
    std::ofstream out(big);
    out << "x,y\n";
    for (int i = 0; i < 1000000; ++i) out << i % 1000 << ',' << i / 1000 << '\n';
  }
  for (const std::string& program : {kRender, kAnalyze}) {
    std::vector<std::string> args{big};
    if (program == kRender) args.push_back(dir.file("p.png"));
    // 24 MB of address space: the program starts, its particles do not fit.
    const auto run = runProgram("/usr/bin/prlimit", [&] {
      std::vector<std::string> all{"--as=24000000", "--", program};
      all.insert(all.end(), args.begin(), args.end());
      return all;
    }());
    EXPECT_EQ(run.status, 1) << program << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(big + ": not enough memory")) << program;
    EXPECT_FALSE(fileExists(dir.file("p.png")));
  }
}

// Repeated sites are measured as given, with a warning: a grown cluster holds each site once.
TEST(AnalyzeProgram, WarnsAboutRepeatedSites) {
  TempDir dir;
  write(dir.file("joined.csv"), "x,y\n0,0\n1,0\n0,0\n2,0\n");
  const auto run = runProgram(kAnalyze, {dir.file("joined.csv")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("warning: " + dir.file("joined.csv") +
                                 ": 1 particle repeats the site of an earlier one (the first on "
                                 "line 4, at 0, 0, held since line 2)"));
  EXPECT_THAT(run.out, HasSubstr("particles            4\n"));
}

// A signal while the picture is being written ends the program and takes its temporary file with
// it: the path keeps what it held. A large picture keeps the write going for a while; the test
// stops the program once its temporary file is there, and sends the signal only if the file still
// is (else it tries again).
TEST(ToolPrograms, AnInterruptedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string picture = dir.file("p.png");
  write(picture, "the picture of yesterday");
  const auto temporary = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind(".p.png.tmp-", 0) == 0) return true;
    }
    return false;
  };
  bool caught = false;
  int status = 0;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kRender.c_str(), kRender.c_str(), kGrown.c_str(), picture.c_str(), "--size", "4000",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    while (!temporary() && ::waitpid(pid, &status, WNOHANG) == 0) ::usleep(500);
    ::kill(pid, SIGSTOP);
    caught = ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status) && temporary();
    if (caught) ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!caught) write(picture, "the picture of yesterday");
  }
  ASSERT_TRUE(caught) << "the picture was always written before the test could stop it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(temporary());
  EXPECT_EQ(readFile(picture), "the picture of yesterday");
}

// Beyond the file-size limit the write fails with its reason, not by SIGXFSZ, and leaves nothing.
TEST(ToolPrograms, BeyondTheFileSizeLimitTheWriteFailsWithItsReason) {
  TempDir dir;
  write(dir.file("good.csv"), kSmallCluster);
  // 1000 bytes: room for the message, not for the picture.
  const auto run = runProgram(
      kPrlimit, {"--fsize=1000", "--", kRender, dir.file("good.csv"), dir.file("p.png")});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("cannot write " + dir.file("p.png") +
                                 ": error while writing to output stream: File too large"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ToolPrograms, FullDiskIsAnOutputError) {
  TempDir dir;
  write(dir.file("good.csv"), kSmallCluster);
  for (const char* picture : {"full.png", "full.pdf"}) {
    std::filesystem::create_symlink("/dev/full", dir.file(picture));
    const auto render = runProgram(kRender, {dir.file("good.csv"), dir.file(picture)});
    EXPECT_EQ(render.status, 1);
    EXPECT_THAT(render.err, HasSubstr("cannot write " + dir.file(picture)));
  }
  const auto analyze = runProgram(kAnalyze, {dir.file("good.csv"), "--table", "/dev/full"});
  EXPECT_EQ(analyze.status, 1);
  EXPECT_THAT(analyze.err, HasSubstr("cannot write /dev/full: No space left on device"));
}

}  // namespace

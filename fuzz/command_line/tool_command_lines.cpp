/*
 * Runs one argument list through the command reader of lattice-render or lattice-analyze and
 * checks the result. is_tool picks out the lists meant for these tools, and
 * check_tool_command_line turns such a list into an argv for the matching checker. Each checker
 * captures the reader's two streams, has check_streams compare them with the result, and looks at
 * the values only when a command was read.
 */
#include "tool_command_lines.hpp"

#include <cmath>
#include <sstream>
#include <string_view>
#include <variant>

#include "analyze_command.hpp"
#include "cluster_picture.hpp"
#include "fuzz_check.hpp"
#include "render_command.hpp"

namespace dla_fuzz {

namespace {

bool ends_with(const std::string& text, std::string_view end) {
  // The size test comes first, because for a shorter text the subtraction would wrap and compare
  // would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether an option is given an empty value, as "--table" "" or "--table=", before any "--".
bool empty_value_of(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    // After "--" the same spelling is a plain value: "--table=" alone gives true, but "--" and
    // then "--table=" gives false.
    if (args[i] == "--") return false;
    if (args[i] == option + "=") return true;
    if (args[i] == option && i + 1 < args.size() && args[i + 1].empty()) return true;
  }
  return false;
}

// An int in the variant is an exit status and must come with text on exactly one stream; a command
// must leave both empty.
template <class Command>
void check_streams(const std::variant<Command, int>& read, const std::string& out,
                   const std::string& err, int usage_status, const std::string& what) {
  if (const int* status = std::get_if<int>(&read)) {
    FUZZ_CHECK(*status == 0 || *status == usage_status,
               "status " + std::to_string(*status) + " for " + what);
    if (*status == 0) {
      FUZZ_CHECK(!out.empty() && err.empty(), "help not on standard output alone for " + what);
    } else {
      FUZZ_CHECK(out.empty() && !err.empty(), "usage error not on standard error for " + what);
    }
  } else {
    FUZZ_CHECK(out.empty() && err.empty(), "output while accepting " + what);
  }
}

void check_render(const std::vector<const char*>& argv, const std::string& what) {
  std::ostringstream out, err;
  // The count leaves out the closing null pointer: three arguments make four entries and a count
  // of 3.
  const auto read =
      dla_tools::read_render_command(static_cast<int>(argv.size() - 1), argv.data(), out, err);
  check_streams(read, out.str(), err.str(), dla_tools::kRenderUsageStatus, what);
  const auto* command = std::get_if<dla_tools::RenderCommand>(&read);
  if (command == nullptr) return;
  const dla_tools::PictureOptions& options = command->options;
  FUZZ_CHECK(options.size >= 1 && options.size <= dla_tools::kMaxPictureSize,
             "size " + std::to_string(options.size) + " accepted from " + what);
  FUZZ_CHECK(std::isfinite(options.margin) && options.margin >= 0.0 && options.margin <= 1.0,
             "margin " + std::to_string(options.margin) + " accepted from " + what);
  FUZZ_CHECK(!command->cluster_path.empty() && !command->picture_path.empty(),
             "empty path accepted from " + what);
  // The accepted options draw a picture (a small one, and without the colour bar's text: neither
  // the size nor the fonts are what is checked here).
  dla_tools::PictureOptions small = options;
  // A size of 20 stays 20 and 1000 becomes 48. The margin is kept as read, so it still reaches the
  // drawing.
  small.size = std::min(options.size, 48);
  small.colour_bar = false;
  const dla_tools::Picture picture = dla_tools::draw_cluster({{0, 0}, {1, 0}, {1, -1}, {-7, 3}},
                                                             small, dla_tools::PictureFormat::png);
  FUZZ_CHECK(picture.width() >= 1 && picture.height() >= 1, "no picture for " + what);
}

void check_analyze(const std::vector<std::string>& args, const std::vector<const char*>& argv,
                   const std::string& what) {
  std::ostringstream out, err;
  const auto read =
      dla_tools::read_analyze_command(static_cast<int>(argv.size() - 1), argv.data(), out, err);
  check_streams(read, out.str(), err.str(), dla_tools::kAnalyzeUsageStatus, what);
  const auto* command = std::get_if<dla_tools::AnalyzeCommand>(&read);
  if (command == nullptr) return;
  FUZZ_CHECK(!command->cluster_path.empty(), "empty cluster path accepted from " + what);
  // The raw arguments are searched, so an empty value counts even if the option is repeated later
  // with a path.
  FUZZ_CHECK(!empty_value_of(args, "--table") && !empty_value_of(args, "--plot"),
             "an empty output path accepted from " + what);
  // A fit range end is unset (NaN) or a finite number above 0, and a range runs upwards.
  const dla_tools::FitRanges& r = command->ranges;
  for (const double end : {r.n_min, r.n_max, r.r_min, r.r_max}) {
    FUZZ_CHECK(std::isnan(end) || (std::isfinite(end) && end > 0),
               "fit range end " + std::to_string(end) + " accepted from " + what);
  }
  // Negated because every comparison with NaN is false: a range with an unset end passes, as does
  // 2 ... 5, while 5 ... 5 and 5 ... 2 fail.
  FUZZ_CHECK(!(r.n_min >= r.n_max) && !(r.r_min >= r.r_max),
             "a fit range that runs backwards accepted from " + what);
}

}  // namespace

bool is_tool(const std::string& program) {
  return ends_with(program, "lattice-render") || ends_with(program, "lattice-analyze");
}

// args[0] is read without a test, so args must not be empty, and a name that is not
// lattice-render's goes to the analyze check, so is_tool must hold first. The argv entries point
// into the strings of args.
void check_tool_command_line(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::string what = "arguments";
  for (const std::string& arg : args) what += " " + shown(arg);
  if (ends_with(args[0], "lattice-render")) {
    check_render(argv, what);
  } else {
    check_analyze(args, argv, what);
  }
}

}  // namespace dla_fuzz

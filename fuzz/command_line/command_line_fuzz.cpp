// The whole command line of the generic programs (and, when the first argument names
// lattice-render or lattice-analyze, of that tool: tool_command_lines.hpp), with the arguments
// split from the input at its NUL bytes (the first piece is the program name). Compared with a
// plain model of what the programs accept: "-h" or "--help" before a "--" asks for help (status 0,
// standard output only); any other argument that begins with "-" before a "--" is a usage error;
// otherwise the values are the remaining arguments, each argument after the first "--" included,
// and there must be four: SEED and MAX_PARTICLES as read_u64 reads them, STICK_PROBABILITY as
// read_f32 reads it and above 0, CSV_PATH not empty. A usage error writes one line to standard
// error (valid UTF-8, no raw control character: values are shown rendered), a blank line and the
// usage, and gives status 2.
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "main/internal/utf8.hpp"
#include "main/number_text.hpp"
#include "main/program.hpp"
#include "tool_command_lines.hpp"

namespace {

// Standard output and error captured for the time of one parse.
class CapturedStreams {
 public:
  CapturedStreams()
      : out_(std::cout.rdbuf(outText_.rdbuf())), err_(std::cerr.rdbuf(errText_.rdbuf())) {}
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;
  ~CapturedStreams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  std::string out() const { return outText_.str(); }
  std::string err() const { return errText_.str(); }

 private:
  std::ostringstream outText_;
  std::ostringstream errText_;
  std::streambuf* out_;
  std::streambuf* err_;
};

struct Expected {
  bool help = false;
  bool accepted = false;
  quillon::Cli cli{};
};

Expected model(const std::vector<std::string>& args) {
  Expected expected;
  std::vector<std::string> values;
  bool onlyValues = false;
  bool unknown = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyValues) {
      values.push_back(arg);
    } else if (arg == "--") {
      onlyValues = true;
    } else if (arg == "-h" || arg == "--help") {
      expected.help = true;
    } else if (!arg.empty() && arg[0] == '-') {
      unknown = true;
    } else {
      values.push_back(arg);
    }
  }
  if (expected.help || unknown || values.size() != 4) return expected;
  const auto seed = quillon::frontend::read_u64(values[0]);
  const auto count = quillon::frontend::read_u64(values[1]);
  const auto stick = quillon::frontend::read_f32(values[2]);
  if (!seed.value || !count.value || !stick.value || !(*stick.value > 0.0f) || values[3].empty()) {
    return expected;
  }
  expected.accepted = true;
  expected.cli = {*seed.value, *count.value, *stick.value, values[3]};
  return expected;
}

bool printableLine(std::string_view line) {
  if (!quillon::frontend::internal::is_valid_utf8(line)) return false;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    args.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  if (args.size() > 64) return -1;  // nothing new beyond a few arguments; keeps runs quick
  if (!args.empty() && dla_fuzz::is_tool(args[0])) {
    dla_fuzz::check_tool_command_line(args);
    return 0;
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  quillon::frontend::ParseOutcome outcome;
  std::string out;
  std::string err;
  {
    CapturedStreams streams;
    outcome = quillon::frontend::parse_command_line(static_cast<int>(args.size()), argv.data());
    out = streams.out();
    err = streams.err();
  }

  const Expected expected = model(args);
  std::string what = "arguments";
  for (const std::string& arg : args) what += " " + dla_fuzz::shown(arg);
  if (expected.help) {
    FUZZ_CHECK(!outcome.cli && outcome.status == 0, "help not given for " + what);
    FUZZ_CHECK(!out.empty() && err.empty(), "help not on standard output for " + what);
    return 0;
  }
  if (expected.accepted) {
    FUZZ_CHECK(outcome.cli.has_value(), "refused " + what + ": " + err);
    FUZZ_CHECK(outcome.status == 0 && out.empty() && err.empty(), "output while accepting " + what);
    const quillon::Cli& cli = *outcome.cli;
    const bool sameStick = cli.stick_probability == expected.cli.stick_probability ||
                           (cli.stick_probability != cli.stick_probability &&
                            expected.cli.stick_probability != expected.cli.stick_probability);
    FUZZ_CHECK(cli.seed == expected.cli.seed && cli.max_particles == expected.cli.max_particles &&
                   sameStick && cli.csv_path == expected.cli.csv_path,
               "read " + what + " as " + quillon::debug_render(cli));
    return 0;
  }
  FUZZ_CHECK(!outcome.cli, "accepted " + what + " as " + quillon::debug_render(*outcome.cli));
  FUZZ_CHECK(outcome.status == 2, "status " + std::to_string(outcome.status) + " for " + what);
  FUZZ_CHECK(out.empty(), "standard output written for " + what);
  const std::size_t lineEnd = err.find('\n');
  FUZZ_CHECK(err.rfind("error: ", 0) == 0 && lineEnd != std::string::npos,
             "usage error without its line for " + what + ": " + dla_fuzz::shown(err));
  FUZZ_CHECK(printableLine(std::string_view(err).substr(0, lineEnd)) &&
                 err.compare(lineEnd, 2, "\n\n") == 0,
             "usage error not one printable line for " + what + ": " + dla_fuzz::shown(err));
  FUZZ_CHECK(err.find("Run with --help for more information.") != std::string::npos,
             "usage error without the hint for " + what);
  return 0;
}

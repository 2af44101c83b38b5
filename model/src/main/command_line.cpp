// The command line of the generic programs: four required positional values and the help option,
// read by CLI11 under the command name "quillon". The values' texts are read by the strict readers
// of number_text.hpp, plugged in as the options' validators, not by the parser's own conversions,
// which accept more than these programs allow.
#include <CLI/CLI.hpp>

#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/cli.hpp"
#include "main/number_text.hpp"
#include "main/program.hpp"

namespace quillon::frontend {
namespace {

constexpr int kUsageStatus = 2;

struct Value {
  const char* id;    // the argument id
  const char* name;  // the value name of usage and help
  const char* description;
};

constexpr std::array<Value, 4> kValues{{
    {"seed", "<SEED>", "seed of the random generator (ignored where the system seeds it)"},
    {"max_particles", "<MAX_PARTICLES>", "stop when the cluster holds this many particles"},
    {"stick_probability", "<STICK_PROBABILITY>", "chance to stick at each occupied neighbour, > 0"},
    {"csv_path", "<CSV_PATH>", "file for the particles, written after the run"},
}};

// A usage error whose message is complete; it passes through the parser untouched.
class UsageError : public CLI::ParseError {
 public:
  explicit UsageError(std::string message)
      : CLI::ParseError("UsageError", std::move(message), kUsageStatus) {}
};

std::string invalid_value(std::string_view text, const Value& value, std::string_view problem) {
  return "invalid value " + render_path(text) + " for " + value.name + ": " + std::string(problem);
}

// The help and the usage line show the name the program was invoked by and the value names.
class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(std::string program) : program_(std::move(program)) {
    label("Positionals", "Arguments");
  }

  std::string make_usage(const CLI::App* app, std::string) const override {
    return CLI::Formatter::make_usage(app, program_);
  }
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    if (!positional) return CLI::Formatter::make_option_name(option, positional);
    for (const Value& value : kValues) {
      if (option->get_name() == value.id) return value.name;
    }
    return option->get_name();
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_positional() ? std::string() : CLI::Formatter::make_option_opts(option);
  }

 private:
  std::string program_;
};

// The last component of the name the program was invoked by.
std::string invoked_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return "quillon";
  const std::string name = std::filesystem::path(argv[0]).filename().native();
  return name.empty() ? argv[0] : name;
}

std::string missing_values_message(const CLI::App& app) {
  std::string names;
  for (const Value& value : kValues) {
    if (app.get_option(value.id)->count() == 0) names += std::string(" ") + value.name;
  }
  return "the following required arguments were not provided:" + names;
}

}  // namespace

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  return parse_command_line(argc, argv, std::cout, std::cerr);
}

ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err) {
  const std::string program = invoked_name(argc, argv);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));

  CLI::App app("", "quillon");
  const auto formatter = std::make_shared<Formatter>(program);
  app.formatter(formatter);

  // The positional values in the order given; everything after the first "--" is a value.
  std::vector<std::string> values;
  std::optional<std::string> unknown;
  bool help = false;
  bool only_values = false;
  for (const std::string& arg : args) {
    if (only_values) {
      values.push_back(arg);
    } else if (arg == "--") {
      only_values = true;
    } else if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (!arg.empty() && arg.front() == '-') {
      if (!unknown) unknown = arg;
    } else {
      values.push_back(arg);
    }
  }

  app.failure_message([&](const CLI::App* failed, const CLI::Error& error) {
    std::string message = error.what();
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
      message = missing_values_message(*failed);
    } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr &&
               values.size() > kValues.size()) {
      message = "unexpected argument " + render_path(values.at(kValues.size())) +
                ": the program takes four values";
    }
    return "error: " + message + "\n\n" + formatter->make_usage(failed, program) +
           "\nRun with --help for more information.\n";
  });

  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> max_particles;
  std::optional<float> stick_probability;
  std::optional<std::filesystem::path> csv_path;
  const auto add_value = [&](const Value& value, auto read) {
    app.add_option(value.id, value.description)
        ->required()
        ->check(CLI::Validator(
            [&value, read](std::string& text) {
              read(value, text);
              return std::string();
            },
            "", value.id));
  };
  const auto read_count = [](std::optional<std::uint64_t>& into) {
    return [&into](const Value& value, const std::string& text) {
      Reading<std::uint64_t> reading = read_u64(text);
      if (!reading.value) throw UsageError(invalid_value(text, value, reading.problem));
      into = reading.value;
    };
  };
  add_value(kValues[0], read_count(seed));
  add_value(kValues[1], read_count(max_particles));
  add_value(kValues[2], [&stick_probability](const Value& value, const std::string& text) {
    Reading<float> reading = read_f32(text);
    if (!reading.value) throw UsageError(invalid_value(text, value, reading.problem));
    // No walker ever sticks at a probability of 0 or below, or NaN: the run would never end.
    if (!(*reading.value > 0.0f)) {
      throw UsageError(
          invalid_value(text, value,
                        "the stick probability must be greater than 0 (at 0, below 0 or NaN no "
                        "walker ever sticks and the run never ends)"));
    }
    stick_probability = reading.value;
  });
  add_value(kValues[3], [&csv_path](const Value& value, const std::string& text) {
    if (text.empty()) throw UsageError(invalid_value(text, value, "the path is empty"));
    csv_path = std::filesystem::path(text);
  });

  try {
    if (help) throw CLI::CallForHelp();
    if (unknown) {
      throw UsageError("unexpected argument " + render_path(*unknown) +
                       " (to give a value that begins with \"-\", put \"--\" before it)");
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);

    // The values in argument order. The parser has required each of them, so none is absent.
    const auto take = [](auto& slot, const Value& value) {
      if (!slot) {
        throw UsageError(std::string("The following required argument was not provided: ") +
                         value.id);
      }
      return *slot;
    };
    Cli cli{take(seed, kValues[0]), take(max_particles, kValues[1]),
            take(stick_probability, kValues[2]), take(csv_path, kValues[3])};
    return {std::move(cli), 0};
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return {std::nullopt, status == 0 ? 0 : kUsageStatus};
  }
}

void echo(const Cli& cli) {
  std::cout << "Running: " << debug_render(cli) << '\n' << std::flush;
}

}  // namespace quillon::frontend

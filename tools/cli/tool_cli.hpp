// What the command lines of lattice-render, lattice-analyze and lattice-sweep share: --version with
// the project's version, error messages that begin with the tool's name, and a whole-number check
// that says what it wants.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <string>

#ifndef DLA_PROJECT_VERSION
#error "DLA_PROJECT_VERSION comes from CMake (the dla_tool_cli target)"
#endif

namespace dla_tools {

// "lattice-render 0.1.0": what --version prints.
inline std::string version_line(const std::string& tool) {
  return tool + " " + DLA_PROJECT_VERSION;
}

// Adds --version to `app` and makes every command-line error it reports begin with "TOOL: ".
inline void set_up_tool_command_line(CLI::App& app, const std::string& tool) {
  app.set_version_flag("--version", version_line(tool), "print the version and exit");
  app.failure_message([tool](const CLI::App* failed, const CLI::Error& error) {
    return tool + ": " + CLI::FailureMessage::simple(failed, error);
  });
}

// Accepts decimal digits (an optional "+" before them) that make a number in lo ... hi, and passes
// it on in its plain form, so that "010" is ten and "0x10" is refused (the library would read
// both in the C way, as eight and sixteen). Refuses anything else by saying what is wanted.
inline CLI::Validator whole_number_in(std::int64_t lo, std::int64_t hi) {
  const std::string wanted =
      "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, wanted](std::string& text) -> std::string {
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (first != last && *first == '+') ++first;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        const bool digits_only = first != last && *first != '-' && end == last;
        if (!digits_only || error != std::errc() || value < lo || value > hi) {
          return "\"" + text + "\" is not " + wanted;
        }
        text = std::to_string(value);
        return {};
      },
      std::to_string(lo) + " ... " + std::to_string(hi));
}

}  // namespace dla_tools

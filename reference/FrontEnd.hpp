// The positional front end of the reference and hybrid programs.
//
//   lattice-ref        <seed> <maxParticles> <csvPath>
//   lattice-ref-stick  <seed> <maxParticles> <stickProbability> <csvPath>   (and the hybrids)
//
// It checks and converts the arguments, builds one engine, seeds it, runs it to the end and
// exports the cluster. Exit status 0 after a completed run; 1 for a wrong argument count, a
// failed conversion, a stick probability that can never freeze a walker, and a CSV file that
// cannot be opened or written; 130 or 143 after SIGINT or SIGTERM, once the particles frozen so
// far are written. The engine is never destroyed: its CSV lines are flushed as they
// are written, so the file is complete when the program ends.
#pragma once

#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include "Conversions.hpp"
#include "run_control.hpp"

namespace reference {

namespace detail {

inline void reportConversion(const char* program, const char* argument, const std::string& text,
                             const char* failure) {
  std::cerr << program << ": cannot convert " << argument << " \"" << text << "\": " << failure
            << "\n";
}

// A CSV file cut short at a line boundary would read as a complete, smaller cluster: after a failed
// export a regular file is removed (a file behind a link is emptied). Devices, such as a full
// /dev/full, are left alone. Returns the words that tell the user what was done.
inline const char* discardPartialFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return "";
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    std::filesystem::resize_file(path, 0, error);
    return error ? "" : "; the file was emptied";
  }
  return std::filesystem::remove(path, error) ? "; the partial file was removed" : "";
}

}  // namespace detail

template <class System>
int runFrontEnd(int argc, char** argv) {
  constexpr bool kStick = System::StickRuleType::kHasProbability;
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "lattice";
  if (argc != (kStick ? 5 : 4)) {
    std::cerr << "Usage " << program
              << (kStick ? " <seed> <maxParticles> <stickProbability> <csvPath>"
                         : " <seed> <maxParticles> <csvPath>")
              << "\n";
    return 1;
  }

  const std::string seedText = argv[1];
  const auto seed = convertInt(seedText);
  if (!seed.ok) {
    detail::reportConversion(program, "seed", seedText, seed.failure);
    return 1;
  }
  const std::string maxText = argv[2];
  const auto maxParticles = convertInt(maxText);
  if (!maxParticles.ok) {
    detail::reportConversion(program, "maxParticles", maxText, maxParticles.failure);
    return 1;
  }
  double stickProbability = 1.0;
  if constexpr (kStick) {
    const std::string stickText = argv[3];
    const auto stick = convertReal(stickText);
    if (!stick.ok) {
      detail::reportConversion(program, "stickProbability", stickText, stick.failure);
      return 1;
    }
    // At 0, below 0 or NaN no walker ever freezes and the run would never end.
    if (!(stick.value > 0.0)) {
      std::cerr << program << ": stickProbability \"" << stickText
                << "\" can never freeze a walker: it must be a number above 0 (values above 1 "
                   "act as 1)\n";
      return 1;
    }
    stickProbability = stick.value;
  }
  const std::string csvPath = argv[kStick ? 4 : 3];

  std::cerr << "Setting seed " << seed.value << "\n";
  // The engine lives in static storage and is never destroyed, as the programs have always
  // done: its destructor would announce itself on the error stream.
  alignas(System) static unsigned char storage[sizeof(System)];
  System* system;
  if constexpr (kStick) {
    system = new (storage) System(maxParticles.value, csvPath, stickProbability);
  } else {
    system = new (storage) System(maxParticles.value, csvPath);
  }
  if (!system->csvOpen()) {
    std::cerr << program << ": cannot open CSV file \"" << csvPath
              << "\": " << std::strerror(system->csvOpenError()) << "\n";
    return 1;
  }
  system->setSeed(seed.value);
  system->running = true;
  dla_run::install_interrupt_handlers();
  dla_run::RunMonitor monitor(
      static_cast<std::uint64_t>(maxParticles.value > 0 ? maxParticles.value : 1));
  const bool completed = system->run(monitor);
  monitor.finish();
  if (const int error = system->exportData(); error != 0) {
    std::cerr << program << ": cannot write CSV file \"" << csvPath
              << "\": " << std::strerror(error) << detail::discardPartialFile(csvPath) << "\n";
    return 1;
  }
  if (!completed) {
    std::cerr << program << ": interrupted by signal " << dla_run::interrupt_signal()
              << "; the CSV file holds " << system->numParticles << " particles\n";
    return dla_run::interrupt_status();
  }
  return 0;
}

}  // namespace reference

// The positional front end of the reference and hybrid programs.
//
//   lattice-ref        <seed> <maxParticles> <csvPath>
//   lattice-ref-stick  <seed> <maxParticles> <stickProbability> <csvPath>   (and the hybrids)
//
// It checks and converts the arguments, builds one engine, seeds it, runs it to the end and
// exports the cluster. Exit status 0 after a completed run; 1 for a wrong argument count, a
// failed conversion, a stick probability that can never freeze a walker, a CSV file that cannot
// be opened or written, and a step trace that could not be written; 130, 143 or 129 after SIGINT,
// SIGTERM or SIGHUP, once the particles frozen so far are written. The engine is never destroyed.
//
// The engine writes its CSV lines to a temporary file beside the CSV path (dla_run::OutputTarget),
// which is renamed over the path once the export is complete: until then the path keeps what it
// held, and no death of the process leaves a part of a cluster there. A path that is not a regular
// file (a device, a FIFO) is written in place at the export; the engine holds /dev/null until then.
#pragma once

#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <system_error>

#include "Conversions.hpp"
#include "output_target.hpp"
#include "run_control.hpp"

namespace reference {

// The numbers of the command line, or the first refused one: `refused` names it (seed,
// maxParticles, stickProbability) and `refusal` says why, as the report after "<program>: ".
struct Arguments {
  std::int32_t seed = 0;
  std::int32_t maxParticles = 0;
  double stickProbability = 1.0;
  const char* refused = nullptr;
  std::string refusal;
};

// Converts the texts of seed, maxParticles and, where the engine takes one (stickText not
// null), the stick probability, in that order.
inline Arguments readArguments(const std::string& seedText, const std::string& maxText,
                               const std::string* stickText) {
  Arguments read;
  const auto refuse = [&read](const char* argument, const std::string& text, const char* failure) {
    read.refused = argument;
    read.refusal = std::string("cannot convert ") + argument + " \"" + text + "\": " + failure;
    return read;
  };
  const auto seed = convertInt(seedText);
  if (!seed.ok) return refuse("seed", seedText, seed.failure);
  read.seed = seed.value;
  const auto maxParticles = convertInt(maxText);
  if (!maxParticles.ok) return refuse("maxParticles", maxText, maxParticles.failure);
  read.maxParticles = maxParticles.value;
  if (stickText != nullptr) {
    const auto stick = convertReal(*stickText);
    if (!stick.ok) return refuse("stickProbability", *stickText, stick.failure);
    // At 0, below 0 or NaN no walker ever freezes and the run would never end.
    if (!(stick.value > 0.0)) {
      read.refused = "stickProbability";
      read.refusal = "stickProbability \"" + *stickText +
                     "\" can never freeze a walker: it must be a number above 0 (values above 1 "
                     "act as 1)";
      return read;
    }
    read.stickProbability = stick.value;
  }
  return read;
}

namespace detail {

// The trace policy of an engine type, to ask it whether its writes failed.
template <class System>
struct TraceOf;
template <template <class, class, class> class Engine, class StickRule, class Lattice, class Trace>
struct TraceOf<Engine<StickRule, Lattice, Trace>> {
  using type = Trace;
};

template <class System>
int traceFailure() {
  if constexpr (requires { TraceOf<System>::type::failure(); }) {
    return TraceOf<System>::type::failure();
  } else {
    return 0;
  }
}

}  // namespace detail

template <class System>
int runFrontEnd(int argc, char** argv) {
  constexpr bool kStick = System::StickRuleType::kHasProbability;
  dla_run::prepare_process();
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "lattice";
  if (argc != (kStick ? 5 : 4)) {
    std::cerr << "Usage " << program
              << (kStick ? " <seed> <maxParticles> <stickProbability> <csvPath>"
                         : " <seed> <maxParticles> <csvPath>")
              << "\n";
    return 1;
  }

  const std::string stickText = kStick ? argv[3] : "";
  const Arguments arguments = readArguments(argv[1], argv[2], kStick ? &stickText : nullptr);
  if (arguments.refused != nullptr) {
    std::cerr << program << ": " << arguments.refusal << "\n";
    return 1;
  }
  const auto seed = arguments.seed;
  const auto maxParticles = arguments.maxParticles;
  const double stickProbability = arguments.stickProbability;
  const std::string csvPath = argv[kStick ? 4 : 3];

  std::cerr << "Setting seed " << seed << "\n";
  dla_run::install_interrupt_handlers();
  static dla_run::OutputTarget target;  // lives as long as the engine, which is never destroyed
  const std::error_code prepared = target.prepare(csvPath);
  const std::string enginePath = !prepared && !target.direct() ? target.write_path() : "/dev/null";
  // The engine lives in static storage and is never destroyed, as the programs have always
  // done: its destructor would announce itself on the error stream.
  alignas(System) static unsigned char storage[sizeof(System)];
  System* system;
  if constexpr (kStick) {
    system = new (storage) System(maxParticles, enginePath, stickProbability);
  } else {
    system = new (storage) System(maxParticles, enginePath);
  }
  if (prepared || !system->csvOpen()) {
    std::cerr << program << ": cannot open CSV file \"" << csvPath
              << "\": " << (prepared ? prepared.message() : std::strerror(system->csvOpenError()))
              << "\n";
    return 1;
  }
  system->setSeed(seed);
  system->running = true;
  dla_run::RunMonitor monitor(static_cast<std::uint64_t>(maxParticles > 0 ? maxParticles : 1));
  const bool completed = system->run(monitor);
  monitor.finish();

  const auto interruption = [&](const char* what) {
    std::cerr << program << ": interrupted by signal " << dla_run::interrupt_signal() << what
              << "\n";
    return dla_run::interrupt_status();
  };
  const auto writeFailure = [&](const std::string& reason) {
    std::cerr << program << ": cannot write CSV file \"" << csvPath << "\": " << reason << "\n";
    return 1;
  };
  if (target.direct()) {
    // Opened only now: a FIFO waits for its reader here, not before the run.
    std::error_code error;
    const int fd = target.open(error);
    if (fd < 0) {
      if (error.value() == EINTR && dla_run::interrupted())
        return interruption(" before the CSV file was written; nothing was written to it");
      return writeFailure(error.message());
    }
    system->csvFile.close();
    system->csvFile.clear();
    errno = 0;
    system->csvFile.open(csvPath, std::ios::out | std::ios::trunc);
    const int openError = errno != 0 ? errno : EIO;
    ::close(fd);
    if (!system->csvFile.is_open()) return writeFailure(std::strerror(openError));
  }
  {
    const dla_run::ExportScope exporting(!target.direct());
    int error = system->exportData();
    system->csvFile.close();
    if (error == 0 && system->csvFile.fail()) error = errno != 0 ? errno : EIO;
    if (error != 0) return writeFailure(std::strerror(error));
    if (const std::error_code committed = target.commit()) return writeFailure(committed.message());
  }
  if (const int error = detail::traceFailure<System>(); error != 0) {
    std::cerr << program
              << ": cannot write the step trace to standard output: " << std::strerror(error)
              << "\n";
    return 1;
  }
  if (!completed || dla_run::interrupted()) {
    return interruption(
        ("; the CSV file holds " + std::to_string(system->numParticles) + " particles").c_str());
  }
  return 0;
}

}  // namespace reference

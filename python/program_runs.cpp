// The registry of in-process runs, generated from programs.txt (DLA_LISTED_ASSEMBLIES): every
// program's assembly, the type its main runs, with its family's way of building and running it.
//
//   reference, hybrid  the reference front end's reading of the arguments (readArguments) and its
//                      engine, seeded and run as runFrontEnd does. The engine lives on the heap
//                      and is destroyed afterwards; lattice-hybrid-1 runs without its step trace,
//                      which goes to standard output and draws nothing, so its particles are
//                      those of its CSV file. The storage library has no release: a hybrid run
//                      empties its lattice's cells and hands them to the next (recycle).
//   model              the generic front end's command line (parse_command_line) and the
//                      program's build(), run as run_program does; the programs seeded by the
//                      operating system draw from the calling thread's generator.
// No signal handler is installed: an interruption is keep_going's to find.
#include "program_runs.hpp"

#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <type_traits>

#include "FrontEnd.hpp"
#include "HybridSystems.hpp"
#include "Programs.hpp"
#include "listed_programs.hpp"
#include "main/program.hpp"
#include "variants/catalogue.hpp"

namespace latticedla {
namespace {

using dla_tools::Point;

// Asks keep_going before every release, as the programs' monitors ask about an interruption.
struct Monitor {
  const KeepGoing& keep_going;
  bool at_release(std::uint64_t particles, double, std::uint64_t) { return keep_going(particles); }
};

// The reference engine announces its construction, its destruction and an edge stop on the
// error stream; a program's stderr, not the caller's: held back while the engine lives.
class QuietErrors {
 public:
  QuietErrors() : kept_(std::cerr.rdbuf(&discard_)) {}
  ~QuietErrors() {
    std::cerr.rdbuf(kept_);
    std::cerr.clear();
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  struct Discard : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  Discard discard_;
  std::streambuf* kept_;
};

// The engine of a reference-family assembly without its trace (the trace only writes).
template <class System>
struct Untraced {
  using type = System;
};
template <template <class, class, class> class Engine, class Stick, class Lattice, class Trace>
struct Untraced<Engine<Stick, Lattice, Trace>> {
  using type = Engine<Stick, Lattice, reference::NoTrace>;
};

// The reference front end's argument names as run()'s, in a name or a message.
std::string in_run_terms(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"maxParticles", "max_particles"}, {"stickProbability", "stick"}};
  for (const auto& [program, run] : kNames) {
    for (auto at = text.find(program); at != std::string::npos; at = text.find(program, at)) {
      text.replace(at, program.size(), run);
    }
  }
  return text;
}

template <class System>
std::vector<Point> run_reference(const ProgramRequest& request, const KeepGoing& keep_going) {
  using Engine = typename Untraced<System>::type;
  constexpr bool kStick = System::StickRuleType::kHasProbability;
  if (!kStick && request.stick) {
    throw Refusal("stick", request.program + " takes no stick probability");
  }
  const std::string stick = request.stick.value_or("1");
  const reference::Arguments arguments =
      reference::readArguments(request.seed, request.max_particles, kStick ? &stick : nullptr);
  if (arguments.refused != nullptr) {
    throw Refusal(in_run_terms(arguments.refused), in_run_terms(arguments.refusal));
  }
  const QuietErrors quiet;
  std::unique_ptr<Engine> engine;
  if constexpr (kStick) {
    engine =
        std::make_unique<Engine>(arguments.maxParticles, "/dev/null", arguments.stickProbability);
  } else {
    engine = std::make_unique<Engine>(arguments.maxParticles, "/dev/null");
  }
  engine->setSeed(arguments.seed);
  engine->running = true;
  Monitor monitor{keep_going};
  const bool complete = engine->run(monitor);
  // The run ends between walkers: only the particles' cells are set.
  std::vector<Point> particles;
  particles.reserve(static_cast<std::size_t>(engine->numParticles));
  for (std::int32_t i = 0; i < engine->numParticles; ++i) {
    const double* pos = engine->particleList[static_cast<std::size_t>(i)]->pos;
    particles.push_back({static_cast<std::int32_t>(pos[0]), static_cast<std::int32_t>(pos[1])});
    if constexpr (requires { engine->lattice.recycle(); }) engine->setGrid(pos, 0);
  }
  if constexpr (requires { engine->lattice.recycle(); }) engine->lattice.recycle();
  if (!complete) throw Stopped();
  return particles;
}

// The generic front end's value names as run()'s.
std::string refusal_of(std::string message, std::string& argument) {
  message = message.substr(0, message.find('\n'));
  if (message.rfind("error: ", 0) == 0) message.erase(0, 7);
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"<SEED>", "seed"}, {"<MAX_PARTICLES>", "max_particles"}, {"<STICK_PROBABILITY>", "stick"}};
  argument = "program";
  for (const auto& [value, name] : kNames) {
    if (const auto at = message.find(value); at != std::string::npos) {
      message.replace(at, value.size(), name);
      argument = name;
    }
  }
  return message;
}

template <class Program>
std::vector<Point> run_model(const ProgramRequest& request, const KeepGoing& keep_going) {
  const std::string stick = request.stick.value_or("1");
  const char* argv[] = {request.program.c_str(),       "--",          request.seed.c_str(),
                        request.max_particles.c_str(), stick.c_str(), "in-process.csv"};
  std::ostringstream out;
  std::ostringstream err;
  const quillon::frontend::ParseOutcome parsed =
      quillon::frontend::parse_command_line(6, argv, out, err);
  if (!parsed.cli) {
    std::string argument;
    std::string message = refusal_of(err.str(), argument);
    throw Refusal(argument, message);
  }
  auto engine = Program::build(*parsed.cli);
  Monitor monitor{keep_going};
  if (!quillon::frontend::run(engine, monitor)) throw Stopped();
  std::vector<Point> particles;
  particles.reserve(engine.particles().size());
  for (const auto& p : engine.particles()) particles.push_back({p.x, p.y});
  return particles;
}

// The families' namespaces and runners, for DLA_LISTED_ASSEMBLIES.
namespace family_reference = ::reference;
namespace family_hybrid = ::hybrid;
namespace family_model = ::quillon::variants;
template <class T>
std::vector<Point> run_family_reference(const ProgramRequest& r, const KeepGoing& k) {
  return run_reference<T>(r, k);
}
template <class T>
std::vector<Point> run_family_hybrid(const ProgramRequest& r, const KeepGoing& k) {
  return run_reference<T>(r, k);
}
template <class T>
std::vector<Point> run_family_model(const ProgramRequest& r, const KeepGoing& k) {
  return run_model<T>(r, k);
}

struct Entry {
  std::string_view name;
  std::vector<Point> (*run)(const ProgramRequest&, const KeepGoing&);
};

#define DLA_REGISTRY_ENTRY(family, name, Type) \
  Entry{name, &run_family_##family<family_##family::Type>},
constexpr Entry kRegistry[] = {DLA_LISTED_ASSEMBLIES(DLA_REGISTRY_ENTRY)};
#undef DLA_REGISTRY_ENTRY

}  // namespace

const std::vector<std::string>& program_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const Entry& entry : kRegistry) all.emplace_back(entry.name);
    return all;
  }();
  return names;
}

std::vector<Point> run_program(const ProgramRequest& request, const KeepGoing& keep_going) {
  for (const Entry& entry : kRegistry) {
    if (entry.name != request.program) continue;
    // One run at a time: the error stream is held back process-wide while a reference engine
    // lives.
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> held(one_at_a_time);
    return entry.run(request, keep_going);
  }
  std::string known;
  for (const Entry& entry : kRegistry)
    known += (known.empty() ? "" : ", ") + std::string(entry.name);
  throw Refusal("program", "\"" + request.program + "\" is none of " + known);
}

}  // namespace latticedla

// The one main flow of the twelve generic programs, and the contract between it and a program of
// the catalogue. A program's main is `return quillon::run_program<X>(argc, argv);`.
//
// A program type offers
//   static constexpr bool kEcho;        // prints the "Running: " line before the run
//   static auto build(const Cli& cli);  // builds the generator and the engine of its row and
//   returns
//                                       // the engine by value
// and the engine it returns offers
//   bool running;                       // the run goes on (public field)
//   void update();                      // one step of the run
//   bool edge_reached() const;          // the run stopped at the lattice edge
//   std::size_t particle_count() const;
//   std::error_code export_data(const std::filesystem::path&) const;  // {} on success
#pragma once

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>
#include <type_traits>

#include "fatal.hpp"
#include "main/cli.hpp"

namespace quillon {

template <class E>
concept ProgramEngine = requires(E& engine, const E& done, const std::filesystem::path& path) {
  { engine.running } -> std::convertible_to<bool>;
  engine.update();
  { done.edge_reached() } -> std::convertible_to<bool>;
  { done.particle_count() } -> std::convertible_to<std::size_t>;
  { done.export_data(path) } -> std::same_as<std::error_code>;
};

template <class P>
concept Program = requires(const Cli& cli) {
  typename std::bool_constant<P::kEcho>;
  { P::build(cli) } -> ProgramEngine;
};

namespace frontend {

// What reading the command line gives: the record, or (after the help or a usage error has been
// written) the exit status the process ends with.
struct ParseOutcome {
  std::optional<Cli> cli;
  int status = 0;
};

// Reads the four positional values. Help goes to standard output (status 0); a usage error goes to
// standard error with the usage line and a hint to use "--help" (status 2).
ParseOutcome parse_command_line(int argc, const char* const* argv);

// "Running: " and the debug rendering of `cli` on standard output.
void echo(const Cli& cli);

// Whether the CSV file could be created at `path`, found without creating it: {} if so, else the
// error that creating it would meet.
std::error_code check_output(const std::filesystem::path& path);

// "Failed to write: <system error text> (os error N)"
std::string write_failure_report(std::error_code error);

// The one line on standard error that says the run stopped at the lattice edge.
void report_edge_stop(std::size_t particles);

// Calls `update` until the engine stops running. Progress and interruption, which act between
// walkers, belong here.
template <ProgramEngine E>
void run(E& engine) {
  while (engine.running) engine.update();
}

}  // namespace frontend

template <Program P>
int run_program(int argc, char** argv) {
  const frontend::ParseOutcome parsed = frontend::parse_command_line(argc, argv);
  if (!parsed.cli) return parsed.status;
  const Cli& cli = *parsed.cli;
  if constexpr (P::kEcho) frontend::echo(cli);

  // A run can take hours: find out before it whether its file can be written at all.
  if (const std::error_code error = frontend::check_output(cli.csv_path)) {
    fatal(frontend::write_failure_report(error));
  }

  auto engine = P::build(cli);
  frontend::run(engine);
  if (engine.edge_reached()) frontend::report_edge_stop(engine.particle_count());
  if (const std::error_code error = engine.export_data(cli.csv_path)) {
    fatal(frontend::write_failure_report(error));
  }
  return 0;
}

}  // namespace quillon

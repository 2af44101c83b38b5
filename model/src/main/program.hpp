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
//   float cluster_radius() const;
//   walker_position() const;            // tests true while a walker is live
//   std::error_code export_data(const std::filesystem::path&) const;  // {} on success
#pragma once

#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <system_error>
#include <type_traits>

#include "fatal.hpp"
#include "main/cli.hpp"
#include "run_control.hpp"
#include "update_loop.hpp"

namespace quillon {

template <class E>
concept ProgramEngine = requires(E& engine, const E& done, const std::filesystem::path& path) {
  { engine.running } -> std::convertible_to<bool>;
  engine.update();
  { done.edge_reached() } -> std::convertible_to<bool>;
  { done.particle_count() } -> std::convertible_to<std::size_t>;
  { done.cluster_radius() } -> std::convertible_to<double>;
  {static_cast<bool>(done.walker_position())};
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
// The same, with the help written to `out` and a usage error to `err`.
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err);

// "Running: " and the debug rendering of `cli` on standard output.
void echo(const Cli& cli);

// Whether the CSV file could be created at `path`, found without creating it: {} if so, else the
// error that creating it would meet.
std::error_code check_output(const std::filesystem::path& path);

// "Failed to write: \"<path>\": <system error text> (os error N)", the path rendered as the
// "Running: " line shows it.
std::string write_failure_report(const std::filesystem::path& path, std::error_code error);

// The one line on standard error that says the run stopped at the lattice edge.
void report_edge_stop(std::size_t particles);

// Calls `update` until the engine stops running. Before every release it asks the monitor whether
// to go on (an interruption) and lets it draw the progress line, so both fall between walkers and
// never inside a step. Returns false when the monitor ended the run; no walker is live then.
template <ProgramEngine E, class Monitor>
bool run(E& engine, Monitor& monitor) {
  // An engine with a run loop of its own (a fast path over many steps) keeps the same contract.
  if constexpr (requires {
                  { engine.run(monitor) } -> std::same_as<bool>;
                }) {
    return engine.run(monitor);
  }
  dla_run::EachUpdate<E> cycle{engine};
  std::uint64_t steps = 0;
  return dla_run::run_updates(cycle, monitor, steps);
}

// The line on standard error after an interrupted run, and after an interruption that came
// while the program waited to write (a FIFO without a reader).
void report_interruption(int signal, std::size_t particles);
void report_interruption_before_export(int signal);

}  // namespace frontend

template <Program P>
int run_program(int argc, char** argv) {
  dla_run::prepare_process();
  const frontend::ParseOutcome parsed = frontend::parse_command_line(argc, argv);
  if (!parsed.cli) return parsed.status;
  const Cli& cli = *parsed.cli;
  if constexpr (P::kEcho) frontend::echo(cli);

  // A run can take hours: find out before it whether its file can be written at all.
  if (const std::error_code error = frontend::check_output(cli.csv_path)) {
    fatal(frontend::write_failure_report(cli.csv_path, error));
  }

  dla_run::install_interrupt_handlers();
  auto engine = P::build(cli);
  dla_run::RunMonitor monitor(cli.max_particles > 0 ? cli.max_particles : 1);
  const bool completed = frontend::run(engine, monitor);
  monitor.finish();
  if (engine.edge_reached()) frontend::report_edge_stop(engine.particle_count());
  // The file is written whole to a temporary name and renamed into place (OutputFile), so a
  // failure leaves the path as it was.
  if (const std::error_code error = engine.export_data(cli.csv_path)) {
    if (error.value() == EINTR && dla_run::interrupted()) {
      // A FIFO whose reader never came: the wait ended with the interruption.
      frontend::report_interruption_before_export(dla_run::interrupt_signal());
      return dla_run::interrupt_status();
    }
    fatal(frontend::write_failure_report(cli.csv_path, error));
  }
  if (!completed || dla_run::interrupted()) {
    frontend::report_interruption(dla_run::interrupt_signal(), engine.particle_count());
    return dla_run::interrupt_status();
  }
  return 0;
}

}  // namespace quillon

// Run control shared by every simulation program: interruption by SIGINT, SIGTERM or SIGHUP, the
// progress line on a terminal, and what the process does at its start and when a signal ends it.
//
// Interruption and the progress line are flags that signal handlers raise and that the engines
// read between walkers, never inside a step: a run loop pays two relaxed loads per released walker
// and nothing per step, and no clock is read until a timer says a refresh is due.
//
//   first SIGINT/SIGTERM/SIGHUP  interrupted() turns true; the engine stops at its next release
//                                and the program writes the particles frozen so far, then exits
//                                128 + signal
//   second signal                ends the program at once, with the signal's default action,
//                                once the temporary output files are removed; while an
//                                ExportScope that defers is alive it only waits for the export
//   progress                     only when the error stream is a terminal: one line, refreshed
//                                four times a second, erased before any other text reaches the
//                                error stream and at the end; otherwise nothing is written
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <streambuf>

namespace dla_run {

namespace detail {
extern volatile sig_atomic_t interruptSignal;
extern volatile sig_atomic_t progressDue;
extern volatile sig_atomic_t progressShown;
extern volatile sig_atomic_t deferSignals;

// The temporary output files a signal that ends the process removes first (OutputTarget keeps
// them here). hold returns a slot, or -1 when all are taken.
int hold_temporary(const char* path);
void release_temporary(int slot);
// Removes every held temporary file; safe inside a signal handler.
void remove_temporaries();
}  // namespace detail

// What every program does first: standard input, output and error that are closed are opened on
// /dev/null (so that no file the program opens later takes their place), SIGXFSZ is ignored (a
// write beyond the file-size limit then fails with its reason, as on a full disk), and SIGPIPE,
// SIGABRT, SIGQUIT and SIGXCPU, and exit(), remove the temporary output files before the process
// ends.
void prepare_process();

// Installs the SIGINT, SIGTERM and SIGHUP handlers of an interruptible run.
void install_interrupt_handlers();

// For programs without an interruption of their own (the tools): SIGINT, SIGTERM and SIGHUP
// remove the temporary output files and end the process with the signal's default action.
void install_ending_handlers();

// Whether a first SIGINT, SIGTERM or SIGHUP has arrived, and which.
inline bool interrupted() {
  return detail::interruptSignal != 0;
}
inline int interrupt_signal() {
  return detail::interruptSignal;
}
// The exit status of an interrupted run: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
inline int interrupt_status() {
  return 128 + detail::interruptSignal;
}

// While alive with `defer` set, a signal after the first one does not end the program: the
// export under way finishes its temporary file and renames it into place, and the program then
// exits with the status of the first signal. Exports written in place (a device, a FIFO) do not
// defer: a stalled reader must not hold the program.
class ExportScope {
 public:
  explicit ExportScope(bool defer);
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;
  ~ExportScope();

 private:
  bool defer_;
};

// Erases the progress line if one is shown, so that the next text starts on a clean line; the
// next refresh draws it again. Safe inside a signal handler.
void clear_progress_line();

// Reports "memory allocation of N bytes failed" on the error stream (after the progress line is
// erased) and aborts, so that the handlers remove the temporary output file. Writes without the
// heap, which is what just failed.
[[noreturn]] void report_failed_allocation(std::size_t bytes);

// What a progress line shows.
struct Progress {
  std::uint64_t particles;
  std::uint64_t target;
  double cluster_radius;
  std::uint64_t steps;
};

// The progress line on the error stream. Inactive (and free) unless the stream is a terminal.
// While active, whatever is written to std::cerr first erases the line.
class ProgressLine {
 public:
  ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();  // erases the line and stops the timer

  bool active() const { return active_; }
  // Whether the timer says the line should be redrawn.
  bool due() const { return detail::progressDue != 0; }
  void show(const Progress& progress);
  void erase();

 private:
  // Passes everything to the error stream's own buffer, erasing the progress line first.
  class ErasingBuffer : public std::streambuf {
   public:
    explicit ErasingBuffer(std::streambuf* inner) : inner_(inner) {}
    std::streambuf* inner() const { return inner_; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

   private:
    std::streambuf* inner_;
  };

  bool active_ = false;
  std::chrono::steady_clock::time_point start_;
  ErasingBuffer* buffer_ = nullptr;
};

// The monitor that the engines call at every release: false ends the run there.
class RunMonitor {
 public:
  explicit RunMonitor(std::uint64_t target) : target_(target) {}

  bool at_release(std::uint64_t particles, double cluster_radius, std::uint64_t steps) {
    if (interrupted()) return false;
    if (line_.due()) line_.show({particles, target_, cluster_radius, steps});
    return true;
  }
  void finish() { line_.erase(); }

 private:
  std::uint64_t target_;
  ProgressLine line_;
};

}  // namespace dla_run

// Run control shared by every simulation program: interruption by SIGINT or SIGTERM, and the
// progress line on a terminal.
//
// Both are flags that signal handlers raise and that the engines read between walkers, never
// inside a step: a run loop pays two relaxed loads per released walker and nothing per step, and
// no clock is read until a timer says a refresh is due.
//
//   first SIGINT/SIGTERM   interrupted() turns true; the engine stops at its next release and the
//                          program writes the particles frozen so far, then exits 128 + signal
//   second signal          ends the program at once, with the signal's default action
//   progress               only when the error stream is a terminal: one line, refreshed four
//                          times a second and erased at the end; otherwise nothing is written
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>

namespace dla_run {

namespace detail {
extern volatile sig_atomic_t interruptSignal;
extern volatile sig_atomic_t progressDue;
}  // namespace detail

// Installs the SIGINT and SIGTERM handlers.
void install_interrupt_handlers();

// Whether a first SIGINT or SIGTERM has arrived, and which.
inline bool interrupted() {
  return detail::interruptSignal != 0;
}
inline int interrupt_signal() {
  return detail::interruptSignal;
}
// The exit status of an interrupted run: 130 for SIGINT, 143 for SIGTERM.
inline int interrupt_status() {
  return 128 + detail::interruptSignal;
}

// What a progress line shows.
struct Progress {
  std::uint64_t particles;
  std::uint64_t target;
  double cluster_radius;
  std::uint64_t steps;
};

// The progress line on the error stream. Inactive (and free) unless the stream is a terminal.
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
  bool active_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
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

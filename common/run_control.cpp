#include "run_control.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace dla_run {

namespace detail {
volatile sig_atomic_t interruptSignal = 0;
volatile sig_atomic_t progressDue = 0;
}  // namespace detail

namespace {

void onInterrupt(int signal) {
  if (detail::interruptSignal != 0) {
    // A second signal ends the program at once.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
    return;
  }
  detail::interruptSignal = signal;
}

void onTimer(int) {
  detail::progressDue = 1;
}

void setTimer(long microseconds) {
  itimerval interval{};
  interval.it_interval.tv_usec = microseconds;
  interval.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &interval, nullptr);
}

void writeAll(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, size);
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

constexpr char kErase[] = "\r\033[K";

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

ProgressLine::ProgressLine() : start_(std::chrono::steady_clock::now()) {
  if (isatty(STDERR_FILENO) != 1) return;
  struct sigaction action {};
  action.sa_handler = onTimer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  active_ = true;
  setTimer(250000);
}

ProgressLine::~ProgressLine() {
  erase();
}

void ProgressLine::show(const Progress& progress) {
  detail::progressDue = 0;
  if (!active_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(progress.steps) / elapsed : 0.0;
  const auto seconds = static_cast<unsigned long>(elapsed);
  char line[200];
  const int size = std::snprintf(
      line, sizeof line, "%s%llu/%llu particles  radius %.1f  %.1f M steps/s  %lu:%02lu:%02lu",
      kErase, static_cast<unsigned long long>(progress.particles),
      static_cast<unsigned long long>(progress.target), progress.cluster_radius, rate / 1e6,
      seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (size > 0)
    writeAll(line, static_cast<std::size_t>(size) < sizeof line ? size : sizeof line - 1);
  shown_ = true;
}

void ProgressLine::erase() {
  if (!active_) return;
  setTimer(0);
  active_ = false;
  if (shown_) writeAll(kErase, sizeof kErase - 1);
}

}  // namespace dla_run

/*
 * Ties together how a run reacts to signals, cleans up its temporary files and draws its progress
 * line on standard error. Handlers either set a sig_atomic_t flag for ordinary code to poll or end
 * the process after unlinking the held files. Those paths sit in a fixed table, so a handler can
 * reach them without allocating. SIGINT, SIGTERM and SIGHUP follow whichever of the two install
 * functions was called last.
 */
#include "run_control.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace dla_run {

namespace detail {
volatile sig_atomic_t interruptSignal = 0;
volatile sig_atomic_t progressDue = 0;
volatile sig_atomic_t progressShown = 0;
volatile sig_atomic_t deferSignals = 0;
}  // namespace detail

namespace {

// Room for the temporary files one program has in flight at a time (one, in practice).
constexpr int kTemporarySlots = 4;
char temporaryPaths[kTemporarySlots][PATH_MAX];
// A nonzero flag marks the path in the same slot as complete and still to be removed; handlers
// read the path only then.
volatile sig_atomic_t temporaryHeld[kTemporarySlots] = {};

// Uses write() rather than a stream because it is async-signal-safe. A short write continues with
// the rest; a failed one drops the text.
void writeAll(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, size);
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

constexpr char kErase[] = "\r\033[K";

// Ends the process by `signal` with its default action, after removing the temporary files.
void endBySignal(int signal) {
  detail::remove_temporaries();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  raise(signal);  // delivered when the handler returns: the signal is blocked until then
}

void onInterrupt(int signal) {
  if (detail::interruptSignal == 0) {
    detail::interruptSignal = signal;
    return;
  }
  // A later signal ends the program at once, unless an export to a temporary file is under way:
  // it ends within moments with a whole file, and the program exits as the first signal asks.
  if (detail::deferSignals != 0) return;
  endBySignal(signal);
}

void onTimer(int) {
  detail::progressDue = 1;
}

// Sets first delay and period alike, so 250000 ticks four times a second and 0 disarms the timer.
// Values must stay below 1000000, the limit of tv_usec.
void setTimer(long microseconds) {
  itimerval interval{};
  interval.it_interval.tv_usec = microseconds;
  interval.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &interval, nullptr);
}

void install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void removeAtExit() {
  detail::remove_temporaries();
}

}  // namespace

namespace detail {

// Returns the slot to hand to release_temporary(), or -1 when the path is too long or the table is
// full; release_temporary() ignores -1.
int hold_temporary(const char* path) {
  if (std::strlen(path) >= PATH_MAX) return -1;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryHeld[slot] != 0) continue;
    std::strcpy(temporaryPaths[slot], path);
    // Keeps the compiler from setting the flag before the copy is done, which would let a handler
    // unlink half a path.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temporaryHeld[slot] = 1;
    return slot;
  }
  return -1;
}

void release_temporary(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) temporaryHeld[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void remove_temporaries() {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryHeld[slot] == 0) continue;
    // Cleared before the unlink, so a handler that interrupts here does not take the same slot
    // again.
    temporaryHeld[slot] = 0;
    ::unlink(temporaryPaths[slot]);
  }
}

}  // namespace detail

void prepare_process() {
  // open() takes the lowest free descriptor, so each closed one of 0, 1, 2 is filled in turn.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // F_GETFD fails on a closed descriptor. Left closed, number 2 could go to an output file,
    // which would then receive the error messages.
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // With SIGXFSZ ignored, a write past the file size limit fails with EFBIG instead of killing the
  // process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  // SIGABRT is included so that std::abort(), as in report_failed_allocation(), also removes the
  // temporary files.
  for (const int signal : {SIGPIPE, SIGABRT, SIGQUIT, SIGXCPU}) install(signal, endBySignal);
  static bool registered = false;
  if (!registered) registered = std::atexit(removeAtExit) == 0;
}

void install_interrupt_handlers() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) install(signal, onInterrupt);
}

void install_ending_handlers() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) install(signal, endBySignal);
}

ExportScope::ExportScope(bool defer) : defer_(defer) {
  if (defer_) detail::deferSignals = 1;
}

ExportScope::~ExportScope() {
  if (defer_) detail::deferSignals = 0;
}

void clear_progress_line() {
  if (detail::progressShown == 0) return;
  detail::progressShown = 0;
  writeAll(kErase, sizeof kErase - 1);
}

void report_failed_allocation(std::size_t bytes) {
  clear_progress_line();
  // Formatted on the stack, since the heap has just refused memory.
  char text[80];
  const int size =
      std::snprintf(text, sizeof text, "memory allocation of %zu bytes failed\n", bytes);
  if (size > 0) writeAll(text, static_cast<std::size_t>(size));
  std::abort();
}

ProgressLine::ProgressLine() : start_(std::chrono::steady_clock::now()) {
  if (isatty(STDERR_FILENO) != 1) return;
  install(SIGALRM, onTimer);
  active_ = true;
  buffer_ = new ErasingBuffer(std::cerr.rdbuf());
  std::cerr.rdbuf(buffer_);
  setTimer(250000);
}

ProgressLine::~ProgressLine() {
  erase();
}

void ProgressLine::show(const Progress& progress) {
  // Cleared before drawing, so a tick that arrives meanwhile asks for another update.
  detail::progressDue = 0;
  if (!active_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(progress.steps) / elapsed : 0.0;
  // Whole seconds, split below: 3725 prints as 1:02:05.
  const auto seconds = static_cast<unsigned long>(elapsed);
  char line[200];
  const int size = std::snprintf(
      line, sizeof line, "%s%llu/%llu particles  radius %.1f  %.1f M steps/s  %lu:%02lu:%02lu",
      kErase, static_cast<unsigned long long>(progress.particles),
      static_cast<unsigned long long>(progress.target), progress.cluster_radius, rate / 1e6,
      seconds / 3600, seconds / 60 % 60, seconds % 60);
  // snprintf returns the untruncated length, so it is capped at what the buffer holds.
  if (size > 0)
    writeAll(line, static_cast<std::size_t>(size) < sizeof line ? size : sizeof line - 1);
  detail::progressShown = 1;
}

// Runs once: active_ turns false, so the destructor does nothing after an explicit call. std::cerr
// gets its own buffer back before the wrapper is deleted.
void ProgressLine::erase() {
  if (!active_) return;
  setTimer(0);
  active_ = false;
  clear_progress_line();
  std::cerr.rdbuf(buffer_->inner());
  delete buffer_;
  buffer_ = nullptr;
}

ProgressLine::ErasingBuffer::int_type ProgressLine::ErasingBuffer::overflow(int_type c) {
  clear_progress_line();
  // An eof argument carries no character to write; not_eof reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return inner_->sputc(traits_type::to_char_type(c));
}

std::streamsize ProgressLine::ErasingBuffer::xsputn(const char* text, std::streamsize size) {
  clear_progress_line();
  return inner_->sputn(text, size);
}

int ProgressLine::ErasingBuffer::sync() {
  return inner_->pubsync();
}

}  // namespace dla_run

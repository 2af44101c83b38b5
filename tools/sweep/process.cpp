/*
 * Starts programs with fork and exec, and turns signals into values a loop can wait for.
 * SignalScope blocks the handled signals, wait_for_signal takes them one at a time, and the child
 * made by spawn undoes the blocking before exec. The saved mask and SIGPIPE action are file-level
 * variables, so scopes must not nest: an inner one would overwrite what the outer has to restore.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace dla_sweep {

namespace {

// Shared by the blocking and the waiting, which must agree: a signal that is waited for but not
// blocked could be delivered the usual way instead.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  return set;
}

sigset_t saved_mask;
struct sigaction saved_pipe;

}  // namespace

SignalScope::SignalScope() {
  const sigset_t set = handled_signals();
  sigprocmask(SIG_BLOCK, &set, &saved_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved_pipe);
}

SignalScope::~SignalScope() {
  sigaction(SIGPIPE, &saved_pipe, nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

int wait_for_signal(int timeout_ms) {
  const sigset_t set = handled_signals();
  for (;;) {
    int signal = 0;
    if (timeout_ms < 0) {
      signal = sigwaitinfo(&set, nullptr);
    } else {
      // 1500 ms becomes 1 s and 500000000 ns, as the nanosecond part must stay below one second.
      const timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
      signal = sigtimedwait(&set, nullptr, &timeout);
    }
    if (signal > 0) return signal;
    if (errno == EAGAIN) return 0;
    // EINTR means that a handler for some other signal ran. The wait then starts again with the
    // full timeout.
    if (errno != EINTR) return 0;
  }
}

namespace {

// Opens `path` on descriptor `target` in the child; async-signal-safe.
bool open_on(int target, const char* path, int flags) {
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) return false;
  // open may return target itself when that descriptor was free. Closing it as below would then
  // undo the redirection.
  if (fd == target) return true;
  const bool moved = ::dup2(fd, target) == target;
  ::close(fd);
  return moved;
}

// The child between fork and exec: only async-signal-safe calls. A failure is reported to the
// parent as an errno through `report`, which exec closes when it succeeds.
[[noreturn]] void become(const char* path, char* const* argv, const Redirect& redirect,
                         pid_t parent, int report) {
  int error = 0;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  // Ignored signals and the mask survive exec, so both are reset. The dispositions go first, so
  // that no handler inherited from the sweep runs in the child once signals are unblocked.
  for (const int s : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGHUP, SIGQUIT, SIGXFSZ, SIGABRT})
    ::sigaction(s, &standard, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::setpgid(0, 0);
  // The death signal comes when the parent ends; if it ended before this line, no signal will.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  if (!open_on(0, "/dev/null", O_RDONLY)) error = errno;
  if (error == 0) {
    if (redirect.stdout_fd >= 0) {
      if (::dup2(redirect.stdout_fd, 1) != 1) error = errno;
    } else if (!open_on(1, redirect.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC)) {
      error = errno;
    }
  }
  if (error == 0 && !redirect.stderr_path.empty() &&
      !open_on(2, redirect.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC))
    error = errno;
  // Clears close-on-exec on this one descriptor so that it stays open in the program.
  if (error == 0 && redirect.inherited_fd >= 0 && ::fcntl(redirect.inherited_fd, F_SETFD, 0) != 0)
    error = errno;
  if (error == 0) {
    ::execve(path, argv, environ);
    error = errno;
  }
  static_cast<void>(::write(report, &error, sizeof error));
  ::_exit(127);
}

}  // namespace

pid_t spawn(const std::string& path, const std::vector<std::string>& args, const Redirect& redirect,
            std::string& error) {
  // Built before fork, because allocating memory is not async-signal-safe in the child. argv
  // points into these strings, so they must not change afterwards.
  std::vector<std::string> strings;
  strings.push_back(path);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become(path.c_str(), argv.data(), redirect, parent, report[1]);
  ::close(report[1]);
  if (pid < 0) {
    error = std::strerror(errno);
    ::close(report[0]);
    return -1;
  }
  int failure = 0;
  ssize_t got = 0;
  // A successful exec closes the last write end and the read returns 0. That needs the parent's
  // own copy closed first, or the read would never end.
  while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A whole int is the child's errno. The child is reaped here, so the caller never sees its
  // process id.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    error = std::strerror(failure);
    return -1;
  }
  return pid;
}

// Signal 9, for example, gives "killed by signal 9 (SIGKILL)".
std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    const char* name = sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) +
           (name ? " (SIG" + std::string(name) + ")" : std::string());
  }
  return "ended with wait status " + std::to_string(wait_status);
}

}  // namespace dla_sweep

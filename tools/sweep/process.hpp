// Starting programs and waiting for them, without a shell in between: every argument reaches the
// program exactly as given, so no value of a sweep can change what a command does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dla_sweep {

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGCHLD are blocked and taken one at a time with
// wait_for_signal, so that a signal never interrupts the sweep half way through writing a file.
// SIGPIPE is ignored. Programs started with spawn get the default dispositions and an empty mask.
class SignalScope {
 public:
  SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  ~SignalScope();
};

// Waits up to `timeout_ms` (forever when negative) for SIGCHLD, SIGINT, SIGTERM or SIGHUP; returns
// the signal, or 0 when the time ran out.
int wait_for_signal(int timeout_ms);

struct Redirect {
  std::string stdout_path = "/dev/null";
  int stdout_fd = -1;       // used instead of stdout_path when not negative
  std::string stderr_path;  // empty: the sweep's own error stream
  int inherited_fd = -1;    // a descriptor the program keeps open (a task's lock), if not negative
};

// Starts `path` with `args` (argv[0] is `path`) in a process group of its own, standard input from
// /dev/null, and the sweep's environment. The program dies with the sweep: the kernel sends it
// SIGKILL when the sweep ends without stopping it (killed outright), so that no program goes on
// writing a task's files that a later sweep would run again. Returns the process id, or -1 with
// `error` set.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, const Redirect& redirect,
            std::string& error);

// "exit status N" or "killed by signal N (NAME)" for a status from waitpid.
std::string describe_wait_status(int wait_status);

}  // namespace dla_sweep

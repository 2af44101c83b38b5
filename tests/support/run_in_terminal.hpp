// Runs a program on a pseudo-terminal, as a user at a terminal would, and captures what it shows.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct TerminalRun {
  int status = -1;     // the exit status, or 128 + the signal that ended the program
  std::string screen;  // everything written to the terminal, both streams
};

// Starts `program` with `args` on a new pseudo-terminal (its standard streams), sends `signal`
// after `signalAfterMs` milliseconds if it still runs (0: never), and waits for it to end.
inline TerminalRun runInTerminal(const std::string& program, const std::vector<std::string>& args,
                                 int signalAfterMs = 0, int signal = SIGINT) {
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  TerminalRun run;
  const auto start = std::chrono::steady_clock::now();
  bool signalled = signalAfterMs <= 0;
  char buffer[4096];
  for (;;) {
    pollfd readable{master, POLLIN, 0};
    const int ready = ::poll(&readable, 1, 50);
    if (ready > 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // the terminal closed: the program has ended
      run.screen.append(buffer, static_cast<std::size_t>(got));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    if (!signalled && elapsed >= signalAfterMs) {
      ::kill(pid, signal);
      signalled = true;
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace testing_support

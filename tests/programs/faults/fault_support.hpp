// What the fault tests share: the seventeen programs with their command lines and failure
// statuses, a runner that can limit the child and stop it, and a reader of both CSV forms.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "listed_programs.hpp"
#include "run_program.hpp"

namespace fault_tests {

enum class Family { kReference, kGeneric };

struct Program {
  std::string name;
  std::string path;
  Family family;
  bool takesStick;  // lattice-ref alone has no stick probability

  // The command line for a run of `maxParticles` into `csv`.
  std::vector<std::string> args(const std::string& maxParticles, const std::string& csv) const {
    if (!takesStick) return {"1", maxParticles, csv};
    return {"1", maxParticles, "1", csv};
  }
  // The status of a run that could not write its file.
  int failureStatus() const { return family == Family::kReference ? 1 : 101; }
};

inline void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

inline const std::vector<Program>& programs() {
  // Every program of programs.txt; the reference and hybrid ones share the reference front end.
  static const std::vector<Program> all = [] {
    std::vector<Program> listed;
    for (const dla_programs::Listed& program : dla_programs::kListed) {
      std::string name(program.name);
      std::replace(name.begin(), name.end(), '-', '_');
      const bool reference = program.family == "reference" || program.family == "hybrid";
      listed.push_back({name, program.path, reference ? Family::kReference : Family::kGeneric,
                        program.takesStick});
    }
    return listed;
  }();
  return all;
}

inline const Program& program(const std::string& name) {
  for (const Program& candidate : programs()) {
    if (candidate.name == name) return candidate;
  }
  throw std::invalid_argument("no program " + name);
}

inline std::vector<Program> programsOf(Family family) {
  std::vector<Program> chosen;
  for (const Program& program : programs()) {
    if (program.family == family) chosen.push_back(program);
  }
  return chosen;
}

struct Outcome {
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;      // the exit status, or the signal that ended it
  std::string err;
};

struct Launch {
  std::function<void()> inChild;  // runs in the child just before exec
};

// A running program. Standard input and output are /dev/null; standard error is a pipe, which no
// limit on file sizes reaches, collected when the program ends (it writes a few lines at most).
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const Launch& launch = {}) {
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(pipe[1], 2);
      if (launch.inChild) launch.inChild();
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(pipe[1]);
    err_ = pipe[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      wait();
    }
  }

  void signal(int number) const { ::kill(pid_, number); }

  // Returns once the program has a handler for `number` installed (it catches the signal), or
  // false if it ended first.
  bool waitForHandler(int number) const {
    const std::string status = "/proc/" + std::to_string(pid_) + "/status";
    for (;;) {
      std::ifstream in(status);
      std::string line;
      bool alive = false;
      while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) alive = line.find('Z') == std::string::npos;
        if (line.rfind("SigCgt:", 0) == 0) {
          const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
          if (caught >> (number - 1) & 1) return true;
        }
      }
      if (!alive) return false;
      ::usleep(2000);
    }
  }

  // Stops the program and returns once it is stopped.
  void stop() const {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
  }

  Outcome wait() {
    Outcome outcome;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(err_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      outcome.err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(err_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return outcome;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
};

inline Outcome run(const std::string& program, const std::vector<std::string>& args,
                   const Launch& launch = {}) {
  Child child(program, args, launch);
  return child.wait();
}

struct Site {
  long x;
  long y;
  friend bool operator<(const Site& a, const Site& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
};

// The particles of a CSV file in any of the programs' forms ("x,y" or "x, y"), or nothing if the
// text is not such a file with every line complete.
inline std::optional<std::vector<Site>> readCluster(const std::string& text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  const std::vector<std::string> lines = testing_support::splitLines(text);
  if (lines.empty() || (lines[0] != "x,y" && lines[0] != "x, y")) return std::nullopt;
  const std::string separator = lines[0] == "x,y" ? "," : ", ";
  std::vector<Site> sites;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t at = line.find(separator);
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long x = std::strtol(line.c_str(), &end, 10);
    if (end != line.c_str() + at) return std::nullopt;
    const long y = std::strtol(line.c_str() + at + separator.size(), &end, 10);
    if (end != line.c_str() + line.size() || at + separator.size() == line.size()) {
      return std::nullopt;
    }
    sites.push_back({x, y});
  }
  return sites;
}

// Whether the sites form a grown cluster: the seed at the origin first, every later particle a
// 4-neighbour of an earlier one, no site twice. Returns what is wrong, or "" if nothing.
inline std::string clusterFault(const std::vector<Site>& sites) {
  if (sites.empty()) return "no particle";
  if (sites[0].x != 0 || sites[0].y != 0) return "the first particle is not at the origin";
  std::set<Site> seen{sites[0]};
  for (std::size_t i = 1; i < sites.size(); ++i) {
    const auto [x, y] = sites[i];
    const bool touches = seen.count({x + 1, y}) || seen.count({x - 1, y}) ||
                         seen.count({x, y + 1}) || seen.count({x, y - 1});
    if (!touches) return "particle " + std::to_string(i) + " touches no earlier one";
    if (!seen.insert(sites[i]).second) return "particle " + std::to_string(i) + " repeats a site";
  }
  return "";
}

}  // namespace fault_tests

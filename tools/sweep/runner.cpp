/*
 * Runs a list of tasks as child processes, a limited number at once, and records how each ended.
 * run_tasks fills free slots in list order, waits for a signal, reaps the children that ended and
 * passes them to conclude_task, which judges the output and writes the status. Programs write to
 * .part files, and a CSV gets its final name only after judge_csv accepts it. A task's lock is
 * held from before the check for a finished task until its status is written. The caller must keep
 * a SignalScope alive, as run_tasks waits with wait_for_signal.
 */
#include "runner.hpp"
#include "counted.hpp"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <unordered_map>

#include "process.hpp"

namespace dla_sweep {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string host_name() {
  // The last byte is never handed to gethostname, so the name ends in a zero even if it was cut
  // short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The first line of the error stream that says something, shortened: enough to tell failures
// apart in a status file without opening the .err file.
std::string first_message(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // These two lines are routine start-up output and would hide the message that matters.
    if (line.starts_with("Setting seed ") || line.starts_with("creating system, gridSize "))
      continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    return line;
  }
  return "";
}

// The same exit status means different things in different families: 1 from a reference program
// reads "bad input (exit status 1)", while from others it stays plain.
std::string failure_reason(const Task& task, int wait_status) {
  std::string reason = describe_wait_status(wait_status);
  if (WIFEXITED(wait_status)) {
    const int code = WEXITSTATUS(wait_status);
    const Family family = describe_program(task.path).family;
    if (family == Family::reference && code == 1) reason = "bad input (" + reason + ")";
    if (family == Family::generic && code == 2) reason = "usage error (" + reason + ")";
    if (family == Family::generic && code == 101) reason = "fatal error (" + reason + ")";
  }
  return reason;
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

// The temporary files that programs killed outright left in the folder, by task name: the
// programs write NAME.csv.part through ".NAME.csv.part.tmp-PID-N". Removed once the task's lock is
// held, before the task runs again.
std::unordered_map<std::string, std::vector<std::string>> stale_temporaries(const Folder& folder) {
  std::unordered_map<std::string, std::vector<std::string>> found;
  DIR* dir = ::opendir(folder.path().c_str());
  if (dir == nullptr) return found;
  constexpr std::string_view kMark = ".csv.part.tmp-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const std::size_t mark = name.rfind(kMark);
    // For ".run7.csv.part.tmp-12-0" the mark is at 5, and the text from 1 to 4 gives the task name
    // "run7". A mark before 2 would leave no name.
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) continue;
    found[std::string(name.substr(1, mark - 1))].push_back(folder.file(name));
  }
  ::closedir(dir);
  return found;
}

// Checks the CSV of a run that ended with status 0 and fills in the status: whole, with the
// particles asked for (or fewer after an edge stop), or the failure that says what is wrong.
void judge_csv(const Task& task, const std::string& csv, bool edge, TaskStatus& status) {
  const CsvExtent extent = measure_csv_extent(csv);
  if (!extent.whole) {
    status.state = State::failed;
    status.reason = "exit status 0, but the CSV file is not a whole cluster file (" +
                    std::to_string(extent.bytes) + " bytes)";
    return;
  }
  // With 10000 asked for, a file of 8200 particles is accepted after an edge stop and is a failure
  // otherwise. More than 10000 is a failure in both cases.
  const bool count_right = edge ? extent.particles <= task.size : extent.particles == task.size;
  if (!count_right) {
    status.state = State::failed;
    status.reason = "exit status 0, but the CSV file holds " +
                    dla_tools::counted(extent.particles, "particle", "particles") + ", not the " +
                    std::to_string(task.size) + " asked for";
    return;
  }
  status.state = edge ? State::edge : State::done;
  status.particles = extent.particles;
  status.bytes = extent.bytes;
}

// A status line that rewrites itself: each draw returns to the start of the line and clears it
// first. It must be erased before other text is printed, or that text would continue the same
// line.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::size_t total) : enabled_(enabled), total_(total) {}

  void draw(std::size_t finished, std::size_t running, std::size_t failed, double elapsed) {
    if (!enabled_) return;
    std::string line = "lattice-sweep: " + std::to_string(finished) + "/" + std::to_string(total_) +
                       " done, " + std::to_string(running) + " running, " + std::to_string(failed) +
                       " failed";
    // Assumes the rest goes at the average pace so far: 20 of 100 tasks in 60 s gives 60 * 80 / 20
    // = 240 s, shown as "4m 00s". With none finished there is nothing to divide by.
    if (finished > 0 && finished < total_)
      line += ", about " +
              format_duration(elapsed * static_cast<double>(total_ - finished) /
                              static_cast<double>(finished)) +
              " left";
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  void erase() {
    // When nothing was drawn no control codes are sent, which keeps redirected output plain.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  std::size_t total_;
  bool drawn_ = false;
};

}  // namespace

// Prefers the cores this process may run on, which can be fewer than the machine has, for example
// under taskset. The count of online cores is the fallback, and 1 the last resort.
unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

std::string format_duration(double seconds) {
  // Written as a negation so that NaN becomes 0 as well as negative values.
  if (!(seconds >= 0)) seconds = 0;
  // Rounding comes before the unit is chosen: 59.7 s becomes 60 and prints as "1m 00s", never as
  // "60s".
  const long total = std::lround(seconds);
  char text[64];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ldh %02ldm", total / 3600, total / 60 % 60);
  else if (total >= 60)
    std::snprintf(text, sizeof text, "%ldm %02lds", total / 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lds", total);
  return text;
}

// Looks for an edge stop in the error stream, since such a run can still exit with status 0. An
// unreadable file counts as no edge stop.
bool stopped_at_edge(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "STOP" || line.find("lattice edge") != std::string::npos) return true;
  }
  return false;
}

// Recognizes a full disk, an exceeded quota or a file size limit by the system's message text
// inside the reason. It therefore depends on conclude_task having copied the program's first
// message there.
bool failed_for_space(const TaskStatus& status) {
  if (status.state != State::failed) return false;
  for (const int error : {ENOSPC, EDQUOT, EFBIG})
    if (status.reason.find(std::strerror(error)) != std::string::npos) return true;
  return false;
}

// Turns an ended run into its final files and status. The caller must hold the task's lock,
// because files are renamed and removed here.
TaskStatus conclude_task(const Folder& folder, const Task& task, int wait_status, double seconds) {
  const std::string csv_part = folder.csv(task) + ".part";
  const std::string err_part = folder.err(task) + ".part";
  TaskStatus status;
  status.seconds = seconds;
  status.host = host_name();
  if (WIFEXITED(wait_status)) status.exit_status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) status.signal = WTERMSIG(wait_status);

  const bool success = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (success && ::access(csv_part.c_str(), F_OK) == 0) {
    judge_csv(task, csv_part, stopped_at_edge(err_part), status);
    // The rename stays within one folder, so the final name never shows a half-written file.
    if (status.state != State::failed &&
        ::rename(csv_part.c_str(), folder.csv(task).c_str()) != 0) {
      status.state = State::failed;
      status.reason = "cannot move the CSV into place: " + std::string(std::strerror(errno));
    }
    // Covers both a rejected CSV and one that could not be moved, so no failed output is left
    // behind.
    if (status.state == State::failed) remove_file(csv_part);
  } else {
    status.state = State::failed;
    status.reason =
        success ? "exit status 0 without writing the CSV file" : failure_reason(task, wait_status);
    // Has to be read before the error stream is renamed below.
    const std::string message = first_message(err_part);
    if (!success && !message.empty()) status.reason += ": " + message;
    remove_file(csv_part);
  }
  // judge_csv may have filled in the counts before the rename failed, so they are reset to -1 for
  // a failed task.
  if (status.state == State::failed) {
    status.particles = -1;
    status.bytes = -1;
  }
  if (::rename(err_part.c_str(), folder.err(task).c_str()) != 0) remove_file(err_part);
  // Written last, when the CSV and the error stream already have their final names.
  folder.write_status(task, status);
  return status;
}

// Takes the tasks in the order given and returns when none is running and no more may start. After
// a first stop signal it starts nothing new but still waits for the running tasks to end.
RunReport run_tasks(const Folder& folder, const std::vector<Task>& tasks,
                    const RunOptions& options) {
  struct Running {
    std::size_t task;
    Clock::time_point start;
    std::shared_ptr<TaskLock> lock;  // released once the task is concluded
  };
  RunReport report;
  std::map<pid_t, Running> running;
  std::size_t next = 0;
  // At least one slot is needed: with none the filling loop would never start a task and the sweep
  // would end at once.
  const unsigned jobs = options.jobs == 0 ? 1 : options.jobs;
  const Clock::time_point start = Clock::now();
  ProgressLine progress(options.progress, tasks.size());
  // Collected in one scan of the folder, but each file is removed only under its task's lock,
  // since it may belong to a program another process is running.
  auto stale = stale_temporaries(folder);

  const auto finished = [&] { return report.done + report.edge + report.failed; };

  // A folder that can no longer be written ends the sweep; the tasks still running go with it.
  struct StopOnThrow {
    std::map<pid_t, Running>& running;
    const Folder& folder;
    const std::vector<Task>& tasks;
    // Does nothing on a normal return, as running is then empty. All programs are killed before
    // the first wait, so that they end together, and their files are removed only after they are
    // gone.
    ~StopOnThrow() {
      for (const auto& [pid, entry] : running) ::kill(pid, SIGKILL);
      for (const auto& [pid, entry] : running) {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        remove_file(folder.csv(tasks[entry.task]) + ".part");
        remove_file(folder.err(tasks[entry.task]) + ".part");
      }
    }
  } stop_on_throw{running, folder, tasks};

  while (true) {
    while (report.signal == 0 && running.size() < jobs && next < tasks.size()) {
      const Task& task = tasks[next];
      const std::string csv_part = folder.csv(task) + ".part";
      const std::string err_part = folder.err(task) + ".part";
      auto lock = std::make_shared<TaskLock>(folder, task);
      if (!lock->held()) {
        // Another sweep or job array runs it now: its files are that run's to write.
        ++report.busy;
        ++next;
        continue;
      }
      // Asked again after the lock is taken, because another process may have finished the task
      // since the list was made.
      if (folder.finished(task)) {
        ++report.finished_meanwhile;
        ++next;
        continue;
      }
      // Leftovers of a run that was killed outright must not pass for this run's output.
      remove_file(csv_part);
      if (const auto it = stale.find(task.name); it != stale.end()) {
        for (const std::string& path : it->second) remove_file(path);
        stale.erase(it);
      }
      Redirect redirect;
      redirect.stderr_path = err_part;
      redirect.inherited_fd = lock->fd();
      std::string error;
      const pid_t pid = spawn(task.path, task_arguments(task, csv_part), redirect, error);
      // A program that cannot start fails its own task and not the sweep. It takes no slot, so the
      // loop goes straight on to the next task.
      if (pid < 0) {
        TaskStatus status;
        status.state = State::failed;
        status.host = host_name();
        status.reason = "cannot start " + task.path + ": " + error;
        remove_file(err_part);
        folder.write_status(task, status);
        ++report.failed;
      } else {
        running.emplace(pid, Running{next, Clock::now(), std::move(lock)});
      }
      ++next;
    }
    // Reached with nothing running only when the list is used up or a signal forbids new starts.
    if (running.empty()) break;
    progress.draw(finished(), running.size(), report.failed, seconds_since(start));

    // With a progress line it wakes four times a second to redraw the time left, otherwise it
    // sleeps until a signal. A child that ends before this call is not missed, since its blocked
    // SIGCHLD stays pending.
    const int signal = wait_for_signal(options.progress ? 250 : -1);
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
      // The first signal asks the running tasks to end; a second one insists.
      const int forward = report.signal == 0 ? SIGTERM : SIGKILL;
      if (report.signal == 0) report.signal = signal;
      // The programs are in process groups of their own, so Ctrl-C at the terminal does not reach
      // them and the stop has to be passed on.
      for (const auto& entry : running) ::kill(entry.first, forward);
    }
    int wait_status = 0;
    pid_t pid = 0;
    // Several children may end behind a single SIGCHLD, as pending ones merge, so all that have
    // ended are collected in each round.
    while ((pid = ::waitpid(-1, &wait_status, WNOHANG)) > 0) {
      const auto it = running.find(pid);
      if (it == running.end()) continue;
      const Task& task = tasks[it->second.task];
      const double seconds = seconds_since(it->second.start);
      // This copy keeps the lock alive past the erase below, which destroys the entry's own
      // reference.
      const std::shared_ptr<TaskLock> lock = it->second.lock;  // held until the task is concluded
      running.erase(it);
      const bool success = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
      // A task that still ended with status 0 after the stop is concluded as usual, so its work is
      // kept.
      if (report.signal != 0 && !success) {
        // Ended by the stop, not by its own failure: leave no trace, so a rerun starts it again.
        remove_file(folder.csv(task) + ".part");
        remove_file(folder.err(task) + ".part");
        ++report.stopped;
        continue;
      }
      const TaskStatus status = conclude_task(folder, task, wait_status, seconds);
      switch (status.state) {
        case State::done:
          ++report.done;
          break;
        case State::edge:
          ++report.edge;
          break;
        default:
          ++report.failed;
          // Adds 1 or 0. These tasks are counted in failed as well, so the two numbers overlap.
          report.out_of_space += failed_for_space(status);
          break;
      }
    }
  }
  progress.erase();
  // Zero unless a signal stopped the sweep: with 100 tasks and next at 37, 63 were never taken up.
  report.not_started = tasks.size() - next;
  return report;
}

}  // namespace dla_sweep

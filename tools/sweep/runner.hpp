// Runs tasks on the local cores, as many at once as asked, and records each as it ends.
//
// A task runs only while its lock (.NAME.lock) is held, by the sweep and by the program, which
// inherits it: a task that another sweep or job array is running is skipped. Its program gets the
// CSV path NAME.csv.part, standard output discarded (the generic programs echo their arguments
// there, and lattice-hybrid-1 traces every step) and the error stream in NAME.err.part. When it
// ends, the CSV must be whole and hold as many particles as asked (fewer only when the run
// stopped at the lattice edge: status 0 and "STOP" or "lattice edge" on the error stream); then
// the files are renamed into place and the status, with the particles and bytes of the CSV, is
// written last.
//
// SIGINT, SIGTERM or SIGHUP stops the sweep: no task starts any more, the running ones are sent
// SIGTERM (a second signal sends SIGKILL), and those that did not finish leave nothing under a
// final name, so a rerun starts them afresh. A sweep killed outright takes its programs with it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "folder.hpp"
#include "task.hpp"

namespace dla_sweep {

struct RunReport {
  std::size_t done = 0;
  std::size_t edge = 0;
  std::size_t failed = 0;
  std::size_t stopped = 0;             // running when the signal came, and not finished
  std::size_t not_started = 0;         // never started because of the signal
  std::size_t busy = 0;                // run by another process (its lock is held), so skipped
  std::size_t finished_meanwhile = 0;  // finished by another process since the sweep was planned
  std::size_t out_of_space = 0;        // of the failed: for want of disk space
  int signal = 0;                      // the signal that stopped the sweep, or 0
};

struct RunOptions {
  unsigned jobs = 1;
  bool progress = false;  // draw a progress line on the error stream
};

// Runs `tasks` in order. Expects a SignalScope to be alive.
RunReport run_tasks(const Folder& folder, const std::vector<Task>& tasks,
                    const RunOptions& options);

// How a task ended, from its wait status and its files (renamed into place here). Exposed for the
// cluster runner, which ends tasks the same way.
TaskStatus conclude_task(const Folder& folder, const Task& task, int wait_status, double seconds);

// True when the error stream at `path` says the run stopped at the lattice edge.
bool stopped_at_edge(const std::string& path);

// True when a failure's reason says the disk (or the quota, or the file-size limit) was full: a
// rerun with --retry-failed can succeed once there is room.
bool failed_for_space(const TaskStatus& status);

// The number of cores this process may run on.
unsigned available_cores();

// "1h 02m", "3m 07s", "12s".
std::string format_duration(double seconds);

}  // namespace dla_sweep

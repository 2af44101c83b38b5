// Runs tasks on the local cores, as many at once as asked, and records each as it ends.
//
// A task runs its program with the CSV path NAME.csv.part, standard output discarded (the
// generic programs echo their arguments there, and lattice-hybrid-1 traces every step) and the
// error stream in NAME.err.part. When it ends the files are renamed into place and the status is
// written last. A run that ends with status 0 and says "STOP" or "lattice edge" on its error
// stream stopped at the lattice edge: a complete cluster, smaller than asked.
//
// SIGINT or SIGTERM stops the sweep: no task starts any more, the running ones are sent SIGTERM
// (a second signal sends SIGKILL), and those that did not finish leave nothing under a final name,
// so a rerun starts them afresh.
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
  std::size_t stopped = 0;      // running when the signal came, and not finished
  std::size_t not_started = 0;  // never started because of the signal
  int signal = 0;               // the signal that stopped the sweep, or 0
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

// The number of cores this process may run on.
unsigned available_cores();

// "1h 02m", "3m 07s", "12s".
std::string format_duration(double seconds);

}  // namespace dla_sweep

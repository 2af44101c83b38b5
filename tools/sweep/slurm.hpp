// A sweep as one Slurm job array.
//
// The tasks to run go into a task file, slurm-K.tasks, one JSON line each, beside the manifest;
// the batch script slurm-K.sh runs `lattice-sweep run-task TASK_FILE $SLURM_ARRAY_TASK_ID`, and
// lattice-sweep reads the parameters from the task file itself. So the only text the script puts
// in front of a shell is two paths, each quoted, and the array index Slurm sets. Each array task
// leaves its files in the folder exactly as a local run does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "folder.hpp"
#include "task.hpp"

namespace dla_sweep {

struct SlurmOptions {
  std::string partition;     // --partition, when not empty
  std::string time;          // --time, when not empty
  unsigned max_running = 0;  // the %N of --array, when not 0
  bool wait = false;         // sbatch --wait, then report like a local sweep
};

// `text` in single quotes for a POSIX shell, any single quote in it written as '\''.
std::string shell_quote(std::string_view text);

// The batch script that runs line $SLURM_ARRAY_TASK_ID of `task_file` with `self`.
std::string batch_script(const std::string& self, const std::string& task_file);

// The arguments of sbatch (without the program name) for an array of `count` tasks.
std::vector<std::string> sbatch_arguments(const SlurmOptions& options, std::size_t count,
                                          const std::string& folder, const std::string& output,
                                          const std::string& script);

// Writes the task file and batch script of `to_run`, marks them submitted in the manifest of
// `all` and calls sbatch. Returns the exit status of lattice-sweep. Expects a SignalScope.
int submit_array(const Folder& folder, const std::vector<Task>& all,
                 const std::vector<Task>& to_run, const SlurmOptions& options);

// `lattice-sweep run-task TASK_FILE INDEX`: runs line INDEX (from 0) of the task file. Returns 0
// when the task finished (now or before), 1 when it failed, 128 + the signal when stopped.
// Throws UsageError or FolderError.
int run_task_line(const std::string& task_file, const std::string& index);

}  // namespace dla_sweep

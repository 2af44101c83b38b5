// The output folder of a sweep and what it holds.
//
//   manifest.jsonl         one line per task ever run or submitted here: its parameters, its files
//                          and its state when the manifest was last written
//   NAME.csv               the cluster, present only when the run ended with status 0
//   NAME.err               the program's error stream
//   NAME.status            one JSON line: state ("done", "edge", "failed"), exit status or signal,
//                          seconds, host; written last, so a task is finished exactly when its
//                          status says "done" or "edge" and its CSV is there
//   slurm-K.tasks/.sh      the task file and batch script of the K-th cluster submission
//
// A running task writes NAME.csv.part and NAME.err.part; they are renamed into place when it ends,
// so a file under a final name is always complete.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "task.hpp"

namespace dla_sweep {

// The sweep itself cannot go on: the folder cannot be created, read or written, is in use, or a
// manifest or task file in it is damaged. what() names the file.
class FolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class State { pending, done, edge, failed };

std::string_view state_name(State state);

struct TaskStatus {
  State state = State::pending;
  int exit_status = -1;  // -1 when a signal ended the program or it never started
  int signal = 0;
  double seconds = 0.0;
  std::string reason;  // for a failure: what went wrong, in words
  std::string host;
};

inline constexpr const char* kManifestName = "manifest.jsonl";

// Writes `content` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`. Throws FolderError naming `path`; nothing is left behind on failure.
void write_text_atomically(const std::string& path, std::string_view content);

class Folder {
 public:
  // Uses the folder at `path`, creating it (and its parents) when `create` is set.
  Folder(const std::string& path, bool create);

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;
  std::string csv(const Task& task) const { return file(task.name + ".csv"); }
  std::string err(const Task& task) const { return file(task.name + ".err"); }
  std::string status_file(const Task& task) const { return file(task.name + ".status"); }

  // The task's recorded status; pending when there is none or it cannot be read.
  TaskStatus read_status(const Task& task) const;
  void write_status(const Task& task, const TaskStatus& status) const;
  // Done or stopped at the edge, with its CSV in place.
  bool finished(const Task& task) const;

  // The tasks of the manifest in its order (empty when there is no manifest). Throws FolderError
  // naming the line of a damaged manifest.
  std::vector<Task> read_manifest() const;
  // Writes the manifest: every task with its state, `submitted` ones marked as such.
  void write_manifest(const std::vector<Task>& tasks,
                      const std::vector<std::string>& submitted = {}) const;

 private:
  std::string path_;
};

// The manifest's tasks followed by those of `tasks` it lacks; a task already there takes the
// program path of the new one.
std::vector<Task> merge_tasks(std::vector<Task> manifest, const std::vector<Task>& tasks);

// Holds an exclusive lock on the folder for one sweep at a time. Throws FolderError when another
// lattice-sweep holds it.
class FolderLock {
 public:
  explicit FolderLock(const Folder& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_ = -1;
};

}  // namespace dla_sweep

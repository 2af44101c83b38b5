// The output folder of a sweep and what it holds.
//
//   manifest.jsonl         one line per task ever run or submitted here: its parameters, its files
//                          and its state when the manifest was last written
//   NAME.csv               the cluster, present only when the run ended with status 0
//   NAME.err               the program's error stream
//   NAME.status            one JSON line: state ("done", "edge", "failed"), exit status or signal,
//                          seconds, host, and for a finished task the particles and bytes of its
//                          CSV; written last, so a task is finished exactly when its status says
//                          "done" or "edge" and its CSV is there, whole, with those particles and
//                          bytes (and, when "done", as many particles as the task asked for)
//   .NAME.lock             locked by the run that writes the task's files, for as long as it runs
//   slurm-K.tasks/.sh      the task file and batch script of the K-th cluster submission
//
// A running task writes NAME.csv.part (through a temporary file of the program's own) and
// NAME.err.part; they are renamed into place when it ends, so a file under a final name is always
// complete. Only the holder of the task's lock touches them: neither a second sweep nor a second
// job array can write a task that is running.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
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
  std::int64_t particles = -1;  // rows of the CSV of a finished task; -1 when not recorded
  std::int64_t bytes = -1;      // its size
};

// What a CSV file holds, found without reading its numbers: whether it is whole (a cluster
// header, then lines that each end in a line feed, at least one), and how many rows and bytes.
struct CsvExtent {
  bool whole = false;
  std::int64_t particles = 0;
  std::int64_t bytes = 0;
};
CsvExtent measure_csv_extent(const std::string& path);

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
  // Done or stopped at the edge, with its CSV in place and as its status records it.
  bool finished(const Task& task) const;
  // The names of the tasks the manifest says were submitted to a job array and that have no final
  // status yet: pending or running there (or lost, if the array was cancelled).
  std::set<std::string> submitted_unfinished() const;

  // The tasks of the manifest in its order (empty when there is no manifest). Throws FolderError
  // naming the line of a damaged manifest.
  std::vector<Task> read_manifest() const;
  // Writes the manifest: every task with its state; `submitted` ones, and those submitted before
  // that have no final status yet (unless `withdrawn`), are marked as submitted.
  void write_manifest(const std::vector<Task>& tasks,
                      const std::vector<std::string>& submitted = {},
                      const std::vector<std::string>& withdrawn = {}) const;

 private:
  std::string path_;
};

// The manifest's tasks followed by those of `tasks` it lacks; a task already there takes the
// program path of the new one.
std::vector<Task> merge_tasks(std::vector<Task> manifest, const std::vector<Task>& tasks);

// The lock of one task's files (.NAME.lock). held() is false when another process holds it: the
// task is being run elsewhere. The descriptor is close-on-exec; the run passes it to its program,
// so that the lock lasts as long as the program, even when the sweep itself is killed.
class TaskLock {
 public:
  TaskLock(const Folder& folder, const Task& task);
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
  ~TaskLock();

  bool held() const { return held_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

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

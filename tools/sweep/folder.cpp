/*
 * Keeps the state of a sweep in plain files, so that a later process can pick it up. The status
 * file of a task is the authority on how it ended; the manifest lists the tasks and adds the one
 * thing a status cannot tell, that a task was submitted and has not ended yet. Rewriting the
 * manifest therefore reads the old manifest and the status files first. A result counts as
 * finished only after its CSV has been measured against its status. Two kinds of flock lock keep
 * processes apart, one per task and one for the folder.
 */
#include "folder.hpp"

#include "output_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

namespace dla_sweep {

namespace fs = std::filesystem;

// These words are also the stored form that parse_state reads back. After a rename, status files
// holding the old word would read as pending.
std::string_view state_name(State state) {
  switch (state) {
    case State::pending:
      return "pending";
    case State::done:
      return "done";
    case State::edge:
      return "edge";
    case State::failed:
      return "failed";
  }
  return "pending";
}

namespace {

// Call this before anything else can overwrite errno.
std::string system_reason() {
  return std::strerror(errno);
}

// Tries each state's name, so the two directions cannot drift apart. "submitted" is a manifest
// word and not a State, so it gives nothing.
std::optional<State> parse_state(std::string_view text) {
  for (const State state : {State::pending, State::done, State::edge, State::failed})
    if (state_name(state) == text) return state;
  return std::nullopt;
}

}  // namespace

void write_text_atomically(const std::string& path, std::string_view content) {
  try {
    dla_tools::write_text_atomically(path, content);
  } catch (const dla_tools::OutputError& error) {
    throw FolderError(error.what());
  }
}

Folder::Folder(const std::string& path, bool create) {
  std::error_code error;
  // The absolute form keeps the folder fixed if the working directory changes later. From /work,
  // "out/../runs/" becomes "/work/runs/", and the next line drops the final slash but leaves a
  // bare "/" alone.
  path_ = fs::absolute(path, error).lexically_normal().string();
  if (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  if (error) throw FolderError(path + ": " + error.message());
  if (create) {
    // The return value is false for a folder that already exists, so only the error code tells a
    // failure.
    fs::create_directories(path_, error);
    if (error) throw FolderError(path + ": cannot create the folder: " + error.message());
  }
  if (!fs::is_directory(path_, error)) throw FolderError(path + ": not a folder");
}

std::string Folder::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

TaskStatus Folder::read_status(const Task& task) const {
  TaskStatus status;
  std::ifstream in(status_file(task));
  std::string line;
  if (!in || !std::getline(in, line)) return status;
  try {
    const JsonFields fields = parse_json_object(line);
    const std::optional<State> state = parse_state(fields.string("state"));
    if (!state) return status;
    status.state = *state;
    status.exit_status = static_cast<int>(fields.int64("exit_status"));
    status.signal = static_cast<int>(fields.int64("signal"));
    status.seconds = fields.number("seconds");
    status.reason = fields.optional_string("reason").value_or("");
    status.host = fields.optional_string("host").value_or("");
    // Older or unfinished records lack these counts; they then stay at -1, which finished() takes
    // as not recorded.
    if (fields.has("particles")) status.particles = fields.int64("particles");
    if (fields.has("bytes")) status.bytes = fields.int64("bytes");
  } catch (const JsonError&) {
    // Some fields may already be set when a later one throws, for example state "done" without an
    // exit status. A fresh value keeps such a record from passing as done.
    return TaskStatus{};
  }
  return status;
}

// Leaves out empty texts and negative counts, which read_status restores as its defaults. The
// record must stay on one line, since only the first line is read back.
void Folder::write_status(const Task& task, const TaskStatus& status) const {
  JsonObject object;
  object.add("name", task.name)
      .add("state", state_name(status.state))
      .add("exit_status", status.exit_status)
      .add("signal", status.signal)
      .add("seconds", status.seconds);
  if (!status.reason.empty()) object.add("reason", status.reason);
  if (!status.host.empty()) object.add("host", status.host);
  if (status.particles >= 0) object.add("particles", status.particles);
  if (status.bytes >= 0) object.add("bytes", status.bytes);
  write_text_atomically(status_file(task), object.str() + "\n");
}

CsvExtent measure_csv_extent(const std::string& path) {
  CsvExtent extent;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return extent;
  struct stat info {};
  // Opening a directory for reading can succeed, so the type is checked on the descriptor;
  // anything but a regular file is reported as not whole.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return extent;
  }
  std::string header;
  std::int64_t lines = 0;
  char last = '\n';
  char buffer[1 << 16];
  bool readable = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readable = false;
    if (got <= 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    // A read may return only a few bytes, so the header is gathered across chunks. Eight bytes are
    // enough, as the longer accepted header takes five.
    if (lines == 0 && header.size() < 8) header.append(chunk.substr(0, 8 - header.size()));
    for (std::size_t at = chunk.find('\n'); at != std::string_view::npos;
         at = chunk.find('\n', at + 1))
      ++lines;
    extent.bytes += got;
    last = chunk.back();
  }
  ::close(fd);
  const bool cluster_header = header.starts_with("x,y\n") || header.starts_with("x, y\n");
  // The header is one of the counted lines: "x,y\n0,0\n1,0\n" has 3 line feeds and 2 particles,
  // while a header alone has 1 and is not whole.
  extent.whole = readable && cluster_header && last == '\n' && lines >= 2;
  extent.particles = lines > 0 ? lines - 1 : 0;
  return extent;
}

bool Folder::finished(const Task& task) const {
  const TaskStatus status = read_status(task);
  if (status.state != State::done && status.state != State::edge) return false;
  // The file must be the one recorded: a whole cluster of the recorded particles and bytes (a
  // record from before these were kept has only the task's own count to go by).
  const CsvExtent extent = measure_csv_extent(csv(task));
  if (!extent.whole) return false;
  if (status.particles >= 0 && extent.particles != status.particles) return false;
  if (status.bytes >= 0 && extent.bytes != status.bytes) return false;
  // A done task must have exactly the requested count, an edge task may have fewer. With size 1000
  // and 640 rows, edge passes and done does not.
  if (status.state == State::done && extent.particles != task.size) return false;
  return extent.particles <= task.size;
}

std::set<std::string> Folder::submitted_unfinished() const {
  std::set<std::string> names;
  std::ifstream in(file(kManifestName));
  for (std::string line; std::getline(in, line);) {
    try {
      const JsonFields fields = parse_json_object(line);
      if (fields.optional_string("state") != "submitted") continue;
      const Task task = task_from_json(fields);
      // A final status overrides the manifest's older word, so a task that has ended since drops
      // out here.
      if (read_status(task).state == State::pending) names.insert(task.name);
    } catch (const JsonError&) {
      // read_manifest names a damaged line; here it only is not a submitted task.
    }
  }
  return names;
}

std::vector<Task> Folder::read_manifest() const {
  const std::string path = file(kManifestName);
  std::ifstream in(path);
  if (!in) {
    // No manifest is the normal state of a new folder; other failures must not look like an empty
    // one.
    if (errno == ENOENT) return {};
    throw FolderError(path + ": cannot read: " + system_reason());
  }
  std::vector<Task> tasks;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    // Blank lines are skipped but still counted, so the number in an error matches the file.
    if (line.empty()) continue;
    try {
      tasks.push_back(task_from_json(parse_json_object(line)));
    } catch (const JsonError& error) {
      throw FolderError(path + ":" + std::to_string(number) + ": " + error.what());
    }
  }
  // getline also stops on a read error; without this test a shortened list would be returned as
  // complete.
  if (in.bad()) throw FolderError(path + ": cannot read: " + system_reason());
  return tasks;
}

void Folder::write_manifest(const std::vector<Task>& tasks,
                            const std::vector<std::string>& submitted,
                            const std::vector<std::string>& withdrawn) const {
  // Must run before the manifest is replaced below, because the earlier submissions are recorded
  // only there.
  std::set<std::string> before = submitted_unfinished();
  for (const std::string& name : withdrawn) before.erase(name);
  const std::set<std::string> now(submitted.begin(), submitted.end());
  std::string text;
  for (const Task& task : tasks) {
    const State recorded = read_status(task).state;
    std::string state(state_name(recorded));
    // A name in `submitted` is marked whatever its status says; an earlier submission is carried
    // over only while the task is pending.
    if (now.count(task.name) || (recorded == State::pending && before.count(task.name)))
      state = "submitted";
    JsonObject line = task_json(task);
    line.add("csv", task.name + ".csv")
        .add("err", task.name + ".err")
        .add("status", task.name + ".status")
        .add("state", state);
    text += line.str();
    text += '\n';
  }
  write_text_atomically(file(kManifestName), text);
}

// Replaces a known task in its place and appends a new one: a, b merged with b, c gives a, the new
// b, c. A name repeated within `tasks` keeps its last entry.
std::vector<Task> merge_tasks(std::vector<Task> manifest, const std::vector<Task>& tasks) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < manifest.size(); ++i) index.emplace(manifest[i].name, i);
  for (const Task& task : tasks) {
    const auto it = index.find(task.name);
    if (it != index.end()) {
      manifest[it->second] = task;
    } else {
      index.emplace(task.name, manifest.size());
      manifest.push_back(task);
    }
  }
  return manifest;
}

TaskLock::TaskLock(const Folder& folder, const Task& task) {
  const std::string path = folder.file("." + task.name + ".lock");
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FolderError(path + ": cannot open: " + system_reason());
  // Does not wait: a refused lock is no exception here, so the caller must test held().
  held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

// Closing, unlike an explicit LOCK_UN, leaves the lock with a program that inherited the
// descriptor. The lock file stays, since removing it would let two processes lock different files
// under one name.
TaskLock::~TaskLock() {
  if (fd_ >= 0) ::close(fd_);
}

FolderLock::FolderLock(const Folder& folder) {
  const std::string path = folder.file(".lattice-sweep.lock");
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FolderError(path + ": cannot open: " + system_reason());
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand
    // first.
    throw FolderError(folder.path() + ": another lattice-sweep is working in this folder");
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace dla_sweep

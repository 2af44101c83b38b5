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

std::string system_reason() {
  return std::strerror(errno);
}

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
  path_ = fs::absolute(path, error).lexically_normal().string();
  if (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  if (error) throw FolderError(path + ": " + error.message());
  if (create) {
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
  } catch (const JsonError&) {
    return TaskStatus{};
  }
  return status;
}

void Folder::write_status(const Task& task, const TaskStatus& status) const {
  JsonObject object;
  object.add("name", task.name)
      .add("state", state_name(status.state))
      .add("exit_status", status.exit_status)
      .add("signal", status.signal)
      .add("seconds", status.seconds);
  if (!status.reason.empty()) object.add("reason", status.reason);
  if (!status.host.empty()) object.add("host", status.host);
  write_text_atomically(status_file(task), object.str() + "\n");
}

bool Folder::finished(const Task& task) const {
  const State state = read_status(task).state;
  std::error_code error;
  return (state == State::done || state == State::edge) && fs::is_regular_file(csv(task), error);
}

std::vector<Task> Folder::read_manifest() const {
  const std::string path = file(kManifestName);
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return {};
    throw FolderError(path + ": cannot read: " + system_reason());
  }
  std::vector<Task> tasks;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    try {
      tasks.push_back(task_from_json(parse_json_object(line)));
    } catch (const JsonError& error) {
      throw FolderError(path + ":" + std::to_string(number) + ": " + error.what());
    }
  }
  if (in.bad()) throw FolderError(path + ": cannot read: " + system_reason());
  return tasks;
}

void Folder::write_manifest(const std::vector<Task>& tasks,
                            const std::vector<std::string>& submitted) const {
  const std::set<std::string> marked(submitted.begin(), submitted.end());
  std::string text;
  for (const Task& task : tasks) {
    std::string state(state_name(read_status(task).state));
    if (marked.count(task.name)) state = "submitted";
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

FolderLock::FolderLock(const Folder& folder) {
  const std::string path = folder.file(".lattice-sweep.lock");
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FolderError(path + ": cannot open: " + system_reason());
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    throw FolderError(folder.path() + ": another lattice-sweep is working in this folder");
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace dla_sweep

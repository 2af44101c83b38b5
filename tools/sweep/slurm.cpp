/*
 * Hands a list of tasks to Slurm as one job array and, at the other end, runs a single line of
 * that list inside an array task. Submission claims an unused number, writes the task lines and a
 * batch script under it, passes the task names to the manifest, then starts sbatch and reads the
 * job id from its output through a pipe. The script starts this program again, which picks its
 * task by the array index and runs it through the local runner. The order of lines in the task
 * file is all that ties an index to a task, so the file must stay as written until the array has
 * ended.
 */
#include "slurm.hpp"
#include "counted.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "process.hpp"
#include "runner.hpp"

namespace dla_sweep {

namespace fs = std::filesystem;

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and the string opened again: it's becomes 'it'\''s'. Other characters, $ and line breaks
    // included, stay literal.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string batch_script(const std::string& self, const std::string& task_file) {
  // With exec the program takes the shell's place, so a signal to the batch process reaches it
  // directly and its exit status becomes that of the array task. The index is left for the shell
  // to expand at run time, so one script serves the whole array.
  return "#!/bin/sh\n"
         "# One task of a lattice-sweep job array: line $SLURM_ARRAY_TASK_ID, counted from 0, of\n"
         "# the task file. lattice-sweep reads the task's parameters there itself.\n"
         "exec " +
         shell_quote(self) + " run-task " + shell_quote(task_file) + " \"$SLURM_ARRAY_TASK_ID\"\n";
}

std::vector<std::string> sbatch_arguments(const SlurmOptions& options, std::size_t count,
                                          const std::string& folder, const std::string& output,
                                          const std::string& script) {
  // Slurm's range includes both ends and indices count from 0: 5 tasks with max_running 2 give
  // --array=0-4%2. `count` must be at least 1, since count - 1 is unsigned.
  std::string array = "--array=0-" + std::to_string(count - 1);
  if (options.max_running > 0) array += "%" + std::to_string(options.max_running);
  // submit_array relies on --parsable to get the bare job id.
  std::vector<std::string> args{array, "--job-name=lattice-sweep", "--parsable",
                                "--chdir=" + folder, "--output=" + output};
  if (!options.partition.empty()) args.push_back("--partition=" + options.partition);
  if (!options.time.empty()) args.push_back("--time=" + options.time);
  if (options.wait) args.push_back("--wait");
  // The script must come last: sbatch hands whatever follows it to the script as arguments.
  args.push_back(script);
  return args;
}

namespace {

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest(path ? path : "/usr/bin:/bin");
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry in PATH, as in the middle of a::b, stands for the current directory.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Tested after the candidate, so that the last entry, which no colon follows, is tried too.
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

// Asks the kernel for the running executable instead of using the name it was called by, which
// might be relative or found through a PATH that the compute node does not share.
std::string self_path() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error)
    throw FolderError("/proc/self/exe: cannot find lattice-sweep itself: " + error.message());
  return self.string();
}

// Claims the first free submission number K: slurm-K.tasks is created exclusively.
int claim_submission(const Folder& folder) {
  for (int k = 1;; ++k) {
    const std::string path = folder.file("slurm-" + std::to_string(k) + ".tasks");
    // O_EXCL makes the check and the creation one step, so two submissions at the same moment get
    // different numbers. The empty file holds the number until the task lines are written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return k;
    }
    // Only a taken number leads on to the next one. Another error, such as a folder without write
    // permission, would come back for every number and the loop would not end.
    if (errno != EEXIST)
      throw FolderError(path + ": cannot create: " + std::string(std::strerror(errno)));
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop with the text received so far.
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

int submit_array(const Folder& folder, const std::vector<Task>& all,
                 const std::vector<Task>& to_run, const SlurmOptions& options) {
  // Looked up before anything is written, so without sbatch the folder stays untouched.
  const std::string sbatch = find_on_path("sbatch");
  if (sbatch.empty()) {
    std::fprintf(stderr, "lattice-sweep: --slurm: sbatch is not on PATH\n");
    return 3;
  }
  const int k = claim_submission(folder);
  const std::string stem = "slurm-" + std::to_string(k);
  const std::string task_file = folder.file(stem + ".tasks");
  const std::string script = folder.file(stem + ".sh");
  std::string lines;
  std::vector<std::string> names;
  // Line i of the task file belongs to array index i, so the order of `to_run` decides which task
  // each index runs.
  for (const Task& task : to_run) {
    lines += task_json(task).str() + "\n";
    names.push_back(task.name);
    // A failure that is tried again is superseded: the task is pending in the array now.
    if (folder.read_status(task).state == State::failed) ::unlink(folder.status_file(task).c_str());
  }
  // Task file, script and manifest must be complete before sbatch starts, because Slurm may begin
  // an array task before sbatch has even returned.
  write_text_atomically(task_file, lines);
  write_text_atomically(script, batch_script(self_path(), task_file));
  folder.write_manifest(all, names);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw FolderError("cannot create a pipe for sbatch");
  Redirect redirect;
  // The parent closes its own copy of the write end right after the spawn; otherwise read_all
  // would wait for an end of file that never comes.
  redirect.stdout_fd = pipe_fds[1];
  std::string error;
  const pid_t pid = spawn(
      sbatch, sbatch_arguments(options, to_run.size(), folder.path(), stem + "-%a.out", script),
      redirect, error);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::unlink(task_file.c_str());
    ::unlink(script.c_str());
    folder.write_manifest(all, {}, names);
    std::fprintf(stderr, "lattice-sweep: cannot start %s: %s\n", sbatch.c_str(), error.c_str());
    return 3;
  }
  int interrupted = 0;
  int wait_status = 0;
  for (;;) {
    // waitpid only polls, so that the waiting is done in wait_for_signal, where an interrupt is
    // noticed as well. The pipe is read after sbatch has ended, which works because its short
    // output fits in the pipe's buffer.
    const pid_t ended = ::waitpid(pid, &wait_status, WNOHANG);
    if (ended == pid) break;
    const int signal = wait_for_signal(-1);
    // Only the first interrupt is passed on, as SIGTERM whichever signal it was; its number is
    // kept for the exit status.
    if ((signal == SIGINT || signal == SIGTERM || signal == SIGHUP) && interrupted == 0) {
      interrupted = signal;
      ::kill(pid, SIGTERM);
    }
  }
  std::string job = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  // The output is "1234" or "1234;cluster"; both leave 1234.
  job = job.substr(0, job.find_first_of(";\n"));

  // The id, not the exit status, tells whether the array exists: with --wait, sbatch also exits
  // nonzero when the submitted job fails.
  if (job.empty()) {
    // Nothing was submitted: the folder looks as if this submission had never been tried.
    ::unlink(task_file.c_str());
    ::unlink(script.c_str());
    folder.write_manifest(all, {}, names);
    std::fprintf(stderr, "lattice-sweep: sbatch did not submit the job array (%s)\n",
                 describe_wait_status(wait_status).c_str());
    return interrupted ? 128 + interrupted : 3;
  }
  // Standard output carries the id alone, so a calling script can capture it; messages go to the
  // error stream.
  std::printf("%s\n", job.c_str());
  std::fflush(stdout);
  if (interrupted) {
    std::fprintf(stderr,
                 "lattice-sweep: interrupted while waiting; job array %s goes on running "
                 "(scancel %s stops it)\n",
                 job.c_str(), job.c_str());
    return 128 + interrupted;
  }
  if (!options.wait) {
    std::fprintf(stderr,
                 "lattice-sweep: submitted %s as job array %s (%s); once it has run, "
                 "lattice-sweep summarize %s collects the results\n",
                 dla_tools::counted(to_run.size(), "task", "tasks").c_str(), job.c_str(),
                 task_file.c_str(), folder.path().c_str());
    return 0;
  }

  std::size_t done = 0, edge = 0, failed = 0, missing = 0;
  for (const Task& task : to_run) {
    State recorded = folder.read_status(task).state;
    if (recorded == State::pending) {
      // The array has ended, so the task will not run there any more; unless another process runs
      // it now, record it as failed, so that it is neither waited for nor run twice.
      const TaskLock lock(folder, task);
      // The status is read again under the lock, since another process may have finished the task
      // between the first read and the locking.
      if (lock.held() && folder.read_status(task).state == State::pending) {
        TaskStatus status;
        status.state = State::failed;
        status.reason = "job array " + job + " ended without running it";
        folder.write_status(task, status);
        recorded = State::failed;
      }
    }
    // A recorded done or edge counts only when folder.finished agrees; otherwise the task is
    // reported as without a result.
    const State state =
        folder.finished(task) || recorded == State::failed ? recorded : State::pending;
    switch (state) {
      case State::done:
        ++done;
        break;
      case State::edge:
        ++edge;
        break;
      case State::failed:
        ++failed;
        break;
      case State::pending:
        ++missing;
        break;
    }
  }
  folder.write_manifest(all);
  std::fprintf(stderr,
               "lattice-sweep: job array %s ended: %s, %zu done, %zu stopped at the lattice "
               "edge, %zu failed, %zu without a result\n",
               job.c_str(), dla_tools::counted(to_run.size(), "task", "tasks").c_str(), done, edge,
               failed, missing);
  return failed + missing > 0 ? 1 : 0;
}

int run_task_line(const std::string& task_file, const std::string& index_text) {
  std::size_t index = 0;
  // The end pointer has to reach the end of the text: "12x" parses as 12 but stops at the x and is
  // refused. So are "-1" and a number too large for the type.
  const auto parsed =
      std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
  if (index_text.empty() || parsed.ec != std::errc() ||
      parsed.ptr != index_text.data() + index_text.size())
    throw UsageError("INDEX: \"" + index_text + "\" is not a line number counted from 0");
  std::ifstream in(task_file);
  if (!in) throw FolderError(task_file + ": cannot read: " + std::string(std::strerror(errno)));
  std::string line;
  bool found = false;
  // `found` is tested before getline, so the loop stops with the wanted line still in `line`.
  for (std::size_t number = 0; !found && std::getline(in, line); ++number) found = number == index;
  if (!found) throw FolderError(task_file + ": there is no task line " + index_text);
  Task task;
  try {
    task = task_from_json(parse_json_object(line));
  } catch (const JsonError& error) {
    throw FolderError(task_file + ":" + std::to_string(index + 1) + ": " + error.what());
  }
  // Made absolute first, because a bare file name has an empty parent path.
  const Folder folder(fs::path(fs::absolute(task_file)).parent_path().string(), false);
  if (folder.finished(task)) {
    std::fprintf(stderr, "lattice-sweep: %s finished before\n", task.name.c_str());
    return 0;
  }
  SignalScope signals;
  const RunReport report = run_tasks(folder, {task}, RunOptions{1, false});
  // Status 0, so that Slurm does not record a failure for a task that is in progress elsewhere.
  if (report.busy > 0) {
    std::fprintf(stderr, "lattice-sweep: %s is being run by another process; left to it\n",
                 task.name.c_str());
    return 0;
  }
  if (report.finished_meanwhile > 0) {
    std::fprintf(stderr, "lattice-sweep: %s finished before\n", task.name.c_str());
    return 0;
  }
  if (report.signal != 0) {
    std::fprintf(stderr, "lattice-sweep: %s stopped by signal %d\n", task.name.c_str(),
                 report.signal);
    // The shell's convention: SIGTERM, 15, gives 143.
    return 128 + report.signal;
  }
  const TaskStatus status = folder.read_status(task);
  std::fprintf(stderr, "lattice-sweep: %s %s%s%s\n", task.name.c_str(),
               std::string(state_name(status.state)).c_str(), status.reason.empty() ? "" : ": ",
               status.reason.c_str());
  return report.failed > 0 ? 1 : 0;
}

}  // namespace dla_sweep

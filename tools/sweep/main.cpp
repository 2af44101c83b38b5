// lattice-sweep: ensembles of clusters, on the local cores or as a Slurm job array, and their
// summary.
//
//   lattice-sweep PROGRAM --seeds FIRST..LAST [--stick P,...] --sizes N,... --out FOLDER
//                 [-j JOBS] [--retry-failed] [--slurm [--partition P] [--time T]
//                 [--max-running M] [--wait] [--resubmit]]
//   lattice-sweep summarize FOLDER [-j JOBS]
//   lattice-sweep run-task TASK_FILE INDEX      (what a job array's batch script calls)
//
// Exit statuses: 0 every task finished (or the summary was written); 1 a task failed or was left
// to another process, or a CSV could not be read or did not match its task; 2 a bad command
// line; 3 the folder or sbatch let the sweep down; 128 + the signal when SIGINT, SIGTERM or
// SIGHUP stopped it.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "counted.hpp"
#include "folder.hpp"
#include "font_cache.hpp"
#include "process.hpp"
#include "run_control.hpp"
#include "runner.hpp"
#include "slurm.hpp"
#include "summary.hpp"
#include "task.hpp"
#include "tool_cli.hpp"

namespace {

using namespace dla_sweep;

// kFailed also covers tasks left aside. A sweep that starts nothing still returns it when earlier
// failures or submitted tasks were kept.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kFolder = 3;

// One set of values for all three commands, which CLI11 fills in through references. Seeds, sticks
// and sizes stay text here. sweep parses them later, so a malformed value surfaces as UsageError
// and not as a CLI11 parse error.
struct Arguments {
  std::string program;
  std::string seeds;
  std::vector<std::string> sticks{"1"};
  std::vector<std::string> sizes;
  std::string out;
  // 0 stands for not given and becomes available_cores(). Both -j options, the sweep's and
  // summarize's, write to this field.
  unsigned jobs = 0;
  bool retry_failed = false;
  bool resubmit = false;
  bool slurm = false;
  SlurmOptions slurm_options;
  std::string folder;
  std::string task_file;
  std::string index;
};

// sigabbrev_np gives "INT" for SIGINT, without the prefix, and null for a number that has no
// abbreviation, which then prints as "signal N".
std::string signal_name(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? "SIG" + std::string(name) : "signal " + std::to_string(signal);
}

// Runs or submits the tasks of one command line and returns the exit status. The work goes in a
// fixed order: check the arguments, open and lock the folder, merge the manifest, sort out which
// tasks still need a run, write the manifest, then start them.
int sweep(const Arguments& args) {
  // Checked here and not with CLI11's required(), which on the main app would also demand these
  // values from summarize and run-task.
  for (const auto& [value, name] :
       {std::pair{&args.program, "PROGRAM"}, {&args.seeds, "--seeds"}, {&args.out, "--out"}})
    if (value->empty()) throw UsageError(std::string(name) + " is required");
  if (args.sizes.empty()) throw UsageError("--sizes is required");

  // The whole command line is parsed and expanded before the folder is opened, so a usage error
  // leaves no new folder behind.
  Sweep definition;
  definition.program = resolve_program(args.program);
  definition.seeds = parse_seed_range(args.seeds);
  definition.sticks = parse_stick_list(args.sticks);
  definition.sizes = parse_size_list(args.sizes);
  const std::vector<Task> tasks = expand(definition);

  const Folder folder(args.out, true);
  // Lives until sweep returns, so reading the manifest, merging into it and both writes of it
  // happen under the same lock.
  const FolderLock lock(folder);
  // `all` joins the folder's earlier tasks with the ones asked for now, and it is what goes into
  // the manifest. `tasks` holds just this command line's, and only those are considered for
  // running.
  const std::vector<Task> all = merge_tasks(folder.read_manifest(), tasks);

  // A job array that has not run yet, or still runs, will write its tasks: submitting them again
  // would run them twice (the second run finds them locked or finished and does nothing).
  const std::set<std::string> submitted =
      args.slurm && !args.resubmit ? folder.submitted_unfinished() : std::set<std::string>{};
  std::vector<Task> to_run;
  std::size_t finished_before = 0, failed_kept = 0, submitted_kept = 0;
  // The first test that matches decides, so each task is counted once. With --retry-failed a
  // failed task skips the second branch but still meets the submitted test. Of 10 tasks with 6
  // finished, 1 failed and 3 new, the plan says 6 finished before, 1 failed before and 3 to run.
  for (const Task& task : tasks) {
    if (folder.finished(task)) {
      ++finished_before;
    } else if (!args.retry_failed && folder.read_status(task).state == State::failed) {
      ++failed_kept;
    } else if (submitted.count(task.name)) {
      ++submitted_kept;
    } else {
      to_run.push_back(task);
    }
  }
  // Written before anything starts, so the folder already lists its tasks if the run is cut short.
  folder.write_manifest(all);

  const unsigned jobs = args.jobs > 0 ? args.jobs : available_cores();
  std::string plan = "lattice-sweep: " + dla_tools::counted(tasks.size(), "task", "tasks") +
                     " in " + folder.path() + ": " + std::to_string(finished_before) +
                     " finished before, ";
  if (failed_kept > 0)
    plan += std::to_string(failed_kept) + " failed before (kept; --retry-failed runs them), ";
  if (submitted_kept > 0)
    plan += std::to_string(submitted_kept) +
            " submitted before and not finished (kept; --resubmit submits them again), ";
  plan += std::to_string(to_run.size()) + " to run";
  if (!args.slurm && !to_run.empty()) plan += " on " + dla_tools::counted(jobs, "core", "cores");
  std::fprintf(stderr, "%s\n", plan.c_str());
  // Nothing to start is success only when every task asked for is finished. One kept failure or
  // one submitted task that is still open makes it 1.
  if (to_run.empty()) return failed_kept + submitted_kept > 0 ? kFailed : 0;

  // Must be alive before run_tasks, whose waiting relies on the signals being blocked. Until sweep
  // returns, a SIGINT is held for wait_for_signal and does not end the process at once.
  const SignalScope signals;
  // The array gets the full list as well as the tasks to run, in the order expand gave them: the
  // sorting by size below is for local runs.
  if (args.slurm) return submit_array(folder, all, to_run, args.slurm_options);

  // The largest clusters take longest: starting them first keeps the cores busy to the end.
  std::stable_sort(to_run.begin(), to_run.end(),
                   [](const Task& a, const Task& b) { return a.size > b.size; });
  // The progress line is drawn only when stderr is a terminal, so a log file gets no control
  // codes.
  const RunReport report =
      run_tasks(folder, to_run, RunOptions{jobs, static_cast<bool>(::isatty(STDERR_FILENO))});
  folder.write_manifest(all);

  // Counts the tasks that reached a verdict. Together with finished_meanwhile, busy, stopped and
  // not_started they add up to to_run.size(), because run_tasks puts each task in exactly one of
  // these.
  const std::size_t ran = report.done + report.edge + report.failed;
  const std::string counts = std::to_string(report.done) + " done, " + std::to_string(report.edge) +
                             " stopped at the lattice edge, " + std::to_string(report.failed) +
                             " failed";
  // An interruption takes precedence over failures: the status is 128 + the signal, such as 130
  // for SIGINT (2), even if some tasks failed before it came.
  if (report.signal != 0) {
    std::fprintf(stderr,
                 "lattice-sweep: interrupted by %s after %zu of %s (%s); %zu stopped while "
                 "running and %zu not started. Every finished task is kept; the same command "
                 "runs the rest.\n",
                 signal_name(report.signal).c_str(), ran,
                 dla_tools::counted(to_run.size(), "task", "tasks").c_str(), counts.c_str(),
                 report.stopped, report.not_started);
    return 128 + report.signal;
  }
  std::fprintf(stderr, "lattice-sweep: %s run: %s%s\n",
               dla_tools::counted(ran, "task", "tasks").c_str(), counts.c_str(),
               report.failed > 0 ? " (their .status and .err files say why)" : "");
  if (report.finished_meanwhile > 0)
    std::fprintf(stderr, "lattice-sweep: %s finished meanwhile by another process\n",
                 dla_tools::counted(report.finished_meanwhile, "task was", "tasks were").c_str());
  if (report.busy > 0)
    std::fprintf(stderr,
                 "lattice-sweep: %s being run by another lattice-sweep or job array "
                 "(left to it; the same command runs what it does not finish)\n",
                 dla_tools::counted(report.busy, "task is", "tasks are").c_str());
  if (report.out_of_space > 0)
    std::fprintf(stderr,
                 "lattice-sweep: %s failed for want of disk space; once there is room, "
                 "the same command with --retry-failed runs %s again\n",
                 dla_tools::counted(report.out_of_space, "task", "tasks").c_str(),
                 report.out_of_space == 1 ? "it" : "them");
  // A stop at the lattice edge counts as success. Tasks left to another process do not, since
  // their outcome is not known here.
  return report.failed + report.busy + failed_kept + submitted_kept > 0 ? kFailed : 0;
}

// Measures the folder's clusters and writes the results beside them. It makes no SignalScope, so a
// signal during this work ends the process through the handlers that main installs.
int summarize(const Arguments& args) {
  const Folder folder(args.folder, false);
  const Summary summary = summarize_folder(folder, args.jobs > 0 ? args.jobs : available_cores());
  // The numbers are written before the pictures are drawn, so a failure in drawing still leaves
  // the CSV and JSON in the folder.
  write_text_atomically(folder.file("summary.csv"), summary_csv(summary));
  write_text_atomically(folder.file("summary.json"), summary_json(summary));
  plot_summary(summary, folder.file("summary.png"));
  std::string written = "summary.json and summary.png";
  // Without a size series there is no line to fit or draw, and the closing message must then not
  // name that picture.
  if (!summary.size_series.empty()) {
    plot_size_series(summary, folder.file("summary-size.png"));
    written = "summary.json, summary.png and summary-size.png";
  }

  // The table goes to stdout while problems and the closing message go to stderr, so the table can
  // be redirected alone.
  std::fputs(summary_text(summary).c_str(), stdout);
  for (const std::string& problem : summary.problems)
    std::fprintf(stderr, "lattice-sweep: %s\n", problem.c_str());
  std::fprintf(stderr, "lattice-sweep: wrote %s, %s\n", folder.file("summary.csv").c_str(),
               written.c_str());
  // Problems change the exit status although the summary was written from what could be used.
  return summary.problems.empty() ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that it is destroyed last, after the objects below and after the commands
  // have finished drawing.
  const dla_tools::FontCacheRelease font_cache_release;
  // While tasks run the sweep takes its signals itself (SignalScope); at any other time a signal
  // ends it, and removes the temporary file of an output being written.
  dla_run::prepare_process();
  dla_run::install_ending_handlers();
  // Declared before app, which keeps references to its fields, and therefore destroyed after it.
  Arguments args;
  CLI::App app{
      "Runs an ensemble of DLA clusters: one run of PROGRAM per seed, stick probability and size, "
      "on the local cores or as a Slurm job array, each leaving its CSV, error stream and status "
      "in the output folder.",
      "lattice-sweep"};
  dla_tools::set_up_tool_command_line(app, "lattice-sweep");
  app.add_option("PROGRAM", args.program,
                 "the simulation to run: a name, found beside lattice-sweep or on PATH, or a path");
  app.add_option("--seeds", args.seeds,
                 "the seeds, FIRST..LAST or one seed; refused if two give the same run (for the "
                 "reference and hybrid programs 0, 1, -1 and -2 do; 2..2147483646 are distinct). "
                 "lattice-model-03 and 07 to 11 ignore the seed: it only names the task")
      ->type_name("FIRST..LAST");
  // default_str only sets what --help shows. The value used when the option is absent is the
  // initializer in Arguments, so the two have to be changed together.
  app.add_option("--stick", args.sticks, "stick probabilities in (0, 1], comma-separated")
      ->delimiter(',')
      ->type_name("P,...")
      ->default_str("1");
  app.add_option("--sizes", args.sizes, "particle counts, comma-separated")
      ->delimiter(',')
      ->type_name("N,...");
  app.add_option("-o,--out", args.out, "the output folder, created if needed")->type_name("FOLDER");
  app.add_option("-j,--jobs", args.jobs, "tasks at once (default: every core)")
      ->transform(dla_tools::whole_number_in(1, 65536));
  app.add_flag("--retry-failed", args.retry_failed, "run again the tasks that failed before");
  // The pointer is kept for needs(slurm) below: giving one of those options without --slurm is a
  // parse error and ends with status 2.
  CLI::Option* slurm = app.add_flag("--slurm", args.slurm, "submit the tasks as a Slurm job array");
  app.add_option("--partition", args.slurm_options.partition, "sbatch --partition")->needs(slurm);
  app.add_option("--time", args.slurm_options.time, "sbatch --time, per task")->needs(slurm);
  app.add_option("--max-running", args.slurm_options.max_running,
                 "array tasks running at once (the %N of sbatch --array)")
      ->transform(dla_tools::whole_number_in(1, 1000000))
      ->needs(slurm);
  app.add_flag("--wait", args.slurm_options.wait,
               "wait for the job array and report like a local "
               "sweep")
      ->needs(slurm);
  app.add_flag("--resubmit", args.resubmit,
               "submit again the tasks of earlier job arrays that have not finished (pending, "
               "running, or lost with a cancelled array)")
      ->needs(slurm);

  CLI::App* summarize_command = app.add_subcommand(
      "summarize",
      "measure every cluster of a sweep folder and write summary.csv, summary.json "
      "and summary.png there (and summary-size.png for a sweep over sizes)");
  summarize_command->add_option("FOLDER", args.folder, "the sweep's output folder")->required();
  summarize_command->add_option("-j,--jobs", args.jobs, "clusters measured at once")
      ->transform(dla_tools::whole_number_in(1, 65536));
  CLI::App* run_task_command =
      app.add_subcommand("run-task", "run one line of a task file (the job array does this)");
  // An empty group name hides the subcommand from --help, though it can still be called.
  run_task_command->group("");
  run_task_command->add_option("TASK_FILE", args.task_file)->required();
  run_task_command->add_option("INDEX", args.index)->required();
  // No subcommand means a plain sweep, and two at once are refused.
  app.require_subcommand(0, 1);
  app.footer(
      "Exit statuses: 0 every task finished (or the summary was written); 1 a task failed or was "
      "left to another process, or a CSV could not be read or did not match its task; 2 a bad "
      "command line; 3 the output folder could not be used, or sbatch failed; 130 stopped by "
      "SIGINT, 143 by SIGTERM, 129 by SIGHUP (every finished task is kept).");
  summarize_command->footer(
      "Exit statuses: 0 the summary was written; 1 a CSV could not be read or did not match its "
      "task (the rest is summarized); 2 a bad command line; 3 the folder could not be read or the "
      "summary not "
      "written.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // exit prints the help text or the error and returns 0 for --help. CLI11's own error codes,
    // such as 105 for a failed validation, are all turned into kUsage.
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsage;
  }

  try {
    // Parsing has only filled in args. The command is chosen here, inside the try block, so its
    // exceptions become exit statuses.
    if (summarize_command->parsed()) return summarize(args);
    if (run_task_command->parsed()) return run_task_line(args.task_file, args.index);
    return sweep(args);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "lattice-sweep: %s\nRun with --help for more information.\n",
                 error.what());
    return kUsage;
  } catch (const FolderError& error) {
    std::fprintf(stderr, "lattice-sweep: %s\n", error.what());
    // Handlers are tried in order, so the general one has to stay last. It returns the same
    // status, which means an unexpected exception such as std::bad_alloc also ends with 3.
    return kFolder;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lattice-sweep: %s\n", error.what());
    return kFolder;
  }
}

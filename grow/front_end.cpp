/*
 * Runs the command-line program: turns the arguments into Params, grows one cluster and saves it.
 * Option values arrive as text and are checked strictly, then a checkpoint to resume is read and
 * the output paths are probed, so that a refusal comes before any growth. Growth::run then calls a
 * Monitor at its releases, which can stop the run or write a periodic checkpoint of the live
 * particle list. Cluster files and checkpoints go through write_output, which commits a target
 * only after its bytes are written and its descriptor closed. Failures travel as exceptions, and
 * run_program turns the ones it catches into an exit status.
 */
#include "front_end.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "checkpoint.hpp"
#include "cluster_file.hpp"
#include "output_target.hpp"
#include "run_control.hpp"

namespace grow {
namespace {

constexpr const char* kDescription =
    R"(Grows one diffusion-limited aggregation cluster on the unbounded square lattice with
accelerated walks and writes its particles to a CSV file ("x,y", arrival order, seed first).
Walkers cross empty space in jumps drawn from the exact exit law of squares that hold no site
next to the cluster, and take single steps by the rules of lattice-ref-stick beside it, so the
clusters have exactly the distribution of the single-step rules.

Models:
  free       (default) killing-free growth: walkers come from far away and are never discarded;
             the arrival law of each particle is that of a walker from infinity to within 2e-7 in
             total variation (launch on a ring well outside the cluster, returns from far away by
             the continuum Poisson kernel; README states the bound).
  reference  the rules of lattice-ref-stick without its lattice edge: release on the add circle
             max(1.2 r, r + 5), kill circle 1.7 times it; clusters distributed as that program's.

Each particle draws from its own ChaCha12 stream made from the seed and its index: the same
arguments give the same file on every machine, and for any --threads: threads walk the next
particles against the cluster as it stands and commit them in order, walking again any that a
particle committed before it could have changed.)";

// These statuses are spelled out by hand, so a change to what run_program returns has to be
// repeated here.
constexpr const char* kFooter = R"(Exit statuses:
  0    done
  1    a file could not be written or read (output, checkpoint, --resume file)
  2    usage error
  3    --resume refused: damaged or foreign checkpoint, or another model, seed or stick
  4    out of memory during the run, or its threads could not start (nothing written; the
       last checkpoint stays)
  130  interrupted by SIGINT, 143 by SIGTERM, 129 by SIGHUP (the cluster so far and a checkpoint
       are written))";

// Upper limit for --threads; 0 also passes the check, as the request for every core.
constexpr std::uint64_t kMaxThreads = 1024;

// Thrown for an option value that parses as text but breaks a rule; run_program prints it with the
// pointer to --help and returns kUsageStatus.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts the text only if std::from_chars uses up all of it. "12x" stops early at the x, "-1",
// "+5" and " 7" do not start with a digit, and 18446744073709551616 is out of range by one, so
// each of these is refused.
std::uint64_t parse_count(const std::string& text, const char* option) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end)
    throw UsageError(std::string(option) + ": \"" + text +
                     "\" is not a whole number 0 ... 18446744073709551615");
  return value;
}

// Works like parse_count, with the decimal point independent of the locale. "inf" and "nan" are
// valid input to std::from_chars and come back as values, so the caller must check the range
// itself.
double parse_real(const std::string& text, const char* option) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end)
    throw UsageError(std::string(option) + ": \"" + text + "\" is not a number");
  return value;
}

// A file that could not be written or read; what() names the path and the system's reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The checkpoint at `path`, read a piece at a time, its list with `room` (see decode_checkpoint).
Checkpoint read_checkpoint(const std::string& path, std::size_t room) {
  // Takes the error number as an argument so that errno is read before the string building, which
  // could change it.
  const auto failed = [&path](int error) {
    return FileError("cannot read " + path + ": " + std::strerror(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failed(errno);
  // Closes the descriptor on every way out, including exceptions thrown while decoding. It is
  // created only after open has succeeded, so it never holds a negative descriptor.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw failed(errno);
  // Opening a directory read-only succeeds, so it is turned away here with the system's own
  // message rather than failing at the first read.
  if (S_ISDIR(status.st_mode)) throw failed(EISDIR);
  // The decoder pulls its bytes through this callback, which returns 0 at the end of the file. A
  // read error leaves as FileError and damaged content as CheckpointError, which run_program maps
  // to different statuses.
  return decode_checkpoint(
      [&](char* into, std::size_t size) {
        // A read cut short by a signal before it delivered anything is tried again; any other
        // error ends the decoding.
        for (;;) {
          const ssize_t got = ::read(fd, into, size);
          if (got >= 0) return static_cast<std::size_t>(got);
          if (errno != EINTR) throw failed(errno);
        }
      },
      static_cast<std::uint64_t>(status.st_size), room);
}

using Sink = std::function<void(const char*, std::size_t)>;

// Writes through a prepared target: `fill` hands its bytes to the sink, which writes them to the
// descriptor in pieces of 1 MiB; then the target is committed (renamed into place). Throws
// FileError naming `path`.
void write_output(dla_run::OutputTarget& target, const std::string& path,
                  const std::function<void(const Sink&)>& fill) {
  std::error_code error;
  const int fd = target.open(error);
  if (fd < 0) throw FileError("cannot write " + path + ": " + error.message());
  std::string buffer;
  int failure = 0;
  // Writes out the whole buffer, looping because write may take only part of it. After a first
  // failure it writes nothing more but still empties the buffer, so the rest of what `fill`
  // produces is dropped without piling up in memory.
  const auto drain = [&] {
    std::size_t done = 0;
    while (failure == 0 && done < buffer.size()) {
      const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so it is recorded as EIO; otherwise the loop could
      // spin without progress.
      if (n <= 0) {
        failure = n < 0 ? errno : EIO;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    buffer.clear();
  };
  // The sink only appends and drains at 1 MiB, so callers may hand over small pieces without a
  // system call for each.
  fill([&](const char* data, std::size_t size) {
    buffer.append(data, size);
    if (buffer.size() >= (std::size_t{1} << 20)) drain();
  });
  // Writes the remainder, which is below 1 MiB, before the descriptor is closed.
  drain();
  // close can report a write error that was delayed until now, so it counts as a failure, but it
  // does not replace an earlier one. It runs in either case, so the descriptor is released before
  // discard or commit.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    target.discard();
    throw FileError("cannot write " + path + ": " + std::strerror(failure));
  }
  if (const std::error_code committed = target.commit())
    throw FileError("cannot write " + path + ": " + committed.message());
}

// The CSV form of lattice-ref: "x,y", then one row per particle in arrival order.
void write_cluster_csv(dla_run::OutputTarget& target, const std::string& path,
                       const std::vector<Site>& particles) {
  // Rows are formatted into a small stack buffer and passed on in batches, so no text of the whole
  // cluster is held in memory.
  write_output(target, path, [&](const Sink& sink) {
    sink("x,y\n", 4);
    char rows[64 * 24];
    std::size_t used = 0;
    for (const Site& s : particles) {
      char* p = std::to_chars(rows + used, rows + used + 12, s.x).ptr;
      *p++ = ',';
      p = std::to_chars(p, p + 12, s.y).ptr;
      *p++ = '\n';
      used = static_cast<std::size_t>(p - rows);
      // Keeps at least 24 bytes free for the next row, the length of "-2147483648,-2147483648"
      // with its newline. The buffer has 1536 bytes, so it is handed over once more than 1512 are
      // used.
      if (used > sizeof rows - 24) {
        sink(rows, used);
        used = 0;
      }
    }
    sink(rows, used);
  });
}

// NumPy's .npy form (cluster_file.hpp), streamed: the header, then the rows.
void write_cluster_npy(dla_run::OutputTarget& target, const std::string& path,
                       const std::vector<Site>& particles) {
  write_output(target, path, [&](const Sink& sink) {
    // The header is built from the number of rows, so the list must not change between here and
    // the last row.
    const std::string header = dla_tools::cluster_npy_header(particles.size());
    sink(header.data(), header.size());
    char rows[1024 * 8];
    std::size_t used = 0;
    for (const Site& s : particles) {
      dla_tools::put_npy_row(rows + used, s.x, s.y);
      used += 8;
      // Rows are exactly 8 bytes and the buffer is a multiple of that, so it fills to the last
      // byte after 1024 rows and the test for equality cannot be stepped over.
      if (used == sizeof rows) {
        sink(rows, used);
        used = 0;
      }
    }
    sink(rows, used);
  });
}

const char* model_name(Model m) {
  return m == Model::free ? "free" : "reference";
}

// Gives the shortest text that reads back as the same double, such as 0.1, so the value printed in
// a mismatch message can be passed to --stick as it is.
std::string stick_text(double p) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, p);
  return std::string(buffer, result.ptr);
}

// Uses a fresh target for each call, so it can be repeated on the same path during a run. Both the
// Monitor and the end of an interrupted run come here; failures are thrown as FileError.
void write_checkpoint(const std::string& path, const Growth& growth) {
  dla_run::OutputTarget target;
  if (const std::error_code error = target.prepare(path))
    throw FileError("cannot write " + path + ": " + error.message());
  write_output(target, path, [&](const Sink& sink) {
    stream_checkpoint(growth.params().model, growth.params().seed, growth.params().stick,
                      growth.particles(), sink);
  });
}

// At every release: interruption, the progress line and the periodic checkpoint.
class Monitor {
 public:
  // The clock starts at construction, so the first periodic checkpoint is due `every` seconds into
  // the run, not at once.
  Monitor(std::uint64_t target, const Growth& growth, std::string checkpoint, double every)
      : run_(target),
        growth_(growth),
        checkpoint_(std::move(checkpoint)),
        every_(every),
        last_(std::chrono::steady_clock::now()) {}

  // Returns false as soon as the run monitor does, without writing a checkpoint; run_program saves
  // one after an incomplete run.
  bool at_release(std::uint64_t particles, double radius, std::uint64_t moves) {
    if (!run_.at_release(particles, radius, moves)) return false;
    // The clock is read only once in 4096 releases to keep this frequent call cheap, so a
    // checkpoint can come that many releases late. With no checkpoint path the counter is not
    // touched.
    if (!checkpoint_.empty() && ++since_clock_ >= 4096) {
      since_clock_ = 0;
      const auto now = std::chrono::steady_clock::now();
      if (std::chrono::duration<double>(now - last_).count() >= every_) {
        write_checkpoint(checkpoint_, growth_);
        // Uses the time taken before the write, so intervals run from start to start. With 600
        // seconds and a write of 20, the next checkpoint is due 580 seconds after the write ends.
        last_ = now;
      }
    }
    return true;
  }
  void finish() { run_.finish(); }

 private:
  dla_run::RunMonitor run_;
  // A reference, so a checkpoint holds the particles as they stand at that release; the Growth
  // must outlive the monitor.
  const Growth& growth_;
  std::string checkpoint_;
  double every_;
  std::chrono::steady_clock::time_point last_;
  unsigned since_clock_ = 0;
};

}  // namespace

// Returns the exit status of the process. The order matters: arguments, resumed checkpoint and
// output paths are checked first, then memory is claimed, the cluster grown, and the results
// written.
int run_program(int argc, char** argv) {
  dla_run::prepare_process();
  CLI::App app(kDescription, "lattice-grow");
  app.footer(kFooter);
  app.set_version_flag("--version", "lattice-grow " DLA_GROW_VERSION);
  // Numbers are kept as text so that parse_count and parse_real judge them by their own rules and
  // messages; the initial values are the defaults shown in the help.
  std::string particles_text, stick_text_in = "1", seed_text = "1", model_text = "free";
  std::string out = "cluster.csv", checkpoint_path, resume_path, every_text = "600";
  std::string threads_text = "1";
  app.add_option("--particles", particles_text,
                 "particles in the cluster, the seed included (>= 1)")
      ->required()
      ->type_name("N");
  app.add_option("--stick", stick_text_in, "stick probability per occupied neighbour, in (0, 1]")
      ->type_name("P")
      ->capture_default_str();
  app.add_option("--seed", seed_text, "seed, 0 ... 18446744073709551615")
      ->type_name("S")
      ->capture_default_str();
  app.add_option("--model", model_text, "free or reference")
      ->type_name("MODEL")
      ->capture_default_str();
  app.add_option("--out", out, "CSV file (NumPy .npy by extension) written at the end (atomically)")
      ->type_name("FILE")
      ->capture_default_str();
  app.add_option("--checkpoint", checkpoint_path,
                 "checkpoint file written every --checkpoint-every seconds")
      ->type_name("FILE");
  app.add_option("--checkpoint-every", every_text, "seconds between checkpoints")
      ->type_name("SECONDS")
      ->capture_default_str();
  app.add_option("--resume", resume_path, "continue the run of this checkpoint")->type_name("FILE");
  app.add_option("--threads", threads_text,
                 "threads that grow the cluster, 0 for every core (the file is the same for any)")
      ->type_name("T")
      ->capture_default_str();

  Params params;
  try {
    app.parse(argc, argv);
    params.particles = parse_count(particles_text, "--particles");
    if (params.particles < 1)
      throw UsageError("--particles: must be at least 1 (the seed particle)");
    params.seed = parse_count(seed_text, "--seed");
    params.stick = parse_real(stick_text_in, "--stick");
    // Written as a negated condition so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(params.stick > 0.0 && params.stick <= 1.0))
      throw UsageError("--stick: \"" + stick_text_in + "\" is not in (0, 1]");
    if (model_text == "free") {
      params.model = Model::free;
    } else if (model_text == "reference") {
      params.model = Model::reference;
    } else {
      throw UsageError("--model: \"" + model_text + "\" is neither free nor reference");
    }
    // Parsed here only so that a bad value is reported as a usage error along with the others.
    const double every = parse_real(every_text, "--checkpoint-every");
    if (!(every > 0.0 && std::isfinite(every)))
      throw UsageError("--checkpoint-every: \"" + every_text +
                       "\" is not a positive number of seconds");
    if (out.empty()) throw UsageError("--out: the path is empty");
    const std::uint64_t threads = parse_count(threads_text, "--threads");
    if (threads > kMaxThreads)
      throw UsageError("--threads: \"" + threads_text + "\" is more than " +
                       std::to_string(kMaxThreads));
    // The limit checked just above makes this narrowing lossless.
    params.threads = static_cast<std::uint32_t>(threads);
    (void)every;
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as parse errors with exit code 0; app.exit prints their
    // text and returns that 0.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::cerr << "lattice-grow: " << error.what() << "\nRun with --help for more information.\n";
    return kUsageStatus;
  } catch (const UsageError& error) {
    std::cerr << "lattice-grow: " << error.what() << "\nRun with --help for more information.\n";
    return kUsageStatus;
  }
  // Parsed again because the first result was local to the try block; the same text has already
  // passed, so this call does not throw.
  const double every = parse_real(every_text, "--checkpoint-every");

  // Everything that can be refused is refused before any file is touched.
  std::optional<Checkpoint> resumed;
  if (!resume_path.empty()) {
    try {
      resumed = read_checkpoint(resume_path, Growth::list_room(params.particles));
    } catch (const FileError& error) {
      std::cerr << "lattice-grow: --resume: " << error.what() << "\n";
      return kFileStatus;
    } catch (const CheckpointError& error) {
      std::cerr << "lattice-grow: --resume: " << resume_path << ": " << error.what() << "\n";
      return kCheckpointStatus;
    }
    // Model, seed and stick must match the checkpoint, and the first difference found is the one
    // reported. The stick is compared as a double, so 0.50 matches 0.5. The particle count may
    // differ, since it only sets where the run ends.
    std::string mismatch;
    if (resumed->model != params.model) {
      mismatch =
          "--model: the checkpoint is of the " + std::string(model_name(resumed->model)) + " model";
    } else if (resumed->seed != params.seed) {
      mismatch = "--seed: the checkpoint is of seed " + std::to_string(resumed->seed);
    } else if (resumed->stick != params.stick) {
      mismatch = "--stick: the checkpoint is of stick probability " + stick_text(resumed->stick);
    }
    if (!mismatch.empty()) {
      std::cerr << "lattice-grow: --resume: " << resume_path << ": " << mismatch << "\n";
      return kCheckpointStatus;
    }
  }
  dla_run::OutputTarget out_target;
  // Prepared before the growth so that a path that cannot be written is found now rather than
  // after a long run.
  if (const std::error_code error = out_target.prepare(out)) {
    std::cerr << "lattice-grow: --out: cannot write " << out << ": " << error.message() << "\n";
    return kFileStatus;
  }
  if (!checkpoint_path.empty()) {
    dla_run::OutputTarget probe;  // discarded at once: only whether the path takes a file
    if (const std::error_code error = probe.prepare(checkpoint_path)) {
      std::cerr << "lattice-grow: --checkpoint: cannot write " << checkpoint_path << ": "
                << error.message() << "\n";
      return kFileStatus;
    }
  }

  dla_run::install_interrupt_handlers();
  // Held in an optional so that construction can fail inside the try block while the object lives
  // on after it.
  std::optional<Growth> held;
  try {
    held.emplace(params);
    if (resumed) {
      // The checkpoint's list becomes the run's (no second copy of 10^9 particles).
      std::vector<Site>& sites = resumed->particles;
      // Can only shorten the list: a checkpoint of 1000 particles resumed with --particles 600
      // keeps the first 600, and with 5000 it keeps all 1000 and grows on.
      sites.resize(std::min<std::size_t>(sites.size(), params.particles));
      held->resume(std::move(sites));
      resumed.reset();
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "lattice-grow: out of memory for " << params.particles
              << " particles; nothing written\n";
    return kFailureStatus;
  }
  Growth& growth = *held;
  bool complete = false;
  try {
    Monitor monitor(params.particles, growth, checkpoint_path, every);
    // False means the run was stopped early; the cluster is then still written, followed by a
    // checkpoint. A FileError caught below comes from a periodic checkpoint written inside this
    // call.
    complete = growth.run(monitor);
    monitor.finish();
  } catch (const FileError& error) {
    std::cerr << "lattice-grow: --checkpoint: " << error.what() << "\n";
    return kFileStatus;
  } catch (const std::bad_alloc&) {
    // From any thread of the run: the cluster so far is whole, but nothing is written, and the
    // last checkpoint stays as it was.
    std::cerr << "lattice-grow: out of memory after " << growth.particles().size()
              << " particles; nothing written"
              << (checkpoint_path.empty() ? "" : ", the last checkpoint is intact") << "\n";
    return kFailureStatus;
  } catch (const std::system_error& error) {
    std::cerr << "lattice-grow: --threads: cannot start the threads: " << error.what()
              << "; nothing written\n";
    return kFailureStatus;
  }
  // Any value of the variable, even an empty one, turns this on. The figures go to standard error
  // and leave the output file unchanged.
  if (std::getenv("LATTICE_GROW_STATS") != nullptr) {
    const ClusterLattice::Memory m = growth.lattice().memory();
    constexpr double kMiB = 1 << 20;
    std::cerr << "lattice-grow: region half " << growth.lattice().region_half()
              << " tile map reserved " << m.tiles / kMiB << " MiB coarse maps " << m.coarse / kMiB
              << " MiB page index " << m.page_index / kMiB << " MiB pages " << m.pages / kMiB
              << " MiB records " << growth.lattice().detail_count() << " (" << m.records / kMiB
              << " MiB)\n";
    // Goes by the resolved number of threads, since params.threads may be 0 for every core.
    if (thread_count(params.threads) > 1) {
      const ThreadStats& s = growth.thread_stats();
      std::cerr << "lattice-grow: threads " << thread_count(params.threads) << " walks " << s.walks
                << " walked again " << s.walked_again << " (resumed " << s.resumed_walks
                << ") own walks " << s.own_walks << " (resumed " << s.own_resumed << ") ahead "
                << s.ahead_walks << " taken over " << s.taken_over << " pauses " << s.pauses
                << " own writes " << s.own_writes << " helper writes " << s.helper_writes
                << " on every thread " << s.threaded_particles << " touched at the hand-over "
                << s.touched << "\n";
    }
  }

  const std::vector<Site>& particles = growth.particles();
  // A second signal now waits for the files to be renamed into place.
  const dla_run::ExportScope exporting(!out_target.direct());
  // The extension of the output path picks the format; both writers have the same signature, so
  // one call serves either.
  try {
    (dla_tools::is_npy_path(out) ? write_cluster_npy : write_cluster_csv)(out_target, out,
                                                                          particles);
  } catch (const FileError& error) {
    std::cerr << "lattice-grow: --out: " << error.what() << "\n";
    return kFileStatus;
  }
  if (complete) return 0;
  // Without --checkpoint the name comes from the output path: cluster.csv gives
  // cluster.csv.checkpoint.
  const std::string saved = checkpoint_path.empty() ? out + ".checkpoint" : checkpoint_path;
  try {
    write_checkpoint(saved, growth);
  } catch (const FileError& error) {
    // The cluster file is already in place here, so a failed checkpoint is reported but the status
    // remains that of the signal.
    std::cerr << "lattice-grow: interrupted by signal " << dla_run::interrupt_signal() << " with "
              << particles.size() << " particles, written to " << out
              << "; the checkpoint failed: " << error.what() << "\n";
    return dla_run::interrupt_status();
  }
  std::cerr << "lattice-grow: interrupted by signal " << dla_run::interrupt_signal() << " with "
            << particles.size() << " particles, written to " << out << "; continue with --resume "
            << saved << "\n";
  return dla_run::interrupt_status();
}

}  // namespace grow

// Growth::run on several threads: speculation with in-order commit.
//
// The cluster grows in rounds. In the first half of a round every thread takes walks of the
// window of particles n, n + 1, ... against the cluster of the first n particles, which nobody
// changes meanwhile (Growth::walk(k, trace) only reads it and records what it read; a walk kept
// from an earlier round is confirmed by Growth::refresh, or made again). In the second half one
// thread commits them in order while the others wait: particle k is committed if
// Growth::unchanged_since says that none of the particles n ... k - 1 landed where it could have
// changed what the walk read, or if reading those bounds again gives what the walk read; then the
// walk is exactly the one a single thread makes against the cluster of k particles. The first
// walk found stale ends the round; the next round makes it again, against a cluster that holds
// every particle before it. The two halves never overlap, so no thread reads the cluster while
// it changes.
//
// The window doubles while whole windows commit and shrinks to the walks a round committed, plus
// the thread count, when one is stale. The threads pay only while most walks made ahead stand,
// which depends on the cluster, its size and the machine's load: the run times a stretch on every
// thread and one on this thread alone now and then, and grows the next, longer stretch the
// faster way. Either way gives the same particles.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "growth.hpp"

namespace grow {
std::uint32_t thread_count(std::uint32_t requested) {
  if (requested != 0) return requested;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::uint32_t>(CPU_COUNT(&set));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

namespace {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Threads that run the jobs 0 ... n - 1 of one phase at a time; the thread that starts a phase
// takes part and returns when every job is done. A thread that wakes late, after its phase
// ended, finds no job: the phase, the job count and the next job share one atomic word, and a
// job's state is read only by the thread that claimed it.
class Crew {
 public:
  using Job = std::function<void(std::size_t)>;
  static constexpr std::size_t kMaxJobs = 0xffff;

  // Throws std::system_error if a thread cannot start (the ones started are stopped first).
  explicit Crew(std::uint32_t helpers) {
    try {
      threads_.reserve(helpers);
      for (std::uint32_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { serve(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Crew() { stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs job(i) for i < jobs (<= kMaxJobs) on the crew; rethrows the first exception a job threw
  // once every job has ended.
  void run(std::size_t jobs, const Job& job) {
    if (jobs == 0) return;
    job_ = &job;
    done_.store(0, std::memory_order_relaxed);
    const std::uint32_t phase = phase_.load(std::memory_order_relaxed) + 1;
    next_.store(pack(phase, jobs, 0), std::memory_order_release);
    phase_.store(phase, std::memory_order_release);
    phase_.notify_all();
    take(phase);
    for (unsigned spin = 0; done_.load(std::memory_order_acquire) < jobs; ++spin) {
      if (spin < 4096) {
        relax();
      } else {
        std::this_thread::yield();
      }
    }
    if (error_) {
      std::exception_ptr error = std::exchange(error_, nullptr);
      std::rethrow_exception(error);
    }
  }

 private:
  void stop() {
    quit_.store(true, std::memory_order_relaxed);
    phase_.fetch_add(1, std::memory_order_release);
    phase_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  static std::uint64_t pack(std::uint32_t phase, std::size_t jobs, std::size_t next) {
    return std::uint64_t{phase} << 32 | std::uint64_t{jobs} << 16 | next;
  }

  void serve() {
    std::uint32_t seen = 0;
    for (;;) {
      std::uint32_t phase = 0;
      for (unsigned spin = 0; (phase = phase_.load(std::memory_order_acquire)) == seen; ++spin) {
        if (spin < 4000) {
          relax();
        } else {
          phase_.wait(seen, std::memory_order_acquire);
        }
      }
      seen = phase;
      if (quit_.load(std::memory_order_relaxed)) return;
      take(phase);
    }
  }

  void take(std::uint32_t phase) {
    for (;;) {
      std::uint64_t word = next_.load(std::memory_order_acquire);
      do {
        if ((word >> 32) != phase || (word & 0xffff) >= ((word >> 16) & 0xffff)) return;
      } while (!next_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire));
      try {
        (*job_)(word & 0xffff);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(error_mutex_);
        if (!error_) error_ = std::current_exception();
      }
      done_.fetch_add(1, std::memory_order_release);
    }
  }

  std::vector<std::thread> threads_;
  std::atomic<std::uint32_t> phase_{0};
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> quit_{false};
  const Job* job_ = nullptr;
  std::mutex error_mutex_;
  std::exception_ptr error_;
};

struct Slot {
  bool ready = false;         // holds a walk, made against the cluster of trace.cluster particles
  bool walked = false;        // in the last round: walked
  bool walked_again = false;  // in the last round: its walk was stale and made again
  Arrival arrival;
  Trace trace;
};

}  // namespace

bool Growth::run_threaded(const std::function<bool()>& before_commit) {
  const std::uint32_t threads = thread_count(params_.threads);
  const std::size_t least = std::min<std::size_t>(threads, Crew::kMaxJobs);
  const std::size_t most = std::min<std::size_t>(64 * std::size_t{threads}, Crew::kMaxJobs);
  std::vector<Slot> ring(most);
  std::size_t head = 0;  // ring[head] is particle particles_.size()
  std::size_t window = least;
  const auto slot = [&](std::size_t i) -> Slot& { return ring[(head + i) % most]; };
  Crew crew(threads - 1);

  // Grows to `limit` particles on every thread; false if the monitor stopped the run.
  const auto threaded_to = [&](std::uint64_t limit) {
    while (particles_.size() < limit) {
      const std::uint64_t n = particles_.size();
      const std::size_t width =
          static_cast<std::size_t>(std::min<std::uint64_t>(window, limit - n));
      // Every walk of the window, made or confirmed against the cluster of n particles.
      crew.run(width, [&](std::size_t i) {
        Slot& s = slot(i);
        s.walked = s.walked_again = false;
        if (s.ready) {
          if (refresh(s.trace)) return;
          s.walked_again = true;
        }
        s.arrival = walk(n + i, s.trace);
        s.ready = s.walked = true;
      });
      ++thread_stats_.rounds;
      for (std::size_t i = 0; i < width; ++i) {
        thread_stats_.walks += slot(i).walked;
        thread_stats_.walked_again += slot(i).walked_again;
      }
      // The first is walked against the cluster as it stands; each later one is committed while
      // no particle committed since could have changed its walk (read again where one came near).
      std::size_t committed = 0;
      while (committed < width) {
        Slot& s = slot(0);
        if (committed > 0 && !unchanged_since(s.trace)) {
          if (!refresh(s.trace)) break;
          ++thread_stats_.confirmed;
        }
        if (!before_commit()) return false;
        commit(s.arrival);
        s.ready = false;
        head = (head + 1) % most;
        ++committed;
      }
      thread_stats_.threaded_particles += committed;
      window = committed == width ? std::min(most, 2 * window)
                                  : std::clamp<std::size_t>(committed + least, least, most);
    }
    // The walks made ahead stand for an older cluster than the next stretch will start from.
    for (Slot& s : ring) s.ready = false;
    return true;
  };
  const auto single_to = [&](std::uint64_t limit) {
    while (particles_.size() < limit) {
      if (!before_commit()) return false;
      commit(walk(particles_.size()));
    }
    return true;
  };
  const auto timed = [](const auto& grow_to, std::uint64_t limit, bool& stopped) {
    const auto start = std::chrono::steady_clock::now();
    stopped = !grow_to(limit);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  // The threads pay only while the walks they make ahead mostly stand; how often they do depends
  // on the cluster, its size and the machine's load, so the run times a stretch each way now and
  // then and grows the next, longer stretch the faster way. Either way gives the same particles.
  constexpr std::uint64_t kProbe = 4096;
  constexpr std::uint64_t kStretch = 16 * kProbe;
  const std::uint64_t target = params_.particles;
  bool stopped = false;
  while (particles_.size() < target) {
    const std::uint64_t start = particles_.size();
    const double threaded = timed(threaded_to, std::min(target, start + kProbe), stopped);
    if (stopped) return false;
    const std::uint64_t middle = particles_.size();
    if (middle == target) break;
    const double single = timed(single_to, std::min(target, middle + kProbe), stopped);
    if (stopped) return false;
    const double per_threaded = threaded / static_cast<double>(middle - start);
    const double per_single = single / static_cast<double>(particles_.size() - middle);
    const std::uint64_t limit = std::min(target, particles_.size() + kStretch);
    if (!(per_threaded < per_single ? threaded_to(limit) : single_to(limit))) return false;
  }
  return true;
}

}  // namespace grow

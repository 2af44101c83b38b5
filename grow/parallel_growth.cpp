// Growth::run on several threads: speculation with in-order commit, as a pipeline.
//
// The calling thread commits: it alone writes the lattice, the particles and the rules, and adds
// particle k only after every particle before it. The other threads (helpers) walk particles
// ahead of it against the lattice as it stands, while it changes: a helper takes the committed
// count c0 (every map write of the particles before c0 is then visible to it), the rules of one
// generation (published through a sequence lock) and walks particle k, recording its trace.
// That walk is exactly the one a single thread makes for particle k if its generation is still
// the current one when k is committed and no particle of c0 ... k - 1 landed in a box of its
// trace (ClusterLattice::bound_read says why this holds also for values read while a later
// particle's windows were half written). The helper itself tests the particles committed since
// c0 against its trace as they appear and walks again at once when one lands in a box; it hands
// the walk over with the count it has tested up to, and the committing thread tests only the few
// particles after that.
//
// Particles are claimed one slot each, at most `window` ahead of the committed count. Helpers
// leave the particle just after the committed one to the committing thread, which walks the next
// particle itself (without a trace: nothing changes it, it is next) whenever no helper claimed
// it, or the walk handed over turned out stale. While a helper's walk of the next particle is in
// progress, the committing thread walks one further ahead, as a helper does (so with two threads
// both walk all the time and the commits go in between), and after a while (the system took the
// helper off its core) it walks the particle itself.
//
// The one event that changes what a walk reads besides map values is a region growth (every map
// moves, a few dozen times a run): the committing thread raises a pause flag, waits until no
// helper is inside a walk (each says so with a sequentially consistent store, then reads the
// flag), grows the region and lets them go on; the new generation makes every earlier walk stale.
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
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

// Spins a while, then gives the core away now and then (the machine may be busy).
struct Backoff {
  unsigned spins = 0;
  void operator()() {
    if (++spins < 2048) {
      relax();
    } else {
      std::this_thread::yield();
    }
  }
  // After a round of work: spins again from the start if it did any.
  void after(bool busy) {
    if (busy) {
      spins = 0;
    } else {
      (*this)();
    }
  }
};

// A value on a cache line of its own. The counts that the threads share, and the committing
// thread's own written count, are variables of its frame, where the compiler places variables as
// it likes; a line that one thread changes all the time and another reads would pass between
// their cores at every change.
template <class T>
struct alignas(64) OwnLine {
  T value;
};

// The rules of the current generation, written by one thread and read whole by others: the
// writer makes the count odd, writes the words (release) and makes it even again; a reader that
// finds the same even count before and after its (acquire) reads has one consistent set.
class RulesBoard {
 public:
  static constexpr std::size_t kWords = (sizeof(Growth::Rules) + 7) / 8;

  void publish(const Growth::Rules& rules) {
    std::uint64_t words[kWords] = {};
    std::memcpy(words, &rules, sizeof rules);
    const std::uint64_t count = count_.load(std::memory_order_relaxed);
    count_.store(count + 1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kWords; ++i)
      __atomic_store_n(&words_[i], words[i], __ATOMIC_RELEASE);
    count_.store(count + 2, std::memory_order_release);
  }

  Growth::Rules read() const {
    std::uint64_t words[kWords];
    for (Backoff wait;; wait()) {
      const std::uint64_t before = count_.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;
      for (std::size_t i = 0; i < kWords; ++i)
        words[i] = __atomic_load_n(&words_[i], __ATOMIC_ACQUIRE);
      if (count_.load(std::memory_order_relaxed) == before) break;
    }
    Growth::Rules rules;
    std::memcpy(&rules, words, sizeof rules);
    return rules;
  }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::uint64_t words_[kWords] = {};
};

// A slot's state word: the particle it stands for, the walk handed over (its number) and the
// phase: claimed by a helper (walking), ready (the walk handed over; its helper may replace it by
// a newer walk, never change it), taken (the committing thread walks it itself: nobody claimed
// it, or its helper took too long).
enum Phase : std::uint64_t { kClaimed = 0, kReady = 1, kTaken = 2 };
constexpr int kWalkBits = 13;
constexpr std::uint64_t state_of(std::uint64_t k, std::uint64_t walk, Phase phase) {
  return k << (kWalkBits + 2) | walk << 2 | phase;
}
constexpr std::uint64_t particle_of(std::uint64_t state) {
  return state >> (kWalkBits + 2);
}
constexpr std::uint64_t walk_of(std::uint64_t state) {
  return state >> 2 & ((std::uint64_t{1} << kWalkBits) - 1);
}
// Whether a slot's state is a walk of particle k handed over.
constexpr bool ready_for(std::uint64_t state, std::uint64_t k) {
  return particle_of(state) == k && (state & 3) == kReady;
}
constexpr std::uint64_t kNoParticle = ~std::uint64_t{0} >> (kWalkBits + 2);
// Walks a helper may have handed over at once: enough that a helper whose walks wait for their
// turn still claims the next particle (measured, 10^7 particles on 15 threads: 4 % faster with 8
// than with 4, as fast with 6 to 16, 6 % slower with 2).
constexpr std::uint32_t kHelperWalks = 8;
constexpr std::uint32_t kOwnWalks = 2;  // the committing thread's walks ahead

// A helper's walk of one particle. Its owner writes it only while no slot names it; once
// handed over it stays as it is until that particle is committed (the committing thread reads it
// without taking it), and the owner uses it again only then. The committing thread reads the
// walk from its owner's cache, so what the owner still changes after the hand-over lies on cache
// lines of its own (sharing one with the arrival made each hand-over wait for that line again).
struct Walk {
  std::uint64_t id = 0;  // its number in a slot's state
  std::uint64_t k = 0;
  Arrival arrival;
  Trace trace;
  alignas(64) bool busy = false;
  std::uint64_t tested = 0;  // the particles before this count are tested against the trace
  bool stale = false;        // found stale after it was handed over: never handed as tested again
  // `tested` as the committing thread may read it. Its owner and the committing thread both
  // raise it (each after a test of its own), so it only grows.
  alignas(64) std::atomic<std::uint64_t> handed_tested{0};
  void raise_tested(std::uint64_t to) {
    for (std::uint64_t now = handed_tested.load(std::memory_order_relaxed);
         now < to && !handed_tested.compare_exchange_weak(now, to, std::memory_order_release,
                                                          std::memory_order_relaxed);) {
    }
  }
};

struct alignas(64) Slot {
  std::atomic<std::uint64_t> state{state_of(kNoParticle, 0, kTaken)};
};

// The write parts (ClusterLattice::write) that a thread makes, as a mask.
constexpr unsigned kBothParts = 3;

struct alignas(64) Helper {
  std::atomic<bool> in_walk{false};
  unsigned writes = kBothParts;
  const std::function<void(std::uint64_t)>* look = nullptr;  // Trace::on_look of its walks
  std::vector<std::unique_ptr<Walk>> walks;
  ThreadStats stats;
};

}  // namespace

bool Growth::run_threaded(const std::function<bool()>& before_commit) {
  // At most 1023 helpers: their walks are numbered in a slot's state (the front end allows 1024
  // threads; a larger count from the library gives the same cluster on fewer).
  constexpr std::uint32_t kMostHelpers = ((1u << kWalkBits) - kOwnWalks) / kHelperWalks;
  const std::uint32_t threads = std::min(thread_count(params_.threads), kMostHelpers + 1);
  const std::uint32_t helpers = threads - 1;
  // Helpers read particles by index while they are appended: no reallocation from here on.
  if (particles_.capacity() < params_.particles)
    particles_.reserve(static_cast<std::size_t>(params_.particles));
  const Site* const sites = particles_.data();

  // How far ahead of the committed count particles are claimed: far enough that one long walk
  // does not leave the others idle, near enough that few walks go stale meanwhile (measured:
  // 2T + 2 left the helpers waiting, 16T made no difference up to 8 threads). Beyond 8 threads a
  // wider window only makes more walks stale by their turn: with 14 threads and 4T, 17 % of the
  // walks handed over were stale at the hand-over, against 5 % with 32.
  const std::uint64_t window = 4 * std::uint64_t{std::min(threads, 8u)};
  std::size_t ring_size = 1;
  while (ring_size < window) ring_size *= 2;
  std::vector<Slot> ring(ring_size);
  const auto slot = [&](std::uint64_t k) -> Slot& { return ring[k & (ring_size - 1)]; };

  // With one or two helpers the committing thread's own walks ahead keep a core busy; with more
  // they only delay the commits, which then wait for it.
  const bool walk_ahead = helpers <= 2;
  // And with so few, the committing thread makes every particle's writes at once, as one thread
  // does: left to a helper they cost more (the lines move between cores) than they save.
  const bool write_at_commit = helpers <= 2;
  RulesBoard board;
  board.publish(rules());
  std::atomic<std::uint64_t> generation{generation_};
  OwnLine<std::atomic<std::uint64_t>> committed_line{particles_.size()};
  std::atomic<std::uint64_t>& committed = committed_line.value;
  // The lattice writes of the committed particles, in their two parts (ClusterLattice::write):
  // each part is made by one thread at a time, whichever holds it, in the particles' order, and
  // is done for the particles before `done`. A walk stands for the particles whose writes are
  // done in both parts; the committing thread only places a particle (and writes it itself
  // where nobody else does).
  struct alignas(64) WritePart {
    std::atomic<bool> held{false};
    std::atomic<std::uint64_t> done{0};
  };
  std::array<WritePart, 2> parts;
  for (WritePart& part : parts) part.done.store(particles_.size(), std::memory_order_relaxed);
  const auto written = [&parts] {
    return std::min(parts[0].done.load(std::memory_order_acquire),
                    parts[1].done.load(std::memory_order_acquire));
  };
  // Writes the particles before `until` in each part of `mask` that no other thread holds;
  // returns how many particle parts it wrote.
  const auto write_free_parts = [&](std::uint64_t until, unsigned mask = kBothParts) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      WritePart& part = parts[i];
      if ((mask >> i & 1) == 0 || part.done.load(std::memory_order_relaxed) >= until ||
          part.held.load(std::memory_order_relaxed) ||
          part.held.exchange(true, std::memory_order_acquire))
        continue;
      const struct Release {
        std::atomic<bool>& held;
        ~Release() { held.store(false, std::memory_order_release); }
      } release{part.held};
      for (std::uint64_t j = part.done.load(std::memory_order_relaxed); j < until; ++j) {
        if (i == 0) {
          lattice_.write<ClusterLattice::kRecords>(sites[j].x, sites[j].y);
        } else {
          lattice_.write<ClusterLattice::kTiles>(sites[j].x, sites[j].y);
        }
        part.done.store(j + 1, std::memory_order_release);
        ++count;
      }
    }
    return count;
  };
  // With many helpers, two of them make the writes, one part each, and nothing else: a part's
  // lines then stay in one core's cache, and the walks are made on the others (measured, 10^7
  // particles: 3-9 % faster with 12 to 15 threads, as fast with 10 or 11, 7 % slower with 8,
  // where the walks lack the two threads). Only where each thread has a core: with a writer off
  // its core the walks, which stand for the written particles, go stale again and again (15
  // threads on 2 cores ran 40 times as long).
  const bool writers = !write_at_commit && helpers >= 11 && threads <= thread_count(0);
  std::atomic<bool> pause{false};
  // The committing thread's: every write before `until` made, waiting for the parts that
  // others hold. It keeps the count it last saw (the counts only grow), so that it reads the
  // parts' counts, which the writing threads change all the time, only when it must. Where two
  // helpers write, it writes only while it holds the helpers, or when one lags far behind (the
  // system took it off its core).
  OwnLine<std::uint64_t> known_line{particles_.size()};
  std::uint64_t& known_written = known_line.value;
  const auto write_all = [&](std::uint64_t until) {
    if (known_written >= until) return;
    for (unsigned spins = 0; (known_written = written()) < until; ++spins) {
      if (!writers || spins > 4096 || pause.load(std::memory_order_relaxed))
        thread_stats_.own_writes += write_free_parts(until);
      relax();
    }
  };
  OwnLine<std::atomic<std::uint64_t>> next_claim_line{particles_.size() + 1};
  std::atomic<std::uint64_t>& next_claim = next_claim_line.value;
  std::atomic<bool> quit{false};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  // Every helper's walks (and the committing thread's), by number.
  std::vector<Walk*> walks;
  const auto add_walks = [&walks](Helper& h, std::uint32_t count) {
    for (std::uint32_t j = 0; j < count; ++j) {
      h.walks.push_back(std::make_unique<Walk>());
      h.walks.back()->id = walks.size();
      walks.push_back(h.walks.back().get());
    }
  };
  std::vector<std::unique_ptr<Helper>> crew;
  for (std::uint32_t i = 0; i < helpers; ++i) {
    crew.push_back(std::make_unique<Helper>());
    add_walks(*crew.back(), kHelperWalks);
    if (writers) crew.back()->writes = i < parts.size() ? 1u << i : 0u;
  }
  Helper own;  // the committing thread's walks ahead
  add_walks(own, kOwnWalks);

  // Enters a walk, unless the committing thread holds the helpers or the run ends.
  const auto enter = [&](Helper& me) {
    for (;;) {
      me.in_walk.store(true, std::memory_order_seq_cst);
      if (!pause.load(std::memory_order_seq_cst)) return true;
      me.in_walk.store(false, std::memory_order_release);
      for (Backoff wait; pause.load(std::memory_order_acquire); wait()) {
        if (quit.load(std::memory_order_relaxed)) return false;
      }
    }
  };
  // Walks w.k and tests it against what was committed meanwhile until it stands; false if the
  // run ends first. A walk made again goes on from the last state that the particles committed
  // since left as it was: that of `stale` (a walk of w.k that holds for the particles before
  // `tested`) at first, then that of w's own walk.
  const auto walk_until_current = [&](Helper& me, Walk& w, const Trace* stale,
                                      std::uint64_t tested) {
    for (;;) {
      // Once the run ends nothing writes any more: a walk against a cluster not yet written
      // whole would be found stale again and again.
      if (quit.load(std::memory_order_relaxed) || !enter(me)) return false;
      // The writes first: a walk stands for the cluster they have written, and particles
      // committed but not written could otherwise make it stale again and again.
      if (!write_at_commit && me.writes != 0)
        me.stats.helper_writes +=
            write_free_parts(committed.load(std::memory_order_acquire), me.writes);
      // (The writes run ahead of the committed count only while the helpers are held.)
      const std::uint64_t from = std::min(written(), committed.load(std::memory_order_acquire));
      const Rules rules = board.read();
      // The probe to go on from (0: the start): the first that a particle committed since
      // `tested` may have changed, up to a count at or above `from` (the walk is tested against
      // the particles from there on when it ends; those committed but not yet written are
      // tested here too, their positions being known).
      std::size_t keep = 0;
      if (stale != nullptr && stale->generation == rules.generation && !stale->probes.empty()) {
        const std::uint64_t upto = committed.load(std::memory_order_acquire);
        keep =
            std::min(stale->first_touched(sites + tested, upto - tested), stale->probes.size() - 1);
      }
      w.trace.generation = rules.generation;
      w.trace.cluster = from;
      w.trace.current = &generation;
      w.trace.committed = &committed;
      w.trace.sites = sites;
      w.trace.on_look = me.look;
      const bool whole = keep > 0 ? walk_traced_from(w.k, rules, *stale, keep, w.trace, w.arrival)
                                  : walk_traced(w.k, rules, w.trace, w.arrival);
      me.in_walk.store(false, std::memory_order_release);
      ++me.stats.walks;
      me.stats.resumed_walks += keep > 0;
      const std::uint64_t now = committed.load(std::memory_order_acquire);
      if (whole && w.trace.generation == generation.load(std::memory_order_acquire) &&
          !w.trace.touched_by(sites + from, now - from)) {
        w.tested = now;
        return true;
      }
      ++me.stats.walked_again;
      // Not from trace.seen: a read is made before the particles committed meanwhile are tested,
      // and they are tested only against the boxes before it.
      stale = &w.trace;
      tested = w.trace.cluster;
    }
  };
  // Claims a particle at most `window` ahead, never the one right after the committed one, and
  // walks it into `spare`.
  enum class Claim { none, walked, ended };
  const auto claim_ahead = [&](Helper& me, Walk& spare) {
    std::uint64_t k = next_claim.load(std::memory_order_relaxed);
    const std::uint64_t first = committed.load(std::memory_order_acquire) + 1;
    if (k < first) k = first;
    if (k >= first - 1 + window || k >= params_.particles) return Claim::none;
    Slot& s = slot(k);
    std::uint64_t old = s.state.load(std::memory_order_acquire);
    for (std::uint64_t hint = next_claim.load(std::memory_order_relaxed);
         hint <= k && !next_claim.compare_exchange_weak(hint, k + 1, std::memory_order_relaxed);) {
    }
    if (particle_of(old) >= k && particle_of(old) != kNoParticle) return Claim::none;
    if (!s.state.compare_exchange_strong(old, state_of(k, spare.id, kClaimed),
                                         std::memory_order_acq_rel))
      return Claim::none;
    spare.busy = true;
    spare.stale = false;
    spare.k = k;
    if (!walk_until_current(me, spare, nullptr, 0)) return Claim::ended;
    spare.handed_tested.store(spare.tested, std::memory_order_relaxed);
    // Fails if the committing thread took the particle over meanwhile.
    std::uint64_t claimed = state_of(k, spare.id, kClaimed);
    s.state.compare_exchange_strong(claimed, state_of(k, spare.id, kReady),
                                    std::memory_order_acq_rel);
    return Claim::walked;
  };
  // Writes what is committed and not yet written, in its parts that nobody holds.
  const auto help_write = [&](Helper& me, std::uint64_t now) {
    if (write_at_commit || me.writes == 0 || written() >= now || !enter(me)) return false;
    const std::uint64_t wrote = write_free_parts(now, me.writes);
    me.in_walk.store(false, std::memory_order_release);
    me.stats.helper_writes += wrote;
    return wrote != 0;
  };
  // Tests a helper's walks handed over against the particles committed since their last test,
  // up to `now`, and says whether it tested any (a stale one is left for serve() to find).
  const auto test_handed = [&](Helper& me, std::uint64_t now) {
    bool any = false;
    for (const std::unique_ptr<Walk>& held : me.walks) {
      Walk& w = *held;
      if (!w.busy || w.stale || w.k < now || w.tested >= now) continue;
      if (slot(w.k).state.load(std::memory_order_acquire) != state_of(w.k, w.id, kReady)) continue;
      any = true;
      if (w.trace.generation != generation.load(std::memory_order_acquire) ||
          w.trace.touched_by(sites + w.tested, now - w.tested))
        continue;
      w.tested = now;
      w.raise_tested(now);
    }
    return any;
  };
  const auto serve = [&](Helper& me) {
    const std::function<void(std::uint64_t)> look = [&](std::uint64_t now) {
      test_handed(me, now);
    };
    me.look = &look;
    for (Backoff idle; !quit.load(std::memory_order_relaxed);) {
      bool busy = help_write(me, committed.load(std::memory_order_acquire));
      if (writers && me.writes != 0) {  // a writer: nothing else
        idle.after(busy);
        continue;
      }
      const std::uint64_t now = committed.load(std::memory_order_acquire);
      // The walks handed over: free once committed, tested as particles come, replaced by a
      // new walk when stale (the stale one stays as it is: the committing thread may be reading
      // it, and finds it stale itself).
      const auto spare_walk = [&me, now]() -> Walk* {
        for (const std::unique_ptr<Walk>& held : me.walks) {
          if (held->busy && held->k < now) held->busy = false;
          if (!held->busy) return held.get();
        }
        return nullptr;
      };
      busy |= test_handed(me, now);
      for (const std::unique_ptr<Walk>& held : me.walks) {
        Walk& w = *held;
        // A walk handed over that the test left behind `now` is stale.
        if (!w.busy || w.stale || w.k < now || w.tested >= now) continue;
        Slot& s = slot(w.k);
        std::uint64_t ready = state_of(w.k, w.id, kReady);
        if (s.state.load(std::memory_order_acquire) != ready) continue;  // replaced, or done
        w.stale = true;
        Walk* fresh = spare_walk();
        if (fresh == nullptr) continue;
        // Claimed again while the new walk is made (the committing thread then waits for it,
        // unless it read the stale one first: it finds it stale and walks the particle itself).
        std::uint64_t claimed = state_of(w.k, fresh->id, kClaimed);
        if (!s.state.compare_exchange_strong(ready, claimed, std::memory_order_acq_rel))
          continue;  // committed meanwhile
        ++me.stats.walked_again;
        fresh->busy = true;
        fresh->stale = false;
        fresh->k = w.k;
        if (!walk_until_current(me, *fresh, &w.trace, w.tested)) return;
        fresh->handed_tested.store(fresh->tested, std::memory_order_relaxed);
        if (!s.state.compare_exchange_strong(claimed, state_of(w.k, fresh->id, kReady),
                                             std::memory_order_acq_rel))
          fresh->busy = false;  // committed meanwhile
      }
      Walk* spare = spare_walk();
      if (spare != nullptr) {
        const Claim claimed = claim_ahead(me, *spare);
        if (claimed == Claim::ended) return;
        busy |= claimed == Claim::walked;
      }
      idle.after(busy);
    }
  };
  const auto guarded = [&](Helper& me) {
    try {
      serve(me);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) error = std::current_exception();
      failed.store(true, std::memory_order_release);
    }
  };

  // The helpers end (and are joined) however this thread leaves.
  struct Join {
    std::vector<std::thread> threads;
    std::atomic<bool>& quit;
    ~Join() {
      quit.store(true, std::memory_order_relaxed);
      for (std::thread& t : threads) t.join();
    }
  } join{{}, quit};
  join.threads.reserve(helpers);
  for (std::uint32_t i = 0; i < helpers; ++i)
    join.threads.emplace_back([&guarded, &me = *crew[i]] { guarded(me); });

  const auto hold_helpers = [&] {
    pause.store(true, std::memory_order_seq_cst);
    for (const std::unique_ptr<Helper>& h : crew) {
      for (Backoff wait; h->in_walk.load(std::memory_order_seq_cst); wait()) {
      }
    }
    ++thread_stats_.pauses;
  };

  // The committing thread tests walks against the particles it committed last, read from a copy
  // of them that no other thread reads: the list's last lines are read by every helper, so each
  // particle added takes them away from this thread's cache, and reading them waited for that.
  // Each site is kept twice, kRecent apart, so that the last kRecent lie in a row.
  constexpr std::uint64_t kRecent = 1024;
  std::vector<Site> recent(2 * kRecent);
  const std::uint64_t recent_from = particles_.size();
  const auto added = [&](std::uint64_t from, std::uint64_t until) -> const Site* {
    if (from < recent_from || until - from > kRecent) return sites + from;
    return recent.data() + (from & (kRecent - 1));
  };
  // Tests the walk handed over for one of the next particles against the particles committed
  // since it was last tested, so that its test at its commit is short.
  const auto test_ahead = [&](std::uint64_t k) {
    const std::uint64_t end = std::min<std::uint64_t>(k + window, params_.particles);
    for (std::uint64_t j = k + 1; j < end; ++j) {
      const std::uint64_t state = slot(j).state.load(std::memory_order_acquire);
      if (!ready_for(state, j)) continue;
      Walk& w = *walks[walk_of(state)];
      const std::uint64_t tested = w.handed_tested.load(std::memory_order_acquire);
      if (tested >= k || w.trace.generation != generation_ ||
          w.trace.touched_by(added(tested, k), k - tested))
        continue;
      w.raise_tested(k);
      return true;
    }
    return false;
  };
  // The commits run in a frame of their own, so that what the committing thread changes at every
  // particle (its loop's variables, kept on the stack) lies apart from what the helpers read in
  // this one: the lambdas' captures, the counts and the flags. Sharing cache lines with those
  // made whole runs 1.5 to 2 times as long, depending on how the compiler laid out the frame.
  const auto commit_all = [&]() __attribute__((noinline)) {
    bool complete = true;
    while (particles_.size() < params_.particles) {
      if (failed.load(std::memory_order_acquire)) break;
      if (!before_commit()) {
        complete = false;
        break;
      }
      const std::uint64_t k = particles_.size();
      if (helpers > 0) {
        // The hand-overs' lines a few particles ahead, in stages, each reading only what the one
        // before asked for a particle earlier: the slot, then the walk, then its boxes.
        __builtin_prefetch(&slot(k + 3));
        if (const std::uint64_t state = slot(k + 2).state.load(std::memory_order_acquire);
            ready_for(state, k + 2)) {
          const char* const at = reinterpret_cast<const char*>(walks[walk_of(state)]);
          for (std::size_t line = 0; line < sizeof(Walk); line += 64) __builtin_prefetch(at + line);
        }
        if (const std::uint64_t state = slot(k + 1).state.load(std::memory_order_acquire);
            ready_for(state, k + 1))
          walks[walk_of(state)]->trace.boxes.prefetch();
      }
      Slot& s = slot(k);
      bool handed = false;
      bool resumed = false;  // walked here from a stale walk's resume point
      Arrival arrival;
      std::chrono::steady_clock::time_point waiting_since{};
      for (bool waiting = false; !failed.load(std::memory_order_acquire); relax()) {
        std::uint64_t state = s.state.load(std::memory_order_acquire);
        if (particle_of(state) != k) {
          if (s.state.compare_exchange_strong(state, state_of(k, 0, kTaken),
                                              std::memory_order_acq_rel))
            break;  // nobody claimed it
          continue;
        }
        if ((state & 3) == kClaimed) {
          // A helper walks it: meanwhile write what nobody writes, or walk one further ahead, as
          // a helper does.
          if (const std::uint64_t wrote = writers ? 0 : write_free_parts(k); wrote != 0) {
            thread_stats_.own_writes += wrote;
            continue;
          }
          if (test_ahead(k)) continue;
          for (const std::unique_ptr<Walk>& held : own.walks) {
            if (!walk_ahead) break;
            Walk& w = *held;
            if (w.busy && w.k < k) w.busy = false;
            if (!w.busy) {
              if (claim_ahead(own, w) == Claim::walked) ++thread_stats_.ahead_walks;
              break;
            }
          }
          // A helper that the system took off its core holds up every commit: after a while
          // the particle is walked here (the helper's walk, when it ends, is dropped).
          constexpr std::chrono::microseconds kPatience{200};
          const auto now = std::chrono::steady_clock::now();
          if (!waiting) {
            waiting = true;
            waiting_since = now;
          } else if (now - waiting_since > kPatience &&
                     s.state.compare_exchange_strong(state, state_of(k, 0, kTaken),
                                                     std::memory_order_acq_rel)) {
            ++thread_stats_.taken_over;
            break;
          }
          continue;
        }
        // Ready: its walk is not changed before particle k is committed.
        const Walk& w = *walks[walk_of(state)];
        const std::uint64_t tested = w.handed_tested.load(std::memory_order_acquire);
        if (w.trace.generation == generation_) {
          handed = !w.trace.touched_by(added(tested, k), k - tested);
          // A walk whose reads the particles since left as they were holds; one that reads
          // otherwise goes on from the last state before that read.
          std::size_t first = 0;
          if (!handed) {
            ++thread_stats_.touched;
            write_all(k);  // the bounds read again are those of every particle before k
            first = first_changed(w.trace, added(tested, k), k - tested);
            handed = first == w.trace.probes.size();
          }
          if (handed) {
            arrival = w.arrival;
          } else if (first > 0) {
            arrival = walk_from(k, w.trace, first);
            resumed = true;
          }
        }
        break;
      }
      if (failed.load(std::memory_order_acquire)) break;
      if (handed) {
        ++thread_stats_.threaded_particles;
      } else {
        if (!resumed) {
          write_all(k);  // the walk reads every particle before it
          arrival = walk(k);
        }
        ++thread_stats_.own_walks;
        thread_stats_.own_resumed += resumed;
      }
      // The writes lag at most a window behind, so that walks start from a recent cluster.
      if (k > window) write_all(k - window);
      const bool hold = lattice_.grows_for(arrival.site.x, arrival.site.y);
      if (hold) {
        hold_helpers();
        write_all(k);  // nobody else writes now: the region moves every map
      }
      const std::uint64_t before = generation_;
      commit_placed(arrival);
      recent[k & (kRecent - 1)] = recent[(k & (kRecent - 1)) + kRecent] = arrival.site;
      if (hold) write_all(k + 1);
      if (generation_ != before) {
        board.publish(rules());
        generation.store(generation_, std::memory_order_release);
      }
      committed.store(particles_.size(), std::memory_order_release);
      if (hold) pause.store(false, std::memory_order_release);
      if (write_at_commit) write_all(k + 1);
    }
    return complete;
  };
  const bool complete = commit_all();
  quit.store(true, std::memory_order_relaxed);
  for (std::thread& t : join.threads) t.join();
  join.threads.clear();
  thread_stats_.walks += own.stats.walks;
  thread_stats_.walked_again += own.stats.walked_again;
  thread_stats_.own_writes += own.stats.helper_writes;
  thread_stats_.resumed_walks += own.stats.resumed_walks;
  for (const std::unique_ptr<Helper>& h : crew) {
    thread_stats_.walks += h->stats.walks;
    thread_stats_.walked_again += h->stats.walked_again;
    thread_stats_.helper_writes += h->stats.helper_writes;
    thread_stats_.resumed_walks += h->stats.resumed_walks;
  }
  if (error) std::rethrow_exception(error);
  write_all(particles_.size());
  return complete;
}

bool Growth::settle_from_threaded(std::size_t from) {
  // This thread settles each particle and makes the records' part of its writes; a second thread
  // makes the tile map's part behind it, in the same order (the parts' values depend only on their
  // own writes, as in run_threaded). Before a particle that grows the region, which moves every
  // map, the second thread catches up and waits. The counts pass between the threads a batch at
  // a time: a count written for every particle moves its cache line between the cores each time.
  constexpr std::size_t kBatch = 512;
  const Site* const sites = particles_.data();
  const std::size_t count = particles_.size();
  std::atomic<std::size_t> settled{from};  // the particles before it are settled
  std::atomic<std::size_t> tiled{from};    // the tile map is written for the particles before it
  std::atomic<bool> stop{false};
  std::thread tiles;
  try {
    tiles = std::thread([&] {
      std::size_t known = from;
      for (std::size_t j = from; j < count; ++j) {
        if (j >= known) {
          tiled.store(j, std::memory_order_release);
          for (Backoff wait; (known = settled.load(std::memory_order_acquire)) <= j; wait()) {
            if (stop.load(std::memory_order_relaxed)) return;
          }
        }
        lattice_.write<ClusterLattice::kTiles>(sites[j].x, sites[j].y);
      }
      tiled.store(count, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return false;  // no second thread: the caller settles them on this one
  }
  const struct Join {
    std::thread& thread;
    std::atomic<bool>& stop;
    ~Join() {
      stop.store(true, std::memory_order_relaxed);
      thread.join();
    }
  } join{tiles, stop};
  for (std::size_t i = from; i < count; ++i) {
    const Site site = sites[i];
    if (lattice_.grows_for(site.x, site.y)) {
      settled.store(i, std::memory_order_release);
      for (Backoff wait; tiled.load(std::memory_order_acquire) < i; wait()) {
      }
    }
    settle(site, i == 0);
    if ((i + 1) % kBatch == 0) settled.store(i + 1, std::memory_order_release);
    lattice_.write<ClusterLattice::kRecords>(site.x, site.y);
  }
  settled.store(count, std::memory_order_release);
  for (Backoff wait; tiled.load(std::memory_order_acquire) < count; wait()) {
  }
  return true;
}

}  // namespace grow

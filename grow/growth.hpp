// Growth: one cluster grown particle by particle with accelerated walks, in either model.
//
//   reference  the rules of lattice-ref-stick without its lattice edge: release on the add circle
//              (ceiling of add circle x cos and x sin of a uniform angle), add circle
//              max(1.2 r, r + 5) and kill circle 1.7 x the add circle (20 at the start), the kill
//              test before anything else at every step, refused steps onto occupied sites, one
//              stick draw per occupied neighbour in direction order 0 ... 3.
//   free       the same walk and stick rules with no kill circle: a walker comes from far away and
//              is never discarded (the killing-free growth of the literature; see free_rules.hpp
//              for the launch, the returns and the bound on their error).
//
// A walker crosses empty space in jumps drawn from the exact exit law of the largest square that
// holds no sticky site (exit_law.hpp, cluster_lattice.hpp) and, in the reference model, no site
// beyond the kill circle; wherever the single-step rules would do more than move it (on a site
// next to the cluster), it takes their single steps. So the particles have exactly the
// distribution of the single-step rules.
//
// Particle k draws only from its own stream (seed, k) (particle_stream.hpp). walk(k) computes
// where particle k freezes against the cluster as it stands and changes nothing; commit() adds it.
// A trajectory depends on the cluster only through the particles near each jump (a map cell that
// gave a bound b at w changes only for a new particle closer to the cell than its value, so within
// b plus the cell's side of w: 8 sites near the cluster, up to 4096 far out), the sites of its
// single steps and stick draws, and the circles (reference) or the launch epoch (free), which
// change only when the cluster radius passes a threshold. walk(k, trace) records these (Trace):
// each bound it read with the sites where a new particle could change it
// (ClusterLattice::bound_read), the sites whose occupancy it read, and the generation (circles,
// epoch, the lattice's region). A walk recorded against an earlier cluster is the one walk(k)
// makes against the current one if the generation is the same and no particle added since lies
// in the trace's boxes (Trace::touched_by): the threaded run (parallel_growth.cpp) rests on it.
// With each probe the trace keeps the walk's state just before it (Resume): a walk that a new
// particle made stale is the same up to the first probe that particle touched
// (Trace::first_touched), and walk_from goes on from there.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster_lattice.hpp"
#include "exit_law.hpp"
#include "free_rules.hpp"
#include "particle_stream.hpp"

namespace grow {

enum class Model { free, reference };

struct Params {
  Model model = Model::free;
  double stick = 1.0;  // per occupied neighbour, in (0, 1]
  std::uint64_t seed = 1;
  std::uint64_t particles = 1;  // the seed particle included
  // Reference model only: the kill circle is this many times the rules' kill circle (1 gives the
  // rules exactly; a large factor approaches killing-free growth, for tests).
  double kill_scale = 1.0;
  // Threads that grow the cluster (0: every core this process may use). The cluster is the same
  // for any number: it is not part of a checkpoint's identity and changes no result.
  std::uint32_t threads = 1;
};

// Throws std::invalid_argument naming the parameter.
void check(const Params& params);

struct Site {
  std::int32_t x;
  std::int32_t y;
  friend bool operator==(const Site&, const Site&) = default;
};

// Where one walker froze and what it took.
struct Arrival {
  Site site{};
  std::uint64_t launches = 0;     // releases (reference) or launches (free), the first included
  std::uint64_t returns = 0;      // free model: returns from beyond the return circle
  std::uint64_t jumps = 0;        // square jumps of radius 2 or more
  std::uint64_t steps = 0;        // single steps, refused ones included
  std::uint64_t stick_draws = 0;  // stick draws made
};

struct Totals {
  std::uint64_t launches = 0, returns = 0, jumps = 0, steps = 0, stick_draws = 0;
  void add(const Arrival& a) {
    launches += a.launches;
    returns += a.returns;
    jumps += a.jumps;
    steps += a.steps;
    stick_draws += a.stick_draws;
  }
};

// The threads a run uses for `requested` (Params::threads): 0 means every core this process may
// run on.
std::uint32_t thread_count(std::uint32_t requested);

// What one trajectory read from the cluster. A probe is a square jump or step from (x, y) that read
// the bound `bound` there, or (bound 0) sites where the walker read the occupancy of the sites
// next to it (stick draws, refused steps, the release site); only a particle added in its box may
// have changed what it read. Probes that no particle can change are left out, and the boxes are
// clipped to the sites' 32-bit coordinates (a particle lies in a box iff in the clipped one) and
// kept apart from the probes, for the quick test of the committing thread.
struct Probe {
  std::int64_t x, y, bound;
};

struct Box {
  std::int32_t x0, y0, x1, y1;
};

// Boxes kept one array per edge, so that a site is tested against several boxes at once.
class Boxes {
 public:
  std::size_t size() const { return x0_.size(); }
  bool empty() const { return x0_.empty(); }
  void clear() { x0_.clear(), y0_.clear(), x1_.clear(), y1_.clear(); }
  void push_back(const Box& box) {
    x0_.push_back(box.x0), y0_.push_back(box.y0), x1_.push_back(box.x1), y1_.push_back(box.y1);
  }
  Box operator[](std::size_t i) const { return {x0_[i], y0_[i], x1_[i], y1_[i]}; }
  Box back() const { return (*this)[size() - 1]; }
  void set_back(const Box& box) {
    x0_.back() = box.x0, y0_.back() = box.y0, x1_.back() = box.x1, y1_.back() = box.y1;
  }
  // Keeps the first n boxes, of these or of `other`.
  void resize(std::size_t n) { x0_.resize(n), y0_.resize(n), x1_.resize(n), y1_.resize(n); }
  void assign(const Boxes& other, std::size_t n) {
    x0_.assign(other.x0_.begin(), other.x0_.begin() + static_cast<std::ptrdiff_t>(n));
    y0_.assign(other.y0_.begin(), other.y0_.begin() + static_cast<std::ptrdiff_t>(n));
    x1_.assign(other.x1_.begin(), other.x1_.begin() + static_cast<std::ptrdiff_t>(n));
    y1_.assign(other.y1_.begin(), other.y1_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Whether one of `count` sites lies in one of the boxes: by the kernel of the widest
  // instruction set this processor has, or of `isa` (every kernel gives the same answer).
  bool hold_any(const Site* sites, std::size_t count) const;
  bool hold_any(const Site* sites, std::size_t count, dla_walk::Isa isa) const;
  // Asks for the boxes' cache lines ahead of a test (a walk handed over is read from the cache
  // of the thread that made it).
  void prefetch() const {
    const std::size_t bytes = size() * sizeof(std::int32_t);
    for (const std::vector<std::int32_t>* edge : {&x0_, &y0_, &x1_, &y1_}) {
      const char* const at = reinterpret_cast<const char*>(edge->data());
      for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(at + line);
    }
  }
  // The first box from `from` on that holds one of `count` sites (size() if none).
  std::size_t first_holding(const Site* sites, std::size_t count, std::size_t from) const;

 private:
  std::vector<std::int32_t> x0_, y0_, x1_, y1_;
};

// A walk's state just before a probe's first read (the walker stands at the probe's x, y): its
// stream, what its Arrival counted so far, whether its last move moved it, and whether it is
// about to test its release site (reference) rather than to read the bound where it stands.
struct Resume {
  ParticleStream::Position stream;
  std::uint64_t launches, returns, jumps, steps, stick_draws;
  bool moved;
  bool release;
};

struct Trace {
  std::vector<Probe> probes;
  Boxes boxes;  // boxes[i]: where a particle may change probes[i]
  // resumes[i]: the walk just before the first read of probes[i] (measured: a point every 2, 4
  // or 8 probes made the traced walk no faster than one at every probe).
  std::vector<Resume> resumes;
  std::uint64_t generation = 0;  // Growth::generation() when the walk was made
  std::uint64_t cluster = 0;     // particles in the cluster it stands for
  // Where set (a walk against a lattice that others change meanwhile), a walk
  // (Growth::walk_traced) gives up once the generation at `current` differs from the trace's or a
  // particle committed since (sites[cluster] ... sites[*committed - 1]) lies in a box recorded so
  // far: it is stale then, and it might never end (a walker can jump onto a site occupied since,
  // or launch inside a cluster that grew past its rules).
  const std::atomic<std::uint64_t>* current = nullptr;
  const std::atomic<std::uint64_t>* committed = nullptr;
  const Site* sites = nullptr;
  std::uint64_t seen = 0;  // particles before this one tested during the walk
  std::uint32_t until_check = 0;
  // Where set, called with the committed count at each look that finds new particles (a helper
  // tests its other walks then, so that the committing thread finds them tested).
  const std::function<void(std::uint64_t)>* on_look = nullptr;

  // Whether one of `count` particles lies in a box.
  bool touched_by(const Site* added, std::size_t count) const;
  // The first probe from `from` on in whose box one of `count` particles lies (probes.size() if
  // none): the walk is the same up to that probe against the cluster with them.
  std::size_t first_touched(const Site* added, std::size_t count, std::size_t from = 0) const;
};

// What a threaded run did, for measurements: walks made on the helping threads, those of them
// found stale (a particle committed since landed in their boxes, or the generation changed) and
// so made again or left to the committing thread, the particles whose walk came from a helping
// thread, the walks the committing thread made itself (for the next particle, and ahead while
// it waited for a helper's), the particles it took over from a helper that took too long, and
// the pauses for a region growth; of the walks made again, those the helpers went on with from a
// resume point, and of the committing thread's own walks, those it went on with from one; and the
// particles' lattice writes (each of their two parts counted) made by the committing thread and by
// the helping threads; and the walks handed over that a particle committed since their last test
// landed in the boxes of (the committing thread then waits for the writes before it and reads
// their bounds again).
struct ThreadStats {
  std::uint64_t walks = 0, walked_again = 0, threaded_particles = 0;
  std::uint64_t own_walks = 0, ahead_walks = 0, taken_over = 0, pauses = 0, touched = 0;
  std::uint64_t resumed_walks = 0, own_resumed = 0;
  std::uint64_t own_writes = 0, helper_writes = 0;
};

class Growth {
 public:
  explicit Growth(const Params& params);

  const Params& params() const { return params_; }
  const std::vector<Site>& particles() const { return particles_; }
  double cluster_radius() const { return cluster_radius_; }
  double add_circle() const { return add_circle_; }
  double kill_circle() const { return kill_circle_; }
  const FreeEpoch& free_epoch() const { return epoch_; }
  const Totals& totals() const { return totals_; }
  const ThreadStats& thread_stats() const { return thread_stats_; }
  const ClusterLattice& lattice() const { return lattice_; }

  // Where particle k (k = particles().size() for the next one) freezes against the current
  // cluster. Changes no cluster state (only tables built on first use).
  Arrival walk(std::uint64_t k);
  // The same walk, recording into `trace` what it read (the trace is cleared first).
  Arrival walk(std::uint64_t k, Trace& trace);
  // Particle k's walk recorded in `trace` (against this generation), gone on from its last resume
  // point up to probe `from` (< trace.probes.size()) against the current cluster: walk(k) if no
  // particle added since the trace was made lies in the boxes of the probes before `from`.
  Arrival walk_from(std::uint64_t k, const Trace& trace, std::size_t from);
  // The same, traced: `trace` keeps its probes before `from`, records the rest and then stands
  // for the current cluster.
  Arrival walk_from_traced(std::uint64_t k, Trace& trace, std::size_t from);
  // The first probe of `trace` (against this generation) that reads otherwise now that `count`
  // particles were added since: one in whose box a particle lies and that read sites, or a bound
  // the cluster no longer gives there (probes.size() if none: the walk is walk(k) as it stands).
  // At least Trace::first_touched; the walk is the same up to there (walk_from), but the trace
  // from there on does not hold the boxes of the reads it would make now.
  std::size_t first_changed(const Trace& trace, const Site* added, std::size_t count) const;

  // Changes whenever something a walk reads besides the particles' neighbourhoods changes: the
  // circles and the sticky radius (reference), the launch epoch (free), the lattice's region.
  std::uint64_t generation() const { return generation_; }

  // What a walk reads besides the lattice, all of one generation.
  struct Rules {
    double sticky_radius;  // bounds the distance from the origin of every sticky site
    double add_circle;     // reference model
    std::uint64_t kill_threshold;
    FreeEpoch epoch;  // free model
    std::uint64_t generation;
  };
  Rules rules() const {
    return {sticky_radius(), add_circle_, kill_threshold_, epoch_, generation_};
  }

  // Adds a frozen particle and updates the radius and the circles.
  void commit(const Arrival& arrival);

  // Adds particles of an earlier run of the same parameters (those after the seed particle), in
  // their order, as commit() would.
  void replay(const std::vector<Site>& sites);
  // The room a particle list of a run to `particles` is given at the start (the whole list, up to
  // 2^31 particles), so that it is never copied as it grows.
  static std::size_t list_room(std::uint64_t particles) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(particles, std::uint64_t{1} << 31));
  }
  // Takes the particles of an earlier run of the same parameters (the seed first) as its own and
  // adds those after the seed, as replay() would; on a Growth that holds only the seed. Give the
  // list room for params().particles (reserve), or it is copied into a list that has.
  void resume(std::vector<Site>&& particles);

  // Grows to params().particles. Before every release it asks
  // monitor.at_release(particles, cluster_radius, moves) and stops there when it says false.
  // Returns whether the cluster is complete.
  // With params().threads other than 1, the walks run on that many threads, the cluster the same.
  template <class Monitor>
  bool run(Monitor& monitor) {
    if (thread_count(params_.threads) > 1) {
      return run_threaded([&monitor, this] {
        return monitor.at_release(particles_.size(), cluster_radius_,
                                  totals_.jumps + totals_.steps);
      });
    }
    while (particles_.size() < params_.particles) {
      if (!monitor.at_release(particles_.size(), cluster_radius_, totals_.jumps + totals_.steps))
        return false;
      const Arrival arrival = walk(particles_.size());
      commit(arrival);
    }
    return true;
  }

 private:
  // From the start, or (kResume) from `start` with the walker at `at`.
  template <bool kReference, bool kTrace, bool kResume = false>
  Arrival walk_with(std::uint64_t k, const Rules& rules, Trace* trace,
                    const Resume* start = nullptr, const Probe* at = nullptr);
  // walk(k, trace) with the given rules (parallel_growth.cpp: those published for the helping
  // threads) into `arrival`; sets only the trace's probes, boxes and resume points. False if it
  // gave up (see Trace::current).
  bool walk_traced(std::uint64_t k, const Rules& rules, Trace& trace, Arrival& arrival);
  // The same from the last resume point up to probe `from` of `earlier` (the trace itself, or
  // one whose probes up to there are copied into it; walk_from_traced), the trace's generation,
  // cluster and checks set by the caller.
  bool walk_traced_from(std::uint64_t k, const Rules& rules, const Trace& earlier, std::size_t from,
                        Trace& trace, Arrival& arrival);
  void add_site(Site site);
  // add_site() but for the lattice's writes (ClusterLattice::write), which the caller makes.
  void place_site(Site site);
  // place_site() for a site already in the particle list (`first`: the seed).
  void settle(Site site, bool first);
  // Settles and writes the particles of the list from `from` on (replay, resume): on this thread,
  // or, with threads other than 1, the tile map's part of the writes on a second thread.
  void settle_from(std::size_t from);
  // parallel_growth.cpp; false if the second thread could not start (nothing done then).
  bool settle_from_threaded(std::size_t from);
  void commit_placed(const Arrival& arrival) {
    totals_.add(arrival);
    place_site(arrival.site);
  }
  // Bounds the distance from the origin of every sticky site: the cluster radius + 1
  // (reference), the launch epoch's radius (free).
  double sticky_radius() const {
    return params_.model == Model::reference ? cluster_radius_ + 1.0 : epoch_.radius;
  }
  // parallel_growth.cpp
  bool run_threaded(const std::function<bool()>& before_commit);

  // What a walk reads first, then (on cache lines of their own, since a threaded run's helpers
  // read the lines above all the time) what every commit changes.
  Params params_;
  ExitTables& tables_ = exit_tables();
  ClusterLattice lattice_;
  alignas(64) std::vector<Site> particles_;
  Totals totals_;
  double cluster_radius_ = 0.0;
  // Reference model.
  double add_circle_ = 10.0;
  double kill_circle_ = 20.0;
  std::uint64_t kill_threshold_ = 400;  // largest x^2 + y^2 inside the kill circle
  // Free model.
  FreeEpoch epoch_;
  std::uint64_t generation_ = 0;
  ThreadStats thread_stats_;
};

// Grows a whole cluster: the particles in arrival order, the seed first.
template <class Monitor>
std::vector<Site> grow(const Params& params, Monitor& monitor) {
  Growth growth(params);
  growth.run(monitor);
  return growth.particles();
}

}  // namespace grow

// The jump kernel of lattice-grow: one draw from a square's exit law (the table lookups alone),
// a particle's stream from its start, the reference model's jump limit at the kill circle, and
// the walk of one particle against a grown cluster (bounds, jumps, single steps and stick
// draws, nothing committed), per model and stick probability, and the updates of the maps and
// records for each particle. The cluster is grown once per size; each walk uses a fresh particle
// index, so no two walks repeat. And what a threaded run pays for every value that one core
// writes and another then reads: one cache line handed between two cores.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "growth.hpp"
#include "kill_circle.hpp"
#include "particle_stream.hpp"

namespace {

void BM_ExitDraw(benchmark::State& state) {
  const auto radius = state.range(0);
  grow::ExitTables& tables = grow::exit_tables();
  const int index = grow::radius_index(radius);
  tables.table(index);
  grow::ParticleStream stream(1, 0);
  const auto next = [&stream] { return stream.next(); };
  std::int64_t sum = 0;
  for (auto _ : state) {
    const grow::Offset o = tables.draw(index, next);
    sum += o.dx + o.dy;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExitDraw)->Arg(2)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);

// A fresh particle's stream and its first range(0) values (a walk takes about 100).
void BM_ParticleStream(benchmark::State& state) {
  const auto values = state.range(0);
  std::uint64_t k = 0;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    grow::ParticleStream stream(1, k++);
    for (std::int64_t i = 0; i < values; ++i) sum += stream.next();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParticleStream)->Arg(16)->Arg(128)->Arg(512);

// The jump limit of squares of radius range(0) at sites spread over the ring between the
// release circle (radius 600) and the kill circle (1020), where the circle cuts many of them.
void BM_KillLimit(benchmark::State& state) {
  const std::int64_t bound = state.range(0);
  const std::uint64_t threshold = 1020 * 1020;
  std::vector<std::pair<std::int64_t, std::int64_t>> sites;
  for (int i = 0; i < 1024; ++i) {
    const double angle = 0.37 * i;
    const double radius = 600.0 + 0.41 * i;
    sites.emplace_back(static_cast<std::int64_t>(radius * std::cos(angle)),
                       static_cast<std::int64_t>(radius * std::sin(angle)));
  }
  std::size_t i = 0;
  std::int64_t sum = 0;
  for (auto _ : state) {
    const auto& [x, y] = sites[i++ & 1023];
    sum += grow::inside_limit(x, y, bound, threshold);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KillLimit)->Arg(16)->Arg(256);

struct Always {
  bool at_release(std::uint64_t, double, std::uint64_t) { return true; }
};

grow::Growth& grown(grow::Model model, double stick, std::uint64_t particles) {
  static std::mutex growing;  // benchmarks on several threads ask at once
  const std::lock_guard<std::mutex> lock(growing);
  static std::map<std::tuple<int, double, std::uint64_t>, std::unique_ptr<grow::Growth>> cache;
  auto& slot = cache[{static_cast<int>(model), stick, particles}];
  if (!slot) {
    grow::Params params;
    params.model = model;
    params.stick = stick;
    params.particles = particles;
    slot = std::make_unique<grow::Growth>(params);
    Always monitor;
    slot->run(monitor);
  }
  return *slot;
}

// Walks of the next particle against a frozen cluster: range(0) particles, model, stick x 10.
void BM_Walk(benchmark::State& state) {
  const auto model = state.range(1) == 0 ? grow::Model::free : grow::Model::reference;
  const double stick = static_cast<double>(state.range(2)) / 10.0;
  grow::Growth& growth = grown(model, stick, static_cast<std::uint64_t>(state.range(0)));
  std::uint64_t k = growth.particles().size();
  std::uint64_t jumps = 0;
  for (auto _ : state) {
    const grow::Arrival a = growth.walk(k++);
    jumps += a.jumps;
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["jumps"] =
      benchmark::Counter(static_cast<double>(jumps) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Walk)
    ->ArgNames({"particles", "reference", "stick10"})
    ->Args({100000, 0, 10})
    ->Args({100000, 1, 10})
    ->Args({100000, 0, 1})
    ->Args({100000, 1, 1})
    ->Args({1000000, 0, 10})
    ->Args({1000000, 1, 10});

// The same walks traced, as the helping threads make them: range(0) particles, model, stick x 10.
void BM_TracedWalk(benchmark::State& state) {
  const auto model = state.range(1) == 0 ? grow::Model::free : grow::Model::reference;
  const double stick = static_cast<double>(state.range(2)) / 10.0;
  grow::Growth& growth = grown(model, stick, static_cast<std::uint64_t>(state.range(0)));
  std::uint64_t k = growth.particles().size();
  std::uint64_t probes = 0;
  grow::Trace trace;
  for (auto _ : state) {
    const grow::Arrival a = growth.walk(k++, trace);
    probes += trace.probes.size();
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["probes"] =
      benchmark::Counter(static_cast<double>(probes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TracedWalk)
    ->ArgNames({"particles", "reference", "stick10"})
    ->Args({100000, 0, 10})
    ->Args({1000000, 0, 10})
    ->Args({1000000, 1, 10});

// The cores this process may use, in their order.
std::vector<int> allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  }
  return cores;
}

// Pins the calling thread to one core; false if the system refuses.
bool pin_to(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The same traced walks on several threads at once, each its own particles, against one frozen
// cluster of range(0) particles (free, stick 1): what the walks of a threaded run would cost if
// nothing wrote the lattice meanwhile. The threads: one, and every core this process may use but
// one (the committing thread's).
void BM_SharedWalk(benchmark::State& state) {
  grow::Growth& growth = grown(grow::Model::free, 1.0, static_cast<std::uint64_t>(state.range(0)));
  std::uint64_t k =
      growth.particles().size() + static_cast<std::uint64_t>(state.thread_index()) * (1ull << 40);
  grow::Trace trace;
  for (auto _ : state) {
    const grow::Arrival a = growth.walk(k++, trace);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedWalk)
    ->ArgName("particles")
    ->Arg(1000000)
    ->Arg(10000000)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Threads(1);
      if (const std::size_t cores = allowed_cores().size(); cores > 2)
        b->Threads(static_cast<int>(cores - 1));
    })
    ->UseRealTime();

// The committing thread's walk of a particle whose handed walk went stale: walked again from the
// start (range(1) = 0) or kept or gone on from the first read that reads otherwise now (1).
// Walks traced against a free-model cluster of range(0) particles, stick 1, then 16 more
// particles committed; the walks a new particle touched are the stale ones.
void BM_StaleWalk(benchmark::State& state) {
  struct Stale {
    std::unique_ptr<grow::Growth> growth;
    std::vector<std::uint64_t> k;
    std::vector<grow::Trace> traces;
    std::vector<grow::Arrival> arrivals;
  };
  static std::map<std::int64_t, Stale> cache;
  Stale& stale = cache[state.range(0)];
  if (!stale.growth) {
    grow::Params params;
    params.particles = static_cast<std::uint64_t>(state.range(0)) + 16;
    stale.growth = std::make_unique<grow::Growth>(params);
    grow::Growth& growth = *stale.growth;
    while (growth.particles().size() + 16 < params.particles)
      growth.commit(growth.walk(growth.particles().size()));
    const std::size_t cluster = growth.particles().size();
    const std::uint64_t generation = growth.generation();
    std::vector<grow::Trace> traces(4000);
    std::vector<grow::Arrival> arrivals;
    for (std::size_t j = 0; j < traces.size(); ++j)
      arrivals.push_back(growth.walk(params.particles + j, traces[j]));
    while (growth.particles().size() < params.particles)
      growth.commit(growth.walk(growth.particles().size()));
    if (growth.generation() != generation) {
      state.SkipWithError("the launch epoch changed");
      return;
    }
    for (std::size_t j = 0; j < traces.size(); ++j) {
      if (!traces[j].touched_by(growth.particles().data() + cluster, 16)) continue;
      stale.k.push_back(params.particles + j);
      stale.traces.push_back(std::move(traces[j]));
      stale.arrivals.push_back(arrivals[j]);
    }
  }
  grow::Growth& growth = *stale.growth;
  const grow::Site* added = growth.particles().data() + growth.particles().size() - 16;
  std::size_t i = 0;
  for (auto _ : state) {
    grow::Arrival a = stale.arrivals[i];
    if (state.range(1) == 0) {
      a = growth.walk(stale.k[i]);
    } else {
      const std::size_t first = growth.first_changed(stale.traces[i], added, 16);
      if (first < stale.traces[i].probes.size())
        a = growth.walk_from(stale.k[i], stale.traces[i], first);
    }
    benchmark::DoNotOptimize(a);
    if (++i == stale.k.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["stale"] = static_cast<double>(stale.k.size());
}
BENCHMARK(BM_StaleWalk)
    ->ArgNames({"particles", "resumed"})
    ->ArgsProduct({{100000, 1000000}, {0, 1}});

// The maps and records of a cluster built from its particles (each particle's updates alone, no
// walks): a grown cluster of range(0) particles added to a fresh lattice.
void BM_Add(benchmark::State& state) {
  const auto& sites =
      grown(grow::Model::free, 1.0, static_cast<std::uint64_t>(state.range(0))).particles();
  for (auto _ : state) {
    grow::ClusterLattice lattice;
    for (const grow::Site& s : sites) lattice.add(s.x, s.y);
    benchmark::DoNotOptimize(lattice.detail_count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sites.size()));
}
BENCHMARK(BM_Add)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One cache line handed back and forth between the first core this process may use and its
// range(0)-th: each side waits for the other's store, then stores. `hand_off` is the time of one
// hand-over (half a round trip), what a value written on one core costs the next core that reads
// it. A threaded run pays it for every walk handed over and every lattice line that a walker reads
// after another thread wrote it.
void BM_LineHandOff(benchmark::State& state) {
  const std::vector<int> cores = allowed_cores();
  const auto other = static_cast<std::size_t>(state.range(0));
  if (other >= cores.size()) {
    state.SkipWithError("fewer cores");
    return;
  }
  cpu_set_t before;
  pthread_getaffinity_np(pthread_self(), sizeof before, &before);
  if (!pin_to(cores[0])) {
    state.SkipWithError("this thread cannot be pinned");
    return;
  }
  // Odd: the partner's turn (it answers with the next even value); all ones: the end.
  alignas(64) std::atomic<std::uint64_t> line{0};
  std::thread partner([&line, core = cores[other]] {
    pin_to(core);
    for (;;) {
      const std::uint64_t now = line.load(std::memory_order_acquire);
      if (now == ~std::uint64_t{0}) return;
      if ((now & 1) != 0) line.store(now + 1, std::memory_order_release);
    }
  });
  std::uint64_t turn = 1;
  for (auto _ : state) {
    line.store(turn, std::memory_order_release);
    while (line.load(std::memory_order_acquire) != turn + 1) {
    }
    turn += 2;
  }
  line.store(~std::uint64_t{0}, std::memory_order_release);
  partner.join();
  pthread_setaffinity_np(pthread_self(), sizeof before, &before);
  state.counters["hand_off"] =
      benchmark::Counter(2 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LineHandOff)
    ->ArgName("core")
    ->Apply([](benchmark::internal::Benchmark* b) {
      const std::size_t count = std::max<std::size_t>(allowed_cores().size(), 2);
      for (std::size_t i = 1; i < count; ++i) b->Arg(static_cast<std::int64_t>(i));
    })
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

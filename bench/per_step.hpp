// The skeleton of every per-step benchmark: whole clusters grown from fixed seeds, the time per
// walker step ("step" counter, seconds per step) and the steps per second.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace dla_bench {

// Arguments: seed, particle count, stick probability in thousandths. `make(seed, particles,
// stick)` builds an engine with the clock stopped; `run(engine)` grows its cluster and returns the
// steps it made.
template <class Make, class Run>
void per_step(benchmark::State& state, Make make, Run run) {
  const std::int64_t seed = state.range(0);
  const std::int64_t particles = state.range(1);
  const double stick = static_cast<double>(state.range(2)) / 1000.0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = make(seed, particles, stick);
    state.ResumeTiming();
    steps += run(*engine);
  }
  state.counters["step"] = benchmark::Counter(
      static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// The measured runs: 20,000 particles, seeds 1-3, at each of the stick probabilities given (in
// thousandths).
inline void measured_runs(benchmark::internal::Benchmark* b,
                          std::initializer_list<std::int64_t> sticks) {
  for (const std::int64_t stick : sticks) {
    for (const std::int64_t seed : {1, 2, 3}) b->Args({seed, 20000, stick});
  }
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

}  // namespace dla_bench

// The cost per walker step of the engines of lattice-model-01 ... 12, per instruction set.
//
// Each benchmark grows whole clusters with run() and reports the time per step ("step" counter,
// seconds per step) and the steps per second. Arguments: seed, particle count, stick probability
// in thousandths. The engines with the per-thread generator ignore the seed. The row of the
// update loop ("updates", registered only with the option --updates, as its runs take minutes)
// is the straightforward engine, one update() per step.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "per_step.hpp"
#include "step_count.hpp"
#include "variants/catalogue.hpp"
#include "walk/isa.hpp"

namespace {

using dla_walk::Isa;
namespace variants = quillon::variants;

template <class E>
std::unique_ptr<E> make_engine(std::uint64_t seed, std::uint64_t particles, float stick) {
  if constexpr (std::is_same_v<E, variants::FirstGenerationEngine>) {
    return std::make_unique<E>(E::new_g(variants::SeededGenerator(seed),
                                        quillon::system::grid::VectorStorage(E::kGridSize),
                                        particles, stick));
  } else if constexpr (std::is_constructible_v<E, variants::SeededGenerator, std::uint64_t,
                                               float>) {
    return std::make_unique<E>(variants::SeededGenerator(seed), particles, stick);
  } else {
    return std::make_unique<E>(quillon::random::thread_generator(), particles, stick);
  }
}

// kUpdates: the update loop instead of run().
constexpr int kUpdates = -1;

template <class E>
void grow(benchmark::State& state, int path) {
  if (path != kUpdates && !dla_walk::isa_supported(static_cast<Isa>(path))) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const auto make = [](std::int64_t seed, std::int64_t particles, double stick) {
    return make_engine<E>(static_cast<std::uint64_t>(seed), static_cast<std::uint64_t>(particles),
                          static_cast<float>(stick));
  };
  dla_bench::per_step(state, make, [path](E& engine) {
    dla_bench::StepCount monitor;
    if (path == kUpdates) {
      while (engine.running) {
        if (engine.walker_position()) ++monitor.steps;
        engine.update();
      }
    } else {
      engine.run(monitor, static_cast<Isa>(path));
    }
    benchmark::DoNotOptimize(engine.particle_count());
    return monitor.steps;
  });
}

void measured_runs(benchmark::internal::Benchmark* b) {
  dla_bench::measured_runs(b, {1000, 100});
}

bool with_updates = false;

template <class E>
void register_engine(const std::string& name) {
  for (const Isa path : dla_walk::kIsas) {
    benchmark::RegisterBenchmark((name + "/" + std::string(dla_walk::isa_name(path))).c_str(),
                                 grow<E>, static_cast<int>(path))
        ->Apply(measured_runs);
  }
  if (with_updates) {
    benchmark::RegisterBenchmark((name + "/updates").c_str(), grow<E>, kUpdates)
        ->Apply(measured_runs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--updates") {
      with_updates = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  register_engine<variants::FirstGenerationEngine>("lattice-model-01+02");
  register_engine<variants::Engine03>("lattice-model-03+08");
  register_engine<variants::Engine04>("lattice-model-04+05");
  register_engine<variants::Engine06>("lattice-model-06");
  register_engine<variants::Engine07>("lattice-model-07");
  register_engine<variants::Engine09>("lattice-model-09");
  register_engine<variants::Engine10>("lattice-model-10");
  register_engine<variants::Engine11>("lattice-model-11");
  register_engine<variants::Engine12>("lattice-model-12");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

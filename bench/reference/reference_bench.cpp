// The cost per walker step of the reference and hybrid engines, per stream kernel.
//
// Each benchmark grows whole clusters with run(), from fixed seeds, and reports the time per step
// ("step" counter, seconds per step) and the steps per second. Arguments: seed, particle count,
// stick probability in thousandths (0 for lattice-ref's engine, which has none).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "DLASystem.hpp"
#include "HybridSystems.hpp"
#include "StreamBlock.hpp"

namespace {

using reference::StreamBlock;
using reference::StreamKernel;

struct NoMonitor {
  bool at_release(std::uint64_t, double, std::uint64_t) { return true; }
};

template <class System>
std::unique_ptr<System> makeSystem(std::int32_t particles, double stick) {
  if constexpr (System::StickRuleType::kHasProbability) {
    return std::make_unique<System>(particles, "/dev/null", stick);
  } else {
    return std::make_unique<System>(particles, "/dev/null");
  }
}

template <class System>
void growClusters(benchmark::State& state, StreamKernel kernel) {
  if (!StreamBlock::supported(kernel)) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const auto seed = static_cast<std::int32_t>(state.range(0));
  const auto particles = static_cast<std::int32_t>(state.range(1));
  const double stick = static_cast<double>(state.range(2)) / 1000.0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto system = makeSystem<System>(particles, stick);
    system->rgen.useKernel(kernel);
    system->setSeed(seed);
    system->running = true;
    NoMonitor monitor;
    state.ResumeTiming();
    system->run(monitor);
    steps += system->runSteps;
    benchmark::DoNotOptimize(system->numParticles);
  }
  state.counters["step"] = benchmark::Counter(
      static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(StreamBlock::name(kernel)));
}

// The measured runs: 20,000 particles, seeds 1-3, stick 1 and 0.1 where the engine has one.
void referenceArgs(benchmark::internal::Benchmark* b) {
  for (const std::int64_t seed : {1, 2, 3}) b->Args({seed, 20000, 0});
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}
void stickArgs(benchmark::internal::Benchmark* b) {
  for (const std::int64_t stick : {1000, 100}) {
    for (const std::int64_t seed : {1, 2, 3}) b->Args({seed, 20000, stick});
  }
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

using Ref = reference::DLASystem<reference::AlwaysStick>;
using RefStick = reference::DLASystem<reference::ProbabilisticStick>;

template <class Engine>
void registerEngine(const std::string& name, void (*args)(benchmark::internal::Benchmark*)) {
  for (const auto kernel : {StreamKernel::Avx512, StreamKernel::Avx2, StreamKernel::Portable}) {
    benchmark::RegisterBenchmark((name + "/" + std::string(StreamBlock::name(kernel))).c_str(),
                                 growClusters<Engine>, kernel)
        ->Apply(args);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerEngine<Ref>("lattice-ref", referenceArgs);
  registerEngine<RefStick>("lattice-ref-stick", stickArgs);
  registerEngine<hybrid::Hybrid2>("lattice-hybrid-2", stickArgs);
  registerEngine<hybrid::Hybrid3>("lattice-hybrid-3", stickArgs);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

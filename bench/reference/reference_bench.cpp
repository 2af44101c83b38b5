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
#include "per_step.hpp"
#include "step_count.hpp"
#include "walk/isa.hpp"

namespace {

using reference::StreamBlock;

template <class System>
void growClusters(benchmark::State& state, dla_walk::Isa isa) {
  if (!dla_walk::isa_supported(isa)) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const auto make = [isa](std::int64_t seed, std::int64_t particles, double stick) {
    std::unique_ptr<System> system;
    if constexpr (System::StickRuleType::kHasProbability) {
      system = std::make_unique<System>(static_cast<std::int32_t>(particles), "/dev/null", stick);
    } else {
      (void)stick;
      system = std::make_unique<System>(static_cast<std::int32_t>(particles), "/dev/null");
    }
    system->rgen.useKernel(StreamBlock::extend(isa));
    system->setSeed(static_cast<std::int32_t>(seed));
    system->running = true;
    return system;
  };
  dla_bench::per_step(state, make, [](System& system) {
    dla_bench::StepCount monitor;
    system.run(monitor);
    benchmark::DoNotOptimize(system.numParticles);
    return system.runSteps;
  });
  state.SetLabel(std::string(dla_walk::isa_name(isa)));
}

// lattice-ref's engine has no stick probability.
void referenceArgs(benchmark::internal::Benchmark* b) {
  dla_bench::measured_runs(b, {0});
}
void stickArgs(benchmark::internal::Benchmark* b) {
  dla_bench::measured_runs(b, {1000, 100});
}

using Ref = reference::DLASystem<reference::AlwaysStick>;
using RefStick = reference::DLASystem<reference::ProbabilisticStick>;

template <class Engine>
void registerEngine(const std::string& name, void (*args)(benchmark::internal::Benchmark*)) {
  for (const auto isa : {dla_walk::Isa::Avx512, dla_walk::Isa::Avx2, dla_walk::Isa::Portable}) {
    benchmark::RegisterBenchmark((name + "/" + std::string(dla_walk::isa_name(isa))).c_str(),
                                 growClusters<Engine>, isa)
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

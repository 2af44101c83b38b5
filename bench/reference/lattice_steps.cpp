// lattice-steps: the number of walker steps that a run of a reference or hybrid program makes.
//
//   lattice-steps lattice-ref        <seed> <maxParticles>
//   lattice-steps lattice-ref-stick  <seed> <maxParticles> <stickProbability>
//   lattice-steps lattice-hybrid-N   <seed> <maxParticles> <stickProbability>
//
// Prints the count on standard output. The hybrids run lattice-ref-stick's engine over the storage
// library and draw the same numbers, so they make exactly its steps; the count comes from the
// reference engine for all of them. Exit status 1 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "Conversions.hpp"
#include "DLASystem.hpp"
#include "step_count.hpp"

namespace {

template <class System, class... Probability>
std::uint64_t countSteps(std::int32_t seed, std::int32_t maxParticles, Probability... stick) {
  auto system = std::make_unique<System>(maxParticles, "/dev/null", stick...);
  system->setSeed(seed);
  system->running = true;
  dla_bench::StepCount monitor;
  system->run(monitor);
  return system->runSteps;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "Usage lattice-steps <program> <seed> <maxParticles> [<stickProbability>]\n";
  if (argc < 4) {
    std::cerr << usage;
    return 1;
  }
  const std::string program = argv[1];
  const bool always = program == "lattice-ref";
  const bool stick = program == "lattice-ref-stick" || program.rfind("lattice-hybrid-", 0) == 0;
  const auto seed = reference::convertInt(argv[2]);
  const auto count = reference::convertInt(argv[3]);
  if ((!always && !stick) || argc != (always ? 4 : 5) || !seed.ok || !count.ok) {
    std::cerr << usage;
    return 1;
  }
  // The programs' own streams would interleave with the count: keep only the count.
  std::cerr.setstate(std::ios::failbit);
  std::uint64_t steps;
  if (always) {
    steps = countSteps<reference::DLASystem<reference::AlwaysStick>>(seed.value, count.value);
  } else {
    const auto probability = reference::convertReal(argv[4]);
    if (!probability.ok || !(probability.value > 0.0)) {
      std::cerr.clear();
      std::cerr << usage;
      return 1;
    }
    steps = countSteps<reference::DLASystem<reference::ProbabilisticStick>>(seed.value, count.value,
                                                                            probability.value);
  }
  std::cout << steps << "\n";
  return 0;
}

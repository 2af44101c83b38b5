// lattice-model-steps: the number of walker steps that a run of a generic program makes.
//
//   lattice-model-steps lattice-model-NN <seed> <maxParticles> <stickProbability>
//
// Prints the count on standard output: the steps of every walker released before the run ended,
// as the run loop reports them at each release (the last walker's steps, a small part of a run,
// are not in it). The programs whose generator the operating system seeds make other steps on
// every run: their count is that of another run with the same arguments. Exit status 1 for a
// wrong command line.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "listed_programs.hpp"
#include "step_count.hpp"
#include "variants/catalogue.hpp"

namespace {

template <class P>
std::uint64_t countSteps(const quillon::Cli& cli) {
  auto engine = P::build(cli);
  dla_bench::StepCount monitor;
  engine.run(monitor);
  return monitor.steps;
}

struct Entry {
  const char* name;
  std::uint64_t (*count)(const quillon::Cli&);
};

namespace v = quillon::variants;
// Every lattice-model-NN of programs.txt, counted with its assembly.
#define DLA_STEP_COUNTER(n) {"lattice-model-" #n, countSteps<v::LatticeModel##n>},
constexpr Entry kPrograms[] = {DLA_LISTED_MODEL_NUMBERS(DLA_STEP_COUNTER)};
#undef DLA_STEP_COUNTER

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "Usage lattice-model-steps <lattice-model-NN> <seed> <maxParticles> <stickProbability>\n";
  if (argc != 5) {
    std::cerr << usage;
    return 1;
  }
  const std::string program = argv[1];
  char* end = nullptr;
  quillon::Cli cli{};
  cli.seed = std::strtoull(argv[2], &end, 10);
  bool ok = *end == '\0';
  cli.max_particles = std::strtoull(argv[3], &end, 10);
  ok = ok && *end == '\0';
  cli.stick_probability = std::strtof(argv[4], &end);
  ok = ok && *end == '\0' && cli.stick_probability > 0.0f;
  cli.csv_path = "/dev/null";
  for (const Entry& entry : kPrograms) {
    if (ok && program == entry.name) {
      std::cout << entry.count(cli) << "\n";
      return 0;
    }
  }
  std::cerr << usage;
  return 1;
}

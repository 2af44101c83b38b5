// The hybrid engines walk through plain steps in bulk, asking the storage library for every cell
// and step; update() is the straightforward definition. Both must grow the same cluster from the
// same draws, for every stream kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HybridSystems.hpp"
#include "StreamBlock.hpp"

namespace {

using reference::StreamBlock;

static_assert(hybrid::Hybrid2::kFastWalk && hybrid::Hybrid3::kFastWalk);
static_assert(!hybrid::Hybrid1::kFastWalk, "the trace must see every step");

struct NoMonitor {
  bool at_release(std::uint64_t, double, std::uint64_t) { return true; }
};

struct Outcome {
  std::vector<std::uint64_t> positionBits;
  std::string err;
  std::uint32_t state = 0;
};

// The library's storage is never released; the engines stay reachable until the process ends.
template <class System>
System* makeSystem(std::int32_t particles, double stick) {
  static auto* keep = new std::vector<System*>;
  keep->push_back(new System(particles, "/dev/null", stick));
  return keep->back();
}

template <class System>
Outcome grow(std::int32_t seed, std::int32_t particles, double stick, StreamBlock::Extend kernel,
             bool oracle) {
  System* system = makeSystem<System>(particles, stick);
  system->rgen.useKernel(kernel);
  system->setSeed(seed);
  system->running = true;
  testing::internal::CaptureStderr();
  if (oracle) {
    while (system->running) system->update();
  } else {
    NoMonitor monitor;
    system->run(monitor);
  }
  Outcome outcome;
  outcome.err = testing::internal::GetCapturedStderr();
  for (std::int32_t i = 0; i < system->numParticles; ++i) {
    for (const double value : {system->particleList[i]->pos[0], system->particleList[i]->pos[1]}) {
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      outcome.positionBits.push_back(bits);
    }
  }
  outcome.state = system->rgen.state;
  return outcome;
}

struct Case {
  std::int32_t seed;
  std::int32_t particles;
  double stick;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "seed " << c.seed << ", " << c.particles << " particles, stick " << c.stick;
}

class HybridFastWalkTest : public testing::TestWithParam<Case> {};

template <class System>
void expectSameOutcome(const Case& c) {
  const Outcome expected = grow<System>(c.seed, c.particles, c.stick, StreamBlock::plain(), true);
  for (const StreamBlock::Kernel& kernel : StreamBlock::kernels()) {
    SCOPED_TRACE(std::string(kernel.name));
    const Outcome fast = grow<System>(c.seed, c.particles, c.stick, kernel.extend, false);
    EXPECT_EQ(fast.positionBits, expected.positionBits);
    EXPECT_EQ(fast.err, expected.err);
    EXPECT_EQ(fast.state, expected.state);
  }
}

TEST_P(HybridFastWalkTest, Hybrid2GrowsTheClusterOfUpdate) {
  expectSameOutcome<hybrid::Hybrid2>(GetParam());
}
TEST_P(HybridFastWalkTest, Hybrid3GrowsTheClusterOfUpdate) {
  expectSameOutcome<hybrid::Hybrid3>(GetParam());
}

// Among them runs whose reference cluster holds a -0 (seed 111 at stick 1, seed 184 at 0.5).
INSTANTIATE_TEST_SUITE_P(Runs, HybridFastWalkTest,
                         testing::Values(Case{1, 600, 1.0}, Case{2, 400, 0.1}, Case{3, 300, 0.01},
                                         Case{111, 1000, 1.0}, Case{184, 1000, 0.5},
                                         Case{6, 1, 0.5}));

}  // namespace

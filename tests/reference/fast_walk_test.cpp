// run() walks through plain steps in bulk; update() is the straightforward definition of a step.
// Both must grow the same cluster from the same draws, for every stream kernel: the same particles
// bit for bit (negative zeros included), the same error stream, the same generator state, and the
// same step counts at every release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DLASystem.hpp"
#include "StreamBlock.hpp"

namespace {

using reference::AlwaysStick;
using reference::DLASystem;
using reference::ProbabilisticStick;
using reference::StreamBlock;

static_assert(DLASystem<AlwaysStick>::kFastWalk && DLASystem<ProbabilisticStick>::kFastWalk);

constexpr std::uint64_t kM = StreamBlock::kModulus;

// What a run leaves behind.
struct Outcome {
  std::vector<std::uint64_t> positionBits;  // x and y of every particle, as bit patterns
  std::string err;
  std::uint32_t state = 0;
  std::vector<std::uint64_t> stepsAtRelease;
  bool sawNegativeZero = false;
};

// Records the step count at every release, as run() reports it to its monitor.
struct RecordingMonitor {
  std::vector<std::uint64_t>* steps;
  bool at_release(std::uint64_t, double, std::uint64_t count) {
    steps->push_back(count);
    return true;
  }
};

struct RunCase {
  std::int32_t seed;
  std::int32_t particles;
  double stick;             // 0: lattice-ref's AlwaysStick
  std::uint32_t state = 0;  // when not 0, the generator's state after seeding
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << "seed " << c.seed << ", " << c.particles << " particles, stick " << c.stick;
  if (c.state != 0) *os << ", state " << c.state;
}

template <class System>
Outcome grow(System& system, const RunCase& c, bool oracle) {
  Outcome outcome;
  system.setSeed(c.seed);
  if (c.state != 0) system.rgen.setState(c.state);
  system.running = true;
  testing::internal::CaptureStderr();
  if (oracle) {
    // update() alone, counting steps as run() does.
    std::uint64_t steps = 0;
    while (system.running) {
      if (system.particleActive == 1) {
        ++steps;
      } else if (system.numParticles < system.endNum) {
        outcome.stepsAtRelease.push_back(steps);
      }
      system.update();
    }
  } else {
    RecordingMonitor monitor{&outcome.stepsAtRelease};
    EXPECT_TRUE(system.run(monitor));
  }
  outcome.err = testing::internal::GetCapturedStderr();
  for (std::int32_t i = 0; i < system.numParticles; ++i) {
    for (const double value : {system.particleList[i]->pos[0], system.particleList[i]->pos[1]}) {
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      outcome.positionBits.push_back(bits);
      outcome.sawNegativeZero = outcome.sawNegativeZero || (value == 0.0 && std::signbit(value));
    }
  }
  outcome.state = system.rgen.state;
  return outcome;
}

Outcome runCase(const RunCase& c, StreamBlock::Extend kernel, bool oracle) {
  if (c.stick == 0.0) {
    auto system = std::make_unique<DLASystem<AlwaysStick>>(c.particles, "/dev/null");
    system->rgen.useKernel(kernel);
    return grow(*system, c, oracle);
  }
  auto system = std::make_unique<DLASystem<ProbabilisticStick>>(c.particles, "/dev/null", c.stick);
  system->rgen.useKernel(kernel);
  return grow(*system, c, oracle);
}

void expectSameOutcome(const RunCase& c) {
  const Outcome expected = runCase(c, StreamBlock::plain(), true);
  for (const StreamBlock::Kernel& kernel : StreamBlock::kernels()) {
    SCOPED_TRACE(std::string(kernel.name));
    const Outcome fast = runCase(c, kernel.extend, false);
    EXPECT_EQ(fast.positionBits, expected.positionBits);
    EXPECT_EQ(fast.err, expected.err);
    EXPECT_EQ(fast.state, expected.state);
    EXPECT_EQ(fast.stepsAtRelease, expected.stepsAtRelease);
  }
}

class FastWalkTest : public testing::TestWithParam<RunCase> {};

TEST_P(FastWalkTest, GrowsTheClusterOfUpdate) {
  expectSameOutcome(GetParam());
}

// Seeds, sizes and stick probabilities from always to rarely (where stick draws interleave with
// many steps beside the cluster).
INSTANTIATE_TEST_SUITE_P(Runs, FastWalkTest,
                         testing::Values(RunCase{1, 1500, 0.0}, RunCase{2, 800, 0.0},
                                         RunCase{3, 300, 0.0}, RunCase{-5, 60, 0.0},
                                         RunCase{1, 1200, 1.0}, RunCase{7, 900, 0.5},
                                         RunCase{2, 700, 0.1}, RunCase{3, 500, 0.1},
                                         RunCase{4, 300, 0.01}, RunCase{5, 2, 0.5},
                                         RunCase{6, 1, 1.0}, RunCase{8, 40, 3.0}));

// Runs whose clusters hold a negative zero: a walker released at x = -0 that froze before
// stepping along x.
TEST(FastWalkTest, KeepsTheNegativeZeroOfARelease) {
  for (const RunCase& c : {RunCase{111, 1000, 1.0}, RunCase{184, 1000, 0.5}}) {
    EXPECT_TRUE(runCase(c, StreamBlock::plain(), true).sawNegativeZero);
    expectSameOutcome(c);
  }
}

std::uint64_t powMod(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t result = 1;
  while (exponent > 0) {
    if ((exponent & 1) != 0) result = result * base % kM;
    base = base * base % kM;
    exponent >>= 1;
  }
  return result;
}

// Starts the stream so that its n-th output is one that a direction draw rejects: early in a
// walk, and around the end of the first chunk and of the capacity, where the walk extends the
// stream and must keep its position right.
TEST(FastWalkTest, RejectedOutputsAtEveryPlaceOfABlock) {
  const std::uint64_t inverse = powMod(48271, kM - 2);
  constexpr std::uint32_t kFirst = StreamBlock::kLag + reference::rnd::kChunk;
  using reference::rnd;
  constexpr std::uint32_t kFull =
      StreamBlock::kLag + (rnd::kCapacity - StreamBlock::kLag) / rnd::kChunk * rnd::kChunk;
  for (const std::uint32_t n : {5u, 8u, 100u, 101u, kFirst - 1, kFirst, kFirst + 1, kFull - 1,
                                kFull, kFull + 1, 3 * kFull}) {
    for (const std::uint32_t rejected : {2147450881u, 2147418113u, 2147483646u}) {
      const auto state = static_cast<std::uint32_t>(rejected * powMod(inverse, n) % kM);
      SCOPED_TRACE("output " + std::to_string(n) + " is " + std::to_string(rejected));
      expectSameOutcome({1, 30, 0.0, state});
      expectSameOutcome({1, 30, 0.3, state});
    }
  }
}

}  // namespace

// The reference engine: release, steps, circles and the edge stop.
#include "DLASystem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using reference::AlwaysStick;
using reference::DLASystem;
using reference::ProbabilisticStick;

// One step from (`x`, `y`). Codes 0 and 1 add and subtract 1 on x, codes 2 and 3 do the same on y.
struct PositionCase {
  double x, y;
  std::int32_t direction;
  double expectedX, expectedY;
};

class SetPosNeighbourTest : public testing::TestWithParam<PositionCase> {};

TEST_P(SetPosNeighbourTest, MovesOneAxisAndCopiesTheOther) {
  const auto& c = GetParam();
  const double source[2] = {c.x, c.y};
  // 99 is in no source position, so a coordinate that was not written shows up, and the cases with
  // codes 4 and -1 can expect it back.
  double destination[2] = {99.0, 99.0};
  reference::setPosNeighbour(destination, source, c.direction);
  EXPECT_EQ(destination[0], c.expectedX);
  EXPECT_EQ(destination[1], c.expectedY);
  // -0.0 == 0.0 holds, so the comparisons above cannot tell a lost negative zero; the sign bit
  // can.
  EXPECT_EQ(std::signbit(destination[0]), std::signbit(c.expectedX));
}

// From x = -0.0, code 2 must copy the sign along with the value, while code 0 gives -0.0 + 1 = 1,
// where it is gone.
INSTANTIATE_TEST_SUITE_P(Directions, SetPosNeighbourTest,
                         testing::Values(
                             // The four codes.
                             PositionCase{3, 4, 0, 4, 4}, PositionCase{3, 4, 1, 2, 4},
                             PositionCase{3, 4, 2, 3, 5}, PositionCase{3, 4, 3, 3, 3},
                             // A negative zero stays until its own axis is stepped.
                             PositionCase{-0.0, 5, 2, -0.0, 6}, PositionCase{-0.0, 5, 0, 1, 5},
                             // Other codes leave the destination as it was.
                             PositionCase{3, 4, 4, 99, 99}, PositionCase{3, 4, -1, 99, 99}));

// An engine whose CSV goes nowhere.
template <class StickRule>
std::unique_ptr<DLASystem<StickRule>> makeSystem(std::int32_t maxParticles) {
  // The branch not taken is discarded at compile time, so a stick rule needs only the constructor
  // that its own branch calls.
  if constexpr (StickRule::kHasProbability) {
    return std::make_unique<DLASystem<StickRule>>(maxParticles, "/dev/null", 0.5);
  } else {
    return std::make_unique<DLASystem<StickRule>>(maxParticles, "/dev/null");
  }
}

TEST(DLASystemTest, DistanceFromOrigin) {
  const double a[2] = {3, 4}, b[2] = {-3, -4}, origin[2] = {0, 0};
  EXPECT_EQ(DLASystem<>::distanceFromOrigin(a), 5.0);
  EXPECT_EQ(DLASystem<>::distanceFromOrigin(b), 5.0);
  EXPECT_EQ(DLASystem<>::distanceFromOrigin(origin), 0.0);
}

// The state is still 1 although `setSeed` was not called, so a draw made during construction would
// show here as a changed state.
TEST(DLASystemTest, ConstructionLeavesTheSeedAloneAndDrawsNothing) {
  auto system = makeSystem<AlwaysStick>(100);
  ASSERT_EQ(system->numParticles, 1);
  EXPECT_EQ(system->particleList[0]->pos[0], 0.0);
  EXPECT_EQ(system->addCircle, 10.0);
  EXPECT_EQ(system->killCircle, 20.0);
  EXPECT_EQ(system->clusterRadius, 0.0);
  EXPECT_FALSE(system->running);
  const double origin[2] = {0, 0}, beside[2] = {1, 0};
  EXPECT_EQ(system->readGrid(origin), 1);
  EXPECT_EQ(system->readGrid(beside), 0);
  EXPECT_EQ(system->rgen.state, 1u);
}

// With seed 1 the first random01 is 0.08503244871743366: 10 cos and 10 sin of its angle are
// about 8.606 and 5.092, whose ceilings are 9 and 6.
TEST(DLASystemTest, FirstReleaseWithSeedOneIsAtNineSix) {
  // Both stick rules must release at the same site: the release takes the first draw, before any
  // draw that decides about sticking.
  for (const bool stick : {false, true}) {
    // Both owners live outside the branches because `released` points into a particle of the
    // system and is read after the branch ends.
    std::unique_ptr<DLASystem<AlwaysStick>> always;
    std::unique_ptr<DLASystem<ProbabilisticStick>> probabilistic;
    const double* released;
    if (stick) {
      probabilistic = makeSystem<ProbabilisticStick>(10);
      probabilistic->setSeed(1);
      probabilistic->running = true;
      probabilistic->update();
      released = probabilistic->particleList.back()->pos;
    } else {
      always = makeSystem<AlwaysStick>(10);
      always->setSeed(1);
      always->running = true;
      always->update();
      released = always->particleList.back()->pos;
    }
    EXPECT_EQ(released[0], 9.0);
    EXPECT_EQ(released[1], 6.0);
  }
}

// The seed particle counts towards the limit, so limits of 1 and below are already reached. The
// state staying at 5 shows that no release angle was drawn.
TEST(DLASystemTest, MaxParticlesOneStopsAtTheFirstUpdateWithoutDrawing) {
  for (const std::int32_t maxParticles : {1, 0, -3}) {
    auto system = makeSystem<ProbabilisticStick>(maxParticles);
    system->setSeed(5);
    system->running = true;
    system->update();
    EXPECT_FALSE(system->running);
    EXPECT_EQ(system->numParticles, 1);
    EXPECT_EQ(system->rgen.state, 5u);
  }
}

// The position of a freeze and the three radii expected after it, starting from a newly built
// system.
struct RadiusCase {
  double x, y;
  double clusterRadius, addCircle, killCircle;
};

class UpdateClusterRadiusTest : public testing::TestWithParam<RadiusCase> {};

// `updateClusterRadius` is called directly, without a particle being added, so the result depends
// on the distance alone.
TEST_P(UpdateClusterRadiusTest, WidensTheCirclesFromTheResetState) {
  const auto& c = GetParam();
  auto system = makeSystem<AlwaysStick>(100);
  system->running = true;
  const double position[2] = {c.x, c.y};
  system->updateClusterRadius(position);
  EXPECT_EQ(system->clusterRadius, c.clusterRadius);
  EXPECT_EQ(system->addCircle, c.addCircle);
  EXPECT_EQ(system->killCircle, c.killCircle);
  EXPECT_TRUE(system->running);
}

INSTANTIATE_TEST_SUITE_P(Distances, UpdateClusterRadiusTest,
                         testing::Values(
                             // r + 5 = 8 is not above the add circle: only the radius moves.
                             RadiusCase{3, 0, 3, 10, 20},
                             // r + 5 for radii up to 25, 1.2 r beyond.
                             RadiusCase{12, 16, 20, 25, 1.7 * 25},
                             RadiusCase{60, 80, 100, 120, 1.7 * 120}));

// The order matters: the far freeze sets the radius to 20 first, and the later one at 19 must not
// shrink it or the add circle.
TEST(DLASystemTest, FreezeNotBeyondTheClusterRadiusChangesNothing) {
  auto system = makeSystem<AlwaysStick>(100);
  const double far[2] = {20, 0}, near[2] = {0, 19};
  system->updateClusterRadius(far);
  system->updateClusterRadius(near);
  EXPECT_EQ(system->clusterRadius, 20.0);
  EXPECT_EQ(system->addCircle, 25.0);
}

TEST(DLASystemTest, CheckStopAtKillCircle798) {
  auto system = makeSystem<AlwaysStick>(100);
  system->running = true;
  system->killCircle = 797.9;
  // The capture spans both calls, so a single "STOP" also proves that the check at 797.9 printed
  // nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(system->checkStop(), 0);
  EXPECT_TRUE(system->running);
  system->killCircle = 798.0;
  EXPECT_EQ(system->checkStop(), 1);
  EXPECT_FALSE(system->running);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "STOP\n");
}

// 1.7 * 1.2 * r reaches 798 at r of about 391.18: a freeze beyond it ends the run at once.
TEST(DLASystemTest, FreezeBeyond391EndsTheRun) {
  // 391.0 * 2.04 = 797.64 stays below 798, while 391.2 * 2.04 = 798.048 passes it. The stop comes
  // from within `updateClusterRadius`, with no further `update()` needed.
  auto system = makeSystem<AlwaysStick>(1000000);
  system->running = true;
  const double inside[2] = {391.0, 0}, beyond[2] = {391.2, 0};
  testing::internal::CaptureStderr();
  system->updateClusterRadius(inside);
  EXPECT_TRUE(system->running);
  system->updateClusterRadius(beyond);
  EXPECT_FALSE(system->running);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "STOP\n");
}

// Grows a cluster and checks the invariants of every state between updates.
template <class StickRule>
void expectInvariantsWhileGrowing(std::int32_t seed) {
  // 300 particles keep the cluster far from the edge stop, so the run can only end by reaching its
  // particle limit.
  auto system = makeSystem<StickRule>(300);
  system->setSeed(seed);
  system->running = true;
  while (system->running) {
    system->update();
    // Walkers are released on the add circle, so this margin keeps a new one clear of the cluster.
    // It holds from the start, with 10 against 0 + 5.
    ASSERT_GE(system->addCircle, system->clusterRadius + 5);
    ASSERT_LT(system->killCircle, 798);
    // The last particle is either the active walker or the latest one frozen; both must be marked
    // in the grid and lie within the kill circle. It is fetched anew each time because `update()`
    // can change the list.
    const auto& walker = system->particleList.back();
    ASSERT_EQ(system->readGrid(walker->pos), 1);
    ASSERT_LE(DLASystem<StickRule>::distanceFromOrigin(walker->pos), system->killCircle);
    ASSERT_EQ(system->numParticles, static_cast<std::int32_t>(system->particleList.size()));
  }
  // The run must not end with a walker still under way: the 300th particle has to freeze before
  // `running` is cleared.
  EXPECT_EQ(system->particleActive, 0);
  EXPECT_EQ(system->numParticles, 300);
}

// The second rule also covers walkers that stay beside the cluster after a failed stick draw and
// go on walking.
TEST(DLASystemTest, InvariantsHoldWhileGrowing) {
  expectInvariantsWhileGrowing<AlwaysStick>(3);
  expectInvariantsWhileGrowing<ProbabilisticStick>(3);
}

}  // namespace

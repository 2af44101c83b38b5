// The draws, reads and state changes of one `update`, for both engine generations: the start
// state, the stop by count, the release site, refused steps, the stick scan and its draws, the
// kill boundary, the circles' growth and the stop at the lattice edge.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine_aliases.hpp"

namespace engine_testing {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

template <class E>
std::size_t occupied_cells(const E& engine) {
  const auto& s = engine.storage();
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.cell_count(); ++i) count += s.cells()[i] != 0;
  return count;
}

// Right after `new`: the seed particle alone, circles at 10 and 20, no walker, nothing drawn.
template <class E>
void expect_fresh(const std::shared_ptr<Script>& script) {
  const E engine = make_engine<E>(script);
  using P = PositionOf<E>;
  EXPECT_EQ(engine.particles(), (std::vector<P>{P{0, 0}}));
  EXPECT_EQ(occupied_cells(engine), 1u);
  EXPECT_EQ(engine.storage().at(P{0, 0}), 1);
  EXPECT_EQ(engine.add_radius(), 10.0f);
  EXPECT_EQ(engine.kill_radius(), 20.0f);
  EXPECT_EQ(engine.cluster_radius(), 0.0f);
  EXPECT_FALSE(engine.walker_position().has_value());
  EXPECT_TRUE(engine.running);
  EXPECT_FALSE(engine.edge_reached());
  EXPECT_EQ(script->draws, 0u);
}

TEST_F(EngineTest, NewHoldsTheSeedParticleAndDrawsNothing) {
  expect_fresh<StepFirstEngine>(script);
  expect_fresh<StickFirstEngine>(script);
  expect_fresh<FirstGenerationEngine>(script);
}

TEST_F(EngineTest, Lattice12ConstructorSeedsItsOwnGenerator) {
  using Seeded = model::DLASystem<quillon::random::SeededGenerator, BoundStorage, FixedWalker,
                                  model::variant_points<6000>>;
  const Seeded engine(std::uint64_t{42}, 10, 0.5f);
  EXPECT_EQ(engine.generator().state(), quillon::random::SeededGenerator(42).state());
}

// max_particles 0 or 1: the first update ends the run without a draw, and so does every later
// one.
template <class E>
void expect_stop_at_once(const std::shared_ptr<Script>& script, std::uint64_t max_particles) {
  E engine = make_engine<E>(script, max_particles);
  engine.update();
  EXPECT_FALSE(engine.running);
  engine.update();
  EXPECT_EQ(engine.particle_count(), 1u);
  EXPECT_FALSE(engine.edge_reached());
  EXPECT_EQ(script->draws, 0u);
}

TEST_F(EngineTest, CountOfZeroOrOneStopsAtTheFirstUpdate) {
  for (std::uint64_t max_particles : {0u, 1u}) {
    SCOPED_TRACE(max_particles);
    expect_stop_at_once<StepFirstEngine>(script, max_particles);
    expect_stop_at_once<StickFirstEngine>(script, max_particles);
    expect_stop_at_once<FirstGenerationEngine>(script, max_particles);
  }
}

// Release sites on the add circle of radius 10, for u = k / 4.
struct ReleaseRow {
  std::uint32_t quarter;
  Cell full_turn;        // u × 2 × π, truncated (both generations)
  Cell radians;          // u, truncated
  Cell radians_nearest;  // u, rounded to nearest
};

class ReleaseTest : public EngineTest, public ::testing::WithParamInterface<ReleaseRow> {};

template <class E>
Cell release_site(const std::shared_ptr<Script>& script, std::uint32_t quarter) {
  E engine = make_engine<E>(script);
  script->add({quarter_turns(quarter)});
  engine.update();
  EXPECT_EQ(script->draws, 1u);
  EXPECT_TRUE(engine.walker_position().has_value());
  const auto site = engine.walker_position().value_or(PositionOf<E>{0, 0});
  script->draws = 0;
  return {site.x, site.y};
}

TEST_P(ReleaseTest, WalkerStartsOnTheAddCircle) {
  const ReleaseRow& row = GetParam();
  EXPECT_EQ(release_site<StepFirstEngine>(script, row.quarter), row.full_turn);
  EXPECT_EQ(release_site<FirstGenerationEngine>(script, row.quarter), row.full_turn);
  EXPECT_EQ(release_site<RadiansEngine>(script, row.quarter), row.radians);
  EXPECT_EQ(release_site<StickFirstEngine>(script, row.quarter), row.radians_nearest);
}

INSTANTIATE_TEST_SUITE_P(
    QuarterTurns, ReleaseTest,
    ::testing::Values(
        // u = 0: (10, 0) in every program.
        ReleaseRow{0, {10, 0}, {10, 0}, {10, 0}},
        // cos(π/2) and sin(π) in single precision are tiny, not zero: truncation makes them 0.
        ReleaseRow{1, {0, 10}, {9, 2}, {10, 2}}, ReleaseRow{2, {-10, 0}, {8, 4}, {9, 5}},
        ReleaseRow{3, {0, -10}, {7, 6}, {7, 7}}));

template <class E>
void expect_occupied_release_site_is_skipped(const std::shared_ptr<Script>& script) {
  E engine = make_engine<E>(script);
  Access::place(engine, PositionOf<E>{10, 0});
  script->add({quarter_turns(0), quarter_turns(1)});
  engine.update();
  EXPECT_FALSE(engine.walker_position().has_value());
  EXPECT_EQ(script->draws, 1u);
  engine.update();
  EXPECT_EQ(engine.walker_position(), (PositionOf<E>{0, 10}));
  script->draws = 0;
}

TEST_F(EngineTest, OccupiedReleaseSiteReleasesNoWalker) {
  expect_occupied_release_site_is_skipped<StepFirstEngine>(script);
  expect_occupied_release_site_is_skipped<FirstGenerationEngine>(script);
}

// A step onto the cluster is refused: one direction draw, one cell read, the walker stays.
template <class E>
void expect_refused_step(const std::shared_ptr<Script>& script) {
  using P = PositionOf<E>;
  E engine = make_engine<E>(script);
  Access::place(engine, P{1, 0});
  Access::put_walker(engine, P{2, 0});
  engine.storage().forget_reads();
  script->add({direction(1)});  // -x in table A
  engine.update();
  EXPECT_EQ(engine.walker_position(), (P{2, 0}));
  EXPECT_EQ(script->draws, 1u);
  EXPECT_EQ(engine.storage().reads(), (std::vector<Cell>{{1, 0}}));
  EXPECT_EQ(engine.particle_count(), 2u);
  script->draws = 0;
}

TEST_F(EngineTest, StepOntoTheClusterIsRefused) {
  expect_refused_step<StepFirstEngine>(script);
  expect_refused_step<FirstGenerationEngine>(script);
}

// The walker at (5, 1) steps down to (5, 0), all of whose neighbours are occupied (the walker's
// own cell too, which a run never marks, so that all four are).
template <class E>
E surrounded_target(const std::shared_ptr<Script>& script) {
  using P = PositionOf<E>;
  E engine = make_engine<E>(script);
  for (P p : {P{4, 0}, P{6, 0}, P{5, -1}, P{5, 1}}) Access::place(engine, p);
  Access::put_walker(engine, P{5, 1});
  engine.storage().forget_reads();
  return engine;
}

TEST_F(EngineTest, StickScanDrawsOncePerOccupiedNeighbourInOrder) {
  // Every draw fails: one direction draw and four stick draws; the walker moves on.
  {
    auto engine = surrounded_target<StepFirstEngine>(script);
    script->add({direction(3), kStickFails, kStickFails, kStickFails, kStickFails});
    engine.update();
    EXPECT_EQ(script->draws, 5u);
    EXPECT_EQ(engine.storage().reads(),
              (std::vector<Cell>{{5, 0}, {4, 0}, {6, 0}, {5, -1}, {5, 1}}));  // -x, +x, -y, +y
    EXPECT_EQ(engine.walker_position(), (StepFirstEngine::Position{5, 0}));
    EXPECT_EQ(engine.particle_count(), 5u);
  }
  // The third draw succeeds: the scan ends there and the walker freezes at its new site.
  script->draws = 0;
  {
    auto engine = surrounded_target<StepFirstEngine>(script);
    script->add({direction(3), kStickFails, kStickFails, kStickSucceeds});
    engine.update();
    EXPECT_EQ(script->draws, 4u);
    EXPECT_EQ(engine.storage().reads(), (std::vector<Cell>{{5, 0}, {4, 0}, {6, 0}, {5, -1}}));
    EXPECT_FALSE(engine.walker_position().has_value());
    EXPECT_EQ(engine.particles().back(), (StepFirstEngine::Position{5, 0}));
  }
  // The first generation scans +x, -x, +y, -y.
  script->draws = 0;
  {
    auto engine = surrounded_target<FirstGenerationEngine>(script);
    script->add({direction(3), kStickFails, kStickFails, kStickFails, kStickFails});
    engine.update();
    EXPECT_EQ(script->draws, 5u);
    EXPECT_EQ(engine.storage().reads(),
              (std::vector<Cell>{{5, 0}, {6, 0}, {4, 0}, {5, 1}, {5, -1}}));
  }
}

// With the closed draw a draw of exactly 1.0 fails even at stick probability 1.
TEST_F(EngineTest, ClosedDrawOfOneNeverSticks) {
  auto engine = make_engine<StepFirstEngine>(script, 1000, 1.0f);
  Access::put_walker(engine, StepFirstEngine::Position{2, 0});
  script->add({direction(1), kStickFails});
  engine.update();
  EXPECT_EQ(engine.walker_position(), (StepFirstEngine::Position{1, 0}));
  EXPECT_EQ(script->draws, 2u);
}

TEST_F(EngineTest, StickFirstFreezesWhereTheWalkerStands) {
  using P = StickFirstEngine::Position;
  // Stick probability 1 with the half-open draw: exactly one stick draw, no direction draw.
  {
    auto engine = make_engine<StickFirstEngine>(script, 1000, 1.0f);
    Access::put_walker(engine, P{1, 0});
    engine.storage().forget_reads();
    script->add({kStickFails});  // 1 - 2^-23
    engine.update();
    EXPECT_EQ(script->draws, 1u);
    EXPECT_EQ(engine.particles().back(), (P{1, 0}));
    EXPECT_FALSE(engine.walker_position().has_value());
    EXPECT_EQ(engine.storage().reads(), (std::vector<Cell>{{0, 0}}));
  }
  // A failed stick draw, then the step (table B: direction 1 is +x), at most five reads.
  script->draws = 0;
  {
    auto engine = make_engine<StickFirstEngine>(script, 1000, 0.5f);
    Access::put_walker(engine, P{1, 0});
    engine.storage().forget_reads();
    script->add({kStickFails, direction(1)});
    engine.update();
    EXPECT_EQ(script->draws, 2u);
    EXPECT_EQ(engine.walker_position(), (P{2, 0}));
    EXPECT_EQ(engine.storage().reads(),
              (std::vector<Cell>{{0, 0}, {2, 0}, {1, -1}, {1, 1}, {2, 0}}));
  }
  // The first update after a release tests the release site itself.
  script->draws = 0;
  {
    auto engine = make_engine<StickFirstEngine>(script, 1000, 1.0f);
    Access::place(engine, P{9, 0});
    script->add({quarter_turns(0), kStickSucceeds});
    engine.update();
    engine.update();
    EXPECT_EQ(engine.particles().back(), (P{10, 0}));
    EXPECT_EQ(script->draws, 2u);
  }
}

// The kill circle: a target exactly at kill_radius stays, one beyond it is discarded before any
// cell is read.
struct KillRow {
  Cell from;
  std::uint32_t direction;  // table A
  bool kept;
};

class KillBoundaryTest : public EngineTest, public ::testing::WithParamInterface<KillRow> {};

template <class E>
void expect_kill_rule(const std::shared_ptr<Script>& script, const KillRow& row) {
  using P = PositionOf<E>;
  E engine = make_engine<E>(script);
  Access::put_walker(engine, P{row.from.first, row.from.second});
  engine.storage().forget_reads();
  script->add({direction(row.direction)});
  engine.update();
  EXPECT_EQ(engine.walker_position().has_value(), row.kept);
  EXPECT_EQ(engine.storage().reads().size(), row.kept ? 5u : 0u);
  EXPECT_EQ(engine.kill_radius(), 20.0f);
  EXPECT_EQ(engine.add_radius(), 10.0f);
  EXPECT_EQ(script->draws, 1u);
  script->draws = 0;
}

TEST_P(KillBoundaryTest, TargetBeyondKillRadiusIsDiscarded) {
  expect_kill_rule<StepFirstEngine>(script, GetParam());
  expect_kill_rule<FirstGenerationEngine>(script, GetParam());
}

INSTANTIATE_TEST_SUITE_P(KillRadius20, KillBoundaryTest,
                         ::testing::Values(
                             // Exactly at the kill circle: kept.
                             KillRow{{19, 0}, 0, true}, KillRow{{12, 15}, 2, true},
                             KillRow{{-19, 0}, 1, true}, KillRow{{16, 13}, 3, true},
                             // Just beyond: discarded.
                             KillRow{{20, 0}, 0, false}, KillRow{{0, -20}, 3, false},
                             KillRow{{16, 12}, 2, false}));

// The circles after a freeze at `target`, from the given circles before it.
struct RadiusRow {
  Cell target;
  float cluster_before, add_before, kill_before;
  float cluster_after, add_after, kill_after;
};

constexpr float f32_bits(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

class RadiusUpdateTest : public EngineTest, public ::testing::WithParamInterface<RadiusRow> {};

// The walker steps -x onto the target, whose left neighbour is occupied, and freezes there.
template <class E>
void expect_radii(const std::shared_ptr<Script>& script, const RadiusRow& row) {
  using P = PositionOf<E>;
  E engine = make_engine<E>(script);
  Access::set_circles(engine, row.cluster_before, row.add_before, row.kill_before);
  const P target{row.target.first, row.target.second};
  const P left{target.x - 1, target.y};
  if (!(left == P{0, 0})) Access::place(engine, left);
  Access::put_walker(engine, P{target.x + 1, target.y});
  script->add({direction(1), kStickSucceeds});
  engine.update();
  EXPECT_EQ(engine.particles().back(), target);
  EXPECT_EQ(engine.cluster_radius(), row.cluster_after);
  EXPECT_EQ(engine.add_radius(), row.add_after);
  EXPECT_EQ(engine.kill_radius(), row.kill_after);
}

TEST_P(RadiusUpdateTest, FreezeWidensTheCircles) {
  expect_radii<StepFirstEngine>(script, GetParam());
  expect_radii<FirstGenerationEngine>(script, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Freezes, RadiusUpdateTest,
    ::testing::Values(
        // Distance 1: c = 6 is not above 10, the circles stay.
        RadiusRow{{1, 0}, 0, 10, 20, 1, 10, 20},
        // Distance 6: c = 11; the kill circle shrinks from 20 to the f32 product 11 × 1.7.
        RadiusRow{{6, 0}, 0, 10, 20, 6, 11, 18.7f},
        // Distance 25: the f32 product 1.2 × 25 is 30.000002 (0x41F00001), just above 25 + 5;
        // kill 51.000004 (0x424C0001).
        RadiusRow{{25, 0}, 0, 20, 34, 25, f32_bits(0x41F00001), f32_bits(0x424C0001)},
        // Distance 30 off the axes: 1.2 × 30 = 36 beats 35; kill the f32 product 36 × 1.7.
        RadiusRow{{18, 24}, 0, 30, 51, 30, 36, 61.2f},
        // Not beyond the cluster radius: nothing changes.
        RadiusRow{{30, 0}, 31, 38, 64.6f, 31, 38, 64.6f}));

// The stop at the lattice edge: a freeze that widens the kill circle to grid_size / 2 - 1 or more
// ends the run.
struct EdgeRow {
  std::int32_t distance;
  bool stops;
};

class EdgeStopTest : public EngineTest, public ::testing::WithParamInterface<EdgeRow> {};

// Freezes a walker at (d, 0) beside a particle at (d - 1, 0), from circles just wide enough.
template <class E>
E freeze_far_out(const std::shared_ptr<Script>& script, std::int32_t d,
                 std::uint64_t max_particles = 1000) {
  using P = PositionOf<E>;
  E engine = make_engine<E>(script, max_particles);
  const auto reach = static_cast<float>(d);
  Access::set_circles(engine, reach - 1, reach, reach * 1.7f);
  Access::place(engine, P{d - 1, 0});
  Access::put_walker(engine, P{d + 1, 0});
  script->add({direction(1), kStickSucceeds});
  engine.update();
  EXPECT_EQ(engine.particles().back(), (P{d, 0}));
  return engine;
}

template <class E>
void expect_edge_rule(const std::shared_ptr<Script>& script, const EdgeRow& row) {
  E engine = freeze_far_out<E>(script, row.distance);
  EXPECT_EQ(engine.running, !row.stops);
  EXPECT_EQ(engine.edge_reached(), row.stops);
  EXPECT_EQ(engine.particle_count(), 3u);
  EXPECT_EQ(script->draws, 2u);
  script->draws = 0;
}

TEST_P(EdgeStopTest, KillCircleAtTheLatticeEdgeEndsTheRun) {
  const EdgeRow& row = GetParam();
  if (row.distance < 1000) {
    expect_edge_rule<StepFirstEngine>(script, row);
    expect_edge_rule<FirstGenerationEngine>(script, row);
  } else {
    expect_edge_rule<WideEngine>(script, row);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothLattices, EdgeStopTest,
    ::testing::Values(
        // 1600 cells: kill 1.2 × 391 × 1.7 = 797.6 goes on, 1.2 × 392 × 1.7 = 799.7 stops.
        EdgeRow{391, false}, EdgeRow{392, true},
        // 6000 cells: kill 2998.8 goes on, 3000.8 stops.
        EdgeRow{1470, false}, EdgeRow{1471, true}));

// A run whose count is complete at the freeze that reaches the edge ends by the count, as it
// would have without the edge stop: the next update, without a draw.
TEST_F(EngineTest, CountCompleteAtTheEdgeEndsByCount) {
  auto engine = freeze_far_out<StepFirstEngine>(script, 400, 3);
  EXPECT_TRUE(engine.running);
  EXPECT_FALSE(engine.edge_reached());
  engine.update();
  EXPECT_FALSE(engine.running);
  EXPECT_FALSE(engine.edge_reached());
  EXPECT_EQ(script->draws, 2u);
}

}  // namespace
}  // namespace engine_testing

// `run` against the updates one by one: for every assembly of the catalogue (the per-thread
// generator's ones with the seeded generator in its place), both generations, both walker
// tables, all four variant points, stick probabilities from 1 to 0.01, runs by count, runs to the
// lattice edge, interrupted runs and runs that start with a walker live, on every instruction set
// this processor has. Particles, cells, circles, walker, generator state and every question to
// the monitor must agree exactly.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine_access.hpp"
#include "random/internal/thread_keystream.hpp"
#include "random/seeded_generator.hpp"
#include "random/thread_generator.hpp"
#include "system/grid/position.hpp"
#include "system/grid/vector_storage.hpp"
#include "system/model/dla_system.hpp"
#include "system/model/first_generation/dla_system.hpp"
#include "system/model/variant_points.hpp"
#include "system/storage/vector_storage.hpp"
#include "system/walker/local_random_walker.hpp"
#include "walk/isa.hpp"

namespace engine_testing {
namespace {

namespace model = quillon::system::model;
namespace storage = quillon::system::storage;
namespace walker = quillon::system::walker;
using dla_walk::Isa;
using quillon::random::SeededGenerator;

using Checked = storage::VectorStorage<storage::coordinate_and_bound_checks>;
using Bound = storage::VectorStorage<storage::bound_check_only>;
using Axis = walker::LocalRandomWalker<walker::axis_counting_steps>;
using Fixed = walker::LocalRandomWalker<walker::fixed_steps>;
using model::variant_points;
using Radians = model::radians_release;
using FullTurn = model::full_turn_release;
using Nearest = model::nearest_rounding;
using TowardZero = model::toward_zero_rounding;
using Closed = model::closed_stick_draw;
using HalfOpen = model::half_open_stick_draw;
using StickFirst = model::stick_first_update;
using StepFirst = model::step_first_update;

// The monitor's log: every question with its arguments. It says stop at question `stop_at`.
struct RecordingMonitor {
  std::vector<std::tuple<std::size_t, float, std::uint64_t>> questions;
  std::size_t stop_at = std::numeric_limits<std::size_t>::max();

  bool at_release(std::size_t particles, float radius, std::uint64_t steps) {
    questions.emplace_back(particles, radius, steps);
    return questions.size() < stop_at;
  }
};

// The front end's loop over `update`: the oracle.
template <class E>
bool run_by_updates(E& engine, RecordingMonitor& monitor) {
  std::uint64_t steps = 0;
  while (engine.running) {
    if (engine.walker_position()) {
      ++steps;
    } else if (!monitor.at_release(engine.particle_count(), engine.cluster_radius(), steps)) {
      return false;
    }
    engine.update();
  }
  return true;
}

template <class E>
void expect_same_end(const E& fast, const E& oracle) {
  EXPECT_EQ(fast.particles(), oracle.particles());
  EXPECT_EQ(fast.generator().state(), oracle.generator().state());
  EXPECT_EQ(fast.running, oracle.running);
  EXPECT_EQ(fast.edge_reached(), oracle.edge_reached());
  EXPECT_EQ(fast.cluster_radius(), oracle.cluster_radius());
  EXPECT_EQ(fast.add_radius(), oracle.add_radius());
  EXPECT_EQ(fast.kill_radius(), oracle.kill_radius());
  EXPECT_EQ(fast.walker_position(), oracle.walker_position());
  const auto& a = fast.storage();
  const auto& b = oracle.storage();
  ASSERT_EQ(a.cell_count(), b.cell_count());
  EXPECT_TRUE(std::equal(a.cells(), a.cells() + a.cell_count(), b.cells()));
}

// The engines: the generic one in the catalogue's assemblies and in the variant points' other
// combinations, and the first generation, each on a lattice of G cells.
template <std::uint32_t G>
struct Assemblies {
  // clang-format off
  using E04 = model::DLASystem<SeededGenerator, Checked, Axis,  variant_points<G>>;
  using E07 = model::DLASystem<SeededGenerator, Bound,   Fixed, variant_points<G, Radians>>;
  using E10 = model::DLASystem<SeededGenerator, Bound,   Fixed, variant_points<G, Radians, Nearest, HalfOpen>>;
  using E11 = model::DLASystem<SeededGenerator, Checked, Fixed, variant_points<G, Radians>>;
  using E12 = model::DLASystem<SeededGenerator, Bound,   Fixed, variant_points<G, Radians, Nearest, HalfOpen, StickFirst>>;
  using StickFirstAxis = model::DLASystem<SeededGenerator, Checked, Axis, variant_points<G, FullTurn, TowardZero, Closed, StickFirst>>;
  using NearestClosedAxis = model::DLASystem<SeededGenerator, Bound, Axis, variant_points<G, FullTurn, Nearest, Closed, StickFirst>>;
  using HalfOpenStepFirst = model::DLASystem<SeededGenerator, Checked, Fixed, variant_points<G, FullTurn, TowardZero, HalfOpen, StepFirst>>;
  // clang-format on
};

using FirstGeneration =
    model::first_generation::DLASystem<SeededGenerator, quillon::system::grid::Position,
                                       quillon::system::grid::VectorStorage,
                                       model::first_generation::LocalRandomWalker>;

template <class E>
E make(std::uint64_t seed, std::uint64_t max_particles, float stick, std::int32_t grid_size) {
  if constexpr (std::is_same_v<E, FirstGeneration>) {
    return E::new_g(SeededGenerator(seed), quillon::system::grid::VectorStorage(grid_size),
                    max_particles, stick);
  } else {
    (void)grid_size;
    return E(SeededGenerator(seed), max_particles, stick);
  }
}

struct RunCase {
  std::uint64_t seed;
  float stick;
  std::uint64_t max_particles;
};

std::vector<Isa> supported_paths() {
  std::vector<Isa> paths;
  for (const Isa path : dla_walk::kIsas) {
    if (dla_walk::isa_supported(path)) paths.push_back(path);
  }
  return paths;
}

// Grows the same run with `run` on every path and with the updates, and compares the ends.
template <class E>
void expect_run_matches(const RunCase& c, std::int32_t grid_size, std::size_t stop_at,
                        std::uint64_t live_steps = 0) {
  E oracle = make<E>(c.seed, c.max_particles, c.stick, grid_size);
  // A run that starts with a walker live: the updates of a release and a few steps first.
  const auto advance = [live_steps](E& engine) {
    for (std::uint64_t i = 0; i < live_steps && engine.running; ++i) engine.update();
  };
  advance(oracle);
  RecordingMonitor oracle_monitor;
  oracle_monitor.stop_at = stop_at;
  const bool oracle_completed = run_by_updates(oracle, oracle_monitor);
  for (const Isa path : supported_paths()) {
    SCOPED_TRACE(std::string(dla_walk::isa_name(path)));
    E fast = make<E>(c.seed, c.max_particles, c.stick, grid_size);
    advance(fast);
    RecordingMonitor monitor;
    monitor.stop_at = stop_at;
    EXPECT_EQ(fast.run(monitor, path), oracle_completed);
    EXPECT_EQ(monitor.questions, oracle_monitor.questions);
    expect_same_end(fast, oracle);
  }
}

template <class E>
class FastRunTest : public ::testing::Test {};

template <class E, std::int32_t G>
struct OnLattice {
  using Engine = E;
  static constexpr std::int32_t kGrid = G;
};

// clang-format off
using Small = Assemblies<64>;
using Middle = Assemblies<1600>;
using Engines = ::testing::Types<
    OnLattice<Small::E04, 64>, OnLattice<Small::E07, 64>, OnLattice<Small::E10, 64>,
    OnLattice<Small::E11, 64>, OnLattice<Small::E12, 64>, OnLattice<Small::StickFirstAxis, 64>,
    OnLattice<Small::NearestClosedAxis, 64>, OnLattice<Small::HalfOpenStepFirst, 64>,
    OnLattice<FirstGeneration, 64>,
    OnLattice<Middle::E04, 1600>, OnLattice<Middle::E12, 1600>, OnLattice<FirstGeneration, 1600>,
    OnLattice<Assemblies<6000>::E07, 6000>>;
// clang-format on
TYPED_TEST_SUITE(FastRunTest, Engines);

// On the 64-cell lattice every run ends at the edge; on the larger ones by the count.
std::uint64_t count_for(std::int32_t grid, float stick) {
  if (grid == 64) return 100000;
  return stick < 0.05f ? 40 : 150;
}

TYPED_TEST(FastRunTest, RunsEndAsTheUpdatesEndThem) {
  using E = typename TypeParam::Engine;
  constexpr std::int32_t kGrid = TypeParam::kGrid;
  for (const float stick : {1.0f, 0.5f, 0.1f, 0.01f}) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", stick " + std::to_string(stick));
      expect_run_matches<E>({seed, stick, count_for(kGrid, stick)}, kGrid, SIZE_MAX);
    }
  }
}

TYPED_TEST(FastRunTest, InterruptedRunsStopAtTheSameRelease) {
  using E = typename TypeParam::Engine;
  constexpr std::int32_t kGrid = TypeParam::kGrid;
  for (const std::size_t stop_at : {1u, 2u, 37u}) {
    SCOPED_TRACE("stop at question " + std::to_string(stop_at));
    expect_run_matches<E>({7, 0.3f, count_for(kGrid, 0.3f)}, kGrid, stop_at);
  }
}

TYPED_TEST(FastRunTest, RunsStartingWithAWalkerLiveGoOnFromIt) {
  using E = typename TypeParam::Engine;
  constexpr std::int32_t kGrid = TypeParam::kGrid;
  for (const std::uint64_t live_steps : {1u, 2u, 500u}) {
    SCOPED_TRACE("after " + std::to_string(live_steps) + " updates");
    expect_run_matches<E>({11, 0.7f, count_for(kGrid, 0.7f)}, kGrid, SIZE_MAX, live_steps);
  }
}

// Runs whose count is complete before they start, or already stopped.
TYPED_TEST(FastRunTest, RunsEndedBeforeTheyStartDrawNothing) {
  using E = typename TypeParam::Engine;
  constexpr std::int32_t kGrid = TypeParam::kGrid;
  for (const std::uint64_t count : {0u, 1u}) expect_run_matches<E>({5, 1.0f, count}, kGrid, 100);
  for (const Isa path : supported_paths()) {
    E engine = make<E>(5, 10, 1.0f, kGrid);
    engine.running = false;
    RecordingMonitor monitor;
    EXPECT_TRUE(engine.run(monitor, path));
    EXPECT_TRUE(monitor.questions.empty());
    EXPECT_EQ(engine.generator().state(), SeededGenerator(5).state());
  }
}

// A kill circle set near the edge of the 1600-cell lattice by the engine's peer: the ring of
// flagged sites lies at the lattice's padding, and the run stops at the edge at the first widening.
TEST(FastRunEdgeTest, KillCircleNearTheEdgeOfTheWideLattice) {
  using E = Middle::E04;
  for (const Isa path : supported_paths()) {
    SCOPED_TRACE(std::string(dla_walk::isa_name(path)));
    E oracle(SeededGenerator(3), 100000, 1.0f);
    E fast(SeededGenerator(3), 100000, 1.0f);
    for (E* engine : {&oracle, &fast}) {
      for (std::int32_t x = 1; x <= 420; ++x) Access::place(*engine, storage::Position{x, 0});
      Access::set_circles(*engine, 420.0f, 504.0f, 798.9f);
    }
    RecordingMonitor oracle_monitor;
    RecordingMonitor monitor;
    monitor.stop_at = oracle_monitor.stop_at = 30;
    const bool completed = run_by_updates(oracle, oracle_monitor);
    EXPECT_EQ(fast.run(monitor, path), completed);
    EXPECT_EQ(monitor.questions, oracle_monitor.questions);
    expect_same_end(fast, oracle);
  }
}

// The per-thread generator's assemblies with a fixed key: short runs (within the key's first
// share, after which a fresh key comes from the entropy source) through the keystream read in
// bulk and through its single words must grow the same particles.
template <class E>
void expect_keyed_run_matches(std::uint64_t max_particles, float stick) {
  const std::array<std::uint32_t, 8> key = {0x243F6A88u, 0x85A308D3u, 0x13198A2Eu, 0x03707344u,
                                            0xA4093822u, 0x299F31D0u, 0x082EFA98u, 0xEC4E6C89u};
  auto& stream = quillon::random::internal::thread_keystream;
  stream.use_key(key);
  E oracle(quillon::random::thread_generator(), max_particles, stick);
  RecordingMonitor oracle_monitor;
  run_by_updates(oracle, oracle_monitor);
  ASSERT_EQ(stream.key(), key) << "the run outgrew the key's share";
  for (const Isa path : supported_paths()) {
    SCOPED_TRACE(std::string(dla_walk::isa_name(path)));
    stream.use_key(key);
    E fast(quillon::random::thread_generator(), max_particles, stick);
    RecordingMonitor monitor;
    EXPECT_TRUE(fast.run(monitor, path));
    ASSERT_EQ(stream.key(), key) << "the run outgrew the key's share";
    EXPECT_EQ(monitor.questions, oracle_monitor.questions);
    EXPECT_EQ(fast.particles(), oracle.particles());
    EXPECT_EQ(fast.kill_radius(), oracle.kill_radius());
  }
}

TEST(FastRunKeyedTest, PerThreadGeneratorAssembliesGrowTheSameParticles) {
  using quillon::random::ThreadGenerator;
  // clang-format off
  using E03 = model::DLASystem<ThreadGenerator, Checked, Axis,  variant_points<64>>;
  using E07 = model::DLASystem<ThreadGenerator, Bound,   Fixed, variant_points<64, Radians>>;
  using E10 = model::DLASystem<ThreadGenerator, Bound,   Fixed, variant_points<64, Radians, Nearest, HalfOpen>>;
  // clang-format on
  std::thread([] {
    for (const float stick : {1.0f, 0.2f}) {
      expect_keyed_run_matches<E03>(6, stick);
      expect_keyed_run_matches<E07>(6, stick);
      expect_keyed_run_matches<E10>(6, stick);
    }
  }).join();
}

}  // namespace
}  // namespace engine_testing

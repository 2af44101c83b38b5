// The catalogue of the twelve generic programs: one alias per program, naming its engine, its
// generator, its lattice, its storage checks, its walker and its four variant points.
//
// A program is a type with `kEcho` (whether it prints the "Running: " line) and
// `build(cli)`, which makes the generator and the engine of its row; quillon::run_program runs it.
// lattice-model-04 and lattice-model-05 are one assembly; lattice-model-03 and lattice-model-08
// run one engine and differ only in the echo.
#pragma once

#include <cstdint>

#include "main/cli.hpp"
#include "random/seeded_generator.hpp"
#include "random/thread_generator.hpp"
#include "system/grid/position.hpp"
#include "system/grid/vector_storage.hpp"
#include "system/model/dla_system.hpp"
#include "system/model/first_generation/dla_system.hpp"
#include "system/model/variant_points.hpp"
#include "system/storage/vector_storage.hpp"
#include "system/walker/local_random_walker.hpp"

namespace quillon::variants {

namespace model = system::model;
using random::SeededGenerator;
using random::ThreadGenerator;

using CheckedStorage = system::storage::VectorStorage<system::storage::coordinate_and_bound_checks>;
using BoundStorage = system::storage::VectorStorage<system::storage::bound_check_only>;
using AxisWalker = system::walker::LocalRandomWalker<system::walker::axis_counting_steps>;
using FixedWalker = system::walker::LocalRandomWalker<system::walker::fixed_steps>;

using model::variant_points;
using Radians = model::radians_release;
using Nearest = model::nearest_rounding;
using HalfOpen = model::half_open_stick_draw;
using StickFirst = model::stick_first_update;

// The engines. Unnamed variant points take the canonical value: full turn, truncation toward
// zero, the closed stick draw, step first.
using FirstGenerationEngine =
    model::first_generation::DLASystem<SeededGenerator, system::grid::Position,
                                       system::grid::VectorStorage,
                                       model::first_generation::LocalRandomWalker>;
// clang-format off
//                                generator        storage         walker       lattice and variant points
using Engine03 = model::DLASystem<ThreadGenerator, CheckedStorage, AxisWalker,  variant_points<6000>>;
using Engine04 = model::DLASystem<SeededGenerator, CheckedStorage, AxisWalker,  variant_points<1600>>;
using Engine06 = model::DLASystem<SeededGenerator, CheckedStorage, AxisWalker,  variant_points<6000>>;
using Engine07 = model::DLASystem<ThreadGenerator, BoundStorage,   FixedWalker, variant_points<6000, Radians>>;
using Engine09 = model::DLASystem<ThreadGenerator, CheckedStorage, AxisWalker,  variant_points<6000, Radians>>;
using Engine10 = model::DLASystem<ThreadGenerator, BoundStorage,   FixedWalker, variant_points<6000, Radians, Nearest, HalfOpen>>;
using Engine11 = model::DLASystem<ThreadGenerator, CheckedStorage, FixedWalker, variant_points<6000, Radians>>;
using Engine12 = model::DLASystem<SeededGenerator, BoundStorage,   FixedWalker, variant_points<6000, Radians, Nearest, HalfOpen, StickFirst>>;
// clang-format on

// How a program builds its generator and engine from the command line.
namespace internal {

// lattice-model-01: the front end makes the storage and hands it to `new_g`.
struct storage_handed_in {
  static constexpr bool kEcho = true;
  static FirstGenerationEngine build(const Cli& cli) {
    return FirstGenerationEngine::new_g(
        SeededGenerator(cli.seed), system::grid::VectorStorage(FirstGenerationEngine::kGridSize),
        cli.max_particles, cli.stick_probability);
  }
};

// A SeededGenerator seeded from `seed` by the front end, handed to `new`.
template <class E, bool Echo>
struct seeded_by_front_end {
  static constexpr bool kEcho = Echo;
  static E build(const Cli& cli) {
    return E(SeededGenerator(cli.seed), cli.max_particles, cli.stick_probability);
  }
};

// The calling thread's generator handed to `new`; `seed` is ignored.
template <class E, bool Echo>
struct thread_generated {
  static constexpr bool kEcho = Echo;
  static E build(const Cli& cli) {
    return E(random::thread_generator(), cli.max_particles, cli.stick_probability);
  }
};

// `new` takes the seed and seeds the engine's own generator.
template <class E, bool Echo>
struct seeded_by_engine {
  static constexpr bool kEcho = Echo;
  static E build(const Cli& cli) { return E(cli.seed, cli.max_particles, cli.stick_probability); }
};

}  // namespace internal

// The programs: how each builds its generator and engine, and whether it echoes.
using LatticeModel01 = internal::storage_handed_in;
using LatticeModel02 = internal::seeded_by_front_end<FirstGenerationEngine, true>;
using LatticeModel03 = internal::thread_generated<Engine03, true>;
using LatticeModel04 = internal::seeded_by_front_end<Engine04, true>;
using LatticeModel05 = LatticeModel04;
using LatticeModel06 = internal::seeded_by_front_end<Engine06, true>;
using LatticeModel07 = internal::thread_generated<Engine07, false>;
using LatticeModel08 = internal::thread_generated<Engine03, false>;
using LatticeModel09 = internal::thread_generated<Engine09, false>;
using LatticeModel10 = internal::thread_generated<Engine10, false>;
using LatticeModel11 = internal::thread_generated<Engine11, false>;
using LatticeModel12 = internal::seeded_by_engine<Engine12, false>;

}  // namespace quillon::variants

// The engines under test: the two generations and the generic engine's variant points, each with
// a replayed generator and a storage that logs its reads.
#pragma once

#include "engine_access.hpp"
#include "recording_storage.hpp"
#include "replay_generator.hpp"
#include "system/grid/position.hpp"
#include "system/grid/vector_storage.hpp"
#include "system/model/dla_system.hpp"
#include "system/model/first_generation/dla_system.hpp"
#include "system/model/variant_points.hpp"
#include "system/storage/vector_storage.hpp"
#include "system/walker/local_random_walker.hpp"

namespace engine_testing {

namespace model = quillon::system::model;
namespace storage = quillon::system::storage;
namespace walker = quillon::system::walker;

using CheckedStorage =
    RecordingStorage<storage::VectorStorage<storage::coordinate_and_bound_checks>>;
using BoundStorage = RecordingStorage<storage::VectorStorage<storage::bound_check_only>>;
using GridStorage = RecordingStorage<quillon::system::grid::VectorStorage>;
using AxisWalker = walker::LocalRandomWalker<walker::axis_counting_steps>;
using FixedWalker = walker::LocalRandomWalker<walker::fixed_steps>;

// lattice-model-04's engine: full turn, truncation, closed stick draw, step first, table A.
using StepFirstEngine =
    model::DLASystem<ReplayGenerator, CheckedStorage, AxisWalker, model::variant_points<1600>>;
// The same on the 6000-cell lattice (lattice-model-06).
using WideEngine =
    model::DLASystem<ReplayGenerator, CheckedStorage, AxisWalker, model::variant_points<6000>>;
// lattice-model-09's variant points: release in radians, truncated.
using RadiansEngine = model::DLASystem<ReplayGenerator, CheckedStorage, AxisWalker,
                                       model::variant_points<6000, model::radians_release>>;
// lattice-model-12's engine: radians, nearest, half-open stick draw, stick first, table B.
using StickFirstEngine =
    model::DLASystem<ReplayGenerator, BoundStorage, FixedWalker,
                     model::variant_points<6000, model::radians_release, model::nearest_rounding,
                                           model::half_open_stick_draw, model::stick_first_update>>;
// The first generation of lattice-model-01 and -02.
using FirstGenerationEngine =
    model::first_generation::DLASystem<ReplayGenerator, quillon::system::grid::Position,
                                       GridStorage, model::first_generation::LocalRandomWalker>;

// An engine's position type.
template <class E>
using PositionOf =
    typename std::remove_cvref_t<decltype(std::declval<E&>().particles())>::value_type;

template <class E>
E make_engine(const std::shared_ptr<Script>& script, std::uint64_t max_particles = 1000,
              float stick_probability = 0.5f) {
  return E(ReplayGenerator(script), max_particles, stick_probability);
}

}  // namespace engine_testing

// DLASystem<R,S,W,V>: the generic aggregation engine of lattice-model-03 to lattice-model-12.
//
// It is assembled from a random generator R, a lattice storage S and a walker W, and from V, a
// `variant_points` bundle (system/model/variant_points.hpp) that fixes the lattice edge and the
// four variant points: the release angle, the rounding of the release point, the range of the
// stick draw and the order of step and stick test. All of it is chosen at compile time.
//
// One `update` does one thing: release a walker on the add circle, move the live walker one
// step (discarding it beyond the kill circle, refusing a step onto the cluster, freezing it beside
// the cluster), or end the run. It allocates nothing but the growth of the particle list, writes
// no output, reads at most five cells and makes at most one direction draw and four stick draws.
//
// The run ends when the particle count reaches `max_particles`, or when a freeze widens the kill
// circle to grid_size / 2 - 1 or more: from then on a walker could leave the lattice, so the run
// stops there with every particle frozen so far, and `edge_reached()` says so.
//
// `run(monitor)` and the state are the run core's (system/model/run_core.hpp), shared with the
// first generation: it returns false when the monitor stopped the run, true when the run ended by
// the count or at the edge. With a generator whose stream can be made ahead
// (random/stream_ahead.hpp) and a LocalRandomWalker, it walks over flag cells with the draws made
// in blocks.
//
// `export_data` writes the particles as CSV with the header "x, y" and ", " between the values.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "random/generator.hpp"
#include "random/seeded_generator.hpp"
#include "random/stream_ahead.hpp"
#include "system/model/origin_distance.hpp"
#include "system/model/run_core.hpp"
#include "system/model/spaced_csv.hpp"
#include "system/model/variant_points.hpp"
#include "system/storage/position.hpp"
#include "system/storage/storage.hpp"
#include "system/walker/local_random_walker.hpp"
#include "system/walker/walker.hpp"

namespace quillon::system::model {

// The storage is made by the engine itself, from the lattice edge and the dimension 2.
template <class S>
concept LatticeStorage = storage::Storage<S> && std::movable<S> &&
    std::constructible_from<S, std::uint32_t, std::uint32_t>;

// A `variant_points` bundle: the lattice edge and the four policies.
template <class V, class R>
concept VariantPoints = std::convertible_to<decltype(V::grid_size), std::uint32_t> &&
    ReleaseAngle<typename V::release_angle> && ReleaseRounding<typename V::release_rounding> &&
    StickDraw<typename V::stick_draw, R> && UpdateOrder<typename V::update_order>;

template <random::Generator R, LatticeStorage S, walker::Walker<R> W,
          VariantPoints<R> V = variant_points<6000>>
class DLASystem : public RunCore<DLASystem<R, S, W, V>, R, storage::Position, S> {
  using Core = RunCore<DLASystem, R, storage::Position, S>;

 public:
  using Position = storage::Position;

  static constexpr std::uint32_t kGridSize = V::grid_size;

  // `new`: the engine with its generator handed in, the seed particle at the origin, the add
  // circle at 10 and the kill circle at 20. Draws nothing.
  DLASystem(R generator, std::uint64_t max_particles, float stick_probability)
      : Core(std::move(generator), S(kGridSize, 2), kGridSize, max_particles, stick_probability),
        walker_(make_walker()) {}

  // `new` of lattice-model-12: the engine seeds its own generator from `seed`.
  DLASystem(std::uint64_t seed, std::uint64_t max_particles,
            float stick_probability) requires std::constructible_from<R, std::uint64_t>
      : DLASystem(R(seed), max_particles, stick_probability) {}

  // One step of the run.
  void update() {
    if (!this->walker_position_) {
      this->release();
      return;
    }
    const Position p = *this->walker_position_;
    if constexpr (Order::kStickFirst) {
      if (sticks_beside(p)) {
        this->freeze(p, origin_distance(p.x, p.y));
        return;
      }
      const Position q = walker_.walk(this->generator_, p);
      if (origin_distance(q.x, q.y) > this->circles_.kill_radius) {
        this->walker_position_.reset();
        return;
      }
      if (this->storage_.at(q) != 0) return;
      this->walker_position_ = q;
    } else {
      const Position q = walker_.walk(this->generator_, p);
      const float distance = origin_distance(q.x, q.y);
      if (distance > this->circles_.kill_radius) {
        this->walker_position_.reset();
        return;
      }
      if (this->storage_.at(q) != 0) return;
      if (sticks_beside(q)) {
        this->freeze(q, distance);
        return;
      }
      this->walker_position_ = q;
    }
  }

  // Writes the particles to `path`: the header "x, y", then one row per particle in freezing
  // order, each piece of text straight to the file.
  [[nodiscard]] std::error_code export_data(const std::filesystem::path& path) const {
    return write_spaced_csv(path, std::span<const Position>(this->particles_));
  }

  [[nodiscard]] const W& walker() const { return walker_; }

 private:
  friend Core;

  using Angle = typename V::release_angle;
  using Rounding = typename V::release_rounding;
  using StickDrawRule = typename V::stick_draw;
  using Order = typename V::update_order;
  static constexpr bool kStickFirst = Order::kStickFirst;

  // Whether `run` walks ahead over flag cells.
  static constexpr bool kRunsAhead = random::kStreamsAhead<R> && walker::kStepsByTable<W>;

  // The axis-counting walker steps along x for directions below its `dimension`, which is 2.
  static W make_walker() {
    W walker{};
    if constexpr (requires { walker.dimension; }) walker.dimension = 2;
    return walker;
  }

  Position step_of(std::uint32_t direction) const {
    return walker_.step(Position{0, 0}, direction);
  }

  // Where a walker is released on the add circle.
  template <random::Generator G>
  Position release_site(G& generator) const {
    const float theta = Angle::angle(random::draw_f32_range(generator, 0.0f, 1.0f));
    const Position site{Rounding::convert(::cosf(theta) * this->circles_.add_radius),
                        Rounding::convert(::sinf(theta) * this->circles_.add_radius)};
    return site;
  }

  // The stick scan around p: the neighbours -x, +x, -y, +y in this order, one stick draw for each
  // occupied one until a draw falls below the stick probability. The coordinates cannot overflow:
  // p lies within the kill circle.
  bool sticks_beside(Position p) {
    const Position neighbours[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
    for (const Position& n : neighbours) {
      if (this->storage_.at(n) != 0 &&
          StickDrawRule::draw(this->generator_) < this->stick_probability_)
        return true;
    }
    return false;
  }

  W walker_;
};

}  // namespace quillon::system::model

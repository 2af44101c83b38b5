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
// `run(monitor)` runs until the run ends or the monitor stops it, as calling `update` would:
// before every release it asks monitor.at_release(particle_count, cluster_radius, steps), steps
// being the updates with a live walker so far, and returns false right there when the answer is
// no, true when the run ended by the count or at the edge. With a generator whose stream can be
// made ahead (random/stream_ahead.hpp) and a LocalRandomWalker, it walks over flag cells with the
// draws made in blocks (system/model/fast_walk.hpp), on the instruction set chosen at run time or
// named by the caller; particles, circles, walker and generator state end exactly as the updates
// one by one leave them (the per-thread generator's unused values read ahead excepted).
//
// `export_data` writes the particles as CSV with the header "x, y" and ", " between the values.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "random/generator.hpp"
#include "random/seeded_generator.hpp"
#include "random/stream_ahead.hpp"
#include "random/stream_path.hpp"
#include "system/model/circles.hpp"
#include "system/model/engine_access.hpp"
#include "system/model/fast_walk.hpp"
#include "system/model/origin_distance.hpp"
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
class DLASystem {
 public:
  using Position = storage::Position;

  static constexpr std::uint32_t kGridSize = V::grid_size;

  // `new`: the engine with its generator handed in, the seed particle at the origin, the add
  // circle at 10 and the kill circle at 20. Draws nothing.
  DLASystem(R generator, std::uint64_t max_particles, float stick_probability)
      : generator_(std::move(generator)),
        storage_(kGridSize, 2),
        walker_(make_walker()),
        max_particles_(max_particles),
        stick_probability_(stick_probability) {
    freeze(Position{0, 0}, 0.0f);
  }

  // `new` of lattice-model-12: the engine seeds its own generator from `seed`.
  DLASystem(std::uint64_t seed, std::uint64_t max_particles,
            float stick_probability) requires std::constructible_from<R, std::uint64_t>
      : DLASystem(R(seed), max_particles, stick_probability) {}

  // One step of the run.
  void update() {
    if (!walker_position_) {
      release();
      return;
    }
    const Position p = *walker_position_;
    if constexpr (Order::kStickFirst) {
      if (sticks_beside(p)) {
        freeze(p, origin_distance(p.x, p.y));
        return;
      }
      const Position q = walker_.walk(generator_, p);
      if (origin_distance(q.x, q.y) > circles_.kill_radius) {
        walker_position_.reset();
        return;
      }
      if (storage_.at(q) != 0) return;
      walker_position_ = q;
    } else {
      const Position q = walker_.walk(generator_, p);
      const float distance = origin_distance(q.x, q.y);
      if (distance > circles_.kill_radius) {
        walker_position_.reset();
        return;
      }
      if (storage_.at(q) != 0) return;
      if (sticks_beside(q)) {
        freeze(q, distance);
        return;
      }
      walker_position_ = q;
    }
  }

  // Runs with the fastest instruction set of this processor.
  template <class Monitor>
  bool run(Monitor& monitor) {
    return run(monitor, random::best_stream_path());
  }

  template <class Monitor>
  bool run(Monitor& monitor, random::StreamPath path) {
    if constexpr (kRunsAhead) {
      return run_ahead(monitor, path);
    } else {
      (void)path;
      std::uint64_t steps = 0;
      while (running) {
        if (walker_position_) {
          ++steps;
        } else if (!monitor.at_release(particles_.size(), circles_.cluster_radius, steps)) {
          return false;
        }
        update();
      }
      return true;
    }
  }

  // Writes the particles to `path`: the header "x, y", then one row per particle in freezing
  // order, each piece of text straight to the file.
  [[nodiscard]] std::error_code export_data(const std::filesystem::path& path) const {
    return write_spaced_csv(path, std::span<const Position>(particles_));
  }

  bool running = true;

  [[nodiscard]] bool edge_reached() const { return edge_reached_; }
  [[nodiscard]] std::size_t particle_count() const { return particles_.size(); }
  [[nodiscard]] const std::vector<Position>& particles() const { return particles_; }
  [[nodiscard]] std::uint64_t max_particles() const { return max_particles_; }
  [[nodiscard]] float stick_probability() const { return stick_probability_; }
  [[nodiscard]] float cluster_radius() const { return circles_.cluster_radius; }
  [[nodiscard]] float add_radius() const { return circles_.add_radius; }
  [[nodiscard]] float kill_radius() const { return circles_.kill_radius; }
  [[nodiscard]] const std::optional<Position>& walker_position() const { return walker_position_; }
  [[nodiscard]] const S& storage() const { return storage_; }
  [[nodiscard]] const W& walker() const { return walker_; }
  [[nodiscard]] const R& generator() const { return generator_; }

 private:
  friend struct internal::engine_access;

  using Angle = typename V::release_angle;
  using Rounding = typename V::release_rounding;
  using Draw = typename V::stick_draw;
  using Order = typename V::update_order;

  // The kill radius from which a walker could leave the lattice: every site the engine touches
  // lies within kill_radius + 1 of the origin.
  static constexpr float kEdgeRadius = static_cast<float>(kGridSize / 2 - 1);

  // The axis-counting walker steps along x for directions below its `dimension`, which is 2.
  static W make_walker() {
    W walker{};
    if constexpr (requires { walker.dimension; }) walker.dimension = 2;
    return walker;
  }

  // Whether `run` walks ahead over flag cells.
  static constexpr bool kRunsAhead = random::kStreamsAhead<R> && walker::kStepsByTable<W>;

  // No walker live: stop at the count, or release one on the add circle.
  void release() { release_with(generator_); }

  template <random::Generator G>
  void release_with(G& generator) {
    if (particles_.size() >= max_particles_) {
      running = false;
      return;
    }
    const float theta = Angle::angle(random::draw_f32_range(generator, 0.0f, 1.0f));
    const Position site{Rounding::convert(::cosf(theta) * circles_.add_radius),
                        Rounding::convert(::sinf(theta) * circles_.add_radius)};
    if (storage_.at(site) != 0) return;
    walker_position_ = site;
  }

  template <class Monitor>
  bool run_ahead(Monitor& monitor, random::StreamPath path) {
    if (!running) return true;
    fast::FlagLattice lattice(kGridSize);
    for (const Position& p : particles_) lattice.freeze(lattice.index(p.x, p.y));
    lattice.set_kill_radius(circles_.kill_radius);
    std::array<std::int32_t, 4> deltas{};
    for (std::uint32_t d = 0; d < 4; ++d) {
      const Position s = walker_.step(Position{0, 0}, d);
      deltas[d] = static_cast<std::int32_t>(s.x + s.y * lattice.stride());
    }
    fast::DrawStream<R> stream(generator_, path, deltas);
    const std::uint32_t bound = fast::stick_bound<Draw>(stick_probability_);
    std::uint64_t steps = 0;
    bool completed = true;
    while (running) {
      if (!walker_position_) {
        if (!monitor.at_release(particles_.size(), circles_.cluster_radius, steps)) {
          completed = false;
          break;
        }
        release_with(stream);
        stream.resync();
        continue;
      }
      const fast::WalkEnd end = stream.template walk<Order::kStickFirst>(
          lattice.cells(), lattice.stride(),
          lattice.index(walker_position_->x, walker_position_->y), bound, steps);
      if (!end.frozen) {
        walker_position_.reset();
        continue;
      }
      const Position site{lattice.x_of(end.site), lattice.y_of(end.site)};
      const float kill_before = circles_.kill_radius;
      freeze(site, origin_distance(site.x, site.y));
      lattice.freeze(end.site);
      if (running && circles_.kill_radius != kill_before)
        lattice.set_kill_radius(circles_.kill_radius);
    }
    generator_ = stream.generator();
    return completed;
  }

  // The stick scan around p: the neighbours -x, +x, -y, +y in this order, one stick draw for each
  // occupied one until a draw falls below the stick probability. The coordinates cannot overflow:
  // p lies within the kill circle.
  bool sticks_beside(Position p) {
    const Position neighbours[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
    for (const Position& n : neighbours) {
      if (storage_.at(n) != 0 && Draw::draw(generator_) < stick_probability_) return true;
    }
    return false;
  }

  // Freezes a particle at p, `distance` from the origin, and widens the circles if it lies
  // farther out than any before.
  void freeze(Position p, float distance) {
    particles_.push_back(p);
    storage_.write(p, 1);
    walker_position_.reset();
    // A run whose count is complete ends by the count at the next update, as it would anyway.
    if (circles_.widen(distance) && circles_.kill_radius >= kEdgeRadius &&
        particles_.size() < max_particles_) {
      running = false;
      edge_reached_ = true;
    }
  }

  R generator_;
  S storage_;
  W walker_;
  std::uint64_t max_particles_;
  std::vector<Position> particles_;
  float stick_probability_;
  Circles circles_;
  std::optional<Position> walker_position_;
  bool edge_reached_ = false;
};

}  // namespace quillon::system::model

// The first generation of the generic engine: DLASystem<R,P,S,W>, the engine of lattice-model-01
// and lattice-model-02.
//
// It is generic over its generator R, its position type P, its storage S and its walker W, but
// makes the walker's step (table A) and the stick scan itself inside `update`; W holds no state.
// The lattice edge is g = 1600 and the stick scan runs +x, -x, +y, -y. Two constructors:
//   - `new_g(generator, storage, max_particles, stick_probability)` takes a ready, empty storage;
//   - the ordinary constructor (`new`) makes the storage itself.
// Both give the same engine, and with the same generator state the same run.
//
// The run ends when the particle count reaches `max_particles`, or when a freeze widens the kill
// circle to g / 2 - 1 or more (799): from then on a walker could leave the stored square, so the
// run stops there with every particle frozen so far, and `edge_reached()` says so.
// `run(monitor)` runs as the updates one by one would, asking monitor.at_release before every
// release (see the generic engine); with a SeededGenerator it walks over flag cells with the
// draws made in blocks, on the instruction set chosen at run time or named by the caller.
// `export_data` writes the particles as CSV with the header "x,y" (the field names of P).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "random/generator.hpp"
#include "random/stream_ahead.hpp"
#include "random/stream_path.hpp"
#include "system/model/circles.hpp"
#include "system/model/csv_writer.hpp"
#include "system/model/engine_access.hpp"
#include "system/model/fast_walk.hpp"
#include "system/model/origin_distance.hpp"
#include "system/model/output_file.hpp"
#include "system/model/release_conversion.hpp"
#include "system/model/variant_points.hpp"

namespace quillon::system::model::first_generation {

// The first generation's walker. It has no state: the engine makes its step.
struct LocalRandomWalker {};

// A position with the named fields x and y, which also name its CSV columns.
template <class P>
concept GridPosition = CsvRecord<P> && requires(P p) {
  P{std::int32_t{}, std::int32_t{}};
  { p.x } -> std::convertible_to<std::int32_t>;
  { p.y } -> std::convertible_to<std::int32_t>;
};

// A storage made from its edge length alone, with cell access by position.
template <class S, class P>
concept GridStorage = std::movable<S> && std::constructible_from<S, std::int32_t> &&
    requires(S& s, const S& cs, P p) {
  { cs.at(p) } -> std::convertible_to<std::uint8_t>;
  s.write(p, std::uint8_t{1});
  { cs.grid_size() } -> std::convertible_to<std::int32_t>;
};

template <random::Generator R, GridPosition P, GridStorage<P> S, class W>
class DLASystem {
 public:
  // The edge of the lattice that the ordinary constructor makes.
  static constexpr std::int32_t kGridSize = 1600;

  // lattice-model-01: the caller hands in a storage of edge 1600 with every cell empty.
  [[nodiscard]] static DLASystem new_g(R generator, S storage, std::uint64_t max_particles,
                                       float stick_probability) {
    return DLASystem(std::move(generator), std::move(storage), max_particles, stick_probability);
  }

  // lattice-model-02: the engine makes its own storage of edge 1600.
  DLASystem(R generator, std::uint64_t max_particles, float stick_probability)
      : DLASystem(std::move(generator), S(kGridSize), max_particles, stick_probability) {}

  // One step of the run: release a walker, move the live one, or end the run.
  void update() {
    if (!walker_position_) {
      release();
      return;
    }
    const P walker = *walker_position_;
    const P target = step(walker, random::draw_range(generator_, 0, 4));
    const float distance = origin_distance(target.x, target.y);
    if (distance > circles_.kill_radius) {
      walker_position_.reset();
      return;
    }
    if (storage_.at(target) != 0) return;
    for (std::uint32_t direction = 0; direction < 4; ++direction) {
      if (storage_.at(step(target, direction)) != 0 &&
          random::draw_f32_inclusive(generator_, 0.0f, 1.0f) < stick_probability_) {
        walker_position_.reset();
        add_particle(target, distance);
        return;
      }
    }
    walker_position_ = target;
  }

  // Runs with the fastest instruction set of this processor.
  template <class Monitor>
  bool run(Monitor& monitor) {
    return run(monitor, random::best_stream_path());
  }

  template <class Monitor>
  bool run(Monitor& monitor, random::StreamPath path) {
    if constexpr (random::kStreamsAhead<R>) {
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

  // Writes the particles to `path`: the header x,y, then one row per particle in freezing order.
  [[nodiscard]] std::error_code export_data(const std::filesystem::path& path) const {
    OutputFile file;
    if (auto error = file.open(path)) return error;
    CsvWriter writer(file);
    std::error_code error;
    for (const P& particle : particles_) {
      if ((error = writer.serialize(particle))) break;
    }
    if (!error) error = writer.flush();
    const std::error_code closed = file.close();
    return error ? error : closed;
  }

  bool running = true;

  [[nodiscard]] bool edge_reached() const { return edge_reached_; }
  [[nodiscard]] std::size_t particle_count() const { return particles_.size(); }
  [[nodiscard]] const std::vector<P>& particles() const { return particles_; }
  [[nodiscard]] std::uint64_t max_particles() const { return max_particles_; }
  [[nodiscard]] float stick_probability() const { return stick_probability_; }
  [[nodiscard]] float cluster_radius() const { return circles_.cluster_radius; }
  [[nodiscard]] float add_radius() const { return circles_.add_radius; }
  [[nodiscard]] float kill_radius() const { return circles_.kill_radius; }
  [[nodiscard]] const std::optional<P>& walker_position() const { return walker_position_; }
  [[nodiscard]] const S& storage() const { return storage_; }
  [[nodiscard]] const R& generator() const { return generator_; }

 private:
  friend struct internal::engine_access;

  // Table A: direction 0 is +x, 1 is -x, 2 is +y, 3 is -y.
  static constexpr std::array<std::int32_t, 4> kStepX{1, -1, 0, 0};
  static constexpr std::array<std::int32_t, 4> kStepY{0, 0, 1, -1};

  DLASystem(R generator, S storage, std::uint64_t max_particles, float stick_probability)
      : generator_(std::move(generator)),
        storage_(std::move(storage)),
        max_particles_(max_particles),
        stick_probability_(stick_probability),
        edge_radius_(static_cast<float>(storage_.grid_size() / 2 - 1)) {
    add_particle(P{0, 0}, 0.0f);
  }

  static P step(P p, std::uint32_t direction) {
    return P{p.x + kStepX[direction], p.y + kStepY[direction]};
  }

  // No walker live: stop at the count, or release one on the add circle at θ = (r + r) × π.
  void release() { release_with(generator_); }

  template <random::Generator G>
  void release_with(G& generator) {
    if (particles_.size() >= max_particles_) {
      running = false;
      return;
    }
    const float r = random::draw_f32_range(generator, 0.0f, 1.0f);
    const float theta = (r + r) * kPi;
    const P site{truncate_to_i32(circles_.add_radius * ::cosf(theta)),
                 truncate_to_i32(circles_.add_radius * ::sinf(theta))};
    if (storage_.at(site) != 0) return;
    walker_position_ = site;
  }

  template <class Monitor>
  bool run_ahead(Monitor& monitor, random::StreamPath path) {
    if (!running) return true;
    fast::FlagLattice lattice(static_cast<std::uint32_t>(storage_.grid_size()));
    for (const P& p : particles_) lattice.freeze(lattice.index(p.x, p.y));
    lattice.set_kill_radius(circles_.kill_radius);
    std::array<std::int32_t, 4> deltas{};
    for (std::uint32_t d = 0; d < 4; ++d) {
      deltas[d] = static_cast<std::int32_t>(kStepX[d] + kStepY[d] * lattice.stride());
    }
    fast::DrawStream<R> stream(generator_, path, deltas);
    const std::uint32_t bound = fast::stick_bound<closed_stick_draw>(stick_probability_);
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
      const fast::WalkEnd end = stream.template walk<false>(
          lattice.cells(), lattice.stride(),
          lattice.index(walker_position_->x, walker_position_->y), bound, steps);
      walker_position_.reset();
      if (!end.frozen) continue;
      const P site{lattice.x_of(end.site), lattice.y_of(end.site)};
      const float kill_before = circles_.kill_radius;
      add_particle(site, origin_distance(site.x, site.y));
      lattice.freeze(end.site);
      if (running && circles_.kill_radius != kill_before)
        lattice.set_kill_radius(circles_.kill_radius);
    }
    generator_ = stream.generator();
    return completed;
  }

  // Freezes a particle at p, `distance` from the origin, and widens the circles if it lies
  // farther out than any before.
  void add_particle(P p, float distance) {
    particles_.push_back(p);
    storage_.write(p, 1);
    // A run whose count is complete ends by the count at the next update, as it would anyway.
    if (circles_.widen(distance) && circles_.kill_radius >= edge_radius_ &&
        particles_.size() < max_particles_) {
      running = false;
      edge_reached_ = true;
    }
  }

  R generator_;
  S storage_;
  std::uint64_t max_particles_;
  std::vector<P> particles_;
  float stick_probability_;
  Circles circles_;
  std::optional<P> walker_position_;
  // The kill radius at which a walker could leave the stored square: g / 2 - 1.
  float edge_radius_;
  bool edge_reached_ = false;
};

}  // namespace quillon::system::model::first_generation

// The first generation of the generic engine: DLASystem<R,P,S,W>, the engine of lattice-model-01
// and lattice-model-02.
//
// It is generic over its generator R, its position type P, its storage S and its walker W, but
// makes the walker's step (table A) and the stick scan itself inside `update`: W names the walker
// among the engine's type parameters and holds no state, so nothing reads it.
// The lattice edge is g = 1600 and the stick scan runs +x, -x, +y, -y. Two constructors:
//   - `new_g(generator, storage, max_particles, stick_probability)` takes a ready, empty storage;
//   - the ordinary constructor (`new`) makes the storage itself.
// Both give the same engine, and with the same generator state the same run.
//
// The run ends when the particle count reaches `max_particles`, or when a freeze widens the kill
// circle to g / 2 - 1 or more (799): from then on a walker could leave the stored square, so the
// run stops there with every particle frozen so far, and `edge_reached()` says so.
// `run(monitor)` and the state are the run core's (system/model/run_core.hpp), shared with the
// later generation; with a SeededGenerator it walks over flag cells with the draws made in blocks.
// `export_data` writes the particles as CSV with the header "x,y" (the field names of P).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "random/generator.hpp"
#include "random/stream_ahead.hpp"
#include "system/model/csv_writer.hpp"
#include "system/model/origin_distance.hpp"
#include "system/model/output_file.hpp"
#include "system/model/release_conversion.hpp"
#include "system/model/run_core.hpp"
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
class DLASystem : public RunCore<DLASystem<R, P, S, W>, R, P, S> {
  using Core = RunCore<DLASystem, R, P, S>;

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
    if (!this->walker_position_) {
      this->release();
      return;
    }
    const P walker = *this->walker_position_;
    const P target = step(walker, random::draw_range(this->generator_, 0, 4));
    const float distance = origin_distance(target.x, target.y);
    if (distance > this->circles_.kill_radius) {
      this->walker_position_.reset();
      return;
    }
    if (this->storage_.at(target) != 0) return;
    for (std::uint32_t direction = 0; direction < 4; ++direction) {
      if (this->storage_.at(step(target, direction)) != 0 &&
          random::draw_f32_inclusive(this->generator_, 0.0f, 1.0f) < this->stick_probability_) {
        this->freeze(target, distance);
        return;
      }
    }
    this->walker_position_ = target;
  }

  // Writes the particles to `path`: the header x,y, then one row per particle in freezing order.
  [[nodiscard]] std::error_code export_data(const std::filesystem::path& path) const {
    OutputFile file;
    if (auto error = file.open(path)) return error;
    CsvWriter writer(file);
    std::error_code error;
    for (const P& particle : this->particles_) {
      if ((error = writer.serialize(particle))) break;
    }
    if (!error) error = writer.flush();
    const std::error_code closed = file.close();
    return error ? error : closed;
  }

 private:
  friend Core;

  using StickDrawRule = closed_stick_draw;
  static constexpr bool kStickFirst = false;
  static constexpr bool kRunsAhead = random::kStreamsAhead<R>;

  // Table A: direction 0 is +x, 1 is -x, 2 is +y, 3 is -y.
  static constexpr std::array<std::int32_t, 4> kStepX{1, -1, 0, 0};
  static constexpr std::array<std::int32_t, 4> kStepY{0, 0, 1, -1};

  DLASystem(R generator, S storage, std::uint64_t max_particles, float stick_probability)
      : Core(std::move(generator), std::move(storage),
             static_cast<std::uint32_t>(storage.grid_size()), max_particles, stick_probability) {}

  static P step(P p, std::uint32_t direction) {
    return P{p.x + kStepX[direction], p.y + kStepY[direction]};
  }
  static P step_of(std::uint32_t direction) { return step(P{0, 0}, direction); }

  // Where a walker is released on the add circle at θ = (r + r) × π.
  template <random::Generator G>
  P release_site(G& generator) const {
    const float r = random::draw_f32_range(generator, 0.0f, 1.0f);
    const float theta = (r + r) * kPi;
    const P site{truncate_to_i32(this->circles_.add_radius * ::cosf(theta)),
                 truncate_to_i32(this->circles_.add_radius * ::sinf(theta))};
    return site;
  }
};

}  // namespace quillon::system::model::first_generation

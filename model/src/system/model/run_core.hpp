// RunCore<E, R, P, S>: what both generations of the generic engine share, their run and their
// state; each generation E derives from it and keeps only what it must differ in: its `update`
// (scan order, stick draw, step), its release formula, its constructors and its CSV form.
//
// The state: the generator R, the storage S, the frozen particles (positions P in freezing
// order), the circles and the live walker's position. `freeze` adds a particle and widens the
// circles; the run ends when the particle count reaches `max_particles`, or when a freeze widens
// the kill circle to grid_size / 2 - 1 or more: from then on a walker could leave the lattice, so
// the run stops there with every particle frozen so far, and `edge_reached()` says so.
//
// `run(monitor)` runs until the run ends or the monitor stops it, as calling `update` would
// (common/update_loop.hpp): before every release it asks monitor.at_release(particle_count,
// cluster_radius, steps), steps being the updates with a live walker so far. Where E::kRunsAhead
// holds, it walks over flag cells with the draws made in blocks (fast_walk.hpp), on the
// instruction set chosen at run time or named by the caller; particles, circles, walker and
// generator state end exactly as the updates one by one leave them (the per-thread generator's
// unused values read ahead excepted).
//
// E provides: update(), release_site(generator) (where a walker is released on the add circle,
// with draws from `generator`), step_of(direction) (the step of a direction from the origin, as a
// position), and the constants kRunsAhead, kStickFirst and the type StickDrawRule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "system/model/circles.hpp"
#include "system/model/engine_access.hpp"
#include "system/model/fast_walk.hpp"
#include "system/model/origin_distance.hpp"
#include "update_loop.hpp"
#include "walk/isa.hpp"

namespace quillon::system::model {

template <class E, class R, class P, class S>
class RunCore {
 public:
  // Runs with the widest instruction set of this processor.
  template <class Monitor>
  bool run(Monitor& monitor) {
    return run(monitor, dla_walk::best_isa());
  }

  template <class Monitor>
  bool run(Monitor& monitor, dla_walk::Isa isa) {
    std::uint64_t steps = 0;
    if constexpr (E::kRunsAhead) {
      return run_ahead(monitor, isa, steps);
    } else {
      (void)isa;
      dla_run::EachUpdate<E> cycle{self()};
      return dla_run::run_updates(cycle, monitor, steps);
    }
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

 protected:
  // The seed particle at the origin, the add circle at 10 and the kill circle at 20. Draws
  // nothing.
  RunCore(R generator, S storage, std::uint32_t grid_size, std::uint64_t max_particles,
          float stick_probability)
      : generator_(std::move(generator)),
        storage_(std::move(storage)),
        max_particles_(max_particles),
        stick_probability_(stick_probability),
        grid_size_(grid_size),
        edge_radius_(static_cast<float>(std::int64_t{grid_size} / 2 - 1)) {
    freeze(P{0, 0}, 0.0f);
  }

  // No walker live: stop at the count, or release a walker on the add circle unless its site is
  // occupied.
  void release() { release_with(generator_); }

  template <class G>
  void release_with(G& generator) {
    if (particles_.size() >= max_particles_) {
      running = false;
      return;
    }
    const P site = self().release_site(generator);
    if (storage_.at(site) != 0) return;
    walker_position_ = site;
  }

  // Freezes a particle at p, `distance` from the origin, and widens the circles if it lies
  // farther out than any before. No walker is live afterwards.
  void freeze(P p, float distance) {
    particles_.push_back(p);
    storage_.write(p, 1);
    walker_position_.reset();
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

 private:
  friend struct internal::engine_access;

  E& self() { return static_cast<E&>(*this); }

  // The walk over flag cells with the draws made ahead.
  struct AheadCycle {
    RunCore& core;
    fast::FlagLattice& lattice;
    fast::DrawStream<R>& stream;
    std::uint32_t bound;

    bool running() const { return core.running; }
    bool walker_live() const { return core.walker_position_.has_value(); }
    std::uint64_t walk() {
      std::uint64_t steps = 0;
      const fast::WalkEnd end = stream.template walk<E::kStickFirst>(
          lattice.cells(), lattice.stride(),
          lattice.index(core.walker_position_->x, core.walker_position_->y), bound, steps);
      if (!end.frozen) {
        core.walker_position_.reset();
        return steps;
      }
      const P site{lattice.x_of(end.site), lattice.y_of(end.site)};
      const float kill_before = core.circles_.kill_radius;
      core.freeze(site, origin_distance(site.x, site.y));
      lattice.freeze(end.site);
      if (core.running && core.circles_.kill_radius != kill_before)
        lattice.set_kill_radius(core.circles_.kill_radius);
      return steps;
    }
    static bool asks_monitor() { return true; }
    void release() {
      core.release_with(stream);
      stream.resync();
    }
    std::size_t particle_count() const { return core.particles_.size(); }
    float cluster_radius() const { return core.circles_.cluster_radius; }
  };

  template <class Monitor>
  bool run_ahead(Monitor& monitor, dla_walk::Isa isa, std::uint64_t& steps) {
    if (!running) return true;
    fast::FlagLattice lattice;
    fast::allocate(lattice, grid_size_);
    for (const P& p : particles_) lattice.freeze(lattice.index(p.x, p.y));
    lattice.set_kill_radius(circles_.kill_radius);
    std::array<std::int32_t, 4> deltas{};
    for (std::uint32_t d = 0; d < 4; ++d) {
      const P s = self().step_of(d);
      deltas[d] = static_cast<std::int32_t>(s.x + s.y * lattice.stride());
    }
    fast::DrawStream<R> stream(generator_, isa, deltas);
    AheadCycle cycle{*this, lattice, stream,
                     fast::stick_bound<typename E::StickDrawRule>(stick_probability_)};
    const bool completed = dla_run::run_updates(cycle, monitor, steps);
    generator_ = stream.generator();
    return completed;
  }

  std::uint32_t grid_size_;
  // The kill radius from which a walker could leave the lattice: every site the engine touches
  // lies within kill_radius + 1 of the origin.
  float edge_radius_;
  bool edge_reached_ = false;
};

}  // namespace quillon::system::model

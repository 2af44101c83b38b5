// The engines' test peer: sets up states directly (a walker at a chosen site, particles beside
// it, wider circles) instead of scripting the thousands of draws that would grow them.
#pragma once

#include <cstdint>

#include "system/model/engine_access.hpp"

namespace quillon::system::model::internal {

struct engine_access {
  // Freezes a particle at p without touching the circles.
  template <class E, class P>
  static void place(E& engine, P p) {
    engine.particles_.push_back(p);
    engine.storage_.write(p, 1);
  }

  template <class E, class P>
  static void put_walker(E& engine, P p) {
    engine.walker_position_ = p;
  }

  template <class E>
  static void set_circles(E& engine, float cluster_radius, float add_radius, float kill_radius) {
    engine.circles_.cluster_radius = cluster_radius;
    engine.circles_.add_radius = add_radius;
    engine.circles_.kill_radius = kill_radius;
  }

  template <class E>
  static auto& storage(E& engine) {
    return engine.storage_;
  }
};

}  // namespace quillon::system::model::internal

namespace engine_testing {
using Access = quillon::system::model::internal::engine_access;
}  // namespace engine_testing

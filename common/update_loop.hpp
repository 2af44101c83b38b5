// run_updates: the one update loop of every engine.
//
// A run alternates between a live walker, which the engine moves until it freezes or is
// discarded, and a release. Before a release that the engine asks about, the monitor says whether
// to go on (Monitor::at_release(particles, cluster_radius, steps) -> bool), so an interruption or
// a progress report falls between walkers and never inside a step. The engine hands the loop a
// cycle with:
//   bool running()                 whether the run goes on
//   bool walker_live()             whether a walker is live
//   std::uint64_t walk()           moves the live walker on, returns the updates that took
//   bool asks_monitor()            whether the coming release is asked about
//   void release()                 the update without a live walker (it may end the run)
//   particle_count(), cluster_radius()   for the monitor
// Returns false when the monitor ended the run (no walker is live then), true when the engine
// did; `steps` counts the updates with a live walker.
#pragma once

#include <cstdint>

namespace dla_run {

template <class Cycle, class Monitor>
bool run_updates(Cycle& cycle, Monitor& monitor, std::uint64_t& steps) {
  while (cycle.running()) {
    if (cycle.walker_live()) {
      steps += cycle.walk();
      continue;
    }
    if (cycle.asks_monitor() &&
        !monitor.at_release(static_cast<std::uint64_t>(cycle.particle_count()),
                            cycle.cluster_radius(), steps)) {
      return false;
    }
    cycle.release();
  }
  return true;
}

// The cycle of an engine whose every update is one call of update(): a generic engine with
// `running`, walker_position(), update(), particle_count() and cluster_radius().
template <class Engine>
struct EachUpdate {
  Engine& engine;

  bool running() const { return engine.running; }
  bool walker_live() const { return static_cast<bool>(engine.walker_position()); }
  std::uint64_t walk() {
    engine.update();
    return 1;
  }
  static bool asks_monitor() { return true; }
  void release() { engine.update(); }
  auto particle_count() const { return engine.particle_count(); }
  auto cluster_radius() const { return engine.cluster_radius(); }
};

}  // namespace dla_run

// DLASystem: the reference aggregation engine.
//
// One cluster grows from a seed particle at the origin. Each call of update() does one thing:
// release a walker on the add circle, move the live walker one lattice step (discarding it
// beyond the kill circle, refusing a step onto an occupied site, freezing it next to the
// cluster), or end the run. Every freeze that reaches farther out widens the add and kill
// circles; the run ends when the particle count reaches endNum or the kill circle comes within
// two sites of the lattice edge ("STOP").
//
// The variant points are compile-time policies:
//   StickRule  AlwaysStick (lattice-ref) or ProbabilisticStick (lattice-ref-stick, the hybrids)
//   Lattice    OwnGrid, the engine's own grid, or a binding to the storage library (hybrid/)
//   Trace      what is written for every attempted step (nothing, or the hybrid trace)
// The plain DLASystem<> is lattice-ref's engine.
//
// update() is the straightforward definition of a step and the oracle of every faster path.
// Where the lattice offers the capability (kFastWalk) and nothing traces the steps, run() moves a
// live walker through its plain steps in bulk (walkLive): the engine marks the frozen particles
// and the kill circle on the lattice's WalkCells, and the lattice's walkPlain (PlainWalk.hpp over
// the engine's own grid, hybrid/LibraryLattice.hpp over the storage library) takes the steps
// with the direction draws of the stream generated ahead (rnd::Ahead). Every step that could do
// more than move (onto an occupied site, next to the cluster, beyond the kill circle, at a draw
// that may be rejected, or while the walker holds a negative zero) is left to update(), or
// decided by the same rules ahead of it, so the particles, the draws and every diagnostic are
// those of update() alone.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "OwnGrid.hpp"
#include "Particle.hpp"
#include "StickRules.hpp"
#include "Traces.hpp"
#include "rnd.hpp"
#include "update_loop.hpp"

namespace reference {

namespace detail {
template <bool kPresent>
struct StickProbabilityMember {};
template <>
struct StickProbabilityMember<true> {
  double stickProbability = 0.0;
};
}  // namespace detail

template <class StickRule = AlwaysStick, class Lattice = OwnGrid, class Trace = NoTrace>
class DLASystem : public detail::StickProbabilityMember<StickRule::kHasProbability> {
 public:
  using StickRuleType = StickRule;
  static constexpr std::int32_t gridSize = Lattice::gridSize;
  static constexpr double pi = 3.141592653589793;
  // Whether run() walks through plain steps in bulk; a trace must see every step, so it needs
  // update().
  static constexpr bool kFastWalk = [] {
    if constexpr (requires { Lattice::kFastWalk; }) {
      return Lattice::kFastWalk && std::is_same_v<Trace, NoTrace>;
    } else {
      return false;
    }
  }();

  DLASystem(std::int32_t maxParticles,
            const std::string& csvPath) requires(!StickRule::kHasProbability) {
    construct(maxParticles, csvPath);
  }

  DLASystem(std::int32_t maxParticles, const std::string& csvPath,
            double probability) requires(StickRule::kHasProbability) {
    this->stickProbability = probability;
    construct(maxParticles, csvPath);
  }

  DLASystem(const DLASystem&) = delete;
  DLASystem& operator=(const DLASystem&) = delete;

  ~DLASystem() {
    std::cerr << "deleting system\n";
    clearParticles();
    if (csvFile.is_open()) csvFile.close();
  }

  void setSeed(std::int32_t seed) { rgen.setSeed(seed); }

  // Calls update while `running` holds, in the one update loop (update_loop.hpp): before every
  // release it asks the monitor whether to go on (Monitor::at_release(particles, clusterRadius,
  // steps) -> bool), so an interruption or a progress report falls between walkers and never
  // inside a step. Returns false when the monitor ended the run; no walker is live then.
  template <class Monitor>
  bool run(Monitor& monitor) {
    runSteps = 0;
    RunCycle cycle{*this};
    return dla_run::run_updates(cycle, monitor, runSteps);
  }

  // The number of walker steps of the last run(), for measurements.
  std::uint64_t runSteps = 0;

  // Moves the live walker until it freezes or is discarded, exactly as that many calls of update()
  // would, and returns the number of steps it made.
  std::uint64_t walkLive() requires kFastWalk {
    Particle* walker = particleList.back();
    WalkCells& cells = lattice.walkCells();
    // Every particle but the walker is frozen; mark those frozen since the last walker.
    while (cells.marked < numParticles - 1) {
      const double* pos = particleList[static_cast<std::size_t>(cells.marked)]->pos;
      cells.freeze(
          cells.index(static_cast<std::int32_t>(pos[0]), static_cast<std::int32_t>(pos[1])));
      ++cells.marked;
    }
    cells.set_kill_radius(killCircle);
    double probability = 0.0;
    if constexpr (StickRule::kHasProbability) probability = this->stickProbability;
    // The lattice's bulk walk stops before every step that does more than move; update() takes it.
    std::uint64_t steps = 0;
    while (particleActive == 1) {
      steps += lattice.template walkPlain<StickRule>(rgen, walker->pos, probability);
      update();
      ++steps;
    }
    return steps;
  }

  void update() {
    if (particleActive == 1) {
      moveLastParticle();
    } else if (numParticles < endNum) {
      addParticleOnAddCircle();
    } else {
      running = false;
    }
  }

  // Returns the cluster to the seed particle alone (over the storage library it does nothing: the
  // library cannot clear its cells). Part of the engine's interface; no program calls it, since
  // the constructor takes the same reset steps.
  void Reset() {
    if constexpr (Lattice::kResettable) resetSteps();
  }

  // Releases a walker on the add circle. A release site is always empty while the add circle
  // stays at least 5 beyond the cluster, so "FAIL " is never written in a run.
  void addParticleOnAddCircle() {
    const double u = rgen.random01();
    const double angle = u * 2.0 * pi;
    double position[2];
    position[0] = std::ceil(addCircle * std::cos(angle));
    position[1] = std::ceil(addCircle * std::sin(angle));
    if (readGrid(position) == 0) {
      addParticle(position);
      setParticleActive();
    } else {
      std::cerr << "FAIL " << position[0] << " " << position[1] << "\n";
    }
  }

  // One step of the live walker: the only place where a step is decided.
  void moveLastParticle() {
    const std::int32_t direction = rgen.randomInt(4);
    Particle* walker = particleList.back();
    double target[2];
    lattice.stepTarget(target, walker->pos, direction);
    Trace::step(target);

    if (distanceFromOrigin(target) > killCircle) {
      setGrid(walker->pos, 0);
      particleList.pop_back();
      delete walker;
      --numParticles;
      setParticleInactive();
      return;
    }
    if (readGrid(target) != 0) {
      if constexpr (StickRule::kReportsRefusal) {
        std::cerr << "reject " << direction << "\n"
                  << walker->pos[0] << " " << walker->pos[1] << "\n";
      }
      return;
    }
    setGrid(walker->pos, 0);
    walker->pos[0] = target[0];
    walker->pos[1] = target[1];
    setGrid(walker->pos, 1);
    if (checkStick() == 1) {
      setParticleInactive();
      updateClusterRadius(walker->pos);
    }
  }

  // Whether the last particle freezes where it stands, looking at its neighbours in direction
  // order 0 ... 3.
  std::int32_t checkStick() {
    const double* pos = particleList.back()->pos;
    double neighbour[2];
    if constexpr (StickRule::kHasProbability) {
      for (std::int32_t direction = 0; direction < 4; ++direction) {
        lattice.neighbour(neighbour, pos, direction);
        if (readGrid(neighbour) == 1 && rgen.random01() < this->stickProbability) return 1;
      }
      return 0;
    } else {
      for (std::int32_t direction = 0; direction < 4; ++direction) {
        lattice.neighbour(neighbour, pos, direction);
        if (readGrid(neighbour) == 1) return 1;
      }
      return 0;
    }
  }

  void updateClusterRadius(const double* position) {
    const double r = distanceFromOrigin(position);
    if (!(r > clusterRadius)) return;
    clusterRadius = r;
    double c = r * addRatio;
    if (c < r + 5) c = r + 5;
    if (addCircle < c) {
      addCircle = c;
      killCircle = killRatio * addCircle;
    }
    checkStop();
  }

  std::int32_t checkStop() {
    if (killCircle + 2 >= gridSize / 2) {
      running = false;
      std::cerr << "STOP\n";
      return 1;
    }
    return 0;
  }

  void addParticle(const double* position) {
    particleList.push_back(new Particle(position));
    ++numParticles;
    setGrid(position, 1);
  }

  void clearParticles() {
    for (std::int32_t i = 0; i < numParticles; ++i) delete particleList[i];
    particleList.clear();
    numParticles = 0;
  }

  void setParticleActive() { particleActive = 1; }
  void setParticleInactive() { particleActive = 0; }

  std::int32_t readGrid(const double* pos) const { return lattice.readGrid(pos); }
  void setGrid(const double* pos, std::int32_t value) { lattice.setGrid(pos, value); }
  static double distanceFromOrigin(const double* pos) {
    return std::sqrt(pos[0] * pos[0] + pos[1] * pos[1]);
  }
  // The neighbour rule of the engine's interface, where the lattice steps with it; the engine
  // itself goes through the lattice's stepTarget and neighbour.
  static void setPosNeighbour(double* destination, const double* source,
                              std::int32_t direction) requires Lattice::kHasSetPosNeighbour {
    reference::setPosNeighbour(destination, source, direction);
  }

  // Writes "x,y" and one line per particle, each flushed at once, in the stream's default
  // number form (so a negative zero prints as -0). Returns 0, or the errno of the first failed
  // write.
  int exportData() {
    csvFile << "x,y\n" << std::flush;
    for (std::int32_t i = 0; i < numParticles && csvFile; ++i) {
      const double* pos = particleList[i]->pos;
      csvFile << pos[0] << "," << pos[1] << "\n" << std::flush;
    }
    return csvFile ? 0 : (errno != 0 ? errno : EIO);
  }

  // Whether the constructor could open the CSV file, and why not.
  bool csvOpen() const { return csvFile.is_open(); }
  int csvOpenError() const { return csvOpenErrno; }

  std::vector<Particle*> particleList;
  std::int32_t numParticles = 0;
  double clusterRadius = 0.0;
  double addCircle = 10.0;
  double killCircle = 20.0;
  Lattice lattice;
  rnd rgen;
  std::ofstream csvFile;
  std::int32_t endNum = 0;
  double addRatio = 1.2;
  double killRatio = 1.7;
  bool running = false;
  std::int32_t particleActive = 0;

 private:
  // The engine's side of the update loop: a live walker walks in bulk where the lattice can
  // (walkLive), one update otherwise; a release is asked about while the count is not complete.
  struct RunCycle {
    DLASystem& system;
    bool running() const { return system.running; }
    bool walker_live() const { return system.particleActive == 1; }
    std::uint64_t walk() {
      if constexpr (kFastWalk) {
        return system.walkLive();
      } else {
        system.update();
        return 1;
      }
    }
    bool asks_monitor() const { return system.numParticles < system.endNum; }
    void release() { system.update(); }
    std::int32_t particle_count() const { return system.numParticles; }
    double cluster_radius() const { return system.clusterRadius; }
  };

  void construct(std::int32_t maxParticles, const std::string& csvPath) {
    std::cerr << "creating system, gridSize " << gridSize << "\n";
    numParticles = 0;
    endNum = maxParticles;
    lattice.allocate();
    resetSteps();
    addRatio = 1.2;
    killRatio = 1.7;
    errno = 0;
    csvFile.open(csvPath, std::ios::out | std::ios::trunc);
    if (!csvFile.is_open()) csvOpenErrno = errno != 0 ? errno : EIO;
  }

  void resetSteps() {
    running = false;
    clearParticles();
    particleActive = 0;
    lattice.clear();
    addCircle = 10;
    killCircle = 2.0 * addCircle;
    clusterRadius = 0;
    const double origin[2] = {0.0, 0.0};
    addParticle(origin);
  }

  int csvOpenErrno = 0;
};

}  // namespace reference

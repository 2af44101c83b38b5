// Growth: one cluster grown particle by particle with accelerated walks, in either model.
//
//   reference  the rules of lattice-ref-stick without its lattice edge: release on the add circle
//              (ceiling of add circle x cos and x sin of a uniform angle), add circle
//              max(1.2 r, r + 5) and kill circle 1.7 x the add circle (20 at the start), the kill
//              test before anything else at every step, refused steps onto occupied sites, one
//              stick draw per occupied neighbour in direction order 0 ... 3.
//   free       the same walk and stick rules with no kill circle: a walker comes from far away and
//              is never discarded (the killing-free growth of the literature; see free_rules.hpp
//              for the launch, the returns and the bound on their error).
//
// A walker crosses empty space in jumps drawn from the exact exit law of the largest square that
// holds no sticky site (exit_law.hpp, cluster_lattice.hpp) and, in the reference model, no site
// beyond the kill circle; wherever the single-step rules would do more than move it (on a site
// next to the cluster), it takes their single steps. So the particles have exactly the
// distribution of the single-step rules.
//
// Particle k draws only from its own stream (seed, k) (particle_stream.hpp). walk(k) computes
// where particle k freezes against the cluster as it stands and changes nothing; commit() adds it.
// A trajectory depends on the cluster only through the particles near each jump (a map cell that
// gave a bound b at w changes only for a new particle closer to the cell than its value, so within
// b plus the cell's side of w: 8 sites near the cluster, up to 4096 far out), the sites of its
// single steps and stick draws, and the circles (reference) or the launch epoch (free), which
// change only when the cluster radius passes a threshold.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster_lattice.hpp"
#include "exit_law.hpp"
#include "free_rules.hpp"

namespace grow {

enum class Model { free, reference };

struct Params {
  Model model = Model::free;
  double stick = 1.0;  // per occupied neighbour, in (0, 1]
  std::uint64_t seed = 1;
  std::uint64_t particles = 1;  // the seed particle included
  // Reference model only: the kill circle is this many times the rules' kill circle (1 gives the
  // rules exactly; a large factor approaches killing-free growth, for tests).
  double kill_scale = 1.0;
  std::uint32_t threads = 1;  // the number of worker threads; does not change the result
};

// Throws std::invalid_argument naming the parameter.
void check(const Params& params);

struct Site {
  std::int32_t x;
  std::int32_t y;
  friend bool operator==(const Site&, const Site&) = default;
};

// Where one walker froze and what it took.
struct Arrival {
  Site site{};
  std::uint64_t launches = 0;     // releases (reference) or launches (free), the first included
  std::uint64_t returns = 0;      // free model: returns from beyond the return circle
  std::uint64_t jumps = 0;        // square jumps of radius 2 or more
  std::uint64_t steps = 0;        // single steps, refused ones included
  std::uint64_t stick_draws = 0;  // stick draws made
};

struct Totals {
  std::uint64_t launches = 0, returns = 0, jumps = 0, steps = 0, stick_draws = 0;
  void add(const Arrival& a) {
    launches += a.launches;
    returns += a.returns;
    jumps += a.jumps;
    steps += a.steps;
    stick_draws += a.stick_draws;
  }
};

class Growth {
 public:
  explicit Growth(const Params& params);

  const Params& params() const { return params_; }
  const std::vector<Site>& particles() const { return particles_; }
  double cluster_radius() const { return cluster_radius_; }
  double add_circle() const { return add_circle_; }
  double kill_circle() const { return kill_circle_; }
  const FreeEpoch& free_epoch() const { return epoch_; }
  const Totals& totals() const { return totals_; }
  const ClusterLattice& lattice() const { return lattice_; }

  // Where particle k (k = particles().size() for the next one) freezes against the current
  // cluster. Changes no cluster state (only tables built on first use).
  Arrival walk(std::uint64_t k);

  // Adds a frozen particle and updates the radius and the circles.
  void commit(const Arrival& arrival);

  // Adds particles of an earlier run of the same parameters (those after the seed particle), in
  // their order, as commit() would.
  void replay(const std::vector<Site>& sites);

  // Grows to params().particles. Before every release it asks
  // monitor.at_release(particles, cluster_radius, moves) and stops there when it says false.
  // Returns whether the cluster is complete.
  template <class Monitor>
  bool run(Monitor& monitor) {
    while (particles_.size() < params_.particles) {
      if (!monitor.at_release(particles_.size(), cluster_radius_, totals_.jumps + totals_.steps))
        return false;
      const Arrival arrival = walk(particles_.size());
      commit(arrival);
    }
    return true;
  }

 private:
  template <bool kReference>
  Arrival walk_with(std::uint64_t k);
  void add_site(Site site);

  Params params_;
  std::vector<Site> particles_;
  ClusterLattice lattice_;
  ExitTables& tables_ = exit_tables();
  Totals totals_;
  double cluster_radius_ = 0.0;
  // Reference model.
  double add_circle_ = 10.0;
  double kill_circle_ = 20.0;
  std::uint64_t kill_threshold_ = 400;  // largest x^2 + y^2 inside the kill circle
  // Free model.
  FreeEpoch epoch_;
};

// Grows a whole cluster: the particles in arrival order, the seed first.
template <class Monitor>
std::vector<Site> grow(const Params& params, Monitor& monitor) {
  Growth growth(params);
  growth.run(monitor);
  return growth.particles();
}

}  // namespace grow

// Particle: one lattice position owned by the reference engine, held as two doubles.
#pragma once

namespace reference {

class Particle {
 public:
  // Copies the position into the particle's own array; the source is not kept.
  explicit Particle(const double* position) : pos(new double[2]{position[0], position[1]}) {}
  Particle(const Particle&) = delete;
  Particle& operator=(const Particle&) = delete;
  ~Particle() { delete[] pos; }

  double* pos;
};

}  // namespace reference

// lattice-model-01's assembly with a 64-cell storage handed to `new_g`: its kill circle reaches
// the lattice edge after about a hundred particles, so a test can watch a whole edge stop.
#include "main/program.hpp"
#include "variants/catalogue.hpp"

namespace {

struct SmallLatticeModel01 {
  static constexpr bool kEcho = true;
  static quillon::variants::FirstGenerationEngine build(const quillon::Cli& cli) {
    return quillon::variants::FirstGenerationEngine::new_g(
        quillon::random::SeededGenerator(cli.seed), quillon::system::grid::VectorStorage(64),
        cli.max_particles, cli.stick_probability);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return quillon::run_program<SmallLatticeModel01>(argc, argv);
}

// lattice-model-04 and lattice-model-05: one assembly, built as both programs.
#include "main/program.hpp"
#include "variants/catalogue.hpp"

int main(int argc, char** argv) {
  return quillon::run_program<quillon::variants::LatticeModel04>(argc, argv);
}

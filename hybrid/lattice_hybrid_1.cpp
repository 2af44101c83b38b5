// lattice-hybrid-1: the reference engine over the storage library, tracing every step.
#include "FrontEnd.hpp"
#include "HybridSystems.hpp"

int main(int argc, char** argv) {
  return reference::runFrontEnd<hybrid::LatticeHybrid1>(argc, argv);
}

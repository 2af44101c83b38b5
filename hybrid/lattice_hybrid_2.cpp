// lattice-hybrid-2: the reference engine over the storage library.
#include "FrontEnd.hpp"
#include "HybridSystems.hpp"

int main(int argc, char** argv) {
  return reference::runFrontEnd<hybrid::LatticeHybrid2>(argc, argv);
}

// lattice-hybrid-3: the reference engine over the storage library, neighbours by walk.
#include "FrontEnd.hpp"
#include "HybridSystems.hpp"

int main(int argc, char** argv) {
  return reference::runFrontEnd<hybrid::LatticeHybrid3>(argc, argv);
}

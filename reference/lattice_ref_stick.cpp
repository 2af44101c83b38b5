// lattice-ref-stick: the reference engine, freezing a walker with a stick probability per
// occupied neighbour.
#include "FrontEnd.hpp"
#include "Programs.hpp"

int main(int argc, char** argv) {
  return reference::runFrontEnd<reference::LatticeRefStick>(argc, argv);
}

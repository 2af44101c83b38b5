// lattice-ref: the reference engine, freezing a walker at its first occupied neighbour.
#include "FrontEnd.hpp"
#include "Programs.hpp"

int main(int argc, char** argv) {
  return reference::runFrontEnd<reference::LatticeRef>(argc, argv);
}

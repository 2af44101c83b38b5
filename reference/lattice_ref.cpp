// lattice-ref: the reference engine, freezing a walker at its first occupied neighbour.
#include "DLASystem.hpp"
#include "FrontEnd.hpp"

int main(int argc, char** argv) {
  return reference::runFrontEnd<reference::DLASystem<>>(argc, argv);
}

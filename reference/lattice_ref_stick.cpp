// lattice-ref-stick: the reference engine, freezing a walker with a stick probability per
// occupied neighbour.
#include "DLASystem.hpp"
#include "FrontEnd.hpp"

int main(int argc, char** argv) {
  return reference::runFrontEnd<reference::DLASystem<reference::ProbabilisticStick>>(argc, argv);
}

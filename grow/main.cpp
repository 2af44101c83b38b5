// lattice-grow: large clusters with accelerated walks (front_end.hpp).
#include "front_end.hpp"

int main(int argc, char** argv) {
  return grow::run_program(argc, argv);
}

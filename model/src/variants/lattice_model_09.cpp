/*
 * Runs Engine09 on the thread's own generator, ignoring `seed`, without the "Running: " line.
 */
#include "main/program.hpp"
#include "variants/catalogue.hpp"

int main(int argc, char** argv) {
  return quillon::run_program<quillon::variants::LatticeModel09>(argc, argv);
}

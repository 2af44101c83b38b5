// In-process runs of the simulation programs of programs.txt: each program's own engine, built
// as its main builds it and run to the end, with the particles handed back instead of written to
// its CSV file. The arguments are read by the programs' own readers, from the text that the
// command line would give.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster.hpp"

namespace latticedla {

// An argument the program refuses; `argument` is its name in run() (program, seed,
// max_particles, stick).
class Refusal : public std::invalid_argument {
 public:
  Refusal(std::string argument, const std::string& message)
      : std::invalid_argument(argument + ": " + message), argument_(std::move(argument)) {}
  const std::string& argument() const { return argument_; }

 private:
  std::string argument_;
};

// The run was stopped by `keep_going`.
class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("the run was stopped") {}
};

struct ProgramRequest {
  std::string program;
  std::string seed;  // the texts of the command line's values
  std::string max_particles;
  std::optional<std::string> stick;  // none: 1 for the programs that take one
};

// Called before every release with the particles so far; false stops the run (Stopped).
using KeepGoing = std::function<bool(std::uint64_t particles)>;

// The names of programs.txt, in its order.
const std::vector<std::string>& program_names();

// Runs the program's engine and returns its particles in the order of its CSV file. Throws
// Refusal for an unknown program or a refused argument, Stopped when keep_going said so. Runs
// one at a time (the reference engines' messages on the error stream are held back meanwhile).
std::vector<dla_tools::Point> run_program(const ProgramRequest& request,
                                          const KeepGoing& keep_going);

}  // namespace latticedla

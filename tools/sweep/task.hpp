// What a sweep is made of: the program it runs, the parameters it varies, and the tasks, one run
// of the program each, that it expands into.
//
// A task's name is made from its parameters, "<program>_seed<S>_stick<P>_size<N>", and is the
// stem of every file the task leaves in the output folder. The stick probability is written in
// the shortest form that reads back as the same double (1, 0.5, 1e-05), and that same text is
// what the program receives, so the name says exactly what ran.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dla_sweep {

// A command-line value the sweep cannot use. what() names the argument and what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a program reads its command line and reports failures.
//   reference: lattice-ref, lattice-ref-stick and the hybrids; a 32-bit signed seed, exit status 1
//              for bad input, "STOP" on the error stream when the run ends at the lattice edge.
//   generic:   lattice-model-01 to -12 and lattice-grow (named options); a 64-bit unsigned seed,
//              a stick probability read as a single-precision number (lattice-grow: double),
//              exit status 2 for a usage error and 101 for a fatal one, a line containing
//              "lattice edge" when the run ends there.
//   other:     any other executable, called like lattice-ref-stick with a 64-bit signed seed.
enum class Family { reference, generic, other };

struct Program {
  std::string name;  // the executable's file name, as task names use it
  std::string path;  // absolute path of the executable
  Family family = Family::other;
  bool takes_stick = true;  // false for lattice-ref, which always sticks
};

// Classifies an executable by its file name.
Program describe_program(const std::string& path);

// Finds the program a sweep runs. A name with a "/" is a path; any other name is looked up beside
// the running lattice-sweep first and then on PATH. Throws UsageError naming the argument.
Program resolve_program(const std::string& argument);

// A seed of a sweep: a whole number from -2^63 to 2^64 - 1, room for the seeds of every family
// (the reference family's 32-bit signed ones, the generic family's 64-bit unsigned ones).
class Seed {
 public:
  constexpr Seed() = default;
  constexpr Seed(std::int64_t value)  // NOLINT: a seed is a number
      : negative_(value < 0),
        magnitude_(value < 0 ? 0 - static_cast<std::uint64_t>(value)
                             : static_cast<std::uint64_t>(value)) {}
  static constexpr Seed above_zero(std::uint64_t value) {
    Seed seed;
    seed.magnitude_ = value;
    return seed;
  }
  // Decimal digits with an optional "-" (and, when `plus` is set, an optional "+"), in range.
  static std::optional<Seed> parse(std::string_view text, bool plus = false);

  bool negative() const { return negative_; }
  std::uint64_t magnitude() const { return magnitude_; }
  // Whether it lies within lo ... hi.
  bool within(std::int64_t lo, std::int64_t hi) const { return Seed(lo) <= *this && *this <= hi; }
  // The next seed; the largest has none and stays.
  Seed next() const;
  // The seeds from this one to `last`, both included, or 0 if there are more than 2^64 - 1.
  std::uint64_t count_to(const Seed& last) const;
  std::string text() const;

  friend bool operator==(const Seed&, const Seed&) = default;
  friend std::strong_ordering operator<=>(const Seed& a, const Seed& b);
  friend std::ostream& operator<<(std::ostream& out, const Seed& seed) {
    return out << seed.text();
  }

 private:
  bool negative_ = false;  // never set for 0
  std::uint64_t magnitude_ = 0;
};

struct SeedRange {
  Seed first;
  Seed last;
};

// "FIRST..LAST" (both included) or a single seed. Throws UsageError naming --seeds.
SeedRange parse_seed_range(std::string_view text);
// Probabilities in (0, 1]. Throws UsageError naming --stick.
std::vector<double> parse_stick_list(const std::vector<std::string>& texts);
// Particle counts of at least 1. Throws UsageError naming --sizes.
std::vector<std::int64_t> parse_size_list(const std::vector<std::string>& texts);

// The seeds of the range that give the program the same run, as groups of two or more in
// increasing order, ordered by their smallest seed. A reference program reduces its 32-bit seed,
// read as unsigned, modulo 2^31 - 1 and takes a remainder of 0 as 1, so 0, 1, -1, -2, 2147483647
// and -2147483648 give one run and every other negative seed -k that of 2147483649 - k. The
// seeded generic programs and any other program give every seed its own run; lattice-model-03
// and 07 to 11 ignore their seed (it only names the task), so no two of their runs are alike.
// The range must lie within what the program takes.
std::vector<std::vector<Seed>> seeds_with_the_same_run(const Program& program,
                                                       const SeedRange& seeds);

struct Sweep {
  Program program;
  SeedRange seeds;
  std::vector<double> sticks;
  std::vector<std::int64_t> sizes;
};

// The largest sweep accepted: more tasks than this is almost certainly a typo in a seed range.
inline constexpr std::uint64_t kMaxTasks = 1'000'000;

struct Task {
  std::string name;     // file stem in the output folder
  std::string program;  // Program::name
  std::string path;     // Program::path
  bool takes_stick = true;
  Seed seed;
  double stick = 1.0;
  std::int64_t size = 0;
};

// Checks the values against what the program accepts (seed range of its family, lattice-ref only
// at stick 1, a stick probability the program reads as above 0, 32-bit sizes for the reference
// family, the task count, no two seeds that give the same run) and expands them: sizes in
// the order given, then sticks in the order given, then seeds in increasing order; duplicates in a
// list are dropped. Throws UsageError naming the argument.
std::vector<Task> expand(const Sweep& sweep);

std::string task_name(std::string_view program, const Seed& seed, double stick, std::int64_t size);

// The stick probability as the task name and the program see it.
std::string stick_text(double stick);

// The program's arguments (without the program name) for a run that writes `csv_path`.
std::vector<std::string> task_arguments(const Task& task, const std::string& csv_path);

// A task as one JSON object (the task-file line, and the start of a manifest line) and back.
JsonObject task_json(const Task& task);
// Throws JsonError for a missing field and for a name that could leave the folder.
Task task_from_json(const JsonFields& fields);

}  // namespace dla_sweep

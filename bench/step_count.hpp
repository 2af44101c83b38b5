// The monitor of a measured run: it never stops the run and keeps the step count that the run
// reports at each release.
#pragma once

#include <cstdint>

namespace dla_bench {

struct StepCount {
  std::uint64_t steps = 0;
  bool at_release(std::uint64_t, double, std::uint64_t stepsSoFar) {
    steps = stepsSoFar;
    return true;
  }
};

}  // namespace dla_bench

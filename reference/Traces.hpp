// Step traces: what the engine writes for every step a walker attempts.
#pragma once

namespace reference {

// The reference programs trace nothing.
struct NoTrace {
  static void step(const double*) {}
};

}  // namespace reference

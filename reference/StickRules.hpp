// The two stick rules of the reference engine.
//
// A stick rule decides whether a walker that has just stepped freezes, and whether the engine
// reports a refused step. AlwaysStick freezes at any occupied neighbour and draws nothing;
// ProbabilisticStick draws one random01 per occupied neighbour, in direction order, and freezes
// at the first draw below stickProbability.
#pragma once

namespace reference {

struct AlwaysStick {
  static constexpr bool kHasProbability = false;
  static constexpr bool kReportsRefusal = true;  // "reject " lines on the error stream
};

struct ProbabilisticStick {
  static constexpr bool kHasProbability = true;
  static constexpr bool kReportsRefusal = false;
};

}  // namespace reference

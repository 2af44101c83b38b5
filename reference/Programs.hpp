// The reference programs' engines, by the programs' names (programs.txt): what their mains run
// and what an in-process run of a program builds.
#pragma once

#include "DLASystem.hpp"
#include "StickRules.hpp"

namespace reference {

using LatticeRef = DLASystem<>;
using LatticeRefStick = DLASystem<ProbabilisticStick>;

}  // namespace reference

// The three hybrid engines: the reference engine in its stick-probability form, with the lattice
// and the walker's step in the storage library.
#pragma once

#include "DLASystem.hpp"
#include "LibraryLattice.hpp"
#include "StdoutTrace.hpp"

namespace hybrid {

using reference::DLASystem;
using reference::NoTrace;
using reference::ProbabilisticStick;

using Hybrid1 = DLASystem<ProbabilisticStick, LibraryLattice<NeighbourBySetPos>, StdoutTrace>;
using Hybrid2 = DLASystem<ProbabilisticStick, LibraryLattice<NeighbourBySetPos>, NoTrace>;
using Hybrid3 = DLASystem<ProbabilisticStick, LibraryLattice<NeighbourByWalk>, NoTrace>;

// By the programs' names (programs.txt).
using LatticeHybrid1 = Hybrid1;
using LatticeHybrid2 = Hybrid2;
using LatticeHybrid3 = Hybrid3;

}  // namespace hybrid

// The one door into the engines' private state: the engines befriend `internal::engine_access`,
// which only the engine tests define, to set up states (a walker beside the cluster, a kill
// circle near the lattice edge) that would otherwise take thousands of scripted draws to reach.
// Nothing in the programs defines or uses it.
#pragma once

namespace quillon::system::model::internal {

struct engine_access;

}  // namespace quillon::system::model::internal

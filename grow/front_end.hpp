// The lattice-grow program: its command line, its files and its exit statuses.
//
//   0    the cluster is complete and written
//   1    a file could not be written or read: the output (found before the run), a checkpoint, or
//        the file given to --resume
//   2    usage error: an unknown option, a missing or malformed value (the message names it)
//   3    --resume refused: not a checkpoint, a damaged one, or one of another model, seed or
//        stick probability
//   4    out of memory during the run, in any of its threads, or the threads could not start:
//        nothing is written and the last periodic checkpoint stays as it was
//   130  interrupted by SIGINT, 143 by SIGTERM, 129 by SIGHUP: the particles so far are written
//        as a finished run would write them, and a checkpoint to continue from
#pragma once

#include <string>
#include <vector>

#include "growth.hpp"

namespace grow {

inline constexpr int kFileStatus = 1;
inline constexpr int kUsageStatus = 2;
inline constexpr int kCheckpointStatus = 3;
inline constexpr int kFailureStatus = 4;

int run_program(int argc, char** argv);

}  // namespace grow

// Checkpoints of a run: the model, seed and stick probability, and the particles so far.
//
// A run is a deterministic function of its parameters, and each particle depends only on those
// before it, so the particles are the whole state: a resumed run rebuilds the lattice and the
// circles from them and continues with the next particle's own stream, giving the same file as a
// run that was never stopped.
//
// Layout, little-endian: "LGROWCK1", u32 format version (1), u32 model (0 free, 1 reference),
// u64 seed, f64 stick probability, u64 particle count, count x (i32 x, i32 y), then the 64-bit
// FNV-1a hash of every byte before it. Written to a temporary file beside the target and renamed,
// so a power cut leaves the previous checkpoint whole.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "growth.hpp"

namespace grow {

struct Checkpoint {
  Model model = Model::free;
  std::uint64_t seed = 0;
  double stick = 1.0;
  std::vector<Site> particles;
};

// A file that is not a whole checkpoint of this program. what() says why.
class CheckpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The checkpoint of a run's particles, handed to `sink` piece by piece (a checkpoint of 10^8
// particles is never held in memory beside the particles).
void stream_checkpoint(Model model, std::uint64_t seed, double stick,
                       const std::vector<Site>& particles,
                       const std::function<void(const char*, std::size_t)>& sink);
std::string encode_checkpoint(const Checkpoint& checkpoint);
// Reads up to `size` bytes into `into` and says how many (0 only at the end).
using Source = std::function<std::size_t(char* into, std::size_t size)>;
// The checkpoint of `size` bytes that `source` hands over, held in memory only as its particles
// (a checkpoint of 10^9 particles is never held beside them). Throws CheckpointError for a damaged
// or foreign one.
// `room`: the particles its list is made room for, if more than it holds (see Growth::resume).
Checkpoint decode_checkpoint(const Source& source, std::uint64_t size, std::size_t room = 0);
Checkpoint decode_checkpoint(const std::string& bytes);

}  // namespace grow

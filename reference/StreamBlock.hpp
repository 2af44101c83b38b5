// StreamBlock: the MINSTD stream generated ahead, one block at a time.
//
// A block holds the next kSize outputs after a given state, each stored as u = output - 1 (the
// form in which every draw uses it), together with the sorted positions of the outputs that a
// direction draw may reject (u >= kRejectBound, about 1 in 32,000), so that a walk can run
// between two of them without testing each output. The values and their order are those of the
// plain recurrence state <- 48271 * state mod (2^31 - 1); only the way they are computed varies:
//
//   Plain     the recurrence itself, one output after the other (the straightforward path)
//   Portable  interleaved lanes with multiplier 48271^L mod m and a Mersenne reduction: SSE2
//             (the x86-64 baseline) in 32 lanes, or 16 lanes of plain 64-bit arithmetic elsewhere
//   Avx2      the same in 256-bit vectors
//   Avx512    the same in 512-bit vectors
//
// The vector kernels are compiled with target attributes and picked at run time by what the
// processor supports; Portable is always there.
#pragma once

#include <cstdint>
#include <string_view>

namespace reference {

enum class StreamKernel { Plain, Portable, Avx2, Avx512 };

struct StreamBlock {
  static constexpr std::uint32_t kSize = 2048;
  static constexpr std::uint32_t kModulus = 2147483647u;  // 2^31 - 1
  static constexpr std::uint32_t kMultiplier = 48271u;
  // The lower of the two rejection bounds of a direction draw: an output whose u reaches it may
  // be redrawn (the first output of a draw from 2147450880, the second from 2147418112).
  static constexpr std::uint32_t kRejectBound = 32767u * 65536u;

  // Fills u with the kSize outputs that follow `state`, and special with the positions of the
  // outputs whose u reaches kRejectBound, in increasing order, followed by kSize. Returns the
  // number of such positions.
  using Fill = std::uint32_t (*)(std::uint32_t state, std::uint32_t* u, std::uint32_t* special);

  static Fill fill(StreamKernel kernel);
  static bool supported(StreamKernel kernel);
  // The fastest kernel that this processor supports.
  static StreamKernel best();
  static std::string_view name(StreamKernel kernel);
};

}  // namespace reference

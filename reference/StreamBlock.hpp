// StreamBlock: the kernels that generate the MINSTD stream ahead.
//
// The stream is kept as u = output - 1 (the form in which every draw uses it). Output i + kLag
// follows from output i alone, by the multiplier 48271^kLag mod m, so a kernel extends the stream
// by `count` outputs from the kLag outputs before them, in independent lanes, and notes the
// positions of the outputs that a direction draw may reject (u >= kRejectBound, about 1 in
// 32,000), so that a walk can run between two of them without testing each output. The values and
// their order are those of the plain recurrence state <- 48271 * state mod (2^31 - 1); only the
// way they are computed varies:
//
//   Plain     the recurrence itself, one output after the other (the straightforward path)
//   Portable  lanes with a Mersenne reduction instead of a division: SSE2 (the x86-64 baseline),
//             or plain 64-bit arithmetic elsewhere
//   Avx2      the same in 256-bit vectors
//   Avx512    the same in 512-bit vectors
//
// The kernels come from the instruction-set registry (walk/isa.hpp): picked at run time by what
// the processor supports, Portable always there.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "walk/isa.hpp"

namespace reference {

struct StreamBlock {
  static constexpr std::uint32_t kModulus = 2147483647u;  // 2^31 - 1
  static constexpr std::uint32_t kMultiplier = 48271u;
  static constexpr std::uint32_t kLag = 64;
  // The lower of the two rejection bounds of a direction draw: an output whose u reaches it may
  // be redrawn (the first output of a draw from 2147450880, the second from 2147418112).
  static constexpr std::uint32_t kRejectBound = 32767u * 65536u;

  // Writes u[0, count) (count a multiple of kLag) from u[-kLag, 0), and appends to `special` the
  // positions base + i of the new outputs whose u reaches kRejectBound, in increasing order.
  // Returns the number appended.
  using Extend = std::uint32_t (*)(std::uint32_t* u, std::uint32_t count, std::uint32_t* special,
                                   std::uint32_t base);

  // The first kLag outputs after `state` into u[0, kLag), with their special positions as above.
  static std::uint32_t start(std::uint32_t state, std::uint32_t* u, std::uint32_t* special,
                             std::uint32_t base);

  // The kernel of an instruction set, or the portable one where the processor lacks it.
  static Extend extend(dla_walk::Isa isa);
  // The plain recurrence, one output after the other: the straightforward path.
  static Extend plain();

  // The plain recurrence and the kernel of every instruction set this processor supports, named.
  struct Kernel {
    std::string_view name;
    Extend extend;
  };
  static std::vector<Kernel> kernels();
};

}  // namespace reference

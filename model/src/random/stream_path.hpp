// StreamPath: the instruction sets that the engines' streams of draws generated ahead can use.
//
//   Portable  plain C++, always there
//   Avx2      256-bit vectors
//   Avx512    512-bit vectors (F, BW, DQ and VL)
//
// Every path gives the same values in the same order; they differ only in speed. The vector
// kernels are compiled with target attributes and chosen at run time by what the processor offers.
#pragma once

#include <string_view>

namespace quillon::random {

enum class StreamPath { Portable, Avx2, Avx512 };

inline constexpr StreamPath kStreamPaths[] = {StreamPath::Portable, StreamPath::Avx2,
                                              StreamPath::Avx512};

[[nodiscard]] inline bool stream_path_supported(StreamPath path) {
  switch (path) {
    case StreamPath::Portable:
      return true;
#if defined(__x86_64__)
    case StreamPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case StreamPath::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

// The fastest path this processor supports.
[[nodiscard]] inline StreamPath best_stream_path() {
  static const StreamPath best = stream_path_supported(StreamPath::Avx512) ? StreamPath::Avx512
                                 : stream_path_supported(StreamPath::Avx2) ? StreamPath::Avx2
                                                                           : StreamPath::Portable;
  return best;
}

[[nodiscard]] constexpr std::string_view stream_path_name(StreamPath path) {
  switch (path) {
    case StreamPath::Portable:
      return "portable";
    case StreamPath::Avx2:
      return "avx2";
    case StreamPath::Avx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace quillon::random

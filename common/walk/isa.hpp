// The instruction sets that the fast paths' kernels come in, in one registry for both engine
// families: the enum, how a processor is asked for each, their names, the one attribute that
// compiles a function for one of them, and a table of kernels per kernel family.
//
//   Portable  plain C++ and the compiler's generic vectors: built on every processor, always there
//   Avx2      256-bit vectors (x86-64 only)
//   Avx512    512-bit vectors, F, BW, DQ and VL (x86-64 only)
//
// Every kernel of a family gives the same values in the same order; they differ only in speed.
// A kernel for a wider set is compiled with DLA_TARGET(Set) and chosen at run time by what the
// processor offers. Off x86-64 only the portable kernels exist, and every file still builds.
//
// Adding an instruction set: a name in `Isa` and `kIsas`, its line in DLA_TARGET_FEATURES_...,
// isa_supported and isa_name below, then one entry in each family's KernelTable.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#if defined(__x86_64__)
#define DLA_X86_KERNELS 1
#else
#define DLA_X86_KERNELS 0
#endif

// The attribute that compiles a function for an instruction set: DLA_TARGET(Avx2).
#define DLA_TARGET_FEATURES_Avx2 "avx2"
#define DLA_TARGET_FEATURES_Avx512 "avx512f,avx512bw,avx512dq,avx512vl"
#define DLA_TARGET(isa) __attribute__((target(DLA_TARGET_FEATURES_##isa)))

// A kernel's entry in a KernelTable: the function where it is built, nothing elsewhere.
#if DLA_X86_KERNELS
#define DLA_X86_KERNEL(kernel) kernel
#else
#define DLA_X86_KERNEL(kernel) nullptr
#endif

namespace dla_walk {

enum class Isa { Portable, Avx2, Avx512 };

inline constexpr Isa kIsas[] = {Isa::Portable, Isa::Avx2, Isa::Avx512};
inline constexpr std::size_t kIsaCount = std::size(kIsas);

// Whether this processor runs the instruction set (and this build has its kernels).
[[nodiscard]] inline bool isa_supported(Isa isa) {
  switch (isa) {
    case Isa::Portable:
      return true;
#if DLA_X86_KERNELS
    case Isa::Avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

// The widest instruction set this processor supports.
[[nodiscard]] inline Isa best_isa() {
  static const Isa best = isa_supported(Isa::Avx512) ? Isa::Avx512
                          : isa_supported(Isa::Avx2) ? Isa::Avx2
                                                     : Isa::Portable;
  return best;
}

[[nodiscard]] constexpr std::string_view isa_name(Isa isa) {
  constexpr std::string_view kNames[] = {"portable", "avx2", "avx512"};
  static_assert(std::size(kNames) == kIsaCount);
  return kNames[static_cast<std::size_t>(isa)];
}

// One kernel family's kernels, in the order of kIsas (DLA_X86_KERNEL for the x86-64 ones). `pick`
// gives the kernel of an instruction set, or the portable one where the processor lacks it.
template <class Kernel>
struct KernelTable {
  std::array<Kernel, kIsaCount> kernels;

  [[nodiscard]] Kernel pick(Isa isa) const {
    const Kernel kernel = kernels[static_cast<std::size_t>(isa)];
    return kernel != nullptr && isa_supported(isa) ? kernel : kernels[0];
  }
};

}  // namespace dla_walk

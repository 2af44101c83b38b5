// The x86-64 vector intrinsics, for the files that define kernels for the wider instruction sets
// (isa.hpp). Elsewhere it includes nothing: those kernels are not built there.
#pragma once

#include "walk/isa.hpp"

#if DLA_X86_KERNELS
// GCC 12 warns that its own AVX-512 headers read an uninitialised value inside _mm512_set1_* and
// similar (a placeholder operand that the instruction ignores).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

// The kernels that fill a StreamBlock. All of them compute the same values: lane k of a kernel
// with L lanes holds the output k + 1, k + 1 + L, k + 1 + 2L, ... after the starting state, and
// steps by the multiplier 48271^L mod m. A product p < 2^62 is reduced by the Mersenne identity
// 2^31 = 1 (mod m): r = (p & m) + (p >> 31) lies below 2m + 1 and is never m or 2m (m is prime and
// divides no product of two nonzero residues), so one conditional subtraction of m finishes it.
#include "StreamBlock.hpp"

// GCC 12 warns that its own AVX-512 headers read an uninitialised value inside _mm512_set1_*
// (a placeholder operand that the instruction ignores).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <array>
#include <cstddef>

namespace reference {

namespace {

constexpr std::uint64_t kM = StreamBlock::kModulus;
constexpr std::uint32_t kBound = StreamBlock::kRejectBound;
constexpr std::uint32_t kSize = StreamBlock::kSize;

constexpr std::uint32_t mulmod(std::uint64_t x, std::uint64_t c) {
  const std::uint64_t p = x * c;
  const std::uint64_t r = (p & kM) + (p >> 31);
  return static_cast<std::uint32_t>(r >= kM ? r - kM : r);
}

// 48271^k mod m for k = 1 ... 64, at index k - 1.
constexpr std::array<std::uint32_t, 64> kPowers = [] {
  std::array<std::uint32_t, 64> powers{};
  std::uint64_t value = 1;
  for (std::size_t k = 0; k < powers.size(); ++k) {
    value = value * StreamBlock::kMultiplier % kM;
    powers[k] = static_cast<std::uint32_t>(value);
  }
  return powers;
}();

// The positions in u[from, from + count) that reach the rejection bound, appended to special.
std::uint32_t collect(const std::uint32_t* u, std::uint32_t from, std::uint32_t count,
                      std::uint32_t* special, std::uint32_t found) {
  for (std::uint32_t i = from; i < from + count; ++i) {
    if (u[i] >= kBound) special[found++] = i;
  }
  return found;
}

std::uint32_t fillPlain(std::uint32_t state, std::uint32_t* u, std::uint32_t* special) {
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < kSize; ++i) {
    state = static_cast<std::uint32_t>(static_cast<std::uint64_t>(state) *
                                       StreamBlock::kMultiplier % kM);
    u[i] = state - 1;
    if (u[i] >= kBound) special[found++] = i;
  }
  special[found] = kSize;
  return found;
}

#if defined(__SSE2__)

// The portable kernel on x86-64, whose baseline instruction set includes SSE2: four 32-bit lanes
// per vector. Without SSE4.1's unsigned minimum, the conditional subtraction reads the sign of
// r - m (r <= 2m < 2^32, and r - m is negative as a signed value exactly when r < m).
inline __m128i mulmod128(__m128i x, __m128i c) {
  const __m128i m64 = _mm_set1_epi64x(static_cast<long long>(kM));
  const __m128i m32 = _mm_set1_epi32(static_cast<int>(kM));
  const __m128i even = _mm_mul_epu32(x, c);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(c, 32));
  const __m128i re = _mm_add_epi64(_mm_and_si128(even, m64), _mm_srli_epi64(even, 31));
  const __m128i ro = _mm_add_epi64(_mm_and_si128(odd, m64), _mm_srli_epi64(odd, 31));
  const __m128i r = _mm_or_si128(re, _mm_slli_epi64(ro, 32));
  const __m128i t = _mm_sub_epi32(r, m32);
  return _mm_add_epi32(t, _mm_and_si128(_mm_srai_epi32(t, 31), m32));
}

std::uint32_t fillPortable(std::uint32_t state, std::uint32_t* u, std::uint32_t* special) {
  constexpr std::uint32_t kVectors = 8;
  constexpr std::uint32_t kLanes = 4 * kVectors;
  const __m128i step = _mm_set1_epi32(static_cast<int>(kPowers[kLanes - 1]));
  const __m128i one = _mm_set1_epi32(1);
  const __m128i bound = _mm_set1_epi32(static_cast<int>(kBound - 1));
  const __m128i start = _mm_set1_epi32(static_cast<int>(state));
  __m128i lane[kVectors];
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    lane[v] = mulmod128(start, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kPowers[4 * v])));
  }
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < kSize; i += kLanes) {
    __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
    for (std::uint32_t v = 0; v < kVectors; ++v) {
      const __m128i value = _mm_sub_epi32(lane[v], one);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i + 4 * v), value);
      any = _mm_or_si128(any, _mm_cmpgt_epi32(value, bound));
      lane[v] = mulmod128(lane[v], step);
    }
    if (_mm_movemask_epi8(any) != 0) found = collect(u, i, kLanes, special, found);
  }
  special[found] = kSize;
  return found;
}

#else

// The portable kernel in plain C++: 16 interleaved lanes of 64-bit arithmetic.
std::uint32_t fillPortable(std::uint32_t state, std::uint32_t* u, std::uint32_t* special) {
  constexpr std::uint32_t kLanes = 16;
  constexpr std::uint64_t kStep = kPowers[kLanes - 1];
  std::uint64_t lane[kLanes];
  for (std::uint32_t k = 0; k < kLanes; ++k) lane[k] = mulmod(state, kPowers[k]);
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < kSize; i += kLanes) {
    std::uint32_t any = 0;
    for (std::uint32_t k = 0; k < kLanes; ++k) {
      const auto value = static_cast<std::uint32_t>(lane[k]) - 1;
      u[i + k] = value;
      any |= static_cast<std::uint32_t>(value >= kBound);
      lane[k] = mulmod(lane[k], kStep);
    }
    if (any != 0) found = collect(u, i, kLanes, special, found);
  }
  special[found] = kSize;
  return found;
}

#endif

#if defined(__x86_64__) || defined(__i386__)

#define DLA_TARGET_AVX2 __attribute__((target("avx2")))
#define DLA_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// x * c mod m in each 32-bit lane: the even lanes by one 32 x 32 -> 64-bit multiply, the odd
// lanes by another on the upper halves, both reduced and merged back into 32-bit lanes.
DLA_TARGET_AVX2 inline __m256i mulmod256(__m256i x, __m256i c) {
  const __m256i m64 = _mm256_set1_epi64x(static_cast<long long>(kM));
  const __m256i m32 = _mm256_set1_epi32(static_cast<int>(kM));
  const __m256i even = _mm256_mul_epu32(x, c);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(c, 32));
  const __m256i re = _mm256_add_epi64(_mm256_and_si256(even, m64), _mm256_srli_epi64(even, 31));
  const __m256i ro = _mm256_add_epi64(_mm256_and_si256(odd, m64), _mm256_srli_epi64(odd, 31));
  const __m256i r = _mm256_or_si256(re, _mm256_slli_epi64(ro, 32));
  return _mm256_min_epu32(r, _mm256_sub_epi32(r, m32));
}

DLA_TARGET_AVX2 std::uint32_t fillAvx2(std::uint32_t state, std::uint32_t* u,
                                       std::uint32_t* special) {
  constexpr std::uint32_t kVectors = 4;
  constexpr std::uint32_t kLanes = 8 * kVectors;
  const __m256i step = _mm256_set1_epi32(static_cast<int>(kPowers[kLanes - 1]));
  const __m256i one = _mm256_set1_epi32(1);
  // u >= kBound for u < 2^31 is a signed comparison with kBound - 1.
  const __m256i bound = _mm256_set1_epi32(static_cast<int>(kBound - 1));
  const __m256i start = _mm256_set1_epi32(static_cast<int>(state));
  __m256i lane[kVectors];
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    lane[v] =
        mulmod256(start, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&kPowers[8 * v])));
  }
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < kSize; i += kLanes) {
    __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (std::uint32_t v = 0; v < kVectors; ++v) {
      const __m256i value = _mm256_sub_epi32(lane[v], one);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i + 8 * v), value);
      any = _mm256_or_si256(any, _mm256_cmpgt_epi32(value, bound));
      lane[v] = mulmod256(lane[v], step);
    }
    if (!_mm256_testz_si256(any, any)) found = collect(u, i, kLanes, special, found);
  }
  special[found] = kSize;
  return found;
}

DLA_TARGET_AVX512 inline __m512i mulmod512(__m512i x, __m512i c) {
  const __m512i m64 = _mm512_set1_epi64(static_cast<long long>(kM));
  const __m512i m32 = _mm512_set1_epi32(static_cast<int>(kM));
  const __m512i even = _mm512_mul_epu32(x, c);
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), _mm512_srli_epi64(c, 32));
  const __m512i re = _mm512_add_epi64(_mm512_and_si512(even, m64), _mm512_srli_epi64(even, 31));
  const __m512i ro = _mm512_add_epi64(_mm512_and_si512(odd, m64), _mm512_srli_epi64(odd, 31));
  const __m512i r = _mm512_or_si512(re, _mm512_slli_epi64(ro, 32));
  return _mm512_min_epu32(r, _mm512_sub_epi32(r, m32));
}

DLA_TARGET_AVX512 std::uint32_t fillAvx512(std::uint32_t state, std::uint32_t* u,
                                           std::uint32_t* special) {
  constexpr std::uint32_t kVectors = 4;
  constexpr std::uint32_t kLanes = 16 * kVectors;
  const __m512i step = _mm512_set1_epi32(static_cast<int>(kPowers[kLanes - 1]));
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i bound = _mm512_set1_epi32(static_cast<int>(kBound));
  const __m512i start = _mm512_set1_epi32(static_cast<int>(state));
  __m512i lane[kVectors];
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    lane[v] = mulmod512(start, _mm512_loadu_si512(&kPowers[16 * v]));
  }
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < kSize; i += kLanes) {
    __mmask16 any = 0;
#pragma GCC unroll 4
    for (std::uint32_t v = 0; v < kVectors; ++v) {
      const __m512i value = _mm512_sub_epi32(lane[v], one);
      _mm512_storeu_si512(u + i + 16 * v, value);
      any |= _mm512_cmpge_epu32_mask(value, bound);
      lane[v] = mulmod512(lane[v], step);
    }
    if (any != 0) found = collect(u, i, kLanes, special, found);
  }
  special[found] = kSize;
  return found;
}

#endif

}  // namespace

StreamBlock::Fill StreamBlock::fill(StreamKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
    case StreamKernel::Avx512:
      if (supported(kernel)) return fillAvx512;
      break;
    case StreamKernel::Avx2:
      if (supported(kernel)) return fillAvx2;
      break;
#endif
    case StreamKernel::Plain:
      return fillPlain;
    default:
      break;
  }
  return fillPortable;
}

bool StreamBlock::supported(StreamKernel kernel) {
  switch (kernel) {
    case StreamKernel::Plain:
    case StreamKernel::Portable:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case StreamKernel::Avx2:
      return __builtin_cpu_supports("avx2");
    case StreamKernel::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

StreamKernel StreamBlock::best() {
  static const StreamKernel kBest = supported(StreamKernel::Avx512) ? StreamKernel::Avx512
                                    : supported(StreamKernel::Avx2) ? StreamKernel::Avx2
                                                                    : StreamKernel::Portable;
  return kBest;
}

std::string_view StreamBlock::name(StreamKernel kernel) {
  switch (kernel) {
    case StreamKernel::Plain:
      return "plain";
    case StreamKernel::Portable:
      return "portable";
    case StreamKernel::Avx2:
      return "avx2";
    case StreamKernel::Avx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace reference

#pragma GCC diagnostic pop

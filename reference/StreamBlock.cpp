// The kernels that extend the stream. All of them compute the same values: output i + kLag is
// output i times 48271^kLag mod m. A product p < 2^62 is reduced by the Mersenne identity
// 2^31 = 1 (mod m): r = (p & m) + (p >> 31) lies below 2m + 1 and is never m or 2m (m is prime and
// divides no product of two nonzero residues), so one conditional subtraction of m finishes it.
// The vector kernels keep no lane state: each vector of new outputs comes from the vector kLag
// outputs before it.
#include "StreamBlock.hpp"

#include <cstddef>
#include <cstring>

#include "walk/intrinsics.hpp"

namespace reference {

namespace {

constexpr std::uint64_t kM = StreamBlock::kModulus;
constexpr std::uint32_t kBound = StreamBlock::kRejectBound;
constexpr std::uint32_t kLag = StreamBlock::kLag;

constexpr std::uint32_t powMod(std::uint64_t base, std::uint32_t exponent) {
  std::uint64_t result = 1;
  for (std::uint32_t k = 0; k < exponent; ++k) result = result * base % kM;
  return static_cast<std::uint32_t>(result);
}
constexpr std::uint32_t kStep = powMod(StreamBlock::kMultiplier, kLag);

// The positions in u[from, from + count) that reach the rejection bound, appended as base + i.
std::uint32_t collect(const std::uint32_t* u, std::uint32_t from, std::uint32_t count,
                      std::uint32_t* special, std::uint32_t found, std::uint32_t base) {
  for (std::uint32_t i = from; i < from + count; ++i) {
    if (u[i] >= kBound) special[found++] = base + i;
  }
  return found;
}

std::uint32_t extendPlain(std::uint32_t* u, std::uint32_t count, std::uint32_t* special,
                          std::uint32_t base) {
  std::uint32_t state = u[-1] + 1;
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    state = static_cast<std::uint32_t>(static_cast<std::uint64_t>(state) *
                                       StreamBlock::kMultiplier % kM);
    u[i] = state - 1;
    if (u[i] >= kBound) special[found++] = base + i;
  }
  return found;
}

// The portable kernel, in 128-bit vectors of the compiler's own vector extension (SSE2 on x86-64,
// the vector unit or plain words elsewhere): four 32-bit lanes per vector, the products of the
// lanes in the two halves of each 64-bit element formed apart, each reduced as above.
using U32x4 [[gnu::vector_size(16)]] = std::uint32_t;
using U64x2 [[gnu::vector_size(16)]] = std::uint64_t;

std::uint32_t extendPortable(std::uint32_t* u, std::uint32_t count, std::uint32_t* special,
                             std::uint32_t base) {
  const U64x2 step = {kStep, kStep};
  const U64x2 m64 = {kM, kM};
  const U64x2 low = {0xFFFFFFFFu, 0xFFFFFFFFu};
  const U32x4 m32 = {static_cast<std::uint32_t>(kM), static_cast<std::uint32_t>(kM),
                     static_cast<std::uint32_t>(kM), static_cast<std::uint32_t>(kM)};
  const U32x4 one = {1, 1, 1, 1};
  const U32x4 bound = {kBound, kBound, kBound, kBound};
  const std::uint32_t* const lagged = u - kLag;
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < count; i += 16) {
    U32x4 any = {};
#pragma GCC unroll 4
    for (std::uint32_t v = 0; v < 16; v += 4) {
      U32x4 x;
      std::memcpy(&x, lagged + i + v, sizeof x);
      x += one;
      const U64x2 wide = reinterpret_cast<U64x2>(x);
      const U64x2 first = (wide & low) * step;
      const U64x2 second = (wide >> 32) * step;
      const U64x2 r = ((first & m64) + (first >> 31)) | (((second & m64) + (second >> 31)) << 32);
      U32x4 reduced = reinterpret_cast<U32x4>(r);
      reduced -= m32 & reinterpret_cast<U32x4>(reduced >= m32);
      const U32x4 value = reduced - one;
      std::memcpy(u + i + v, &value, sizeof value);
      any |= reinterpret_cast<U32x4>(value >= bound);
    }
    if ((any[0] | any[1] | any[2] | any[3]) != 0) found = collect(u, i, 16, special, found, base);
  }
  return found;
}

#if DLA_X86_KERNELS

// The skeleton of the wide kernels: the 64 lanes stay in registers, as outputs plus one, through
// the whole extension, each vector of new outputs coming from the vector kLag outputs before it.
// Lanes gives a vector type V of kWidth lanes, a type Any, and in its instruction set:
//   load(x, from)         x = from[0, kWidth) + 1
//   advance(x)            x = x * 48271^kLag mod m in every lane
//   store(to, x, any)     to[0, kWidth) = x - 1, noting in `any` whether one reaches kRejectBound
//   found(any)            whether one did
// It is compiled into each kernel whole (flatten), in that kernel's instruction set.
template <class Lanes>
inline std::uint32_t extendLanes(const Lanes& lanes, std::uint32_t* u, std::uint32_t count,
                                 std::uint32_t* special, std::uint32_t base) {
  constexpr std::uint32_t kWidth = Lanes::kWidth;
  constexpr std::uint32_t kVectors = kLag / kWidth;
  typename Lanes::V lane[kVectors];
  for (std::uint32_t v = 0; v < kVectors; ++v) lanes.load(lane[v], u + kWidth * v - kLag);
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < count; i += kLag) {
    typename Lanes::Any any{};
#pragma GCC unroll 8
    for (std::uint32_t v = 0; v < kVectors; ++v) {
      lanes.advance(lane[v]);
      lanes.store(u + i + kWidth * v, lane[v], any);
    }
    if (lanes.found(any)) found = collect(u, i, kLag, special, found, base);
  }
  return found;
}

// Eight lanes per 256-bit vector: the even and the odd lanes multiplied apart, each product
// reduced as above, the results interleaved again.
struct Avx2Lanes {
  using V = __m256i;
  using Any = __m256i;
  static constexpr std::uint32_t kWidth = 8;
  __m256i step, one, m64, m32, bound;

  DLA_TARGET(Avx2)
  Avx2Lanes()
      : step(_mm256_set1_epi32(static_cast<int>(kStep))),
        one(_mm256_set1_epi32(1)),
        m64(_mm256_set1_epi64x(static_cast<long long>(kM))),
        m32(_mm256_set1_epi32(static_cast<int>(kM))),
        // u >= kBound for u < 2^31 is a signed comparison with kBound - 1.
        bound(_mm256_set1_epi32(static_cast<int>(kBound - 1))) {}
  DLA_TARGET(Avx2) void load(V& x, const std::uint32_t* from) const {
    x = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), one);
  }
  DLA_TARGET(Avx2) void advance(V& x) const {
    const __m256i even = _mm256_mul_epu32(x, step);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), step);
    const __m256i re = _mm256_add_epi64(_mm256_and_si256(even, m64), _mm256_srli_epi64(even, 31));
    const __m256i ro = _mm256_add_epi64(_mm256_and_si256(odd, m64), _mm256_srli_epi64(odd, 31));
    const __m256i r = _mm256_or_si256(re, _mm256_slli_epi64(ro, 32));
    x = _mm256_min_epu32(r, _mm256_sub_epi32(r, m32));
  }
  DLA_TARGET(Avx2) void store(std::uint32_t* to, const V& x, Any& any) const {
    const __m256i value = _mm256_sub_epi32(x, one);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), value);
    any = _mm256_or_si256(any, _mm256_cmpgt_epi32(value, bound));
  }
  DLA_TARGET(Avx2) static bool found(const Any& any) { return !_mm256_testz_si256(any, any); }
};

// Sixteen lanes per 512-bit vector. The two products of a vector land in 64-bit lanes as 2p (the
// multiplier doubled): its high half is p >> 31 and its low half, shifted right once, is p & m.
// Two permutes gather the halves of all sixteen lanes.
struct Avx512Lanes {
  using V = __m512i;
  using Any = __mmask16;
  static constexpr std::uint32_t kWidth = 16;
  __m512i step2, one, m32, bound, lowHalves, highHalves;

  DLA_TARGET(Avx512)
  Avx512Lanes()
      : step2(_mm512_set1_epi32(static_cast<int>(2 * kStep))),
        one(_mm512_set1_epi32(1)),
        m32(_mm512_set1_epi32(static_cast<int>(kM))),
        bound(_mm512_set1_epi32(static_cast<int>(kBound))),
        // Lane k of the result: the low or high half of product k, where the even products sit in
        // the first source and the odd ones in the second (index + 16).
        lowHalves(_mm512_set_epi32(30, 14, 28, 12, 26, 10, 24, 8, 22, 6, 20, 4, 18, 2, 16, 0)),
        highHalves(_mm512_set_epi32(31, 15, 29, 13, 27, 11, 25, 9, 23, 7, 21, 5, 19, 3, 17, 1)) {}
  DLA_TARGET(Avx512) void load(V& x, const std::uint32_t* from) const {
    x = _mm512_add_epi32(_mm512_loadu_si512(from), one);
  }
  DLA_TARGET(Avx512) void advance(V& x) const {
    const __m512i even = _mm512_mul_epu32(x, step2);
    const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), step2);
    const __m512i low = _mm512_permutex2var_epi32(even, lowHalves, odd);
    const __m512i high = _mm512_permutex2var_epi32(even, highHalves, odd);
    const __m512i r = _mm512_add_epi32(high, _mm512_srli_epi32(low, 1));
    x = _mm512_min_epu32(r, _mm512_sub_epi32(r, m32));
  }
  DLA_TARGET(Avx512) void store(std::uint32_t* to, const V& x, Any& any) const {
    const __m512i value = _mm512_sub_epi32(x, one);
    _mm512_storeu_si512(to, value);
    any = static_cast<Any>(any | _mm512_cmpge_epu32_mask(value, bound));
  }
  static bool found(Any any) { return any != 0; }
};

[[gnu::flatten]] DLA_TARGET(Avx2) std::uint32_t
    extendAvx2(std::uint32_t* u, std::uint32_t count, std::uint32_t* special, std::uint32_t base) {
  return extendLanes(Avx2Lanes(), u, count, special, base);
}

[[gnu::flatten]] DLA_TARGET(Avx512) std::uint32_t
    extendAvx512(std::uint32_t* u, std::uint32_t count, std::uint32_t* special,
                 std::uint32_t base) {
  return extendLanes(Avx512Lanes(), u, count, special, base);
}

#endif

}  // namespace

std::uint32_t StreamBlock::start(std::uint32_t state, std::uint32_t* u, std::uint32_t* special,
                                 std::uint32_t base) {
  std::uint32_t previous = state;
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < kLag; ++i) {
    previous = static_cast<std::uint32_t>(static_cast<std::uint64_t>(previous) * kMultiplier % kM);
    u[i] = previous - 1;
    if (u[i] >= kBound) special[found++] = base + i;
  }
  return found;
}

StreamBlock::Extend StreamBlock::plain() {
  return extendPlain;
}

StreamBlock::Extend StreamBlock::extend(dla_walk::Isa isa) {
  static constexpr dla_walk::KernelTable<Extend> kKernels{
      {extendPortable, DLA_X86_KERNEL(extendAvx2), DLA_X86_KERNEL(extendAvx512)}};
  return kKernels.pick(isa);
}

std::vector<StreamBlock::Kernel> StreamBlock::kernels() {
  std::vector<Kernel> all{{"plain", extendPlain}};
  for (const dla_walk::Isa isa : dla_walk::kIsas) {
    if (dla_walk::isa_supported(isa)) all.push_back({dla_walk::isa_name(isa), extend(isa)});
  }
  return all;
}

}  // namespace reference

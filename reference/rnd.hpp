// rnd: the reference engine's only source of random numbers.
//
// A MINSTD (Park-Miller, multiplier 48271, modulus 2^31 - 1) state and two draws built on it:
// random01, a double in [0, 1] from two outputs, and randomInt, an integer in 0 ... n - 1 from
// two accepted outputs. Every draw is defined down to how many outputs it consumes and how they
// are combined, because a run must be reproducible from its seed on any machine.
#pragma once

#include <cstdint>
#include <memory>

namespace reference {

class rnd {
 public:
  // The bounds of the integer draws. The distribution objects hold only their bounds; all that
  // changes between draws is `state`.
  struct IntDistribution {
    std::int32_t low;
    std::int32_t high;
  };
  struct RealDistribution {
    double low;
    double high;
  };

  static constexpr std::uint32_t kModulus = 2147483647u;  // 2^31 - 1
  static constexpr std::uint32_t kMultiplier = 48271u;

  rnd()
      : state(1),
        maxInt(2147483647),
        intDist(std::make_unique<IntDistribution>(IntDistribution{0, maxInt})),
        realDist(std::make_unique<RealDistribution>(RealDistribution{0.0, 1.0})) {}

  // The seed is read as an unsigned 32-bit value before the modulus, so -1 gives 4294967295,
  // which reduces to 1 like the seeds 0, 1 and 2147483647.
  void setSeed(std::int32_t seed) {
    const std::uint32_t reduced = static_cast<std::uint32_t>(seed) % kModulus;
    state = reduced == 0 ? 1u : reduced;
  }

  // The next generator output, in 1 ... 2^31 - 2.
  std::uint32_t next() {
    state = static_cast<std::uint32_t>(static_cast<std::uint64_t>(state) * kMultiplier % kModulus);
    return state;
  }

  // A double in [0, 1] from two outputs g1, g2: ((g1 - 1) + (g2 - 1) * (2^31 - 2)) / (2^31 - 2)^2.
  // The product and the sum are rounded separately; it reaches 1 only through rounding.
  double random01() {
    constexpr double kRange = 2147483646.0;
    const double a = static_cast<double>(next() - 1);
    const double b = static_cast<double>(next() - 1);
    const double sum = a + b * kRange;
    const double unit = sum / (kRange * kRange);
    return (realDist->high - realDist->low) * unit + realDist->low;
  }

  // An integer in 0 ... n - 1: 15 bits from one accepted output, 16 from the next, reduced mod n.
  // Outputs that would bias either part are rejected and redrawn (rarely: about 1 in 20,000).
  std::int32_t randomInt(std::int32_t n) {
    std::uint32_t u;
    do u = next() - 1;
    while (u >= 65535u * 32768u);
    const std::uint32_t hi = u & 0x7FFFu;
    do u = next() - 1;
    while (u >= 32767u * 65536u);
    const std::uint32_t lo = u & 0xFFFFu;
    const std::uint32_t value = hi * 65536u + lo;  // 0 ... maxInt
    return static_cast<std::int32_t>(value % static_cast<std::uint32_t>(n));
  }

  std::uint32_t state;
  std::int32_t maxInt;
  std::unique_ptr<IntDistribution> intDist;
  std::unique_ptr<RealDistribution> realDist;
};

}  // namespace reference

// rnd: the reference engine's only source of random numbers.
//
// A MINSTD (Park-Miller, multiplier 48271, modulus 2^31 - 1) state and two draws built on it:
// random01, a double in [0, 1] from two outputs, and randomInt, an integer in 0 ... n - 1 from
// two accepted outputs. Every draw is defined down to how many outputs it consumes and how they
// are combined, because a run must be reproducible from its seed on any machine.
//
// The outputs are generated ahead in blocks (StreamBlock), by the fastest kernel the processor
// has; a draw reads the next one. The values and their order are exactly the recurrence's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "StreamBlock.hpp"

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

  static constexpr std::uint32_t kModulus = StreamBlock::kModulus;  // 2^31 - 1
  static constexpr std::uint32_t kMultiplier = StreamBlock::kMultiplier;

  rnd()
      : state(1),
        maxInt(2147483647),
        intDist(std::make_unique<IntDistribution>(IntDistribution{0, maxInt})),
        realDist(std::make_unique<RealDistribution>(RealDistribution{0.0, 1.0})),
        extendBlock(StreamBlock::extend(dla_walk::best_isa())) {}

  // The seed is read as an unsigned 32-bit value before the modulus, so -1 gives 4294967295,
  // which reduces to 1 like the seeds 0, 1 and 2147483647.
  void setSeed(std::int32_t seed) {
    const std::uint32_t reduced = static_cast<std::uint32_t>(seed) % kModulus;
    setState(reduced == 0 ? 1u : reduced);
  }

  // Puts the generator in the given state (1 ... 2^31 - 2): the next output follows it.
  void setState(std::uint32_t value) {
    state = value;
    dropStream();
  }

  // Which kernel generates the stream ahead (StreamBlock::extend or plain; the values never
  // depend on it).
  void useKernel(StreamBlock::Extend kernel) {
    extendBlock = kernel;
    dropStream();
  }

  // The next generator output, in 1 ... 2^31 - 2. `state` is always the last output handed out.
  std::uint32_t next() {
    if (blockPos == blockEnd) extend();
    state = block[blockPos++] + 1;
    return state;
  }

  // A double in [0, 1] from two outputs g1, g2: ((g1 - 1) + (g2 - 1) * (2^31 - 2)) / (2^31 - 2)^2.
  // The product and the sum are rounded separately; it reaches 1 only through rounding.
  double random01() {
    const std::uint32_t a = next() - 1;
    const std::uint32_t b = next() - 1;
    return random01From(a, b);
  }

  // random01 of the outputs a + 1 and b + 1, for a caller that reads the stream ahead.
  double random01From(std::uint32_t a, std::uint32_t b) const {
    constexpr double kRange = 2147483646.0;
    const double sum = static_cast<double>(a) + static_cast<double>(b) * kRange;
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

  // The stream read ahead, for a walk that consumes direction draws in bulk. The outputs u[i] =
  // output - 1 for i in [pos, end) come next; `special` is the first position at or after pos
  // whose u a direction draw may reject (or end), and `limit` the smaller of it and
  // end - kLow + 2, so that a walk whose direction draws take u[p + 1] for p + 1 < limit needs no
  // other test, and the stick draws of one more step still find their outputs.
  struct Ahead {
    const std::uint32_t* u;
    std::uint32_t pos;
    std::uint32_t end;
    std::uint32_t special;
    std::uint32_t limit;
  };
  static constexpr std::uint32_t kLag = StreamBlock::kLag;
  static constexpr std::uint32_t kChunk = 1024;
  static constexpr std::uint32_t kLow = 32;
  static constexpr std::uint32_t kCapacity = 8192;

  // The stream from position pos on (a position that an earlier Ahead gave or passed), generating
  // more first when fewer than kLow outputs are left. Generating a chunk while the outputs before
  // it are still being walked lets the two overlap in the processor.
  Ahead ahead(std::uint32_t pos) {
    blockPos = pos;
    if (blockEnd - pos < kLow) {
      settle();
      extend();
    }
    const std::uint32_t next = nextSpecial();
    return {block, blockPos, blockEnd, next, std::min(next, blockEnd - kLow + 2)};
  }
  Ahead ahead() { return ahead(blockPos); }
  // The position of the next output that a draw reads.
  std::uint32_t position() const { return blockPos; }

  // The walk consumed every output before pos: the next draw reads output pos, and `state` is the
  // last output consumed.
  void consumeTo(std::uint32_t pos) {
    blockPos = pos;
    settle();
  }

  std::uint32_t state;
  std::int32_t maxInt;
  // The integer draw's bounds, 0 ... maxInt; randomInt's rule needs nothing from them.
  std::unique_ptr<IntDistribution> intDist;
  std::unique_ptr<RealDistribution> realDist;

 private:
  // block[blockPos, blockEnd) come next; special[specialAt, specialEnd) are the positions among
  // them (and some before blockPos) whose u a direction draw may reject, in increasing order, and
  // special[specialEnd] is blockEnd.
  std::uint32_t nextSpecial() {
    while (special[specialAt] < blockPos) ++specialAt;
    return special[specialAt];
  }
  void settle() {
    if (blockPos > 0) state = block[blockPos - 1] + 1;
  }

  // Generates kChunk more outputs after those generated so far. When they would not fit, the
  // outputs not yet read (at least the last kLag generated) move to the front first, and
  // blockPos with them. Called with fewer than kLow outputs unread and `state` settled.
  void extend() {
    if (blockEnd == 0) {
      specialAt = 0;
      specialEnd = StreamBlock::start(state, block, special, 0);
      blockPos = 0;
      blockEnd = kLag;
    } else if (blockEnd + kChunk > kCapacity) {
      const std::uint32_t from = std::min(blockPos, blockEnd - kLag);
      for (std::uint32_t i = from; i < blockEnd; ++i) block[i - from] = block[i];
      nextSpecial();
      std::uint32_t kept = 0;
      for (std::uint32_t k = specialAt; k < specialEnd; ++k) special[kept++] = special[k] - from;
      specialAt = 0;
      specialEnd = kept;
      blockPos -= from;
      blockEnd -= from;
    }
    specialEnd += extendBlock(block + blockEnd, kChunk, special + specialEnd, blockEnd);
    blockEnd += kChunk;
    special[specialEnd] = blockEnd;
  }

  StreamBlock::Extend extendBlock;
  std::uint32_t blockPos = 0;
  std::uint32_t blockEnd = 0;
  std::uint32_t specialAt = 0;
  std::uint32_t specialEnd = 0;
  std::uint32_t block[kCapacity];
  std::uint32_t special[kCapacity + 1] = {};

  void dropStream() {
    blockPos = blockEnd = 0;
    specialAt = specialEnd = 0;
    special[0] = 0;
  }
};

}  // namespace reference

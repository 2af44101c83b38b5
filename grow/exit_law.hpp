// The exit law of a square: where a walk started at the centre of the square |x|, |y| <= r first
// reaches its boundary, drawn in one go instead of the about 1.18 r^2 single steps it replaces.
//
// By symmetry the walk leaves through each side with probability 1/4 and never through a corner.
// Along the top side (y = r) it leaves at x = k, |k| < r, with probability
//
//   P_r(k) = (1/2r) sum over odd j of (-1)^((j-1)/2) sin(j pi (k + r) / 2r) / cosh(r b_j),
//   cosh b_j = 2 - cos(j pi / 2r),
//
// the separation of variables of the lattice Laplacian on the square. The terms fall like
// e^(-pi j / 2), so sixteen of them reach double precision at every r. b_j is computed as
// log1p(e + sqrt(e (2 + e))) with e = 2 sin^2(j pi / 4r): acosh(2 - cos) loses about 1e-7 of
// relative accuracy near r = 10^4, where 1 - cos cancels.
//
// ExitTables holds one alias table per radius of a fixed ladder (every radius up to 15, eight per
// octave up to 4096, two per octave up to kMaxRadius), built the first time any thread uses that
// radius and shared by every engine of the process (exit_tables()). A draw takes two 64-bit values:
// one for the side (its top two bits) and the position (its low 32 bits, an unbiased bounded
// integer), one for the alias coin (53 bits against a 53-bit threshold), so the drawn law is the
// computed one to double precision. The tables hold |k| only (the law is even in k; the sign comes
// from one more bit). A draw reads one entry of 4 bytes: the alias and the threshold's top 16 of
// its 53 bits, which decide the coin except when the coin's top 16 bits equal them (once in 65536
// draws); only then is the whole threshold read, from an array of its own. So the hot tables are a
// quarter of the size of whole thresholds with their aliases (the tables up to radius 4096 take
// 190 kB), and fewer draws miss the cache.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace grow {

// P_r(k) for k = 0 ... r - 1 (the law is even in k), straight from the closed form.
std::vector<double> exit_law_half(std::int64_t r);

// The radii that have tables: 1 ... 15, then (8 + j) 2^(o - 3), j = 0 ... 7, in each octave
// [2^o, 2^(o + 1)) for o = 4 ... 11, then 2^o and 1.5 x 2^o up to kMaxRadius (jumps that long
// are rare, and their tables large).
inline constexpr std::int64_t kMaxRadius = std::int64_t{1} << 16;
inline constexpr int kFineRadii = 15 + 8 * 8;  // up to 4095
inline constexpr int kRadiusCount = kFineRadii + 2 * 4 + 1;
static_assert(kMaxRadius <= 65536, "aliases are 16-bit");

// The largest radius of the ladder that is at most `bound` (bound >= 1), and its index.
constexpr int radius_index(std::int64_t bound) {
  if (bound >= kMaxRadius) return kRadiusCount - 1;
  if (bound < 16) return static_cast<int>(bound) - 1;
  const int octave = 63 - __builtin_clzll(static_cast<unsigned long long>(bound));
  if (octave < 12) return 15 + (octave - 4) * 8 + static_cast<int>(bound >> (octave - 3)) - 8;
  return kFineRadii + (octave - 12) * 2 + static_cast<int>(bound >> (octave - 1)) - 2;
}
constexpr std::int64_t radius_at(int index) {
  if (index < 15) return index + 1;
  if (index < kFineRadii) {
    const int octave = 4 + (index - 15) / 8;
    return static_cast<std::int64_t>(8 + (index - 15) % 8) << (octave - 3);
  }
  if (index == kRadiusCount - 1) return kMaxRadius;
  const int octave = 12 + (index - kFineRadii) / 2;
  return static_cast<std::int64_t>(2 + (index - kFineRadii) % 2) << (octave - 1);
}

// One radius's table: |k| in 0 ... r - 1, weighted P_r(0) and 2 P_r(k) for k > 0.
struct ExitTable {
  struct Entry {
    std::uint16_t high;   // threshold >> 37
    std::uint16_t alias;  // else take this one
  };
  static constexpr int kHighShift = 53 - 16;
  std::int64_t radius = 0;
  std::uint32_t size = 0;          // r
  std::uint32_t reject_below = 0;  // 2^32 mod size, for the unbiased index
  std::vector<Entry> entries;
  // Keep |k| = i when the 53-bit coin is below thresholds[i] (2^53: always, and then the alias is i
  // itself).
  std::vector<std::uint64_t> thresholds;

  // Whether the 64-bit value `coin` keeps the drawn |k| = i: (coin >> 11) < thresholds[i], read
  // from the entry's 16 bits unless they tie.
  static bool keeps(const std::uint64_t* thresholds, std::size_t i, const Entry& entry,
                    std::uint64_t coin) {
    const std::uint64_t top = coin >> (11 + kHighShift);
    if (top != entry.high) return top < entry.high;
    return (coin >> 11) < thresholds[i];
  }
  bool keeps(std::size_t i, const Entry& entry, std::uint64_t coin) const {
    return keeps(thresholds.data(), i, entry, coin);
  }
};

ExitTable build_exit_table(std::int64_t r);

// Where a jump of radius r from the origin lands: (dx, dy) with max(|dx|, |dy|) = r.
struct Offset {
  std::int64_t dx;
  std::int64_t dy;
};

class ExitTables {
 public:
  ExitTables() {
    for (int i = 0; i < kRadiusCount; ++i) {
      Hot& h = hot_[static_cast<std::size_t>(i)];
      h.radius = radius_at(i);
      h.size = static_cast<std::uint32_t>(h.radius);
      h.reject_below = static_cast<std::uint32_t>((std::uint64_t{1} << 32) % h.size);
    }
  }
  ExitTables(const ExitTables&) = delete;
  ExitTables& operator=(const ExitTables&) = delete;

  const ExitTable& table(int index) {
    const auto i = static_cast<std::size_t>(index);
    if (hot_[i].entries.load(std::memory_order_acquire) == nullptr) build(i);
    return *tables_[i];
  }

  // Builds every table up to the given radius now (so that later draws never allocate).
  void prepare(std::int64_t radius) {
    for (int i = 0; i <= radius_index(radius); ++i) table(i);
  }

  // A jump with the table at `index`; `next` gives the 64-bit values. `hint` is shown the jump
  // as it is if the drawn |k| is kept, before the table entry that decides it is read (so that
  // the caller can fetch what it will need there while the entry comes).
  template <class Next>
  Offset draw(int index, Next&& next) {
    return draw(index, next, [](const Offset&) {});
  }
  template <class Next, class Hint>
  Offset draw(int index, Next&& next, Hint&& hint) {
    const Hot& t = hot_[static_cast<std::size_t>(index)];
    const ExitTable::Entry* entries = t.entries.load(std::memory_order_acquire);
    if (entries == nullptr) entries = build(static_cast<std::size_t>(index));
    std::uint64_t word = next();
    std::uint64_t product = (word & 0xffffffffu) * t.size;
    while (static_cast<std::uint32_t>(product) < t.reject_below) {
      product = (next() & 0xffffffffu) * t.size;
    }
    const std::size_t at = product >> 32;
    const std::uint64_t coin = next();
    const std::int64_t negate = -static_cast<std::int64_t>(coin & 1);
    // Sides 0 ... 3: x = r, x = -r, y = r, y = -r; chosen without a branch.
    const auto side = static_cast<int>(word >> 62);
    const std::int64_t across = (side & 1) != 0 ? -t.radius : t.radius;
    const auto place = [&](std::int64_t k) {
      k = (k ^ negate) - negate;
      return side < 2 ? Offset{across, k} : Offset{k, across};
    };
    const auto drawn = static_cast<std::int64_t>(at);
    hint(place(drawn));
    const ExitTable::Entry entry = entries[at];
    const auto kept = static_cast<std::int64_t>(entry.alias);
    return place(ExitTable::keeps(t.thresholds, at, entry, coin) ? drawn : kept);
  }

 private:
  // What a draw reads of a table, side by side for every radius (the tables' own headers are
  // scattered over the heap).
  struct Hot {
    std::atomic<const ExitTable::Entry*> entries{nullptr};  // set once the table is built
    const std::uint64_t* thresholds = nullptr;
    std::int64_t radius = 0;
    std::uint32_t size = 0;
    std::uint32_t reject_below = 0;
  };

  const ExitTable::Entry* build(std::size_t i) {
    const std::lock_guard<std::mutex> lock(building_);
    if (!tables_[i]) {
      tables_[i] = std::make_unique<ExitTable>(build_exit_table(hot_[i].radius));
      hot_[i].thresholds = tables_[i]->thresholds.data();
      hot_[i].entries.store(tables_[i]->entries.data(), std::memory_order_release);
    }
    return tables_[i]->entries.data();
  }

  std::array<std::unique_ptr<ExitTable>, kRadiusCount> tables_;
  std::array<Hot, kRadiusCount> hot_;
  std::mutex building_;
};

// The tables of the process.
ExitTables& exit_tables();

}  // namespace grow

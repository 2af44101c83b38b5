#include "cluster_lattice.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace grow {
namespace {

// Room kept around the cluster, so that walkers near it read the maps; the region is a whole
// number of the coarsest cells.
constexpr std::int64_t kMargin = 640;
constexpr std::int64_t kAlign = 4096;

// Chessboard gap between a coordinate and the cell [low, low + size).
inline std::int64_t gap(std::int64_t v, std::int64_t low, std::int64_t size) {
  if (v < low) return low - v;
  if (v >= low + size) return v - (low + size - 1);
  return 0;
}

// Stores the lanes of `wanted` below those of `now` (the values at `at`, stored exclusive-or
// `flip`) one byte at a time: map cells are read whole by other threads, and most lanes of a
// window do not change.
// 16 map cells: one SSE2 register (wider vectors' compares go lane by lane without AVX).
using Lanes [[gnu::vector_size(16)]] = std::uint8_t;

inline void store_lower(std::uint8_t* at, const Lanes& now, const Lanes& wanted,
                        std::uint8_t flip = 0) {
  constexpr int kLanes = sizeof(Lanes);
  const auto lower = wanted < now;  // lanes of all ones where wanted is below
  std::uint64_t words[kLanes / 8];
  static_assert(sizeof lower == sizeof words);
  std::memcpy(words, &lower, sizeof words);
  // Unrolled, so that the words come from the register (not through memory).
#pragma GCC unroll 2
  for (int w = 0; w < kLanes / 8; ++w) {
    for (std::uint64_t m = words[w] & 0x0101010101010101u; m != 0; m &= m - 1) {
      const int lane = w * 8 + __builtin_ctzll(m) / 8;
      shared_store(at[lane], static_cast<std::uint8_t>(wanted[lane] ^ flip));
    }
  }
}

// A map's value for a cell j = i - 16 cells from the particle's (-8 <= j <= 8; 255 elsewhere, so
// that a window's lanes beyond it change nothing) when the particle lies in the q-th eighth of
// its cell: the chessboard gap, less one, in the map's units. In every map a cell is 8 units a
// side and its window 8 cells from the particle's each way, so the value depends on q and j only.
const auto kLaneValues = [] {
  std::array<std::array<std::uint8_t, 48>, 8> values{};
  for (std::int64_t q = 0; q < 8; ++q) {
    for (std::int64_t i = 0; i < 48; ++i) {
      const std::int64_t j = i - 16;
      values[static_cast<std::size_t>(q)][static_cast<std::size_t>(i)] =
          j < -8 || j > 8
              ? 255
              : static_cast<std::uint8_t>(std::max(gap(q, j * 8, 8) - 1, std::int64_t{0}));
    }
  }
  return values;
}();

// The tile map's window by squares of 8 x 8 tiles (a cell 8 sites a side and its unit one site,
// so the eighth q of the cell is the site's column in it): for the particle's site column or row
// u mod 64 (its tile's place in its square and its place in the tile), the values of the three
// squares' columns, each row of a half square alike, and of their rows, each across the row.
struct TileWindow {
  std::array<std::array<std::array<std::uint8_t, 16>, 3>, 64> columns;
  std::array<std::array<std::array<std::array<std::uint8_t, 16>, 4>, 3>, 64> rows;
};
const TileWindow kTileWindow = [] {
  TileWindow w{};
  for (std::size_t u = 0; u < 64; ++u) {
    const auto& values = kLaneValues[u & 7];
    // Index of the first cell of the window's first square in `values`.
    const std::size_t start = 8 - (u >> 3);
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t lane = 0; lane < 16; ++lane)
        w.columns[u][k][lane] = values[start + 8 * k + lane % 8];
      for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 0; c < 8; ++c)
          w.rows[u][k][r / 2][r % 2 * 8 + c] = values[start + 8 * k + r];
      }
    }
  }
  return w;
}();

}  // namespace

ClusterLattice::ClusterLattice() {
  pages_pool_.reserve(kPageChunks);
  chunks_.reserve(kChunks);
  pages_pool_.emplace_back(std::size_t{1} << kPageChunkBits);
  page_count_ = 1;  // page 0: every tile without a record
  Detail empty{};
  empty.distance.fill(0x88888888u);  // 8 at every site
  chunks_.emplace_back(std::size_t{1} << kChunkBits);
  chunks_[0][0] = empty;
  detail_count_ = 1;
  resize(kAlign);
}

// Chessboard gap along one axis between the region cell `cell` of `size` sites and the range
// [low, high] of particle coordinates (region coordinates).
std::int64_t ClusterLattice::gap_to(std::int64_t low, std::int64_t high, std::uint64_t cell,
                                    std::int64_t size) const {
  const std::int64_t from = static_cast<std::int64_t>(cell) * size - half_;
  const std::int64_t to = from + size - 1;
  if (to < low) return low - to;
  if (from > high) return from - high;
  return 0;
}

void ClusterLattice::resize(std::int64_t half) {
  const std::int64_t old_half = half_;
  const std::uint64_t old_pages = pages_;
  auto old_pages_index = std::move(page_index_);
  half_ = half;
  side_ = static_cast<std::uint64_t>(2 * half);
  pages_ = side_ / 128;
  page_index_.assign(pages_ * pages_, 0);
  const auto shift = static_cast<std::uint64_t>(half - old_half);  // old region sits in the middle
  {
    // The tile map: new cells are at the cap (zero bytes, no memory); of the old map only the
    // columns of squares that hold a value below the cap are copied.
    Level& level = levels_[0];
    const std::uint64_t old_squares = level.side >> 3;
    level.side = side_ >> level.shift;
    auto fresh = std::make_unique<HugeArray<std::uint8_t>>(level.side * level.side);
    const std::uint64_t offset = shift >> (level.shift + 3);
    for (std::uint64_t band = 0; band < old_squares >> kBandBits; ++band) {
      for (std::uint64_t sx = 0; sx < old_squares; ++sx) {
        const std::uint8_t* column = tiles_ + (square(old_squares, sx, band << kBandBits) << 6);
        std::uint64_t any = 0;
        for (std::uint64_t k = 0; k < (kBandSquares << 6); k += 8) {
          std::uint64_t word;
          std::memcpy(&word, column + k, sizeof word);
          any |= word;
        }
        if (any == 0) continue;
        for (std::uint64_t row = 0; row < kBandSquares; ++row) {
          const std::uint64_t sy = (band << kBandBits) + row;
          std::memcpy(fresh->data() + (square(level.side >> 3, sx + offset, sy + offset) << 6),
                      column + (row << 6), 64);
        }
      }
    }
    tile_store_ = std::move(fresh);
    tiles_ = tile_store_->data();
  }
  for (std::size_t i = 1; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    const std::uint64_t old_side = level.side;
    auto old = std::move(level.values);
    auto old_holds = std::move(level.holds);
    level.side = side_ >> level.shift;
    // 32 bytes past the last row, for the two 16-lane vectors of a window row.
    level.values.assign(level.side * level.side + 32, static_cast<std::uint8_t>(kUnits));
    const bool holds = i == 1 || i == 2;
    if (holds) level.holds.assign(level.side * level.side, 0);
    if (old_half == 0) continue;
    const std::uint64_t offset = shift >> level.shift;
    for (std::uint64_t row = 0; row < old_side; ++row) {
      const auto from = static_cast<std::ptrdiff_t>(row * old_side);
      const auto to = static_cast<std::ptrdiff_t>((row + offset) * level.side + offset);
      std::copy_n(old.begin() + from, old_side, level.values.begin() + to);
      if (holds) std::copy_n(old_holds.begin() + from, old_side, level.holds.begin() + to);
    }
    // The windows of the coarse maps reach past the region, so the cells new to it hold the gap
    // to the particles' bounding box, less one: a lower bound that later particles refine. (The
    // finer maps reach less far than the margin: their new cells are at the cap.)
    if ((kUnits << level.unit) < kMargin || particles_ == 0) continue;
    const std::int64_t size = std::int64_t{1} << level.shift;
    for (std::uint64_t row = 0; row < level.side; ++row) {
      const bool old_row = row >= offset && row < offset + old_side;
      const std::int64_t gy =
          std::max(gap_to(low_.second, high_.second, row, size), std::int64_t{0});
      for (std::uint64_t col = 0; col < level.side; ++col) {
        if (old_row && col >= offset && col < offset + old_side) continue;
        const std::int64_t g = std::max(gap_to(low_.first, high_.first, col, size), gy);
        level.values[row * level.side + col] = static_cast<std::uint8_t>(
            std::min(std::max(g - 1, std::int64_t{0}) >> level.unit, kUnits));
      }
    }
  }
  if (old_half == 0) return;
  for (std::uint64_t py = 0; py < old_pages; ++py) {
    std::copy_n(old_pages_index.begin() + static_cast<std::ptrdiff_t>(py * old_pages), old_pages,
                page_index_.begin() +
                    static_cast<std::ptrdiff_t>((py + shift / 128) * pages_ + shift / 128));
  }
}

std::int64_t ClusterLattice::reach(std::int64_t x, std::int64_t y) const {
  // The region holds the disk through the particle, and the ladder step above it (the free model
  // bounds the cluster by a disk up to 2^(1/8) times its radius + 1): walkers inside the disk
  // that bounds the cluster must find the maps, since the disk bound is 0 there.
  const double dx = static_cast<double>(x), dy = static_cast<double>(y);
  return static_cast<std::int64_t>(std::ceil(1.1 * std::sqrt(dx * dx + dy * dy) + 2)) + kMargin;
}

void ClusterLattice::cover(std::int64_t x, std::int64_t y) {
  const std::int64_t reach = this->reach(x, y);
  if (reach < half_) return;
  // A third more than needed, in whole coarsest cells, so that the region grows a few dozen
  // times at most.
  const std::int64_t wanted = reach + reach / 3;
  resize((wanted + kAlign - 1) / kAlign * kAlign);
}

ClusterLattice::Detail& ClusterLattice::detail_for_writing(std::uint64_t tx, std::uint64_t ty) {
  // A new page (zero: no records) or record is whole before its number is published.
  std::uint32_t& page = page_index_[(ty >> 4) * pages_ + (tx >> 4)];
  if (page == 0) {
    if ((page_count_ >> kPageChunkBits) == pages_pool_.size()) {
      if (pages_pool_.size() == kPageChunks) throw std::bad_alloc();
      pages_pool_.emplace_back(std::size_t{1} << kPageChunkBits);
    }
    shared_release(page, page_count_++);
  }
  std::uint32_t& slot = page_at(page)[(ty & 15) * 16 + (tx & 15)];
  if (slot == 0) {
    if ((detail_count_ >> kChunkBits) == chunks_.size()) {
      if (chunks_.size() == kChunks) throw std::bad_alloc();
      chunks_.emplace_back(std::size_t{1} << kChunkBits);
    }
    const std::uint32_t fresh_index = detail_count_++;
    Detail& fresh = chunks_[fresh_index >> kChunkBits][fresh_index & ((1u << kChunkBits) - 1)];
    fresh = detail(0);
    shared_release(slot, fresh_index);
    return fresh;
  }
  return chunks_[slot >> kChunkBits][slot & ((1u << kChunkBits) - 1)];
}

void ClusterLattice::place(std::int32_t x, std::int32_t y) {
  cover(x, y);
  if (particles_++ == 0) {
    low_ = high_ = {x, y};
  } else {
    low_ = {std::min<std::int64_t>(low_.first, x), std::min<std::int64_t>(low_.second, y)};
    high_ = {std::max<std::int64_t>(high_.first, x), std::max<std::int64_t>(high_.second, y)};
  }
}

void ClusterLattice::write_records(std::int64_t ux, std::int64_t uy,
                                   std::array<bool, kLevels>& first_in_cell) {
  // Details: the exact distance to the sticky sites that this particle adds (the site and its
  // four neighbours), a tile's eight rows at a time from the pattern around the site: 8 sites of
  // 4 bits in each row of 32 bits.
  static const auto kPattern = [] {
    // Column c, entry i: the row dy = i - 16 of the particle, from the site at column c - 16:
    // sites c ... c + 7 (every site at the cap 8 where dy is beyond it), so that the rows of a
    // tile are 8 entries in a row.
    std::array<std::array<std::uint32_t, 40>, 26> p{};
    for (int c = 0; c < 26; ++c) {
      for (int i = 0; i < 40; ++i) {
        const int dy = i - 16;
        std::uint32_t row = 0;
        for (int k = 0; k < 8; ++k) {
          const int dx = c + k - 16;
          const int ax = std::abs(dx), ay = std::abs(dy), far = std::max(ax, ay);
          const auto d = static_cast<std::uint32_t>(
              std::min<int>(ax == ay ? far : far - 1, static_cast<int>(kExactCap)));
          row |= d << (4 * k);
        }
        p[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = row;
      }
    }
    return p;
  }();
  std::array<Detail*, 9> window{};
  const std::int64_t tx0 = (ux - kExactCap) >> 3;
  const std::int64_t ty0 = (uy - kExactCap) >> 3;
  for (std::int64_t ty = ty0; ty <= (uy + kExactCap) >> 3; ++ty) {
    for (std::int64_t tx = tx0; tx <= (ux + kExactCap) >> 3; ++tx) {
      Detail* record =
          &detail_for_writing(static_cast<std::uint64_t>(tx), static_cast<std::uint64_t>(ty));
      __builtin_prefetch(record, 1);
      __builtin_prefetch(reinterpret_cast<const char*>(record) + sizeof(Detail) - 1, 1);
      window[static_cast<std::size_t>((ty - ty0) * 3 + (tx - tx0))] = record;
    }
  }
  for (std::int64_t ty = ty0; ty <= (uy + kExactCap) >> 3; ++ty) {
    for (std::int64_t tx = tx0; tx <= (ux + kExactCap) >> 3; ++tx) {
      Detail& detail = *window[static_cast<std::size_t>((ty - ty0) * 3 + (tx - tx0))];
      // The tile's rows against the pattern's, nibble by nibble: the low nibbles and the high
      // ones (kept in place) each compared as bytes.
      using Rows [[gnu::vector_size(16)]] = std::uint32_t;
      const std::uint32_t* pattern =
          kPattern[static_cast<std::size_t>(tx * 8 - ux + 16)].data() + (ty * 8 - uy + 16);
      for (std::size_t half = 0; half < 8; half += 4) {
        Lanes now, near;
        std::memcpy(&now, detail.distance.data() + half, sizeof now);
        std::memcpy(&near, pattern + half, sizeof near);
        const Lanes low_now = now & 0x0f, low_near = near & 0x0f;
        const Lanes high_now = now & 0xf0, high_near = near & 0xf0;
        const Lanes next = (low_near < low_now ? low_near : low_now) |
                           (high_near < high_now ? high_near : high_now);
        Rows before, after;
        std::memcpy(&before, &now, sizeof before);
        std::memcpy(&after, &next, sizeof after);
        const Rows changed = after != before;
        for (std::size_t oy = 0; oy < 4; ++oy) {
          if (changed[oy] != 0) shared_store(detail.distance[half + oy], after[oy]);
        }
      }
    }
  }
  Detail& own = *window[static_cast<std::size_t>(((uy >> 3) - ty0) * 3 + ((ux >> 3) - tx0))];
  first_in_cell[1] = own.occupied == 0;
  shared_store(own.occupied, own.occupied | std::uint64_t{1} << ((uy & 7) * 8 + (ux & 7)));
  for (std::size_t i = 1; i + 1 < levels_.size(); ++i) {
    Level& finer = levels_[i];
    std::uint8_t& holds =
        finer.holds[cell(finer, static_cast<std::uint64_t>(ux), static_cast<std::uint64_t>(uy))];
    first_in_cell[i + 1] = holds == 0;
    holds = 1;
  }
}

template <int kParts>
void ClusterLattice::write(std::int32_t x, std::int32_t y) {
  constexpr bool kWithRecords = (kParts & kRecords) != 0;
  constexpr bool kWithTiles = (kParts & kTiles) != 0;
  const std::int64_t ux = x + half_;
  const std::int64_t uy = y + half_;

  // The rows of the tile map's window, the cells that say whether a block or section holds a
  // particle and the 3 x 3 records are fetched first, so that their cache misses overlap.
  if constexpr (kWithRecords) {
    for (std::size_t map = 1; map + 1 < levels_.size(); ++map) {
      const Level& finer = levels_[map];
      __builtin_prefetch(finer.holds.data() + cell(finer, static_cast<std::uint64_t>(ux),
                                                   static_cast<std::uint64_t>(uy)),
                         1);
    }
  }
  if constexpr (kWithTiles) {
    for (std::int64_t ty = (uy - kUnits) >> 3; ty <= ((uy + kUnits) >> 3) + 7; ty += 8) {
      for (std::int64_t tx = (ux - kUnits) >> 3; tx <= ((ux + kUnits) >> 3) + 7; tx += 8) {
        __builtin_prefetch(
            tiles_ + tile_cell(static_cast<std::uint64_t>(std::min(tx, (ux + kUnits) >> 3)),
                               static_cast<std::uint64_t>(std::min(ty, (uy + kUnits) >> 3))),
            1);
      }
    }
  }
  // A map's window depends only on the cell of the particle in the next finer map (the values
  // are in units of that cell's side), and every value stays at or below the window of each
  // particle (the cells new to a grown region start from the bounding box): so after the first
  // particle of a tile, block or section the window of the next map changes nothing. Whether the
  // particle is the first of its tile is in its record, so the records' part writes the coarse
  // maps too.
  std::array<bool, kLevels> first_in_cell{kWithTiles, false, false, false};
  if constexpr (kWithRecords) write_records(ux, uy, first_in_cell);

  // Each map: the chessboard gap from the site to each cell, less one, in the map's units, over
  // the 17 cells of each row of the window (those inside the region), in two vectors of 16 lanes.
  for (std::size_t map = 0; map < levels_.size(); ++map) {
    if (!first_in_cell[map]) continue;
    Level& level = levels_[map];
    // Cells of the window by their distance j = -8 ... 8 from the particle's cell, and the
    // particle's place q inside its cell in the map's units (only its eighth of the cell counts).
    const std::int64_t cx = ux >> level.shift, cy = uy >> level.shift;
    const std::uint8_t* along_x =
        kLaneValues[static_cast<std::size_t>((ux >> level.unit) & 7)].data();
    const std::uint8_t* along_y =
        kLaneValues[static_cast<std::size_t>((uy >> level.unit) & 7)].data();
    if (map == 0) {
      // The tile map (never cut by the region's edge): the window's 3 x 3 squares of 8 x 8 cells,
      // each one cache line, two rows at a time, exclusive-or the cap as stored.
      const auto& columns = kTileWindow.columns[static_cast<std::size_t>(ux & 63)];
      const auto& rows = kTileWindow.rows[static_cast<std::size_t>(uy & 63)];
      const std::int64_t sx0 = (cx - 8) >> 3, sy0 = (cy - 8) >> 3;
      for (std::size_t ky = 0; ky < 3; ++ky) {
        for (std::size_t kx = 0; kx < 3; ++kx) {
          std::uint8_t* at =
              tiles_ +
              (square(static_cast<std::uint64_t>(sx0) + kx, static_cast<std::uint64_t>(sy0) + ky)
               << 6);
          Lanes along;
          std::memcpy(&along, columns[kx].data(), sizeof along);
          for (std::size_t pair = 0; pair < 4; ++pair) {
            Lanes now, across;
            std::memcpy(&now, at + 16 * pair, sizeof now);
            now ^= static_cast<std::uint8_t>(kUnits);
            std::memcpy(&across, rows[ky][pair].data(), sizeof across);
            store_lower(at + 16 * pair, now, along > across ? along : across, kUnits);
          }
        }
      }
      continue;
    }
    const auto cells = static_cast<std::int64_t>(level.side);
    const std::int64_t first = std::max<std::int64_t>(cx - 8, 0);
    const std::int64_t last = std::min<std::int64_t>(cx + 8, cells - 1);
    std::array<Lanes, 2> columns;
    std::memcpy(columns.data(), along_x + (first - cx + 16), sizeof columns);
    for (std::size_t half = 0; half < 2; ++half) {
      Lanes lane;
      for (int i = 0; i < 16; ++i) lane[i] = static_cast<std::uint8_t>(16 * half + i);
      columns[half] |= lane > static_cast<std::uint8_t>(last - first);  // past the region's edge
    }
    const std::int64_t top = std::min<std::int64_t>(cy + 8, cells - 1);
    for (std::int64_t row = std::max<std::int64_t>(cy - 8, 0); row <= top; ++row) {
      const std::uint8_t across = along_y[row - cy + 16];
      std::uint8_t* at = level.values.data() + row * cells + first;
      for (std::size_t half = 0; half < 2; ++half) {
        Lanes now;
        std::memcpy(&now, at + 16 * half, sizeof now);
        store_lower(at + 16 * half, now, columns[half] > across ? columns[half] : Lanes{} + across);
      }
    }
  }
}

template void ClusterLattice::write<ClusterLattice::kRecords>(std::int32_t, std::int32_t);
template void ClusterLattice::write<ClusterLattice::kTiles>(std::int32_t, std::int32_t);
template void ClusterLattice::write<ClusterLattice::kRecords | ClusterLattice::kTiles>(
    std::int32_t, std::int32_t);

ClusterLattice::Memory ClusterLattice::memory() const {
  Memory m{tile_store_->size(), 0, page_index_.capacity() * sizeof(std::uint32_t),
           std::size_t{page_count_} * sizeof(Page), std::size_t{detail_count_} * sizeof(Detail)};
  for (int i = 1; i < kLevels; ++i)
    m.coarse += levels_[i].values.capacity() + levels_[i].holds.capacity();
  return m;
}

}  // namespace grow

// ClusterLattice: the occupied sites of an unbounded lattice, and how far a walker may jump.
//
// Memory goes only where the cluster is. The lattice is cut into tiles of 8 x 8 sites; a tile
// within 8 sites of a particle has a detail record of 40 bytes (its occupancy bits and, per site in
// 4 bits, the exact chessboard distance to the nearest sticky site, capped at 8), reached through
// pages of 16 x 16 tiles. A sticky site is one that is occupied or next to an occupied one: the
// only sites where the single-step rules do more than move a walker.
//
// Four coarser maps, dense over a square region around the cluster, hold lower bounds of the
// chessboard distance from a cell to the nearest sticky site, each capped at 64 of its units:
// cells of 8 sites in units of 1 site (up to 64; the tile map), of 64 sites in units of 8 (up to
// 512; the block map), of 512 in units of 64 (up to 4096; sections) and of 4096 in units of 512
// (up to 32768). The tile map, the largest by far, takes memory only near the cluster: its values
// are stored exclusive-or the cap (so a cell at the cap is a zero byte), on pages that the system
// fills with zeros when first written, laid out so that each 2 MiB page holds a compact patch of
// the lattice. All are kept from the occupied sites (a sticky site is at most 1 from an
// occupied one), so each particle updates a fixed window of 17 x 17 cells of each map: a growing
// tip never sweeps a whole cone of cells.
// Beyond the region, and beyond the caps, the bound comes from the disk that holds every sticky
// site.
//
// Every value is a function of the particles in their order (the region grows as they come), so
// a cluster rebuilt from its particles gives the same bounds.
//
// A threaded run (parallel_growth.cpp) reads the lattice on several threads while one thread adds
// to it. Every value that add() changes is then read and written whole through relaxed atomic
// accesses (plain moves on x86): the map bytes, the records' occupancy word and distance rows,
// the page and record numbers. A record or page is filled before its number is published
// (release; read with acquire). What add() changes besides (a region growth moves every map) it
// changes only while no walk reads the lattice.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "huge_pages.hpp"

namespace grow {

// Accesses to what one thread writes while others read it (see above).
template <class T>
[[gnu::always_inline]] inline T shared_load(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <class T>
[[gnu::always_inline]] inline T shared_acquire(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <class T>
[[gnu::always_inline]] inline void shared_store(T& v, T value) {
  __atomic_store_n(&v, value, __ATOMIC_RELAXED);
}
template <class T>
[[gnu::always_inline]] inline void shared_release(T& v, T value) {
  __atomic_store_n(&v, value, __ATOMIC_RELEASE);
}

class ClusterLattice {
 public:
  static constexpr std::int64_t kExactCap = 8;  // detail distances: exact below this
  static constexpr std::int64_t kTileCap = 64;  // tile map: sites, capped here
  static constexpr int kLevels = 4;             // coarse maps, the tile map first
  static constexpr std::int64_t kUnits = 64;    // every map's cap, in its units

  ClusterLattice();

  // A particle freezes at (x, y).
  void add(std::int32_t x, std::int32_t y) {
    place(x, y);
    write<kRecords | kTiles>(x, y);
  }

  // add() in parts, for a threaded run: place() grows the region where the particle needs it and
  // counts it (in the particles' order, while no write() or read is in progress when it grows
  // the region); write<kRecords>() lowers its records and the coarse maps, write<kTiles>() the
  // tile map. Each part's values depend only on that part's writes, so the two may run on two
  // threads at once, each taking the particles in their order (and each a plain writer of its
  // own values), while other threads read.
  static constexpr int kRecords = 1;
  static constexpr int kTiles = 2;
  void place(std::int32_t x, std::int32_t y);
  template <int kParts>
  void write(std::int32_t x, std::int32_t y);

  bool occupied(std::int64_t x, std::int64_t y) const {
    const std::uint64_t ux = static_cast<std::uint64_t>(x + half_);
    const std::uint64_t uy = static_cast<std::uint64_t>(y + half_);
    if (ux >= side_ || uy >= side_) return false;
    const Detail& detail = detail_at(ux >> 3, uy >> 3);
    return (shared_load(detail.occupied) >> ((uy & 7) * 8 + (ux & 7)) & 1) != 0;
  }

  // A lower bound on the chessboard distance from (x, y) to the nearest sticky site: 0 exactly on
  // sticky sites, exact below 8. `sticky_radius` bounds the distance of every sticky site from
  // the origin.
  std::int64_t bound(std::int64_t x, std::int64_t y, double sticky_radius) const {
    NoReads reads;
    return bound_with(x, y, sticky_radius, reads);
  }

  // bound() at (x, y), and the sites [x0, x1] x [y0, y1] where a new particle may change it (none
  // if x0 > x1) as long as the region and `sticky_radius` stay the same. A map cell holding v
  // units of 2^u sites changes only for a particle no farther than v 2^u from the cell, an exact
  // distance d only for one within d of the site; the bound changes only if a value it took the
  // maximum of, or one that chose which maps it read, changes (values only ever fall, so a choice
  // that a smaller value would make too needs no sites). tests/grow/threads_test.cpp checks that
  // the sites hold every change.
  //
  // It holds as well for a read made while add() is writing a later particle's windows, values
  // half of them new: every value a read takes is then between its value for the particles
  // before and its value for all of them (each is the minimum over the windows of some of the
  // particles, every earlier one included), and the argument above is one cell at a time, each
  // cell loaded once for both its bound and its sites. A value the read used changes only for a
  // particle within its reach, which lies in the sites named; so where no later particle lands in
  // them, each value the read used is the same for the whole cluster, every other one only fell,
  // and the bound (the largest of the values' bounds, with each choice of maps one a smaller
  // value makes too or one within the sites) is the same.
  struct Read {
    std::int64_t bound;
    std::int64_t x0, y0, x1, y1;
  };
  [[gnu::always_inline]] Read bound_read(std::int64_t x, std::int64_t y,
                                         double sticky_radius) const {
    SiteReads reads{x, y, static_cast<std::uint64_t>(x + half_),
                    static_cast<std::uint64_t>(y + half_), half_};
    const std::int64_t b = bound_with(x, y, sticky_radius, reads);
    return {b, reads.x0, reads.y0, reads.x1, reads.y1};
  }

  // Half the side of the region the maps cover: it grows now and then with the cluster.
  std::int64_t region_half() const { return half_; }
  // Whether add(x, y) grows the region (and so moves every map).
  bool grows_for(std::int64_t x, std::int64_t y) const { return reach(x, y) >= half_; }

  // Starts fetching what bound(x, y, ...) reads first near the cluster.
  void prefetch(std::int64_t x, std::int64_t y) const {
    const std::uint64_t ux = static_cast<std::uint64_t>(x + half_);
    const std::uint64_t uy = static_cast<std::uint64_t>(y + half_);
    if (ux >= side_ || uy >= side_) return;
    __builtin_prefetch(levels_[1].values.data() + cell(levels_[1], ux, uy));
    __builtin_prefetch(tiles_ + tile_cell(ux >> 3, uy >> 3));
  }

  // The largest r such that the open square of half-side r around (x, y) lies outside the disk
  // of radius `radius` (0 if none).
  static std::int64_t disk_bound(std::int64_t x, std::int64_t y, double radius) {
    const std::int64_t ax = x < 0 ? -x : x;
    const std::int64_t ay = y < 0 ? -y : y;
    // The square's interior keeps a chessboard norm above `radius`...
    std::int64_t best = (ax > ay ? ax : ay) - static_cast<std::int64_t>(radius) - 1;
    // ... or lies in the disk of radius (r - 1) sqrt 2 around (x, y), beyond `radius`.
    const double dx = static_cast<double>(x);
    const double dy = static_cast<double>(y);
    const double euclid = (std::sqrt(dx * dx + dy * dy) - radius) * 0.7071067811865475;
    if (euclid > static_cast<double>(best)) best = static_cast<std::int64_t>(euclid);
    return best > 0 ? best : 0;
  }

  // Bytes held, by kind (for measurements): the tile map, the coarser maps, the page index, the
  // pages and the records.
  struct Memory {
    std::size_t tiles, coarse, page_index, pages, records;
  };
  Memory memory() const;
  std::size_t detail_count() const { return detail_count_ - 1; }

 private:
  struct Detail {
    std::uint64_t occupied;
    // Row oy, site ox in bits 4 ox ... 4 ox + 3.
    std::array<std::uint32_t, 8> distance;
    std::int64_t at(std::int64_t ox, std::int64_t oy) const {
      return shared_load(distance[static_cast<std::size_t>(oy)]) >> (ox * 4) & 15;
    }
  };
  using Page = std::array<std::uint32_t, 256>;

  static std::int64_t min4(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    const std::int64_t ab = a < b ? a : b;
    const std::int64_t cd = c < d ? c : d;
    return ab < cd ? ab : cd;
  }

  // A cell's place in its map, and the bound it gives at (ux, uy): its value in sites plus the
  // distance from (ux, uy) to the cell's edge, which holds only when the value is not 0 (a value
  // of 0 leaves a sticky site possibly inside the cell).
  template <class L>
  static std::uint64_t cell(const L& level, std::uint64_t ux, std::uint64_t uy) {
    return (uy >> level.shift) * level.side + (ux >> level.shift);
  }
  template <class L>
  static std::int64_t bound_from(const L& level, std::int64_t v, std::uint64_t ux,
                                 std::uint64_t uy) {
    const std::uint64_t mask = (std::uint64_t{1} << level.shift) - 1;
    const auto cx = static_cast<std::int64_t>(ux & mask);
    const auto cy = static_cast<std::int64_t>(uy & mask);
    const auto last = static_cast<std::int64_t>(mask);
    return v == 0 ? 0 : (v << level.unit) + min4(cx, last - cx, cy, last - cy);
  }

  // What bound_with() tells of the values it used: nothing (bound(), the single thread's hot
  // path), or the sites where a new particle may change them (bound_read()).
  struct NoReads {
    [[gnu::always_inline]] void exact(std::int64_t) {}
    [[gnu::always_inline]] void cell(int, std::int64_t) {}
  };
  struct SiteReads {
    std::int64_t x, y;
    std::uint64_t ux, uy;
    std::int64_t half;
    std::int64_t x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    void exact(std::int64_t d) { x0 = x - d, y0 = y - d, x1 = x + d, y1 = y + d; }
    // The cell of 2^shift sites around (ux, uy), grown by `grow` sites (nothing for 0).
    void cell(int shift, std::int64_t grow) {
      if (grow <= 0) return;
      const auto size = std::int64_t{1} << shift;
      const std::int64_t cx = static_cast<std::int64_t>(ux >> shift << shift) - half;
      const std::int64_t cy = static_cast<std::int64_t>(uy >> shift << shift) - half;
      const std::int64_t lx = cx - grow, ly = cy - grow;
      const std::int64_t hx = cx + size - 1 + grow, hy = cy + size - 1 + grow;
      if (x0 > x1) {
        x0 = lx, y0 = ly, x1 = hx, y1 = hy;
      } else {
        x0 = std::min(x0, lx), y0 = std::min(y0, ly), x1 = std::max(x1, hx), y1 = std::max(y1, hy);
      }
    }
  };

  // The bound, with each value it used shown to `reads`.
  template <class Reads>
  [[gnu::always_inline]] std::int64_t bound_with(std::int64_t x, std::int64_t y,
                                                 double sticky_radius, Reads& reads) const {
    const std::uint64_t ux = static_cast<std::uint64_t>(x + half_);
    const std::uint64_t uy = static_cast<std::uint64_t>(y + half_);
    if (ux >= side_ || uy >= side_) {
      const std::int64_t disk = disk_bound(x, y, sticky_radius);
      return disk > 1 ? disk : 1;
    }
    // The section map first: it is 64 times smaller than the block map, and a section value of 8
    // or more (no particle within 512 sites of the section) leaves every block in it at the cap
    // (a block's value is below the cap only for a particle within 512 sites of it). Then the
    // block map, which says whether the tile map (and a tile's record) can give more, which only
    // near the cluster they can.
    const Level& blocks = levels_[1];
    const Level& sections = levels_[2];
    const std::int64_t section = shared_load(sections.values[cell(sections, ux, uy)]);
    const std::int64_t block = section >= kUnits / 8
                                   ? kUnits
                                   : std::int64_t{shared_load(blocks.values[cell(blocks, ux, uy)])};
    std::int64_t b = bound_from(blocks, block, ux, uy);
    if (b <= kTileCap + 3) {
      const std::uint64_t tx = ux >> 3;
      const std::uint64_t ty = uy >> 3;
      const std::int64_t ox = static_cast<std::int64_t>(ux & 7);
      const std::int64_t oy = static_cast<std::int64_t>(uy & 7);
      const std::int64_t edge = min4(ox, 7 - ox, oy, 7 - oy);
      const std::int64_t tile = shared_load(tiles_[tile_cell(tx, ty)]) ^ kUnits;
      if (tile < kExactCap) {
        const std::int64_t exact = detail_at(tx, ty).at(ox, oy);
        if (exact < kExactCap) {
          reads.exact(exact);
          return exact;
        }
      }
      const std::int64_t fine = tile + edge > kExactCap ? tile + edge : kExactCap;
      if (fine >= b) {
        reads.cell(3, tile > kExactCap ? tile : kExactCap);
        return fine;
      }
      reads.cell(blocks.shift, block << blocks.unit);
      return b;
    }
    // Each coarser map where the finer one is at its cap. The coarsest cell is read once, for its
    // bound, its sites and whether the disk counts: read twice, it may be lowered in between by
    // a particle that the sites named for the lower value leave out (a value v is lowered only by
    // a particle within v of its units, but set to v by one just beyond).
    reads.cell(blocks.shift, block << blocks.unit);
    const Level& last = levels_[kLevels - 1];
    const std::int64_t coarsest = shared_load(last.values[cell(last, ux, uy)]);
    if (block >= kUnits) {
      const std::int64_t here = bound_from(sections, section, ux, uy);
      if (here > b) b = here;
      reads.cell(sections.shift, section << sections.unit);
      if (section >= kUnits) {
        const std::int64_t far = bound_from(last, coarsest, ux, uy);
        if (far > b) b = far;
        reads.cell(last.shift, coarsest << last.unit);
      }
    }
    if (coarsest < kUnits) return b;
    reads.cell(last.shift, coarsest << last.unit);
    const std::int64_t disk = disk_bound(x, y, sticky_radius);
    return disk > b ? disk : b;
  }

  // The tile map is stored in squares of 8 x 8 tiles, one cache line each: a walker's next
  // squares near the cluster often read the same line, across as well as along a row. The squares
  // go by bands of kBandSquares rows, column after column in each band, so that a 2 MiB page
  // holds 256 x 128 squares (16384 x 8192 sites) and a page away from the cluster stays unwritten.
  // (The region's side is a multiple of 8192 sites, so a band is whole squares.)
  static constexpr int kBandBits = 7;
  static constexpr std::uint64_t kBandSquares = std::uint64_t{1} << kBandBits;
  static std::uint64_t square(std::uint64_t squares, std::uint64_t sx, std::uint64_t sy) {
    return (((sy >> kBandBits) * squares + sx) << kBandBits) + (sy & (kBandSquares - 1));
  }
  std::uint64_t square(std::uint64_t sx, std::uint64_t sy) const {
    return square(levels_[0].side >> 3, sx, sy);
  }
  std::uint64_t tile_cell(std::uint64_t tx, std::uint64_t ty) const {
    return (square(tx >> 3, ty >> 3) << 6) + ((ty & 7) << 3) + (tx & 7);
  }

  // Tiles without a record read the shared empty record 0 (no occupied site, distances at cap).
  const Detail& detail_at(std::uint64_t tx, std::uint64_t ty) const {
    const std::uint32_t page = shared_acquire(page_index_[(ty >> 4) * pages_ + (tx >> 4)]);
    return detail(shared_acquire(page_at(page)[(ty & 15) * 16 + (tx & 15)]));
  }
  Detail& detail_for_writing(std::uint64_t tx, std::uint64_t ty);
  // write()'s records: the particle at (ux, uy) in region coordinates; says in `first_in_cell`
  // (entries 1 ... 3) whether it is the first of its tile, block and section.
  void write_records(std::int64_t ux, std::int64_t uy, std::array<bool, kLevels>& first_in_cell);

  // Makes the region cover the disk through (x, y), with the margin the maps need.
  void cover(std::int64_t x, std::int64_t y);
  std::int64_t reach(std::int64_t x, std::int64_t y) const;
  void resize(std::int64_t half);
  std::int64_t gap_to(std::int64_t low, std::int64_t high, std::uint64_t cell,
                      std::int64_t size) const;

  struct Level {
    int shift;               // cells of 2^shift sites a side
    int unit;                // values in units of 2^unit sites
    std::uint64_t side = 0;  // cells per side
    std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> values;  // but the tile map's
    // Whether a particle lies in the cell (the block and section maps: the next map's window
    // depends only on the cell of the particle, so a second particle there changes nothing).
    std::vector<std::uint8_t> holds;
  };

  std::int64_t half_ = 0;    // the region is [-half_, half_) on both axes
  std::uint64_t side_ = 0;   // 2 half_
  std::uint64_t pages_ = 0;  // per side
  std::array<Level, kLevels> levels_{
      {{3, 0, 0, {}, {}}, {6, 3, 0, {}, {}}, {9, 6, 0, {}, {}}, {12, 9, 0, {}, {}}}};
  // The tile map's values, exclusive-or kUnits, by tile_cell(); tiles_ is tile_store_'s data, kept
  // beside the layout so that a read of the map loads no pointer to the array first.
  std::unique_ptr<HugeArray<std::uint8_t>> tile_store_;
  std::uint8_t* tiles_ = nullptr;
  std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> page_index_;
  // Pages in chunks of 2^11 (2 MiB) for the same reason. The lists of chunks are reserved at their
  // largest (a chunk is added while other threads read the earlier ones).
  static constexpr int kPageChunkBits = 11;
  static constexpr std::size_t kPageChunks = std::size_t{1} << 16;
  const Page& page_at(std::uint32_t i) const {
    return pages_pool_[i >> kPageChunkBits][i & ((1u << kPageChunkBits) - 1)];
  }
  Page& page_at(std::uint32_t i) {
    return pages_pool_[i >> kPageChunkBits][i & ((1u << kPageChunkBits) - 1)];
  }
  std::vector<HugeArray<Page>> pages_pool_;
  // Detail records in chunks of 2^18 (10 MiB, whole huge pages, taken as they are written), so that
  // the pool grows without copying (and without holding two copies at once).
  static constexpr int kChunkBits = 18;
  static constexpr std::size_t kChunks = std::size_t{1} << (32 - kChunkBits);
  const Detail& detail(std::uint32_t i) const {
    return chunks_[i >> kChunkBits][i & ((1u << kChunkBits) - 1)];
  }
  std::vector<HugeArray<Detail>> chunks_;

  // Written as particles come, on cache lines apart from the layout above, which every read of
  // the lattice reads (a threaded run places particles on one thread and writes records on
  // another while the others read). The lattice's size is a whole number of lines, so whatever
  // follows it starts on a line of its own.
  alignas(64) std::uint64_t particles_ = 0;
  std::pair<std::int64_t, std::int64_t> low_{}, high_{};  // bounding box of the particles
  alignas(64) std::uint32_t page_count_ = 0;
  std::uint32_t detail_count_ = 0;
};

}  // namespace grow

#include "cluster_lattice.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace grow {
namespace {

// Sites a particle's window reaches beyond it, with room for the block map's cap.
constexpr std::int64_t kMargin = ClusterLattice::kBlockCap + 128;

// Chessboard gap between a coordinate and the cell [low, low + size).
inline std::int64_t gap(std::int64_t v, std::int64_t low, std::int64_t size) {
  if (v < low) return low - v;
  if (v >= low + size) return v - (low + size - 1);
  return 0;
}

}  // namespace

ClusterLattice::ClusterLattice() {
  page_pool_.push_back(Page{});
  Detail empty{};
  empty.distance.fill(static_cast<std::uint8_t>(kExactCap));
  details_.push_back(empty);
  resize(1024);
}

void ClusterLattice::resize(std::int64_t half) {
  const std::int64_t old_half = half_;
  const std::uint64_t old_tiles = tiles_, old_blocks = blocks_, old_pages = pages_;
  std::vector<std::uint8_t> old_near = std::move(near_);
  std::vector<std::uint8_t> old_far = std::move(far_);
  std::vector<std::uint32_t> old_pages_index = std::move(page_index_);
  half_ = half;
  side_ = static_cast<std::uint64_t>(2 * half);
  tiles_ = side_ / 8;
  blocks_ = side_ / 64;
  pages_ = side_ / 128;
  // 32 bytes past the last row, for the 32-lane updates.
  near_.assign(tiles_ * tiles_ + 32, static_cast<std::uint8_t>(kTileCap));
  far_.assign(blocks_ * blocks_ + 32, static_cast<std::uint8_t>(kBlockCap / 8));
  page_index_.assign(pages_ * pages_, 0);
  if (old_half == 0) return;
  // The old region sits in the middle of the new one, shifted by whole pages.
  const auto shift = static_cast<std::uint64_t>(half - old_half);
  for (std::uint64_t ty = 0; ty < old_tiles; ++ty) {
    std::copy_n(old_near.begin() + static_cast<std::ptrdiff_t>(ty * old_tiles), old_tiles,
                near_.begin() + static_cast<std::ptrdiff_t>((ty + shift / 8) * tiles_ + shift / 8));
  }
  for (std::uint64_t by = 0; by < old_blocks; ++by) {
    std::copy_n(
        old_far.begin() + static_cast<std::ptrdiff_t>(by * old_blocks), old_blocks,
        far_.begin() + static_cast<std::ptrdiff_t>((by + shift / 64) * blocks_ + shift / 64));
  }
  for (std::uint64_t py = 0; py < old_pages; ++py) {
    std::copy_n(old_pages_index.begin() + static_cast<std::ptrdiff_t>(py * old_pages), old_pages,
                page_index_.begin() +
                    static_cast<std::ptrdiff_t>((py + shift / 128) * pages_ + shift / 128));
  }
}

void ClusterLattice::cover(std::int64_t x, std::int64_t y) {
  const std::int64_t reach = std::max(x < 0 ? -x : x, y < 0 ? -y : y) + kMargin;
  if (reach < half_) return;
  // A third more than needed, in whole pages, so that the region grows a few dozen times at most.
  const std::int64_t wanted = reach + reach / 3;
  resize((wanted + 127) / 128 * 128);
}

ClusterLattice::Detail& ClusterLattice::detail_for_writing(std::uint64_t tx, std::uint64_t ty) {
  std::uint32_t& page = page_index_[(ty >> 4) * pages_ + (tx >> 4)];
  if (page == 0) {
    page = static_cast<std::uint32_t>(page_pool_.size());
    page_pool_.push_back(Page{});
  }
  std::uint32_t& slot = page_pool_[page][(ty & 15) * 16 + (tx & 15)];
  if (slot == 0) {
    slot = static_cast<std::uint32_t>(details_.size());
    details_.push_back(details_[0]);
  }
  return details_[slot];
}

void ClusterLattice::add(std::int32_t x, std::int32_t y) {
  cover(x, y);
  const std::int64_t ux = x + half_;
  const std::int64_t uy = y + half_;

  // Details: the exact distance to the sticky sites that this particle adds (the site and its
  // four neighbours), row by row from the pattern around the site.
  static const auto kPattern = [] {
    std::array<std::array<std::uint8_t, 33>, 17> p{};
    for (int dy = -8; dy <= 8; ++dy) {
      for (int dx = -16; dx <= 16; ++dx) {
        const int ax = std::abs(dx), ay = std::abs(dy), far = std::max(ax, ay);
        p[static_cast<std::size_t>(dy + 8)][static_cast<std::size_t>(dx + 16)] =
            static_cast<std::uint8_t>(std::min<int>(ax == ay ? far : far - 1, kExactCap));
      }
    }
    return p;
  }();
  for (std::int64_t ty = (uy - kExactCap) >> 3; ty <= (uy + kExactCap) >> 3; ++ty) {
    for (std::int64_t tx = (ux - kExactCap) >> 3; tx <= (ux + kExactCap) >> 3; ++tx) {
      Detail& detail =
          detail_for_writing(static_cast<std::uint64_t>(tx), static_cast<std::uint64_t>(ty));
      const std::int64_t column = tx * 8 - ux + 16;  // pattern column of the tile's first site
      for (std::int64_t oy = 0; oy < 8; ++oy) {
        const std::int64_t dy = ty * 8 + oy - uy;
        if (dy < -kExactCap || dy > kExactCap) continue;
        const std::uint8_t* pattern = kPattern[static_cast<std::size_t>(dy + 8)].data() + column;
        std::uint8_t* row = detail.distance.data() + oy * 8;
        for (int ox = 0; ox < 8; ++ox) row[ox] = std::min(row[ox], pattern[ox]);
      }
    }
  }
  Detail& own =
      detail_for_writing(static_cast<std::uint64_t>(ux >> 3), static_cast<std::uint64_t>(uy >> 3));
  own.occupied |= std::uint64_t{1} << ((uy & 7) * 8 + (ux & 7));

  // The tile map (cells of 8 sites, values in sites) and the block map (cells of 64 sites,
  // values in units of 8): the chessboard gap from the site to each cell, less one, over the 17
  // cells of each row of the window, 32 lanes at a time.
  const auto lower = [](std::vector<std::uint8_t>& map, std::uint64_t per_row, std::int64_t u,
                        std::int64_t v, int shift, std::int64_t cap, int unit_shift) {
    using Lanes [[gnu::vector_size(32)]] = std::uint8_t;
    const std::int64_t size = std::int64_t{1} << shift;
    const std::int64_t reach = cap << unit_shift;
    const std::int64_t first = (u - reach) >> shift;
    const auto value = [&](std::int64_t g) {
      return static_cast<std::uint8_t>(
          std::min(std::max(g - 1, std::int64_t{0}) >> unit_shift, cap));
    };
    Lanes columns;
    for (int i = 0; i < 32; ++i)
      columns[i] = i < 17 ? value(gap(u, (first + i) * size, size)) : 255;
    for (std::int64_t row = (v - reach) >> shift; row <= (v + reach) >> shift; ++row) {
      const std::uint8_t across = value(gap(v, row * size, size));
      Lanes cells;
      std::uint8_t* at = map.data() + static_cast<std::uint64_t>(row) * per_row +
                         static_cast<std::uint64_t>(first);
      std::memcpy(&cells, at, sizeof cells);
      const Lanes wanted = columns > across ? columns : Lanes{} + across;
      cells = wanted < cells ? wanted : cells;
      std::memcpy(at, &cells, sizeof cells);
    }
  };
  lower(near_, tiles_, ux, uy, 3, kTileCap, 0);
  lower(far_, blocks_, ux, uy, 6, kBlockCap / 8, 3);
}

std::size_t ClusterLattice::memory_bytes() const {
  return near_.capacity() + far_.capacity() + page_index_.capacity() * sizeof(std::uint32_t) +
         page_pool_.capacity() * sizeof(Page) + details_.capacity() * sizeof(Detail);
}

}  // namespace grow

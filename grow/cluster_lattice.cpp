#include "cluster_lattice.hpp"

#include <algorithm>
#include <cmath>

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

std::int64_t ClusterLattice::disk_bound(std::int64_t x, std::int64_t y, double radius) {
  const std::int64_t ax = x < 0 ? -x : x;
  const std::int64_t ay = y < 0 ? -y : y;
  // The square's interior keeps a chessboard norm above `radius`...
  std::int64_t best = std::max(ax, ay) - static_cast<std::int64_t>(std::floor(radius)) - 1;
  // ... or lies in the disk of radius (r - 1) sqrt 2 around (x, y), beyond `radius`.
  const double dx = static_cast<double>(x);
  const double dy = static_cast<double>(y);
  const double euclid = std::floor((std::sqrt(dx * dx + dy * dy) - radius) / std::sqrt(2.0));
  if (euclid > static_cast<double>(best)) best = static_cast<std::int64_t>(euclid);
  return best > 0 ? best : 0;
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
  near_.assign(tiles_ * tiles_, static_cast<std::uint8_t>(kTileCap));
  far_.assign(blocks_ * blocks_, static_cast<std::uint8_t>(kBlockCap / 8));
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

  // Details: the exact distance to the sticky set that this particle adds (the site and its four
  // neighbours): one less than the chessboard distance to the site, except on its diagonals.
  for (std::int64_t ty = (uy - kExactCap) >> 3; ty <= (uy + kExactCap) >> 3; ++ty) {
    for (std::int64_t tx = (ux - kExactCap) >> 3; tx <= (ux + kExactCap) >> 3; ++tx) {
      Detail& detail =
          detail_for_writing(static_cast<std::uint64_t>(tx), static_cast<std::uint64_t>(ty));
      for (std::int64_t oy = 0; oy < 8; ++oy) {
        const std::int64_t dy = std::abs(ty * 8 + oy - uy);
        if (dy > kExactCap) continue;
        std::uint8_t* row = detail.distance.data() + oy * 8;
        for (std::int64_t ox = 0; ox < 8; ++ox) {
          const std::int64_t dx = std::abs(tx * 8 + ox - ux);
          const std::int64_t far = std::max(dx, dy);
          const std::int64_t d = std::min(dx == dy ? far : far - 1, kExactCap);
          if (d < row[ox]) row[ox] = static_cast<std::uint8_t>(d);
        }
      }
    }
  }
  Detail& own =
      detail_for_writing(static_cast<std::uint64_t>(ux >> 3), static_cast<std::uint64_t>(uy >> 3));
  own.occupied |= std::uint64_t{1} << ((uy & 7) * 8 + (ux & 7));

  // Tile map: the chessboard gap from the site to each tile, less one.
  {
    std::int64_t gaps[17];
    const std::int64_t tx0 = (ux - kTileCap) >> 3;
    for (int i = 0; i < 17; ++i) gaps[i] = gap(ux, (tx0 + i) * 8, 8);
    for (std::int64_t ty = (uy - kTileCap) >> 3; ty <= (uy + kTileCap) >> 3; ++ty) {
      const std::int64_t gy = gap(uy, ty * 8, 8);
      std::uint8_t* row = near_.data() + static_cast<std::uint64_t>(ty) * tiles_;
      for (int i = 0; i < 17; ++i) {
        const std::int64_t v =
            std::min(std::max(std::max(gaps[i], gy) - 1, std::int64_t{0}), kTileCap);
        std::uint8_t& cell = row[tx0 + i];
        if (v < cell) cell = static_cast<std::uint8_t>(v);
      }
    }
  }
  // Block map: the same in units of 8 sites.
  {
    std::int64_t gaps[17];
    const std::int64_t bx0 = (ux - kBlockCap) >> 6;
    for (int i = 0; i < 17; ++i) gaps[i] = gap(ux, (bx0 + i) * 64, 64);
    for (std::int64_t by = (uy - kBlockCap) >> 6; by <= (uy + kBlockCap) >> 6; ++by) {
      const std::int64_t gy = gap(uy, by * 64, 64);
      std::uint8_t* row = far_.data() + static_cast<std::uint64_t>(by) * blocks_;
      for (int i = 0; i < 17; ++i) {
        const std::int64_t v =
            std::min(std::max(std::max(gaps[i], gy) - 1, std::int64_t{0}) / 8, kBlockCap / 8);
        std::uint8_t& cell = row[bx0 + i];
        if (v < cell) cell = static_cast<std::uint8_t>(v);
      }
    }
  }
}

std::size_t ClusterLattice::memory_bytes() const {
  return near_.capacity() + far_.capacity() + page_index_.capacity() * sizeof(std::uint32_t) +
         page_pool_.capacity() * sizeof(Page) + details_.capacity() * sizeof(Detail);
}

}  // namespace grow

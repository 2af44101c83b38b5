// Storage: the occupancy store of the lattice, one byte per site.
//
// `at` reads a site's byte (the engine takes any non-zero byte as occupied) and `write` stores one;
// both refuse positions that the store cannot hold. `grid_size` is the edge length of the square
// lattice in cells and `dimension` the number of its axes.
#pragma once

#include <concepts>
#include <cstdint>

#include "system/storage/position.hpp"

namespace quillon::system::storage {

template <class S>
concept Storage = requires(S& s, const S& cs, Position p, std::uint8_t value) {
  { cs.at(p) } -> std::same_as<std::uint8_t>;
  s.write(p, value);
  { cs.grid_size() } -> std::same_as<std::uint32_t>;
  { cs.dimension() } -> std::same_as<std::uint32_t>;
};

}  // namespace quillon::system::storage

// Position: a site of the first generation's lattice, (0, 0) at its centre.
//
// Its field names, in field order, are also the CSV header of the first generation's export:
// `kFieldNames` and `fields()` are what the CSV writer's record serialiser reads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

namespace quillon::system::grid {

struct Position {
  std::int32_t x;
  std::int32_t y;

  static constexpr std::array<std::string_view, 2> kFieldNames{"x", "y"};
  [[nodiscard]] constexpr std::tuple<std::int32_t, std::int32_t> fields() const { return {x, y}; }

  friend bool operator==(const Position&, const Position&) = default;
};

}  // namespace quillon::system::grid

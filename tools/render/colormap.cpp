/*
 * Turns a position from 0 to 1 into a colour by linear blending between stops, and reads colours
 * from hex text. One constant table feeds both the list of names and the lookup by name, so a name
 * offered by the one is accepted by the other. A map of a single colour has one stop and skips the
 * blending.
 */
#include "colormap.hpp"

#include <algorithm>
#include <cmath>

namespace dla_tools {
namespace {

struct NamedMap {
  const char* name;
  std::uint32_t stops[9];  // 0xRRGGBB at t = 0, 1/8, ..., 1
};

constexpr NamedMap kMaps[] = {
    {"viridis",
     {0x440154, 0x472d7b, 0x3b528b, 0x2c728e, 0x21918c, 0x28ae80, 0x5ec962, 0xaddc30, 0xfde725}},
    {"magma",
     {0x000004, 0x180f3e, 0x451077, 0x721f81, 0x9f2f7f, 0xcd4071, 0xf1605d, 0xfd9567, 0xfcfdbf}},
    {"inferno",
     {0x000004, 0x1b0c41, 0x4a0c6b, 0x781c6d, 0xa52c60, 0xcf4446, 0xed6925, 0xfb9b06, 0xfcffa4}},
    {"plasma",
     {0x0d0887, 0x4c02a1, 0x7e03a8, 0xa92395, 0xcc4778, 0xe56b5d, 0xf89441, 0xfdc328, 0xf0f921}},
    {"cividis",
     {0x00204d, 0x00336f, 0x39486b, 0x575c6d, 0x707173, 0x8a8779, 0xa69d75, 0xc8b569, 0xffea46}},
};

Rgb unpack(std::uint32_t packed) {
  return {static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
          static_cast<std::uint8_t>(packed)};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Colormap> Colormap::named(std::string_view name) {
  for (const NamedMap& map : kMaps) {
    if (name == map.name) {
      std::vector<Rgb> stops;
      for (const std::uint32_t packed : map.stops) stops.push_back(unpack(packed));
      return Colormap(std::move(stops));
    }
  }
  return std::nullopt;
}

Colormap Colormap::single(Rgb colour) {
  return Colormap({colour});
}

// Needs at least one stop: named() supplies nine and single() one. With nine stops, t = 0.3 gives
// position 2.4, so stops 2 and 3 are mixed with f at about 0.4.
Rgb Colormap::at(double t) const {
  if (stops_.size() == 1) return stops_.front();
  // std::clamp would pass NaN through, and converting NaN to an index is undefined, so NaN takes
  // the first colour.
  const double clamped = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
  const double position = clamped * static_cast<double>(stops_.size() - 1);
  // At t = 1 the position is 8 of nine stops; capping the index at 7 keeps index + 1 in range, and
  // f = 1 then yields the last stop.
  const auto index = std::min(static_cast<std::size_t>(position), stops_.size() - 2);
  const double f = position - static_cast<double>(index);
  const Rgb a = stops_[index];
  const Rgb b = stops_[index + 1];
  const auto mix = [f](std::uint8_t u, std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(u + (v - u) * f));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

std::vector<std::string> colormap_names() {
  std::vector<std::string> names;
  for (const NamedMap& map : kMaps) names.emplace_back(map.name);
  return names;
}

// Drops at most one leading #, so "##12345" fails on its second # and the short form "#fff" fails
// on its length.
std::optional<Rgb> parse_rgb(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

}  // namespace dla_tools

// Colour maps for colouring particles by arrival order.
//
// The perceptual maps are sampled at nine evenly spaced control points and interpolated linearly in
// sRGB between them; nine points keep each map within a few levels of its published values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dla_tools {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class Colormap {
 public:
  // One of the names in colormap_names(), or nothing.
  static std::optional<Colormap> named(std::string_view name);
  // Every value maps to `colour`.
  static Colormap single(Rgb colour);

  // The colour at t in [0, 1] (clamped).
  Rgb at(double t) const;

 private:
  explicit Colormap(std::vector<Rgb> stops) : stops_(std::move(stops)) {}
  std::vector<Rgb> stops_;
};

// "viridis", "magma", "inferno", "plasma", "cividis".
std::vector<std::string> colormap_names();

// Reads "#rrggbb" or "rrggbb" (hex digits in either case).
std::optional<Rgb> parse_rgb(std::string_view text);

}  // namespace dla_tools

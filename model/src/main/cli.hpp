// The parsed command line of the generic programs, and its debug rendering for the "Running: "
// line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillon {

// The four positional values, in the order they are given.
struct Cli {
  std::uint64_t seed;
  std::uint64_t max_particles;
  float stick_probability;
  std::filesystem::path csv_path;
};

// "Cli { seed: 42, max_particles: 5000, stick_probability: 1.0, csv_path: \"out.csv\" }"
std::string debug_render(const Cli& cli);

// The shortest decimal text that reads back as `value`, laid out as the "Running: " line shows it:
// 1.0, 0.3, 1e-5, 2.5e20, inf, -inf, NaN, -0.0. When two shortest texts are equally close to the
// value, the one of larger magnitude is chosen.
std::string render_f32(float value);

// `bytes` in double quotes, with backslash escapes for quotes, backslashes, tab, carriage return,
// line feed and NUL, \u{hex} for other unprintable characters and combining marks, and \xNN for
// every byte that is not part of valid UTF-8.
std::string render_path(std::string_view bytes);

}  // namespace quillon

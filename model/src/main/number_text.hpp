// The strict readers of the numeric command-line values. They accept exactly
//   seed, max_particles:  decimal digits with an optional leading "+", 0 to 18446744073709551615;
//   stick_probability:    decimal floating-point text with an optional sign, optional fraction and
//                         exponent (at least one digit before or after the point), or inf,
//                         infinity or nan in any case, rounded once to the nearest single-precision
//                         value;
// and nothing else: no spaces, no other base, no hexadecimal floats, no digit separators, no text
// that is not valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::frontend {

template <class T>
struct Reading {
  std::optional<T> value;
  std::string problem;  // why the text was refused, when `value` is empty
};

Reading<std::uint64_t> read_u64(std::string_view text);
Reading<float> read_f32(std::string_view text);

}  // namespace quillon::frontend

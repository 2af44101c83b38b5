// The generic programs' strict number readers against a plain reading of the same text.
// read_u64 accepts exactly an optional "+" and decimal digits up to 18446744073709551615, with
// their value. read_f32 accepts exactly a sign, then inf, infinity or NaN in any case or decimal
// digits with an optional point and exponent, and gives the float nearest to the decimal value.
// A refusal never carries a value and always says why; an acceptance never carries a reason.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "main/number_text.hpp"

namespace {

using quillon::frontend::read_f32;
using quillon::frontend::read_u64;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool sameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

void checkU64(std::string_view text) {
  const auto reading = read_u64(text);
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  bool wellFormed = !digits.empty();
  for (const char c : digits) wellFormed = wellFormed && isDigit(c);
  // Within range: at most 20 digits after the leading zeros, and no more than the largest value.
  std::string_view significant =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  const bool fits = significant.size() < 20 ||
                    (significant.size() == 20 && significant <= "18446744073709551615");
  const std::string what = dla_fuzz::shown(text);
  FUZZ_CHECK(reading.value.has_value() == (wellFormed && fits), "read_u64 " + what);
  if (reading.value) {
    const std::uint64_t value = std::strtoull(std::string(digits).c_str(), nullptr, 10);
    FUZZ_CHECK(*reading.value == value,
               "read_u64 " + what + " gave " + std::to_string(*reading.value));
    FUZZ_CHECK(reading.problem.empty(), "read_u64 accepted " + what + " with a problem");
  } else {
    FUZZ_CHECK(!reading.problem.empty(), "read_u64 refused " + what + " without a reason");
  }
}

// Digits, an optional point with digits (one digit at least in all), an optional exponent.
bool isDecimal(std::string_view text) {
  std::size_t at = 0;
  std::size_t digits = 0;
  while (at < text.size() && isDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && isDigit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && lower(text[at]) == 'e') {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t first = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    if (at == first) return false;
  }
  return at == text.size();
}

// The exact value of a short decimal (at most 15 significant digits and a decimal exponent within
// ±22 in all): an integer and a power of ten, both exact as doubles, and one rounding. Returns
// false for other texts.
bool shortDecimal(std::string_view text, double& value) {
  std::uint64_t digits = 0;
  int significant = 0;
  int scale = 0;
  std::size_t at = 0;
  bool point = false;
  for (; at < text.size() && lower(text[at]) != 'e'; ++at) {
    if (text[at] == '.') {
      point = true;
      continue;
    }
    if (significant > 0 || text[at] != '0') ++significant;
    if (significant > 15) return false;
    digits = digits * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (point) --scale;
  }
  if (at < text.size()) {
    const std::string_view exponent = text.substr(at + 1);
    if (exponent.size() > 4) return false;
    scale += std::atoi(std::string(exponent).c_str());
  }
  if (scale < -22 || scale > 22) return false;
  double power = 1.0;
  for (int i = 0; i < std::abs(scale); ++i) power *= 10.0;
  value = scale < 0 ? static_cast<double>(digits) / power : static_cast<double>(digits) * power;
  return true;
}

void checkF32(std::string_view text) {
  const auto reading = read_f32(text);
  const std::string what = dla_fuzz::shown(text);
  std::string_view body = text;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const bool infinity = sameWord(body, "inf") || sameWord(body, "infinity");
  const bool nan = sameWord(body, "nan");
  const bool decimal = isDecimal(body);
  FUZZ_CHECK(reading.value.has_value() == (infinity || nan || decimal), "read_f32 " + what);
  if (!reading.value) {
    FUZZ_CHECK(!reading.problem.empty(), "read_f32 refused " + what + " without a reason");
    return;
  }
  FUZZ_CHECK(reading.problem.empty(), "read_f32 accepted " + what + " with a problem");
  const float value = *reading.value;
  FUZZ_CHECK(std::signbit(value) == negative, "read_f32 " + what + " has the wrong sign");
  if (nan) {
    FUZZ_CHECK(std::isnan(value), "read_f32 " + what + " is not NaN");
    return;
  }
  if (infinity) {
    FUZZ_CHECK(std::isinf(value), "read_f32 " + what + " is not infinite");
    return;
  }
  FUZZ_CHECK(!std::isnan(value), "read_f32 " + what + " is NaN");
  double exact = 0.0;
  if (!shortDecimal(body, exact)) return;
  // The nearest float: no neighbour of the result lies closer to the exact value. The exact
  // value is known to half a unit of a double, far below the spacing of floats.
  const double magnitude = std::fabs(static_cast<double>(value));
  const double distance =
      std::isinf(value) ? std::numeric_limits<double>::infinity() : std::fabs(magnitude - exact);
  const float below = std::nextafter(std::fabs(value), 0.0f);
  const float above = std::nextafter(std::fabs(value), std::numeric_limits<float>::infinity());
  const double slack = exact * 0x1p-50;
  FUZZ_CHECK(std::fabs(static_cast<double>(below) - exact) + slack >= distance,
             "read_f32 " + what + " is not the nearest float");
  if (!std::isinf(above)) {
    FUZZ_CHECK(std::fabs(static_cast<double>(above) - exact) + slack >= distance,
               "read_f32 " + what + " is not the nearest float");
  } else if (!std::isinf(value)) {
    // Just below the overflow threshold, halfway between the largest float and 2^128.
    FUZZ_CHECK(exact <= 0x1.ffffffp127 * (1 + 0x1p-50), "read_f32 " + what + " should overflow");
  }
  if (std::isinf(value)) {
    FUZZ_CHECK(exact >= 0x1.ffffffp127 * (1 - 0x1p-50), "read_f32 " + what + " overflowed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkU64(text);
  checkF32(text);
  return 0;
}

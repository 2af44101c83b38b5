#include "main/number_text.hpp"

#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <limits>

#include "main/internal/utf8.hpp"

namespace quillon::frontend {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// Decimal floating-point text: digits, an optional point with digits (at least one digit on one
// side of it), and an optional exponent with an optional sign and at least one digit. The sign of
// the whole number is already removed.
bool is_decimal_float(std::string_view text) {
  std::size_t at = 0;
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return at == text.size();
}

// The C locale, so that the decimal point is always ".".
locale_t c_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

Reading<std::uint64_t> read_u64(std::string_view text) {
  if (text.empty()) return {std::nullopt, "the value is empty"};
  if (!internal::is_valid_utf8(text)) return {std::nullopt, "the value is not valid UTF-8"};
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {std::nullopt, "not a whole decimal number"};
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return {std::nullopt, "not a whole decimal number"};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) {
      return {std::nullopt, "the number is too large (the largest is 18446744073709551615)"};
    }
    value = value * 10 + digit;
  }
  return {value, {}};
}

Reading<float> read_f32(std::string_view text) {
  if (text.empty()) return {std::nullopt, "the value is empty"};
  if (!internal::is_valid_utf8(text)) return {std::nullopt, "the value is not valid UTF-8"};
  std::string_view body = text;
  const bool negative = body.front() == '-';
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);

  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return {negative ? -kInfinity : kInfinity, {}};
  }
  if (equals_ignoring_case(body, "nan")) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    return {negative ? -kNaN : kNaN, {}};
  }
  if (!is_decimal_float(body)) {
    return {std::nullopt, "not a decimal number, inf, infinity or NaN"};
  }
  // strtof rounds the exact decimal value once to the nearest float (halves to even), gives the
  // infinity of the sign on overflow and a zero or subnormal of the sign on underflow. Reading
  // through double would round twice.
  const std::string copy(text);
  return {::strtof_l(copy.c_str(), nullptr, c_locale()), {}};
}

}  // namespace quillon::frontend

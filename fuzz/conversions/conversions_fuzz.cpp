// The reference programs' longest-prefix conversions against a second, plain reading of the same
// text: the integer conversion accepts exactly the texts whose prefix of white space, sign and
// digits holds a digit and fits in 32 bits, with that value; the real conversion accepts exactly
// the texts that start with a floating-point number, and where the value is easy to work out by
// hand (a short decimal or hexadecimal number) it is that value. A refusal never carries a value.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "Conversions.hpp"
#include "fuzz_check.hpp"

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool startsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// The text the conversions see: the argument ends at its first NUL, as a C string does.
std::string_view asArgument(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

void checkInt(std::string_view text) {
  const auto conversion = reference::convertInt(std::string(text));
  std::size_t at = skipSpace(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::size_t digits = 0;
  std::int64_t magnitude = 0;  // saturates just above the 32-bit range
  for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[at] - '0'), std::int64_t{1} << 40);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  const bool fits = value >= std::numeric_limits<std::int32_t>::min() &&
                    value <= std::numeric_limits<std::int32_t>::max();
  const std::string what = dla_fuzz::shown(text);
  FUZZ_CHECK(conversion.ok == (digits > 0 && fits), "convertInt " + what);
  if (conversion.ok) {
    FUZZ_CHECK(conversion.value == value, "convertInt " + what + " gave " +
                                              std::to_string(conversion.value) + ", not " +
                                              std::to_string(value));
  } else {
    FUZZ_CHECK(conversion.value == 0 && std::strlen(conversion.failure) > 0,
               "convertInt refused " + what + " but gave a value or no reason");
  }
}

// The longest floating-point prefix after the white space, as the standard's grammar has it.
enum class Kind { kNone, kDecimal, kHex, kInfinity, kNaN };
struct Prefix {
  Kind kind = Kind::kNone;
  std::size_t begin = 0;  // after the white space
  std::size_t end = 0;
  bool negative = false;
};

Prefix realPrefix(std::string_view text) {
  Prefix prefix;
  std::size_t at = skipSpace(text, 0);
  prefix.begin = at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) prefix.negative = text[at++] == '-';
  const std::string_view rest = text.substr(at);
  if (startsWithWord(rest, "infinity"))
    return {Kind::kInfinity, prefix.begin, at + 8, prefix.negative};
  if (startsWithWord(rest, "inf")) return {Kind::kInfinity, prefix.begin, at + 3, prefix.negative};
  if (startsWithWord(rest, "nan")) {
    std::size_t end = at + 3;
    if (end < text.size() && text[end] == '(') {
      std::size_t close = end + 1;
      while (close < text.size() && (isDigit(text[close]) || text[close] == '_' ||
                                     (lower(text[close]) >= 'a' && lower(text[close]) <= 'z'))) {
        ++close;
      }
      if (close < text.size() && text[close] == ')') end = close + 1;
    }
    return {Kind::kNaN, prefix.begin, end, prefix.negative};
  }
  if (rest.size() >= 2 && rest[0] == '0' && lower(rest[1]) == 'x') {
    std::size_t h = at + 2;
    std::size_t digits = 0;
    while (h < text.size() && hexValue(text[h]) >= 0) ++h, ++digits;
    if (h < text.size() && text[h] == '.') {
      ++h;
      while (h < text.size() && hexValue(text[h]) >= 0) ++h, ++digits;
    }
    if (digits > 0) {
      if (h < text.size() && lower(text[h]) == 'p') {
        std::size_t e = h + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && isDigit(text[e])) {
          while (e < text.size() && isDigit(text[e])) ++e;
          h = e;
        }
      }
      return {Kind::kHex, prefix.begin, h, prefix.negative};
    }
    // "0x" without a hexadecimal digit: the number is the "0" alone.
  }
  std::size_t d = at;
  std::size_t digits = 0;
  while (d < text.size() && isDigit(text[d])) ++d, ++digits;
  if (d < text.size() && text[d] == '.') {
    ++d;
    while (d < text.size() && isDigit(text[d])) ++d, ++digits;
  }
  if (digits == 0) return prefix;
  if (d < text.size() && lower(text[d]) == 'e') {
    std::size_t e = d + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (e < text.size() && isDigit(text[e])) {
      while (e < text.size() && isDigit(text[e])) ++e;
      d = e;
    }
  }
  return {Kind::kDecimal, prefix.begin, d, prefix.negative};
}

// The value of a short number worked out exactly: a decimal without exponent of at most 15
// significant digits and 22 fraction digits (an integer and a power of ten, both exact in a
// double, and one correctly rounded division), or a hexadecimal number of at most 13 digits with
// a small exponent (exact). Returns false for other numbers.
bool plainValue(std::string_view number, Kind kind, double& value) {
  std::size_t at = (!number.empty() && (number[0] == '+' || number[0] == '-')) ? 1 : 0;
  const bool negative = at == 1 && number[0] == '-';
  if (kind == Kind::kDecimal) {
    if (number.find_first_of("eE") != std::string_view::npos) return false;
    std::uint64_t digits = 0;
    int significant = 0;
    int fraction = 0;
    bool point = false;
    for (; at < number.size(); ++at) {
      if (number[at] == '.') {
        point = true;
        continue;
      }
      if (significant > 0 || number[at] != '0') ++significant;
      digits = digits * 10 + static_cast<std::uint64_t>(number[at] - '0');
      if (point) ++fraction;
      if (significant > 15 || fraction > 22) return false;
    }
    double scale = 1.0;
    for (int i = 0; i < fraction; ++i) scale *= 10.0;
    value = static_cast<double>(digits) / scale;
  } else if (kind == Kind::kHex) {
    at += 2;
    std::uint64_t digits = 0;
    int count = 0;
    int shift = 0;
    bool point = false;
    for (; at < number.size() && lower(number[at]) != 'p'; ++at) {
      if (number[at] == '.') {
        point = true;
        continue;
      }
      if (count > 0 || number[at] != '0') ++count;
      if (count > 13) return false;
      digits = digits * 16 + static_cast<std::uint64_t>(hexValue(number[at]));
      if (point) shift -= 4;
    }
    if (at < number.size()) {
      const std::string_view exponent = number.substr(at + 1);
      if (exponent.size() > 5) return false;
      shift += std::stoi(std::string(exponent));
    }
    if (shift < -900 || shift > 900) return false;
    value = std::ldexp(static_cast<double>(digits), shift);
  } else {
    return false;
  }
  if (negative) value = -value;
  return true;
}

bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

void checkReal(std::string_view text) {
  const auto conversion = reference::convertReal(std::string(text));
  const Prefix prefix = realPrefix(text);
  const std::string what = dla_fuzz::shown(text);
  if (prefix.kind == Kind::kNone) {
    FUZZ_CHECK(!conversion.ok, "convertReal accepted " + what + ", which has no number");
  }
  if (!conversion.ok) {
    FUZZ_CHECK(conversion.value == 0.0 && std::strlen(conversion.failure) > 0,
               "convertReal refused " + what + " but gave a value or no reason");
    // Only a range failure may refuse a text that starts with a number, and never infinity or NaN.
    FUZZ_CHECK(
        prefix.kind == Kind::kNone || prefix.kind == Kind::kDecimal || prefix.kind == Kind::kHex,
        "convertReal refused " + what);
    return;
  }
  const std::string number(text.substr(prefix.begin, prefix.end - prefix.begin));
  // The number alone converts to the same value as the number with what follows it.
  const auto alone = reference::convertReal(number);
  FUZZ_CHECK(
      alone.ok && sameDouble(alone.value, conversion.value),
      "convertReal " + what + " reads more or less than its number " + dla_fuzz::shown(number));
  switch (prefix.kind) {
    case Kind::kInfinity:
      FUZZ_CHECK(std::isinf(conversion.value) && std::signbit(conversion.value) == prefix.negative,
                 "convertReal " + what + " is not the infinity of its sign");
      break;
    case Kind::kNaN:
      FUZZ_CHECK(std::isnan(conversion.value), "convertReal " + what + " is not NaN");
      break;
    default: {
      FUZZ_CHECK(std::isfinite(conversion.value), "convertReal " + what + " overflowed silently");
      FUZZ_CHECK(std::signbit(conversion.value) == prefix.negative,
                 "convertReal " + what + " has the wrong sign");
      double expected = 0.0;
      if (plainValue(number, prefix.kind, expected) &&
          (expected == 0.0 || std::fabs(expected) >= std::numeric_limits<double>::min())) {
        FUZZ_CHECK(sameDouble(conversion.value, expected),
                   "convertReal " + what + " is not the value of " + dla_fuzz::shown(number));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = asArgument({reinterpret_cast<const char*>(data), size});
  checkInt(text);
  checkReal(text);
  return 0;
}

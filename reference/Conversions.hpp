// The reference programs' conversions of argument text to numbers, longest-prefix style:
// leading white space is skipped, the longest prefix that forms a number is read and the rest is
// ignored ("12abc" is 12, "3.9" is 3, "0.5x" is 0.5). A conversion fails when no prefix forms a
// number or the value does not fit.
#pragma once

#include <cstdint>
#include <string>

namespace reference {

template <class T>
struct Conversion {
  bool ok = false;
  T value{};
  const char* failure = "";  // why it failed, as a phrase for the error report
};

// An optional sign and base-10 digits; fails without a digit or outside the signed 32-bit range.
Conversion<std::int32_t> convertInt(const std::string& text);

// Decimal with optional fraction and exponent, hexadecimal floating form, infinity or NaN, with an
// optional sign; fails without such a prefix, or when the value overflows or underflows a double.
Conversion<double> convertReal(const std::string& text);

}  // namespace reference

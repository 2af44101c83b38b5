/*
 * Both converters let the C library scan the text, then read the end pointer to see whether
 * anything was consumed and errno to see whether the value fitted.
 */
#include "Conversions.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace reference {

Conversion<std::int32_t> convertInt(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // Success leaves errno untouched, so a stale ERANGE would refuse a good number.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin) return {false, 0, "it does not start with a number"};
  // With a 64-bit long, 2147483648 parses without ERANGE and only the comparison refuses it.
  if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return {false, 0, "it is outside the signed 32-bit range -2147483648 ... 2147483647"};
  }
  return {true, static_cast<std::int32_t>(value), ""};
}

Conversion<double> convertReal(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin) return {false, 0.0, "it does not start with a number"};
  // strtod also reports ERANGE for a NaN whose payload digits do not fit; that NaN is a number.
  if (errno == ERANGE && !std::isnan(value)) {
    // "1e999" comes back infinite with ERANGE; a literal "inf" sets no ERANGE and is accepted.
    return {false, 0.0, std::isinf(value) ? "it overflows a double" : "it underflows a double"};
  }
  return {true, value, ""};
}

}  // namespace reference

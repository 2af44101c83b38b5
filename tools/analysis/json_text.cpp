/*
 * Walks a JSON value recursively and appends its text to one shared string. Objects and arrays are
 * spelled out here so that the walk reaches the floating-point numbers inside them, which
 * json_number formats; keys and all other values go through the library's dump().
 */
#include "json_text.hpp"

#include <charconv>
#include <cmath>

namespace dla_tools {

namespace {

void append(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, field] : value.items()) {
        if (!first) out += ',';
        first = false;
        // As a JSON string of its own, the key gets its quotes and escapes from dump().
        out += Json(key).dump();
        out += ':';
        append(out, field);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::number_float:
      out += json_number(value.get<double>());
      break;
    default:
      out += value.dump();
  }
}

}  // namespace

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of room.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string json_text(const Json& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace dla_tools

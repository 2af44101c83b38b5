/*
 * Reads one line of JSON into a map from key to kind and text, using nlohmann's parser with a
 * callback that refuses repeated keys and nesting. Numbers are stored as text and converted only
 * when an accessor asks, so the accessor decides whether the text fits the wanted type. Parse
 * errors and mismatched fields both surface as JsonError.
 */
#include "json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

namespace dla_sweep {

// Relies on dump(), which by default throws type_error for a string that is not valid UTF-8.
bool valid_utf8(std::string_view text) {
  try {
    static_cast<void>(nlohmann::json(text).dump());
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

JsonFields parse_json_object(std::string_view line) {
  using nlohmann::json;
  // The callback sees each key of the object before its value: a key given twice is refused
  // rather than left to the last one, and so is a nested object or array.
  std::set<std::string> keys;
  std::string fault;
  // The outer object starts at depth 0 and its keys come at depth 1, so a start event at depth
  // above 0 is a nested value. The first fault is kept, and every later event is then rejected.
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (!fault.empty()) return false;
    if (event == json::parse_event_t::key && depth == 1 &&
        !keys.insert(parsed.get<std::string>()).second)
      fault = "the key " + parsed.dump() + " appears twice";
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth > 0)
      fault = "nested value";
    return fault.empty();
  };
  json object;
  try {
    object = json::parse(line.begin(), line.end(), check);
  } catch (const json::exception& error) {
    throw JsonError(std::string("not a JSON object line: ") + error.what());
  }
  // Tested before the type: rejecting events can leave a discarded value, which would otherwise be
  // reported as not an object.
  if (!fault.empty()) throw JsonError("not a JSON object line: " + fault);
  if (!object.is_object()) throw JsonError("not a JSON object line: not an object");

  using Kind = JsonFields::Value::Kind;
  JsonFields fields;
  for (const auto& [key, value] : object.items()) {
    JsonFields::Value read{Kind::null, "null"};
    if (value.is_string()) {
      read = {Kind::string, value.get<std::string>()};
    } else if (value.is_number()) {
      // Whole numbers dump their exact digits (a 64-bit seed stays exact), others the shortest
      // text that reads back as the same double.
      read = {Kind::number, value.dump()};
    } else if (value.is_boolean()) {
      read = {Kind::boolean, value.dump()};
    }
    fields.fields_.emplace(key, std::move(read));
  }
  return fields;
}

const JsonFields::Value& JsonFields::get(const std::string& key) const {
  const auto it = fields_.find(key);
  if (it == fields_.end()) throw JsonError("the field \"" + key + "\" is missing");
  return it->second;
}

// The reference points into this object's map, so it must not outlive the JsonFields.
const std::string& JsonFields::string(const std::string& key) const {
  const Value& value = get(key);
  if (value.kind != Value::Kind::string)
    throw JsonError("the field \"" + key + "\" is not a string");
  return value.text;
}

// Only a missing key gives nothing; a key that holds null or another type still throws.
std::optional<std::string> JsonFields::optional_string(const std::string& key) const {
  if (!has(key)) return std::nullopt;
  return string(key);
}

// The conversion must use up the whole text, so "1.5" and "1000.0" are refused, as is a whole
// number above the signed 64-bit range.
std::int64_t JsonFields::int64(const std::string& key) const {
  const Value& value = get(key);
  std::int64_t result = 0;
  if (value.kind == Value::Kind::number) {
    const char* end = value.text.data() + value.text.size();
    const auto parsed = std::from_chars(value.text.data(), end, result);
    if (parsed.ec == std::errc() && parsed.ptr == end) return result;
  }
  throw JsonError("the field \"" + key + "\" is not a 64-bit integer");
}

// JSON has no NaN, so null stands for it here; a missing key still throws through get().
double JsonFields::number(const std::string& key) const {
  const Value& value = get(key);
  if (value.kind == Value::Kind::null) return std::nan("");
  double result = 0;
  if (value.kind == Value::Kind::number) {
    const char* end = value.text.data() + value.text.size();
    const auto parsed = std::from_chars(value.text.data(), end, result);
    if (parsed.ec == std::errc() && parsed.ptr == end) return result;
  }
  throw JsonError("the field \"" + key + "\" is not a number");
}

}  // namespace dla_sweep

// The little JSON the sweep folder needs: one flat object per line (manifest, task file, status
// files, tables), built by JsonObject and read back by parse_json_object, both on nlohmann's JSON.
//
// Values are strings, numbers, booleans and null; nested objects and arrays are not read (the
// sweep never writes them into a line it reads back). Lines are parsed by nlohmann's JSON parser,
// so strings must be valid UTF-8. Numbers keep their text (whole numbers their exact digits), so
// a 64-bit seed reads back exactly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json_text.hpp"

namespace dla_sweep {

// A line that is not a flat JSON object, or a field that is missing or has the wrong type.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using dla_tools::json_number;

// Whether `text` is valid UTF-8, as every string the sweep's JSON lines read back must be.
bool valid_utf8(std::string_view text);

// Builds one object in the order the fields are added. Strings must be valid UTF-8.
class JsonObject {
 public:
  template <typename Value>
  JsonObject& add(std::string_view key, const Value& value) {
    object_[std::string(key)] = value;
    return *this;
  }
  JsonObject& add(std::string_view key, std::string_view value) {
    return add(key, std::string(value));
  }
  JsonObject& add(std::string_view key, const char* value) { return add(key, std::string(value)); }
  JsonObject& add_null(std::string_view key) { return add(key, nullptr); }
  // The object without a line feed.
  std::string str() const { return dla_tools::json_text(object_); }

 private:
  dla_tools::Json object_ = dla_tools::Json::object();
};

// One parsed flat object.
class JsonFields {
 public:
  struct Value {
    enum class Kind { string, number, boolean, null } kind;
    std::string text;  // the decoded string, the number's text, "true"/"false" or "null"
  };

  bool has(const std::string& key) const { return fields_.count(key) != 0; }
  // Each accessor throws JsonError naming the key when it is missing or of another type.
  const std::string& string(const std::string& key) const;
  std::int64_t int64(const std::string& key) const;
  double number(const std::string& key) const;  // null reads as NaN
  std::optional<std::string> optional_string(const std::string& key) const;

  std::map<std::string, Value> fields_;

 private:
  const Value& get(const std::string& key) const;
};

// Parses a line holding one flat object. Throws JsonError saying what is wrong.
JsonFields parse_json_object(std::string_view line);

}  // namespace dla_sweep

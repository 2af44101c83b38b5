#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace dla_sweep {

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::key(std::string_view name) {
  text_ += text_.empty() ? "{" : ",";
  text_ += json_string(name);
  text_ += ':';
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, std::string_view value) {
  key(name).text_ += json_string(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, double value) {
  key(name).text_ += json_number(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, std::int64_t value) {
  key(name).text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, std::uint64_t value) {
  key(name).text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, bool value) {
  key(name).text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::add_null(std::string_view name) {
  key(name).text_ += "null";
  return *this;
}

JsonObject& JsonObject::add_raw(std::string_view name, std::string_view json) {
  key(name).text_ += json;
  return *this;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  JsonFields object() {
    JsonFields fields;
    skip_space();
    expect('{');
    skip_space();
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_space();
        std::string name = string();
        skip_space();
        expect(':');
        skip_space();
        JsonFields::Value value = scalar();
        if (!fields.fields_.emplace(name, std::move(value)).second)
          fail("the key \"" + name + "\" appears twice");
        skip_space();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect('}');
        break;
      }
    }
    skip_space();
    if (pos_ != text_.size()) fail("text after the object");
    return fields;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw JsonError("not a JSON object line: " + what + " at column " + std::to_string(pos_ + 1));
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }

  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          out += unicode_escape();
          break;
        default:
          fail("unknown escape");
      }
    }
  }

  // \uXXXX, as UTF-8. Surrogate pairs are joined; a lone surrogate is refused.
  std::string unicode_escape() {
    unsigned code = hex4();
    if (code >= 0xD800 && code < 0xDC00) {
      if (text_.substr(pos_, 2) != "\\u") fail("lone surrogate");
      pos_ += 2;
      const unsigned low = hex4();
      if (low < 0xDC00 || low >= 0xE000) fail("lone surrogate");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      fail("lone surrogate");
    }
    std::string out;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
  }

  unsigned hex4() {
    if (pos_ + 4 > text_.size()) fail("short \\u escape");
    unsigned value = 0;
    const auto result = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
    if (result.ec != std::errc() || result.ptr != text_.data() + pos_ + 4) fail("bad \\u escape");
    pos_ += 4;
    return value;
  }

  JsonFields::Value scalar() {
    using Kind = JsonFields::Value::Kind;
    const char c = peek();
    if (c == '"') return {Kind::string, string()};
    for (const auto& [word, kind] :
         {std::pair{"true", Kind::boolean}, {"false", Kind::boolean}, {"null", Kind::null}}) {
      const std::string_view w(word);
      if (text_.substr(pos_, w.size()) == w) {
        pos_ += w.size();
        return {kind, std::string(w)};
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() &&
             std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
        ++pos_;
      return {Kind::number, std::string(text_.substr(start, pos_ - start))};
    }
    if (c == '{' || c == '[') fail("nested value");
    fail("expected a value");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

JsonFields parse_json_object(std::string_view line) {
  return Reader(line).object();
}

const JsonFields::Value& JsonFields::get(const std::string& key) const {
  const auto it = fields_.find(key);
  if (it == fields_.end()) throw JsonError("the field \"" + key + "\" is missing");
  return it->second;
}

const std::string& JsonFields::string(const std::string& key) const {
  const Value& value = get(key);
  if (value.kind != Value::Kind::string)
    throw JsonError("the field \"" + key + "\" is not a string");
  return value.text;
}

std::optional<std::string> JsonFields::optional_string(const std::string& key) const {
  if (!has(key)) return std::nullopt;
  return string(key);
}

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

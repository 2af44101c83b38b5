// The UTF-8 check and the path rendering of the generic programs' messages and "Running: " line.
// The check agrees with a second decoder written from the definition (the shortest form only,
// no surrogates, nothing above U+10FFFF). The rendering is quoted, valid UTF-8 without a raw
// control character, escapes every byte that is not part of valid UTF-8 and only those with \xNN,
// leaves plain printable ASCII as it is, and reads back to exactly the bytes it was made from.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "main/cli.hpp"
#include "main/internal/utf8.hpp"

namespace {

// The code point of the UTF-8 sequence at `at` and its length, or length 0 if the bytes there are
// not one. Decodes by the lead byte's count of high one bits, then refuses what the definition
// excludes.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

Decoded decode(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  while (length < 8 && (lead & (0x80u >> length)) != 0) ++length;
  if (length == 0) return {lead, 1};
  if (length == 1 || length > 4 || bytes.size() - at < length) return {};
  char32_t value = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0u) != 0x80u) return {};
    value = (value << 6) | (next & 0x3Fu);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length]) return {};           // overlong form
  if (value >= 0xD800 && value <= 0xDFFF) return {};  // surrogate
  if (value > 0x10FFFF) return {};                    // beyond Unicode
  return {value, length};
}

bool validUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode(bytes, at);
    if (d.length == 0) return false;
    at += d.length;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a rendering back into bytes. Returns false on an escape it does not know or a quote that
// is not escaped.
bool unrender(std::string_view text, std::string& bytes, bool& sawByteEscape) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '"') return false;
    if (text[at] != '\\') {
      bytes += text[at];
      continue;
    }
    if (++at == text.size()) return false;
    switch (text[at]) {
      case '\\':
        bytes += '\\';
        break;
      case '"':
        bytes += '"';
        break;
      case '\'':
        bytes += '\'';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 'n':
        bytes += '\n';
        break;
      case '0':
        bytes += '\0';
        break;
      case 'x': {
        if (text.size() - at < 3) return false;
        const int high = hexValue(text[at + 1]);
        const int low = hexValue(text[at + 2]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
        sawByteEscape = true;
        at += 2;
        break;
      }
      case 'u': {
        if (at + 1 >= text.size() || text[at + 1] != '{') return false;
        const std::size_t close = text.find('}', at + 2);
        if (close == std::string_view::npos || close == at + 2 || close - at - 2 > 6) return false;
        char32_t c = 0;
        for (std::size_t i = at + 2; i < close; ++i) {
          const int digit = hexValue(text[i]);
          if (digit < 0) return false;
          c = c * 16 + static_cast<char32_t>(digit);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        appendUtf8(bytes, c);
        at = close;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string what = dla_fuzz::shown(bytes);
  const bool valid = validUtf8(bytes);
  FUZZ_CHECK(quillon::frontend::internal::is_valid_utf8(bytes) == valid, "is_valid_utf8 " + what);

  const std::string rendered = quillon::render_path(bytes);
  const std::string shownRendering = dla_fuzz::shown(rendered);
  FUZZ_CHECK(validUtf8(rendered), "render_path " + what + " gave " + shownRendering);
  for (std::size_t at = 0; at < rendered.size();) {
    const Decoded d = decode(rendered, at);
    const bool control = d.code_point < 0x20 || (d.code_point >= 0x7F && d.code_point <= 0x9F) ||
                         d.code_point == 0x2028 || d.code_point == 0x2029;
    FUZZ_CHECK(!control, "render_path " + what + " left a control character in " + shownRendering);
    at += d.length;
  }
  std::string back;
  bool sawByteEscape = false;
  FUZZ_CHECK(unrender(rendered, back, sawByteEscape),
             "render_path " + what + " gave " + shownRendering + ", which does not read back");
  FUZZ_CHECK(back == bytes, "render_path " + what + " gave " + shownRendering +
                                ", which reads back as " + dla_fuzz::shown(back));
  FUZZ_CHECK(sawByteEscape == !valid, "render_path " + what + " gave " + shownRendering);

  bool plain = true;
  for (const char c : bytes) {
    plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '\'';
  }
  if (plain) {
    FUZZ_CHECK(rendered == "\"" + std::string(bytes) + "\"",
               "render_path changed plain " + what + " to " + shownRendering);
  }
  return 0;
}

// Decoding of one UTF-8 sequence, strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillon::frontend::internal {

struct Utf8Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0: the byte at the position does not start a valid sequence
};

inline Utf8Sequence decode_utf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  unsigned char low = 0x80;   // the range of the second byte, which excludes the overlong forms,
  unsigned char high = 0xBF;  // the surrogates and the values above U+10FFFF
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (bytes.size() - at < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    const unsigned char next_low = i == 1 ? low : 0x80;
    const unsigned char next_high = i == 1 ? high : 0xBF;
    if (next < next_low || next > next_high) return {};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {value, length};
}

inline bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = decode_utf8(bytes, at).length;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace quillon::frontend::internal

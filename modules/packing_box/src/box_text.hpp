// Text classes of the box order checks: printable ids and XML-safe labels,
// read as strict UTF-8 (an ill-formed byte sequence counts as a character
// that is neither printable nor safe).
#pragma once

#include <cstddef>
#include <string_view>

namespace nesting::box_text {

struct Decoded {
  char32_t code_point = 0;  // meaningful only when valid
  std::size_t length = 1;   // bytes consumed, at least 1
  bool valid = false;
};

// Decodes one UTF-8 sequence at text[pos] (pos < text.size()). Overlong
// forms, surrogates and values above U+10FFFF are ill-formed.
inline Decoded decode(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= text.size()) return {0, i, false};
    const unsigned char b = byte(pos + i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {0, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

// At least U+0020 and outside U+007F..U+009F.
inline bool is_printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

// Characters with the Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// At most 96 bytes, every character printable, something other than white
// space present.
inline bool is_well_formed_id(std::string_view id) {
  if (id.size() > 96) return false;
  bool has_content = false;
  for (std::size_t pos = 0; pos < id.size();) {
    const Decoded d = decode(id, pos);
    if (!d.valid || !is_printable(d.code_point)) return false;
    if (!is_white_space(d.code_point)) has_content = true;
    pos += d.length;
  }
  return has_content;
}

// Every character printable and none U+FFFE or U+FFFF; empty is safe.
inline bool is_xml_safe_label(std::string_view label) {
  for (std::size_t pos = 0; pos < label.size();) {
    const Decoded d = decode(label, pos);
    if (!d.valid || !is_printable(d.code_point) || d.code_point == 0xFFFE || d.code_point == 0xFFFF) return false;
    pos += d.length;
  }
  return true;
}

}  // namespace nesting::box_text

// Text classes of the box order checks: printable ids and XML-safe labels,
// read as strict UTF-8 (an ill-formed byte sequence counts as a character
// that is neither printable nor safe).
#pragma once

#include <cstddef>
#include <string_view>

#include "nesting_common/utf8.hpp"

namespace nesting::box_text {

// At least U+0020 and outside U+007F..U+009F.
inline bool is_printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

// At most 96 bytes, every character printable, something other than white
// space present.
inline bool is_well_formed_id(std::string_view id) {
  if (id.size() > 96) return false;
  bool has_content = false;
  for (std::size_t pos = 0; pos < id.size();) {
    const utf8::Decoded d = utf8::decode(id, pos);
    if (!d.valid || !is_printable(d.code_point)) return false;
    if (!utf8::is_white_space(d.code_point)) has_content = true;
    pos += d.length;
  }
  return has_content;
}

// Every character printable and none U+FFFE or U+FFFF; empty is safe.
inline bool is_xml_safe_label(std::string_view label) {
  for (std::size_t pos = 0; pos < label.size();) {
    const utf8::Decoded d = utf8::decode(label, pos);
    if (!d.valid || !is_printable(d.code_point) || d.code_point == 0xFFFE || d.code_point == 0xFFFF) return false;
    pos += d.length;
  }
  return true;
}

}  // namespace nesting::box_text

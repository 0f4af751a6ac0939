// Small text helpers of the polygon nesting core: building messages from
// texts and integers, joining message lists, and the blank test of ids.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace nesting::irregular_text {

inline void append_piece(std::string& out, std::string_view text) { out += text; }
inline void append_piece(std::string& out, const char* text) { out += text; }
inline void append_piece(std::string& out, const std::string& text) { out += text; }
inline void append_piece(std::string& out, std::integral auto number) { out += std::to_string(number); }
inline void append_piece(std::string& out, unsigned __int128 number) {
  if (number == 0) {
    out += '0';
    return;
  }
  std::string digits;
  while (number != 0) {
    digits += static_cast<char>('0' + static_cast<int>(number % 10));
    number /= 10;
  }
  out.append(digits.rbegin(), digits.rend());
}

// Concatenates texts and decimal integers.
template <typename... Pieces>
std::string message(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

inline std::string join(const std::vector<std::string>& messages, std::string_view separator = "; ") {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i != 0) out += separator;
    out += messages[i];
  }
  return out;
}

// Length of the UTF-8 encoded Unicode White_Space character at text[pos], or 0.
inline std::size_t white_space_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) -> unsigned { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100; };
  const unsigned b0 = byte(pos);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && (byte(pos + 1) == 0x85 || byte(pos + 1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (b0 == 0xE1 && byte(pos + 1) == 0x9A && byte(pos + 2) == 0x80) return 3;     // U+1680
  if (b0 == 0xE2 && byte(pos + 1) == 0x80) {
    const unsigned b2 = byte(pos + 2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (b0 == 0xE2 && byte(pos + 1) == 0x81 && byte(pos + 2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && byte(pos + 1) == 0x80 && byte(pos + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// True when nothing but Unicode white space remains after trimming.
inline bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = white_space_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace nesting::irregular_text

// Building the texts of messages: concatenation of text pieces and decimal
// integers (128-bit ones included), and joining message lists with "; ".
// Shared by every validator, so that all of them word numbers the same way.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace nesting {

namespace text_detail {
inline void append_piece(std::string& out, std::string_view text) { out += text; }
inline void append_piece(std::string& out, std::integral auto number) { out += std::to_string(number); }
inline void append_piece(std::string& out, unsigned __int128 number) {
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(number % 10));
    number /= 10;
  } while (number != 0);
  while (n > 0) out += digits[--n];
}
}  // namespace text_detail

// message("stock ", id, " uses ", 3, " sheets") -> "stock s1 uses 3 sheets".
template <typename... Pieces>
std::string message(const Pieces&... pieces) {
  std::string out;
  (text_detail::append_piece(out, pieces), ...);
  return out;
}

// Joins messages with "; " and no trailing separator.
std::string join_messages(const std::vector<std::string>& messages);

}  // namespace nesting

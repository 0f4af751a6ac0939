// Message and statement text building for the store: concatenation of text
// pieces and integers (decimal), in place of a formatting library.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace nesting::store {

namespace detail {
template <class T>
void append_piece(std::string& out, const T& piece) {
  if constexpr (std::is_same_v<T, bool>) {
    out += piece ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(piece);
  } else {
    out += std::string_view(piece);
  }
}
}  // namespace detail

// cat("remnant ", id, " has ", 3, " units") -> "remnant r1 has 3 units".
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (detail::append_piece(out, pieces), ...);
  return out;
}

}  // namespace nesting::store

// Reading the plain CSV texts that the external solvers write: lines at line
// feeds (a carriage return ending a line dropped, a final line feed starting
// no further line), cells at every comma with Unicode white space trimmed,
// no quoting, and unsigned decimal cells with an optional leading "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nesting_common/utf8.hpp"

namespace nesting::csv_text {

inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

inline std::vector<std::string_view> cells(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    out.push_back(utf8::trim_white_space(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Digits only after an optional "+"; none for anything else or a value
// beyond 64 bits.
inline std::optional<std::uint64_t> unsigned_decimal(std::string_view cell) {
  if (cell.starts_with('+')) cell.remove_prefix(1);
  if (cell.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : cell) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace nesting::csv_text

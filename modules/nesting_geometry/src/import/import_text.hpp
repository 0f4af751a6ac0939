// Text helpers of the shape readers: trimming Unicode white space, splitting
// at Unicode white space, and the count and limit checks both readers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "nesting_common/text.hpp"
#include "nesting_common/utf8.hpp"
#include "nesting_geometry/import/shape_import.hpp"

namespace nesting::import_detail {

// Length of the white-space character at text[pos], or 0 when there is none
// (an ill-formed sequence is not white space).
inline std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return utf8::is_white_space(b) ? 1 : 0;
  const utf8::Decoded d = utf8::decode(text, pos);
  return d.valid && utf8::is_white_space(d.code_point) ? d.length : 0;
}

// Removes Unicode white space at both ends.
inline std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t w = white_space_at(text, begin);
    if (w == 0) break;
    begin += w;
  }
  std::size_t end = begin;  // one past the last character that is not white space
  for (std::size_t pos = begin; pos < text.size();) {
    const std::size_t w = white_space_at(text, pos);
    if (w != 0) {
      pos += w;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    const std::size_t len = b < 0x80 ? 1 : utf8::decode(text, pos).length;
    pos += len;
    end = pos;
  }
  return text.substr(begin, end - begin);
}

inline bool is_ascii_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

enum class Separators : std::uint8_t {
  UnicodeSpaceAndComma,  // polygon points: commas count as white space
  AsciiSpaceAndComma,    // view box and transform arguments
};

// Calls `token` for each run of characters between separators, empty runs
// dropped. Stops early when `token` returns false.
template <typename F>
void for_each_token(std::string_view text, Separators separators, F&& token) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t w = 0;
    if (text[pos] == ',') {
      w = 1;
    } else if (separators == Separators::AsciiSpaceAndComma) {
      w = is_ascii_white_space(text[pos]) ? 1 : 0;
    } else {
      w = white_space_at(text, pos);
    }
    if (w != 0) {
      if (start != std::string_view::npos) {
        if (!token(text.substr(start, pos - start))) return;
        start = std::string_view::npos;
      }
      pos += w;
      continue;
    }
    if (start == std::string_view::npos) start = pos;
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    pos += b < 0x80 ? 1 : utf8::decode(text, pos).length;
  }
  if (start != std::string_view::npos) token(text.substr(start));
}

// Checks before any parsing: the document size, then limits that could not
// admit even one simple polygon.
inline std::optional<GeometryImportError> entry_check(std::string_view text, const ImportLimits& limits) {
  if (text.size() > limits.max_document_bytes) {
    return GeometryImportError::document_too_large(text.size(), limits.max_document_bytes);
  }
  if (limits.max_total_vertices < 3 || limits.max_vertices_per_polygon < 3 || limits.max_polygons < 1) {
    return GeometryImportError::complexity_limit("limits cannot admit one simple polygon");
  }
  return std::nullopt;
}

// Before a new contour starts: the contours already accepted must leave room.
inline std::optional<GeometryImportError> polygon_count_check(std::size_t accepted, const ImportLimits& limits) {
  if (accepted >= limits.max_polygons) {
    return GeometryImportError::complexity_limit(message("more than ", limits.max_polygons, " polygons"));
  }
  return std::nullopt;
}

// The running vertex total of all accepted contours.
struct VertexTotal {
  std::uint64_t total = 0;
  std::optional<GeometryImportError> add(std::uint64_t count, const ImportLimits& limits) {
    if (__builtin_add_overflow(total, count, &total)) return GeometryImportError::complexity_limit("vertex count overflow");
    if (total > limits.max_total_vertices) {
      return GeometryImportError::complexity_limit(message("more than ", limits.max_total_vertices, " total vertices"));
    }
    return std::nullopt;
  }
};

}  // namespace nesting::import_detail

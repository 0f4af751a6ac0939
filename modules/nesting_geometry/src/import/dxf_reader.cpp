// The DXF LWPOLYLINE reader: group-code/value pairs read line by line
// without copying the document, one pass for the "$INSUNITS" header
// variable and one for the polyline entities.
//
// The unit is read as the first "70" pair after "$INSUNITS" up to the next
// "9" pair, anywhere in the file: sections are not tracked, so when
// "$INSUNITS" is the last header variable and has no "70" of its own, the
// flags of the first entity are read as its unit code. This reading is kept
// on purpose; drawings written by common tools always give the value right
// after the name.
#include "nesting_geometry/import/dxf_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "import_text.hpp"
#include "nesting_common/text.hpp"

namespace nesting {

namespace {

using import_detail::trim;

// The lines of the text: split at line feeds (a carriage return right before
// one belongs to the terminator), each trimmed; a terminator at the very end
// does not start an empty last line.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  static std::size_t count(std::string_view text) {
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
  }

  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    std::string_view raw;
    if (end == std::string_view::npos) {
      raw = text_.substr(pos_);
      pos_ = text_.size();
    } else {
      raw = text_.substr(pos_, end - pos_);
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      pos_ = end + 1;
    }
    line = trim(raw);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

class PairReader {
 public:
  explicit PairReader(std::string_view text) : lines_(text) {}
  // The line count is even (checked before any pair is read).
  bool next(std::string_view& code, std::string_view& value) { return lines_.next(code) && lines_.next(value); }

 private:
  LineReader lines_;
};

// An optional "+" and one or more ASCII digits whose value is at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view value, std::uint64_t max) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (const char c : value) {
    if (!import_detail::is_ascii_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(out, std::uint64_t{10}, &out) ||
        __builtin_add_overflow(out, static_cast<std::uint64_t>(c - '0'), &out)) {
      return std::nullopt;
    }
  }
  if (out > max) return std::nullopt;
  return out;
}

// A finite decimal number other than zero ("0.4142", "-1.5", "+2"): how a
// bulge is written when it is not an integer token.
bool is_nonzero_decimal(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  double number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc{} && end == value.data() + value.size() && std::isfinite(number) && number != 0;
}

std::expected<std::optional<std::string>, GeometryImportError> read_unit(std::string_view text) {
  PairReader pairs(text);
  std::string_view code;
  std::string_view value;
  bool found = false;
  while (pairs.next(code, value)) {
    if (code == "9" && value == "$INSUNITS") {
      found = true;
      break;
    }
  }
  if (!found) return std::optional<std::string>{};
  bool has_value = false;
  while (pairs.next(code, value)) {
    if (code == "9") break;
    if (code == "70") {
      has_value = true;
      break;
    }
  }
  if (!has_value) return std::unexpected(GeometryImportError::invalid_dxf("$INSUNITS has no value"));
  const auto unit = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max());
  if (!unit) return std::unexpected(GeometryImportError::invalid_dxf("invalid $INSUNITS value"));
  switch (*unit) {
    case 0: return std::optional<std::string>{};
    case 1: return std::optional<std::string>{"in"};
    case 2: return std::optional<std::string>{"ft"};
    case 4: return std::optional<std::string>{"mm"};
    case 5: return std::optional<std::string>{"cm"};
    case 6: return std::optional<std::string>{"m"};
    default: return std::unexpected(GeometryImportError::invalid_dxf(message("unsupported $INSUNITS code ", *unit)));
  }
}

// One LWPOLYLINE while it is being read.
struct Entity {
  std::optional<std::string_view> handle;
  std::optional<std::string_view> layer;
  std::optional<std::int64_t> pending_x;
  std::vector<Point> vertices;
  bool closed = false;
  std::optional<std::uint64_t> declared_count;
};

class PolylineReader {
 public:
  PolylineReader(const ImportLimits& limits, ImportedGeometry& out) : limits_(limits), out_(out) {}

  std::optional<GeometryImportError> read(std::string_view text) {
    PairReader pairs(text);
    std::string_view code;
    std::string_view value;
    while (pairs.next(code, value)) {
      if (code == "0") {
        if (entity_) {
          if (auto error = finish()) return error;
        }
        if (value == "LWPOLYLINE") {
          if (auto error = import_detail::polygon_count_check(out_.imported_polygons.size(), limits_)) return error;
          entity_.emplace();
        }
        continue;
      }
      if (entity_) {
        if (auto error = body_pair(code, value)) return error;
      }
    }
    if (entity_) {
      if (auto error = finish()) return error;
    }
    if (out_.imported_polygons.empty()) return GeometryImportError::invalid_dxf("no LWPOLYLINE entities were found");
    return std::nullopt;
  }

 private:
  std::optional<GeometryImportError> body_pair(std::string_view code, std::string_view value) {
    Entity& e = *entity_;
    if (code == "5") {
      e.handle = value;
    } else if (code == "8") {
      e.layer = value;
    } else if (code == "10") {
      const auto x = parse_import_integer(value);
      if (!x) return x.error();
      e.pending_x = *x;
    } else if (code == "20") {
      if (!e.pending_x) return GeometryImportError::invalid_dxf("Y coordinate appeared before X");
      const auto y = parse_import_integer(value);
      if (!y) return y.error();
      e.vertices.push_back(Point{*e.pending_x, *y});
      e.pending_x.reset();
      if (e.vertices.size() > limits_.max_vertices_per_polygon) {
        return GeometryImportError::complexity_limit(
            message("polyline exceeds ", limits_.max_vertices_per_polygon, " vertices"));
      }
    } else if (code == "42") {
      const auto bulge = parse_import_integer(value);
      if (bulge && *bulge == 0) return std::nullopt;
      // A non-zero bulge is an arc, whether written as an integer or as the
      // fraction CAD tools write (0.4142 for a quarter circle); only a token
      // that is no number at all stays an invalid coordinate.
      if (!bulge && !is_nonzero_decimal(value)) return bulge.error();
      return arc_error(e, value);
    } else if (code == "70") {
      const auto flags = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max());
      if (!flags) return GeometryImportError::invalid_dxf("invalid LWPOLYLINE flags");
      e.closed = (*flags & 1U) != 0;
    } else if (code == "90") {
      const auto count = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
      if (!count) return GeometryImportError::invalid_dxf("invalid declared vertex count");
      e.declared_count = *count;
    }
    return std::nullopt;
  }

  // The arc's place: the bulge belongs to the segment that starts at the
  // vertex read last (or at the one whose X is pending), counted from 1.
  std::optional<GeometryImportError> arc_error(const Entity& e, std::string_view bulge) const {
    static constexpr std::string_view kArcs = "bulged polyline segments are not supported";
    const std::size_t vertex = e.vertices.size() + (e.pending_x ? 1 : 0);
    if (vertex == 0) return GeometryImportError::invalid_dxf(std::string(kArcs));
    const std::size_t polyline = out_.imported_polygons.size() + 1;
    std::string where = e.pending_x ? message("vertex ", vertex)
                                    : message("vertex ", vertex, " (", e.vertices.back().x, ", ", e.vertices.back().y, ")");
    return GeometryImportError::invalid_dxf(message(kArcs, ": LWPOLYLINE ", polyline, " has an arc (bulge ", bulge,
                                                    ") at ", where,
                                                    "; replace arcs with straight segments before import"));
  }

  std::optional<GeometryImportError> finish() {
    Entity e = std::move(*entity_);
    entity_.reset();
    if (e.pending_x) return GeometryImportError::invalid_dxf("X coordinate is missing its Y coordinate");
    if (!e.closed) return GeometryImportError::invalid_dxf("LWPOLYLINE is open; set the closed flag before import");
    if (e.declared_count && *e.declared_count != e.vertices.size()) {
      return GeometryImportError::invalid_dxf(
          message("declared vertex count does not match ", e.vertices.size(), " parsed vertices"));
    }
    if (auto error = total_.add(e.vertices.size(), limits_)) return error;
    const std::string_view layer = e.layer ? *e.layer : std::string_view("unassigned");
    std::string id = e.handle ? message("dxf:", layer, ":", *e.handle)
                              : message("dxf:", layer, ":polyline-", out_.imported_polygons.size() + 1);
    out_.source_identifiers.push_back(id);
    out_.imported_polygons.push_back(IntegerPolygon{std::move(id), std::move(e.vertices)});
    return std::nullopt;
  }

  const ImportLimits& limits_;
  ImportedGeometry& out_;
  std::optional<Entity> entity_;
  import_detail::VertexTotal total_;
};

}  // namespace

std::expected<ImportedGeometry, GeometryImportError> read_dxf_lwpolylines(std::string_view text,
                                                                          const ImportLimits& limits) {
  if (auto error = import_detail::entry_check(text, limits)) return std::unexpected(std::move(*error));
  if (LineReader::count(text) % 2 != 0) {
    return std::unexpected(GeometryImportError::invalid_dxf("group-code input has an odd number of lines"));
  }
  ImportedGeometry out;
  auto unit = read_unit(text);
  if (!unit) return std::unexpected(unit.error());
  out.source_unit = std::move(*unit);
  PolylineReader reader(limits, out);
  if (auto error = reader.read(text)) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace nesting

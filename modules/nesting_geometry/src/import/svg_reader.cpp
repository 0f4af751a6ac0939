// The SVG polygon reader: a one-pass markup scanner of its own. It knows
// tags, comments and declarations, checks nesting and attribute syntax, and
// reads polygon elements, the root's view box and unit, and the integer
// transforms. It is deliberately not an XML parser: it expands no entity
// (any "&" in an attribute value is refused), reads no document type and
// fetches nothing, so a hostile document can cost no more than one pass
// over its bytes and memory in proportion to them.
#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include "import_text.hpp"
#include "nesting_common/text.hpp"
#include "nesting_geometry/import/svg_reader.hpp"

namespace nesting {

namespace {

using import_detail::is_ascii_white_space;
using import_detail::trim;

std::unexpected<GeometryImportError> invalid(std::string detail) {
  return std::unexpected(GeometryImportError::invalid_svg(std::move(detail)));
}

// One attribute; values are kept as written, undecoded.
struct Attribute {
  std::string_view name;
  std::string_view value;
};

// The attributes of one tag in document order, with a set of their names
// so that the repetition check stays linear however many a tag holds.
struct Attributes {
  std::vector<Attribute> list;
  std::unordered_set<std::string_view> names;
  void clear() {
    list.clear();
    names.clear();
  }
};

// The few names the reader asks for are looked up in the set first, so a
// tag with many attributes costs one pass.
const std::string_view* find_attribute(const Attributes& attributes, std::string_view name) {
  if (!attributes.names.contains(name)) return nullptr;
  for (const Attribute& a : attributes.list) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

// Reads name, '=' and quoted value, with ASCII white space allowed around the '='. The content is
// what follows the element name, and an empty one is accepted as no attributes. The caller must
// clear out first, or names of an earlier tag would count as repeats.
std::expected<void, GeometryImportError> parse_attributes(std::string_view content, Attributes& out) {
  std::size_t pos = 0;
  const std::size_t n = content.size();
  while (true) {
    while (pos < n && is_ascii_white_space(content[pos])) ++pos;
    if (pos >= n) return {};
    const std::size_t name_start = pos;
    while (pos < n && !is_ascii_white_space(content[pos]) && content[pos] != '=') ++pos;
    const std::string_view name = content.substr(name_start, pos - name_start);
    while (pos < n && is_ascii_white_space(content[pos])) ++pos;
    if (pos >= n || content[pos] != '=' || name.empty()) return invalid(message("attribute ", name, " is missing '='"));
    ++pos;
    while (pos < n && is_ascii_white_space(content[pos])) ++pos;
    if (pos >= n) return invalid(message("attribute ", name, " has no value"));
    const char quote = content[pos];
    if (quote != '"' && quote != '\'') return invalid(message("attribute ", name, " must use quotes"));
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside:
    // title='a "b"' is one value.
    const std::size_t close = content.find(quote, pos + 1);
    if (close == std::string_view::npos) return invalid(message("attribute ", name, " is unterminated"));
    const std::string_view value = content.substr(pos + 1, close - pos - 1);
    if (value.find('&') != std::string_view::npos) {
      return invalid(message("attribute ", name, " contains unsupported XML entities"));
    }
    if (!out.names.insert(name).second) return invalid(message("attribute ", name, " is repeated"));
    out.list.push_back(Attribute{name, value});
    pos = close + 1;
  }
}

// One open element. The transform is held in a side stack and shared with
// the parent when the element has none of its own, so deep nesting costs a
// few words per level.
struct Frame {
  std::string_view name;
  std::size_t transform = 0;  // index into the transform stack
  bool active = true;
  bool own_transform = false;  // the element pushed its own transform
};

// Polygons below these elements, at any depth, are not read as contours. Names are compared as
// written, including case and prefix.
bool is_hidden_container(std::string_view name) {
  return name == "defs" || name == "symbol" || name == "mask" || name == "clipPath";
}

// Walks the tags once, keeping a stack of open elements. run() finds the tags, opening_tag()
// parses attributes into attributes_, settles the transform and hands over to element_content(),
// and closing_tag() undoes what the opening pushed. Contours collect in out_, which run() moves
// out, so a scanner serves one run.
class SvgScanner {
 public:
  // Pushes a nameless base frame at transform 0, so that a top-level element has a parent like any
  // other. The base is active and owns no transform, so entry 0 is never popped.
  SvgScanner(std::string_view text, const ImportLimits& limits) : text_(text), limits_(limits) {
    transforms_.push_back(SvgTransform{});
    frames_.push_back(Frame{std::string_view(), 0, true, false});
  }

  std::expected<ImportedGeometry, GeometryImportError> run() {
    std::size_t pos = 0;
    while (true) {
      const std::size_t open = text_.find('<', pos);
      if (open == std::string_view::npos) break;
      // The search for the end starts after the four opening characters, so their own dashes
      // cannot close the comment. Comments are handled before the quote scan below, since an
      // apostrophe in one would otherwise open a quote.
      if (text_.substr(open).starts_with("<!--")) {
        const std::size_t end = text_.find("-->", open + 4);
        if (end == std::string_view::npos) return invalid("unterminated comment");
        pos = end + 3;
        continue;
      }
      std::size_t close = open + 1;
      // Holds the quote character that is open, or 0. It keeps a '>' inside a value from ending
      // the tag: in g id="a>b" the first '>' belongs to the value.
      char quote = 0;
      for (; close < text_.size(); ++close) {
        const char c = text_[close];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (close >= text_.size()) return invalid("unterminated SVG element");
      const std::string_view content = trim(text_.substr(open + 1, close - open - 1));
      pos = close + 1;
      // Declarations and processing instructions are passed over without a frame, as is a tag with
      // nothing in it. The test for empty also guards the front() and back() calls that follow.
      if (content.empty() || content.front() == '!' || content.front() == '?') continue;
      if (content.front() == '/') {
        if (auto done = closing_tag(content.substr(1)); !done) return std::unexpected(done.error());
      } else {
        if (auto done = opening_tag(content); !done) return std::unexpected(done.error());
      }
    }
    // The one frame left must be the base frame. More means an element is still open; none means a
    // nameless closing tag has closed the base itself.
    if (frames_.size() != 1) return invalid("one or more SVG elements are not closed");
    if (out_.imported_polygons.empty()) return invalid("no polygon elements were found");
    return std::move(out_);
  }

 private:
  std::expected<void, GeometryImportError> closing_tag(std::string_view rest) {
    const std::string_view name = trim(rest);
    if (frames_.empty()) return invalid("unexpected closing tag");
    const Frame top = frames_.back();
    frames_.pop_back();
    // A closing tag always takes the innermost frame, so an own transform is the last one pushed
    // when its frame goes.
    if (top.own_transform) transforms_.pop_back();
    if (top.name != name) return invalid(message("closing tag ", name, " does not match ", top.name));
    return {};
  }

  std::expected<void, GeometryImportError> opening_tag(std::string_view content) {
    bool self_closing = false;
    // The slash must go before the rest is parsed, or it would end up in the element name or be
    // read as an attribute without '='.
    if (content.back() == '/') {
      content = trim(content.substr(0, content.size() - 1));
      self_closing = true;
      if (content.empty()) return invalid("element name is missing");
    }
    std::size_t name_end = 0;
    while (name_end < content.size() && !is_ascii_white_space(content[name_end])) ++name_end;
    const std::string_view name = content.substr(0, name_end);
    if (name.empty()) return invalid("element name is missing");
    attributes_.clear();
    if (auto parsed = parse_attributes(content.substr(name_end), attributes_); !parsed) return parsed;
    if (frames_.empty()) return invalid("missing SVG root context");

    // A reference into frames_, valid until the push_back near the end of this method; it must not
    // be used after that.
    const Frame& parent = frames_.back();
    std::size_t transform = parent.transform;
    bool own_transform = false;
    if (const std::string_view* value = find_attribute(attributes_, "transform")) {
      // Tested before the element's active state, so it holds in hidden containers too: a
      // transform on another element, such as rect, stops the import instead of being ignored.
      if (name != "g" && name != "svg" && name != "polygon") {
        return std::unexpected(GeometryImportError::unsupported_svg_transform());
      }
      const auto parsed = parse_svg_transform(*value);
      if (!parsed) return std::unexpected(parsed.error());
      // The parent's entry already combines the transforms above it, so composing once here gives
      // the full mapping and a polygon applies a single one.
      const auto composed = compose_svg_transforms(transforms_[parent.transform], *parsed);
      if (!composed) return std::unexpected(composed.error());
      transforms_.push_back(*composed);
      transform = transforms_.size() - 1;
      own_transform = true;
    }
    const bool parent_active = parent.active;
    const bool active = parent_active && !is_hidden_container(name);

    // Must run after the transform was pushed, because polygon() looks it up by index. It gets the
    // parent's state, which for a polygon equals its own, as polygon is no hidden container.
    auto result = element_content(name, parent_active, transform);
    // A self-closing tag leaves no frame, so no closing tag would pop its transform; it is dropped
    // here.
    if (self_closing || !result) {
      if (own_transform) transforms_.pop_back();
    } else {
      frames_.push_back(Frame{name, transform, active, own_transform});
    }
    return result;
  }

  std::expected<void, GeometryImportError> element_content(std::string_view name, bool parent_active,
                                                           std::size_t transform) {
    if (name == "svg" && !out_.svg_view_box) {
      if (auto root = root_attributes(); !root) return root;
    }
    if (name == "polygon" && parent_active) return polygon(transform);
    return {};
  }

  std::expected<void, GeometryImportError> root_attributes() {
    if (const std::string_view* view_box = find_attribute(attributes_, "viewBox")) {
      std::vector<std::int64_t> values;
      std::optional<GeometryImportError> bad;
      std::size_t tokens = 0;
      import_detail::for_each_token(*view_box, import_detail::Separators::AsciiSpaceAndComma,
                                    [&](std::string_view token) {
                                      ++tokens;
                                      const auto number = parse_import_integer(token);
                                      if (!number) {
                                        bad = number.error();
                                        return false;
                                      }
                                      // At most four numbers are stored while tokens goes on
                                      // counting, so a fifth is noticed below without the list
                                      // growing. It is still parsed: "0 0 10 x 5" fails as a bad
                                      // integer, not as a wrong count.
                                      if (values.size() < 4) values.push_back(*number);
                                      return true;
                                    });
      if (bad) return std::unexpected(std::move(*bad));
      if (tokens != 4) return invalid("viewBox must contain four integer values");
      if (values[2] <= 0 || values[3] <= 0) return invalid("viewBox width and height must be positive");
      out_.svg_view_box = SvgViewBox{values[0], values[1], static_cast<std::uint64_t>(values[2]),
                                     static_cast<std::uint64_t>(values[3])};
    }
    const std::string_view* width = find_attribute(attributes_, "width");
    const std::string_view* height = find_attribute(attributes_, "height");
    std::optional<std::string> width_unit;
    std::optional<std::string> height_unit;
    if (width) {
      auto unit = read_svg_measurement_unit(*width);
      if (!unit) return std::unexpected(unit.error());
      width_unit = std::move(*unit);
    }
    if (height) {
      auto unit = read_svg_measurement_unit(*height);
      if (!unit) return std::unexpected(unit.error());
      height_unit = std::move(*unit);
    }
    if (width && height) {
      // A missing unit differs from a given one: width "100mm" with height "50" is refused, while
      // "100" with "50" is accepted and leaves source_unit empty. When one of the two is absent,
      // the other's unit counts alone.
      if (width_unit != height_unit) return invalid("SVG width and height use different units");
      out_.source_unit = std::move(width_unit);
    } else if (width) {
      out_.source_unit = std::move(width_unit);
    } else if (height) {
      out_.source_unit = std::move(height_unit);
    } else {
      out_.source_unit.reset();
    }
    return {};
  }

  // Turns the points of the current tag into one contour, with the transform at the given index
  // applied. The identifier and the contour are appended at the very end, after all checks, so the
  // two lists stay the same length.
  std::expected<void, GeometryImportError> polygon(std::size_t transform) {
    if (auto error = import_detail::polygon_count_check(out_.imported_polygons.size(), limits_)) {
      return std::unexpected(std::move(*error));
    }
    const std::string_view* points = find_attribute(attributes_, "points");
    if (points == nullptr) return invalid("polygon points are missing");
    const std::string_view* id_attribute = find_attribute(attributes_, "id");
    // The fallback number is the contour's place among the accepted ones, so polygons skipped in
    // hidden containers leave no gap: after two accepted, the next is svg-polygon-3.
    std::string id = id_attribute ? std::string(*id_attribute)
                                  : message("svg-polygon-", out_.imported_polygons.size() + 1);

    // Count first, so that an over-long contour is refused before anything
    // is allocated for it.
    std::uint64_t tokens = 0;
    import_detail::for_each_token(*points, import_detail::Separators::UnicodeSpaceAndComma, [&](std::string_view) {
      ++tokens;
      return true;
    });
    // Six tokens are three points: "0,0 10,0 10,10" gives 6 tokens and 6 / 2 = 3 vertices. The
    // even count checked here is why pending_x is empty when the second pass ends.
    if (tokens < 6 || tokens % 2 != 0) return invalid("polygon points must contain at least three X/Y pairs");
    if (tokens / 2 > limits_.max_vertices_per_polygon) {
      return std::unexpected(GeometryImportError::complexity_limit(
          message("polygon exceeds ", limits_.max_vertices_per_polygon, " vertices")));
    }
    std::vector<Point> vertices;
    vertices.reserve(static_cast<std::size_t>(tokens / 2));
    std::optional<GeometryImportError> bad;
    std::optional<std::int64_t> pending_x;
    import_detail::for_each_token(*points, import_detail::Separators::UnicodeSpaceAndComma,
                                  [&](std::string_view token) {
                                    const auto number = parse_import_integer(token);
                                    if (!number) {
                                      bad = number.error();
                                      return false;
                                    }
                                    if (pending_x) {
                                      vertices.push_back(Point{*pending_x, *number});
                                      pending_x.reset();
                                    } else {
                                      pending_x = *number;
                                    }
                                    return true;
                                  });
    if (bad) return std::unexpected(std::move(*bad));
    const SvgTransform& t = transforms_[transform];
    // The base entry is a default SvgTransform, so contours under no other transform skip the
    // mapping.
    if (t != SvgTransform{}) {
      for (Point& v : vertices) {
        const auto mapped = map_svg_point(t, v);
        if (!mapped) return std::unexpected(mapped.error());
        v = *mapped;
      }
    }
    if (auto error = total_.add(vertices.size(), limits_)) return std::unexpected(std::move(*error));
    out_.source_identifiers.push_back(id);
    out_.imported_polygons.push_back(IntegerPolygon{std::move(id), std::move(vertices)});
    return {};
  }

  std::string_view text_;
  const ImportLimits& limits_;
  ImportedGeometry out_;
  std::vector<Frame> frames_;
  // Frames refer to entries by index, since push_back may move the elements. Entry 0 is the base;
  // above it lies one entry per open element with a transform of its own.
  std::vector<SvgTransform> transforms_;
  Attributes attributes_;
  import_detail::VertexTotal total_;
};

}  // namespace

// Splits off the leading run of digits, dots and signs and returns what follows as the unit:
// "210mm" gives "mm", "210" gives no unit, and "50%" or "5e2mm" is refused as an unsupported unit.
// The number's value is not used.
std::expected<std::optional<std::string>, GeometryImportError> read_svg_measurement_unit(std::string_view value) {
  const std::string_view trimmed = trim(value);
  std::size_t numeric = 0;
  std::size_t digits = 0;
  std::size_t dots = 0;
  while (numeric < trimmed.size()) {
    const char c = trimmed[numeric];
    if (import_detail::is_ascii_digit(c)) {
      ++digits;
    } else if (c == '.') {
      ++dots;
    } else if (c != '+' && c != '-') {
      break;
    }
    ++numeric;
  }
  // numeric == 0 is tested first, so front() is not called on an empty view. A leading minus is
  // refused, a leading plus is let through.
  if (numeric == 0 || digits == 0 || dots > 1 || trimmed.front() == '-') {
    return invalid(message("invalid SVG measurement ", trimmed));
  }
  const std::string_view unit = trimmed.substr(numeric);
  if (unit.empty()) return std::optional<std::string>{};
  static constexpr std::array<std::string_view, 8> kUnits{"mm", "cm", "m", "in", "ft", "pt", "pc", "px"};
  // The match is exact: "MM" is refused, and so is "5 mm", whose unit still starts with a space.
  for (const std::string_view known : kUnits) {
    if (unit == known) return std::optional<std::string>{std::string(unit)};
  }
  return invalid(message("unsupported SVG unit ", unit));
}

std::expected<ImportedGeometry, GeometryImportError> read_svg_polygons(std::string_view text,
                                                                       const ImportLimits& limits) {
  if (auto error = import_detail::entry_check(text, limits)) return std::unexpected(std::move(*error));
  SvgScanner scanner(text, limits);
  return scanner.run();
}

}  // namespace nesting

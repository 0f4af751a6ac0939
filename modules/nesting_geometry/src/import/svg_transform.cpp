// SVG transforms that map integer coordinates onto integer coordinates
// exactly: integer translations, positive scalings, quarter-turn rotations
// (about an integer centre) and matrices with a positive determinant.
// Composition and mapping use checked 128-bit arithmetic; nothing wraps.
#include <limits>
#include <vector>

#include "import_text.hpp"
#include "nesting_geometry/import/svg_reader.hpp"

namespace nesting {

namespace {

// Shared by composition and point mapping, so an overflow in either reports the same message.
GeometryImportError overflow() { return GeometryImportError::invalid_svg("integer transform overflow"); }

// An empty result means the product does not fit in 128 bits.
std::optional<i128> mul(i128 a, i128 b) {
  i128 r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
// Takes optionals so that sums of products can be nested: an empty operand makes the result empty,
// and callers test only the final value.
std::optional<i128> add(std::optional<i128> a, std::optional<i128> b) {
  if (!a || !b) return std::nullopt;
  i128 r;
  if (__builtin_add_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}

SvgTransform translation(i128 x, i128 y) { return SvgTransform{1, 0, 0, 1, x, y}; }

// R(angle) for an angle already reduced to 0, 90, 180 or 270.
SvgTransform rotation(std::int64_t angle) {
  // With x' = a*x + c*y + e and y' = b*x + d*y + f, the 90 case sends (1, 0) to (0, 1). The
  // default case serves angle 0 with the identity.
  switch (angle) {
    case 90: return SvgTransform{0, 1, -1, 0, 0, 0};
    case 180: return SvgTransform{-1, 0, 0, -1, 0, 0};
    case 270: return SvgTransform{0, -1, 1, 0, 0, 0};
    default: return SvgTransform{};
  }
}

// The matrix of one transform function, or an error.
std::expected<SvgTransform, GeometryImportError> function_matrix(std::string_view name,
                                                                 const std::vector<std::int64_t>& args) {
  const auto unsupported = [] { return std::unexpected(GeometryImportError::unsupported_svg_transform()); };
  const std::size_t n = args.size();
  if (name == "translate") {
    if (n == 1) return translation(args[0], 0);
    if (n == 2) return translation(args[0], args[1]);
    return unsupported();
  }
  if (name == "scale") {
    // The count is tested before the arguments are read, so an empty list is never indexed. Each
    // factor must be positive by itself: scale(-1, -1) is refused, although the same mapping
    // written as a matrix passes the determinant test.
    if (n == 1 && args[0] > 0) return SvgTransform{args[0], 0, 0, args[0], 0, 0};
    if (n == 2 && args[0] > 0 && args[1] > 0) return SvgTransform{args[0], 0, 0, args[1], 0, 0};
    return unsupported();
  }
  if (name == "rotate") {
    if (n != 1 && n != 3) return unsupported();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (n == 3 && (args[1] == kMin || args[2] == kMin)) {
      return std::unexpected(GeometryImportError::invalid_svg("rotation center overflows"));
    }
    // The remainder keeps the sign of the dividend, so negative angles are shifted up: -450 gives
    // -90, then 270.
    std::int64_t angle = args[0] % 360;
    if (angle < 0) angle += 360;
    if (angle % 90 != 0) return unsupported();
    if (n == 1) return rotation(angle);
    // Builds T(centre) * R * T(-centre), which leaves the centre fixed. For rotate(90, 10, 20) the
    // result has e = 30 and f = 10, and (10, 20) maps to (-20 + 30, 10 + 10), itself again.
    const auto left = compose_svg_transforms(translation(args[1], args[2]), rotation(angle));
    if (!left) return left;
    return compose_svg_transforms(*left, translation(-static_cast<i128>(args[1]), -static_cast<i128>(args[2])));
  }
  if (name == "matrix") {
    if (n != 6) return unsupported();
    // Both products are formed in 128 bits; even with all four entries at the 64-bit extremes
    // their difference stays below 2^127, so no checked arithmetic is needed here.
    const i128 determinant = static_cast<i128>(args[0]) * args[3] - static_cast<i128>(args[1]) * args[2];
    // Zero would flatten a contour and a negative value would mirror it: matrix(1, 0, 0, -1, 0, 0)
    // has determinant -1 and is refused.
    if (determinant <= 0) return unsupported();
    return SvgTransform{args[0], args[1], args[2], args[3], args[4], args[5]};
  }
  return unsupported();
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Returns p * q, the transform that applies q first and p second, so the argument order matters.
// One entry out of range fails the whole composition.
std::expected<SvgTransform, GeometryImportError> compose_svg_transforms(const SvgTransform& p, const SvgTransform& q) {
  const auto a = add(mul(p.a, q.a), mul(p.c, q.b));
  const auto b = add(mul(p.b, q.a), mul(p.d, q.b));
  const auto c = add(mul(p.a, q.c), mul(p.c, q.d));
  const auto d = add(mul(p.b, q.c), mul(p.d, q.d));
  const auto e = add(add(mul(p.a, q.e), mul(p.c, q.f)), p.e);
  const auto f = add(add(mul(p.b, q.e), mul(p.d, q.f)), p.f);
  if (!a || !b || !c || !d || !e || !f) return std::unexpected(overflow());
  return SvgTransform{*a, *b, *c, *d, *e, *f};
}

std::expected<Point, GeometryImportError> map_svg_point(const SvgTransform& t, Point v) {
  const auto x = add(add(mul(t.a, v.x), mul(t.c, v.y)), t.e);
  // Overflow on either axis is reported before the 64-bit range of x or y is examined.
  if (!x) return std::unexpected(overflow());
  const auto y = add(add(mul(t.b, v.x), mul(t.d, v.y)), t.f);
  if (!y) return std::unexpected(overflow());
  constexpr i128 kMin = std::numeric_limits<std::int64_t>::min();
  constexpr i128 kMax = std::numeric_limits<std::int64_t>::max();
  // The error carries the input coordinate, not the mapped value that left the 64-bit range.
  if (*x < kMin || *x > kMax) return std::unexpected(GeometryImportError::invalid_integer_coordinate(std::to_string(v.x)));
  if (*y < kMin || *y > kMax) return std::unexpected(GeometryImportError::invalid_integer_coordinate(std::to_string(v.y)));
  return Point{static_cast<std::int64_t>(*x), static_cast<std::int64_t>(*y)};
}

std::expected<SvgTransform, GeometryImportError> parse_svg_transform(std::string_view text) {
  const std::string_view value = import_detail::trim(text);
  // Starts as the identity, which is also the result for text that is blank or holds only
  // separators.
  SvgTransform accumulated;
  std::size_t pos = 0;
  while (true) {
    while (pos < value.size() && (import_detail::is_ascii_white_space(value[pos]) || value[pos] == ',')) ++pos;
    if (pos >= value.size()) break;
    const std::size_t name_start = pos;
    while (pos < value.size() && is_ascii_letter(value[pos])) ++pos;
    const std::string_view name = value.substr(name_start, pos - name_start);
    if (name.empty()) return std::unexpected(GeometryImportError::unsupported_svg_transform());
    // The step is a byte width, since one white space character may take several bytes.
    while (pos < value.size()) {
      const std::size_t w = import_detail::white_space_at(value, pos);
      if (w == 0) break;
      pos += w;
    }
    if (pos >= value.size() || value[pos] != '(') return std::unexpected(GeometryImportError::unsupported_svg_transform());
    const std::size_t close = value.find(')', pos + 1);
    if (close == std::string_view::npos) return std::unexpected(GeometryImportError::unsupported_svg_transform());
    const std::string_view arguments = value.substr(pos + 1, close - pos - 1);
    std::vector<std::int64_t> args;
    std::optional<GeometryImportError> bad;
    import_detail::for_each_token(arguments, import_detail::Separators::AsciiSpaceAndComma,
                                  [&](std::string_view token) {
                                    // Numbers are parsed before the function name is looked up, so
                                    // a malformed integer is reported ahead of an unknown name or
                                    // a wrong argument count.
                                    const auto number = parse_import_integer(token);
                                    if (!number) {
                                      bad = number.error();
                                      return false;
                                    }
                                    // No function takes more than six
                                    // arguments; more are refused below.
                                    if (args.size() < 7) args.push_back(*number);
                                    return true;
                                  });
    if (bad) return std::unexpected(std::move(*bad));
    const auto matrix = function_matrix(name, args);
    if (!matrix) return matrix;
    // Each new matrix goes on the right, so the last function listed acts on a point first:
    // "translate(10, 0) scale(2)" sends (1, 1) to (2, 2) and then to (12, 2).
    const auto composed = compose_svg_transforms(accumulated, *matrix);
    if (!composed) return composed;
    accumulated = *composed;
    pos = close + 1;
  }
  return accumulated;
}

}  // namespace nesting

// Exact integer helpers of the polygon geometry: 128-bit aliases, checked
// 128-bit operations, and a wide accumulator for sums of 128-bit products
// that may exceed 128 bits when coordinates lie far beyond the coordinate
// limit (validation runs before the limit is checked, so it must stay exact
// and free of overflow for every 64-bit input).
#pragma once

#include <cstdint>
#include <optional>

#include "nesting_common/int128.hpp"
#include "nesting_types/polygons/point.hpp"

namespace nesting::exact {

inline constexpr u128 kU128Max = ~static_cast<u128>(0);

inline std::optional<i128> add(i128 a, i128 b) {
  i128 r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<i128> sub(i128 a, i128 b) {
  i128 r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<i128> mul(i128 a, i128 b) {
  i128 r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

inline u128 magnitude(i128 v) { return v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v); }

// A signed value hi * 2^128 + lo, exact for sums of a bounded number of
// products of two values below 2^64 in magnitude.
struct Wide {
  std::int64_t hi = 0;
  u128 lo = 0;

  // The exact product of a and b; both must be below 2^64 in magnitude
  // (differences of two 64-bit values are), so |a * b| < 2^128.
  static Wide product(i128 a, i128 b) {
    const u128 m = magnitude(a) * magnitude(b);
    Wide w;
    w.lo = m;
    if ((a < 0) != (b < 0) && m != 0) {
      w.hi = -1;
      w.lo = static_cast<u128>(0) - m;
    }
    return w;
  }

  Wide operator+(const Wide& o) const {
    Wide r;
    r.lo = lo + o.lo;
    r.hi = hi + o.hi + (r.lo < lo ? 1 : 0);
    return r;
  }
  Wide operator-() const {
    Wide r;
    r.lo = static_cast<u128>(0) - lo;
    r.hi = -hi - (lo != 0 ? 1 : 0);
    return r;
  }
  Wide operator-(const Wide& o) const { return *this + (-o); }

  int sign() const {
    if (hi < 0) return -1;
    if (hi > 0 || lo != 0) return 1;
    return 0;
  }
  auto operator<=>(const Wide& o) const {
    if (hi != o.hi) return hi <=> o.hi;
    return lo <=> o.lo;
  }
  bool operator==(const Wide&) const = default;

  // |value| when it fits in 128 unsigned bits, otherwise the largest value.
  u128 saturated_magnitude() const {
    if (hi == 0) return lo;
    if (hi == -1 && lo != 0) return static_cast<u128>(0) - lo;
    return kU128Max;
  }
};

// Sign of a * b - c * d for operands below 2^64 in magnitude.
inline int product_difference_sign(i128 a, i128 b, i128 c, i128 d) {
  const auto ab = mul(a, b);
  const auto cd = mul(c, d);
  if (ab && cd) {
    if (const auto diff = sub(*ab, *cd)) return *diff > 0 ? 1 : (*diff < 0 ? -1 : 0);
  }
  return (Wide::product(a, b) - Wide::product(c, d)).sign();
}

// Shoelace sum over the closed contour, exact for every 64-bit input;
// positive for a counter-clockwise contour in a y-up frame.
template <typename Points>
Wide shoelace(const Points& points) {
  Wide sum;
  const std::size_t n = points.size();
  if (n < 3) return sum;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = points[i];
    const Point& q = points[(i + 1) % n];
    sum = sum + Wide::product(p.x, q.y) - Wide::product(p.y, q.x);
  }
  return sum;
}

}  // namespace nesting::exact

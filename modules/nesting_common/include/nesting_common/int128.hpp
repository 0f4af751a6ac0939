// The 128-bit integer types that exact products of 64-bit coordinates,
// areas and counts go through. One definition for every module. Products of
// two 128-bit values need up to 256 bits; compare_products orders two such
// products exactly, for geometric predicates whose factors may exceed 64 bits
// (doubled coordinates, differences of them, areas).
#pragma once

#include <compare>
#include <cstdint>

namespace nesting {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// The full 256-bit product of two unsigned 128-bit values as (high, low).
struct U256 {
  u128 high = 0;
  u128 low = 0;
  auto operator<=>(const U256&) const = default;
};

inline U256 multiply_wide(u128 a, u128 b) {
  const u128 mask = ~std::uint64_t{0};
  const u128 a_lo = a & mask, a_hi = a >> 64;
  const u128 b_lo = b & mask, b_hi = b >> 64;
  const u128 lo_lo = a_lo * b_lo;
  const u128 hi_lo = a_hi * b_lo;
  const u128 lo_hi = a_lo * b_hi;
  const u128 hi_hi = a_hi * b_hi;
  // Middle column: each term is below 2^128 and so is their sum of halves.
  const u128 middle = (lo_lo >> 64) + (hi_lo & mask) + (lo_hi & mask);
  U256 r;
  r.low = (middle << 64) | (lo_lo & mask);
  r.high = hi_hi + (hi_lo >> 64) + (lo_hi >> 64) + (middle >> 64);
  return r;
}

// a * b compared with c * d, exactly.
inline std::strong_ordering compare_products(u128 a, u128 b, u128 c, u128 d) {
  return multiply_wide(a, b) <=> multiply_wide(c, d);
}

// a * b compared with c * d, exactly, for signed factors (the most negative
// 128-bit value included).
inline std::strong_ordering compare_products(i128 a, i128 b, i128 c, i128 d) {
  const auto magnitude = [](i128 v) { return v < 0 ? u128{0} - static_cast<u128>(v) : static_cast<u128>(v); };
  // Sign of each product: -1, 0 or 1.
  const int left_sign = (a == 0 || b == 0) ? 0 : ((a < 0) != (b < 0) ? -1 : 1);
  const int right_sign = (c == 0 || d == 0) ? 0 : ((c < 0) != (d < 0) ? -1 : 1);
  if (left_sign != right_sign) return left_sign <=> right_sign;
  if (left_sign == 0) return std::strong_ordering::equal;
  const std::strong_ordering by_magnitude = multiply_wide(magnitude(a), magnitude(b)) <=> multiply_wide(magnitude(c), magnitude(d));
  return left_sign > 0 ? by_magnitude : 0 <=> by_magnitude;
}

}  // namespace nesting

// Checked and saturating arithmetic for geometry, on 64-bit values and on
// the 128-bit values that exact products go through: checks report an
// overflow as an empty optional, measures saturate at the largest value,
// and narrowing clamps to the narrower type's range. Nothing here wraps.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "nesting_common/int128.hpp"

namespace nesting {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The signed 64-bit range; where an unsigned value is checked against it, the
// bound is converted at that use.
inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<std::uint64_t> checked_sub(std::uint64_t a, std::uint64_t b) {
  if (b > a) return std::nullopt;
  return a - b;
}
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kU64Max : r;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kU64Max : r;
}
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

inline constexpr u128 kU128Max = ~u128{0};

inline std::optional<u128> checked_add_u128(u128 a, u128 b) {
  if (b > kU128Max - a) return std::nullopt;
  return a + b;
}
inline std::optional<u128> checked_mul_u128(u128 a, u128 b) {
  if (a != 0 && b > kU128Max / a) return std::nullopt;
  return a * b;
}
inline u128 saturating_add_u128(u128 a, u128 b) { return b > kU128Max - a ? kU128Max : a + b; }
inline u128 saturating_mul_u128(u128 a, u128 b) { return a != 0 && b > kU128Max / a ? kU128Max : a * b; }

// The value, or the largest 64-bit value when it does not fit.
inline std::uint64_t saturate_to_u64(u128 v) { return v > kU64Max ? kU64Max : static_cast<std::uint64_t>(v); }

// The value clamped to the signed 64-bit range.
inline std::int64_t clamp_to_i64(i128 v) {
  if (v > static_cast<i128>(kI64Max)) return kI64Max;
  if (v < static_cast<i128>(kI64Min)) return kI64Min;
  return static_cast<std::int64_t>(v);
}

}  // namespace nesting

// Basic integer types, saturating helpers and the engine's random generator.
// Everything in the engine is integer arithmetic; products that can exceed
// 64 bits go through 128-bit intermediates or saturate, never wrap silently.
#pragma once

#include <cstdint>
#include <limits>

#include "nesting_common/checked.hpp"

namespace nesting::refined {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// The integer limits (kU64Max, kI64Max, kI64Min, kU128Max) and saturating
// u64 arithmetic are nesting_common's.

// Clamps a signed 128-bit value into the signed 64-bit range.
using nesting::clamp_to_i64;
// Clamps an unsigned 128-bit value to the unsigned 64-bit range.
inline u64 clamp_u64(u128 v) { return v > static_cast<u128>(kU64Max) ? kU64Max : static_cast<u64>(v); }

inline i32 sat_add_i32(i32 a, i64 b) {
  const i64 s = static_cast<i64>(a) + b;
  if (s > std::numeric_limits<i32>::max()) return std::numeric_limits<i32>::max();
  if (s < std::numeric_limits<i32>::min()) return std::numeric_limits<i32>::min();
  return static_cast<i32>(s);
}

// xorshift64*: the engine's only random generator. The state x is kept and
// advanced in place; each step yields x * 0x2545F4914F6CDD1D (wrapping).
inline u64 xorshift_step(u64& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545F4914F6CDD1DULL;
}

// A fixed, seedless 64-bit mixer used by the engine's hash sets. Only
// membership is ever read from those sets, so no result depends on it.
struct KeyHash {
  std::size_t operator()(u64 k) const noexcept {
    k += 0x9E3779B97F4A7C15ULL;
    k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ULL;
    k = (k ^ (k >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::size_t>(k ^ (k >> 31));
  }
};

}  // namespace nesting::refined

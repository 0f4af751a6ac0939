// What the recorded-result tests of the kit and of the native searches share:
// a small portable generator, so that their fixed orders do not depend on
// the standard library's distributions, the FNV-1a fingerprint they
// record results with, and the one-decimal text they compare profits by.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "nesting_common/fnv1a.hpp"

namespace kit::golden {

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::int64_t in(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
};

// The starting value the recorded fingerprints were made with: the FNV-1a
// offset basis a digit short. It is not the standard basis, but every
// recorded fingerprint depends on it, so it stays.
inline constexpr std::uint64_t kRecordedFnvStart = 1469598103934665603ULL;

struct Fnv {
  std::uint64_t h = kRecordedFnvStart;
  void mix(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= nesting::kFnvPrime;
    }
  }
  void mix_signed(std::int64_t v) { mix(static_cast<std::uint64_t>(v)); }
  void mix_double(double v) { mix(std::bit_cast<std::uint64_t>(v)); }
};

// A profit to the one decimal it is recorded with.
inline std::string one_decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

}  // namespace kit::golden

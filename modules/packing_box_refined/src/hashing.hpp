// The 64-bit FNV-1a stream hash that the box search uses for program,
// layout, state and context fingerprints: bytes fed one at a time, numbers
// as eight little-endian bytes, texts as their bytes. Small and inline
// because every fingerprint of the search is built from it.
#pragma once

#include <cstdint>
#include <string_view>

#include "nesting_common/fnv1a.hpp"

namespace nesting {

inline constexpr std::uint64_t kKeyMixer = 0x1efac7090aef4a21ULL;

struct Fnv64 {
  std::uint64_t h = kFnvOffsetBasis;
  void byte(std::uint8_t b) { h = (h ^ b) * kFnvPrime; }
  void word(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
  }
};

}  // namespace nesting

// Deterministic hashing of the Refined rectangle solver's identities: the
// 64-bit FNV-1a steps used for genomes and moves, the left rotation, and a
// streaming SipHash-1-3 (both keys zero unless given) used where sheets and
// request keys are hashed. Nothing here depends on the process, so every
// identity is reproducible from run to run.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nesting_common/fnv1a.hpp"
#include "nesting_common/siphash.hpp"

namespace nesting::rect_refined {

inline constexpr std::uint64_t rotl64(std::uint64_t v, unsigned k) { return std::rotl(v, static_cast<int>(k % 64)); }

// FNV-1a over bytes, continuing from h.
inline std::uint64_t fnv1a_bytes(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

// One 64-bit FNV step: h = (h xor v) * prime.
inline constexpr std::uint64_t fnv_word(std::uint64_t h, std::uint64_t v) { return (h ^ v) * kFnvPrime; }

// SipHash-1-3 over a byte stream written piece by piece.
using ::nesting::SipHasher13;

}  // namespace nesting::rect_refined

// The constants of the 64-bit FNV-1a hash that the system's fingerprints,
// state keys and colour hues are built from: start at the offset basis, then
// for each byte or word xor it in and multiply by the prime. Defined once so
// that no two of those hashes can drift apart.
#pragma once

#include <cstdint>

namespace nesting {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

}  // namespace nesting

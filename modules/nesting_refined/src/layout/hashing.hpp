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

namespace nesting::rect_refined {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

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
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(const void* data, std::size_t length);
  void write_u8(std::uint8_t v) { write(&v, 1); }
  void write_u32(std::uint32_t v);  // little-endian
  void write_u64(std::uint64_t v);  // little-endian
  // The text's bytes followed by the byte 0xFF.
  void write_text(std::string_view text);
  // u64 0 when absent, else u64 1 and the text.
  void write_optional_text(const std::optional<std::string>& text);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  std::size_t ntail_ = 0;    // number of pending bytes
  std::uint64_t length_ = 0; // total bytes written
};

}  // namespace nesting::rect_refined

// Streaming SipHash-1-3: one compression round per 8-byte word, three
// finalisation rounds.
#include "nesting_common/siphash.hpp"

#include <bit>

#include <string>

namespace nesting {
namespace {

// Mixes the four state words in place; the unsigned additions wrap modulo 2^64, which the
// algorithm relies on.
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

// The word enters v3 before the round and v0 after it; swapping these steps would change every
// hash.
void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length_ += length;
  for (std::size_t i = 0; i < length; ++i) {
    // ntail_ stays below 8 here, so the shift is at most 56. Leftover bytes wait in tail_ for the
    // next call, so writing "ab" then "c" equals writing "abc".
    tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

// Bytes go in low first, so 0x1234 is hashed as 34 12 on any host byte order.
void SipHasher13::write_u16(std::uint16_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  write(b, 2);
}

void SipHasher13::write_u32(std::uint32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 4);
}

void SipHasher13::write_u64(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

void SipHasher13::write_text(std::string_view text) {
  write(text.data(), text.size());
  // The end mark, a byte UTF-8 never contains, keeps "ab", "c" apart from "a", "bc".
  write_u8(0xFF);
}

void SipHasher13::write_optional_text(const std::optional<std::string>& text) {
  if (!text) {
    write_u64(0);
    return;
  }
  // The tag separates an absent text from an empty one.
  write_u64(1);
  write_text(*text);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The top byte holds the length modulo 256, and at most 7 pending bytes fill the rest. Working
  // on copies lets writing continue afterwards.
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace nesting

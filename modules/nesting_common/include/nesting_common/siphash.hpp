// Streaming SipHash-1-3 (both keys zero unless given): the keyless,
// process-independent 64-bit hash that the Refined solvers use for state
// and sheet identities, so that fingerprints agree across threads and runs.
// Integers are written little-endian; a text is its bytes followed by 0xFF;
// an optional text is the 64-bit value 0 (absent) or 1 followed by the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nesting {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(const void* data, std::size_t length);
  void write_u8(std::uint8_t v) { write(&v, 1); }
  void write_u16(std::uint16_t v);
  void write_u32(std::uint32_t v);
  void write_u64(std::uint64_t v);
  void write_text(std::string_view text);
  void write_optional_text(const std::optional<std::string>& text);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t ntail_ = 0;     // number of pending bytes
  std::uint64_t length_ = 0;  // total bytes written
};

}  // namespace nesting

// Checked signed 64-bit arithmetic of the native box search: lengths, areas
// and volumes come from the flat interface's records, so a product or sum
// may overflow; it then throws std::overflow_error ("integer overflow while
// ..."), which the flat interface turns into its last-error text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace veltrix_box_source::detail {

inline std::int64_t checked_mul(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error(std::string("integer overflow while ") + what);
  return r;
}

inline std::int64_t checked_add(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error(std::string("integer overflow while ") + what);
  return r;
}

inline std::int64_t checked_volume(std::int64_t x, std::int64_t y, std::int64_t z, const char* what) {
  return checked_mul(checked_mul(x, y, what), z, what);
}

}  // namespace veltrix_box_source::detail

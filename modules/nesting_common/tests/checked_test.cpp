// The checked, saturating and narrowing helpers at the edges of their types:
// one table, each row an operation, its operands and the expected result.
#include "nesting_common/checked.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace nesting {
namespace {

// The smallest value that does not fit in 64 bits. Shifted right by 32 it is 2^32, whose square is
// again 2^64, so that product just overflows the 64-bit helper; kTwo64 squared is 2^128 and just
// overflows the 128-bit one.
constexpr u128 kTwo64 = u128{1} << 64;

// Results as 128-bit values so one table holds every helper; an empty
// optional stands for a checked overflow.
struct Row {
  const char* name;
  // Deferred so that each operation runs in the loop below, where its result is compared under the
  // row's name.
  std::function<std::optional<i128>()> run;
  std::optional<i128> expected;
};

// Passes an empty optional through unchanged, so a reported overflow cannot be mistaken for a
// result of 0.
std::optional<i128> wide(std::optional<u128> v) {
  if (!v) return std::nullopt;
  return static_cast<i128>(*v);  // only rows below 2^127 are compared this way
}

// Rows whose result may be kU128Max compare against it inside the lambda and return 1 for equal,
// because that value has no i128 counterpart. The other rows return the number itself.
TEST(Checked, TableOfEdges) {
  // 2^127, so half - 1 + half is 2^128 - 1: the sum lands exactly on the maximum without passing
  // it.
  const u128 half = u128{1} << 127;
  const Row rows[] = {
      {"add64 fits", [] { return wide(checked_add(kU64Max - 1, 1)); }, static_cast<i128>(kU64Max)},
      {"add64 overflows", [] { return wide(checked_add(kU64Max, 1)); }, std::nullopt},
      {"mul64 overflows", [] { return wide(checked_mul(kTwo64 >> 32, kTwo64 >> 32)); }, std::nullopt},
      {"sub64 below zero", [] { return wide(checked_sub(1, 2)); }, std::nullopt},
      {"sat add64", [] { return i128{saturating_add(kU64Max, 5)}; }, static_cast<i128>(kU64Max)},
      {"sat mul64", [] { return i128{saturating_mul(kU64Max, 2)}; }, static_cast<i128>(kU64Max)},
      {"sat sub64", [] { return i128{saturating_sub(3, 5)}; }, 0},
      {"add128 fits", [] { return wide(checked_add_u128(kTwo64, kTwo64)); }, static_cast<i128>(kTwo64 * 2)},
      {"add128 overflows", [] { return wide(checked_add_u128(kU128Max, 1)); }, std::nullopt},
      {"mul128 by zero", [] { return wide(checked_mul_u128(0, kU128Max)); }, 0},
      {"mul128 fits", [] { return wide(checked_mul_u128(kTwo64 - 1, kTwo64 - 1)); },
       static_cast<i128>((kTwo64 - 1) * (kTwo64 - 1))},
      {"mul128 overflows", [] { return wide(checked_mul_u128(kTwo64, kTwo64)); }, std::nullopt},
      {"sat add128 at max", [] { return i128{saturating_add_u128(kU128Max, 1) == kU128Max}; }, 1},
      {"sat add128 just fits", [half] { return i128{saturating_add_u128(half - 1, half) == kU128Max}; }, 1},
      {"sat mul128 saturates", [] { return i128{saturating_mul_u128(kTwo64, kTwo64) == kU128Max}; }, 1},
      {"sat mul128 zero", [] { return static_cast<i128>(saturating_mul_u128(kU128Max, 0)); }, 0},
      {"to u64 fits", [] { return i128{saturate_to_u64(kU64Max)}; }, static_cast<i128>(kU64Max)},
      {"to u64 saturates", [] { return i128{saturate_to_u64(kTwo64)}; }, static_cast<i128>(kU64Max)},
      {"to i64 above", [] { return i128{clamp_to_i64(i128{kI64Max} + 1)}; }, i128{kI64Max}},
      {"to i64 below", [] { return i128{clamp_to_i64(i128{kI64Min} - 1)}; }, i128{kI64Min}},
      {"to i64 inside", [] { return i128{clamp_to_i64(-42)}; }, -42},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every failing row by name. An empty
  // optional equals only another empty one, so an overflow row fails if the helper returns any
  // number.
  for (const Row& row : rows) EXPECT_EQ(row.run(), row.expected) << row.name;
}

}  // namespace
}  // namespace nesting

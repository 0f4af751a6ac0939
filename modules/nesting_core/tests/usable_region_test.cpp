// The usable region of a stock sheet: the sheet minus its margins, refused
// when the margins overflow or exceed the sheet.
#include "nesting_core/usable_region.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "builders.hpp"

namespace nesting {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(UsableRegion, IsTheSheetLessItsMarginsOrNothing) {
  struct Case {
    const char* what;
    std::uint64_t width, height;
    Margins margins;
    std::optional<UsableRegion> expected;
  };
  // Margins are left, right, top, bottom. The second case gives 2800 - 30 = 2770 by 2070 - 20 =
  // 2050 at (10, 5). In the last, a wrapping sum of kMax and 1 would be 0 and look like no margin
  // at all, so the overflow has to be noticed.
  const Case cases[] = {
      {"no margins", 2800, 2070, {}, UsableRegion{0, 0, 2800, 2070}},
      {"each side its own margin", 2800, 2070, {10, 20, 5, 15}, UsableRegion{10, 5, 2770, 2050}},
      {"margins that fill the sheet leave a zero-sized region", 100, 50, {60, 40, 0, 50}, UsableRegion{60, 0, 0, 0}},
      {"margins wider than the sheet", 100, 50, {60, 41, 0, 0}, std::nullopt},
      {"margins taller than the sheet", 100, 50, {0, 0, 30, 21}, std::nullopt},
      {"a margin sum that overflows", kMax, kMax, {kMax, 1, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    const StockSheetType stock = testing_support::stock("s", c.width, c.height, 0, c.margins);
    const auto region = usable_region(stock);
    EXPECT_EQ(region, c.expected) << c.what;
    if (region) {
      // Checked only when a region exists, where the margin cannot exceed the side and the
      // subtraction cannot wrap. This also holds for an empty region: 60 + 0 equals 100 - 40.
      EXPECT_EQ(region->right(), c.width - c.margins.right) << c.what;
      EXPECT_EQ(region->bottom(), c.height - c.margins.bottom) << c.what;
    }
  }
}

}  // namespace
}  // namespace nesting

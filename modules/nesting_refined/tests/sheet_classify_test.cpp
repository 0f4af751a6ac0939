// Leftovers classification of sheet groups: the number of bins in both
// modes, the refusals, and the cache shared by groups with the same parts.
#include "sheet_search/sheet_classify.hpp"

#include <gtest/gtest.h>

#include "sheet_search/sheet_plan.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

struct Group {
  SheetFixture f;
  SheetSearchState state;
};

// Three sheets holding 2, 1 and 2 squares.
Group group(std::optional<std::uint32_t> available = std::nullopt) {
  auto p = project({stock("s", 100, 100)}, {part("A", 50, 50, 5)});
  p.stock[0].available_quantity = available;
  Group g{sheet_fixture(std::move(p)), {}};
  if (!g.f.sheets) return g;
  auto s = evaluate_sheet_plan(*g.f.sheets, {grid_sheet("A", 50, 1, 2), grid_sheet("A", 50, 3, 1), grid_sheet("A", 50, 4, 2)},
                               g.f.sheets->base_prices());
  if (s) g.state = std::move(*s);
  return g;
}

TEST(ClassifySheetGroup, BinsByMode) {
  Group g = group();
  ASSERT_TRUE(g.state.layout);
  const auto& problem = *g.f.sheets;
  // One sheet on one bin: the classifier answers knapsack only.
  EXPECT_EQ(classify_sheet_group(problem, g.state, {0}, 0, ClassifyMode::ExtraSheets),
            (LeftoversPortfolioFlags{true, false, false}));
  // One extra sheet gives two bins: 2 items of area 2500 on 10000 (ratio 4).
  EXPECT_EQ(classify_sheet_group(problem, g.state, {0}, 1, ClassifyMode::ExtraSheets),
            (LeftoversPortfolioFlags{true, false, true}));
  // Mode 1 with bound S - 1: one sheet on zero bins has no answer; two sheets on one bin have one.
  EXPECT_FALSE(classify_sheet_group(problem, g.state, {1}, 0, ClassifyMode::Bound, 2));
  EXPECT_EQ(classify_sheet_group(problem, g.state, {0, 1}, 0, ClassifyMode::Bound, 2),
            (LeftoversPortfolioFlags{true, false, false}));
  EXPECT_EQ(read_counters(problem).native_subproblem_errors, 0u);
}

TEST(ClassifySheetGroup, LimitedStockCapsTheBins) {
  Group g = group(3);
  ASSERT_TRUE(g.state.layout);
  // Three sheets available: an extra sheet is not available, so one bin.
  EXPECT_EQ(classify_sheet_group(*g.f.sheets, g.state, {0}, 1, ClassifyMode::ExtraSheets),
            (LeftoversPortfolioFlags{true, false, false}));
}

TEST(ClassifySheetGroup, Refusals) {
  Group g = group();
  ASSERT_TRUE(g.state.layout);
  const auto& problem = *g.f.sheets;
  EXPECT_FALSE(classify_sheet_group(problem, g.state, {}, 0, ClassifyMode::ExtraSheets));
  EXPECT_FALSE(classify_sheet_group(problem, g.state, {3}, 0, ClassifyMode::ExtraSheets));          // no such sheet
  EXPECT_FALSE(classify_sheet_group(problem, g.state, {0, 1, 2, 0}, 0, ClassifyMode::ExtraSheets));  // more than S
  EXPECT_TRUE(Probe::classifications(problem).lock()->empty());
}

TEST(ClassifySheetGroup, GroupsWithTheSamePartsShareOneAnswer) {
  Group g = group();
  ASSERT_TRUE(g.state.layout);
  const auto& problem = *g.f.sheets;
  const auto first = classify_sheet_group(problem, g.state, {0}, 1, ClassifyMode::ExtraSheets);
  const auto second = classify_sheet_group(problem, g.state, {2}, 1, ClassifyMode::ExtraSheets);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Probe::classifications(problem).lock()->size(), 1u);
  // The cached answer is returned as stored.
  Probe::classifications(problem).lock()->begin()->second = LeftoversPortfolioFlags{false, true, false};
  EXPECT_EQ(classify_sheet_group(problem, g.state, {0}, 1, ClassifyMode::ExtraSheets),
            (LeftoversPortfolioFlags{false, true, false}));
  // Another number of bins is another sub-problem.
  classify_sheet_group(problem, g.state, {2}, 0, ClassifyMode::ExtraSheets);
  EXPECT_EQ(Probe::classifications(problem).lock()->size(), 2u);
}

TEST(NativeItemsFromCounts, PositiveCountsInTypeOrderWithTheStatePrices) {
  SheetSearchState state;
  state.prices = std::make_shared<const std::vector<double>>(std::vector<double>{2.0, 3.0, 5.0});
  const std::vector<SheetSearchItem> templates = {{10, 20, 9, 0}, {30, 40, 9, 1}, {50, 60, 9, 0}};
  const auto items = native_items_from_counts({2, 0, 1}, templates, state);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].width, 10);
  EXPECT_EQ(items[0].copies, 2);
  EXPECT_EQ(items[0].profit, 2.0);
  EXPECT_EQ(items[1].height, 60);
  EXPECT_EQ(items[1].copies, 1);
  EXPECT_EQ(items[1].profit, 5.0);
}

}  // namespace
}  // namespace nesting::rect_refined

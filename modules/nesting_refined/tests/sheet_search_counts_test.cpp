// The candidate counts that the sheet search reports to the solve entry: the
// engine adapter counts the records that its repair and recombination hooks
// hand over (path relinking counts under neither name), and the sheet search
// result carries the sheet search's own counts, not the layout problem's
// counters of the same names, which only the layout search's hooks raise.
#include <gtest/gtest.h>

#include <tuple>

#include "sheet_search/sheet_plan.hpp"
#include "sheet_search/sheet_search.hpp"
#include "sheet_search/sheet_search_engine.hpp"
#include "nesting_refined/solver.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "sheet_fixtures.hpp"
#include "layout_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using RunRecords = std::vector<refined::BatchCandidate<SheetSearchEngineProblem>>;

// Five 50x50 squares on 100x100 sheets, grouped by `counts` sheet by sheet.
std::optional<SheetSearchState> squares(const SheetFixture& f, const std::vector<int>& counts) {
  std::vector<SheetLayout> sheets;
  int first = 1;
  for (int c : counts) {
    sheets.push_back(grid_sheet("A", 50, first, c));
    first += c;
  }
  return evaluate_sheet_plan(*f.sheets, std::move(sheets), f.sheets->base_prices());
}

SheetLayout squares_at(const std::vector<std::tuple<int, std::uint64_t, std::uint64_t>>& squares) {
  std::vector<Placement> placements;
  for (const auto& [n, x, y] : squares) placements.push_back(placed_part("A", "A#" + std::to_string(n), x, y, 50, 50));
  return square_sheet(std::move(placements));
}

TEST(SheetSearchCounts, RepairCountsTheRecordsItHandsOver) {
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 50, 50, 5)}));
  ASSERT_TRUE(f.sheets);
  const auto state = squares(f, {2, 1, 2});
  ASSERT_TRUE(state);
  const SheetSearchEngineProblem engine(*f.sheets);
  refined::KickRepairContext<LayoutObjective> repair;
  repair.member_objective = state->objective;
  repair.count = 4;
  repair.strength = 3;
  RunRecords repaired;
  ASSERT_TRUE(engine.repair(*state, repaired, repair));
  ASSERT_FALSE(repaired.empty());
  EXPECT_EQ(read_counters(*f.sheets).repair_candidates_generated, repaired.size());
  EXPECT_EQ(read_counters(*f.sheets).recombination_candidates_generated, 0u);
}

TEST(SheetSearchCounts, RecombinationCountsItsRecordsAndRelinkingDoesNot) {
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 50, 50, 8)}));
  ASSERT_TRUE(f.sheets);
  // The same parts on the same sheets, placed elsewhere on three of them.
  const auto a = evaluate_sheet_plan(*f.sheets,
                                     {squares_at({{1, 0, 0}, {2, 50, 0}}), squares_at({{3, 0, 0}, {4, 50, 0}}),
                                      squares_at({{5, 0, 0}, {6, 50, 0}, {7, 0, 50}}), squares_at({{8, 0, 0}})},
                                     f.sheets->base_prices());
  const auto b = evaluate_sheet_plan(*f.sheets,
                                     {squares_at({{1, 0, 0}, {2, 0, 50}}), squares_at({{3, 50, 0}, {4, 50, 50}}),
                                      squares_at({{5, 0, 0}, {6, 50, 0}, {7, 50, 50}}), squares_at({{8, 0, 0}})},
                                     f.sheets->base_prices());
  ASSERT_TRUE(a && b);
  const SheetSearchEngineProblem engine(*f.sheets);
  const auto c = [&] { return read_counters(*f.sheets); };
  refined::KickPartnerContext<LayoutObjective> context;
  context.member_objective = a->objective;
  context.child_limit = 2;
  context.strength = 3;
  RunRecords recombined;
  ASSERT_TRUE(refined::problem_recombine(engine, *a, *b, recombined, context));
  ASSERT_FALSE(recombined.empty());
  EXPECT_EQ(c().recombination_candidates_generated, recombined.size());
  RunRecords relinked;
  refined::problem_path_relink(engine, *a, *b, relinked, context);
  EXPECT_EQ(c().recombination_candidates_generated, recombined.size());
  EXPECT_EQ(c().repair_candidates_generated, 0u);
}

TEST(SheetSearchCounts, TheResultCarriesTheSheetSearchsOwnCounts) {
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 50, 50, 5)}));
  ASSERT_TRUE(f.sheets);
  // Counts of the layout search's hooks must not reach the sheet search's result.
  constexpr std::uint64_t kLayoutCount = 1'000'000;
  LayoutProblemProbe::counter(*f.layout, LayoutCounter::repair_candidates_generated).store(kLayoutCount);
  LayoutProblemProbe::counter(*f.layout, LayoutCounter::recombination_candidates_generated).store(kLayoutCount);
  const auto input = sheet_search_input(f.layout->project());
  ASSERT_TRUE(input);
  auto result = run_native_sheet_search(SheetSearchCall{f.layout.get(), &*input, SolveProfile::Quick, 3,
                                                        StopToken{}});
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_LT(result->repair_candidates_generated, kLayoutCount);
  EXPECT_LT(result->recombination_candidates_generated, kLayoutCount);
}

}  // namespace
}  // namespace nesting::rect_refined

// Repair of sheet search states: which sheets it works on, when a result
// counts as a change, the gates of the call (allowance, repair budget, pair
// repairs left), the fixed order of its attempts, the records the engine
// receives through the adapter, and a short search run with the repair in
// its kick rounds whose best layout the validator accepts.
#include "sheet_search/sheet_repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "nesting_core/validation.hpp"
#include "sheet_search/sheet_plan.hpp"
#include "sheet_search/sheet_search.hpp"
#include "sheet_search/sheet_search_engine.hpp"
#include "refined_engine/batch_candidate.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using refined::OperatorKind;

struct Plan {
  SheetFixture f;
  SheetSearchState state;
};

// Sheets of side x side squares of type A holding the given counts, in that order.
Plan squares(std::vector<int> counts, SolveProfile profile = SolveProfile::Quick, std::uint64_t side = 50) {
  int total = 0;
  for (int c : counts) total += c;
  Plan p{sheet_fixture(project({stock("s", 100, 100)}, {part("A", side, side, static_cast<std::uint32_t>(total))}),
                       profile),
         {}};
  if (!p.f.sheets) return p;
  std::vector<SheetLayout> sheets;
  int first = 1;
  for (int c : counts) {
    sheets.push_back(grid_sheet("A", side, first, c));
    first += c;
  }
  if (auto s = evaluate_sheet_plan(*p.f.sheets, std::move(sheets), p.f.sheets->base_prices())) p.state = std::move(*s);
  return p;
}

SheetRepairParams params(const SheetSearchState& s, std::uint64_t allowance, std::uint64_t width, bool escalated,
                         std::uint64_t extra = 0) {
  return SheetRepairParams{11, 22, allowance, width, extra, s.objective, escalated};
}

// The step an operator's result comes from, for checking the order of the records.
int step_of(OperatorKind op) {
  if (op == OperatorKind::adapter(kSaveSheetRepairOperator)) return 3;
  if (op == OperatorKind::adapter(kEscalatedRepairOperator)) return 4;
  if (op == OperatorKind::adapter(kObstacleRepairOperator)) return 5;
  if (op == OperatorKind::adapter(kRefillPairOperator)) return 7;
  return 0;
}

void expect_valid_changes(const Plan& p, const std::vector<SheetRepairResult>& out) {
  int last_step = 0;
  for (const SheetRepairResult& r : out) {
    const int step = step_of(r.op);
    EXPECT_NE(step, 0) << "unexpected operator";
    EXPECT_GE(step, last_step) << "records out of the fixed order";
    last_step = step;
    EXPECT_TRUE(sheet_plans_differ(r.state, p.state));
    ASSERT_TRUE(r.state.layout);
    EXPECT_TRUE(validate_nesting_result(p.f.layout->project(), *r.state.layout).valid);
    if (step == 3) {
      EXPECT_LT(r.state.layout->sheets.size(), p.state.layout->sheets.size());
    }
  }
}

TEST(RepairSheetSelection, WorstFilledSheetsAndTheLast) {
  struct Case {
    std::vector<int> counts;
    SolveProfile profile;
    std::uint64_t repair_width;
    std::vector<std::size_t> expected;
  };
  // Waste in 32nds: 1 square 24, 2 squares 16, 3 squares 8, 4 squares 0.
  const std::vector<Case> cases = {
      // Refill scale 4: two worst (sheets 0 and 2) even for repair width 1, and the last.
      {{1, 4, 2, 3}, SolveProfile::Quick, 1, {0, 2, 3}},
      {{1, 4, 2, 3}, SolveProfile::Quick, 0, {0, 2, 3}},
      // The last sheet among the worst: S holds just two sheets.
      {{1, 4, 4, 2}, SolveProfile::Quick, 1, {0, 3}},
      // A wider repair width wins over the base width.
      {{1, 4, 2, 3}, SolveProfile::Quick, 4, {0, 1, 2, 3}},
      {{1, 4, 2, 3, 4}, SolveProfile::Quick, 3, {0, 2, 3, 4}},
      // Refill scale 16 takes three, 64 four.
      {{1, 4, 2, 4, 3, 4}, SolveProfile::Standard, 1, {0, 2, 4, 5}},
      {{1, 4, 2, 4, 3, 4}, SolveProfile::Strong, 1, {0, 1, 2, 4, 5}},
      // Equal waste keeps sheet order.
      {{4, 1, 1, 4}, SolveProfile::Quick, 1, {1, 2, 3}},
      {{4, 4, 4}, SolveProfile::Quick, 1, {0, 1, 2}},
      // One sheet is taken once.
      {{3}, SolveProfile::Quick, 5, {0}},
  };
  for (const Case& c : cases) {
    Plan p = squares(c.counts, c.profile);
    ASSERT_TRUE(p.state.layout);
    EXPECT_EQ(repair_sheet_selection(*p.f.sheets, p.state, c.repair_width), c.expected)
        << ::testing::PrintToString(c.counts) << " width " << c.repair_width;
  }
  Plan p = squares({2});
  EXPECT_TRUE(repair_sheet_selection(*p.f.sheets, SheetSearchState{}, 2).empty());
}

TEST(SheetPlansDiffer, BySheetCountOrAnySheetAtTheSameIndex) {
  Plan p = squares({2, 1, 2});
  ASSERT_TRUE(p.state.layout);
  EXPECT_FALSE(sheet_plans_differ(p.state, sheet_search_clone_state(p.state)));
  auto same = evaluate_sheet_plan(*p.f.sheets, p.state.layout->sheets, p.f.sheets->base_prices());
  ASSERT_TRUE(same);
  EXPECT_FALSE(sheet_plans_differ(p.state, *same));  // an equal plan evaluated again
  // The same shapes with two parts exchanged between sheets: a change.
  std::vector<SheetLayout> swapped = p.state.layout->sheets;
  std::swap(swapped[0].placements[0].part_instance_id, swapped[1].placements[0].part_instance_id);
  auto relabelled = evaluate_sheet_plan(*p.f.sheets, swapped, p.f.sheets->base_prices());
  ASSERT_TRUE(relabelled);
  EXPECT_TRUE(sheet_plans_differ(p.state, *relabelled));
  // Sheets reordered: a change at the same index.
  std::vector<SheetLayout> reordered = p.state.layout->sheets;
  std::swap(reordered[0], reordered[1]);
  auto moved = evaluate_sheet_plan(*p.f.sheets, reordered, p.f.sheets->base_prices());
  ASSERT_TRUE(moved);
  EXPECT_TRUE(sheet_plans_differ(p.state, *moved));
  // Fewer sheets.
  Plan q = squares({4, 1});
  ASSERT_TRUE(q.state.layout);
  EXPECT_TRUE(sheet_plans_differ(p.state, q.state));
  EXPECT_FALSE(sheet_plans_differ(SheetSearchState{}, SheetSearchState{}));
}

TEST(SheetRepair, GatesAddNothingAndRunNoSearch) {
  struct Case {
    const char* name;
    std::uint64_t allowance;
    bool empty_budget;
    bool no_sheets;
  };
  for (const Case& c : {Case{"allowance 0", 0, false, false}, Case{"repair budget spent", 4, true, false},
                        Case{"no sheets", 4, false, true}}) {
    Plan p = squares({2, 1, 2}, SolveProfile::Standard);
    ASSERT_TRUE(p.state.layout);
    if (c.empty_budget) {
      Probe::native_budget(*p.f.sheets).lock()->remaining[static_cast<std::size_t>(BudgetKind::Repair)] = 0;
    }
    const SheetSearchState state = c.no_sheets ? SheetSearchState{} : p.state;
    std::vector<SheetRepairResult> out;
    sheet_search_repair(*p.f.sheets, state, params(p.state, c.allowance, 1, true, 4), out);
    EXPECT_TRUE(out.empty()) << c.name;
    const auto n = [&] { return read_counters(*p.f.sheets); };
    EXPECT_EQ(n().native_repair_attempts, 0u) << c.name;
    EXPECT_EQ(n().native_obstacle_calls + n().native_obstacle_multi_calls, 0u) << c.name;
    EXPECT_EQ(Probe::allowance(*p.f.sheets, AllowanceKind::PairRepair).used.load(), 0u) << c.name;
  }
}

TEST(SheetRepair, SavesASheetFirstAndKeepsToItsAllowance) {
  // Five squares on three sheets fit on two.
  Plan p = squares({2, 1, 2});
  ASSERT_TRUE(p.state.layout);
  EXPECT_FALSE(meets_lower_bound(*p.f.sheets, p.state));
  std::vector<SheetRepairResult> out(2, SheetRepairResult{SheetSearchState{}, OperatorKind::guided()});
  sheet_search_repair(*p.f.sheets, p.state, params(p.state, 1, 1, false), out);
  // The allowance counts from the list's length at entry: one record, the saved sheet, and no further search.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].op, OperatorKind::adapter(kSaveSheetRepairOperator));
  ASSERT_TRUE(out[2].state.layout);
  EXPECT_EQ(out[2].state.layout->sheets.size(), 2u);
  EXPECT_TRUE(validate_nesting_result(p.f.layout->project(), *out[2].state.layout).valid);
  const auto n = [&] { return read_counters(*p.f.sheets); };
  EXPECT_EQ(n().native_repair_attempts, 1u);
  EXPECT_EQ(n().native_obstacle_calls + n().native_obstacle_multi_calls, 0u);

  // With room for more, every later record follows in the fixed order and changes the plan.
  Plan q = squares({2, 1, 2});
  ASSERT_TRUE(q.state.layout);
  std::vector<SheetRepairResult> all;
  sheet_search_repair(*q.f.sheets, q.state, params(q.state, 8, 1, false), all);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().op, OperatorKind::adapter(kSaveSheetRepairOperator));
  EXPECT_LE(all.size(), 8u);
  expect_valid_changes(q, all);
  EXPECT_GT(read_counters(*q.f.sheets).native_obstacle_multi_calls, 0u);  // the group obstacle refill ran
  EXPECT_EQ(Probe::allowance(*q.f.sheets, AllowanceKind::PairRepair).used.load(), 0u);               // a light repair has no pair refill
}

TEST(SheetRepair, AStateAtTheLowerBoundSavesNoSheet) {
  Plan p = squares({4, 1});
  ASSERT_TRUE(p.state.layout);
  EXPECT_TRUE(meets_lower_bound(*p.f.sheets, p.state));
  std::vector<SheetRepairResult> out;
  sheet_search_repair(*p.f.sheets, p.state, params(p.state, 8, 1, false), out);
  for (const SheetRepairResult& r : out) EXPECT_NE(r.op, OperatorKind::adapter(kSaveSheetRepairOperator));
  expect_valid_changes(p, out);
}

TEST(SheetRepair, OnlyAnEscalatedRepairRefillsNineOrMoreParts) {
  // The selection is the first and the last sheet, whose thirteen small
  // squares fit on one sheet; the two full sheets between them stay.
  for (const bool escalated : {false, true}) {
    Plan p = squares({3, 16, 16, 10}, SolveProfile::Quick, 25);
    ASSERT_EQ(repair_sheet_selection(*p.f.sheets, p.state, 1), (std::vector<std::size_t>{0, 3}));
    ASSERT_TRUE(p.state.layout);
    std::vector<SheetRepairResult> out;
    sheet_search_repair(*p.f.sheets, p.state, params(p.state, 8, 1, escalated, 2), out);
    const bool saved = std::any_of(out.begin(), out.end(), [](const SheetRepairResult& r) {
      return r.op == OperatorKind::adapter(kSaveSheetRepairOperator);
    });
    const bool classified = std::any_of(out.begin(), out.end(), [](const SheetRepairResult& r) {
      return r.op == OperatorKind::adapter(kRefillPairOperator);
    });
    EXPECT_EQ(saved, escalated);
    if (!escalated) {
      EXPECT_FALSE(classified);
    }
    expect_valid_changes(p, out);
  }
}

TEST(SheetRepair, PairRefillOnlyWhenEscalatedWithThreeSheetsAndUnitsLeft) {
  struct Case {
    const char* name;
    std::vector<int> counts;
    SolveProfile profile;
    bool escalated;
    std::uint64_t units_claimed;
  };
  const std::vector<Case> cases = {
      {"standard escalated", {2, 1, 2}, SolveProfile::Standard, true, 1},
      {"light", {2, 1, 2}, SolveProfile::Standard, false, 0},
      {"quick has no pair repairs", {2, 1, 2}, SolveProfile::Quick, true, 0},
      {"two sheets", {3, 1}, SolveProfile::Strong, true, 0},
  };
  for (const Case& c : cases) {
    Plan p = squares(c.counts, c.profile);
    ASSERT_TRUE(p.state.layout);
    std::vector<SheetRepairResult> out;
    sheet_search_repair(*p.f.sheets, p.state, params(p.state, 8, 1, c.escalated, 3), out);
    EXPECT_EQ(Probe::allowance(*p.f.sheets, AllowanceKind::PairRepair).used.load(), c.units_claimed) << c.name;
    const bool paired = std::any_of(out.begin(), out.end(), [](const SheetRepairResult& r) {
      return r.op == OperatorKind::adapter(kEscalatedRepairOperator);
    });
    EXPECT_EQ(paired, c.units_claimed == 1) << c.name;
    expect_valid_changes(p, out);
  }
  // Once the search's pair repairs are used up, escalated repairs go on without one.
  Plan p = squares({2, 1, 2}, SolveProfile::Standard);
  ASSERT_TRUE(p.state.layout);
  ASSERT_TRUE(claim_allowance(*p.f.sheets, AllowanceKind::PairRepair));
  std::vector<SheetRepairResult> out;
  sheet_search_repair(*p.f.sheets, p.state, params(p.state, 8, 1, true, 3), out);
  EXPECT_EQ(Probe::allowance(*p.f.sheets, AllowanceKind::PairRepair).used.load(), 1u);
  for (const SheetRepairResult& r : out) EXPECT_NE(r.op, OperatorKind::adapter(kEscalatedRepairOperator));
  EXPECT_FALSE(out.empty());
}

TEST(SheetRepair, OneSheetRunsOnlyTheSingleAndClassifiedRefillsAndAnUnchangedResultIsNoRecord) {
  // One part filling its sheet: every refill can only put it back where it was.
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 100, 100, 1)}), SolveProfile::Strong);
  ASSERT_TRUE(f.sheets);
  auto state = evaluate_sheet_plan(*f.sheets, f.baseline.sheets, f.sheets->base_prices());
  ASSERT_TRUE(state);
  std::vector<SheetRepairResult> out;
  sheet_search_repair(*f.sheets, *state, params(*state, 8, 1, true, 2), out);
  EXPECT_TRUE(out.empty());
  const auto n = [&] { return read_counters(*f.sheets); };
  EXPECT_EQ(Probe::allowance(*f.sheets, AllowanceKind::PairRepair).used.load(), 0u);
  EXPECT_EQ(n().native_obstacle_multi_calls, 0u);
  // The classified fill ran and came back with the same plan, which is not offered.
  EXPECT_GE(n().native_repair_attempts, 1u);
  EXPECT_GE(n().native_repair_complete, 1u);
}

TEST(SheetSearchEngineRepair, RecordsCarryOperatorOriginWidthAndParent) {
  Plan p = squares({2, 1, 2});
  ASSERT_TRUE(p.state.layout);
  const SheetSearchEngineProblem engine(*p.f.sheets);
  refined::KickRepairContext<LayoutObjective> context;
  context.member_fingerprint = 101;
  context.member_signature = 202;
  context.count = 4;
  context.strength = 3;
  context.member_objective = p.state.objective;
  std::vector<refined::BatchCandidate<SheetSearchEngineProblem>> out;
  ASSERT_TRUE(engine.repair(p.state, out, context));
  ASSERT_FALSE(out.empty());
  EXPECT_LE(out.size(), 4u);
  EXPECT_EQ(out.front().provenance->producer, OperatorKind::adapter(kSaveSheetRepairOperator));
  for (const auto& c : out) {
    EXPECT_EQ(c.origin_signature, 202u);
    EXPECT_EQ(c.candidate.parent_fingerprint, 101u);
    EXPECT_TRUE(c.candidate.observations.empty());
    ASSERT_TRUE(c.provenance);
    EXPECT_EQ(c.provenance->parent_signature, 202u);
    EXPECT_FALSE(c.provenance->partner_signature);
    EXPECT_EQ(c.provenance->parent_objective, p.state.objective);
    EXPECT_EQ(c.provenance->start_objective, c.candidate.state.objective);
    EXPECT_EQ(c.provenance->step_size, 3u);
    EXPECT_EQ(c.provenance->phase_key, refined::SearchPhase::make(kRepairOrigin));
    EXPECT_NE(step_of(c.provenance->producer), 0);
  }
  // Nothing to do: false and nothing appended.
  context.count = 0;
  std::vector<refined::BatchCandidate<SheetSearchEngineProblem>> none;
  EXPECT_FALSE(engine.repair(p.state, none, context));
  EXPECT_TRUE(none.empty());
}

TEST(RunSheetSearch, WithTheRepairTheBestLayoutValidates) {
  // Squares and strips on a baseline the decoder spreads over several sheets.
  SheetFixture f = sheet_fixture(
      project({stock("s", 100, 100)}, {part("A", 50, 50, 7), part("B", 30, 20, 5), part("C", 100, 25, 3, true)}));
  ASSERT_TRUE(f.sheets);
  const auto& p = f.layout->project();
  auto outcome = run_sheet_search(*f.layout, items_of(p), std::vector<std::uint8_t>(p.parts.size(), 0),
                                  static_cast<std::int64_t>(p.stock[0].width),
                                  static_cast<std::int64_t>(p.stock[0].height), SolveProfile::Standard, 5,
                                  StopToken{nullptr, std::nullopt});
  ASSERT_TRUE(outcome) << describe(outcome.error());
  ASSERT_TRUE(outcome->best.layout);
  EXPECT_TRUE(validate_nesting_result(p, *outcome->best.layout).valid);
  // The kick rounds called the repair: only its fills and refills count repair attempts.
  EXPECT_GT(outcome->report.native_repair_attempts, 0u);
  auto best = snapshot_best_candidate(*f.layout);
  ASSERT_TRUE(best);
  EXPECT_TRUE(validate_nesting_result(p, *best).valid);
}

}  // namespace
}  // namespace nesting::rect_refined

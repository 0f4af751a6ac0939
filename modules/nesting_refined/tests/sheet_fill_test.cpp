// The sheet fill through the flat native interface: its refusals, the sheet
// target, knapsack and value-correction fills that come back as validated
// plans, the result cache that spares a second identical call, the size
// gate, a fill whose deadline has passed, and a fill handed a native answer
// computed ahead of it.
#include "sheet_search/sheet_fill.hpp"

#include <gtest/gtest.h>

#include "nesting_core/validation.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

SheetSearchState baseline_state(const SheetFixture& f) {
  auto s = evaluate_sheet_plan(*f.sheets, f.baseline.sheets, f.sheets->base_prices());
  return s ? std::move(*s) : SheetSearchState{};
}

std::vector<std::size_t> all_sheets(const SheetSearchState& s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.layout->sheets.size(); ++i) out.push_back(i);
  return out;
}

// A fill of every sheet, allowed to fill nine or more parts.
SheetFillRequest rebuild_request(const SheetSearchState& state, SheetFillMode mode) {
  SheetFillRequest r;
  r.refilled_sheets = all_sheets(state);
  r.fill_mode = mode;
  r.allow_large = true;
  return r;
}

TEST(FillModeSettings, QueuesIterationsAndBudget) {
  SheetSearchSettings s = sheet_search_settings(SolveProfile::Standard);  // N = 256, 16 iterations
  using M = SheetFillMode;
  EXPECT_EQ(fill_mode_settings(M::NarrowCorrection, s, 2, false).budget_amount, 3u);
  EXPECT_EQ(fill_mode_settings(M::WideCorrection, s, 2, false).skyline_queue_size, 256u);
  const auto knapsack = fill_mode_settings(M::SheetKnapsack, s, 2, false);
  EXPECT_EQ(knapsack.maximal_spaces_queue_size, 32u);
  EXPECT_EQ(knapsack.budget_amount, 1u);
  const auto iterated = fill_mode_settings(M::IteratedCorrection, s, 2, false);
  EXPECT_EQ(iterated.iteration_limit, 16u);
  EXPECT_EQ(iterated.budget_amount, 48u);
  EXPECT_EQ(fill_mode_settings(M::IteratedCorrection, s, 2, true).budget_amount, 3u);
  EXPECT_EQ(fill_mode_settings(M::LocalRepair, s, UINT64_MAX, false).budget_amount, UINT64_MAX);
}

TEST(FillSheets, RefusalsTouchNothing) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  ASSERT_TRUE(state.layout);
  EXPECT_FALSE(fill_sheets(*f.sheets, state, SheetFillRequest{}));
  EXPECT_EQ(read_counters(*f.sheets).native_knapsack_calls, 0u);
  EXPECT_EQ(Probe::allowance(*f.sheets, AllowanceKind::SmallFill).used.load(), 0u);
  // A fixed target equal to the kept sheets leaves nothing to fill.
  SheetFillRequest r;
  r.refilled_sheets = {0};
  r.fixed_target = true;
  r.target_sheet_count = state.layout->sheets.size() - 1;
  EXPECT_FALSE(fill_sheets(*f.sheets, state, r));
  // Six parts on a full rebuild without permission for large fills still pass (fewer than nine).
  EXPECT_EQ(Probe::fill_results(*f.sheets).lock()->size(), 0u);
}

TEST(FillSheets, StockQuantityCapsTheTarget) {
  NestingProjectWire p = sheet_project();
  p.stock[0].available_quantity = 3;
  SheetFixture f = sheet_fixture(p);
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  ASSERT_TRUE(state.layout);
  SheetFillRequest r;
  r.refilled_sheets = {0};
  r.fill_mode = SheetFillMode::SheetKnapsack;
  r.fixed_target = true;
  r.target_sheet_count = 4;  // above the three sheets in stock
  EXPECT_FALSE(fill_sheets(*f.sheets, state, r));
  EXPECT_EQ(read_counters(*f.sheets).native_global_tree_calls, 0u);
  r.target_sheet_count = state.layout->sheets.size();  // one sheet to fill
  auto filled = fill_sheets(*f.sheets, state, r);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *filled->layout).valid);
}

TEST(FillSheets, EverythingKeptEvaluatesTheKeptSheets) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  SheetFillRequest r;
  r.refilled_sheets = {0};
  r.kept_sheets = state.layout->sheets;  // every part stays
  auto same = fill_sheets(*f.sheets, state, r);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->layout->sheets, state.layout->sheets);
  EXPECT_EQ(read_counters(*f.sheets).native_knapsack_calls, 0u);
}

TEST(FillSheets, FullKnapsackRebuildIsValidatedAndCached) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  ASSERT_TRUE(state.layout);
  const SheetFillRequest r = rebuild_request(state, SheetFillMode::SheetKnapsack);
  std::vector<SheetSearchState> seen;
  auto filled = fill_sheets(*f.sheets, state, r, &seen);
  ASSERT_TRUE(filled);
  EXPECT_FALSE(seen.empty());
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *filled->layout).valid);
  EXPECT_EQ(filled->objective.used_sheet_count, 2u);  // six parts fill two sheets exactly
  const auto c = [&] { return read_counters(*f.sheets); };
  EXPECT_EQ(c().native_global_tree_calls, 1u);
  EXPECT_EQ(c().native_knapsack_calls, 1u);
  EXPECT_EQ(c().native_source_constructions, 1u);
  // The same request again is served from the cache: no second native call.
  auto again = fill_sheets(*f.sheets, state, r);
  ASSERT_TRUE(again);
  EXPECT_EQ(c().native_knapsack_calls, 1u);
  EXPECT_EQ(c().native_global_tree_calls, 1u);
  EXPECT_GE(c().native_pattern_cache_hits, 1u);
  EXPECT_EQ(again->objective, filled->objective);
}

// A fill whose deadline has passed gets a stopped native call: no plan, no
// node searched, and nothing cached (a later fill of the same sheets must
// search afresh, not reuse the stopped result).
TEST(FillSheets, APassedDeadlineGivesNoPlanAndCachesNothing) {
  for (SheetFillMode mode : {SheetFillMode::SheetKnapsack, SheetFillMode::NarrowCorrection}) {
    SCOPED_TRACE(static_cast<int>(mode));
    SheetFixture f = sheet_fixture();
    ASSERT_TRUE(f.sheets);
    const SheetSearchState state = baseline_state(f);
    ASSERT_TRUE(state.layout);
    SheetFillRequest r = rebuild_request(state, mode);
    r.deadline = BudgetClock::now() - std::chrono::seconds(1);
    EXPECT_FALSE(fill_sheets(*f.sheets, state, r));
    const auto c = [&] { return read_counters(*f.sheets); };
    EXPECT_EQ(c().native_knapsack_nodes, 0u);
    EXPECT_EQ(c().native_subproblem_errors, 0u);
    EXPECT_TRUE(Probe::fill_results(*f.sheets).lock()->empty());
  }
}

TEST(FillSheets, ValueCorrectionFillOfOneSheet) {
  SheetFixture f = sheet_fixture(sheet_project(), SolveProfile::Standard);
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  ASSERT_TRUE(state.layout);
  SheetFillRequest r;
  r.refilled_sheets = {state.layout->sheets.size() - 1};
  r.fill_mode = SheetFillMode::NarrowCorrection;
  auto filled = fill_sheets(*f.sheets, state, r);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *filled->layout).valid);
  EXPECT_EQ(read_counters(*f.sheets).native_svc_steps, 1u);
  EXPECT_EQ(Probe::allowance(*f.sheets, AllowanceKind::SmallFill).used.load(), 1u);
  EXPECT_EQ(Probe::native_budget(*f.sheets).lock()->remaining[0], 8u - 2u);  // standard r = max(2 n, 8); amount sheets_to_fill + 1
}

TEST(FillSheets, NineOrMorePartsNeedPermission) {
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 25, 25, 9)}));
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  ASSERT_TRUE(state.layout);
  SheetFillRequest r;
  r.refilled_sheets = all_sheets(state);
  r.fill_mode = SheetFillMode::SheetKnapsack;
  EXPECT_FALSE(fill_sheets(*f.sheets, state, r));
  EXPECT_EQ(read_counters(*f.sheets).native_global_tree_calls, 0u);
  r.allow_large = true;
  auto filled = fill_sheets(*f.sheets, state, r);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *filled->layout).valid);
}

TEST(FillSheets, AllowancesAndBudgetRefuseWithACount) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  Probe::allowance(*f.sheets, AllowanceKind::SmallFill).used = Probe::allowance(*f.sheets, AllowanceKind::SmallFill).limit;
  SheetFillRequest r;
  r.refilled_sheets = {0};
  r.fill_mode = SheetFillMode::SheetKnapsack;
  EXPECT_FALSE(fill_sheets(*f.sheets, state, r));
  EXPECT_EQ(read_counters(*f.sheets).native_budget_rejections, 1u);
  EXPECT_EQ(read_counters(*f.sheets).native_knapsack_calls, 0u);
}

// A fill handed the native answer of its own call (computed ahead, as the
// seed fills do on several threads) ends exactly as a fill that calls the
// native side itself; an answer to another call is ignored, and a fill
// refused by its budget takes nothing from its answer.
TEST(FillSheets, AnAnswerComputedAheadStandsOnlyForItsOwnCall) {
  const auto request = rebuild_request;
  const auto figures = [](const SheetSearchProblem& problem) {
    NamedFigures v = sheet_counter_figures(read_counters(problem));
    v.emplace_back("native budget used", native_budget_reading(problem).used);
    v.emplace_back("fill results", Probe::fill_results(problem).lock()->size());
    return v;
  };
  using M = SheetFillMode;
  // Reference: fills that call the native side themselves.
  SheetFixture plain = sheet_fixture();
  ASSERT_TRUE(plain.sheets);
  const SheetSearchState state = baseline_state(plain);
  ASSERT_TRUE(state.layout);
  std::vector<SheetSearchState> plain_seen;
  const auto expected = fill_sheets(*plain.sheets, state, request(state, M::SheetKnapsack), &plain_seen);
  ASSERT_TRUE(expected);

  const auto call = fill_native_call(*plain.sheets, state, request(state, M::SheetKnapsack));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->mode, M::SheetKnapsack);
  const FillNativeAnswer own = answer_fill_call(*plain.sheets, *call);
  ASSERT_TRUE(own.result);
  const auto other_call = fill_native_call(*plain.sheets, state, request(state, M::NarrowCorrection));
  ASSERT_TRUE(other_call);
  const FillNativeAnswer other = answer_fill_call(*plain.sheets, *other_call);
  // Working out and answering a call records nothing.
  EXPECT_EQ(read_counters(*plain.sheets).native_global_tree_calls, 1u);
  EXPECT_EQ(read_counters(*plain.sheets).native_svc_steps, 0u);

  for (const FillNativeAnswer* answer : {&own, &other}) {
    SheetFixture f = sheet_fixture();
    ASSERT_TRUE(f.sheets);
    const SheetSearchState own_state = baseline_state(f);  // evaluated alike, counted alike
    std::vector<SheetSearchState> seen;
    const auto filled = fill_sheets(*f.sheets, own_state, request(own_state, M::SheetKnapsack), &seen, answer);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->objective, expected->objective);
    EXPECT_EQ(sheet_search_fingerprint(*filled), sheet_search_fingerprint(*expected));
    EXPECT_EQ(seen.size(), plain_seen.size());
    EXPECT_EQ(figures(*f.sheets), figures(*plain.sheets));
  }

  // The budget refuses: the answer is left unused, nothing is cached.
  SheetFixture refused = sheet_fixture();
  ASSERT_TRUE(refused.sheets);
  Probe::native_budget(*refused.sheets).lock()->remaining[static_cast<std::size_t>(BudgetKind::SourceConstruction)] = 0;
  EXPECT_FALSE(fill_sheets(*refused.sheets, state, request(state, M::SheetKnapsack), nullptr, &own));
  EXPECT_EQ(read_counters(*refused.sheets).native_budget_rejections, 1u);
  EXPECT_EQ(read_counters(*refused.sheets).native_knapsack_calls, 0u);
  EXPECT_EQ(read_counters(*refused.sheets).native_global_tree_calls, 0u);
  EXPECT_TRUE(Probe::fill_results(*refused.sheets).lock()->empty());
}

// A search stopped after its native call returned takes one plan from the
// call and evaluates no further packing; unstopped, the same answer gives
// several plans.
TEST(FillSheets, AStoppedFillEvaluatesOnePlan) {
  const NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 50, 50, 5), part("B", 30, 20, 6), part("C", 70, 40, 3)});
  auto flag = std::make_shared<std::atomic<bool>>(false);
  SheetFixture f = sheet_fixture(p, SolveProfile::Quick, flag);
  ASSERT_TRUE(f.sheets);
  const SheetSearchState state = baseline_state(f);
  ASSERT_TRUE(state.layout);
  const SheetFillRequest r = rebuild_request(state, SheetFillMode::SheetKnapsack);
  const auto call = fill_native_call(*f.sheets, state, r);
  ASSERT_TRUE(call);
  const FillNativeAnswer answer = answer_fill_call(*f.sheets, *call);
  ASSERT_TRUE(answer.result);

  SheetFixture open = sheet_fixture(p);
  ASSERT_TRUE(open.sheets);
  std::vector<SheetSearchState> unstopped;
  ASSERT_TRUE(fill_sheets(*open.sheets, baseline_state(open), r, &unstopped, &answer));
  ASSERT_GT(unstopped.size(), 1u);

  flag->store(true);
  std::vector<SheetSearchState> stopped;
  const auto filled = fill_sheets(*f.sheets, state, r, &stopped, &answer);
  ASSERT_TRUE(filled);
  EXPECT_EQ(stopped.size(), 1u);
  EXPECT_EQ(sheet_search_fingerprint(*filled), sheet_search_fingerprint(unstopped.front()));
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *filled->layout).valid);
}

}  // namespace
}  // namespace nesting::rect_refined

// The single-sheet re-solve: the sheet it picks, its refusals, the memory of
// attempts, how many knapsack searches it allows itself after the refill and
// the fixed prefix, the rebuilding of a native pattern, the solved-sheet
// cache, a reported improvement, and a whole sheet search run with the
// re-solve as the engine's local search.
#include "sheet_search/sheet_resolve.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "nesting_core/validation.hpp"
#include "sheet_search/sheet_refill.hpp"
#include "sheet_search/sheet_search.hpp"
#include "sheet_search/sheet_search_engine.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

struct ResolveRun {
  SheetFixture f;
  SheetSearchState state;
};

// The fixture's problem and the evaluated state of the given plan.
ResolveRun resolve_run(NestingProjectWire p, std::vector<SheetLayout> plan,
                       SolveProfile profile = SolveProfile::Quick) {
  ResolveRun r{sheet_fixture(std::move(p), profile), {}};
  if (!r.f.sheets) return r;
  if (auto s = evaluate_sheet_plan(*r.f.sheets, std::move(plan), r.f.sheets->base_prices())) r.state = std::move(*s);
  return r;
}

OperatorLimits strength(std::uint64_t s) { return OperatorLimits{std::nullopt, s}; }

// Two 50 x 50 parts of type A stacked in one column.
SheetLayout column_sheet() {
  return square_sheet({placed_part("A", "A#1", 0, 0, 50, 50), placed_part("A", "A#2", 0, 50, 50, 50)});
}

// Two 50 x 50 parts of type A side by side: a clean cut at x = 50.
SheetLayout row_sheet() {
  return square_sheet({placed_part("A", "A#1", 0, 0, 50, 50), placed_part("A", "A#2", 50, 0, 50, 50)});
}

TEST(ResolveSheetChoice, ByFreeAreaLargestFirst) {
  const SheetLayout half = square_sheet({placed_part("A", "A#1", 0, 0, 100, 50)});        // free 5000
  const SheetLayout quarter = square_sheet({placed_part("A", "A#2", 0, 0, 50, 50)});      // free 7500
  const SheetLayout full = square_sheet({placed_part("A", "A#3", 0, 0, 100, 100)});       // free 0
  const SheetLayout over = square_sheet({placed_part("A", "A#4", 0, 0, 100, 100),         // over-full: free 0
                                         placed_part("A", "A#5", 0, 0, 100, 100)});
  const SheetLayout almost = square_sheet({placed_part("A", "A#6", 0, 0, 100, 99)});      // free 100
  struct Case {
    const char* name;
    std::vector<SheetLayout> sheets;
    std::vector<std::size_t> order;
  };
  const std::vector<Case> cases = {
      {"one sheet", {half}, {0}},
      {"largest free area first", {half, quarter}, {1, 0}},
      {"equal free areas keep index order", {half, quarter, half}, {1, 0, 2}},
      {"an over-full sheet ranks with free area 0", {over, almost, full}, {1, 0, 2}},
      {"over-full after full", {full, over}, {0, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_sheet_order(c.sheets), c.order) << c.name;
    for (std::uint64_t index = 0; index < 7; ++index)
      EXPECT_EQ(resolve_sheet_choice(c.sheets, index), c.order[index % c.order.size()]) << c.name << " " << index;
  }
  EXPECT_FALSE(resolve_sheet_choice({}, 3));
}

TEST(ResolveSheet, Refusals) {
  ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", 50, 50, 2)}), {column_sheet()});
  ASSERT_TRUE(r.state.layout);
  // A second problem over the same layout whose own deadline has passed.
  auto late = make_sheet_search_problem(*r.f.layout, items_of(r.f.layout->project()), {0}, 100, 100,
                                        SolveProfile::Quick, 1, BudgetClock::now() - std::chrono::seconds(1));
  SheetSearchState no_sheets = r.state;
  no_sheets.layout = std::make_shared<const CandidateLayout>();
  struct Case {
    const char* name;
    const SheetSearchProblem* problem;
    const SheetSearchState* state;
    OperatorLimits limits;
    refined::OperatorKind kind;
  };
  const std::vector<Case> cases = {
      {"strength 0", r.f.sheets.get(), &r.state, strength(0), refined::OperatorKind::local()},
      {"evaluation limit 0", r.f.sheets.get(), &r.state, OperatorLimits{0, 1}, refined::OperatorKind::local()},
      {"random", r.f.sheets.get(), &r.state, strength(1), refined::OperatorKind::random()},
      {"exact", r.f.sheets.get(), &r.state, strength(1), refined::OperatorKind::exact()},
      {"adapter", r.f.sheets.get(), &r.state, strength(1), refined::OperatorKind::adapter(221)},
      {"deadline passed", late.get(), &r.state, strength(1), refined::OperatorKind::local()},
      {"no sheets", r.f.sheets.get(), &no_sheets, strength(1), refined::OperatorKind::local()},
  };
  for (const Case& c : cases) {
    const OperatorOutcome out = sheet_search_resolve_sheet(*c.problem, *c.state, c.limits, ScheduledOperator{c.kind, 0});
    EXPECT_FALSE(out.improved) << c.name;
    EXPECT_EQ(out.evaluations, 0u) << c.name;
    EXPECT_EQ(out.state.layout, c.state->layout) << c.name;
    EXPECT_TRUE(Probe::seed_attempts(*c.problem).lock()->empty()) << c.name;
    EXPECT_EQ(Probe::allowance(*c.problem, AllowanceKind::SeedInstance).used.load(), 0u) << c.name;
  }
  // Guided and Kick are taken like Local.
  sheet_search_resolve_sheet(*r.f.sheets, r.state, strength(7), ScheduledOperator{refined::OperatorKind::guided(), 0});
  sheet_search_resolve_sheet(*r.f.sheets, r.state, strength(8), ScheduledOperator{refined::OperatorKind::kick(), 0});
  EXPECT_EQ(Probe::seed_attempts(*r.f.sheets).lock()->size(), 2u);
}

TEST(ResolveSheet, EachAttemptOnceUntilTheMemoryIsCleared) {
  ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", 50, 50, 2)}), {column_sheet()});
  ASSERT_TRUE(r.state.layout);
  SheetSearchProblem& problem = *r.f.sheets;
  const ScheduledOperator op{refined::OperatorKind::local(), 0};
  const OperatorOutcome first = sheet_search_resolve_sheet(problem, r.state, strength(1), op);
  EXPECT_GT(first.evaluations, 0u);
  EXPECT_EQ(Probe::allowance(problem, AllowanceKind::SeedInstance).used.load(), 1u);
  const std::uint64_t calls = read_counters(problem).native_knapsack_calls;

  const OperatorOutcome again = sheet_search_resolve_sheet(problem, r.state, strength(1), op);
  EXPECT_FALSE(again.improved);
  EXPECT_EQ(again.evaluations, 0u);
  EXPECT_EQ(again.state.layout, r.state.layout);
  EXPECT_EQ(Probe::allowance(problem, AllowanceKind::SeedInstance).used.load(), 1u);
  EXPECT_EQ(read_counters(problem).native_knapsack_calls, calls);
  EXPECT_EQ(Probe::seed_attempts(problem).lock()->size(), 1u);

  // Further attempts (other strengths) go no further than the exhausted
  // instance allowance; the 129th finds 128 remembered and clears them.
  Probe::allowance(problem, AllowanceKind::SeedInstance).limit = 1;
  for (std::uint64_t s = 2; s <= 128; ++s) sheet_search_resolve_sheet(problem, r.state, strength(s), op);
  EXPECT_EQ(Probe::seed_attempts(problem).lock()->size(), 128u);
  sheet_search_resolve_sheet(problem, r.state, strength(129), op);
  ASSERT_EQ(Probe::seed_attempts(problem).lock()->size(), 1u);
  EXPECT_EQ((*Probe::seed_attempts(problem).lock())[0].strength, 129u);
  // The first attempt is made again.
  sheet_search_resolve_sheet(problem, r.state, strength(1), op);
  ASSERT_EQ(Probe::seed_attempts(problem).lock()->size(), 2u);
  EXPECT_EQ((*Probe::seed_attempts(problem).lock())[1].strength, 1u);
  EXPECT_EQ((*Probe::seed_attempts(problem).lock())[1].sheet_index, 0u);
}

TEST(ResolveSheet, NativeSearchesLeftAfterTheRefillAndThePrefix) {
  auto grid = [](int count) { return grid_sheet("A", 33, 1, count); };
  struct Case {
    const char* name;
    SolveProfile profile;
    std::uint32_t parts;
    SheetLayout sheet;
    std::uint64_t refills;   // obstacle refills claimed
    std::uint64_t prefixes;  // fixed-prefix searches run
    std::uint64_t variants;  // one-sheet knapsack searches claimed
  };
  const std::vector<Case> cases = {
      // A single placement: no refill, no cut, both searches of the quick profile.
      {"single placement", SolveProfile::Quick, 1, square_sheet({placed_part("A", "A#1", 0, 0, 50, 50)}), 0, 0, 2},
      // One column: the refill is tried, there is no prefix: one search left.
      {"column", SolveProfile::Quick, 2, column_sheet(), 1, 0, 1},
      // Side by side: refill and prefix both tried use up the quick allowance of two.
      {"row", SolveProfile::Quick, 2, row_sheet(), 1, 1, 0},
      // The standard allowance of four leaves two searches, for up to 8 placements.
      {"eight placements", SolveProfile::Standard, 8, grid(8), 1, 1, 2},
      // Nine: the refill finds no offcut to work around (so claims no
      // attempt) but counts as tried; more than 8 placements get no search.
      {"nine placements", SolveProfile::Standard, 9, grid(9), 0, 1, 0},
  };
  for (const Case& c : cases) {
    ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", c.sheet.placements[0].width,
                                                                     c.sheet.placements[0].height, c.parts)}),
                               {c.sheet}, c.profile);
    ASSERT_TRUE(r.state.layout) << c.name;
    const SheetSearchProblem& problem = *r.f.sheets;
    const OperatorOutcome out =
        sheet_search_resolve_sheet(problem, r.state, strength(8), ScheduledOperator{refined::OperatorKind::local(), 0});
    EXPECT_EQ(Probe::refill_attempts(problem).lock()->size(), c.refills) << c.name;
    EXPECT_EQ(read_counters(problem).native_prefix_calls, c.prefixes) << c.name;
    EXPECT_EQ(Probe::allowance(problem, AllowanceKind::SeedSearch).used.load(), c.variants) << c.name;
    EXPECT_EQ(Probe::allowance(problem, AllowanceKind::SeedInstance).used.load(), 1u) << c.name;
    EXPECT_FALSE(last_native_failure(problem)) << c.name << ": " << last_native_failure(problem).value_or("");
    EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *out.state.layout).valid) << c.name;
    if (!out.improved) {
      EXPECT_EQ(out.unimproved_evaluations, out.evaluations) << c.name;
    }
  }
}

TEST(ResolveSheet, SearchesStopAtTheEvaluationLimit) {
  // A single placement gets two knapsack searches; with an evaluation limit
  // of one, the first one's evaluation ends the loop.
  for (std::uint64_t limit : {1u, 2u}) {
    ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", 50, 50)}),
                               {square_sheet({placed_part("A", "A#1", 0, 0, 50, 50)})});
    ASSERT_TRUE(r.state.layout);
    const OperatorOutcome out = sheet_search_resolve_sheet(*r.f.sheets, r.state, OperatorLimits{limit, 8},
                                                           ScheduledOperator{refined::OperatorKind::local(), 0});
    EXPECT_EQ(out.evaluations, limit);
    EXPECT_EQ(Probe::allowance(*r.f.sheets, AllowanceKind::SeedSearch).used.load(), limit);
  }
}

TEST(RebuildSheetFromPattern, OnlyCompletePatternsAreAccepted) {
  ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", 50, 50, 2), part("B", 50, 100)}),
                             {square_sheet({placed_part("A", "A#1", 0, 0, 50, 50),
                                            placed_part("A", "A#2", 0, 50, 50, 50),
                                            placed_part("B", "B#1", 50, 0, 50, 100)})});
  ASSERT_TRUE(r.state.layout);
  const SheetLayout& sheet = r.state.layout->sheets[0];
  const PlacementPools pools = placement_pools_of(*r.f.sheets, sheet);
  const std::vector<std::size_t> active = active_part_types(pools);
  ASSERT_EQ(active, (std::vector<std::size_t>{0, 1}));
  auto rec = [](std::int32_t item, std::int64_t x, std::int64_t y) {
    NativeRectPlacement p{};
    p.item_type = item;
    p.x = x;
    p.y = y;
    return p;
  };
  struct Case {
    const char* name;
    NativePlacements pattern;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"complete", {rec(1, 0, 0), rec(0, 50, 0), rec(0, 50, 50)}, true},
      {"one part short", {rec(1, 0, 0), rec(0, 50, 0)}, false},
      {"one record too many", {rec(1, 0, 0), rec(0, 50, 0), rec(0, 50, 50), rec(0, 0, 0)}, false},
      {"a type used up", {rec(0, 0, 0), rec(0, 50, 0), rec(0, 50, 50)}, false},
      {"an unknown item", {rec(1, 0, 0), rec(0, 50, 0), rec(2, 50, 50)}, false},
      {"a negative position", {rec(1, 0, 0), rec(0, 50, 0), rec(0, 50, -1)}, false},
  };
  for (const Case& c : cases) {
    const auto rebuilt = rebuild_sheet_from_pattern(*r.f.sheets, sheet, pools, active, c.pattern);
    ASSERT_EQ(rebuilt.has_value(), c.accepted) << c.name;
    if (!rebuilt) continue;
    // Identities come from the back of each pool; sizes from the part types.
    ASSERT_EQ(rebuilt->placements.size(), 3u);
    EXPECT_EQ(rebuilt->placements[0].part_instance_id, "B#1");
    EXPECT_EQ(rebuilt->placements[1].part_instance_id, "A#2");
    EXPECT_EQ(rebuilt->placements[2].part_instance_id, "A#1");
    EXPECT_EQ(rebuilt->placements[1].x, 50u);
    EXPECT_EQ(rebuilt->placements[0].height, 100u);
    EXPECT_EQ(rebuilt->stock_type_id, sheet.stock_type_id);
  }
}

TEST(ResolveSheet, ASolvedSheetIsReusedWithoutSearching) {
  ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", 50, 50, 2)}), {column_sheet()});
  ASSERT_TRUE(r.state.layout);
  SheetSearchProblem& problem = *r.f.sheets;
  const ScheduledOperator op{refined::OperatorKind::local(), 0};
  const OperatorOutcome first = sheet_search_resolve_sheet(problem, r.state, strength(2), op);
  ASSERT_EQ(Probe::solved_sheets(problem).lock()->size(), 1u);
  const std::uint64_t calls = read_counters(problem).native_knapsack_calls;
  const std::uint64_t searches = Probe::allowance(problem, AllowanceKind::SeedSearch).used.load();
  EXPECT_GT(calls, 0u);

  // The same attempt again once the attempt memory has been cleared.
  Probe::seed_attempts(problem).lock()->clear();
  const OperatorOutcome second = sheet_search_resolve_sheet(problem, r.state, strength(2), op);
  EXPECT_EQ(second.evaluations, 1u);
  EXPECT_EQ(read_counters(problem).native_knapsack_calls, calls);
  EXPECT_EQ(Probe::allowance(problem, AllowanceKind::SeedSearch).used.load(), searches);
  EXPECT_EQ(Probe::allowance(problem, AllowanceKind::SeedInstance).used.load(), 1u);
  EXPECT_EQ(Probe::solved_sheets(problem).lock()->size(), 1u);
  // The cached sheet gives the same plan as the search did.
  EXPECT_EQ(sheet_search_fingerprint(second.state), sheet_search_fingerprint(first.state));
  EXPECT_EQ(second.improved, first.improved);

  // Other prices are another key: searched anew.
  Probe::seed_attempts(problem).lock()->clear();
  SheetSearchState repriced = r.state;
  repriced.prices = std::make_shared<const std::vector<double>>(std::vector<double>{7.0});
  sheet_search_resolve_sheet(problem, repriced, strength(2), op);
  EXPECT_EQ(Probe::allowance(problem, AllowanceKind::SeedInstance).used.load(), 2u);
  EXPECT_EQ(Probe::solved_sheets(problem).lock()->size(), 2u);
}

TEST(ResolveSheet, ACentredPartMovesToTheCorner) {
  // A part in the middle of the sheet leaves no large offcut; the knapsack
  // search puts it in a corner, which frees a 100 x 50 offcut.
  ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", 50, 50)}),
                             {square_sheet({placed_part("A", "A#1", 25, 25, 50, 50)})});
  ASSERT_TRUE(r.state.layout);
  const OperatorOutcome out = sheet_search_resolve_sheet(*r.f.sheets, r.state, strength(1),
                                                         ScheduledOperator{refined::OperatorKind::guided(), 5});
  ASSERT_TRUE(out.improved) << last_native_failure(*r.f.sheets).value_or("");
  EXPECT_GT(out.gain, 0);
  EXPECT_EQ(out.improvements, 1u);
  EXPECT_EQ(out.unimproved_evaluations, 0u);
  EXPECT_GE(out.evaluations, 1u);
  EXPECT_TRUE(sheet_search_objective_cmp(out.state.objective, r.state.objective));
  EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *out.state.layout).valid);
  EXPECT_GT(out.state.objective.largest_reusable_rect_area, r.state.objective.largest_reusable_rect_area);
  // The gain is the objective delta: here the growth of the largest offcut.
  EXPECT_EQ(out.gain, static_cast<std::int64_t>(out.state.objective.largest_reusable_rect_area -
                                                r.state.objective.largest_reusable_rect_area));
}

TEST(SheetSearchEngineProblem, LocalSearchIsTheSingleSheetResolve) {
  // Free areas 5000 and 7500: the second sheet first.
  ResolveRun r = resolve_run(project({stock("s", 100, 100)}, {part("A", 50, 50, 3)}),
                             {column_sheet(), square_sheet({placed_part("A", "A#3", 0, 0, 50, 50)})});
  ASSERT_TRUE(r.state.layout);
  const SheetSearchEngineProblem engine(*r.f.sheets);
  refined::SeedLimits limits;
  limits.steps = 3;
  limits.evaluation_share = 5;
  // Worker 1, slot 0: the second sheet in that order, the first of the plan.
  const auto out = engine.seed_states(r.state, limits, refined::SeedContext{1, 0, 0, 0, 99, 0});
  ASSERT_EQ(Probe::seed_attempts(*r.f.sheets).lock()->size(), 1u);
  EXPECT_EQ((*Probe::seed_attempts(*r.f.sheets).lock())[0].sheet_index, 0u);
  EXPECT_EQ((*Probe::seed_attempts(*r.f.sheets).lock())[0].strength, 3u);
  EXPECT_GT(out.evaluations, 0u);
  EXPECT_LE(out.evaluations, 5u);
  EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *out.state.layout).valid);
  // Worker 0, slot 3: the same sheet, an attempt made before.
  const auto again = engine.seed_states(r.state, limits, refined::SeedContext{0, 0, 3, 0, 99, 1});
  EXPECT_EQ(again.evaluations, 0u);
  EXPECT_EQ(Probe::seed_attempts(*r.f.sheets).lock()->size(), 1u);
  // No step allowance: nothing is tried.
  limits.steps = 0;
  const auto idle = engine.seed_states(r.state, limits, refined::SeedContext{1, 0, 0, 0, 99, 0});
  EXPECT_EQ(idle.evaluations, 0u);
  EXPECT_EQ(Probe::seed_attempts(*r.f.sheets).lock()->size(), 1u);
}

TEST(RunSheetSearch, WithTheSingleSheetResolveAsLocalSearch) {
  // Mixed parts whose plain decoding leaves room for the re-solve to work on.
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)},
                                         {part("A", 40, 30, 5, true), part("B", 60, 20, 4, true), part("C", 25, 25, 3)}));
  ASSERT_TRUE(f.sheets);
  const auto& p = f.layout->project();
  auto outcome = run_sheet_search(*f.layout, items_of(p), std::vector<std::uint8_t>(p.parts.size(), 0), 100, 100,
                                  SolveProfile::Quick, 3, StopToken{nullptr, BudgetClock::now() + std::chrono::seconds(20)});
  ASSERT_TRUE(outcome) << describe(outcome.error());
  EXPECT_FALSE(outcome->all_native_failed);
  EXPECT_GT(outcome->report.native_knapsack_calls, 0u);
  ASSERT_TRUE(outcome->best.layout);
  EXPECT_TRUE(validate_nesting_result(p, *outcome->best.layout).valid);
  auto best = snapshot_best_candidate(*f.layout);
  ASSERT_TRUE(best);
  EXPECT_TRUE(validate_nesting_result(p, *best).valid);
}

}  // namespace
}  // namespace nesting::rect_refined

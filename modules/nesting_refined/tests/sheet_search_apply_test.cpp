// Operator application of the sheet search: the choice among ranked refill
// requests, the sheet priority list, the seed fills shared out among the
// workers (each fill mode once per search, none at a candidate limit of 0,
// the same outcome whether their native calls ran on one thread or several),
// the observations of a result, and the engine adapter offering the
// neighbourhood's operators.
#include "sheet_search/sheet_search_apply.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "nesting_core/validation.hpp"
#include "sheet_search/sheet_search.hpp"
#include "sheet_search/sheet_search_engine.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using refined::OperatorKind;

// Wraps the fixture's baseline plan as a search state, taking the objective from validation and
// the prices from the sheet problem. It reads f.sheets, so each test asserts that pointer before
// calling this.
SheetSearchState state_of(const SheetFixture& f) {
  auto validated = validate_candidate_layout(*f.layout, f.baseline);
  EXPECT_TRUE(validated);
  return SheetSearchState{validated->first, std::nullopt, validated->second.objective,
                          std::make_shared<const CandidateLayout>(f.baseline),
                          std::make_shared<const std::vector<double>>(f.sheets->base_prices())};
}

// Ties a parent to its state by fingerprint and objective, the objective being what results are
// graded against. The limit caps how many candidates one apply call may add: the tests below
// expect none at 0 and at most 3 or 8 at those values.
SheetApplyParent parent_of(const SheetSearchState& s, std::uint64_t limit) {
  return SheetApplyParent{sheet_search_fingerprint(s), 7, limit, s.objective};
}

TEST(ChosenRequestPosition, ByIterationWorkerAndCounter) {
  struct Case {
    std::size_t k;
    std::uint64_t round, worker, t;
    std::size_t expected;
  };
  // Each row gives k, round, worker, t and the expected position. In round 6 with worker 1 and k =
  // 3, t = 5 has 5 mod 3 = 2 and so moves to (6 + 1) mod 3 = 1, while t = 4 has remainder 1 and
  // stays at 0. The last row has no requests at all and still yields 0, so the position alone does
  // not tell an empty list from its first entry.
  const std::vector<Case> cases = {
      {3, 5, 1, 0, 0}, {3, 5, 1, 1, 0}, {3, 5, 1, 2, 0},  // (5 + 1) mod 3 = 0
      {3, 6, 1, 2, 1}, {3, 6, 1, 5, 1}, {3, 6, 1, 4, 0},  // later iterations: only t mod 3 = 2 moves
      {2, 0, 2, 0, 0}, {2, 0, 2, 1, 1},                   // first iteration: (t + worker) mod k
      {1, 0, 5, 3, 0}, {0, 4, 1, 2, 0},
  };
  for (const Case& c : cases) {
    refined::SeedContext ctx;
    ctx.round = c.round;
    ctx.worker = c.worker;
    EXPECT_EQ(chosen_request_position(c.k, c.t, ctx), c.expected) << c.k << " " << c.round << " " << c.t;
  }
}

TEST(SheetPriorityList, WasteFirstAndContextKeysRaiseASheet) {
  // Five 50x50 parts: one full sheet and one with a quarter used.
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 50, 50, 5)}));
  // The asserts stop the test before a null problem or a short list is used; the expectations
  // further down let it run on.
  ASSERT_TRUE(f.sheets);
  const SheetSearchState s = state_of(f);
  ASSERT_EQ(f.baseline.sheets.size(), 2u);
  // Four parts fill a sheet (4 x 2500 = 10000) and the fifth stands alone. Which index the lone
  // part gets is left to the decoder, so it is looked up here.
  const std::size_t sparse = f.baseline.sheets[0].placements.size() == 1 ? 0 : 1;
  const std::size_t full = 1 - sparse;
  const auto plain = sheet_priority_list(*f.sheets, s, {});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].sheet, sparse);
  EXPECT_EQ(plain[0].waste, 24u);  // (10000 - 2500) * 32 / 10000
  EXPECT_EQ(plain[1].waste, 0u);
  EXPECT_EQ(plain[0].content_key, sheet_content_key(f.baseline.sheets[sparse].placements));
  // The full sheet's content key among the context keys outweighs the waste.
  const std::vector<std::uint64_t> keys = {plain[1].content_key};
  // The only difference from the first call is the key list, so the change of order comes from the
  // key. The full sheet has waste 0 and must still pass the other sheet's 24.
  const auto raised = sheet_priority_list(*f.sheets, s, SheetApplySchedule{{}, nullptr, keys});
  EXPECT_EQ(raised[0].sheet, full);
  EXPECT_EQ(read_counters(*f.sheets).native_learning_edge_order_changes, 0u);  // no learning model
}

TEST(SheetApply, CandidateLimitZeroAddsNothingAndRunsNoFill) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  // All seed switches are on and two operators are scheduled, so there is plenty to do and only
  // the limit of 0 can keep the result empty.
  f.sheets->set_seed_switches(SeedSwitches{true, true, true});
  const SheetSearchState s = state_of(f);
  const std::vector<OperatorKind> ops = {OperatorKind::guided(), OperatorKind::adapter(kRefillPairOperator)};
  std::vector<SheetApplyResult> out;
  sheet_search_apply_operator(*f.sheets, s, parent_of(s, 0), SheetApplySchedule{ops, nullptr, {}}, out, {});
  EXPECT_TRUE(out.empty());
  // An unclaimed mode matters as much as the empty result: a mode marked as tried is not run again
  // in the same search, so claiming it here would lose its fill for good.
  EXPECT_TRUE(Probe::seed_modes_tried(*f.sheets).lock()->empty());
  EXPECT_EQ(read_counters(*f.sheets).native_knapsack_calls, 0u);
}

TEST(SheetApply, SeedSettingsAreSharedOutAndRunOncePerSearch) {
  // Standard: three workers, queue 256; correction and knapsack give three settings.
  using M = SheetFillMode;
  // The order is part of the check, since the worker number indexes this list: worker 1 must claim
  // WideCorrection and nothing else.
  const std::vector<M> settings = {M::NarrowCorrection, M::WideCorrection, M::SheetKnapsack};
  for (std::uint64_t worker = 0; worker < 3; ++worker) {
    // The tried modes are remembered in the problem, so each worker gets a new fixture; with a
    // shared one the set would grow from worker to worker.
    SheetFixture f = sheet_fixture(sheet_project(), SolveProfile::Standard);
    ASSERT_TRUE(f.sheets);
    f.sheets->set_seed_switches(SeedSwitches{true, true, false});
    const SheetSearchState s = state_of(f);
    refined::SeedContext ctx;
    ctx.worker = worker;
    std::vector<SheetApplyResult> out;
    // The schedule is empty and the context is still at round 0, so whatever lands in out comes
    // from the seed fills.
    sheet_search_apply_operator(*f.sheets, s, parent_of(s, 8), {}, out, ctx);
    EXPECT_EQ(*Probe::seed_modes_tried(*f.sheets).lock(), std::set<M>{settings[worker]}) << worker;
    std::set<std::uint64_t> fingerprints;
    for (const SheetApplyResult& r : out) {
      EXPECT_EQ(r.op, OperatorKind::adapter(kSeedFillOperator));
      ASSERT_EQ(r.observations.size(), 1u);
      const auto* seen = std::get_if<refined::MoveAccepted>(&r.observations[0]);
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->op, OperatorKind::adapter(kSeedFillOperator));
      // The grade has to agree with the objective comparison in both directions: Better exactly
      // when the result beats the parent.
      EXPECT_EQ(seen->grade == refined::MoveGrade::Better, sheet_search_objective_cmp(r.state.objective, s.objective));
      EXPECT_TRUE(fingerprints.insert(sheet_search_fingerprint(r.state)).second);  // one record per fingerprint
      ASSERT_TRUE(r.state.layout);
      EXPECT_TRUE(validate_nesting_result(f.layout->project(), *r.state.layout).valid);
    }
    // A later first-round call of the same worker finds its mode taken and adds nothing.
    std::vector<SheetApplyResult> again;
    sheet_search_apply_operator(*f.sheets, s, parent_of(s, 8), {}, again, ctx);
    EXPECT_TRUE(again.empty());
  }
  // One worker (quick) takes every setting.
  SheetFixture q = sheet_fixture();
  ASSERT_TRUE(q.sheets);
  q.sheets->set_seed_switches(SeedSwitches{true, false, true});  // knapsack, iterated correction
  const SheetSearchState s = state_of(q);
  std::vector<SheetApplyResult> out;
  sheet_search_apply_operator(*q.sheets, s, parent_of(s, 8), {}, out, {});
  EXPECT_EQ(*Probe::seed_modes_tried(*q.sheets).lock(), (std::set<M>{M::SheetKnapsack, M::IteratedCorrection}));
  EXPECT_LE(out.size(), 8u);
}

// One worker's seed fills make their native calls side by side and their
// bookkeeping in order: the results, the claimed modes, the counters, the
// budget and the fill cache are those of a single thread.
TEST(SheetApply, SeedFillsOnSeveralThreadsEndAsOnOne) {
  const std::vector<SeedSwitches> cases = {
      {true, true, false},  // narrow correction, knapsack
      {true, false, true},  // knapsack, iterated correction
  };
  // What one run leaves behind. The results are kept in a vector, so their order is compared along
  // with their content.
  struct Seen {
    std::vector<std::tuple<std::uint64_t, LayoutObjective, std::size_t>> results;
    std::set<SheetFillMode> modes;
    NamedFigures figures;
  };
  // The part areas add up to 7200 + 5400 + 14000 = 26600, so a plan needs at least three 100 x 100
  // sheets, and the two big parts can never share one.
  const NestingProjectWire order =
      project({stock("s", 100, 100)}, {part("small", 30, 40, 6, true), part("strip", 20, 90, 3, true),
                                      part("big", 70, 100, 2)});
  for (const SeedSwitches& switches : cases) {
    std::vector<Seen> seen;
    for (const std::uint64_t threads : {1u, 4u}) {
      // A new problem for each thread count keeps counters, budget and fill cache from carrying
      // over into the second run.
      SheetFixture f = sheet_fixture(order);
      ASSERT_TRUE(f.sheets);
      f.sheets->set_seed_switches(switches);
      f.sheets->set_native_call_threads(threads);
      const SheetSearchState s = state_of(f);
      std::vector<SheetApplyResult> out;
      sheet_search_apply_operator(*f.sheets, s, parent_of(s, 8), {}, out, {});
      Seen now;
      for (const SheetApplyResult& r : out)
        now.results.emplace_back(sheet_search_fingerprint(r.state), r.state.objective, r.observations.size());
      now.modes = *Probe::seed_modes_tried(*f.sheets).lock();
      now.figures = sheet_counter_figures(read_counters(*f.sheets));
      // Budget use and cached fills are added to the counters, so a single comparison of figures
      // covers all three. The fills are added in the order the cache yields them.
      now.figures.emplace_back("native budget used", native_budget_reading(*f.sheets).used);
      for (const auto& [fingerprint, result] : *Probe::fill_results(*f.sheets).lock())
        now.figures.emplace_back("fill result fingerprint", construction_fingerprint(fingerprint));
      seen.push_back(std::move(now));
    }
    // These two checks keep the comparisons below from passing on two empty runs. Under the quick
    // profile correction contributes one mode, not the two of the standard profile, hence two
    // modes in both cases.
    EXPECT_EQ(seen[0].modes.size(), 2u);
    EXPECT_FALSE(seen[0].results.empty());
    EXPECT_EQ(seen[1].results, seen[0].results);
    EXPECT_EQ(seen[1].modes, seen[0].modes);
    EXPECT_EQ(seen[1].figures, seen[0].figures);
  }
}

TEST(SheetApply, ScheduledOperatorsCarryTheirObservations) {
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 50, 50, 5), part("B", 30, 20, 3)}));
  ASSERT_TRUE(f.sheets);
  const SheetSearchState s = state_of(f);
  // Four operators against a limit of three: the cap has to hold even when each of them yields a
  // candidate. Guided appears more than once, so repeated kinds are covered too.
  const std::vector<OperatorKind> ops = {OperatorKind::guided(), OperatorKind::adapter(kRefillPairOperator),
                                         OperatorKind::guided(), OperatorKind::guided()};
  refined::SeedContext ctx;
  ctx.round = 1;  // no seed fills
  std::vector<SheetApplyResult> out;
  sheet_search_apply_operator(*f.sheets, s, parent_of(s, 3), SheetApplySchedule{ops, nullptr, {}}, out, ctx);
  EXPECT_LE(out.size(), 3u);
  EXPECT_FALSE(out.empty());
  // Keys of the sheets in the parent plan. A guided step must name one of these, that is, the
  // sheet content it started from and not the content it produced.
  std::set<std::uint64_t> content_keys;
  for (const auto& sheet : f.baseline.sheets) content_keys.insert(sheet_content_key(sheet.placements));
  for (const SheetApplyResult& r : out) {
    const bool better = sheet_search_objective_cmp(r.state.objective, s.objective);
    ASSERT_FALSE(r.observations.empty());
    const auto* accepted = std::get_if<refined::MoveAccepted>(&r.observations[0]);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->op, r.op);
    // Three-way grade: Better if the result wins the comparison, Neutral if the objectives are
    // equal, Worse otherwise. With no seed fills in this round, the accepted operator must match
    // the one recorded on the result.
    EXPECT_EQ(accepted->grade, better                        ? refined::MoveGrade::Better
                               : r.state.objective == s.objective ? refined::MoveGrade::Neutral
                                                                   : refined::MoveGrade::Worse);
    // Guided results carry a second observation, the step with its sheet key and whether it
    // improved; other operators report the acceptance alone. The size is asserted first because
    // the second entry is read next.
    if (r.op == OperatorKind::guided()) {
      ASSERT_EQ(r.observations.size(), 2u);
      const auto* step = std::get_if<refined::OperatorStep>(&r.observations[1]);
      ASSERT_TRUE(step);
      EXPECT_EQ(step->improved, better);
      EXPECT_TRUE(content_keys.contains(step->key));
    } else {
      EXPECT_EQ(r.observations.size(), 1u);
    }
    ASSERT_TRUE(r.state.layout);
    EXPECT_TRUE(validate_nesting_result(f.layout->project(), *r.state.layout).valid);
  }
}

TEST(SheetSearchEngineAdapter, OffersTheNeighbourhoodsOperators) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const SheetSearchEngineProblem engine(*f.sheets);
  const SheetSearchState s = state_of(f);
  // Checked for being non-empty, since two empty lists would also compare equal. The comparison
  // covers the order of the operators as well as their kinds.
  const auto offered = sheet_search_neighbourhood(*f.sheets, s);
  EXPECT_FALSE(offered.empty());
  EXPECT_EQ(engine.operator_kinds(s, {}), offered);
}

TEST(RunSheetSearch, EveryPlanKeptByTheSearchValidates) {
  SheetFixture f = sheet_fixture(project({stock("s", 100, 100)}, {part("A", 50, 50, 5), part("B", 30, 20, 3)}));
  ASSERT_TRUE(f.sheets);
  const auto& p = f.layout->project();
  std::vector<SheetSearchItem> items = items_of(p);
  // The items are moved into the search, so the per-part vector takes its size from the project.
  // No deadline is set, which means the run has to end by its own limits.
  auto outcome = run_sheet_search(*f.layout, std::move(items), std::vector<std::uint8_t>(p.parts.size(), 0),
                                  static_cast<std::int64_t>(p.stock[0].width),
                                  static_cast<std::int64_t>(p.stock[0].height), SolveProfile::Quick, 3, StopToken{nullptr, std::nullopt});
  ASSERT_TRUE(outcome) << describe(outcome.error());
  ASSERT_TRUE(outcome->best.layout);
  EXPECT_TRUE(validate_nesting_result(p, *outcome->best.layout).valid);
  // The surviving population is validated member by member, so an invalid plan is caught even when
  // it never became the best one.
  for (const SheetSearchState& member : outcome->population) {
    ASSERT_TRUE(member.layout);
    EXPECT_TRUE(validate_nesting_result(p, *member.layout).valid);
  }
}

}  // namespace
}  // namespace nesting::rect_refined

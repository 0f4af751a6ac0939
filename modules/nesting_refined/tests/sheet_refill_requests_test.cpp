// The sheet search's operators: the neighbourhood, the planning of refill
// requests (selection, the nine-part threshold, the budget gate, the attempt
// test), the remembered fills and seen transitions, the rebuild-suffix step
// through the native layer, and a short engine run that uses them.
#include "sheet_search/sheet_refill_requests.hpp"

#include <gtest/gtest.h>

#include "nesting_core/validation.hpp"
#include "sheet_search/sheet_plan.hpp"
#include "sheet_search/sheet_search.hpp"
#include "sheet_search/sheet_search_engine.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using refined::OperatorKind;

// The fixture and the state evaluated against it, kept together so the problem outlives the calls
// made on the state. If building either fails, state.layout stays null, so tests assert it before
// they read any sheet.
struct Plan {
  SheetFixture f;
  SheetSearchState state;
};

// One sheet per count, holding that many squares.
Plan plan_of(const std::vector<int>& counts, SolveProfile profile = SolveProfile::Quick) {
  // The project orders exactly as many squares as the sheets hold: counts {3, 2} give five parts
  // of type S. The validator can therefore check a refilled plan against the whole project.
  int total = 0;
  for (int c : counts) total += c;
  Plan r{sheet_fixture(project({stock("s", 100, 100)}, {part("S", 20, 20, static_cast<std::uint32_t>(total))}),
                       profile),
         {}};
  if (!r.f.sheets) return r;
  std::vector<SheetLayout> sheets;
  int first = 1;
  for (int c : counts) {
    sheets.push_back(grid_sheet("S", 20, first, c));
    // Instance numbers run on from sheet to sheet, so no part is placed twice: counts {3, 2}
    // number the sheets from 1 and from 4.
    first += c;
  }
  auto s = evaluate_sheet_plan(*r.f.sheets, std::move(sheets), r.f.sheets->base_prices());
  if (s) r.state = std::move(*s);
  return r;
}

// Raises both used counts to their limits, for single sheets and for groups. The attempt test then
// fails without a single entry in the attempt memory, which leaves just the route for selections
// of at most eight parts.
void exhaust_refill_limits(const SheetSearchProblem& p) {
  Probe::allowance(p, AllowanceKind::ObstacleRefill).used.store(Probe::allowance(p, AllowanceKind::ObstacleRefill).limit);
  Probe::allowance(p, AllowanceKind::GroupRefill).used.store(Probe::allowance(p, AllowanceKind::GroupRefill).limit);
}

// Plans into an empty list, so its size is the number of requests this one call added. Without a
// chosen index the planner selects the sheets itself.
std::vector<RefillRequest> plan(const Plan& r, OperatorKind op, std::optional<std::size_t> chosen = std::nullopt,
                                std::uint8_t phase = 1) {
  std::vector<RefillRequest> out;
  refined::SeedContext context;
  context.phase = phase;
  plan_refill_requests(*r.f.sheets, r.state, op, chosen, context, out);
  return out;
}

TEST(VictimLimit, ByProfile) {
  for (auto [profile, limit] : {std::pair{SolveProfile::Quick, 2u}, std::pair{SolveProfile::Standard, 4u},
                                std::pair{SolveProfile::Strong, 8u}}) {
    // Three parts per sheet show that the limit depends on the profile alone: Strong still reports
    // 8. Capping by part count happens later, where the refill width is worked out.
    Plan r = plan_of({3}, profile);
    ASSERT_TRUE(r.f.sheets);
    EXPECT_EQ(victim_limit(*r.f.sheets), limit);
  }
}

TEST(SheetSearchNeighbourhood, OffersByPartCountsAndRememberedFill) {
  const OperatorKind pair = OperatorKind::adapter(kRefillPairOperator);
  const OperatorKind remembered = OperatorKind::adapter(kRefillRememberedOperator);
  {
    Plan r = plan_of({3});
    ASSERT_TRUE(r.state.layout);
    EXPECT_EQ(sheet_search_neighbourhood(*r.f.sheets, r.state), std::vector<OperatorKind>{OperatorKind::guided()});
    // The state's own key is enough for the remembered refill to be offered; nothing has been
    // stored in the problem's memory here.
    r.state.plan_key = SheetPlanKey{{3}, {0}, {}, 1};
    EXPECT_EQ(sheet_search_neighbourhood(*r.f.sheets, r.state),
              (std::vector<OperatorKind>{OperatorKind::guided(), remembered}));
    r.state.plan_key->removed_sheets = {1};  // the sheet count: no such sheet
    EXPECT_EQ(sheet_search_neighbourhood(*r.f.sheets, r.state), std::vector<OperatorKind>{OperatorKind::guided()});
  }
  {
    // Nine and more parts count only while the attempt test passes.
    Plan r = plan_of({9, 9});
    ASSERT_TRUE(r.state.layout);
    EXPECT_EQ(sheet_search_neighbourhood(*r.f.sheets, r.state), (std::vector<OperatorKind>{OperatorKind::guided(), pair}));
    // Both sheets hold nine parts, so once the attempt test fails no selection qualifies and even
    // the guided move disappears.
    exhaust_refill_limits(*r.f.sheets);
    EXPECT_TRUE(sheet_search_neighbourhood(*r.f.sheets, r.state).empty());
  }
}

TEST(RefillAttemptIsFresh, ReadsTheAttemptsUnderTheRefillWidths) {
  Plan r = plan_of({9, 5});
  ASSERT_TRUE(r.state.layout);
  const auto& p = *r.f.sheets;
  const auto& sheets = r.state.layout->sheets;
  EXPECT_TRUE(refill_attempt_is_fresh(p, r.state, {0}, 1));
  // Index 2 equals the sheet count. An index out of range makes the answer false, also when
  // another index in the selection is valid.
  EXPECT_FALSE(refill_attempt_is_fresh(p, r.state, {2}, 1));
  EXPECT_FALSE(refill_attempt_is_fresh(p, r.state, {1, 2}, 2));
  // One sheet: width min(parts - 1, victim limit 2); a pair: ceil(max(2, 2) / 2), ordered ascending.
  Probe::refill_attempts(p).lock()->insert({{sheet_signature(sheets[0].placements)}, 2});
  EXPECT_FALSE(refill_attempt_is_fresh(p, r.state, {0}, 1));
  EXPECT_TRUE(refill_attempt_is_fresh(p, r.state, {1}, 1));
  Probe::refill_attempts(p).lock()->insert({{sheet_signature(sheets[0].placements), sheet_signature(sheets[1].placements)}, 1});
  // The entry was written for sheets 0, 1 and is found when asked as 1, 0, so the order of
  // selection cannot get round the duplicate check.
  EXPECT_FALSE(refill_attempt_is_fresh(p, r.state, {1, 0}, 2));
  // A recorded pair does not block its members: sheet 1 alone has a different key from the pair.
  EXPECT_TRUE(refill_attempt_is_fresh(p, r.state, {1}, 1));
}

TEST(PlanRefillRequests, SelectionAndThresholds) {
  const OperatorKind pair = OperatorKind::adapter(kRefillPairOperator);
  {
    // One sheet: a scheduled pair refill selects that sheet; 8 parts go through the classification.
    Plan r = plan_of({8});
    ASSERT_TRUE(r.state.layout);
    const auto requests = plan(r, pair);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sheets, std::vector<std::size_t>{0});
    EXPECT_EQ(requests[0].fill_mode, SheetFillMode::SheetKnapsack);  // one bin: knapsack only
    EXPECT_TRUE(requests[0].allow_large);
    EXPECT_EQ(requests[0].weight, 4u);
    EXPECT_EQ(requests[0].op, pair);
    // The key is rebuilt from the same inputs the planner uses, so a change to the operator, fill
    // mode or queue size that enters it shows up here.
    EXPECT_EQ(requests[0].action_key,
              sheet_action_key(pair, static_cast<std::uint8_t>(SheetFillMode::SheetKnapsack), 0,
                               r.f.sheets->settings().native_queue_size, 1));
  }
  {
    // Nine parts become a local repair.
    Plan r = plan_of({9});
    ASSERT_TRUE(r.state.layout);
    const auto requests = plan(r, OperatorKind::guided());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fill_mode, SheetFillMode::LocalRepair);
    EXPECT_FALSE(requests[0].allow_large);
    EXPECT_EQ(requests[0].mode_value, r.f.sheets->settings().native_queue_size);
  }
  {
    // With the attempt test failing: 4 + 4 is a pair, 5 + 4 is not.
    Plan r = plan_of({5, 4, 4});
    ASSERT_TRUE(r.state.layout);
    // From here on a selection of nine or more parts is refused, so the part sums alone decide
    // which pairs are possible.
    exhaust_refill_limits(*r.f.sheets);
    // Starting from sheet 0, both partners give 5 + 4 = 9 parts, so the scan has to leave the
    // chosen sheet and settle on (1, 2) with 4 + 4 = 8.
    const auto pairs = plan(r, pair, 0);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].sheets, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(pairs[0].fill_mode, SheetFillMode::WideCorrection);  // two bins of 8 small parts
    const auto from_last = plan(r, pair, 2);  // 2 + 0 holds nine parts; the scan wraps to (1, 2)
    ASSERT_EQ(from_last.size(), 1u);
    EXPECT_EQ(from_last[0].sheets, (std::vector<std::size_t>{1, 2}));
    const auto single = plan(r, OperatorKind::guided(), 2);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].sheets, std::vector<std::size_t>{2});
  }
}

TEST(PlanRefillRequests, BudgetGateByPhase) {
  Plan r = plan_of({3, 2});
  ASSERT_TRUE(r.state.layout);
  // Phase 1 draws on slot 0 and phase 3 on slot 4. Emptying slot 0 stops the first and leaves the
  // second working, until slot 4 is emptied too.
  Probe::native_budget(*r.f.sheets).lock()->remaining[0] = 0;
  EXPECT_TRUE(plan(r, OperatorKind::guided(), std::nullopt, 1).empty());
  EXPECT_EQ(plan(r, OperatorKind::guided(), std::nullopt, 3).size(), 1u);
  Probe::native_budget(*r.f.sheets).lock()->remaining[4] = 0;
  EXPECT_TRUE(plan(r, OperatorKind::guided(), std::nullopt, 3).empty());
}

TEST(PlanRefillRequests, RememberedFillIsRefilledWithItsPrices) {
  const OperatorKind remembered = OperatorKind::adapter(kRefillRememberedOperator);
  Plan r = plan_of({3, 2});
  ASSERT_TRUE(r.state.layout);
  EXPECT_TRUE(plan(r, remembered).empty());  // nothing remembered
  // The emptied sheets are listed as 1, 0 on purpose: the request below names them in ascending
  // order, while the lookup compares the list as it was stored.
  const SheetPlanKey key{{5}, {1, 0}, {}, 2};
  remember_fill_prices(*r.f.sheets, r.state.layout->sheets, key, {7.0});
  const auto requests = plan(r, remembered);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].sheets, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(requests[0].fill_mode, SheetFillMode::IteratedCorrection);
  EXPECT_EQ(requests[0].mode_value, 128u);
  EXPECT_TRUE(requests[0].reuse_prices);
  EXPECT_EQ(requests[0].weight, 0u);
  // The lookup by emptied sheets and the state's own key as the fallback.
  auto found = remembered_fill(*r.f.sheets, r.state, std::vector<std::uint64_t>{1, 0});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, key);
  EXPECT_EQ(*found->second, std::vector<double>{7.0});
  // The same sheets in another order do not match the stored key, and the state has no key of its
  // own yet to fall back on.
  EXPECT_FALSE(remembered_fill(*r.f.sheets, r.state, std::vector<std::uint64_t>{0, 1}));
  r.state.plan_key = SheetPlanKey{{5}, {0, 1}, {}, 2};
  found = remembered_fill(*r.f.sheets, r.state, std::vector<std::uint64_t>{0, 1});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, *r.state.plan_key);
  // Pointer equality shows that the fallback hands out the state's own price vector, not the
  // remembered 7.0 or a copy.
  EXPECT_EQ(found->second.get(), r.state.prices.get());
}

TEST(RecordTransition, RefusesRepeatsUntilTheMemoryIsFull) {
  Plan r = plan_of({3, 2});
  ASSERT_TRUE(r.state.layout);
  Plan other = plan_of({5});
  ASSERT_TRUE(other.state.layout);
  const auto& p = *r.f.sheets;
  EXPECT_TRUE(record_transition(p, r.state, other.state));
  EXPECT_FALSE(record_transition(p, r.state, other.state));
  // Transitions are directed: the way back is a new pair even after the way there was recorded.
  EXPECT_TRUE(record_transition(p, other.state, r.state));
  // The size is read again each round, so the two transitions already recorded count towards the
  // 8191. Each lock is a temporary released at the end of its expression, so it is never held
  // while the next one is taken.
  for (std::uint64_t i = 0; Probe::seen_transitions(p).lock()->size() < 8191; ++i) Probe::seen_transitions(p).lock()->insert({i, i});
  EXPECT_FALSE(record_transition(p, r.state, other.state));  // 8191 pairs: still remembered
  Probe::seen_transitions(p).lock()->insert({~0ull, ~0ull});
  EXPECT_EQ(Probe::seen_transitions(p).lock()->size(), 8192u);
  // At 8192 entries the memory is cleared before the lookup, so a pair refused a moment ago is
  // accepted again and is then the only entry.
  EXPECT_TRUE(record_transition(p, r.state, other.state));  // emptied first
  EXPECT_EQ(Probe::seen_transitions(p).lock()->size(), 1u);
}

TEST(RebuildSuffix, RefillsThroughTheNativeLayer) {
  // The two extreme suffix values, all bits clear and all bits set, must both lead to a refill.
  for (std::uint64_t suffix : {std::uint64_t{0}, ~std::uint64_t{0}}) {
    Plan r = plan_of({3, 3, 2});
    ASSERT_TRUE(r.state.layout);
    std::uint64_t rng = 0x9E3779B97F4A7C15ull;
    refined::SeedContext context;
    context.phase = 1;
    auto [next, rebuilt] = sheet_search_rebuild_suffix(*r.f.sheets, r.state, suffix, rng, context);
    ASSERT_EQ(rebuilt, 1u) << suffix << " " << last_native_failure(*r.f.sheets).value_or("");
    ASSERT_TRUE(next.layout);
    EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *next.layout).valid);
    // Any two of the sheets hold at most 3 + 3 = 6 squares, so refilling one pair is enough to go
    // from three sheets to two.
    EXPECT_LT(next.layout->sheets.size(), 3u);  // eight small squares fit on one sheet
    EXPECT_EQ(read_counters(*r.f.sheets).native_sheet_exchanges, 1u);
  }
  // With no budget nothing is planned: the state comes back unchanged.
  Plan r = plan_of({3, 3, 2});
  ASSERT_TRUE(r.state.layout);
  Probe::native_budget(*r.f.sheets).lock()->remaining[0] = 0;
  std::uint64_t rng = 1;
  auto [same, rebuilt] = sheet_search_rebuild_suffix(*r.f.sheets, r.state, 0, rng, {});
  EXPECT_EQ(rebuilt, 0u);
  // The very same layout object is expected, not an equal copy.
  EXPECT_EQ(same.layout.get(), r.state.layout.get());
  // A step that plans nothing must not advance the generator, or it would shift the random
  // sequence of the steps after it.
  EXPECT_EQ(rng, 1u);
}

TEST(SheetSearchEngine, OffersTheNeighbourhoodAndTheRebuildSuffix) {
  Plan r = plan_of({4, 3, 2});
  ASSERT_TRUE(r.state.layout);
  const SheetSearchEngineProblem engine(*r.f.sheets);
  std::vector<OperatorKind> moves;
  engine.neighbourhood(r.state, moves);
  // The fullest pair has 4 + 3 = 7 parts, so the pair move needs no attempt test. The remembered
  // move is missing because the state has no plan key.
  EXPECT_EQ(moves, (std::vector<OperatorKind>{OperatorKind::guided(), OperatorKind::adapter(kRefillPairOperator)}));
  std::uint64_t rng = 3;
  // The engine is given a clone, so r.state remains as the untouched starting plan.
  const auto outcome = engine.perturb(engine.clone_state(r.state), 0, rng, {});
  EXPECT_EQ(outcome.accepted, 1u);
  EXPECT_EQ(outcome.unchanged, 0u);
  EXPECT_LT(outcome.state.layout->sheets.size(), 3u);
}

// A short run in which the engine reaches the refills: what it accepts passes the independent validator.
TEST(SheetSearchRun, RefillsKeepValidatedPlans) {
  // Two 60 squares cannot share a sheet, since 60 + 60 exceeds 100, so two sheets are the minimum.
  // They suffice: each takes one 60 square and three 40 squares in the L around it.
  auto p = project({stock("s", 100, 100)}, {part("A", 60, 60, 2), part("B", 40, 40, 6)});
  SheetFixture f = sheet_fixture(std::move(p));
  ASSERT_TRUE(f.sheets);
  // The project was moved into the fixture, so it is read back from the layout; p must not be used
  // for it any more.
  const auto& project = f.layout->project();
  auto outcome = run_sheet_search(*f.layout, items_of(project), std::vector<std::uint8_t>(project.parts.size(), 0),
                                  100, 100, SolveProfile::Quick, 5, StopToken{nullptr, std::nullopt});
  ASSERT_TRUE(outcome) << describe(outcome.error());
  ASSERT_TRUE(outcome->best.layout);
  EXPECT_TRUE(validate_nesting_result(project, *outcome->best.layout).valid);
  EXPECT_LE(outcome->best.layout->sheets.size(), f.baseline.sheets.size());
  // Without the two counter checks the test could pass on an unchanged baseline, which is valid
  // and has no more sheets than itself.
  EXPECT_GT(outcome->report.native_knapsack_calls, 0u);
  EXPECT_GT(outcome->report.native_sheet_exchanges, 0u);  // the rebuild-suffix step refilled sheet pairs
  // The layout keeps its own best candidate apart from the returned outcome, so it is validated
  // separately.
  auto best = snapshot_best_candidate(*f.layout);
  ASSERT_TRUE(best);
  EXPECT_TRUE(validate_nesting_result(project, *best).valid);
}

}  // namespace
}  // namespace nesting::rect_refined

// The native problem's hooks: the operator menu, the move proposals of each
// operator, the move application's range checks, the seed-states and
// perturbation steps at their edges, the stagnation hooks' distance and
// rework, and the candidate step's pool and budget rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "native/candidate_step.hpp"
#include "native/engine_problem.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "native/moves.hpp"
#include "native/perturbation.hpp"
#include "native/proposals.hpp"
#include "native/stagnation.hpp"
#include "native_fixtures.hpp"
#include "problem_probe.hpp"

namespace nesting::poly_refined {
namespace {

using refined::OperatorKind;
using test::placed;

// Placements are set 10 units apart along x with ids such as "sq#1.0", so no two on a sheet are
// equal and sheets with different counts compare as different. Whether the parts overlap doesn't
// matter to the callers.
IrregularSheetLayout bin_of(u64 index, u64 placements, const std::string& type = "sq") {
  IrregularSheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id = "S";
  s.width = 1000;
  s.height = 1000;
  for (u64 i = 0; i < placements; ++i)
    s.placements.push_back(placed(type + "#" + std::to_string(index) + "." + std::to_string(i), type, index,
                                  {static_cast<std::int64_t>(i) * 10, 0}));
  return s;
}

// A hand-made state over the problem's own context (its sheets need not be
// a real layout: the menu and the proposals only count placements).
IrregularNativeState state_of(const IrregularNativeProblem& p, SheetList sheets,
                              std::optional<u64> rect_sheet = std::nullopt) {
  // The sheets and the native state don't describe the same layout: the sheets hold whatever the
  // test asks for, while the native side is a bare root with nothing placed. Code that looks at
  // the native state therefore sees an incomplete one.
  auto layout = std::make_shared<EvaluatedIrregularLayout>();
  layout->result.sheets = std::move(sheets);
  layout->analysis.waste.largest_reusable_rect_sheet_index = rect_sheet;
  IrregularNativeState s;
  s.validated = layout;
  s.native = *native_root_state(p.context, 0);
  // The history is an empty list and not a null pointer.
  s.history = std::make_shared<const std::vector<u64>>();
  return s;
}

std::unique_ptr<IrregularNativeProblem> problem() {
  auto p = test::native_problem(test::squares(6, 100));
  // A small fixed budget of 8 units with none used lets the tests reckon exactly what is left.
  if (p) Probe::search_budget(*p).with([](IrregularNativeProblem::Budget& b) { b = {8, 0}; });
  return p;
}

void spend_budget(const IrregularNativeProblem& p, u64 used) {
  // This sets the used amount and doesn't add to it, so a later call replaces an earlier one.
  Probe::search_budget(p).with([&](IrregularNativeProblem::Budget& b) { b.used = used; });
}

TEST(NativeMenu, OffersTheOperatorsTheStateCanUse) {
  auto p = problem();
  ASSERT_TRUE(p);
  const OperatorKind pool = OperatorKind::adapter(212), guided = OperatorKind::guided();
  struct Case {
    const char* name;
    SheetList sheets;
    std::vector<OperatorKind> menu;
  };
  // The counts lie on both sides of the limit of 64 placements: at 64 adapters 211 and 210 are
  // offered, at 65 they are gone. Adapter 214 needs a second sheet, and 213 is missing for a lone
  // sheet of three. The lists are compared as vectors, so the order of the operators is part of
  // the rule.
  const std::vector<Case> cases{
      {"no sheets", {}, {pool}},
      {"one sheet of 65", {bin_of(0, 65)}, {pool, guided, OperatorKind::adapter(213)}},
      {"two sheets of 64",
       {bin_of(0, 64), bin_of(1, 64)},
       {pool, guided, OperatorKind::adapter(211), OperatorKind::adapter(210), OperatorKind::adapter(213),
        OperatorKind::adapter(214)}},
      {"one small sheet", {bin_of(0, 3)}, {pool, guided, OperatorKind::adapter(211), OperatorKind::adapter(210)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(irregular_native_neighbourhood(*p, state_of(*p, c.sheets)), c.menu) << c.name;

  // A stored hint for the state's sheets adds Adapter 215.
  const IrregularNativeState big = state_of(*p, {bin_of(0, 65)});
  // The hint is stored after the loop because it is found by the state's sheets. One of the cases
  // above has the same single sheet of 65, and its menu would gain adapter 215 too.
  store_native_price_hint(*p, big, NativePriceHint{{0}, "text", {1.0}, 1, 1});
  EXPECT_EQ(irregular_native_neighbourhood(*p, big),
            (std::vector<OperatorKind>{pool, guided, OperatorKind::adapter(215), OperatorKind::adapter(213)}));

  // A budget down to its reserve leaves the pool alone; an empty pool once
  // harvested leaves nothing.
  spend_budget(*p, 8 - p->search_reserve);
  // What is left now equals the reserve, and that is already too little for the searching
  // operators. The pool operator stays although the pool is empty, because the pool hasn't been
  // started; once the flag below is set, an empty pool has nothing more to give.
  EXPECT_EQ(irregular_native_neighbourhood(*p, big), std::vector<OperatorKind>{pool});
  Probe::pool_started(*p).store(true);
  EXPECT_TRUE(irregular_native_neighbourhood(*p, big).empty());
}

// The order of the moves is kept, since the tests check the sequence of modes and not just the
// set.
std::vector<std::int32_t> modes_of(const std::vector<NativeMove>& moves) {
  std::vector<std::int32_t> out;
  for (const NativeMove& m : moves) out.push_back(m.mode);
  return out;
}

refined::SeedContext context_with_shift(u64 s) {
  // The round is left at its default, so the shift comes from the worker alone.
  refined::SeedContext c;
  c.worker = s;
  c.phase = 1;
  return c;
}

TEST(NativeProposals, EachOperatorProposesItsMoves) {
  auto p = problem();
  ASSERT_TRUE(p);
  std::vector<NativeMove> out;

  // The small-sheet modes rotate by worker + round.
  propose_native_moves(*p, state_of(*p, {bin_of(0, 3)}), OperatorKind::adapter(211), nullptr, out,
                       context_with_shift(5));
  // With a shift of 5, the list 0, 4, 1, 5, 8, 12, 9, 13 starts at its sixth entry and wraps
  // around. Workers with different shifts thus try the same modes in a different order.
  EXPECT_EQ(modes_of(out), (std::vector<std::int32_t>{12, 9, 13, 0, 4, 1, 5, 8}));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const NativeMove& m) {
    return m.kind == NativeMoveKind::RebuildChosen && m.bin == 0 && m.priority == 100;
  }));

  out.clear();
  propose_native_moves(*p, state_of(*p, {bin_of(0, 3)}), OperatorKind::adapter(214), nullptr, out, {});
  EXPECT_TRUE(out.empty()) << "a pair needs a second sheet";

  // The size limit is applied to sheet 1: with 65 placements nothing is proposed although sheet 0
  // has just 10, and with 64 there is one move for each of eight modes, all aimed at sheet 1.
  for (const auto& [count, expected] : std::vector<std::pair<u64, std::size_t>>{{65, 0}, {64, 8}}) {
    out.clear();
    propose_native_moves(*p, state_of(*p, {bin_of(0, 10), bin_of(1, count)}), OperatorKind::adapter(210), nullptr,
                         out, {});
    EXPECT_EQ(out.size(), expected) << count;
    for (const NativeMove& m : out) EXPECT_EQ(m.bin, 1u);
  }

  // The group: the chosen sheet, the offcut's sheet and one more large sheet.
  out.clear();
  const IrregularNativeState large = state_of(*p, {bin_of(0, 12), bin_of(1, 11), bin_of(2, 10), bin_of(3, 9)}, 0);
  propose_native_moves(*p, large, OperatorKind::adapter(213), nullptr, out, {});
  // Three sheets with four modes each give 12 moves, and four of them carry the higher priority.
  // The count must hold before the first four are read, as the iterator range below would
  // otherwise run past the end.
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const NativeMove& m) { return m.priority == 200; }), 4);
  EXPECT_EQ(modes_of({out.begin(), out.begin() + 4}), (std::vector<std::int32_t>{0, 4, 8, 12}));

  out.clear();
  propose_native_moves(*p, large, OperatorKind::adapter(212), nullptr, out, {});
  EXPECT_TRUE(out.empty()) << "the pool is served by the candidate step";
}

TEST(NativeProposals, AClosedBudgetGateSuppressesEveryOperator) {
  auto p = problem();
  ASSERT_TRUE(p);
  const IrregularNativeState s = state_of(*p, {bin_of(0, 12), bin_of(1, 3)});
  // With the hint stored, adapter 215 has something to propose, so an empty result below comes
  // from the spent budget and not from a missing hint.
  store_native_price_hint(*p, s, NativePriceHint{{0, 1}, "text", {1.0}, 2, 1});
  spend_budget(*p, 8);
  for (const OperatorKind op : {OperatorKind::guided(), OperatorKind::adapter(210), OperatorKind::adapter(211),
                                OperatorKind::adapter(213), OperatorKind::adapter(214), OperatorKind::adapter(215)}) {
    std::vector<NativeMove> out;
    propose_native_moves(*p, s, op, nullptr, out, {});
    EXPECT_TRUE(out.empty()) << op.index;
  }
  // Random passes the gate while a unit remains, even below the reserve.
  spend_budget(*p, 7);
  // Seven of eight units are used, which leaves one. Phase 3 marks the random phase, and there one
  // unit is enough for the stored hint to come back as a single listed move.
  std::vector<NativeMove> out;
  refined::SeedContext random;
  random.phase = 3;
  propose_native_moves(*p, s, OperatorKind::adapter(215), nullptr, out, random);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().kind, NativeMoveKind::RebuildListed);
}

TEST(NativeMoves, OutOfRangeSheetsLeaveTheStateAndTheBudgetAlone) {
  auto p = problem();
  ASSERT_TRUE(p);
  IrregularNativeState s = state_of(*p, {bin_of(0, 3), bin_of(1, 2)});
  NativeMove listed;
  listed.kind = NativeMoveKind::RebuildListed;
  listed.hint = NativePriceHint{{2}, "text", {1.0}, 2, 1};
  // The state has sheets 0 and 1, so each move names at least one sheet that doesn't exist. The
  // pair checks that a valid first sheet doesn't hide a bad second one, and the listed move
  // carries its bad index inside the hint.
  const std::vector<NativeMove> moves{listed, rebuild_move(NativeMoveKind::RebuildSized, 2, 0, 100, {}),
                                      rebuild_move(NativeMoveKind::RebuildLast, 5, 0, 100, {}),
                                      pair_move(0, 2, 0, 100, {})};
  for (const NativeMove& m : moves) EXPECT_EQ(irregular_native_expand(*p, s, m), kMoveUnchanged);
  // All 8 units are still there, so the range check has to come before a unit is taken from the
  // budget.
  EXPECT_EQ(native_search_remaining(*p), 8u);
  EXPECT_EQ(s.sheets().size(), 2u);
}

TEST(NativeMoves, FeatureKeysCarryTheirVariantTag) {
  struct Case {
    NativeMove move;
    u64 key;
  };
  // The top byte tells the variants apart, so equal sheets and modes never give equal keys across
  // them. Below it the mode fills the lowest byte and the sheet starts at bit 8: sheet 3 with mode
  // 5 gives 0x0305. A pair puts its first sheet at bit 24, so sheets 2 and 3 with mode 8 give
  // 0x02000308.
  const std::vector<Case> cases{
      {rebuild_move(NativeMoveKind::RebuildChosen, 3, 5, 0, {}), 0xC100000000000305ULL},
      {rebuild_move(NativeMoveKind::RebuildSized, 3, 5, 0, {}), 0xC400000000000305ULL},
      {rebuild_move(NativeMoveKind::RebuildLast, 3, 5, 0, {}), 0xC300000000000305ULL},
      {pair_move(2, 3, 8, 0, {}), 0xC500000002000308ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(native_move_feature_key(c.move), c.key);
  NativeMove listed;
  listed.kind = NativeMoveKind::RebuildListed;
  listed.hint = NativePriceHint{{0}, "abc", {1.0}, 1, 1};
  // For a listed move just the tag is pinned; the rest of the key is left open.
  EXPECT_EQ(native_move_feature_key(listed) >> 56, 0xC7u);
}

TEST(NativeObjectiveGain, ComparesTheFirstDifferingComponent) {
  IrregularObjectiveSummary base;
  base.valid = true;
  base.placed_part_count = 5;
  base.used_sheet_count = 2;
  base.utilization_ppm = 500000;
  base.largest_reusable_rect_area_twice = 1000;
  // Each copy changes a single component, so the gain must come from that one: one sheet fewer
  // gives 1, and 500250 against 500000 gives 250. An area of 400 against 1000 gives -600, which
  // shows that the gain is signed and can report a loss.
  IrregularObjectiveSummary fewer_sheets = base, fuller = base, bigger_offcut = base;
  fewer_sheets.used_sheet_count = 1;
  fuller.utilization_ppm = 500250;
  bigger_offcut.largest_reusable_rect_area_twice = 400;
  EXPECT_EQ(native_objective_gain(fewer_sheets, base), 1);
  EXPECT_EQ(native_objective_gain(fuller, base), 250);
  EXPECT_EQ(native_objective_gain(bigger_offcut, base), -600);
  EXPECT_EQ(native_objective_gain(base, base), 0);
}

TEST(NativeSeedStates, OnlyLocalAndKickSearch) {
  auto p = problem();
  ASSERT_TRUE(p);
  auto base = test::baseline_state(*p);
  ASSERT_TRUE(base);
  for (const OperatorKind kind : {OperatorKind::seed(), OperatorKind::guided(), OperatorKind::random(),
                                  OperatorKind::exact(), OperatorKind::adapter(211)}) {
    NativeSeedResult r = irregular_native_seed_states(*p, *base, {4, std::nullopt, 0, 0, kind});
    EXPECT_EQ(r.state.sheets(), base->sheets());
    // The counters are unsigned, so a sum of zero means that none of the three moved.
    EXPECT_EQ(r.statistics.attempts + r.statistics.improvements + r.statistics.failures, 0u);
  }
  // Without sheets there is nothing to rebuild.
  NativeSeedResult empty = irregular_native_seed_states(*p, state_of(*p, {}), {4, std::nullopt, 0, 0, OperatorKind::local()});
  // The operator here is one that does search, so the missing sheets are what keeps the attempts
  // at zero.
  EXPECT_EQ(empty.statistics.attempts, 0u);
}

TEST(NativeSeedStates, ARepeatedCallFindsItsRebuildsTried) {
  auto p = problem();
  ASSERT_TRUE(p);
  auto base = test::baseline_state(*p);
  ASSERT_TRUE(base);
  const NativeSeedStep step{1, std::nullopt, 3, 1, OperatorKind::local()};
  const NativeSeedResult first = irregular_native_seed_states(*p, *base, step);
  EXPECT_EQ(first.statistics.attempts, 1u);
  // Each attempt ends as either an improvement or a failure, so the two add up to the attempts.
  EXPECT_EQ(first.statistics.attempts, first.statistics.improvements + first.statistics.failures);
  // The state and the step are the same as before, and the first result isn't passed in. What was
  // already tried must therefore be remembered in the problem, and the repeat makes no attempt and
  // spends no effort on it.
  const NativeSeedResult again = irregular_native_seed_states(*p, *base, step);
  EXPECT_EQ(again.statistics.attempts, 0u);
}

TEST(NativePerturbation, AStateWithoutSheetsCountsOneUnchangedStep) {
  auto p = problem();
  ASSERT_TRUE(p);
  u64 rng = 0x1234;
  // Having nothing to change still counts as one unchanged step, so the caller sees a step that
  // was made and not an empty result.
  const NativeStepResult r = irregular_native_step(*p, state_of(*p, {}), 0, rng);
  EXPECT_EQ(r.accepted, 0u);
  EXPECT_EQ(r.unchanged, 1u);
}

TEST(NativePerturbation, GuidesOnlyBranchInsideTheLastEightPlacements) {
  auto p = problem();
  ASSERT_TRUE(p);
  // The sheet shows six placements, but the native root has none. An empty answer shows that the
  // guides go by the native state and not by the sheets.
  IrregularNativeState incomplete = state_of(*p, {bin_of(0, 6)});
  EXPECT_TRUE(irregular_native_prefix_guides(*p, incomplete, 0).empty()) << "the root holds no placement";
  auto base = test::baseline_state(*p);
  ASSERT_TRUE(base);
  // A layout state carries a root native state: never complete, so no guides.
  EXPECT_TRUE(irregular_native_prefix_guides(*p, *base, 5).empty());
}

TEST(NativeDistance, CountsThePlacementsOfDifferingSheets) {
  auto p = problem();
  ASSERT_TRUE(p);
  const IrregularNativeState a = state_of(*p, {bin_of(0, 5), bin_of(1, 7, "tri")});
  // One placement moved from the second sheet to the first: both keys change.
  SheetList moved{bin_of(0, 5), bin_of(1, 7, "tri")};
  // The placement is copied before the original is popped. Its new translation keeps it apart from
  // the placements already on the first sheet.
  moved[0].placements.push_back(moved[1].placements.back());
  moved[0].placements.back().translation = {500, 500};
  moved[1].placements.pop_back();
  const IrregularNativeState b = state_of(*p, moved);
  EXPECT_EQ(irregular_native_distance(a, a), 0u);
  // Sheets are compared whole. The old pair of 5 and 7 and the new pair of 6 and 6 all lack a
  // match, so their placements are summed from both sides: 24 for a single moved part. Summing
  // both sides also makes the distance the same in either direction.
  EXPECT_EQ(irregular_native_distance(a, b), 5u + 7u + 6u + 6u);
  EXPECT_EQ(irregular_native_distance(b, a), irregular_native_distance(a, b));
  // Sheet order and numbering do not count.
  const IrregularNativeState swapped = state_of(*p, {bin_of(1, 7, "tri"), bin_of(0, 5)});
  EXPECT_EQ(irregular_native_distance(a, swapped), 0u);
}

TEST(NativeStagnation, ReworkTowardItselfAppendsNothing) {
  auto p = problem();
  ASSERT_TRUE(p);
  auto base = test::baseline_state(*p);
  ASSERT_TRUE(base);
  std::vector<NativeStagnationCandidate> out;
  // Having no difference to work on is reported as true, with no candidate added and no rework
  // unit used.
  EXPECT_TRUE(irregular_native_rework_candidates(*p, *base, *base, {4, 1}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Probe::rework_used(*p).load(), 0u);
  EXPECT_TRUE(irregular_native_rebuild_candidates(*p, *base, {0, 2, true, 0}, out));
  EXPECT_TRUE(out.empty());
}

TEST(NativeCandidateStep, ThePoolAloneKeepsTheBudgetAndSkipsDuplicates) {
  auto p = problem();
  ASSERT_TRUE(p);
  // Marking the pool as started makes the step take the entries placed here instead of filling the
  // pool itself.
  Probe::pool_started(*p).store(true);
  const IrregularNativeState current = state_of(*p, {bin_of(0, 3)});
  const IrregularNativeState other = state_of(*p, {bin_of(0, 2), bin_of(1, 1)});
  const IrregularNativeState third = state_of(*p, {bin_of(0, 1), bin_of(1, 2)});
  Probe::candidate_pool(*p).with([&](std::deque<IrregularNativeState>& pool) {
    pool = {current, other, other, third};
  });
  NativeStepRequest request;
  // The budget of 3 fits the rule exactly: the copy of the current state is free, the two equal
  // states take one unit each, and the third state takes the last. If the current state's copy
  // were counted, the third state would not be reached and the pool would not end empty.
  request.budget = 3;
  request.operators = {OperatorKind::adapter(212)};
  request.context.worker = 1;
  std::vector<NativeStepCandidate> out;
  irregular_native_candidate_step(*p, current, request, out);
  // The current state's copy is dropped uncounted; the repeated state is
  // taken but not offered twice.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].state.sheets(), other.sheets());
  EXPECT_EQ(out[1].state.sheets(), third.sheets());
  for (const NativeStepCandidate& c : out) {
    EXPECT_EQ(c.op, OperatorKind::adapter(212));
    EXPECT_TRUE(c.observations.empty());
  }
  EXPECT_TRUE(Probe::candidate_pool(*p).with([](const auto& pool) { return pool.empty(); }));
}

TEST(NativeCandidateStep, AnyOtherOperatorHalvesThePoolShare) {
  auto p = problem();
  ASSERT_TRUE(p);
  Probe::pool_started(*p).store(true);
  spend_budget(*p, 8);  // no expansion can run
  const IrregularNativeState current = state_of(*p, {bin_of(0, 3)});
  std::deque<IrregularNativeState> pooled;
  // The seven states all differ, and each has two sheets where the current state has one. None is
  // dropped as a duplicate, so the counts below depend on the pool's share alone.
  for (u64 i = 1; i <= 7; ++i) pooled.push_back(state_of(*p, {bin_of(0, i), bin_of(1, 1)}));
  Probe::candidate_pool(*p).with([&](std::deque<IrregularNativeState>& pool) { pool = pooled; });
  NativeStepRequest request;
  request.budget = 7;
  request.operators = {OperatorKind::adapter(212), OperatorKind::guided()};
  request.context.worker = 1;
  std::vector<NativeStepCandidate> out;
  irregular_native_candidate_step(*p, current, request, out);
  // Half of the budget of 7, rounded up, is 4, and the other 3 states stay in the pool. The guided
  // operator adds nothing because the search budget is spent.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(Probe::candidate_pool(*p).with([](const auto& pool) { return pool.size(); }), 3u);
}

}  // namespace
}  // namespace nesting::poly_refined

namespace nesting::poly_refined {
namespace {

// The exact operator of the final pass rebuilds the weakest sheets; its
// candidates name the exact operator and their parent, and a budget of 0
// asks for nothing.
TEST(NativeLocalImprove, ExactCandidatesNameTheirOperatorAndParent) {
  auto p = test::native_problem(test::squares(20, 300));
  ASSERT_TRUE(p);
  auto base = test::baseline_state(*p);
  ASSERT_TRUE(base);
  // The test needs a layout of at least two sheets, so the fixture must be large enough; a smaller
  // one ends the test here.
  ASSERT_GE(base->sheets().size(), 2u);
  const NativeEngineProblem engine(*p);
  refined::LocalImproveContext<IrregularObjectiveSummary> ctx;
  ctx.state_fingerprint = irregular_native_fingerprint(*base);
  ctx.state_signature = irregular_native_placement_signature(*base);
  ctx.state_objective = base->objective;
  ctx.exact = true;
  ctx.effort = 32;
  std::vector<refined::BatchCandidate<NativeEngineProblem>> out;
  // The context's budget is still at its default here, so this first call asks for nothing: it
  // returns false, adds no candidate and uses no rebuild unit. The same context is used again
  // below with a budget of 2.
  EXPECT_FALSE(engine.local_improve(*base, out, ctx));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Probe::rebuild_used(*p).load(), 0u);

  ctx.budget = 2;
  engine.local_improve(*base, out, ctx);
  // The rebuild units show that work was done even when no candidate comes out of it. The list may
  // stay empty, and then the loop below checks nothing; 2 is the upper limit and not a promise.
  EXPECT_GT(Probe::rebuild_used(*p).load(), 0u);
  EXPECT_LE(out.size(), 2u);
  for (const auto& c : out) {
    ASSERT_TRUE(c.provenance);
    EXPECT_EQ(c.provenance->producer, OperatorKind::exact());
    EXPECT_EQ(c.candidate.parent_fingerprint, ctx.state_fingerprint);
    // A rebuild that ends in the parent's own layout must not be offered, so the candidate's
    // fingerprint has to differ from the one it names as its parent.
    EXPECT_NE(irregular_native_fingerprint(c.candidate.state), ctx.state_fingerprint);
  }
}

}  // namespace
}  // namespace nesting::poly_refined

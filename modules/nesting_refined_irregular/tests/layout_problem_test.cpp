// The layout problem: construction, canonical states, capped and cached
// evaluation, publication and the shared best.
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.hpp"
#include "layout/layout_problem.hpp"
#include "problem_probe.hpp"

namespace nesting::poly_refined {
namespace {

using test::build;

TEST(LayoutProblem, FreshProblemHoldsTheValidatedBaselineAsItsBest) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->baseline->result.validation.valid);
  // Tag 0 and the smaller budgets belong to this six-instance order; the 25-instance test below
  // expects tag 1 and larger budgets.
  EXPECT_EQ(p->initial_state_tag, 0u);
  EXPECT_EQ(p->candidate_budget, 1500u);
  EXPECT_EQ(p->intersection_budget, 256u);
  const IrregularLayoutOutput out = retained_best_output(*p);
  EXPECT_EQ(out.state, initial_layout_state(*p));
  EXPECT_EQ(out.layout, *p->baseline);
  // Construction decodes the baseline through the counted path, which accounts for one request,
  // one decode and one cache entry. Reading the best output just before adds nothing to these
  // counts.
  const LayoutSearchStatistics s = snapshot_layout_statistics(*p);
  EXPECT_EQ(s.decode_requests, 1u);
  EXPECT_EQ(s.decoder_evaluations, 1u);
  EXPECT_EQ(s.feasible_evaluations, 1u);
  EXPECT_EQ(s.state_cache_entries, 1u);
  EXPECT_EQ(s.geometry_cache_shards, 1u);
}

TEST(LayoutProblem, LargeOrdersPinTheirInitialStateAndKeepTheFullBudgets) {
  auto p = build(test::squares(25, 40));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->initial_state_tag, 1u);
  EXPECT_EQ(p->candidate_budget, 8000u);
  EXPECT_EQ(p->intersection_budget, 1500u);
  const IrregularLayoutState initial = initial_layout_state(*p);
  // The state carries its sheets from the start, so asking for its evaluation need not repeat the
  // costly decode of the baseline.
  ASSERT_TRUE(initial.placed_sheets);
  EXPECT_EQ(initial.publication_tag, 0u);
  // The pinned state is answered from the published table without a decode.
  const u64 before = Probe::decoder_evaluations(*p).load();
  EXPECT_TRUE(irregular_layout_evaluate(*p, initial)->layout);
  EXPECT_EQ(Probe::decoder_evaluations(*p).load(), before);
}

TEST(LayoutProblem, ASetStopFlagWithoutWarmStartCancelsConstruction) {
  // The flag is raised before construction begins, so the error must be the cancellation, not a
  // baseline failure.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  LayoutProblemParameters parameters;
  parameters.project = test::mixed();
  parameters.cancel = flag;
  auto built = build_irregular_layout_problem(std::move(parameters));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, IrregularRefinedError::Kind::Cancelled);
  EXPECT_EQ(built.error().message, "irregular solve cancelled");
}

TEST(LayoutProblem, AnOrderTheDecoderCannotPlaceFailsWithTheBaselineMessage) {
  IrregularNestingProject project = test::squares(1, 50, 100);
  // Side by side the two squares need 90 + 50 = 140, more than the sheet's 100 in either
  // direction, so each needs its own sheet. One available sheet leaves a part unplaced.
  project.parts.push_back(test::part("big", test::rectangle_ring(90, 90), 1));
  project.stock.front().available_quantity = 1;
  LayoutProblemParameters parameters;
  parameters.project = std::move(project);
  auto built = build_irregular_layout_problem(std::move(parameters));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, IrregularRefinedError::Kind::Baseline);
  // The text in brackets gives the stock id with its available quantity, so the test depends on
  // the fixture's stock id "S".
  EXPECT_EQ(built.error().message,
            "irregular baseline failed: the available sheets ran out before all parts were placed (S: 1)");
}

TEST(LayoutProblem, ATimeBudgetThatOverflowsTheClockMeansNoDeadline) {
  // Both sums exceed what the clock can represent. An empty result means no deadline, where a
  // wrapped sum could give a deadline in the past and end the solve at once.
  EXPECT_FALSE(deadline_after(Clock::now(), Clock::duration::max()));
  EXPECT_FALSE(deadline_after(Clock::time_point::max(), std::chrono::seconds(1)));
  ASSERT_TRUE(deadline_after(Clock::now(), std::chrono::seconds(1)));
  LayoutProblemParameters parameters;
  parameters.time_budget = Clock::duration::max();
  auto p = build(test::mixed(), std::move(parameters));
  ASSERT_TRUE(p);
  // The oversized budget passes through construction the same way: the problem is built and its
  // stop condition has no deadline.
  EXPECT_FALSE(p->stop.deadline);
}

TEST(LayoutProblem, TableCapacitiesShrinkWithTheInstanceCount) {
  struct Case {
    u64 instances, evaluation, publication;
  };
  // The expected values fit 131072 divided by the instance count, rounded down, then kept within
  // 16 to 10000 for evaluations and 4 to 128 for publications. For 200 instances that is 655, cut
  // to 128 for publications; 7710 gives 17 and 7711 gives 16; 26214 gives 5 and 26215 gives 4. A
  // count of 0 must give the upper bounds, and the largest count the lower ones.
  for (const Case& c : {Case{0, 10000, 128}, Case{1, 10000, 128}, Case{200, 655, 128}, Case{1024, 128, 128},
                        Case{1025, 127, 127}, Case{2000, 65, 65}, Case{7710, 17, 17}, Case{7711, 16, 16},
                        Case{26214, 16, 5}, Case{26215, 16, 4}, Case{std::numeric_limits<u64>::max(), 16, 4}}) {
    EXPECT_EQ(evaluation_cache_capacity(c.instances), c.evaluation) << c.instances;
    EXPECT_EQ(published_state_capacity(c.instances), c.publication) << c.instances;
  }
}

TEST(LayoutProblem, ExchangedCopiesShareOneCanonicalStateAndOneDecode) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(*p));
  // Instances 0..2 are copies of "rect": exchange two of them in the order.
  const auto first = std::find(s.order.begin(), s.order.end(), 0u);
  const auto second = std::find(s.order.begin(), s.order.end(), 1u);
  std::iter_swap(first, second);
  // The orientation lists are exchanged with the instances, so this step only renames two copies.
  // The rotation below is what changes the program.
  std::swap(s.orientation_orders[0], s.orientation_orders[1]);
  std::rotate(s.order.begin(), s.order.begin() + 1, s.order.end());  // a new program
  // `twin` is `s` with copies 0 and 1 renamed once more, lists included, so both must normalise to
  // the same state.
  IrregularLayoutState twin = s;
  std::iter_swap(std::find(twin.order.begin(), twin.order.end(), 0u), std::find(twin.order.begin(), twin.order.end(), 1u));
  std::swap(twin.orientation_orders[0], twin.orientation_orders[1]);
  EXPECT_EQ(normalize_irregular_layout_state(*p, s), normalize_irregular_layout_state(*p, twin));

  // Evaluated once to fill the cache. The twin must then be answered from it: one more hit and no
  // further decode.
  irregular_layout_evaluate(*p, s);
  const u64 decodes = Probe::decoder_evaluations(*p).load();
  const u64 hits = Probe::state_cache_hits(*p).load();
  irregular_layout_evaluate(*p, twin);
  EXPECT_EQ(Probe::decoder_evaluations(*p).load(), decodes);
  EXPECT_EQ(Probe::state_cache_hits(*p).load(), hits + 1);
}

TEST(LayoutProblem, RepeatedInstancesNormaliseOrFailToDecode) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(*p));
  s.order = {0, 0, 0, 3, 4, 5};  // three "rect" appearances naming one copy
  const IrregularLayoutState c = normalize_irregular_layout_state(*p, s);
  // The three appearances of "rect" are renumbered 0, 1, 2 in the order they occur, so an order
  // that names one copy repeatedly still becomes a usable program.
  EXPECT_EQ(c.order, (std::vector<u64>{0, 1, 2, 3, 4, 5}));

  s.order = {0, 1, 2, 0, 4, 5};  // four "rect" appearances: more than its copies
  // Four appearances can't be matched to three copies, so normalisation leaves the order as it is
  // and evaluation gives the worst summary instead of a layout.
  EXPECT_EQ(normalize_irregular_layout_state(*p, s).order, s.order);
  const EvaluationPtr e = irregular_layout_evaluate(*p, s);
  EXPECT_FALSE(e->layout);
  EXPECT_EQ(e->summary, worst_summary());
}

TEST(LayoutProblem, AfterTheDeadlineNewStatesAreWorstWithoutADecode) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  // Set after `build`, so the baseline is decoded without this limit and only later evaluations
  // meet an expired deadline.
  p->stop.deadline = Clock::now();
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(*p));
  // The reversed order serves as a program other than the cached initial one; a cached state could
  // still be answered without a decode.
  std::reverse(s.order.begin(), s.order.end());
  const u64 decodes = Probe::decoder_evaluations(*p).load();
  EXPECT_FALSE(irregular_layout_evaluate(*p, s)->layout);
  EXPECT_EQ(Probe::decoder_evaluations(*p).load(), decodes);
}

TEST(LayoutProblem, ThePolishCapGivesNewProgramsTheWorstEvaluation) {
  // One 40 x 40 square on a 100 x 100 sheet meets the one-sheet target.
  LayoutProblemParameters parameters;
  // Close to the largest value on purpose: the cap derived from it must stop at the maximum and
  // not wrap round to a small number.
  parameters.waste_polish_evaluation_budget = std::numeric_limits<u64>::max() - 2;
  auto saturated = build(test::squares(2, 40, 100), parameters);
  ASSERT_TRUE(saturated);
  EXPECT_EQ(saturated->target_mode, 1u);
  EXPECT_EQ(saturated->target_sheet_count, 1u);
  // The baseline, the first evaluation, already puts both squares on one sheet, so the target is
  // met at evaluation 1.
  EXPECT_EQ(Probe::primary_certified_at_evaluation(*saturated).load(), 1u);
  EXPECT_EQ(saturated->polish_evaluation_cap, std::numeric_limits<u64>::max());

  parameters.waste_polish_evaluation_budget = 1;
  auto p = build(test::squares(2, 40, 100), parameters);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->polish_cap_enabled);
  // A budget of 1 gives a cap of 8 here, the count that the next line puts into the counter by
  // hand to reach the cap without eight decodes.
  EXPECT_EQ(p->polish_evaluation_cap, 8u);
  Probe::decoder_evaluations(*p).store(8);
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(*p));
  std::reverse(s.order.begin(), s.order.end());
  // Reversing two copies of one type alone would normalise back to the initial state and be
  // answered from the cache. The extra instance makes the program new.
  s.order.push_back(7);  // a program not seen before
  EXPECT_FALSE(irregular_layout_evaluate(*p, s)->layout);
  // Checked separately because instance 7 does not exist, so a missing layout alone would not
  // prove that the cap was reached.
  EXPECT_TRUE(polish_cap_hit(*p));
}

TEST(LayoutProblem, TwoStockTypesNeverHaveATarget) {
  IrregularNestingProject project = test::squares(2, 40, 100);
  // The second type has the same size and cost as the first, so the number of types alone turns
  // the target off. With one type this order meets its one-sheet target from the start.
  project.stock.push_back(test::bare_stock("T", 100, 100, 1000));
  auto p = build(project);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->target_mode, 0u);
  EXPECT_FALSE(irregular_layout_target_reached(*p, initial_layout_state(*p)));
}

TEST(Publication, SameLayoutTwiceGivesTwoTagsAndKeepsTheEarlierBest) {
  IrregularNestingProject project = test::squares(2, 40, 100);
  auto p = build(project);
  ASSERT_TRUE(p);
  const IrregularSolveResult candidate = p->baseline->result;
  const auto a = publish_irregular_candidate(*p, candidate);
  const auto b = publish_irregular_candidate(*p, candidate);
  ASSERT_TRUE(a && b);
  // Publishing does not merge equal layouts: each call adds its own entry, which is why the table
  // holds two below. An equal result does not displace the best, so the initial state remains.
  EXPECT_NE(a->publication_tag, b->publication_tag);
  EXPECT_EQ(retained_best_output(*p).state, initial_layout_state(*p));
  EXPECT_EQ(Probe::published_states(*p).with([](const auto& t) { return t.size(); }), 2u);
}

TEST(Publication, AnOverlappingCandidateIsRejectedAndTheBestStays) {
  IrregularNestingProject project = test::squares(2, 40, 100);
  auto p = build(project);
  ASSERT_TRUE(p);
  // The squares share the 30 x 30 area from (10, 10) to (40, 40). `layout_of` marks the layout as
  // valid, so publication has to find the overlap itself instead of relying on that flag.
  const IrregularSolveResult overlapping = test::layout_of(
      project, {test::sheet_of(project.stock[0], 0, 0,
                               {test::placed("sq#1", "sq", 0, {0, 0}), test::placed("sq#2", "sq", 0, {10, 10})})});
  EXPECT_FALSE(publish_irregular_candidate(*p, overlapping));
  EXPECT_EQ(retained_best_output(*p).state, initial_layout_state(*p));
}

TEST(Publication, AWorseValidCandidateIsPublishedButNeverReplacesTheBest) {
  IrregularNestingProject project = test::squares(2, 40, 100);
  auto p = build(project);
  ASSERT_TRUE(p);
  const IrregularSolveResult two_sheets = test::layout_of(
      project, {test::sheet_of(project.stock[0], 0, 0, {test::placed("sq#1", "sq", 0, {0, 0})}),
                test::sheet_of(project.stock[0], 1, 1, {test::placed("sq#2", "sq", 1, {0, 0})})});
  const auto pinned = publish_irregular_candidate(*p, two_sheets);
  ASSERT_TRUE(pinned);
  // The returned state evaluates to its own two-sheet layout, so a search can continue from it
  // while the best stays at one sheet.
  EXPECT_EQ(irregular_layout_evaluate(*p, *pinned)->summary.used_sheet_count, 2u);
  EXPECT_EQ(retained_best_output(*p).summary.used_sheet_count, 1u);
  EXPECT_EQ(retained_best_output(*p).state, initial_layout_state(*p));
}

TEST(Objective, OrderIsLexicographicInTheStatedDirections) {
  IrregularObjectiveSummary a = worst_summary();
  a.valid = true;
  // `a` has 10 parts at cost 900 and `b` 9 parts at cost 100, so the two fields disagree and the
  // earlier one decides. Validity comes before both: the invalid summary loses to `b` despite its
  // 99 parts.
  a.placed_part_count = 10;
  a.material_cost_micros = 900;
  IrregularObjectiveSummary b = a;
  b.placed_part_count = 9;
  b.material_cost_micros = 100;
  EXPECT_TRUE(objective_better(a, b));  // more parts beat a lower cost
  IrregularObjectiveSummary invalid = a;
  invalid.valid = false;
  invalid.placed_part_count = 99;
  EXPECT_TRUE(objective_better(b, invalid));
  IrregularObjectiveSummary high = a, low = a;
  // These values need more than 64 bits. Cut to 64 bits, 2^70 would become 0 and 2^70 - 1 the
  // largest value, which would reverse the comparison.
  high.waste_area_twice = u128{1} << 70;
  low.waste_area_twice = (u128{1} << 70) - 1;
  EXPECT_TRUE(objective_better(low, high));
  IrregularObjectiveSummary contour = a;
  // The only field that differs from `a`, so every field compared before it ties and the contour
  // length decides.
  contour.estimated_contour_length = 1;
  EXPECT_TRUE(objective_better(contour, a));
  EXPECT_EQ(irregular_objective_cmp(worst_summary(), worst_summary()), std::strong_ordering::equal);
}

TEST(Objective, ContactLengthsSaturateInsteadOfWrapping) {
  EvaluatedIrregularLayout layout;
  layout.analysis.contacts.resize(2);
  // A plain sum with the second contact's 5 would wrap to 4, making a layout with very long
  // contact look like one with almost none.
  layout.analysis.contacts[0].projected_contact_length = std::numeric_limits<u64>::max();
  layout.analysis.contacts[1].projected_contact_length = 5;
  EXPECT_EQ(summary_of(layout).total_projected_contact_length, std::numeric_limits<u64>::max());
}

}  // namespace
}  // namespace nesting::poly_refined

// The Refined polygon solve entry end to end on small orders.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "nesting_common/solver_clock.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_refined_irregular/solve.hpp"

namespace nesting {
namespace {

using poly_refined::objective_better;
using poly_refined::summary_of;

TEST(SolveRefinedIrregular, ReturnsAValidatedLayoutNeverWorseThanItsBaseline) {
  const IrregularNestingProject project = poly_refined::test::mixed();
  IrregularRefinedRequest request;
  request.seed = 7;
  auto out = poly_refined::test::solve(project, request);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid);
  EXPECT_EQ(out->refined.result.decoder.rfind("refined_irregular_quick+", 0), 0u) << out->refined.result.decoder;
  ASSERT_TRUE(out->baseline);
  EXPECT_FALSE(objective_better(summary_of(*out->baseline), summary_of(out->refined)));
  EXPECT_GE(out->diagnostics.decoder_evaluations, 1u);
  EXPECT_FALSE(out->cancelled);
}

// The moves' own time slices bound work only when the machine is slow; a
// run ended by its budgets depends on the seed alone.
TEST(SolveRefinedIrregular, EqualSeedsGiveEqualLayouts) {
  IrregularNestingProject project = poly_refined::test::mixed();
  IrregularRefinedRequest request;
  request.profile = SolveProfile::Standard;
  request.seed = 11;
  auto a = poly_refined::test::solve(project, request);
  auto b = poly_refined::test::solve(project, request);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->refined.result, b->refined.result);
  // Every worker ends with its final phase, the same way both times.
  EXPECT_GE(a->final_phase.phases, 1u);
  EXPECT_EQ(a->final_phase, b->final_phase);
}

TEST(SolveRefinedIrregular, ACancelBeforeTheStartIsTheCancelledError) {
  IrregularRefinedRequest request;
  request.stop.flag = std::make_shared<std::atomic<bool>>(true);
  auto out = poly_refined::test::solve(poly_refined::test::mixed(), request);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "irregular solve cancelled");
}

// The three roads that can fail on an order: the contact decoder alone (the
// deterministic baseline job), the Refined layout road and the Refined
// native road, here at a short limit on the held solver clock, which moves
// 5 ms with each step of work the solve reports (so the limit ends the
// search after some 200 steps, whatever the machine's speed). Each gives the
// error text it ends with, or "" when it returns a layout.
std::vector<std::string> road_errors(const IrregularNestingProject& project) {
  std::vector<std::string> out;
  IrregularContactRunParameters baseline;
  baseline.project = project;
  auto decoded = decode_irregular_layout(baseline);
  out.push_back(decoded ? "" : describe(decoded.error()));
  for (const bool layout_only : {true, false}) {
    IrregularRefinedRequest request;
    request.layout_only = layout_only;
    request.profile = SolveProfile::Strong;
    SolverClockHold clock;
    request.stop.deadline = clock.now() + std::chrono::seconds(1);
    request.progress = [&clock](const IrregularSearchDiagnostics&) { clock.advance(std::chrono::milliseconds(5)); };
    request.activity = [&clock](const IrregularSearchActivity&) { clock.advance(std::chrono::milliseconds(5)); };
    auto solved = poly_refined::test::solve(project, request);
    out.push_back(solved ? "" : solved.error().message);
  }
  return out;
}

// Three 60 x 60 squares take a 100 x 100 sheet each: with two sheets in
// stock every road runs out of sheets, though each square fits a sheet,
// and says so with the stock; with unlimited stock every road places them.
TEST(SolveRefinedIrregular, AnOrderThatNeedsMoreSheetsThanTheStockHasSaysTheSheetsRanOut) {
  IrregularNestingProject project = poly_refined::test::squares(3, 60, 100);
  project.stock.front().available_quantity = 2;
  const std::string ran_out = "the available sheets ran out before all parts were placed (S: 2)";
  EXPECT_EQ(road_errors(project), (std::vector<std::string>{ran_out, "irregular baseline failed: " + ran_out,
                                                            "irregular search found no validated layout: " + ran_out}));
  project.stock.front().available_quantity.reset();
  EXPECT_EQ(road_errors(project), (std::vector<std::string>{"", "", ""}));
}

// A part larger than every sheet fits no stock type, however many sheets
// there are: the project check refuses it on every road, and no road
// blames the stock.
TEST(SolveRefinedIrregular, APartThatFitsNoSheetIsRefusedWithoutBlamingTheStock) {
  IrregularNestingProject project = poly_refined::test::squares(1, 50, 100);
  project.parts.push_back(poly_refined::test::part("big", poly_refined::test::rectangle_ring(120, 120), 1));
  project.stock.front().available_quantity = 1;
  const std::string refused =
      "invalid irregular project: part big cannot fit any compatible stock sheet in an allowed orientation";
  EXPECT_EQ(road_errors(project), (std::vector<std::string>{refused, "irregular baseline failed: " + refused,
                                                            "irregular baseline failed: " + refused}));
}

TEST(SolveRefinedIrregular, ACertifiedOneSheetBaselineSkipsTheSearch) {
  for (const bool layout_only : {true, false}) {
    IrregularRefinedRequest request;
    request.layout_only = layout_only;
    auto out = poly_refined::test::solve(poly_refined::test::squares(1, 40, 100), request);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(out->baseline);
    ASSERT_TRUE(out->baseline->analysis.waste.largest_reusable_rect_certified);
    EXPECT_EQ(out->refined.result.decoder,
              layout_only ? "refined_irregular_quick_certified+" + out->baseline->result.decoder
                          : std::string("refined_irregular_quick+packingsolver_native_geometry"));
    EXPECT_EQ(out->rounds, 0u);
    EXPECT_EQ(out->candidate_states, 0u);
    EXPECT_TRUE(out->target_reached);
  }
}

TEST(SolveRefinedIrregular, CertifiedOnlyWhenTheLayoutMeetsTheSheetBound) {
  // Two 60 x 60 squares have the area of one 100 x 100 sheet but need two;
  // "quick" sets a waste-polish budget, which certifies nothing.
  IrregularRefinedRequest layout_only;
  layout_only.layout_only = true;
  auto two = poly_refined::test::solve(poly_refined::test::squares(2, 60, 100), layout_only);
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(two->refined.result.metrics.used_sheet_count, 2u);
  EXPECT_FALSE(two->diagnostics.primary_objective_certified);
  auto one = poly_refined::test::solve(poly_refined::test::squares(2, 40, 100), layout_only);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_TRUE(one->diagnostics.primary_objective_certified);
}

TEST(SolveRefinedIrregular, AFailureInsideTheSearchIsAnErrorValue) {
  struct Case {
    std::uint64_t at;  // the decoder evaluation count at which the callback fails
    bool out_of_memory;
    std::string text;
  };
  // At construction (count 1) the failure leaves the solve directly; later
  // it leaves the engine's run, which reports its own message.
  for (const Case& c : {Case{1, false, "irregular Refined search failed: boom"},
                        Case{1, true, "irregular Refined search failed: out of memory"},
                        Case{2, false, "irregular Refined search failed: refined worker panicked"}}) {
    IrregularRefinedRequest request;
    request.progress = [c](const IrregularSearchDiagnostics& d) {
      if (d.decoder_evaluations < c.at) return;
      if (c.out_of_memory) throw std::bad_alloc();
      throw std::runtime_error("boom");
    };
    // Two stock types: no target, so the search runs.
    IrregularNestingProject project = poly_refined::test::mixed();
    project.stock.push_back(poly_refined::test::bare_stock("T", 300, 300, 4000));
    auto out = poly_refined::test::solve(project, request);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().message, c.text);
  }
}

TEST(SolveRefinedIrregular, AStoredLayoutSeedsOnlyWhenItValidatesAndIsBetter) {
  // Three 60 x 60 squares on 100 x 100 sheets: one per sheet whatever the
  // order, so the decoder's layout is as good as any stored one.
  const IrregularNestingProject project = poly_refined::test::squares(3, 60, 100);
  auto plain = poly_refined::test::solve(project, {});
  ASSERT_TRUE(plain) << plain.error().message;
  ASSERT_TRUE(plain->baseline);
  IrregularRefinedRequest same;
  same.warm_result = plain->baseline->result;
  auto equal = poly_refined::test::solve(project, same);
  ASSERT_TRUE(equal) << equal.error().message;
  EXPECT_FALSE(equal->diagnostics.external_seed_used);

  IrregularRefinedRequest broken;
  broken.warm_result = plain->baseline->result;
  broken.warm_result->sheets[0].placements.push_back(broken.warm_result->sheets[1].placements[0]);
  broken.warm_result->sheets[0].placements.back().sheet_index = 0;
  broken.warm_result->sheets.erase(broken.warm_result->sheets.begin() + 1);
  auto overlapping = poly_refined::test::solve(project, broken);
  ASSERT_TRUE(overlapping) << overlapping.error().message;
  EXPECT_FALSE(overlapping->diagnostics.external_seed_used);
  EXPECT_EQ(overlapping->refined.result.metrics.used_sheet_count, 3u);
}

TEST(SolveRefinedIrregular, ACancelDuringTheSearchKeepsTheBestLayout) {
  IrregularNestingProject project = poly_refined::test::mixed();
  project.parts[2].quantity = 6;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  IrregularRefinedRequest request;
  request.profile = SolveProfile::Strong;
  request.layout_only = true;
  request.stop.flag = flag;
  request.progress = [flag](const IrregularSearchDiagnostics& d) {
    if (d.decoder_evaluations >= 2) flag->store(true);
  };
  auto out = poly_refined::test::solve(project, request);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->cancelled);
  EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid);
}

}  // namespace
}  // namespace nesting

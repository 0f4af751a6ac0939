// Revalidation, import and ranking of finished layouts.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nesting_core/decoder.hpp"
#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "layout_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Five instances in all, two of A and three of B, which is where the placed count of 5 comes from.
NestingProjectWire small() { return project({stock("s", 100, 100)}, {part("A", 60, 40, 2), part("B", 30, 30, 3)}); }

// Runs the decoder without a layout problem, so the candidate reaches a problem only through
// import or scoring and leaves its counters and cache untouched.
CandidateLayout decoded(const NestingProjectWire& p, DecoderKind kind) {
  auto r = decode_rectangles(p, kind);
  EXPECT_TRUE(r);
  return *r;
}

TEST(CandidateImport, ValidCandidateIsPinnedToItsPositions) {
  auto problem = make_problem(small());
  ASSERT_TRUE(problem);
  CandidateLayout c = decoded(small(), DecoderKind::SkylineBottomLeft);
  c.metrics = {};  // recomputed on import
  auto imported = validate_candidate_layout(*problem, c);
  ASSERT_TRUE(imported);
  const auto& [state, evaluation] = *imported;
  EXPECT_EQ(state.decoder, DecoderKind::SkylineBottomLeft);
  ASSERT_TRUE(state.physical_layout);
  EXPECT_EQ(*state.physical_layout, c.sheets);
  const Placement& first = c.sheets[0].placements[0];
  // The state names parts by index while a candidate names them by instance id, so the id is
  // translated before order and directives can be checked.
  const std::uint64_t index = *problem->part_index(first.part_instance_id);
  EXPECT_EQ(state.order.front(), index);
  // The pin is a gap directive that carries the sheet index and the candidate's own x and y.
  EXPECT_EQ(state.directives[index], PlacementDirective::in_gap(c.sheets[0].sheet_index, 0, first.x, first.y));
  // The metrics were blanked above, so this 5 can only come from the import's own count.
  EXPECT_EQ(evaluation.layout->metrics.placed_part_count, 5u);
  EXPECT_EQ(LayoutProblemProbe::imported_candidates(*problem).load(), 1u);
  // The imported state evaluates from the cache to the candidate's own sheets.
  const LayoutEvaluation again = layout_problem_evaluate(*problem, state);
  EXPECT_EQ(again.layout, evaluation.layout);
  // Zero decoder runs show that the import itself stored the evaluation; a cache miss would have
  // raised this counter.
  EXPECT_EQ(LayoutProblemProbe::decoder_evaluations(*problem).load(), 0u);
  EXPECT_EQ(snapshot_best_candidate(*problem)->sheets, c.sheets);
  // Dropping the pinned sheets leaves the Gap directives to steer the decoder to the same places.
  LayoutState loose = state;
  loose.physical_layout.reset();
  const LayoutEvaluation redecoded = layout_problem_evaluate(*problem, loose);
  ASSERT_TRUE(redecoded.layout);
  EXPECT_EQ(redecoded.layout->metrics.used_sheet_count, evaluation.layout->metrics.used_sheet_count);
}

TEST(CandidateImport, RefusesUnknownStockIncompleteAndForeignLayouts) {
  auto problem = make_problem(small());
  ASSERT_TRUE(problem);
  const CandidateLayout good = decoded(small(), DecoderKind::MaxRectsBssf);

  CandidateLayout unknown_stock = good;
  SheetLayout extra = good.sheets[0];
  // The extra sheet is empty and all five parts stay placed, so the refusal comes from the sheet
  // and not from a missing part.
  extra.stock_type_id = "other";
  extra.sheet_index = 99;
  extra.placements.clear();
  unknown_stock.sheets.push_back(extra);
  EXPECT_FALSE(validate_candidate_layout(*problem, unknown_stock));

  CandidateLayout missing = good;
  const std::string dropped = missing.sheets.back().placements.back().part_instance_id;
  missing.sheets.back().placements.pop_back();
  // The dropped part is listed as unplaced, so every id is still accounted for, yet import demands
  // a layout that places them all.
  missing.unplaced_part_ids.push_back(dropped);
  EXPECT_FALSE(validate_candidate_layout(*problem, missing));
  // Straight to scoring, the uncovered part is caught by the count.
  missing.unplaced_part_ids.clear();
  EXPECT_FALSE(score_candidate_layout(*problem, missing));

  CandidateLayout foreign = good;
  // The number of placements stays right here; only the id is unknown to the problem, which has no
  // part type Z.
  foreign.sheets[0].placements[0].part_instance_id = "Z#1";
  EXPECT_FALSE(score_candidate_layout(*problem, foreign));
}

TEST(CandidateImport, DecoderFollowsTheIdSuffix) {
  auto problem = make_problem(small());
  ASSERT_TRUE(problem);
  CandidateLayout c;
  const std::pair<const char*, DecoderKind> cases[] = {
      {"maxrects_bssf", DecoderKind::MaxRectsBssf},
      {"refined+guillotine_bssf", DecoderKind::GuillotineBssf},
      {"skyline_bottom_left", DecoderKind::SkylineBottomLeft},
      {"maxrects_bssf+packingsolver_native_geometry", DecoderKind::MaxRectsBssf},
      {"physical_geometry", DecoderKind::MaxRectsBssf},
  };
  for (const auto& [id, kind] : cases) {
    // The candidate has no sheets, so the kind is derived from the string alone. An id that names
    // no decoder, such as the last one, falls back to MaxRectsBssf.
    c.decoder = id;
    EXPECT_EQ(state_from_candidate(*problem, c).decoder, kind) << id;
  }
}

TEST(CandidateImport, DefaultStockOrderByCostThenAreaThenId) {
  // A: cost 0, area 100 (key 100); B: cost 50 (key 50); C and D tie on key and area, by id.
  const NestingProjectWire p = project({stock("A", 10, 10), stock("B", 2, 5, 50), stock("D", 20, 10, 200),
                                        stock("C", 10, 20, 200)},
                                       {part("x", 1, 1)});
  // The numbers are positions in the stock list as declared: B is 1, A is 0, and C at 3 goes ahead
  // of D at 2 although D was declared first.
  EXPECT_EQ(default_stock_order(p), (std::vector<std::uint64_t>{1, 0, 3, 2}));
}

TEST(CandidateImport, BestBaselineKeepsTheLaterOnTies) {
  const NestingProjectWire p = small();
  EXPECT_FALSE(best_baseline({}, p, 10, 10));
  std::vector<CandidateLayout> same;
  for (const char* name : {"one", "two", "three"}) {
    CandidateLayout c = decoded(p, DecoderKind::MaxRectsBssf);
    // The project id only labels which of the equal layouts was picked; it takes no part in the
    // comparison.
    c.project_id = name;
    same.push_back(c);
  }
  EXPECT_EQ(best_baseline(same, p, 10, 10)->project_id, "three");
  // An invalid candidate never wins over a valid one.
  same[2].validation.valid = false;
  EXPECT_EQ(best_baseline(same, p, 10, 10)->project_id, "two");
  EXPECT_EQ(compare_candidate_layouts(same[0], same[1], p, 10, 10), std::strong_ordering::equal);
  // Less means better, so the valid layout orders ahead of the invalid one.
  EXPECT_EQ(compare_candidate_layouts(same[0], same[2], p, 10, 10), std::strong_ordering::less);
}

}  // namespace
}  // namespace nesting::rect_refined

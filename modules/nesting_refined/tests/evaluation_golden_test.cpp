// Recorded results of the layout evaluation on fixed orders: a walk of
// states (exchanges, turns and placement directives drawn from a fixed
// generator) under each decoder, with the full result document and the
// objective of every evaluation folded into one hash. The hashes were
// recorded before the evaluation was made cheaper; any change in a layout,
// a cut plan, a metric, a validation or an objective changes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"
#include "layout/hashing.hpp"
#include "nesting_refined/solver.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Evaluates `steps` states of a walk from the identity order under one
// decoder and folds every result into one hash.
std::uint64_t walk_hash(const LayoutProblem& problem, DecoderKind decoder, std::uint64_t steps) {
  const std::uint64_t n = problem.parts().size();
  LayoutState s = plain_state(problem);
  s.decoder = decoder;
  std::uint64_t rng = 12345 + static_cast<std::uint64_t>(decoder);
  const auto next = [&rng] {
    rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
    return rng >> 33;
  };
  std::uint64_t h = kFnvOffsetBasis;
  for (std::uint64_t step = 0; step < steps; ++step) {
    switch (step % 4) {
      case 0: std::swap(s.order[next() % n], s.order[next() % n]); break;
      case 1: {
        const std::uint64_t p = next() % n;
        if (problem.parts()[p].rotation_allowed) s.rotations[p] ^= 1;
        std::swap(s.order[next() % n], s.order[next() % n]);
        break;
      }
      case 2: s.directives[next() % n] = PlacementDirective::on_sheet(next() % 3); break;
      default: {
        const std::uint64_t p = next() % n;
        const std::uint64_t partner = next() % n;
        if (p != partner) s.directives[p] = PlacementDirective::adjacent(partner, static_cast<Side>(next() % 4));
        break;
      }
    }
    const LayoutEvaluation e = layout_problem_evaluate(problem, s);
    const LayoutObjective& o = e.objective;
    for (std::uint64_t v : {o.placed_part_count, o.material_cost_micros, o.used_sheet_count,
                            o.largest_reusable_rect_area, o.reusable_area_score, o.fragmented_waste_area,
                            o.purchased_area, o.waste_area, o.estimated_cut_length, o.pierce_count,
                            o.common_line_length, o.estimated_cut_time_ms, o.estimated_part_perimeter,
                            std::uint64_t{o.valid}, e.failing_part.value_or(~std::uint64_t{0})})
      h = fnv_word(h, v);
    h = e.layout ? fnv1a_bytes(h, solve_result_to_value(*e.layout).dump()) : fnv_word(h, 0);
  }
  return h;
}

TEST(LayoutEvaluationGolden, FixedWalksGiveTheRecordedResults) {
  struct Case {
    std::uint64_t parts;
    DecoderKind decoder;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {40, DecoderKind::MaxRectsBssf, 425037177416265887ULL},
      {40, DecoderKind::SkylineBottomLeft, 16801415860339723284ULL},
      {40, DecoderKind::GuillotineBssf, 16827059782023175298ULL},
      {400, DecoderKind::MaxRectsBssf, 5147556840633507914ULL},
      {400, DecoderKind::SkylineBottomLeft, 11965451750254067116ULL},
      {400, DecoderKind::GuillotineBssf, 5106681918663751674ULL},
  };
  for (const Case& c : cases) {
    auto problem = make_problem(furniture_order(c.parts));
    ASSERT_TRUE(problem);
    EXPECT_EQ(walk_hash(*problem, c.decoder, 24), c.expected)
        << c.parts << " parts, decoder " << decoder_id(c.decoder);
  }
}

// Orders large enough that the decoders keep more than 64 sheets open, so
// that they name the sheets able to take a part from their fit points
// instead of trying every sheet; recorded before that lookup was made
// cheaper.
TEST(LayoutEvaluationGolden, LargeOrderWalksGiveTheRecordedResults) {
  struct Case {
    DecoderKind decoder;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {DecoderKind::MaxRectsBssf, 16322102235802540206ULL},
      {DecoderKind::SkylineBottomLeft, 11945372024572774315ULL},
      {DecoderKind::GuillotineBssf, 13964699521179845690ULL},
  };
  auto problem = make_problem(furniture_order(2500));
  ASSERT_TRUE(problem);
  const LayoutEvaluation first = layout_problem_evaluate(*problem, plain_state(*problem));
  ASSERT_TRUE(first.layout);
  ASSERT_GT(first.layout->sheets.size(), 64u);
  for (const Case& c : cases) {
    EXPECT_EQ(walk_hash(*problem, c.decoder, 8), c.expected) << "decoder " << decoder_id(c.decoder);
  }
}

// The prepared project's geometry check gives the project's own result, for
// accepted and for rejected sheets.
TEST(LayoutEvaluationGolden, PreparedGeometryCheckMatchesTheProjectsOwn) {
  auto problem = make_problem(furniture_order(400));
  ASSERT_TRUE(problem);
  const LayoutEvaluation e = layout_problem_evaluate(*problem, plain_state(*problem));
  ASSERT_TRUE(e.layout);
  std::vector<SheetLayout> sheets = e.layout->sheets;
  const auto own = build_physical_geometry(problem->project(), sheets);
  const auto prepared = build_physical_geometry(problem->prepared(), sheets);
  ASSERT_TRUE(own && prepared);
  EXPECT_EQ(solve_result_to_value(*own).dump(), solve_result_to_value(*prepared).dump());
  ASSERT_GE(sheets[0].placements.size(), 2u);
  sheets[0].placements[1].x = sheets[0].placements[0].x;  // overlaps the first part
  sheets[0].placements[1].y = sheets[0].placements[0].y;
  EXPECT_FALSE(build_physical_geometry(problem->project(), sheets));
  EXPECT_FALSE(build_physical_geometry(problem->prepared(), sheets));
}

// Whole "quick" solves of a furniture order on both roads, seed 1, no time
// limit: the refined layout document, its objective and the run's round and
// evaluation counts folded into one hash, recorded before the sheet search
// and the evaluation were made cheaper.
TEST(LayoutEvaluationGolden, QuickSolvesGiveTheRecordedLayouts) {
  struct Case {
    const char* road;
    bool sheet_search;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"sheet search", true, 10774836851544706068ULL},
      {"engine", false, 5104221669482137643ULL},
  };
  for (const Case& c : cases) {
    RefinedRectangleRequest request;
    request.project = furniture_order(150);
    request.profile = SolveProfile::Quick;
    request.seed = 1;
    request.waste = WasteOptimization{WasteObjective::MinimumMaterial, 10, 10};
    if (!c.sheet_search) request.sheet_search = {};
    auto solved = solve_refined_rectangles(std::move(request));
    ASSERT_TRUE(solved) << c.road;
    EXPECT_EQ(solved->sheet_search_road, c.sheet_search) << c.road;
    const LayoutObjective& o = solved->refined_objective;
    std::uint64_t h = fnv1a_bytes(kFnvOffsetBasis, solve_result_to_value(solved->refined).dump());
    for (std::uint64_t v : {o.placed_part_count, o.used_sheet_count, o.largest_reusable_rect_area,
                            o.reusable_area_score, o.waste_area, o.estimated_cut_length, std::uint64_t{o.valid},
                            solved->summary.rounds, solved->summary.evaluations})
      h = fnv_word(h, v);
    EXPECT_EQ(h, c.expected) << c.road;
  }
}

}  // namespace
}  // namespace nesting::rect_refined

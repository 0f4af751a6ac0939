// The native road of the Refined polygon solve entry end to end: labelled
// validated layouts with the native counters (and, without a time limit,
// tree searches at the profile's size), equal seeds giving equal
// layouts, a cancel during the native search keeping the best layout, and
// the checks a stored layout passes before it seeds the search, and the
// time limit and the cancel flag ending a search over a many-vertex part
// before and after the contact decode beside it ends, and the baseline: the
// contact decoder's own layout when its decode beside the search finished,
// none when the stop came before it could.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>

#include "fixtures.hpp"
#include "native/native_path.hpp"
#include "nesting_common/solver_clock.hpp"
#include "nesting_irregular/candidate_cache.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_refined_irregular/solve.hpp"

namespace nesting {
namespace {

using poly_refined::objective_better;
using poly_refined::summary_of;

constexpr const char* kNativeLabel = "refined_irregular_standard+packingsolver_native_geometry";

TEST(SolveRefinedIrregularNative, ReturnsAValidatedLayoutWithTheNativeCounters) {
  const IrregularNestingProject project = poly_refined::test::mixed();
  IrregularRefinedRequest request;
  request.profile = SolveProfile::Standard;
  request.seed = 5;
  auto out = poly_refined::test::solve(project, request);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->refined.result.decoder, kNativeLabel);
  EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid);
  EXPECT_EQ(out->refined.result.metrics.placed_part_count, 6u);
  ASSERT_TRUE(out->baseline);
  EXPECT_FALSE(objective_better(summary_of(*out->baseline), summary_of(out->refined)));
  const IrregularSearchDiagnostics& d = out->diagnostics;
  EXPECT_TRUE(d.native_geometry_enabled);
  EXPECT_GE(d.native_geometry_candidates, 2u);
  EXPECT_GT(d.native_work_limit, 0u);
  EXPECT_LE(d.native_work_used, d.native_work_limit);
  EXPECT_GE(out->rounds, 1u);
  EXPECT_FALSE(out->cancelled);
  // Without a time limit the run ends on its profile's budgets, so its tree
  // searches take the profile's own size ("standard": 256), where a short
  // limit would cap them for six parts at 32.
  EXPECT_EQ(d.native_width_started, 256u);
}

TEST(SolveRefinedIrregularNative, EqualSeedsGiveEqualLayouts) {
  IrregularNestingProject project = poly_refined::test::mixed();
  project.parts[2].quantity = 4;
  IrregularRefinedRequest request;
  request.profile = SolveProfile::Standard;
  request.seed = 11;
  auto a = poly_refined::test::solve(project, request);
  auto b = poly_refined::test::solve(project, request);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->refined.result, b->refined.result);
  EXPECT_EQ(a->diagnostics.native_geometry_candidates, b->diagnostics.native_geometry_candidates);
  // The runs end on their budgets, so every worker ran its final phase, the
  // same way both times.
  EXPECT_FALSE(a->target_reached);
  EXPECT_GE(a->final_phase.phases, 1u);
  EXPECT_GT(a->final_phase.candidates, 0u);
  EXPECT_EQ(a->final_phase, b->final_phase);
}

TEST(SolveRefinedIrregularNative, ACancelDuringTheNativeSearchKeepsTheBestLayout) {
  IrregularNestingProject project = poly_refined::test::mixed();
  project.parts[2].quantity = 6;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  IrregularRefinedRequest request;
  request.profile = SolveProfile::Strong;
  request.stop.flag = flag;
  // The stop arrives once the native search has built a few states.
  request.progress = [flag](const IrregularSearchDiagnostics& d) {
    if (d.native_geometry_candidates >= 2) flag->store(true);
  };
  auto out = poly_refined::test::solve(project, request);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(out->cancelled);
  EXPECT_EQ(out->refined.result.decoder, "refined_irregular_strong+packingsolver_native_geometry");
  EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid);
  EXPECT_EQ(out->refined.result.metrics.placed_part_count, 11u);
}

TEST(SolveRefinedIrregularNative, APassedDeadlineIsTheCancelledError) {
  IrregularRefinedRequest request;
  request.stop.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto out = poly_refined::test::solve(poly_refined::test::mixed(), request);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "irregular solve cancelled");
}

TEST(SolveRefinedIrregularNative, AStoredLayoutSeedsOnlyWhenValidOfTheSameProjectAndComplete) {
  const IrregularNestingProject project = poly_refined::test::squares(3, 60, 100);
  IrregularRefinedRequest layout_only;
  layout_only.layout_only = true;
  auto plain = poly_refined::test::solve(project, layout_only);
  ASSERT_TRUE(plain) << plain.error().message;
  const IrregularSolveResult good = plain->refined.result;
  ASSERT_TRUE(poly_refined::warm_start_usable(project, good));

  IrregularSolveResult other = good, invalid = good, incomplete = good;
  other.project_id = "another";
  invalid.validation.valid = false;
  incomplete.unplaced_part_ids.push_back(incomplete.sheets.back().placements.back().part_instance_id);
  incomplete.sheets.pop_back();
  incomplete.metrics.placed_part_count -= 1;
  for (const IrregularSolveResult& warm : {other, invalid, incomplete}) {
    EXPECT_FALSE(poly_refined::warm_start_usable(project, warm)) << warm.project_id;
    IrregularRefinedRequest request;
    request.warm_result = warm;
    auto out = poly_refined::test::solve(project, request);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(out->diagnostics.external_seed_used);
    EXPECT_EQ(out->refined.result.metrics.placed_part_count, 3u);
  }
}

// The contact decoder's layout of the project's initial order at its own
// budgets: the decode the native road runs beside its search.
EvaluatedIrregularLayout contact_decode(const IrregularNestingProject& project) {
  auto prepared = prepare_irregular_project(project);
  EXPECT_TRUE(prepared);
  auto cache = build_candidate_geometry_cache(prepared->project(), prepared->geometry());
  EXPECT_TRUE(cache);
  auto decoded = decode_irregular_order(*prepared, initial_irregular_order(*prepared), IrregularDecodeLimits{}, *cache);
  EXPECT_TRUE(decoded);
  return std::move(*decoded);
}

// The mixed order with 30 parts on larger sheets.
IrregularNestingProject more_mixed() {
  IrregularNestingProject p = poly_refined::test::mixed();
  p.stock.front().width = 800;
  p.stock.front().height = 600;
  p.parts[0].quantity = 12;
  p.parts[1].quantity = 10;
  p.parts[2].quantity = 8;
  return p;
}

// Without a limit, and with one an hour away on an order that fits one
// sheet (the search ends once it meets the sheet bound), the decode beside
// the search certainly finishes: its layout is the baseline, with its
// analysis and decode counters.
TEST(SolveRefinedIrregularNative, TheBaselineIsTheContactDecodersLayoutWhenItsDecodeFinishes) {
  struct Case {
    const char* name;
    IrregularNestingProject project;
    std::optional<std::chrono::hours> limit;
  };
  const Case cases[] = {
      {"no limit", poly_refined::test::mixed(), std::nullopt},
      {"an hour", poly_refined::test::squares(2, 40, 100), std::chrono::hours(1)},
      // Over 24 parts the search starts from the empty seed.
      {"no limit, 30 parts", more_mixed(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrregularRefinedRequest request;
    request.seed = 3;
    if (c.limit) request.stop.deadline = std::chrono::steady_clock::now() + *c.limit;
    auto out = poly_refined::test::solve(c.project, request);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(out->baseline);
    const EvaluatedIrregularLayout expected = contact_decode(c.project);
    EXPECT_EQ(out->baseline->result.metrics.placed_part_count, expected.result.metrics.placed_part_count);
    EXPECT_EQ(out->baseline->result.sheets.size(), expected.result.sheets.size());
    EXPECT_EQ(out->baseline->result, expected.result);
    EXPECT_EQ(out->baseline->analysis, expected.analysis);
    EXPECT_EQ(out->baseline->diagnostics.parts_placed, expected.diagnostics.parts_placed);
    EXPECT_FALSE(out->baseline->result.sheets.empty());
    EXPECT_TRUE(validate_irregular_result(c.project, out->baseline->result).valid);
    EXPECT_FALSE(objective_better(summary_of(*out->baseline), summary_of(out->refined)));
  }
}

// A stop raised before the decode beside the search can end (here by the
// first progress report, which the layout problem makes before the decode
// starts) leaves the solve its own layout but no baseline: the search's
// budgeted start is not the decoder's layout.
TEST(SolveRefinedIrregularNative, AStopBeforeTheContactDecodeEndsLeavesNoBaseline) {
  const IrregularNestingProject project = poly_refined::test::mixed();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  IrregularRefinedRequest request;
  request.stop.flag = flag;
  request.stop.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  request.progress = [flag](const IrregularSearchDiagnostics&) { flag->store(true); };
  auto out = poly_refined::test::solve(project, request);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->cancelled);
  EXPECT_FALSE(out->baseline);
  EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid);
  EXPECT_EQ(out->refined.result.metrics.placed_part_count, 6u);
}

// A gear of `teeth` teeth, `half` vertices on each tooth's top (radius 200)
// and as many in each gap (radius 180): a concave ring of teeth × 2 × half
// vertices, about 400 × 400.
PolygonGeometry gear_ring(int teeth, int half) {
  PolygonGeometry g;
  const int n = teeth * 2 * half;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * 3.14159265358979323846 * k / n;
    const double r = (k % (2 * half)) < half ? 200.0 : 180.0;
    g.outer.push_back({200 + std::lround(r * std::cos(a)), 200 + std::lround(r * std::sin(a))});
  }
  return g;
}

// The no-fit lists of a pair of such gears take the native searches
// minutes to build, and the contact decoder beside them a while. The test
// holds the solver clock and chooses when the deadline comes (or the cancel
// flag is raised): once the contact decode has ended, the search stops with
// the layout that decode found; while it is still placing, the decode
// stops too and no road has a layout, which the error says.
TEST(SolveRefinedIrregularNative, AManyVertexPartEndsAtTheTimeLimitOrTheCancel) {
  IrregularNestingProject project;
  project.id = "gear";
  project.kerf = 2;
  project.item_item_clearance = 5;
  project.item_boundary_clearance = 3;
  project.stock = {poly_refined::test::bare_stock("S", 800, 500, 1000)};
  project.parts = {poly_refined::test::part("gear", gear_ring(48, 5), 2, {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}})};
  ASSERT_EQ(std::get<PolygonGeometry>(project.parts[0].geometry).outer.size(), 480u);

  enum class Stop { Deadline, Cancel };
  enum class When { DecodeEnded, DecodePlacing };
  struct Case {
    const char* name;
    Stop stop;
    When when;
  };
  const Case cases[] = {
      {"deadline after the decode", Stop::Deadline, When::DecodeEnded},
      {"cancel after the decode", Stop::Cancel, When::DecodeEnded},
      {"deadline while the decode places", Stop::Deadline, When::DecodePlacing},
      {"cancel while the decode places", Stop::Cancel, When::DecodePlacing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SolverClockHold clock;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    IrregularRefinedRequest request;
    request.profile = SolveProfile::Quick;
    request.seed = 2026;
    request.stop.flag = flag;
    const SolverClock::time_point deadline = clock.now() + std::chrono::seconds(8);
    request.stop.deadline = deadline;
    std::atomic<bool> stopped{false};
    request.activity = [&](const IrregularSearchActivity& a) {
      const bool now = c.when == When::DecodeEnded ? a.contact_decode == ContactDecodeState::Finished
                                                   : a.contact_decode == ContactDecodeState::Running &&
                                                         a.contact_parts_placed >= 1;
      if (!now || stopped.exchange(true)) return;
      if (c.stop == Stop::Deadline)
        clock.advance_to(deadline + std::chrono::seconds(1));
      else
        flag->store(true);
    };
    auto out = poly_refined::test::solve(project, request);
    ASSERT_TRUE(stopped.load());
    if (c.when == When::DecodeEnded) {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid);
      EXPECT_EQ(out->refined.result.metrics.placed_part_count, 2u);
      EXPECT_EQ(out->cancelled, c.stop == Stop::Cancel);
      EXPECT_EQ(out->diagnostics.search_budget_exhausted, c.stop == Stop::Deadline);
    } else {
      ASSERT_FALSE(out) << out->refined.result.metrics.placed_part_count << " parts placed";
      if (c.stop == Stop::Deadline) {
        EXPECT_EQ(out.error().kind, IrregularRefinedError::Kind::NoValidatedLayout);
        EXPECT_TRUE(out.error().message.ends_with("exhausted its time limit")) << out.error().message;
      } else {
        EXPECT_EQ(out.error().kind, IrregularRefinedError::Kind::Cancelled) << out.error().message;
      }
    }
  }
}

}  // namespace
}  // namespace nesting

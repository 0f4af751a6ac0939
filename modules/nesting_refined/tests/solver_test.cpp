// The Refined rectangle solve entry: the road choice and the sheet search's
// items, the profile settings, the portfolio under the native switch, stop
// conditions, a validated, reproducible result never worse than the best
// baseline, the sheet search attached by default, sheets and orders too
// large for the native knapsack taking the engine road (and named with their
// size when handed to the sheet search anyway), and a search whose every
// native fill failed ending with the validated baseline.
#include "nesting_refined/solver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fixtures.hpp"
#include "nesting_core/validation.hpp"
#include "layout/candidate_states.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Large parts last in project order and a shape mix that leaves the decoders room to improve.
NestingProjectWire mixed_project() {
  // Two 70-wide parts cannot share a 100-wide sheet, so each takes its own and leaves a 30 x 100
  // column. A 20 x 90 strip or two 30 x 40 parts fit there, so the order in which a decoder places
  // parts changes the result. There is one stock type and no guillotine rule, so this project
  // qualifies for the sheet search; tests that need the engine road detach the search or alter a
  // copy.
  return project({stock("s", 100, 100)},
                 {part("small", 30, 40, 6, true), part("strip", 20, 90, 3, true), part("big", 70, 100, 2)});
}

// `options` as the request of one solve of the project with the profile and seed.
RefinedRectangleRequest request_for(NestingProjectWire p, SolveProfile profile, std::uint64_t seed,
                                    RefinedRectangleRequest options) {
  // The options come in by value and their own project, profile and seed are overwritten, so one
  // settings object can serve several solves without carrying state from one to the next.
  options.project = std::move(p);
  options.profile = profile;
  options.seed = seed;
  return options;
}

// The engine road for every project (no sheet search attached), unless a
// test attaches one.
RefinedRectangleRequest quiet_settings(bool native = true) {
  RefinedRectangleRequest s;
  // The two tens are the same values that the tests hand to compare_candidate_layouts. They must
  // stay equal, or a test would rank layouts by another measure than the solve did.
  s.waste = WasteOptimization{WasteObjective::MinimumMaterial, 10, 10};
  s.native_enabled = native;
  // An empty callable leaves the solve no sheet search to run, so even a project with one stock
  // type goes to the engine.
  s.sheet_search = {};
  return s;
}

// The options as the job worker gives them: the sheet search attached by default.
RefinedRectangleRequest worker_settings() {
  // Neither sheet_search nor native_enabled is touched here, so tests using these settings depend
  // on the defaults of the request type.
  RefinedRectangleRequest s;
  s.waste = WasteOptimization{WasteObjective::MinimumMaterial, 10, 10};
  return s;
}

// An expected value of nullopt means that the project must not take the sheet search; otherwise
// the whole input is compared, sizes and flags included.
struct InputCase {
  const char* name;
  NestingProjectWire project;
  std::optional<SheetSearchInput> expected;
};

// The cases probe the gate that chooses the road. Several are copies of an earlier project with
// one property changed, so a change to plain, fixed_across or largest_square also alters the cases
// built from it.
TEST(SheetSearchInput, QualifyingProjectsAndTheirItems) {
  NestingProjectWire plain = project({stock("s", 100, 80, 0, Margins{1, 2, 3, 4})},
                                     {part("a", 10, 20, 2, true), part("b", 5, 6, 1, false)});
  // The kerf is added to each part and once to the usable sheet, because n parts in a row need n -
  // 1 cuts between them. Width: 100 - 1 - 2 + 2 = 99; height: 80 - 3 - 4 + 2 = 75; part a grows
  // from 10 x 20 to 12 x 22.
  plain.kerf = 2;
  NestingProjectWire two_stocks = project({stock("s", 100, 80), stock("t", 50, 50)}, {part("a", 10, 20)});
  NestingProjectWire guillotine = project({stock("s", 100, 80)}, {part("a", 10, 20)});
  guillotine.machine.require_guillotine = true;
  NestingProjectWire no_parts = project({stock("s", 100, 80)}, {});
  // The grain of the part runs across that of the stock, so it would have to be turned to match.
  // Rotation is not allowed, so no orientation is left and the project is refused.
  NestingProjectWire fixed_across = project({stock("s", 100, 80)}, {part("a", 10, 20, 1, false)});
  fixed_across.stock[0].grain_direction = GrainDirection::AlongWidth;
  fixed_across.parts[0].grain_direction = GrainDirection::AlongHeight;
  // With rotation allowed, the grain can be matched by turning the part: 10 x 20 becomes 20 x 10,
  // the turned flag is true, and the item is marked as fixed because the grain leaves it that one
  // orientation.
  NestingProjectWire turnable_across = fixed_across;
  turnable_across.parts[0].rotation_allowed = true;
  // The grain already matches here, so the part stays 10 x 20. It is still marked as fixed
  // although rotation is allowed, since turning it would break the grain.
  NestingProjectWire same_grain = fixed_across;
  same_grain.parts[0].grain_direction = GrainDirection::AlongWidth;
  same_grain.parts[0].rotation_allowed = true;
  NestingProjectWire material = project({stock("s", 100, 80)}, {part("a", 10, 20)});
  material.parts[0].material_id = "oak";
  // The shifted value is 2^63 - 1, the largest signed 64-bit number; the kerf of 1 then takes the
  // width to 2^63, just past that range.
  NestingProjectWire huge = project({stock("s", 100, 80)}, {part("a", ~std::uint64_t{0} >> 1, 20)});
  huge.kerf = 1;
  // The side margins take 6 + 6 = 12 from a width of 10. An unsigned subtraction would wrap round
  // to a huge width, so this case has to be caught before it.
  NestingProjectWire margins_too_wide = project({stock("s", 10, 80, 0, Margins{6, 6, 0, 0})}, {part("a", 1, 1)});
  // The native knapsack measures areas in signed 64 bits: 3037000499 is the
  // largest square side whose area fits, and the kerf grows the sheet.
  NestingProjectWire largest_square = project({stock("s", 3'037'000'499, 3'037'000'499)}, {part("a", 10, 20)});
  // The area is 1.6e19, which still fits in unsigned 64 bits but not in signed ones, where the
  // limit is about 9.22e18. The case tells a signed check from an unsigned one.
  NestingProjectWire square_4e9 = project({stock("s", 4'000'000'000, 4'000'000'000)}, {part("a", 10, 20)});
  NestingProjectWire kerf_over = largest_square;
  // One unit of kerf makes the sides 3037000500, whose square is 9223372037000250000, above the
  // signed limit of 9223372036854775807. The check must therefore use the sheet after the kerf is
  // added.
  kerf_over.kerf = 1;
  // The raw sheet is too large, but the margins take 5 + 5 from each side and leave 3037000499.
  // The check must use the usable sheet and not the stock size.
  NestingProjectWire margins_under = project({stock("s", 3'037'000'509, 3'037'000'509, 0, Margins{5, 5, 5, 5})},
                                             {part("a", 10, 20)});
  // The sheet area of 9e18 fits, but five parts of 2.25e18 add up to 1.125e19, which does not.
  // Four such parts would still fit, so it is the sum that decides and not a single part.
  NestingProjectWire part_area_over = project({stock("s", 3'000'000'000, 3'000'000'000)},
                                              {part("a", 1'500'000'000, 1'500'000'000, 5)});

  // In the expected items the four numbers are width, height, copies and a flag that is 1 when the
  // part may not be turned by the search. The list of booleans tells for each item whether it was
  // turned to match the grain.
  const std::vector<InputCase> cases = {
      {"kerf and margins", plain, SheetSearchInput{{{12, 22, 2, 0}, {7, 8, 1, 1}}, {false, false}, 99, 75}},
      {"two stock types", two_stocks, std::nullopt},
      {"guillotine", guillotine, std::nullopt},
      {"no parts", no_parts, std::nullopt},
      {"fixed part across the grain", fixed_across, std::nullopt},
      {"turnable part across the grain", turnable_across, SheetSearchInput{{{20, 10, 1, 1}}, {true}, 100, 80}},
      {"turnable part along the grain", same_grain, SheetSearchInput{{{10, 20, 1, 1}}, {false}, 100, 80}},
      {"material mismatch", material, std::nullopt},
      {"size beyond the native range", huge, std::nullopt},
      {"margins wider than the sheet", margins_too_wide, std::nullopt},
      {"largest square sheet area the native holds", largest_square,
       SheetSearchInput{{{10, 20, 1, 1}}, {false}, 3'037'000'499, 3'037'000'499}},
      {"sheet area beyond the native range", square_4e9, std::nullopt},
      {"kerf grows the sheet area beyond the native range", kerf_over, std::nullopt},
      {"margins bring the sheet area into the native range", margins_under,
       SheetSearchInput{{{10, 20, 1, 1}}, {false}, 3'037'000'499, 3'037'000'499}},
      {"total part area beyond the native range", part_area_over, std::nullopt},
  };
  for (const InputCase& c : cases) EXPECT_EQ(sheet_search_input(c.project), c.expected) << c.name;
}

TEST(RefinedRectanglePlan, QuickSettingsSwitchAtThirteenParts) {
  // Twelve and thirteen parts sit on either side of the switch. The token has neither a flag nor a
  // deadline, so the plan depends on the profile, the part count, the native switch and the seed.
  const refined::RunPlan twelve = refined_rectangle_plan(SolveProfile::Quick, 12, true, StopToken{nullptr, std::nullopt}, 5);
  const refined::RunPlan thirteen = refined_rectangle_plan(SolveProfile::Quick, 13, true, StopToken{nullptr, std::nullopt}, 5);
  EXPECT_EQ(std::make_tuple(twelve.rounds, twelve.neighbour_moves, twelve.signature_prefix_length),
            std::make_tuple(6u, 1u, 2u));
  EXPECT_EQ(std::make_tuple(thirteen.rounds, thirteen.neighbour_moves, thirteen.signature_prefix_length),
            std::make_tuple(8u, 3u, 8u));
  const refined::RunPlan strong = refined_rectangle_plan(SolveProfile::Strong, 13, false, StopToken{nullptr, std::nullopt}, 5);
  EXPECT_EQ(strong.workers, 6u);
  // Each worker gets a thread of its own.
  EXPECT_EQ(refined::worker_thread_limit(strong), 6u);
  EXPECT_EQ(strong.candidate_budget, 960u);
  EXPECT_EQ(strong.first_batch_width, 6u);
  EXPECT_EQ(strong.seed, 5u);
  EXPECT_FALSE(strong.time_limit);
  // A deadline in the token becomes a time limit in whole seconds, counted from the moment the
  // plan is built.
  const refined::RunPlan limited =
      refined_rectangle_plan(SolveProfile::Standard, 13, true, StopToken{nullptr, BudgetClock::now() + std::chrono::seconds(30)}, 5);
  ASSERT_TRUE(limited.time_limit);
  // A little of the 30 seconds has passed by the time the plan reads the clock, so rounding down
  // usually gives 29. Both values are accepted to keep the test independent of timing.
  EXPECT_TRUE(limited.time_limit->seconds == 29 || limited.time_limit->seconds == 30);
}

// Both settings of the native switch go through the same checks, then through a second solve with
// the same seed that must give an equal layout. The sheet search is detached, so this covers the
// engine road.
TEST(SolveRefinedRectangles, ReturnsAValidatedLayoutNoWorseThanTheBestBaselineAndReproducible) {
  for (bool native : {true, false}) {
    auto first = solve_refined_rectangles(request_for(mixed_project(), SolveProfile::Quick, 11, quiet_settings(native)));
    ASSERT_TRUE(first) << describe(first.error());
    const NestingProjectWire p = mixed_project();
    EXPECT_TRUE(validate_nesting_result(p, first->refined).valid);
    // A result of zero or less ranks the first layout no worse than the second. The loop below
    // uses the same rule to show that the reported baseline is the best of the portfolio.
    EXPECT_TRUE(compare_candidate_layouts(first->refined, first->baseline, p, 10, 10) <= 0);
    // With the native switch the portfolio stops at the first decoder that succeeds.
    EXPECT_EQ(first->baselines.size(), native ? 1u : 3u);
    for (const CandidateLayout& b : first->baselines)
      EXPECT_TRUE(compare_candidate_layouts(first->baseline, b, p, 10, 10) <= 0);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix. The rest of the name is left open because it depends on the decoder that made the
    // layout.
    EXPECT_EQ(first->refined.decoder.rfind("refined_quick+", 0), 0u) << first->refined.decoder;
    EXPECT_FALSE(first->sheet_search_road);
    EXPECT_FALSE(first->cancelled);
    // The total also counts the portfolio's own runs, so it can never be below the number of
    // baselines.
    EXPECT_GE(first->decoder_evaluation_total, first->baselines.size());
    EXPECT_EQ(first->refined_objective.used_sheet_count, first->refined.metrics.used_sheet_count);

    auto second = solve_refined_rectangles(request_for(mixed_project(), SolveProfile::Quick, 11, quiet_settings(native)));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->refined, first->refined);
  }
}

TEST(SolveRefinedRectangles, ParallelWorkersGiveTheSameLayoutForTheSameSeed) {
  // The standard profile runs three workers on threads of their own that
  // share the layout problem.
  NestingProjectWire p = mixed_project();
  // Eight small tiles raise the order from 11 parts to 19, which gives the three workers more
  // arrangements to choose between.
  p.parts.push_back(part("tile", 15, 15, 8, true));
  std::optional<CandidateLayout> first;
  for (int run = 0; run < 3; ++run) {
    auto out = solve_refined_rectangles(request_for(p, SolveProfile::Standard, 21, quiet_settings()));
    ASSERT_TRUE(out) << describe(out.error());
    // The first run sets the reference and the later runs must equal it in full, decoder name
    // included, not just in sheet count or score.
    if (!first)
      first = out->refined;
    else
      EXPECT_EQ(out->refined, *first) << "run " << run;
  }
}

// No deadline is set, and that matters: a time limit would stop the search at a point that depends
// on machine load, and equal seeds could then end in different layouts.
TEST(SolveRefinedRectangles, TheSheetSearchGivesTheSameLayoutEveryTimeWithoutATimeLimit) {
  // One stock type: the sheet search, whose strong profile runs six workers that
  // share its memories.
  const NestingProjectWire p = project({stock("s", 120, 100)}, {part("a", 30, 40, 5, true), part("b", 20, 70, 4, true),
                                                                 part("c", 50, 25, 4, true), part("d", 45, 45, 2)});
  std::optional<CandidateLayout> first;
  for (int run = 0; run < 4; ++run) {
    auto out = solve_refined_rectangles(request_for(p, SolveProfile::Strong, 7, worker_settings()));
    ASSERT_TRUE(out) << describe(out.error());
    // Without this check the test would still pass if the project fell back to the engine road,
    // and would say nothing about the sheet search.
    ASSERT_TRUE(out->sheet_search_road);
    if (!first)
      first = out->refined;
    else
      EXPECT_EQ(out->refined, *first) << "run " << run;
  }
}

TEST(SolveRefinedRectangles, ALargerOrderOnTheSheetSearchGivesTheSameLayoutEveryTime) {
  // Sixty single parts of 1 to 10 by 1 to 10 on 10 x 10 sheets, no rotation:
  // long enough a search that workers sharing what they remember and what
  // they may still spend, on threads, made the layout change from run to run.
  static constexpr std::pair<std::uint64_t, std::uint64_t> kSizes[] = {
      {2, 5}, {4, 5}, {5, 1}, {3, 3},  {1, 7},  {7, 10}, {2, 6}, {1, 9}, {3, 4},  {1, 2}, {1, 2}, {9, 4},
      {4, 3}, {10, 6}, {4, 4}, {3, 7}, {7, 7},  {2, 8},  {1, 8}, {6, 3}, {8, 9},  {7, 9}, {8, 6}, {1, 5},
      {5, 8}, {8, 8}, {6, 9}, {5, 1},  {10, 3}, {4, 2},  {5, 8}, {6, 7}, {3, 4},  {3, 3}, {3, 10}, {5, 10},
      {8, 7}, {7, 2}, {10, 8}, {1, 8}, {3, 9},  {4, 8},  {3, 5}, {7, 9}, {9, 8},  {9, 4}, {9, 6}, {8, 7},
      {4, 2}, {2, 1}, {7, 9}, {2, 6},  {4, 7},  {6, 10}, {2, 9}, {9, 5}, {2, 2},  {3, 3}, {10, 3}, {7, 5}};
  std::vector<PartType> parts;
  // Each size becomes a part type with an id of its own, even where sizes repeat: 5 x 1 appears as
  // both i2 and i27. Equal sizes can thus trade places, and such a swap counts as a different
  // layout.
  for (std::size_t i = 0; i < std::size(kSizes); ++i)
    parts.push_back(part("i" + std::to_string(i), kSizes[i].first, kSizes[i].second));
  const NestingProjectWire p = project({stock("s", 10, 10)}, std::move(parts));
  RefinedRectangleRequest settings;
  settings.waste = WasteOptimization{WasteObjective::MinimumMaterial, 0, 0};
  std::optional<CandidateLayout> first;
  for (int run = 0; run < 3; ++run) {
    auto out = solve_refined_rectangles(request_for(p, SolveProfile::Strong, 1, settings));
    ASSERT_TRUE(out) << describe(out.error());
    ASSERT_TRUE(out->sheet_search_road);
    if (!first)
      first = out->refined;
    else
      EXPECT_EQ(out->refined, *first) << "run " << run;
  }
}

// The solve can end without a layout for three separate reasons here: a raised flag, a passed
// deadline and a part that does not fit. Each must keep its own error kind, because callers tell
// them apart by it.
TEST(SolveRefinedRectangles, StopConditionsAndInputErrors) {
  RefinedRectangleRequest cancelled = quiet_settings();
  // The flag is raised before the solve begins, so the stop must be seen before the first decoder;
  // the report counter below confirms that no progress was sent.
  cancelled.stop.flag = std::make_shared<std::atomic<bool>>(true);
  std::uint64_t reports = 0;
  cancelled.progress = std::make_shared<const ProgressSink>(
      [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) { ++reports; });
  auto out = solve_refined_rectangles(request_for(mixed_project(), SolveProfile::Quick, 1, cancelled));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RefinedSolveError::Kind::Cancelled);
  EXPECT_EQ(describe(out.error()), "nesting solve was cancelled before it started");
  EXPECT_EQ(reports, 0u);  // no decoder ran

  RefinedRectangleRequest late = quiet_settings();
  // A deadline one second in the past has expired at the first check, however fast the machine is,
  // so the outcome does not depend on timing.
  late.stop.deadline = BudgetClock::now() - std::chrono::seconds(1);
  out = solve_refined_rectangles(request_for(mixed_project(), SolveProfile::Quick, 1, late));
  ASSERT_FALSE(out);
  // A stop by the deadline before a first layout, never an invalid program.
  EXPECT_EQ(out.error().kind, RefinedSolveError::Kind::TimeLimit);
  EXPECT_EQ(describe(out.error()), "time limit reached before any decoder finished a layout");

  // A 20 x 20 part cannot lie on a 10 x 10 sheet in either orientation, so the portfolio fails.
  // The decoder's own error is kept inside the solve error and supplies its text unchanged.
  out = solve_refined_rectangles(
      request_for(project({stock("s", 10, 10)}, {part("a", 20, 20)}), SolveProfile::Quick, 1, quiet_settings()));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RefinedSolveError::Kind::Decoder);
  EXPECT_EQ(describe(out.error()), describe(out.error().decoder));

  EXPECT_EQ(describe(RefinedSolveError::from_engine("EmptySeeds")), "Refined search failed: EmptySeeds");
}

TEST(SolveRefinedRectangles, ProgressNeverGoesDownAndEndsAtTheTotals) {
  RefinedRectangleRequest s = quiet_settings();
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  s.progress = std::make_shared<const ProgressSink>(
      [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t decoded, std::uint64_t feasible) {
        // Reports can arrive from several engine threads at once, so the vector must be guarded.
        // It is read without the lock further down, after the solve has returned.
        std::lock_guard lock(mutex);
        seen.emplace_back(decoded, feasible);
      });
  auto out = solve_refined_rectangles(request_for(mixed_project(), SolveProfile::Quick, 3, s));
  ASSERT_TRUE(out) << describe(out.error());
  // The first and last entries are checked separately below. With fewer than two reports they
  // would be the same entry, and the baseline could not be told from the end.
  ASSERT_GE(seen.size(), 2u);
  // Reports come from several engine threads; the largest is the final one.
  EXPECT_EQ(seen.front(), std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
  EXPECT_EQ(seen.back(), std::make_pair(out->decoder_evaluation_total, out->feasible_evaluation_total));
  // These bounds hold for each report, whichever thread sent it: none may exceed the final total,
  // and a layout must be evaluated before it can count as feasible.
  for (const auto& [decoded, feasible] : seen) {
    EXPECT_LE(decoded, out->decoder_evaluation_total);
    EXPECT_LE(feasible, decoded);
  }
}

TEST(SolveRefinedRectangles, TheSheetSearchRunsForOneStockTypeAndItsErrorsPassThrough) {
  std::uint64_t calls = 0;
  RefinedRectangleRequest s = quiet_settings();
  s.sheet_search = [&](const SheetSearchCall& call) -> std::expected<SheetSearchResult, RefinedSolveError> {
    ++calls;
    EXPECT_TRUE(call.problem && snapshot_best_candidate(*call.problem));  // the baselines are in the slot
    // Items are grouped by part type: the 11 parts of the mixed project arrive as three items with
    // copy counts.
    EXPECT_EQ(call.input->items.size(), 3u);
    SheetSearchResult o;
    // The numbers differ from one another so that a mix-up between counters would show in the
    // diagnostics.
    o.native.native_knapsack_calls = 4;
    o.native.native_frontier_layers = 9;
    o.recombination_preserved_sheets = 2;
    return o;
  };
  auto out = solve_refined_rectangles(request_for(mixed_project(), SolveProfile::Standard, 1, s));
  ASSERT_TRUE(out) << describe(out.error());
  EXPECT_EQ(calls, 1u);
  EXPECT_TRUE(out->sheet_search_road);
  EXPECT_EQ(out->refined.decoder, "refined_standard+packingsolver_native_geometry");
  EXPECT_EQ(out->diagnostics.native_knapsack_calls, 4u);
  // The 9 frontier layers returned above are not passed on, unlike the 4 knapsack calls and the 2
  // preserved sheets. On this road the field stays 0.
  EXPECT_EQ(out->diagnostics.native_frontier_layers, 0u);
  EXPECT_TRUE(out->diagnostics.native_geometry_enabled);
  EXPECT_EQ(out->diagnostics.recombination_preserved_sheets, 2u);
  EXPECT_TRUE(validate_nesting_result(mixed_project(), out->refined).valid);

  NestingProjectWire two = mixed_project();
  two.stock.push_back(stock("t", 120, 120));
  out = solve_refined_rectangles(request_for(two, SolveProfile::Quick, 1, s));
  ASSERT_TRUE(out);
  EXPECT_EQ(calls, 1u);  // two stock types take the engine road
  EXPECT_FALSE(out->sheet_search_road);

  s.sheet_search = [](const SheetSearchCall&) -> std::expected<SheetSearchResult, RefinedSolveError> {
    return std::unexpected(RefinedSolveError::from_decoder(DecoderError::invalid_layout({"bad sheet"})));
  };
  out = solve_refined_rectangles(request_for(mixed_project(), SolveProfile::Quick, 1, s));
  ASSERT_FALSE(out);
  // The whole decoder error is compared, message list included: an error from the sheet search
  // ends the solve as it is and is not replaced by the baseline.
  EXPECT_EQ(out.error().decoder, DecoderError::invalid_layout({"bad sheet"}));
}

TEST(SolveRefinedRectangles, TheSheetSearchIsAttachedByDefaultAndOnlyQualifyingProjectsTakeIt) {
  ASSERT_TRUE(RefinedRectangleRequest{}.sheet_search);
  NestingProjectWire two = mixed_project();
  two.stock.push_back(stock("t", 120, 120));
  NestingProjectWire guillotine = mixed_project();
  guillotine.machine.require_guillotine = true;
  struct Case {
    const char* name;
    NestingProjectWire project;
    bool sheet_road;
  };
  const std::vector<Case> cases = {
      {"one stock type", mixed_project(), true},
      {"two stock types", two, false},
      {"guillotine cuts", guillotine, false},
  };
  for (const Case& c : cases) {
    std::atomic<std::uint64_t> reports{0};  // the sheet search reports from its worker threads
    // Violations are counted inside the callback and checked once after the solve, so that a
    // failure is reported together with the name of the case.
    std::atomic<std::uint64_t> more_feasible_than_evaluated{0};
    RefinedRectangleRequest s = worker_settings();
    s.progress = std::make_shared<const ProgressSink>(
        [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t evaluated, std::uint64_t feasible) {
          reports.fetch_add(1);
          if (feasible > evaluated) more_feasible_than_evaluated.fetch_add(1);
        });
    auto out = solve_refined_rectangles(request_for(c.project, SolveProfile::Quick, 7, s));
    ASSERT_TRUE(out) << c.name << ": " << describe(out.error());
    // Both roads count what their search evaluated: the sheet search's
    // fills come in as imported layouts, the engine's states are decoded.
    EXPECT_EQ(more_feasible_than_evaluated.load(), 0u) << c.name;
    EXPECT_LE(out->feasible_evaluation_total, out->decoder_evaluation_total) << c.name;
    EXPECT_GT(out->decoder_evaluation_total, 1u) << c.name;
    EXPECT_GT(out->feasible_evaluation_total, 1u) << c.name;
    // The leading 1 stands for the baseline run, which comes before the search and is not in its
    // counters. The total must cover that run, the decoded states and the imported layouts.
    EXPECT_GE(out->decoder_evaluation_total,
              1 + out->counters.decoder_evaluations + out->counters.imported_candidates) << c.name;
    EXPECT_EQ(out->sheet_search_road, c.sheet_road) << c.name;
    EXPECT_TRUE(validate_nesting_result(c.project, out->refined).valid) << c.name;
    EXPECT_TRUE(compare_candidate_layouts(out->refined, out->baseline, c.project, 10, 10) <= 0) << c.name;
    EXPECT_EQ(out->diagnostics.native_geometry_enabled, c.sheet_road) << c.name;
    EXPECT_GE(reports.load(), 2u) << c.name;  // the baseline and the end of the search
    if (c.sheet_road) {
      EXPECT_EQ(out->refined.decoder, "refined_quick+packingsolver_native_geometry");
      // The native work of the fills is reported under its keys.
      EXPECT_GT(out->diagnostics.native_knapsack_calls, 0u);
      EXPECT_GT(out->diagnostics.native_work_limit, 0u);
      EXPECT_LE(out->diagnostics.native_work_used, out->diagnostics.native_work_limit);
      // The call limit is not a separate budget: the diagnostics give the work limit under both
      // keys, so the two must stay equal.
      EXPECT_EQ(out->diagnostics.native_knapsack_call_limit, out->diagnostics.native_work_limit);
      EXPECT_EQ(out->diagnostics.native_subproblem_errors, 0u);
      EXPECT_TRUE(out->oracle_evidence.empty());
      EXPECT_EQ(out->refined_objective.used_sheet_count, out->refined.metrics.used_sheet_count);
      EXPECT_FALSE(out->optimality.search_terminated_early);
    } else {
      EXPECT_EQ(out->refined.decoder.rfind("refined_quick+", 0), 0u) << c.name;
      // The name used on the sheet road also begins with refined_quick+, so the prefix check above
      // cannot tell the roads apart and this second check is needed.
      EXPECT_NE(out->refined.decoder, "refined_quick+packingsolver_native_geometry") << c.name;
      EXPECT_EQ(out->diagnostics.native_knapsack_calls, 0u) << c.name;
    }
  }
}

TEST(SolveRefinedRectangles, SheetsBeyondTheNativeAreaRangeTakeTheEngineRoadWithAValidatedLayout) {
  // The sheet search's native knapsack measures areas in signed 64 bits;
  // an order it cannot hold takes the engine road instead of ending the
  // solve with the knapsack's size check.
  struct SizeCase {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    bool sheet_road;
  };
  // The list steps across the signed area limit at 3037000499 and then up to sides that fit in
  // unsigned 64 bits alone. The 9e18 x 1000 case has sides that each fit in signed 64 bits while
  // their product does not.
  const std::vector<SizeCase> cases = {
      {"ordinary board", 2800, 2070, true},
      {"3e9 x 3e9", 3'000'000'000, 3'000'000'000, true},
      {"largest square the native holds", 3'037'000'499, 3'037'000'499, true},
      {"one more than that", 3'037'000'500, 3'037'000'500, false},
      {"3.1e9 x 3.1e9", 3'100'000'000, 3'100'000'000, false},
      {"4e9 x 4e9", 4'000'000'000, 4'000'000'000, false},
      {"9e18 x 9e18", 9'000'000'000'000'000'000u, 9'000'000'000'000'000'000u, false},
      {"9e18 x 1000", 9'000'000'000'000'000'000u, 1000, false},
      {"largest signed sides", 9'223'372'036'854'775'807u, 9'223'372'036'854'775'807u, false},
      {"1.8e19 x 1.8e19", 18'000'000'000'000'000'000u, 18'000'000'000'000'000'000u, false},
  };
  for (const SizeCase& c : cases) {
    // The parts scale with the sheet: three of a half by a third take 1/2 of its area and four of
    // a quarter by a fifth take 1/5. Together they stay at about 70 percent, so the sheet's area
    // decides the road and not the sum of the parts.
    const NestingProjectWire p =
        project({stock("s", c.width, c.height)},
                {part("a", c.width / 2, c.height / 3, 3, true), part("b", c.width / 4, c.height / 5, 4, true)});
    auto out = solve_refined_rectangles(request_for(p, SolveProfile::Quick, 3, worker_settings()));
    ASSERT_TRUE(out) << c.name << ": " << describe(out.error());
    EXPECT_EQ(out->sheet_search_road, c.sheet_road) << c.name;
    EXPECT_TRUE(validate_nesting_result(p, out->refined).valid) << c.name;
    EXPECT_TRUE(out->refined.unplaced_part_ids.empty()) << c.name;
    EXPECT_TRUE(compare_candidate_layouts(out->refined, out->baseline, p, 10, 10) <= 0) << c.name;
  }

  // A sheet the native holds, with parts whose total area it cannot.
  const NestingProjectWire heavy = project({stock("s", 3'000'000'000, 3'000'000'000)},
                                           {part("a", 1'500'000'000, 1'500'000'000, 5)});
  auto out = solve_refined_rectangles(request_for(heavy, SolveProfile::Quick, 3, worker_settings()));
  ASSERT_TRUE(out) << describe(out.error());
  EXPECT_FALSE(out->sheet_search_road);
  EXPECT_TRUE(validate_nesting_result(heavy, out->refined).valid);
  // Four squares of 1.5e9 fill the 3e9 sheet exactly, two by two, so the fifth needs a second
  // sheet and two is the minimum.
  EXPECT_EQ(out->refined.metrics.used_sheet_count, 2u);
}

TEST(RunNativeSheetSearch, ASheetBeyondTheNativeAreaRangeIsNamedWithItsSize) {
  const NestingProjectWire p = project({stock("door", 4'000'000'000, 4'000'000'000)}, {part("a", 10, 20)});
  const auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  // The input is built by hand because sheet_search_input gives nothing for a sheet of this size.
  // Calling the search directly is what reaches its own size check.
  const SheetSearchInput input{{{10, 20, 1, 1}}, {false}, 4'000'000'000, 4'000'000'000};
  // The call holds plain pointers to the problem and the input, so both locals must outlive it.
  auto out = run_native_sheet_search(SheetSearchCall{problem.get(), &input, SolveProfile::Quick, 1, {}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RefinedSolveError::Kind::Decoder);
  // The size check reports through the decoder error type, so the outer kind is Decoder and the
  // overflow is found one level down.
  EXPECT_EQ(out.error().decoder.kind, DecoderError::Kind::Overflow);
  EXPECT_EQ(describe(out.error()),
            "integer overflow while sizing the native knapsack sheet of stock door: "
            "4000000000 \u00d7 4000000000 is too large");
}

TEST(SolveRefinedRectangles, ASheetSearchWhoseEveryNativeFillFailedEndsWithTheValidatedBaseline) {
  // What the sheet search reports when no native fill succeeded: nothing
  // offered to the best slot, the failures counted, and no error.
  RefinedRectangleRequest s = worker_settings();
  s.sheet_search = [](const SheetSearchCall&) -> std::expected<SheetSearchResult, RefinedSolveError> {
    SheetSearchResult r;
    r.native.native_subproblem_errors = 3;
    // The counters are set while no layout is offered and no error is returned, so the solve has
    // to finish with what its own portfolio found.
    r.native.native_work_limit = 12;
    return r;
  };
  const NestingProjectWire p = mixed_project();
  auto out = solve_refined_rectangles(request_for(p, SolveProfile::Standard, 2, s));
  ASSERT_TRUE(out) << describe(out.error());
  EXPECT_TRUE(out->sheet_search_road);
  EXPECT_TRUE(validate_nesting_result(p, out->refined).valid);
  CandidateLayout refined = out->refined;
  // The solve renames the layout after the profile and the road even when the search improved
  // nothing. The name is put back on a copy, so that the comparison covers the rest of the layout.
  refined.decoder = out->baseline.decoder;
  EXPECT_EQ(refined, out->baseline);
  EXPECT_EQ(out->refined.decoder, "refined_standard+packingsolver_native_geometry");
  // The failures stay visible in the diagnostics although the solve succeeds, so a caller can tell
  // this outcome from a search that ran and found nothing better.
  EXPECT_EQ(out->diagnostics.native_subproblem_errors, 3u);
  EXPECT_EQ(out->diagnostics.native_knapsack_calls, 0u);
}

}  // namespace
}  // namespace nesting::rect_refined

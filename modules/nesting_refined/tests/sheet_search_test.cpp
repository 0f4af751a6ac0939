// The sheet search driver: its refusals, the source-construction settings,
// the engine settings, a whole run on a small project through the flat
// native interface (the best slot keeps a validated layout), a run whose
// deadline has already passed (nothing is searched), the report of a
// search whose every native call failed (the baseline stands), the most
// sheets a plan may use (a stock larger than the part count changes nothing),
// the same outcome whether the seed fills' native calls ran on one thread or
// several, a stop while they run,
// and refused moves that leave their state exactly as it was.
#include "sheet_search/sheet_search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "nesting_core/validation.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"
#include "layout/layout_moves.hpp"
#include "sheet_search/sheet_refill_requests.hpp"
#include "sheet_search/sheet_search_engine.hpp"
#include "sheet_fixtures.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

TEST(SeedFillSettings, ByClassification) {
  using M = SheetFillMode;
  struct Case {
    SeedSwitches switches;
    std::uint64_t queue;
    std::vector<std::pair<M, std::uint64_t>> expected;
  };
  const std::vector<Case> cases = {
      {{true, true, false}, 64, {{M::NarrowCorrection, 64}, {M::SheetKnapsack, 64}}},
      {{true, true, true}, 256, {{M::NarrowCorrection, 64}, {M::WideCorrection, 256}, {M::SheetKnapsack, 256}}},
      {{false, true, true}, 1024, {{M::NarrowCorrection, 64}, {M::WideCorrection, 1024}}},
      {{true, false, true}, 256, {{M::SheetKnapsack, 256}, {M::IteratedCorrection, 128}}},
      {{false, false, true}, 256, {{M::IteratedCorrection, 128}}},
      {{false, false, false}, 256, {}},
  };
  for (const Case& c : cases) {
    SheetSearchSettings s;
    s.native_queue_size = c.queue;
    EXPECT_EQ(seed_fill_settings(c.switches, s), c.expected);
  }
}

TEST(SheetSearchRunPlan, DeadlineBecomesTheTimeBudget) {
  const auto past = sheet_search_run_plan(SolveProfile::Quick, 6, 5, StopToken{nullptr, BudgetClock::now() - std::chrono::seconds(2)});
  ASSERT_TRUE(past.time_limit);
  EXPECT_EQ(*past.time_limit, (refined::RunDuration{0, 0}));
  const auto none = sheet_search_run_plan(SolveProfile::Strong, 6, 5, StopToken{nullptr, std::nullopt});
  EXPECT_FALSE(none.time_limit);
  EXPECT_EQ(none.workers, 6u);
  EXPECT_EQ(none.seed, 5u);
  const auto soon = sheet_search_run_plan(SolveProfile::Standard, 6, 5, StopToken{nullptr, BudgetClock::now() + std::chrono::seconds(30)});
  ASSERT_TRUE(soon.time_limit);
  EXPECT_LE(soon.time_limit->seconds, 30u);
  EXPECT_GE(soon.time_limit->seconds, 28u);
  EXPECT_EQ(sheet_search_run_plan(SolveProfile::Quick, 12, 1, StopToken{nullptr, std::nullopt}).rounds, 6u);
  EXPECT_EQ(sheet_search_run_plan(SolveProfile::Quick, 13, 1, StopToken{nullptr, std::nullopt}).rounds, 8u);
}

std::expected<SheetSearchOutcome, SheetSearchError> run_on(const LayoutProblem& layout,
                                                           std::vector<SheetSearchItem> items,
                                                           SolveProfile profile = SolveProfile::Quick) {
  const auto& project = layout.project();
  return run_sheet_search(layout, std::move(items), std::vector<std::uint8_t>(project.parts.size(), 0),
                          static_cast<std::int64_t>(project.stock[0].width),
                          static_cast<std::int64_t>(project.stock[0].height), profile, 11, StopToken{nullptr, std::nullopt});
}

TEST(RunSheetSearch, SmallProjectKeepsAValidatedBest) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const LayoutObjective baseline = *[&] {
    auto s = validate_candidate_layout(*f.layout, f.baseline);
    return std::optional<LayoutObjective>(s->second.objective);
  }();
  for (SolveProfile profile : {SolveProfile::Quick, SolveProfile::Standard}) {
    auto outcome = run_on(*f.layout, items_of(f.layout->project()), profile);
    ASSERT_TRUE(outcome) << describe(outcome.error());
    EXPECT_FALSE(outcome->all_native_failed);
    EXPECT_FALSE(outcome->native_failure);
    // Nothing was claimed that was not found: the best is no worse than the baseline.
    EXPECT_FALSE(layout_objective_better(baseline, outcome->best_objective));
    ASSERT_TRUE(outcome->best.layout);
    EXPECT_TRUE(validate_nesting_result(f.layout->project(), *outcome->best.layout).valid);
    EXPECT_GE(outcome->report.native_work_limit, outcome->report.native_work_used);
    EXPECT_EQ(outcome->report.native_knapsack_call_limit, outcome->report.native_work_limit);
    auto best = snapshot_best_candidate(*f.layout);
    ASSERT_TRUE(best);
    EXPECT_TRUE(validate_nesting_result(f.layout->project(), *best).valid);
  }
}

// A deadline that has already passed: the driver still answers with the
// validated baseline, and no native search got to expand a node.
TEST(RunSheetSearch, APassedDeadlineReturnsTheBaselineWithoutSearching) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const auto baseline = validate_candidate_layout(*f.layout, f.baseline);
  ASSERT_TRUE(baseline);
  const auto& project = f.layout->project();
  auto outcome = run_sheet_search(*f.layout, items_of(project), std::vector<std::uint8_t>(project.parts.size(), 0),
                                  static_cast<std::int64_t>(project.stock[0].width),
                                  static_cast<std::int64_t>(project.stock[0].height), SolveProfile::Strong, 11,
                                  StopToken{nullptr, BudgetClock::now() - std::chrono::seconds(1)});
  ASSERT_TRUE(outcome) << describe(outcome.error());
  EXPECT_EQ(outcome->report.native_knapsack_nodes, 0u);
  EXPECT_EQ(outcome->report.native_source_constructions, 0u);
  EXPECT_EQ(outcome->best_objective, baseline->second.objective);
  auto best = snapshot_best_candidate(*f.layout);
  ASSERT_TRUE(best);
  EXPECT_TRUE(validate_nesting_result(project, *best).valid);
}

TEST(RunSheetSearch, Refusals) {
  // No validated baseline in the best slot.
  auto empty = make_problem(sheet_project());
  ASSERT_TRUE(empty);
  auto none = run_on(*empty, items_of(empty->project()));
  ASSERT_FALSE(none);
  EXPECT_EQ(describe(none.error()), "validated baseline");
  // A template the native side cannot take fails the classification with its text.
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  auto items = items_of(f.layout->project());
  items[0].width = 0;
  auto bad = run_on(*f.layout, items);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SheetSearchError::Kind::Message);
  EXPECT_EQ(describe(bad.error()), "invalid knapsack item");
}

TEST(SheetLimit, APlanNeverUsesMoreSheetsThanParts) {
  // sheet_project has six part instances.
  const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> cases = {
      {std::nullopt, 6}, {3, 3}, {6, 6}, {50, 6}};
  for (const auto& [quantity, limit] : cases) {
    NestingProjectWire p = sheet_project();
    p.stock[0].available_quantity = quantity;
    SheetFixture f = sheet_fixture(p);
    ASSERT_TRUE(f.sheets);
    EXPECT_EQ(sheet_search_sheet_limit(*f.sheets), limit) << quantity.value_or(0);
  }
}

TEST(RunSheetSearch, AStockLargerThanThePartCountRunsTheSameSeedFillsAsAnUnlimitedOne) {
  // The seed fills target the most sheets a plan may use, and the driver
  // sizes their budget with it: a stock of 50 sheets for eleven parts once
  // asked them for 50 sheets against a budget made for eleven, and every
  // value-correction seed fill was refused.
  std::vector<SheetSearchReport> reports;
  for (const std::optional<std::uint64_t> quantity : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{50}}) {
    // Eleven parts whose plain baseline leaves the search room to work.
    NestingProjectWire p = project({stock("s", 100, 100)}, {part("small", 30, 40, 6, true),
                                                           part("strip", 20, 90, 3, true), part("big", 70, 100, 2)});
    p.stock[0].available_quantity = quantity;
    SheetFixture f = sheet_fixture(p);
    ASSERT_TRUE(f.sheets);
    auto outcome = run_on(*f.layout, items_of(f.layout->project()));
    ASSERT_TRUE(outcome) << describe(outcome.error());
    reports.push_back(outcome->report);
  }
  EXPECT_GT(reports[0].native_source_constructions, 0u);
  EXPECT_EQ(reports[1].native_source_constructions, reports[0].native_source_constructions);
  EXPECT_EQ(reports[1].native_budget_rejections, reports[0].native_budget_rejections);
  EXPECT_EQ(reports[1].native_work_limit, reports[0].native_work_limit);
}

TEST(RunSheetSearch, EveryNativeFailureLeavesTheBaselineStanding) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  EXPECT_FALSE(all_native_searches_failed(*f.sheets));  // nothing ran: no failure
  record_native_failure(*f.sheets, "first failure");
  record_native_failure(*f.sheets, "native text");
  EXPECT_EQ(all_native_searches_failed(*f.sheets), "native text");
  record_count(*f.sheets, SheetCounter::native_knapsack_calls);
  EXPECT_FALSE(all_native_searches_failed(*f.sheets));  // one success is enough
  // Failures counted without a recorded text.
  SheetFixture g = sheet_fixture();
  ASSERT_TRUE(g.sheets);
  record_count(*g.sheets, SheetCounter::native_subproblem_errors);
  EXPECT_EQ(all_native_searches_failed(*g.sheets), "native knapsack failed");
  // The best slot still holds the validated baseline for the solve entry.
  auto best = snapshot_best_candidate(*g.layout);
  ASSERT_TRUE(best);
  EXPECT_TRUE(validate_nesting_result(g.layout->project(), *best).valid);
}

// Every counter and budget figure of a report, in one comparable list.
NamedFigures report_figures(const SheetSearchReport& r) {
  NamedFigures v = sheet_counter_figures(r);
  v.emplace_back("native_knapsack_call_limit", r.native_knapsack_call_limit);
  v.emplace_back("native_work_used", r.native_work_used);
  v.emplace_back("native_work_limit", r.native_work_limit);
  v.emplace_back("repair_candidates_generated", r.repair_candidates_generated);
  v.emplace_back("recombination_candidates_generated", r.recombination_candidates_generated);
  return v;
}

// Cabinet parts on one board: a plain baseline leaves the search room, and
// the quick search's one worker runs two or more seed fills.
NestingProjectWire cabinet_project() {
  return project({stock("board", 1000, 700)},
                 {part("side", 560, 300, 4), part("shelf", 460, 280, 6, true), part("door", 350, 520, 3, true),
                  part("front", 420, 140, 6, true), part("strip", 640, 60, 8, true)});
}

// The seed fills of one step run side by side, their bookkeeping in the
// order of a single thread: the layout, the population and every counter
// of the report are the same whether the native calls ran on one thread or
// on several.
TEST(RunSheetSearch, TheSameResultOnOneNativeThreadOrSeveral) {
  std::vector<SheetSearchOutcome> outcomes;
  for (const std::uint64_t threads : {1u, 4u}) {
    SheetFixture f = sheet_fixture(cabinet_project());
    ASSERT_TRUE(f.sheets);
    const auto& p = f.layout->project();
    auto outcome = run_sheet_search(*f.layout, items_of(p), std::vector<std::uint8_t>(p.parts.size(), 0),
                                    static_cast<std::int64_t>(p.stock[0].width),
                                    static_cast<std::int64_t>(p.stock[0].height), SolveProfile::Quick, 11,
                                    StopToken{nullptr, std::nullopt}, threads);
    ASSERT_TRUE(outcome) << describe(outcome.error());
    ASSERT_TRUE(outcome->best.layout);
    EXPECT_TRUE(validate_nesting_result(p, *outcome->best.layout).valid);
    outcomes.push_back(std::move(*outcome));
  }
  const SheetSearchOutcome& one = outcomes[0];
  const SheetSearchOutcome& several = outcomes[1];
  // Two or more seed fills ran, so the several-thread run answered them side by side.
  ASSERT_GE(one.report.native_source_constructions, 2u);
  EXPECT_EQ(several.best_objective, one.best_objective);
  EXPECT_EQ(solve_result_to_value(*several.best.layout).dump(), solve_result_to_value(*one.best.layout).dump());
  ASSERT_EQ(several.population.size(), one.population.size());
  for (std::size_t i = 0; i < one.population.size(); ++i)
    EXPECT_EQ(sheet_search_fingerprint(several.population[i]), sheet_search_fingerprint(one.population[i])) << i;
  EXPECT_EQ(report_figures(several.report), report_figures(one.report));
  EXPECT_EQ(several.statistics.candidate_evaluations, one.statistics.candidate_evaluations);
  EXPECT_EQ(several.statistics.main_loop_rounds, one.statistics.main_loop_rounds);
  EXPECT_EQ(several.all_native_failed, one.all_native_failed);
  EXPECT_EQ(several.native_failure, one.native_failure);
}

// A stop while the seed fills' native calls run side by side: the search
// ends, and the best it hands back (and the layout problem's best slot) is a
// validated layout no worse than the baseline. Three hundred parts of a
// dozen sizes keep the seed fills busy for seconds, well past the stop.
TEST(RunSheetSearch, AStopDuringTheSideBySideCallsKeepsTheBest) {
  std::vector<PartType> types;
  for (std::uint64_t t = 0; t < 12; ++t)
    types.push_back(part("t" + std::to_string(t), 80 + (t * 37) % 180, 70 + (t * 53) % 190, 25, t % 3 != 0));
  NestingProjectWire order = project({stock("board", 1000, 700)}, types);
  SheetFixture f = sheet_fixture(order);
  ASSERT_TRUE(f.sheets);
  const auto baseline = validate_candidate_layout(*f.layout, f.baseline);
  ASSERT_TRUE(baseline);
  const auto& p = f.layout->project();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::jthread stopper([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flag->store(true);
  });
  auto outcome = run_sheet_search(*f.layout, items_of(p), std::vector<std::uint8_t>(p.parts.size(), 0),
                                  static_cast<std::int64_t>(p.stock[0].width),
                                  static_cast<std::int64_t>(p.stock[0].height), SolveProfile::Quick, 11,
                                  StopToken{flag, std::nullopt}, 4);
  ASSERT_TRUE(outcome) << describe(outcome.error());
  EXPECT_GT(outcome->statistics.cancel_stops, 0u);
  ASSERT_TRUE(outcome->best.layout);
  EXPECT_TRUE(validate_nesting_result(p, *outcome->best.layout).valid);
  EXPECT_FALSE(layout_objective_better(baseline->second.objective, outcome->best_objective));
  auto best = snapshot_best_candidate(*f.layout);
  ASSERT_TRUE(best);
  EXPECT_TRUE(validate_nesting_result(p, *best).valid);
}

TEST(SheetSearchDiagnostics, CopiedUnderTheirKeys) {
  SheetSearchReport r;
  r.native_knapsack_calls = 3;
  r.native_budget_rejections = 4;
  r.native_source_constructions = 5;
  r.recombination_preserved_sheets = 2;
  r.native_work_used = 7;
  r.native_work_limit = 9;
  r.native_knapsack_call_limit = 9;
  AdapterDiagnostics d;
  d.recombination_preserved_sheets = 10;
  add_sheet_search_diagnostics(r, d);
  EXPECT_EQ(d.native_knapsack_calls, 3u);
  EXPECT_EQ(d.native_budget_rejections, 4u);
  EXPECT_EQ(d.native_source_constructions, 5u);
  EXPECT_EQ(d.recombination_preserved_sheets, 12u);
  EXPECT_EQ(d.native_work_used, 7u);
  EXPECT_EQ(d.native_work_limit, 9u);
  EXPECT_EQ(d.native_knapsack_call_limit, 9u);
}

TEST(SheetSearchEngine, OffersOnlyWhatExists) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const SheetSearchEngineProblem engine(*f.sheets);
  auto validated = validate_candidate_layout(*f.layout, f.baseline);
  ASSERT_TRUE(validated);
  SheetSearchState s{validated->first, std::nullopt, validated->second.objective,
                     std::make_shared<const CandidateLayout>(f.baseline),
                     std::make_shared<const std::vector<double>>(f.sheets->base_prices())};
  EXPECT_EQ(engine.operator_kinds(s, {}), sheet_search_neighbourhood(*f.sheets, s));
  auto seeded = engine.seed_states(engine.clone_state(s), {}, {});
  EXPECT_EQ(seeded.evaluations, 0u);
  EXPECT_EQ(seeded.state.layout_state, s.layout_state);
  EXPECT_EQ(seeded.state.layout.get(), s.layout.get());
  EXPECT_EQ(engine.evaluate(s).objective, s.objective);
  EXPECT_EQ(engine.fingerprint(s), sheet_search_fingerprint(s));
}

// Each worker's hooks reach that worker's problem, whatever another thread serves.
TEST(SheetSearchEngine, HooksUseTheProblemOfTheWorkerTheThreadServes) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const auto second = make_sheet_search_problem(*f.layout, f.sheets->items(), f.sheets->flips(), f.sheets->bin_width(),
                                                f.sheets->bin_height(), SolveProfile::Strong, 1, std::nullopt);
  const SheetSearchEngineProblem engine({f.sheets.get(), second.get()});
  const SheetSearchEngineProblem other(*f.sheets);
  EXPECT_EQ(&engine.problem(), f.sheets.get());  // outside a worker: the first
  engine.worker_scope(1);
  EXPECT_EQ(&engine.problem(), second.get());
  EXPECT_EQ(&other.problem(), f.sheets.get());  // another engine keeps its own
  const SheetSearchProblem* seen_elsewhere = nullptr;
  std::thread([&] { seen_elsewhere = &engine.problem(); }).join();
  EXPECT_EQ(seen_elsewhere, f.sheets.get());  // the scope belongs to the thread
  engine.worker_scope(7);                     // no such worker: the first
  EXPECT_EQ(&engine.problem(), f.sheets.get());
  engine.worker_scope(std::nullopt);
  EXPECT_EQ(&engine.problem(), f.sheets.get());
}

// A move that reports it did not apply leaves the state exactly as it was.
TEST(RefusedMoves, LeaveTheStateUnchanged) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 30, 40, 3, false), part("B", 20, 20, 2, true)}));
  ASSERT_TRUE(problem);
  LayoutState state = plain_state(*problem);
  const LayoutEvaluation e = layout_problem_evaluate(*problem, state);
  ASSERT_TRUE(e.layout);
  state.physical_layout = std::make_shared<const std::vector<SheetLayout>>(e.layout->sheets);
  state.directives[1] = PlacementDirective::on_sheet(0);
  const std::vector<SequenceMove> refused = {
      seq::Swap{0, 0},
      seq::Swap{0, 99},
      seq::Relocate{2, 2},
      seq::RelocateBlock{1, 0, 3},
      seq::RelocateBlock{4, 3, 4},
      seq::ToggleRotation{0},  // A may not turn
      seq::Reverse{3, 3},
      seq::ChangeDecoder{state.decoder},
      seq::SwapStockPreference{0, 0},
      seq::PlaceAdjacent{2, 2, false, Side::Left},
      seq::ClearDirective{0},
      seq::EjectionChain{1, 1, 0, std::nullopt},
      seq::Geometry{plan::Compact{99, 0}},
  };
  for (const SequenceMove& move : refused) {
    LayoutState copy = layout_problem_clone_state(state);
    ASSERT_FALSE(layout_problem_construct(*problem, copy, move)) << format_sequence_move(move);
    EXPECT_EQ(copy, state) << format_sequence_move(move);
    EXPECT_EQ(copy.physical_layout.get(), state.physical_layout.get()) << format_sequence_move(move);
  }
}

}  // namespace
}  // namespace nesting::rect_refined

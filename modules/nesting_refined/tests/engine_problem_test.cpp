// An engine run over the layout problem ends in a layout that the
// independent validator accepts and that is no worse than its start; its
// kick rounds repair states and reach the native repair provider at most once.
#include "layout/engine_problem.hpp"
#include "layout/engine_instances.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "fixtures.hpp"
#include "nesting_core/validation.hpp"
#include "layout/evaluation.hpp"
#include "refined_engine/run.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Builds small rectangle projects, evaluates their plain start state as a baseline, and hands that
// state with a run plan to the refined engine. The result is then judged from outside the engine,
// by the independent validator and by comparing objectives with the baseline. Counters kept by the
// run and by the problem show that the operators under test really took part. The last test starts
// no run and only asks the engine problem which operators it offers.
refined::RunPlan short_plan() {
  refined::RunPlan plan;
  plan.rounds = 4;
  plan.pool_capacity = 3;
  plan.neighbour_samples = 3;
  plan.first_batch_width = 2;
  plan.batch_width = 4;
  plan.stagnation_rounds = 2;
  plan.elite_capacity = 8;
  plan.run_mode = refined::RunMode::Independent;
  plan.seed = 7;
  // The plan is bounded by rounds and evaluations and sets no time limit here, so the amount of
  // work asked for does not depend on the speed of the machine.
  plan.evaluation_budget = 400;
  return plan;
}

TEST(LayoutEngineProblem, ShortRunReturnsAValidatedLayoutNoWorseThanItsStart) {
  // Large parts last: the identity order wastes sheets that a better order saves.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("small", 30, 40, 6, true), part("big", 70, 100, 2)}));
  ASSERT_TRUE(problem);
  const LayoutEngineProblem engine_problem(*problem, LayoutEngineSettings{});
  const LayoutState start = plain_state(*problem);
  const LayoutObjective baseline = layout_problem_evaluate(*problem, start).objective;
  ASSERT_TRUE(baseline.valid);

  // The engine gets a single start state, the same one the baseline was taken from, which is what
  // makes the later comparison with the baseline meaningful.
  auto run = refined::run_refined_workers(engine_problem, {start}, short_plan());
  ASSERT_TRUE(run) << describe(run.error());
  const LayoutEvaluation& best = run->best.evaluation;
  ASSERT_TRUE(best.layout);
  const ValidationReport report = validate_nesting_result(problem->project(), *best.layout);
  EXPECT_TRUE(report.valid) << (report.errors.empty() ? "" : report.errors.front());
  // Asks whether the baseline beats the result, not whether the result beats the baseline, so a
  // run that only ties with its start still passes.
  EXPECT_FALSE(layout_objective_better(baseline, best.objective));
  // Evaluating the returned state again ties the two halves of the result together: an evaluation
  // paired with some other state would show up here as soon as their objectives differ.
  EXPECT_EQ(best.objective, layout_problem_evaluate(*problem, run->best.state).objective);
}

// Two big parts can never share a sheet, since 60+60, 60+70 and 70+70 all exceed 100, so the three
// of them need three sheets and the nine small parts have to be arranged around them.
TEST(LayoutEngineProblem, RunWithRecombinationAndRelinkingStaysValidAndNoWorse) {
  // A geometry-aware problem: recombination injects sheets and path
  // relinking walks toward elite layouts.
  auto built = build_layout_problem(project({stock("s", 100, 100)},
                                            {part("small", 30, 40, 9, true), part("big", 60, 70, 3)}),
                                    StopToken{}, nullptr, true, true,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  ASSERT_TRUE(built);
  // A reference into the object held by built, which therefore has to outlive the engine problem
  // and the run.
  const LayoutProblem& problem = **built;
  const LayoutEngineProblem engine_problem(problem, LayoutEngineSettings{});
  const LayoutState start = plain_state(problem);
  const LayoutObjective baseline = layout_problem_evaluate(problem, start).objective;
  ASSERT_TRUE(baseline.valid);

  refined::RunPlan plan = short_plan();
  plan.rounds = 8;
  // Stagnation and kick patience drop to one round, and the rounds double to eight, to give a
  // short run room to reach the operators that wait for stagnation.
  plan.stagnation_rounds = 1;
  plan.kick_patience = 1;
  plan.kick_spread = 3;
  plan.evaluation_budget = 600;
  auto run = refined::run_refined_workers(engine_problem, {start}, plan);
  ASSERT_TRUE(run) << describe(run.error());
  const LayoutEvaluation& best = run->best.evaluation;
  ASSERT_TRUE(best.layout);
  const ValidationReport report = validate_nesting_result(problem.project(), *best.layout);
  EXPECT_TRUE(report.valid) << (report.errors.empty() ? "" : report.errors.front());
  EXPECT_TRUE(best.layout->unplaced_part_ids.empty());
  EXPECT_FALSE(layout_objective_better(baseline, best.objective));
  // Without these two counts the test would also pass for a run that never recombined. The first
  // is counted by the engine loop when it applies the operator, the second by the layout problem
  // when it generates candidates.
  EXPECT_GT(run->statistics.loop.recombination_applications, 0u);
  EXPECT_GT(layout_count(problem, LayoutCounter::recombination_candidates_generated), 0u);
}

// A native repair provider that counts its calls and offers the best layout found so far.
class CountingProvider : public NativeRepairProvider {
 public:
  // Ignores the time limit and the stop flag and answers at once with a copy of the problem's best
  // candidate, or with an error when there is none.
  std::expected<CandidateLayout, std::string> run_native_repair(const LayoutProblem& problem,
                                                                std::chrono::milliseconds, const std::shared_ptr<const std::atomic<bool>>&,
                                                                std::string_view) const override {
    // Counted before the lookup, so a call that ends in the error counts too.
    calls.fetch_add(1);
    std::optional<CandidateLayout> best = snapshot_best_candidate(problem);
    if (!best) return std::unexpected(std::string("no layout yet"));
    return *best;
  }
  // Mutable because the overridden method is const, and atomic so that calls from several threads
  // would each be counted.
  mutable std::atomic<int> calls{0};
};

TEST(LayoutEngineProblem, RunRepairsWithTheNativeProviderAtMostOnce) {
  // A geometry-aware problem whose kick rounds offer the escalated repair,
  // the only one that may call the native repair provider.
  auto built = build_layout_problem(project({stock("s", 100, 100)},
                                            {part("small", 30, 40, 9, true), part("big", 60, 70, 3)}),
                                    StopToken{}, nullptr, true, true,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  ASSERT_TRUE(built);
  auto& problem = *built;
  // The test keeps its own shared pointer so that the count can still be read after the run.
  auto provider = std::make_shared<CountingProvider>();
  problem->set_native_service(provider, std::chrono::milliseconds(250));
  const LayoutEngineProblem engine(*problem, LayoutEngineSettings{});
  const LayoutState start = plain_state(*problem);
  const LayoutObjective baseline = layout_problem_evaluate(*problem, start).objective;

  refined::RunPlan plan;
  plan.rounds = 8;
  plan.pool_capacity = 3;
  plan.neighbour_samples = 3;
  plan.first_batch_width = 2;
  plan.batch_width = 4;
  plan.stagnation_rounds = 1;
  plan.kick_patience = 1;
  // The plan otherwise resembles the one of the recombination test; this switch is what brings the
  // native provider within reach.
  plan.escalated_repair = true;
  plan.elite_capacity = 8;
  plan.run_mode = refined::RunMode::Independent;
  plan.seed = 7;
  plan.evaluation_budget = 600;
  auto run = refined::run_refined_workers(engine, {start}, plan);
  ASSERT_TRUE(run) << describe(run.error());
  EXPECT_GT(run->statistics.loop.repair_applications, 0u);
  EXPECT_GT(layout_count(*problem, LayoutCounter::repair_candidates_generated), 0u);
  // An upper bound only: a run that never calls the provider passes as well, while the repair
  // counts above must be positive.
  EXPECT_LE(provider->calls.load(), 1);
  ASSERT_TRUE(run->best.evaluation.layout);
  const ValidationReport report = validate_nesting_result(problem->project(), *run->best.evaluation.layout);
  EXPECT_TRUE(report.valid) << (report.errors.empty() ? "" : report.errors.front());
  EXPECT_FALSE(layout_objective_better(baseline, run->best.evaluation.objective));
}

TEST(LayoutEngineProblem, OffersTheOperatorsOfItsMoves) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 3)}));
  ASSERT_TRUE(problem);
  const LayoutEngineProblem engine_problem(*problem, LayoutEngineSettings{});
  // The comparison below is between vectors, so it fixes the order of the operators, guided before
  // local, as well as their presence.
  const auto kinds = engine_problem.operator_kinds(plain_state(*problem), {});
  // Without the native layer there are no sheet-plan or rebuild operators.
  EXPECT_EQ(kinds, (std::vector<refined::OperatorKind>{refined::OperatorKind::guided(), refined::OperatorKind::local()}));
}

}  // namespace
}  // namespace nesting::rect_refined

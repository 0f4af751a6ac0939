// The origin of the native problem's candidates: a stagnation hook's
// candidates carry the hook's origin code into their provenance, and an
// engine run over the native problem credits the candidates it takes in
// under their origin and outcome class, not only under their operator.
#include <gtest/gtest.h>

#include <vector>

#include "native/engine_problem.hpp"
#include "refined_engine/batch_candidate.hpp"
#include "native_fixtures.hpp"

namespace nesting::poly_refined {
namespace {

refined::RunPlan credit_plan() {
  refined::RunPlan plan;
  plan.candidate_budget = 24;
  plan.evaluation_budget = 96;
  plan.workers = 1;
  plan.parallelism = refined::Parallelism::sequential();
  plan.run_mode = refined::RunMode::Independent;
  plan.rounds = 6;
  plan.stagnation_rounds = 1;
  plan.pool_capacity = 3;
  plan.seed = 7;
  return plan;
}

TEST(NativeOperatorCredit, RebuildCandidatesCarryTheRebuildOrigin) {
  IrregularNestingProject project = test::mixed();
  for (IrregularPartType& part : project.parts) part.quantity *= 4;
  auto p = test::native_problem(std::move(project));
  ASSERT_TRUE(p);
  auto base = test::baseline_state(*p);
  ASSERT_TRUE(base);
  const NativeEngineProblem engine(*p);
  refined::LocalImproveContext<IrregularObjectiveSummary> ctx;
  ctx.state_fingerprint = irregular_native_fingerprint(*base);
  ctx.state_signature = irregular_native_placement_signature(*base);
  ctx.state_objective = base->objective;
  ctx.budget = 2;
  ctx.exact = true;
  ctx.effort = 32;
  std::vector<refined::BatchCandidate<NativeEngineProblem>> out;
  ASSERT_TRUE(engine.local_improve(*base, out, ctx));
  for (const auto& c : out) {
    ASSERT_TRUE(c.provenance);
    EXPECT_EQ(c.provenance->phase_key, refined::SearchPhase::make(2));
    EXPECT_EQ(c.provenance->producer, refined::OperatorKind::exact());
  }
}

TEST(NativeOperatorCredit, AnEngineRunCountsCandidatesByTheirOrigin) {
  auto p = test::native_problem(test::squares(20, 300));
  ASSERT_TRUE(p);
  auto base = test::baseline_state(*p);
  ASSERT_TRUE(base);
  ASSERT_GE(base->sheets().size(), 2u);
  auto run = run_native_engine(*p, {std::move(*base)}, credit_plan());
  ASSERT_TRUE(run) << run.error();
  const refined::WorkerStatistics& s = run->statistics;

  u64 by_origin = 0;
  for (const auto& [origin, row] : s.phase_rows) by_origin += row.scheduled + row.credited;
  u64 by_class = 0;
  for (const auto& [key, row] : s.phase_class_rows) by_class += row.scheduled + row.credited;
  u64 by_operator = 0;
  for (const auto& [op, row] : s.kind_rows) by_operator += row.scheduled + row.credited;
  EXPECT_GT(by_origin, 0u);
  EXPECT_EQ(by_class, by_origin);  // every origin count has its outcome class
  EXPECT_GE(by_operator, by_origin);
}

}  // namespace
}  // namespace nesting::poly_refined

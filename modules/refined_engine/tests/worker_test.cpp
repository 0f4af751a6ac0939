// Worker set-up, the offer of candidates and the worker finish, on the
// permutation test problem with exact evaluation counting.
#include <gtest/gtest.h>

#include "refined_engine/worker.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined {
namespace {

using testing::PermutationProblem;
using State = PermutationProblem::State;
using Worker = WorkerState<PermutationProblem>;

// Tests that need other settings change the returned plan after derive_run_plan has run and do not
// derive it again, so each change acts as a direct override on an already derived plan.
RunPlan base_plan() {
  RunPlan plan;
  plan.pool_capacity = 4;
  plan.first_batch_width = 6;
  plan.batch_width = 8;
  plan.elite_capacity = 8;
  plan.learning = true;
  return derive_run_plan(plan);
}

// The trailing arguments are the same for every test except the clock value, which is read at each
// call; a test therefore varies just the problem, the start states and the plan.
Worker make_worker(const PermutationProblem& p, const std::vector<State>& seeds, const RunPlan& plan) {
  return init_refined_worker(p, seeds, plan, 0, MonoClock::now(), 99, nullptr);
}

// Fills in the state alone. The evaluation is left as default-constructed, so the cost comparisons
// in the Offer tests cannot rest on a value supplied here.
BatchCandidate<PermutationProblem> candidate(State s) {
  BatchCandidate<PermutationProblem> c;
  c.candidate.state = std::move(s);
  return c;
}

TEST(WorkerInit, ExpandsEveryStartStateAndReportsEvaluationsTruthfully) {
  PermutationProblem p(12);
  const State start = p.start_state();
  State other = start;
  std::swap(other[0], other[5]);
  const Worker w = make_worker(p, {start, other}, base_plan());
  EXPECT_EQ(w.statistics.loop.expansions, 2u);
  // The problem is fresh, so its own counter covers exactly the work of this set-up and can be
  // compared without a baseline.
  EXPECT_EQ(w.statistics.first_evaluations, p.local_evaluation_count());
  EXPECT_GT(w.statistics.first_evaluations, 0u);
  EXPECT_EQ(w.statistics.worker_count, 1u);
  // The population is ordered, the best is its first member.
  ASSERT_FALSE(w.population.empty());
  // 4 is the pool_capacity from base_plan.
  EXPECT_LE(w.population.size(), 4u);
  // Checking neighbours is enough for the whole order; a result of 0 is accepted, so ties may
  // stand side by side.
  for (std::size_t i = 1; i < w.population.size(); ++i)
    EXPECT_TRUE(compare_records(p, w.population[i - 1], w.population[i]) <= 0);
  EXPECT_EQ(w.best.fingerprint, w.population.front().fingerprint);
  // Setting the first best counts as one replacement even with two start states. The later tests
  // build on this baseline of 1.
  EXPECT_EQ(w.statistics.loop.best_replacements, 1u);
  // The archive capacity of 8 exceeds the pool's 4, so no member can be missing from it for lack
  // of room.
  EXPECT_EQ(w.elite.members.size(), w.population.size());
  EXPECT_EQ(w.statistics.loop.new_start_prefixes, distinct_signature_count(w.population));
  for (const auto& m : w.population) EXPECT_TRUE(w.recent_fingerprints.contains(m.fingerprint));
  EXPECT_EQ(w.learning.counters.states_reached, 1u);
}

TEST(WorkerInit, StopInForceKeepsTheFirstStartStateAloneAndCountsOnce) {
  PermutationProblem p(8);
  RunPlan plan = base_plan();
  // The flag is already true when the worker is built, so the stop holds before the first
  // expansion.
  plan.cancel_flag = std::make_shared<std::atomic<bool>>(true);
  State other = p.start_state();
  // The two start states must differ; otherwise a population of one could also come from
  // deduplication.
  std::swap(other[1], other[2]);
  const Worker w = make_worker(p, {p.start_state(), other}, plan);
  EXPECT_EQ(w.statistics.loop.expansions, 0u);
  EXPECT_EQ(p.local_evaluation_count(), 0u);
  ASSERT_EQ(w.population.size(), 1u);
  EXPECT_EQ(w.population[0].state, p.start_state());
  EXPECT_EQ(w.statistics.stop_count, 1u);
  EXPECT_EQ(w.statistics.cancel_stops, 1u);
}

TEST(WorkerInit, ZeroAllowanceScoresAndDeduplicatesTheStartStates) {
  PermutationProblem p(8);
  RunPlan plan = base_plan();
  // A zero width lets set-up finish without local evaluations. The Offer and Finish tests use the
  // same setting to begin with a population of just the start state.
  plan.first_batch_width = 0;
  const Worker w = make_worker(p, {p.start_state(), p.start_state()}, plan);
  EXPECT_EQ(p.local_evaluation_count(), 0u);
  ASSERT_EQ(w.population.size(), 1u);
  EXPECT_EQ(w.population[0].ordinal, 0u);  // the earlier of two equal states stays
  // The second copy matches in fingerprint and in full state, so both duplicate counters rise by
  // one.
  EXPECT_EQ(w.statistics.loop.duplicate_start_fingerprints, 1u);
  EXPECT_EQ(w.statistics.loop.duplicate_start_states, 1u);
}

TEST(WorkerInit, OverrunIsCountedAndTheNextStartStateStopsTheExpansion) {
  PermutationProblem p(8);
  p.set_overrun(true);
  RunPlan plan = base_plan();
  // The first expansion runs past this budget of 3 and is counted as one overrun. The second start
  // state then meets a spent budget, which leaves one expansion and one budget stop.
  plan.evaluation_budget = 3;
  State other = p.start_state();
  std::swap(other[1], other[2]);
  const Worker w = make_worker(p, {p.start_state(), other}, plan);
  EXPECT_EQ(w.statistics.evaluation_limit_overruns, 1u);
  EXPECT_EQ(w.statistics.loop.expansions, 1u);
  EXPECT_EQ(w.statistics.evaluation_budget_stops, 1u);
}

TEST(WorkerInit, ReachedTargetSkipsTheExpansionButKeepsTheState) {
  PermutationProblem p(8);
  // Lower cost is better here, and this target is high enough that the start state already meets
  // it.
  p.set_target(1000000);
  const Worker w = make_worker(p, {p.start_state()}, base_plan());
  EXPECT_EQ(w.statistics.loop.expansions, 0u);
  EXPECT_EQ(w.statistics.stop_count, 0u);  // nothing is noted at set-up
  ASSERT_EQ(w.population.size(), 1u);
}

TEST(WorkerInit, SwitchedOffArchiveAndLearningStayUntouched) {
  PermutationProblem p(8);
  RunPlan plan = base_plan();
  plan.elite_capacity = 0;
  plan.learning = false;
  const Worker w = make_worker(p, {p.start_state()}, plan);
  EXPECT_TRUE(w.elite.members.empty());
  EXPECT_EQ(w.learning.counters, LearningCounters{});
}

TEST(Offer, OnlyStrictlyBetterCandidatesReplaceTheBest) {
  PermutationProblem p(8);
  RunPlan plan = base_plan();
  plan.first_batch_width = 0;
  Worker w = make_worker(p, {p.start_state()}, plan);
  // Copied before any offer, because w.best is replaced below.
  const i64 start_cost = p.objective(w.best.evaluation).cost;

  // Equal objective: nothing changes.
  offer_candidate(w, p, candidate(p.start_state()));
  EXPECT_EQ(w.statistics.loop.best_replacements, 1u);
  EXPECT_EQ(w.elite.members.size(), 1u);

  // Better, then better still: two replacements, both reach the archive.
  State better = p.start_state();
  std::swap(better[0], better[7]);
  State best = better;
  std::swap(best[1], best[6]);
  std::vector<BatchCandidate<PermutationProblem>> two;
  two.push_back(candidate(better));
  two.push_back(candidate(best));
  // The order matters: better comes first, so each of the two beats the best of its moment and the
  // count goes from 1 to 3. With best in front, better would be passed over and the count would
  // end at 2.
  offer_candidates(w, p, std::span<const BatchCandidate<PermutationProblem>>(two));
  EXPECT_EQ(w.statistics.loop.best_replacements, 3u);
  EXPECT_EQ(w.best.state, best);
  EXPECT_EQ(w.best.ordinal, 0u);
  // The start state plus the two improvements, still below the capacity of 8.
  EXPECT_EQ(w.elite.members.size(), 3u);
  EXPECT_LT(p.objective(w.best.evaluation).cost, start_cost);

  // A candidate between the old best and the current one is passed over.
  offer_candidate(w, p, candidate(better));
  EXPECT_EQ(w.statistics.loop.best_replacements, 3u);
}

TEST(Offer, OutcomeCountersFollowTheHintAndCreditFollowsTheProvenance) {
  PermutationProblem p(8);
  RunPlan plan = base_plan();
  plan.first_batch_width = 0;
  Worker w = make_worker(p, {p.start_state()}, plan);
  State better = p.start_state();
  std::swap(better[0], better[7]);
  auto c = candidate(better);
  // The hint needs a value before its tag can be set through the arrow.
  c.candidate.hint = LearningHint{};
  c.candidate.hint->tag = 0;
  CandidateProvenance<PermutationProblem> v;
  v.producer = OperatorKind::random();
  c.provenance = v;
  offer_candidate(w, p, c);
  // With tag 0 the outcome counts as known but not as true.
  EXPECT_EQ(w.statistics.loop.outcome_known, 1u);
  EXPECT_EQ(w.statistics.loop.outcome_known_total, 1u);
  EXPECT_EQ(w.statistics.loop.outcome_true, 0u);
  EXPECT_EQ(w.operators.kind_stats.kind_totals[OperatorKind::random()].credited, 1u);

  State best = better;
  std::swap(best[1], best[6]);
  auto d = candidate(best);  // no hint, no provenance
  offer_candidate(w, p, d);
  // This offer also improves the best, yet without a hint the outcome counters stay put.
  // states_reached does not depend on the hint: 1 from set-up plus 2 improvements gives 3.
  EXPECT_EQ(w.statistics.loop.outcome_known, 1u);
  EXPECT_EQ(w.learning.counters.states_reached, 3u);
}

TEST(Finish, FinalSearchImprovesTheBestAndCountsItsEvaluations) {
  PermutationProblem p(10);
  RunPlan plan = base_plan();
  plan.first_batch_width = 0;
  Worker w = make_worker(p, {p.start_state()}, plan);
  // Read before the finish, so that the difference below isolates the evaluations of the final
  // search.
  const u64 before = p.local_evaluation_count();
  // The worker is moved from here, so all later checks read the outcome.
  const WorkerOutcome<PermutationProblem> o = finish_refined_worker(std::move(w), p);
  EXPECT_EQ(o.statistics.loop.expansions, 1u);
  EXPECT_EQ(o.statistics.third_evaluations, p.local_evaluation_count() - before);
  // One from set-up and one from the final search.
  EXPECT_EQ(o.statistics.loop.best_replacements, 2u);
  EXPECT_LT(p.objective(o.best.evaluation).cost, p.objective_of(p.start_state()).cost);
  // The best joins the population, which stays ordered and cut.
  ASSERT_FALSE(o.population.empty());
  EXPECT_EQ(o.population.front().fingerprint, o.best.fingerprint);
  EXPECT_LE(o.population.size(), plan.pool_capacity);
  EXPECT_EQ(o.statistics.elite_members, 2u);
}

TEST(Finish, ReachedTargetOrStopSkipsOnlyTheFinalSearch) {
  for (const bool target : {true, false}) {
    PermutationProblem p(10);
    RunPlan plan = base_plan();
    plan.first_batch_width = 0;
    Worker w = make_worker(p, {p.start_state()}, plan);
    if (target) {
      // Set after set-up, so the worker was built without a target in force. Unlike set-up, the
      // finish does note a reached target as a stop.
      p.set_target(1000000);
    } else {
      // Goes into the worker's plan, since the local plan was already handed over at set-up.
      w.plan.cancel_flag = std::make_shared<std::atomic<bool>>(true);
    }
    const WorkerOutcome<PermutationProblem> o = finish_refined_worker(std::move(w), p);
    EXPECT_EQ(o.statistics.loop.expansions, 0u);
    EXPECT_EQ(o.statistics.stop_count, 1u);
    EXPECT_EQ(o.statistics.target_stops, target ? 1u : 0u);
    EXPECT_EQ(o.statistics.cancel_stops, target ? 0u : 1u);
    EXPECT_EQ(o.population.size(), 1u);
  }
}

TEST(Finish, BestMissingFromThePopulationIsAppendedBeforeTheCut) {
  PermutationProblem p(10);
  RunPlan plan = base_plan();
  plan.first_batch_width = 0;
  // The start state alone fills this pool, so the better state has to displace it.
  plan.pool_capacity = 1;
  // The plan shares this flag, so storing true later reaches the worker that was built with it.
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  plan.cancel_flag = flag;
  Worker w = make_worker(p, {p.start_state()}, plan);
  State better = p.start_state();
  std::swap(better[0], better[9]);
  offer_candidate(w, p, candidate(better));
  // Raised after the offer to skip the final search, which could otherwise replace better as the
  // best.
  flag->store(true);
  const WorkerOutcome<PermutationProblem> o = finish_refined_worker(std::move(w), p);
  // The population holds the start state, better is appended to make two, and ordering plus the
  // cut to 1 leaves better. Cutting before appending would leave two members.
  ASSERT_EQ(o.population.size(), 1u);
  EXPECT_EQ(o.population[0].state, better);
}

TEST(BestContext, KeepsTheKeysCommonToEveryBest) {
  BestContext ctx;
  PermutationProblem p(6);
  State s = {0, 1, 2, 5, 4, 3};  // keys of positions 0, 1, 2, 4
  update_best_context(p, CandidateRecord<PermutationProblem>{s, p.evaluate(s), 0, 0, 0}, ctx);
  // A position that holds its own index gives the key index + 1, so positions 0, 1, 2, 4 become 1,
  // 2, 3, 5. The first update takes over all keys, since intersecting with the empty context would
  // leave nothing.
  EXPECT_EQ(ctx.keys, (std::vector<u64>{1, 2, 3, 5}));
  State t = {0, 2, 1, 3, 4, 5};  // positions 0, 3, 4, 5
  update_best_context(p, CandidateRecord<PermutationProblem>{t, p.evaluate(t), 0, 0, 0}, ctx);
  // The second state has keys 1, 4, 5, 6; together with 1, 2, 3, 5 that leaves 1 and 5.
  EXPECT_EQ(ctx.keys, (std::vector<u64>{1, 5}));
  EXPECT_EQ(ctx.updates, 2u);
  State none = {5, 4, 3, 2, 1, 0};  // no key: nothing changes
  update_best_context(p, CandidateRecord<PermutationProblem>{none, p.evaluate(none), 0, 0, 0}, ctx);
  // A state without keys is not counted as an update, and skipping it keeps the common keys from
  // being wiped out.
  EXPECT_EQ(ctx.updates, 2u);
}

}  // namespace
}  // namespace nesting::refined

// The worker's final phase on the permutation test problem, extended with a
// local_improve hook; every operator hook records which state it was asked
// about, so the tests see the operators each state received.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include "refined_engine/run.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"
#include "refined_engine_test_support/three_state_worker.hpp"

namespace nesting::refined {
namespace {

using testing::PermObjective;
using testing::PermutationProblem;
using State = PermutationProblem::State;

class FinalProblem : public PermutationProblem {
 public:
  using PermutationProblem::PermutationProblem;
  using Hooks = testing::PermutationHooksWith<Hook::local_improve>;

  struct Log {
    std::mutex lock;
    std::vector<std::pair<u64, std::string>> calls;  // (fingerprint of the state asked about, operator)
    std::vector<LocalImproveContext<PermObjective>> local;
    bool perfect = false;  // the local improvement also hands back the perfect arrangement, whatever the state
    std::shared_ptr<std::atomic<bool>> cancel;  // raised by the first local improvement
  };

  template <class Out>
  bool local_improve(const State& s, Out& out, const LocalImproveContext<PermObjective>& ctx) const {
    record(s, ctx.exact ? "exact" : "local");
    {
      const std::lock_guard<std::mutex> hold(log->lock);
      log->local.push_back(ctx);
    }
    State next = s;
    std::swap(next[0], next[next.size() - 1]);
    for (const State& made : log->perfect ? std::vector<State>{perfect_state(), next} : std::vector<State>{next}) {
      typename Out::value_type c;
      c.candidate.state = made;
      out.push_back(std::move(c));
    }
    if (log->cancel) log->cancel->store(true);
    return true;
  }
  template <class Out, class Objective>
  bool repair(const State& s, Out& out, const KickRepairContext<Objective>& ctx) const {
    record(s, "repair");
    return PermutationProblem::repair(s, out, ctx);
  }
  template <class Out, class Objective>
  bool recombine(const State& a, const State& b, Out& out, const KickPartnerContext<Objective>& ctx) const {
    record(a, "random");
    return PermutationProblem::recombine(a, b, out, ctx);
  }
  template <class Out, class Objective>
  bool path_relink(const State& s, const State& guide, Out& out, const KickPartnerContext<Objective>& ctx) const {
    record(s, "kick");
    return PermutationProblem::path_relink(s, guide, out, ctx);
  }
  PerturbOutcome<State> perturb(State s, u64 strength, u64& rng) const {
    record(s, "guided");
    return PermutationProblem::perturb(std::move(s), strength, rng);
  }

  // Cost 0: the batch's local search leaves it as it is.
  State perfect_state() const {
    State s = start_state();
    for (u64 i = 0; i < s.size(); ++i) s[i] = static_cast<u16>(i);
    return s;
  }

  // Operators asked about each state, by fingerprint.
  std::map<u64, std::set<std::string>> by_state() const {
    std::map<u64, std::set<std::string>> out;
    for (const auto& [fp, op] : log->calls) out[fp].insert(op);
    return out;
  }

  std::shared_ptr<Log> log = std::make_shared<Log>();

 private:
  void record(const State& s, const char* op) const {
    const std::lock_guard<std::mutex> hold(log->lock);
    log->calls.emplace_back(fingerprint(s), op);
  }
};

static_assert(OfferedHooksMatch<FinalProblem>);

using Worker = WorkerState<FinalProblem>;

// No local search in the batches, so what the operators made is what the
// batch hands on; band admission off, so every settled candidate is kept.
RunPlan final_plan() {
  RunPlan plan;
  plan.pool_capacity = 4;
  plan.first_batch_width = 0;
  plan.batch_width = 0;
  plan.neighbour_samples = 8;
  plan.elite_capacity = 8;
  plan.band_admission = false;
  plan.learning = false;
  plan.final_phase = true;
  return derive_run_plan(plan);
}


class Recorder : public OutcomeObserver {
 public:
  void notify(const OutcomeNotice& n) override {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (n.source == 0 && n.phase == 3) final_batch.push_back(n);
  }
  std::vector<OutcomeNotice> final_batch;

 private:
  std::mutex mutex_;
};

TEST(FinalPhaseSchedule, EachStateGetsTheOperatorsTheArchiveTheProbeAndThePlanAllow) {
  struct Case {
    const char* name;
    u64 archive;  // capacity of the elite archive
    u64 random_cap;
    bool exact;
    bool relink_refused;  // an earlier probe found relinking useless
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"everything", 8, 2, true, false, {"random", "local", "exact", "guided", "kick"}},
      {"no archive", 0, 2, true, false, {"local", "exact", "guided"}},
      {"random capped to 0", 8, 0, true, false, {"local", "exact", "guided", "kick"}},
      {"exact off", 8, 2, false, false, {"random", "local", "guided", "kick"}},
      {"relink refused", 8, 2, true, true, {"random", "local", "exact", "guided"}},
      // The probe asks about the best, the archive's only entry: no partner,
      // so no state relinks (the others still recombine with the best).
      {"archive of the best alone", 1, 2, true, false, {"random", "local", "exact", "guided"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalProblem p(12);
    RunPlan plan = final_plan();
    plan.elite_capacity = c.archive;
    plan.random_operator_cap = c.random_cap;
    plan.exact_enabled = c.exact;
    Worker w = testing::three_state_worker(p, plan);
    ASSERT_EQ(w.population.size(), 3u);
    if (c.relink_refused) w.relink_available = RelinkProbe::No;
    std::vector<u64> members;
    for (const auto& m : w.population) members.push_back(m.fingerprint);

    ASSERT_TRUE(run_final_phase(w, p).has_value());
    EXPECT_EQ(w.statistics.loop.final_phases, 1u);
    // Every state is asked for the plain local improvement and for nothing
    // the list leaves out; the operator budget's schedule spreads the rest.
    const auto asked = p.by_state();
    std::set<std::string> all;
    for (u64 fp : members) {
      ASSERT_TRUE(asked.contains(fp));
      EXPECT_TRUE(asked.at(fp).contains("local"));
      EXPECT_TRUE(std::includes(c.expected.begin(), c.expected.end(), asked.at(fp).begin(), asked.at(fp).end()));
      all.insert(asked.at(fp).begin(), asked.at(fp).end());
    }
    EXPECT_EQ(all, c.expected);
    // Every operator the phase ran is booked under the indexed operator's
    // index, apart from the kick round's rows.
    ASSERT_FALSE(w.operators.phase_stats.phase_class_samples.empty());
    for (const auto& [key, samples] : w.operators.phase_stats.phase_class_samples)
      EXPECT_EQ(key.phase.index, kIndexedRepairIndex) << key.phase.tag;
    // The plain operator of local_improve, never the kick round's repair.
    for (const auto& [fp, op] : p.log->calls) EXPECT_NE(op, "repair");
    for (const auto& ctx : p.log->local) {
      EXPECT_EQ(ctx.effort, ctx.exact ? exact_pass_effort(plan, ctx.budget, w.stagnation_count) : 0u);
      EXPECT_LE(ctx.budget, plan.neighbour_samples);
    }
  }
}

TEST(FinalPhaseSchedule, DepthComesFromTheKicksWithoutGainAndStepsFromTheBaseAndThePopulation) {
  struct Case {
    u64 kicks_without_gain;
    u64 depth_limit;
    u64 step_base;
    u64 population;
    u64 level;
    std::optional<u64> hint;
    u64 base;
    u64 spread;
  };
  const std::vector<Case> cases = {
      {0, 4, 2, 3, 0, std::nullopt, 2, 6},
      {1, 4, 2, 3, 1, 2, 2, 6},
      {3, 4, 2, 3, 3, 4, 2, 6},
      {9, 4, 2, 3, 4, 4, 2, 6},
      {9, 1, 2, 3, 1, 2, 2, 6},    // the depth limit bounds the depth
      {0, 4, 0, 3, 0, std::nullopt, 1, 3},  // a base of 0 reads as 1
      {0, 4, 2, 12, 0, std::nullopt, 2, 6},
      {0, 4, 2, 13, 0, std::nullopt, 2, 10},  // 13 states and more spread wider
  };
  FinalProblem p(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kicks_without_gain * 1000 + c.population);
    RunPlan plan = final_plan();
    plan.depth_limit = c.depth_limit;
    plan.final_step_base = c.step_base;
    Worker w = testing::three_state_worker(p, plan);
    w.kick_count = c.kicks_without_gain;
    w.population.resize(1);
    while (w.population.size() < c.population) w.population.push_back(clone_record(p, w.population.front()));
    const KickRound k = prepare_final_round(w, plan);
    EXPECT_TRUE(k.final_pass);
    EXPECT_EQ(k.level, c.level);
    EXPECT_EQ(k.hint, c.hint);
    EXPECT_EQ(k.base, c.base);
    EXPECT_EQ(k.spread, c.spread);
  }
  // One state gets the base and one more step; the evaluation budget of a
  // state is its steps times depth + 1.
  KickRound one;
  one.base = 2;
  one.population = 1;
  EXPECT_EQ(kick_member_base(one, 0), 3u);
}

TEST(FinalPhaseIdentity, CandidatesInheritTheParentsAdmissionUnlessItsTrackingIsSpent) {
  struct Case {
    const char* name;
    CandidateProvenance<FinalProblem> parent;
    bool credit;
    std::optional<u64> identity;
    u8 attempts;
  };
  CandidateProvenance<FinalProblem> own;
  own.admitted_band = 2;
  own.armed = true;
  own.band_identity = 77;
  own.parent_objective = PermObjective{true, 5};
  CandidateProvenance<FinalProblem> spent;  // tracked four times already, no admission of its own
  spent.admitted_band = 1;
  spent.reference_identity = 9;
  spent.reference_objective = PermObjective{true, 1};
  spent.reference_attempts = 4;
  CandidateProvenance<FinalProblem> tracked = spent;  // a better target than its own admission
  tracked.reference_attempts = 2;
  tracked.armed = true;
  tracked.band_identity = 78;
  tracked.parent_objective = PermObjective{true, 50};
  const std::vector<Case> cases = {
      {"own admission", own, true, 77, 1},
      {"tracking spent", spent, true, std::nullopt, 0},
      {"better tracked target", tracked, true, 9, 3},
      {"inheritance off", own, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalProblem p(12);
    RunPlan plan = final_plan();
    plan.credit_candidates = c.credit;
    Worker w = testing::three_state_worker(p, plan);
    w.member_lineage[w.population[0].fingerprint] = c.parent;
    std::vector<BatchCandidate<FinalProblem>> out;
    run_kick_operators(w, p, plan, prepare_final_round(w, plan), 0, out);
    ASSERT_FALSE(out.empty());
    for (const auto& e : out) {
      ASSERT_TRUE(e.provenance.has_value());
      EXPECT_EQ(e.candidate.parent_fingerprint, w.population[0].fingerprint);
      EXPECT_EQ(e.provenance->reference_identity, c.identity);
      EXPECT_EQ(e.provenance->reference_attempts, c.attempts);
    }
  }
}

TEST(FinalPhaseBatch, RepeatsAreDroppedAfterTheBatchAndEverySettledCandidateIsCredited) {
  FinalProblem p(12);
  p.log->perfect = true;  // the same state from every member: evaluated once
  RunPlan plan = final_plan();
  auto recorder = std::make_shared<Recorder>();
  plan.observer = recorder;
  Worker w = testing::three_state_worker(p, plan);
  // The worker has met the perfect arrangement before: it is dropped after the batch.
  const u64 perfect = p.fingerprint(p.perfect_state());
  w.recent_fingerprints.keys.insert(perfect);
  w.recent_fingerprints.queue.push_back(perfect);
  const std::unordered_set<u64, KeyHash> recent = w.recent_fingerprints.keys;
  u64 applied_before = 0;
  for (const auto& [k, row] : w.operators.kind_stats.kind_totals) applied_before += row.applied;

  ASSERT_TRUE(run_final_phase(w, p).has_value());

  const std::vector<OutcomeNotice>& batch = recorder->final_batch;
  ASSERT_FALSE(batch.empty());
  std::unordered_set<u64> in_batch;
  std::unordered_set<u64> fresh;
  for (const OutcomeNotice& n : batch) {
    EXPECT_TRUE(in_batch.insert(n.fingerprint).second);
    if (!recent.contains(n.fingerprint)) fresh.insert(n.fingerprint);
  }
  ASSERT_FALSE(fresh.empty());
  ASSERT_GT(batch.size(), fresh.size());  // the fixture makes repeats
  EXPECT_GT(w.statistics.selection_duplicates, 0u);
  EXPECT_EQ(w.statistics.loop.final_duplicates, batch.size() - fresh.size());
  EXPECT_EQ(w.statistics.loop.kick_repeats, 0u);
  EXPECT_GE(w.statistics.loop.final_candidates, batch.size());

  u64 applied_after = 0;
  for (const auto& [k, row] : w.operators.kind_stats.kind_totals) applied_after += row.applied;
  EXPECT_EQ(applied_after - applied_before, batch.size());

  std::unordered_set<u64> members;
  for (const auto& m : w.population) EXPECT_TRUE(members.insert(m.fingerprint).second);
  EXPECT_LE(w.population.size(), plan.pool_capacity);
}

TEST(FinalPhaseStop, AStopInTheMiddleEndsTheStatesAndKeepsTheBestAndThePopulation) {
  FinalProblem p(12);
  RunPlan plan = final_plan();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  plan.cancel_flag = cancel;
  Worker w = testing::three_state_worker(p, plan);
  const u64 best = w.best.fingerprint;
  const i64 best_cost = w.best.evaluation.objective.cost;
  std::vector<u64> members;
  for (const auto& m : w.population) members.push_back(m.fingerprint);
  p.log->cancel = cancel;

  ASSERT_TRUE(run_final_phase(w, p).has_value());
  // Only the first state was worked on: its first local improvement raised
  // the stop, and no operator ran after it.
  EXPECT_EQ(p.by_state().size(), 1u);
  EXPECT_EQ(p.log->local.size(), 1u);
  EXPECT_EQ(w.statistics.loop.final_phases, 1u);
  // The stopped batch evaluates nothing, and the merge of nothing keeps what was.
  EXPECT_EQ(w.best.fingerprint, best);
  EXPECT_EQ(w.best.evaluation.objective.cost, best_cost);
  std::vector<u64> after;
  for (const auto& m : w.population) after.push_back(m.fingerprint);
  EXPECT_EQ(after, members);
}

TEST(FinalPhaseStop, AStopBeforeThePhaseOrAPlanWithoutItLeavesTheWorkerAsItWas) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    FinalProblem p(12);
    RunPlan plan = final_plan();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    plan.cancel_flag = cancel;
    plan.final_phase = stop;
    Worker w = testing::three_state_worker(p, plan);
    std::vector<u64> before;
    for (const auto& m : w.population) before.push_back(m.fingerprint);
    cancel->store(stop);
    ASSERT_TRUE(run_final_phase(w, p).has_value());
    EXPECT_TRUE(p.log->calls.empty());
    EXPECT_EQ(w.statistics.loop.final_phases, 0u);
    EXPECT_EQ(w.statistics.loop.final_candidates, 0u);
    std::vector<u64> after;
    for (const auto& m : w.population) after.push_back(m.fingerprint);
    EXPECT_EQ(after, before);
  }
}

TEST(FinalPhaseRun, EveryWorkerEndsWithItOnceAndEqualSeedsGiveEqualResults) {
  RunPlan plan = final_plan();
  plan.rounds = 3;
  plan.workers = 2;
  plan.batch_width = 4;
  plan.first_batch_width = 2;
  plan.seed = 99;
  auto run = [&] {
    FinalProblem p(14, 3);
    return run_refined_workers(p, {p.start_state()}, plan);
  };
  const auto a = run();
  const auto b = run();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->statistics.loop.final_phases, 2u);
  EXPECT_EQ(a->best.state, b->best.state);
  EXPECT_EQ(a->statistics.loop.final_candidates, b->statistics.loop.final_candidates);
  EXPECT_EQ(a->statistics.loop.final_duplicates, b->statistics.loop.final_duplicates);
  EXPECT_GT(a->statistics.loop.final_candidates, 0u);
  EXPECT_EQ(a->statistics.loop.exact_applications, 0u);  // the final phase replaces the exact pass
}

}  // namespace
}  // namespace nesting::refined

// The kick round of the main search loop on the permutation test problem:
// kick children already in the worker's recent fingerprints are kept out of
// the selection and counted as kick repeats, and a stop in force when the
// kick round starts skips the whole kick.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "refined_engine/search_loop.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"
#include "refined_engine_test_support/three_state_worker.hpp"

namespace nesting::refined {
namespace {

using testing::PermutationProblem;
using State = PermutationProblem::State;
using Worker = WorkerState<PermutationProblem>;

// Keeps every notice; optionally raises a cancel flag at the first settled
// record of the ordinary second batch (the last service before a kick).
class Recorder : public OutcomeObserver {
 public:
  void notify(const OutcomeNotice& n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notices.push_back(n);
    if (cancel_at_batch_two && n.source == 0 && n.phase == 2) cancel_at_batch_two->store(true);
  }
  // Fingerprints of the settled kick-batch records, in batch order.
  std::vector<u64> kick_batch() const {
    std::vector<u64> out;
    for (const OutcomeNotice& n : notices)
      if (n.source == 0 && n.phase == 3) out.push_back(n.fingerprint);
    return out;
  }
  std::vector<OutcomeNotice> notices;
  std::shared_ptr<std::atomic<bool>> cancel_at_batch_two;

 private:
  std::mutex mutex_;
};

// Band admission off and a plain batch: the settled kick batch is the whole
// batch, so the observer sees exactly the records the filter walks.
RunPlan kick_plan() {
  RunPlan plan;
  plan.pool_capacity = 6;
  plan.first_batch_width = 4;
  plan.batch_width = 4;
  plan.neighbour_samples = 4;
  plan.elite_capacity = 8;
  plan.band_admission = false;
  plan.learning = false;
  return derive_run_plan(plan);
}


std::unordered_set<u64> fingerprints_of(const std::vector<CandidateRecord<PermutationProblem>>& records) {
  std::unordered_set<u64> out;
  for (const auto& r : records) out.insert(r.fingerprint);
  return out;
}

void set_recent(Worker& w, const std::vector<u64>& keys) {
  w.recent_fingerprints.clear();
  for (u64 k : keys)
    if (w.recent_fingerprints.keys.insert(k).second) w.recent_fingerprints.queue.push_back(k);
}

struct KickRun {
  std::vector<u64> batch;  // settled kick batch, in order
  std::unordered_set<u64> population;
  u64 kick_repeats = 0;
  u64 selection_known = 0;  // selection inputs found in the recent fingerprints
};

// One kick round on a fresh worker whose recent fingerprints are exactly `recent`.
// `old_pool` receives the population before the kick, `old_members` that
// with the elite members and the best.
KickRun kick_with_recent(const std::vector<u64>& recent, std::unordered_set<u64>* old_members = nullptr,
                         std::unordered_set<u64>* old_pool = nullptr) {
  PermutationProblem p(12);
  RunPlan plan = kick_plan();
  auto recorder = std::make_shared<Recorder>();
  plan.observer = recorder;
  Worker w = testing::three_state_worker(p, plan);
  w.stagnation_count = plan.stagnation_rounds;
  if (old_pool) *old_pool = fingerprints_of(w.population);
  if (old_members) {
    *old_members = fingerprints_of(w.population);
    for (u64 f : fingerprints_of(w.elite.members)) old_members->insert(f);
    old_members->insert(w.best.fingerprint);
  }
  set_recent(w, recent);
  const u64 known_before = w.statistics.selection_known;
  const auto ok = detail::kick_round(w, p, plan, 0, MemberOperators<PermutationProblem>{});
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(w.statistics.loop.kick_rounds, 1u);
  return KickRun{recorder->kick_batch(), fingerprints_of(w.population), w.statistics.loop.kick_repeats,
                 w.statistics.selection_known - known_before};
}

TEST(KickRoundFilter, RecentChildrenAreKeptOutOfTheSelectionAndCountedAsRepeats) {
  // Reference: with no recent fingerprint nothing is filtered.
  std::unordered_set<u64> old_members;
  const KickRun plain = kick_with_recent({}, &old_members);
  EXPECT_EQ(plain.kick_repeats, 0u);
  ASSERT_GE(plain.batch.size(), 3u);

  // Two kick children the unfiltered selection took into the population
  // (and that are not old members, which the selection would keep anyway).
  std::vector<u64> chosen;
  for (u64 f : plain.batch)
    if (plain.population.count(f) && !old_members.count(f) &&
        std::find(chosen.begin(), chosen.end(), f) == chosen.end() && chosen.size() < 2)
      chosen.push_back(f);
  ASSERT_EQ(chosen.size(), 2u) << "the test needs two admitted kick children";
  const u64 held = static_cast<u64>(std::count_if(plain.batch.begin(), plain.batch.end(), [&](u64 f) {
    return std::find(chosen.begin(), chosen.end(), f) != chosen.end();
  }));
  ASSERT_LT(held, plain.batch.size()) << "some kick child must stay fresh";

  const KickRun filtered = kick_with_recent(chosen);
  EXPECT_EQ(filtered.batch, plain.batch);  // the batch itself does not depend on the set
  EXPECT_EQ(filtered.kick_repeats, held);
  EXPECT_EQ(filtered.selection_known, 0u);  // no held child was among the selection's inputs
  for (u64 f : chosen) EXPECT_FALSE(filtered.population.count(f)) << "a repeated kick child reached the selection";
}

TEST(KickRoundFilter, AllChildrenRecentLeavesTheBatchUnfilteredAndUncounted) {
  std::unordered_set<u64> old_pool;
  const KickRun plain = kick_with_recent({}, nullptr, &old_pool);
  ASSERT_FALSE(plain.batch.empty());
  const KickRun all = kick_with_recent(plain.batch);
  EXPECT_EQ(all.batch, plain.batch);
  EXPECT_EQ(all.kick_repeats, 0u);
  // The whole batch reached the selection: every distinct child that is not
  // a pool member (those come first and make the child a duplicate) was seen
  // there as a recent fingerprint.
  std::unordered_set<u64> distinct_new;
  for (u64 f : plain.batch)
    if (!old_pool.count(f)) distinct_new.insert(f);
  ASSERT_FALSE(distinct_new.empty());
  EXPECT_EQ(all.selection_known, distinct_new.size());
}

// A stop in force at the start of the kick round: no member is kicked and the
// round ends as a kick round without gain.
TEST(KickRoundStop, StopAtTheStartSkipsTheKick) {
  struct Case {
    const char* name;
    bool cancel;       // else the evaluation budget is used up
    u64 kick_count;    // before the round
    u64 expect_count;  // after it
  };
  const RunPlan base = kick_plan();  // kick_patience (the restart limit) is 3
  ASSERT_EQ(base.kick_patience, 3u);
  const Case cases[] = {
      {"cancel, below the limit", true, 0, 1},
      {"budget, below the limit", false, 1, 2},
      {"cancel, limit reached", true, 2, 0},
      {"budget, limit reached", false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermutationProblem p(12);
    RunPlan plan = base;
    Worker w = testing::three_state_worker(p, plan);
    ASSERT_FALSE(w.elite.members.empty());  // a restart would be possible without the stop
    if (c.cancel) {
      plan.cancel_flag = std::make_shared<std::atomic<bool>>(true);
    } else {
      plan.evaluation_budget = evaluation_total(w.statistics);
    }
    w.stagnation_count = plan.stagnation_rounds;
    w.kick_count = c.kick_count;
    const std::vector<u64> population_before = [&] {
      std::vector<u64> v;
      for (const auto& m : w.population) v.push_back(m.fingerprint);
      return v;
    }();
    const u64 rng_before = w.rng;
    const u64 evaluations_before = p.evaluation_count();
    const WorkerStatistics stats_before = w.statistics;

    ASSERT_TRUE(detail::kick_round(w, p, plan, 0, MemberOperators<PermutationProblem>{}).has_value());

    std::vector<u64> population_after;
    for (const auto& m : w.population) population_after.push_back(m.fingerprint);
    EXPECT_EQ(population_after, population_before);
    EXPECT_EQ(w.rng, rng_before);  // no member drew its kick seed
    EXPECT_EQ(p.evaluation_count(), evaluations_before);
    EXPECT_EQ(w.statistics.loop.kick_rounds, 0u);
    EXPECT_EQ(w.statistics.loop.kick_children, 0u);
    EXPECT_EQ(w.statistics.loop.kick_repeats, 0u);
    EXPECT_EQ(w.statistics.loop.kick_round_time, 0u);
    EXPECT_EQ(w.statistics.loop.kick_rounds_without_gain, 1u);
    EXPECT_EQ(w.statistics.restarts, 0u);
    EXPECT_EQ(w.stagnation_count, 0u);
    EXPECT_EQ(w.kick_count, c.expect_count);
    EXPECT_EQ(w.statistics.stop_count, stats_before.stop_count + 1);
    EXPECT_EQ(w.statistics.cancel_stops, c.cancel ? 1u : 0u);
    EXPECT_EQ(w.statistics.evaluation_budget_stops, c.cancel ? 0u : 1u);
  }
}

// The same inside the loop: the cancel flag goes up while the second batch of
// a round without gain is settled, so the stop is first seen by the kick round;
// the next round head then ends the loop.
TEST(KickRoundStop, StopSeenFirstByTheKickRoundEndsTheLoopAtTheNextRoundHead) {
  PermutationProblem p(12);
  RunPlan plan = kick_plan();
  plan.stagnation_rounds = 1;
  plan.rounds = 10;
  auto recorder = std::make_shared<Recorder>();
  recorder->cancel_at_batch_two = std::make_shared<std::atomic<bool>>(false);
  plan.observer = recorder;
  plan.cancel_flag = recorder->cancel_at_batch_two;
  // Only the optimum: no round can improve, so round 0 is followed by a kick.
  State optimum(12);
  for (u16 i = 0; i < 12; ++i) optimum[i] = i;
  Worker w = init_refined_worker(p, {optimum}, plan, 0, MonoClock::now(), 31, nullptr);
  ASSERT_EQ(p.objective(w.best.evaluation).cost, 0);

  ASSERT_TRUE(refined_worker_search(w, p, 10).has_value());
  ASSERT_TRUE(plan.cancel_flag->load()) << "the second batch settled nothing with a provenance";
  EXPECT_EQ(w.statistics.main_loop_rounds, 1u);
  EXPECT_EQ(w.statistics.loop.kick_rounds, 0u);
  EXPECT_EQ(w.statistics.loop.kick_children, 0u);
  EXPECT_EQ(w.statistics.loop.kick_rounds_without_gain, 1u);
  EXPECT_EQ(w.stagnation_count, 0u);
  EXPECT_EQ(w.kick_count, 1u);
  EXPECT_EQ(w.round, plan.rounds);
  EXPECT_EQ(w.statistics.cancel_stops, 1u);
  EXPECT_TRUE(recorder->kick_batch().empty());
}

}  // namespace
}  // namespace nesting::refined

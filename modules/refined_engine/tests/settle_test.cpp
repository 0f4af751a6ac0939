// Settling candidate batches (bookings, band rule, observations, observer)
// and stamping entries with their origin and reference objective.
#include <gtest/gtest.h>

#include <mutex>

#include "refined_engine/settle.hpp"
#include "refined_engine/stamping.hpp"

namespace nesting::refined {
namespace {

// Cost and id are independent, so a test can give two states the same cost and still keep them
// apart by their fingerprints.
struct Costed {
  i64 cost = 0;
  u64 id = 0;
};

// Lower cost is better; the improvement of a over b is b - a.
struct CostProblem {
  using State = Costed;
  using Objective = i64;
  using Hooks = OptionalHooks<Hook::objective_delta>;
  struct Evaluation {
    i64 cost;
  };
  struct Move {
    OperatorKind op;
  };
  u64 instance_signature() const { return 2; }
  // Hands the state back as it came, since the tests here settle finished candidates and run no
  // search.
  SeedOutcome<State> seed_states(State s, const SeedLimits&, const SeedContext&) const { return {s, {}, 0, {}}; }
  Evaluation evaluate(const State& s) const { return {s.cost}; }
  Objective objective(const Evaluation& e) const { return e.cost; }
  // Strict comparison: a candidate that equals its parent is not better.
  bool objective_better(i64 a, i64 b) const { return a < b; }
  // Positive for a gain and negative for a worsening. Cost 4 against 10 gives 6, while 25 against
  // 10 gives -15, a worsening of 15 in the band tests.
  std::optional<i64> objective_delta(const i64& a, const i64& b) const { return b - a; }
  u64 fingerprint(const State& s) const { return s.id; }
  // The xor keeps this signature different from the fingerprint of the same state; the length
  // argument has no effect.
  u64 prefix_signature(const State& s, u64) const { return s.id ^ 0x5500; }
  State clone_state(const State& s) const { return s; }
  std::vector<i64> elite_key(const State& s) const { return {s.cost}; }
  std::array<i64, 3> selection_features(const State&) const { return {0, 0, 0}; }
  std::vector<OperatorKind> operator_kinds(const State&, const std::vector<Move>&) const { return {}; }
};

// One constant instance can serve all tests because the problem has no data members.
const CostProblem kP;
using Result = BatchResult<CostProblem>;

// A candidate of cost `cost` whose parent had `parent` and whose start had `start`.
Result made(u64 id, i64 parent, i64 start, i64 cost, u8 status = 0) {
  Result r;
  r.status = status;
  r.entry.candidate.state = Costed{cost, id};
  // The parent's fingerprint differs from the candidate's own id, so each candidate made here
  // counts as changed.
  r.entry.candidate.parent_fingerprint = 1000 + id;
  CandidateProvenance<CostProblem> v;
  v.parent_objective = parent;
  v.start_objective = start;
  v.producer = OperatorKind::local();
  v.phase_key = SearchPhase::make(2);
  v.step_size = 3;
  r.entry.provenance = v;
  return r;
}

// These quantiles serve as the limits of the bands. A worsening of 15 fits band 1, which reaches
// up to 20, and one of 50 needs band 3, which reaches up to 60.
void fill_window(OperatorBudget& b) {
  for (i64 v = 10; v <= 80; v += 10) push_recent_outcome(b.recent_outcomes, v);  // q25 20, q50 40, q75 60, q90 70
}

TEST(Settle, StatusTwoIsDroppedSilently) {
  // Cost 1 against a parent of 5 would be a clear gain, so a booking made despite status 2 would
  // show in the budget or the model.
  std::vector<Result> batch{made(1, 5, 5, 1, 2), made(2, 5, 5, 1, 2)};
  OperatorBudget budget;
  WorkerStatistics stats;
  LearningModel model = new_learning_model(10);
  SettleArgs args;
  args.learning = &model;
  apply_scheduled_operator(kP, batch, args, budget, stats);
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(budget.kind_stats.kind_totals.empty());
  // Compared with a fresh model of the same size, which shows that no counter or weight has moved.
  EXPECT_EQ(model, new_learning_model(10));
}

TEST(Settle, NoProvenanceStaysAndBooksNothing) {
  Result r;
  r.entry.candidate.state = Costed{3, 7};
  r.entry.candidate.parent_fingerprint = 9;
  r.entry.pending_outcome = BatchOutcome{};
  r.entry.pending_outcome->items.push_back(BatchItem{});
  // The copy names its own id, 7, as its parent, so its outcome is Unchanged. The original has id
  // 7 and parent 9 and is Changed.
  Result same = r;
  same.entry.candidate.parent_fingerprint = 7;
  std::vector<Result> batch{r, same};
  OperatorBudget budget;
  WorkerStatistics stats;
  apply_scheduled_operator(kP, batch, SettleArgs{}, budget, stats);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_TRUE(budget.kind_stats.kind_totals.empty());
  // Settling moves the pending outcome to the end of the observations and fills in its effect.
  // std::get throws if the last observation is of another kind.
  const auto& o1 = std::get<BatchOutcome>(batch[0].entry.candidate.observations.back());
  const auto& o2 = std::get<BatchOutcome>(batch[1].entry.candidate.observations.back());
  EXPECT_EQ(o1.outcome, BatchEffect::Changed);
  EXPECT_EQ(o2.outcome, BatchEffect::Unchanged);
  EXPECT_FALSE(batch[0].entry.pending_outcome);
}

TEST(Settle, BookingsAndObservations) {
  // The first candidate beats both its parent (4 against 10) and its start (4 against 8). The
  // second only equals its parent at 10, though it beats its start of 12.
  std::vector<Result> batch{made(1, 10, 8, 4), made(2, 10, 12, 10, 1)};
  OperatorBudget budget;
  WorkerStatistics stats;
  PhaseWindow window;
  SettleArgs args;
  args.band_switch = false;
  args.phase_window = &window;
  apply_scheduled_operator(kP, batch, args, budget, stats);
  ASSERT_EQ(batch.size(), 1u);  // band switch off: only status 0 stays
  const auto& kind = budget.kind_stats.kind_totals[OperatorKind::local()];
  EXPECT_EQ(kind, (OperatorKindStats{2, 1, 1, 0, 0}));
  const auto& ph = budget.phase_stats.phase_totals[SearchPhase::make(2)];
  // Both candidates are booked, although the second one is then removed from the batch for its
  // status 1.
  EXPECT_EQ(ph.evaluated, 2u);
  EXPECT_EQ(ph.changed, 2u);
  // Only the gain 10 - 4 = 6 is kept. The second candidate's gain over its parent is 0 and leaves
  // no entry.
  EXPECT_EQ(budget.recent_outcomes.outcomes, (std::deque<i64>{6}));
  EXPECT_EQ(window, (PhaseWindow{2, 6}));
  const auto& obs = batch[0].entry.candidate.observations;
  ASSERT_EQ(obs.size(), 2u);
  // With neither an observer nor a learning model in the arguments, the outcomes stay with the
  // candidate, first the one against the parent and then the one against the start.
  EXPECT_EQ(std::get<CandidateOutcome>(obs[0]).origin, CandidateOrigin::BeatParent);
  EXPECT_EQ(std::get<CandidateOutcome>(obs[1]).origin, CandidateOrigin::BeatReference);
}

TEST(Settle, BandRuleWithoutQuantilesAndForBetterCandidates) {
  // The first candidate gains 2 and the second worsens by 20. The budget has no past outcomes, so
  // there is no quantile to measure that worsening against and it passes without a band.
  std::vector<Result> batch{made(1, 10, 10, 8), made(2, 10, 10, 30)};
  // Gives the better candidate a standing admission. Since it now beats its parent it needs none,
  // and settling must clear it.
  batch[0].entry.provenance->armed = true;
  batch[0].entry.provenance->admitted_band = 2;
  batch[0].entry.provenance->band_identity = 4;
  OperatorBudget budget;
  WorkerStatistics stats;
  apply_scheduled_operator(kP, batch, SettleArgs{}, budget, stats);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_FALSE(batch[0].entry.provenance->armed);
  EXPECT_FALSE(batch[0].entry.provenance->band_identity);
  EXPECT_FALSE(batch[1].entry.provenance->admitted_band);
  EXPECT_EQ(stats.band_rejections, 0u);
}

TEST(Settle, EscalationLotteryAtBandZero) {
  // The budget lives outside the loop because it carries the escalation counter from one batch to
  // the next.
  OperatorBudget budget;
  fill_window(budget);
  budget.current_band = 0;
  WorkerStatistics stats;
  SettleArgs args;
  int admitted = 0;
  // A worsening of 15 needs band 1 while the current band is 0. The first seven tries are rejected
  // and the eighth, i = 7, is let in one band higher and marked as escalated.
  for (int i = 0; i < 8; ++i) {
    std::vector<Result> batch{made(1, 10, 10, 25)};  // worsening 15 <= q25
    apply_scheduled_operator(kP, batch, args, budget, stats);
    if (!batch.empty()) {
      ++admitted;
      EXPECT_EQ(i, 7);
      EXPECT_TRUE(batch[0].entry.provenance->escalated);
      EXPECT_EQ(batch[0].entry.provenance->admitted_band, 1);
    }
  }
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(stats.band_rejections, 7u);
  // Phase 3 starts one band higher, at 0 + 1 = 1. The same candidate now passes by the ordinary
  // rule, so it is not marked as escalated.
  args.phase = 3;
  std::vector<Result> batch{made(1, 10, 10, 25)};
  apply_scheduled_operator(kP, batch, args, budget, stats);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_FALSE(batch[0].entry.provenance->escalated);
  EXPECT_EQ(batch[0].entry.provenance->admitted_band, 1);
  // No target was set in the arguments, and 200000 ppm, or 20 percent, stands. The next test
  // passes its own value and finds it in the budget.
  EXPECT_EQ(budget.band_target_ppm, 200000u);
}

TEST(Settle, PhaseThreeStartsOneBandHigherAndTopBandRejects) {
  OperatorBudget budget;
  fill_window(budget);
  budget.current_band = 2;
  WorkerStatistics stats;
  SettleArgs args;
  args.phase = 3;
  args.band_target_ppm = 123;
  // Band 2 is raised to 3 by the phase, and 50 lies under that band's limit of 60.
  std::vector<Result> batch{made(1, 10, 10, 60)};  // worsening 50: between q50 and q75
  apply_scheduled_operator(kP, batch, args, budget, stats);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].entry.provenance->admitted_band, 3);
  EXPECT_EQ(budget.band_target_ppm, 123u);
  // Outside phase 3 the band stays at 2, whose limit of 40 is below 50. Band 3 would do, so the
  // candidate enters the lottery as its first try and is dropped.
  args.phase = 1;
  batch = {made(1, 10, 10, 60)};
  apply_scheduled_operator(kP, batch, args, budget, stats);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(budget.escalation_counter, 1u);
  // A worsening of 190 is beyond the top band as well. There is no higher band to escalate to, so
  // the lottery counter stays at 1.
  budget.current_band = 4;
  batch = {made(1, 10, 10, 200)};
  apply_scheduled_operator(kP, batch, args, budget, stats);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(budget.escalation_counter, 1u);
  // A standing admission within its band's limit stays armed.
  Result standing = made(1, 10, 10, 25);
  // The worsening is 25 - 10 = 15, within the limit of 20 for the admitted band 1, so the earlier
  // admission holds.
  standing.entry.provenance->armed = true;
  standing.entry.provenance->admitted_band = 1;
  batch = {standing};
  apply_scheduled_operator(kP, batch, args, budget, stats);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_TRUE(batch[0].entry.provenance->armed);
}

TEST(Settle, ReferenceSucceedsOnceButBothCandidatesSettle) {
  OperatorBudget budget;
  // Identity 9 is open once. Both costs, 3 and 4, beat the reference of 5, but the first candidate
  // to settle uses the identity up, so the budget and band 3 book one success.
  budget.open_identities.insert(9);
  std::vector<Result> batch{made(1, 10, 10, 3), made(2, 10, 10, 4)};
  for (auto& r : batch) {
    r.entry.provenance->reference_objective = 5;
    r.entry.provenance->reference_identity = 9;
    r.entry.provenance->reference_band = 3;
    r.entry.provenance->reference_attempts = 2;
  }
  WorkerStatistics stats;
  apply_scheduled_operator(kP, batch, SettleArgs{}, budget, stats);
  EXPECT_EQ(budget.band_successes, 1u);
  EXPECT_EQ(budget.bands[3].succeeded, 1u);
  // The reference is cleared on both candidates, also on the one that brought no success;
  // otherwise it could be passed on again.
  for (const auto& r : batch) {
    EXPECT_FALSE(r.entry.provenance->reference_objective);
    EXPECT_EQ(r.entry.provenance->reference_attempts, 0);
  }
}

struct Recorder : OutcomeObserver {
  std::mutex mu;
  std::vector<OutcomeNotice> notices;
  // The lock lets several threads report to the same recorder. The test reads the list without it,
  // but only after settling has returned.
  void notify(const OutcomeNotice& n) override {
    std::lock_guard lock(mu);
    notices.push_back(n);
  }
};

TEST(Settle, HintsObserverAndLearning) {
  Result r = made(1, 10, 12, 4);
  LearningHint h;
  // A prediction of -1 expects a loss. The start, 12 against the parent's 10, agrees with it,
  // while the final cost of 4 is a gain. This gives one start agreement, one disagreement and one
  // missed gain below.
  h.values[LearningHint::kPrediction] = -1;
  h.tag = 1;
  r.entry.candidate.hint = h;
  std::vector<Result> batch{r};
  OperatorBudget budget;
  WorkerStatistics stats;
  Recorder rec;
  LearningModel model = new_learning_model(100);
  SettleArgs args;
  args.observer = &rec;
  args.learning = &model;
  args.worker = 3;
  apply_scheduled_operator(kP, batch, args, budget, stats);
  EXPECT_EQ(stats.hint_nonzero, 1u);
  EXPECT_EQ(stats.hint_improved, 1u);
  EXPECT_EQ(stats.hint_start_improved, 0u);
  EXPECT_EQ(stats.hint_recent_flagged_improved, 1u);
  EXPECT_EQ(stats.hint_missed_gain, 1u);
  EXPECT_EQ(stats.hint_start_agree, 1u);
  EXPECT_EQ(stats.hint_disagree, 1u);
  ASSERT_EQ(rec.notices.size(), 1u);
  EXPECT_EQ(rec.notices[0].worker, 3u);
  EXPECT_TRUE(rec.notices[0].candidate_beats_parent);
  // The expected word is built from the producer and phase that made() puts into the provenance,
  // so a change there must be repeated here.
  EXPECT_EQ(rec.notices[0].operator_keys, operator_keys_word(OperatorKind::local(), SearchPhase::make(2)));
  // With an observer and a model in place, the outcome goes to them and is not kept on the
  // candidate.
  EXPECT_TRUE(batch[0].entry.candidate.observations.empty());
  EXPECT_EQ(model.counters.candidates_reference_improved, 1u);
}

TEST(PhaseWindowClasses, ThirdsOfRecentImprovements) {
  // Against the values 1 to 6, a gain of 5 falls into the upper third (class 2), 3 into the middle
  // (class 1) and 2 into the lower (class 0).
  PhaseWindow w{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(note_phase_outcome(w, 5), 2);
  w = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(note_phase_outcome(w, 3), 1);
  w = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(note_phase_outcome(w, 2), 0);
  EXPECT_EQ(w.size(), 7u);
  // Five earlier values are too few to form classes. Even a gain of 100 gets class 0, but it is
  // still added to the window.
  PhaseWindow five{9, 9, 9, 9, 9};
  EXPECT_EQ(note_phase_outcome(five, 100), 0);
  EXPECT_EQ(five.size(), 6u);
  // The round brackets make 64 entries of 1; braces would make a window of just two values. The 7
  // marks the oldest entry, so its removal at the size limit can be seen.
  PhaseWindow full(64, 1);
  full.front() = 7;
  note_phase_outcome(full, 3);
  EXPECT_EQ(full.size(), 64u);
  EXPECT_EQ(full.front(), 1);
  // A zero gain or a missing one gets class 0 and is not stored, which is why the last entry is
  // still the 3.
  EXPECT_EQ(note_phase_outcome(full, 0), 0);
  EXPECT_EQ(note_phase_outcome(full, std::nullopt), 0);
  EXPECT_EQ(full.back(), 3);
}

TEST(Stamping, OriginAndRestamp) {
  const CandidateRecord<CostProblem> parent = make_best_record(kP, Costed{10, 1}, 4, 0);
  std::vector<BatchCandidate<CostProblem>> entries(2);
  entries[0].candidate.state = Costed{8, 2};
  entries[1].candidate.state = Costed{12, 3};
  // A signature that is already set must survive the stamping, while the other entry takes over
  // the parent's.
  entries[1].origin_signature = 77;
  stamp_candidate_origin(kP, entries, parent, 5, 5);
  const auto& v = *entries[0].provenance;
  EXPECT_EQ(v.parent_objective, 10);
  // The start objective is the entry's own cost at the time of stamping, 8, and not the parent's
  // 10.
  EXPECT_EQ(v.start_objective, 8);
  EXPECT_EQ(v.producer, OperatorKind::adapter(0));
  EXPECT_EQ(v.phase_key, (SearchPhase{5, 59303}));
  EXPECT_EQ(entries[1].provenance->batch_index, 1u);
  EXPECT_EQ(entries[0].origin_signature, parent.signature);
  EXPECT_EQ(entries[1].origin_signature, 77u);
  EXPECT_EQ(entries[0].candidate.observations.size(), 1u);

  // The second parent costs 20, so a wrongly overwritten parent objective would show.
  const CandidateRecord<CostProblem> other = make_best_record(kP, Costed{20, 9}, 4, 0);
  entries[0].provenance->band_identity = 4;
  stamp_candidate_pair_origin(kP, entries, other, 321, 2, 3);
  EXPECT_EQ(entries[0].provenance->parent_objective, 10);  // kept
  EXPECT_EQ(entries[0].provenance->producer, OperatorKind::adapter(0));
  EXPECT_EQ(entries[0].provenance->band_identity, 4u);
  // Stamping again renews the signatures, the phase and the parent fingerprint, but keeps the
  // first objective, the producer and the band identity. Each stamping adds one observation.
  EXPECT_EQ(entries[0].provenance->parent_signature, other.signature);
  EXPECT_EQ(entries[0].provenance->partner_signature, 321u);
  EXPECT_EQ(entries[0].provenance->phase_key, SearchPhase::make(3));
  EXPECT_EQ(entries[0].candidate.parent_fingerprint, 9u);
  EXPECT_EQ(entries[0].candidate.observations.size(), 2u);
}

TEST(Stamping, ArmReferenceObjective) {
  std::vector<BatchCandidate<CostProblem>> entries(2);
  entries[0].provenance = CandidateProvenance<CostProblem>{};
  CandidateProvenance<CostProblem> x;
  // Neither an empty parent provenance nor one without an admission or a reference gives the
  // entries anything to aim at.
  arm_reference_objective(kP, entries, std::optional<CandidateProvenance<CostProblem>>{});
  arm_reference_objective(kP, entries, std::optional{x});
  EXPECT_FALSE(entries[0].provenance->reference_objective);
  x.admitted_band = 2;
  x.armed = true;
  x.band_identity = 11;
  x.parent_objective = 7;
  x.reference_objective = 7;  // equal: the own admission wins
  x.reference_identity = 12;
  x.reference_band = 4;
  x.reference_attempts = 1;
  arm_reference_objective(kP, entries, std::optional{x});
  EXPECT_EQ(entries[0].provenance->reference_identity, 11u);
  // The parent's own admission starts a new reference at attempt 1. The inherited one would have
  // come out as 1 + 1 = 2.
  EXPECT_EQ(entries[0].provenance->reference_attempts, 1);
  // An entry without provenance is passed over, and none is created for it.
  EXPECT_FALSE(entries[1].provenance);
  // Cost 5 beats the parent's own 7, so identity 12 and band 4 are handed on and the attempts rise
  // to 2.
  x.reference_objective = 5;  // better: the inherited reference wins
  arm_reference_objective(kP, entries, std::optional{x});
  EXPECT_EQ(entries[0].provenance->reference_identity, 12u);
  EXPECT_EQ(entries[0].provenance->reference_band, 4);
  EXPECT_EQ(entries[0].provenance->reference_attempts, 2);
  // With the admission disarmed, only the inherited reference is left as a source, and that one
  // has reached its limit of four attempts.
  x.armed = false;
  x.reference_attempts = 4;  // handed down four times already
  // A fresh provenance removes the reference set by the previous call, which would otherwise still
  // be there and hide the result.
  entries[0].provenance = CandidateProvenance<CostProblem>{};
  arm_reference_objective(kP, entries, std::optional{x});
  EXPECT_FALSE(entries[0].provenance->reference_objective);
}

}  // namespace
}  // namespace nesting::refined

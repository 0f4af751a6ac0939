// Learning model: ingestion, scores, throttling, snapshots, round ends,
// capacity limit, folding and merging.
#include <gtest/gtest.h>

#include "refined_engine/learning.hpp"

namespace nesting::refined {
namespace {

// One operator is shared across these tests, so the credit and penalty found under kOp come from
// the ingested observations and not from a choice made in each test.
const OperatorKind kOp = OperatorKind::guided();

TEST(Learning, WeightsClampAndPendingMirrorsUnclamped) {
  LearningModel m = new_learning_model(100);
  // Creates the pending tables that the next lines write through. Model n below skips this call,
  // and its pending_weights is still empty after two ingests, so ingestion does not create them by
  // itself.
  new_learning_tables(m);
  // Both tables start at 510 so that the 4 points of a NewBest cross the limit: the live weight
  // stops at 512 while the pending one goes on to 514.
  m.feature_credit[7] = 510;
  m.pending_weights->feature_credit[7] = 510;
  learning_ingest_batch(m, {StateReached{7, MoveGrade::NewBest}});
  EXPECT_EQ(m.feature_credit[7], 512);
  EXPECT_EQ(m.pending_weights->feature_credit[7], 514);
  learning_ingest_batch(m, {CandidateOutcome{kOp, 9, false, 0, CandidateOrigin::Pooled}});
  EXPECT_EQ(m.feature_penalty[9], 2);  // origin 4, level 0: W = 4, halved
  EXPECT_EQ(m.operator_penalty[kOp], 2);
  EXPECT_EQ(m.counters.candidates_not_improved, 1u);
  EXPECT_EQ(m.counters.candidates_pooled, 1u);
  LearningModel n = new_learning_model(100);
  n.feature_penalty[3] = 1;
  // The two calls hit the same key with opposite results. Credit ends at 3 and penalty at 4, so a
  // rejection adds penalty without wiping the credit earned just before.
  learning_ingest_batch(n, {MoveAccepted{3, std::nullopt, kOp, MoveGrade::Better}});
  learning_ingest_batch(n, {MoveRejected{3, std::nullopt, kOp, 1}});
  EXPECT_EQ(n.feature_penalty[3], 4);
  EXPECT_EQ(n.feature_credit[3], 3);
  EXPECT_FALSE(n.pending_weights);
}

TEST(Learning, RecentListsKeepPlaceAndDropOldest) {
  LearningModel m = new_learning_model(1000);
  std::vector<LearningObservation> obs;
  for (u64 k = 1; k <= 32; ++k) obs.push_back(StateReached{k, MoveGrade::NewBest});
  // Key 5 is already in the full list. It has to stay at index 4; if a repeat moved it to the
  // back, index 4 would hold 6, and if it were appended again, key 1 would drop out.
  obs.push_back(StateReached{5, MoveGrade::NewBest});
  learning_ingest_batch(m, obs);
  EXPECT_EQ(m.recent_improving.size(), 32u);
  EXPECT_EQ(m.recent_improving[4], 5u);
  // A 33rd distinct key exceeds the limit of 32, so the oldest entry, 1, leaves the front and 2
  // takes its place.
  learning_ingest_batch(m, {StateReached{33, MoveGrade::NewBest}});
  EXPECT_EQ(m.recent_improving.front(), 2u);
  EXPECT_EQ(m.recent_improving.back(), 33u);
}

TEST(Learning, ScoreRules) {
  // Key with credit 100, row 12-0, baseline 10-10: lift 1e6, s = 100*12/20 = 60.
  LearningModel m = new_learning_model(100);
  // Lift is the net rate of the row minus that of the baseline: (12 - 0) / 12 = 1 against (10 -
  // 10) / 20 = 0, which is 1000000 ppm.
  m.feature_credit[42] = 100;
  m.context_feature_tallies[{LearningContext::PlanMove, FeatureRole::PlanMove, 42}] = {12, 12, 0};
  m.context_role_tallies[{LearningContext::PlanMove, FeatureRole::PlanMove}] = {20, 10, 10};
  LearningScore s = learning_score_by_key(m, LearningContext::PlanMove, FeatureRole::PlanMove, 42);
  EXPECT_EQ(s.lift_ppm, 1000000);
  EXPECT_EQ(s.score, 60);
  // Only the baseline changes here. With 8 + 7 = 15 decided outcomes the score drops to 0,
  // although the 10 + 10 = 20 above were enough evidence.
  m.context_role_tallies[{LearningContext::PlanMove, FeatureRole::PlanMove}] = {15, 8, 7};
  EXPECT_EQ(learning_score_by_key(m, LearningContext::PlanMove, FeatureRole::PlanMove, 42).score, 0);  // baseline decided 15
  LearningTally row{40, 41, 0};
  LearningTally base{100, 100, 100};
  // Exactly 25000 ppm of lift scores 0.
  LearningTally r2{40, 41, 39};  // net = 2/80 = 25000
  EXPECT_EQ(learning_score(50, 80, &r2, &base, 4, 8).score, 0);
  // Same weight and baseline as the line before, but the row is 41-0, so the lift is far above the
  // 25000 ppm edge.
  EXPECT_GT(learning_score(50, 80, &row, &base, 4, 8).score, 0);
  // A zero weight gives a zero score however large the lift is.
  EXPECT_EQ(learning_score(0, 80, &row, &base, 4, 8).score, 0);
  // Swapping the two tallies makes the lift negative. Together with a negative weight the score
  // must still be below zero, so the two signs must not multiply into a positive result.
  EXPECT_LT(learning_score(-50, 80, &base, &row, 4, 8).score, 0);
}

TEST(Learning, LookupFeatureUsesRecencySignal) {
  LearningModel m = new_learning_model(100);
  // No weights or tallies are set, so the signal can come only from the recent lists. Key 42 is
  // the fifth improving entry and yields 5; adding it as the sole worsening entry takes 1 off,
  // which leaves 4.
  m.recent_improving = {1, 2, 3, 4, 42};
  EXPECT_EQ(learning_lookup_feature(m, LearningContext::Intensify, 42).signal, 5);
  m.recent_worsening = {42};
  EXPECT_EQ(learning_lookup_feature(m, LearningContext::Intensify, 42).signal, 4);
}

TEST(Learning, NeutralObservations) {
  LearningModel m = new_learning_model(100);
  // A neutral state still counts as a reached state and as a trial of its key, but it leaves both
  // decided columns at 0, creates no credit row and does not enter the improving list.
  learning_ingest_batch(m, {StateReached{3, MoveGrade::Neutral}, CandidateOutcome{kOp, 4, true, 9, CandidateOrigin::Observed}});
  EXPECT_EQ((m.feature_tallies[3]), (LearningTally{1, 0, 0}));
  EXPECT_TRUE(m.feature_credit.empty());
  EXPECT_EQ(m.counters.states_reached, 1u);
  EXPECT_EQ(m.counters.credited_features, 0u);
  EXPECT_EQ(m.counters.candidates_observed, 1u);
  // Two observations were ingested, yet PlanMove shows a single trial with nothing decided.
  EXPECT_EQ((m.context_tallies[LearningContext::PlanMove]), (LearningTally{1, 0, 0}));
  EXPECT_TRUE(m.recent_improving.empty());
}

TEST(Learning, BatchOutcomes) {
  LearningModel m = new_learning_model(100);
  // A default outcome without items is booked as unchanged. It creates no feature tallies, but its
  // anchor still lands in the worsening list.
  BatchOutcome empty;
  empty.anchor = 77;
  learning_ingest_batch(m, {empty});
  EXPECT_EQ(m.counters.batch_unchanged, 1u);
  EXPECT_EQ(m.recent_worsening, (std::vector<u64>{77}));
  EXPECT_TRUE(m.feature_tallies.empty());
  BatchOutcome o;
  o.outcome = BatchEffect::Improved;
  // One improved item spreads its credit: 3 to key 1, 1 to key 5, 3 to the key mixed from the pair
  // (1, 5) and 3 to the operator. The credited_features counter covers the three feature keys and
  // leaves the operator out.
  o.items.push_back(BatchItem{5, std::nullopt, 1, kOp});
  learning_ingest_batch(m, {o});
  EXPECT_EQ(m.feature_credit[1], 3);
  EXPECT_EQ(m.feature_credit[5], 1);
  EXPECT_EQ(m.feature_credit[mix_pair_key(1, 5)], 3);
  EXPECT_EQ(m.operator_credit[kOp], 3);
  EXPECT_EQ(m.counters.batch_improved, 1u);
  EXPECT_EQ(m.counters.batch_items, 1u);
  EXPECT_EQ(m.counters.credited_features, 3u);
}

TEST(Learning, ThrottlingAppliesEverySixteenthCall) {
  LearningModel m = new_learning_model(100);
  // Many tallied trials with no significant context put the model into the throttled state. The
  // tallies are set by hand to get there without thousands of ingests.
  m.context_tallies[LearningContext::Population] = {8192, 8192, 0};
  ASSERT_TRUE(learning_is_throttled(m));
  for (int i = 1; i <= 15; ++i) learning_ingest_batch(m, {StateReached{1, MoveGrade::NewBest}, EntryRegistered{9}});
  EXPECT_EQ(m.ingest_calls, 15u);
  EXPECT_EQ(m.counters.states_reached, 0u);
  // The sixteenth call is applied. The counter then reads 1 and not 16, so the fifteen skipped
  // batches were dropped, not queued for later.
  learning_ingest_batch(m, {StateReached{1, MoveGrade::NewBest}, EntryRegistered{9}});
  EXPECT_EQ(m.counters.states_reached, 1u);
  EXPECT_EQ(m.entry_visits.count(9), 0u);  // still throttled while applying
  // One significant context is enough to lift the throttle, even though the large Population tally
  // is still in place.
  m.significant_contexts.insert(LearningContext::PlanMove);
  EXPECT_FALSE(learning_is_throttled(m));
}

TEST(Learning, SignificanceFromUpdates) {
  LearningModel m = new_learning_model(1000);
  std::vector<LearningObservation> obs;
  // Forty different keys each lose one move, while key 7 wins all eight of its moves. That
  // contrast makes PlanMove significant and puts key 7 above the baseline of its role.
  for (u64 k = 0; k < 40; ++k) obs.push_back(MoveRejected{100 + k, std::nullopt, OperatorKind::random(), 1});
  for (int i = 0; i < 8; ++i) obs.push_back(MoveAccepted{7, std::nullopt, kOp, MoveGrade::NewBest});
  learning_ingest_batch(m, obs);
  EXPECT_TRUE(m.significant_contexts.count(LearningContext::PlanMove));
  EXPECT_GT(learning_score_by_key(m, LearningContext::PlanMove, FeatureRole::PlanMove, 7).score, 0);
  const LearningSnapshot snap = learning_snapshot(m);
  ASSERT_FALSE(snap.top_features.empty());
  EXPECT_EQ(snap.top_features[0].key, 7u);
  // 40 rejected keys plus key 7 make 41. The snapshot supplies this figure along with the running
  // counters.
  EXPECT_EQ(snap.counters.features_tracked, 41u);
  EXPECT_EQ(snap.counters.moves_accepted, 8u);
  EXPECT_FALSE(snap.context_rows.front().role.has_value());  // context 1 without role first
}

TEST(LearningRounds, DecayAndPeriodicSignificance) {
  LearningModel m = new_learning_model(100);
  new_learning_tables(m);
  // One round keeps three quarters, rounded toward zero: 512 becomes 384, 3 becomes 2 (from 2.25),
  // and the pending -5 becomes -3 (from -3.75), where rounding down would give -4.
  m.feature_credit[1] = 512;
  m.feature_credit[2] = 3;
  m.pending_weights->feature_credit[1] = -5;
  m.significant_contexts.insert(LearningContext::Intensify);
  learning_end_round(m);
  EXPECT_EQ(m.feature_credit[1], 384);
  EXPECT_EQ(m.feature_credit[2], 2);
  EXPECT_EQ(m.pending_weights->feature_credit[1], -3);
  // Rounds two and three take the weight of key 2 from 2 to 1 and then to 0, at which point the
  // row is removed. The check uses count, because reading with brackets would insert the row
  // again.
  learning_end_round(m);
  learning_end_round(m);
  EXPECT_EQ(m.feature_credit.count(2), 0u);
  EXPECT_TRUE(m.significant_contexts.count(LearningContext::Intensify));  // kept until the fourth round
  // The fourth round renews the set of significant contexts. The entry was inserted by hand with
  // no tallies behind it, so it does not survive.
  learning_end_round(m);
  EXPECT_TRUE(m.significant_contexts.empty());
}

TEST(LearningRounds, CapacityKeepsBestKeys) {
  LearningModel m = new_learning_model(4);
  for (u64 k = 1; k <= 4; ++k) m.feature_credit[k] = static_cast<i32>(10 * k);
  // Key 9 has a tally but no credit. It brings the distinct keys of all tables to five, yet the
  // first enforcement leaves the model alone because only the credit keys count toward the limit.
  m.feature_tallies[9] = {3, 3, 0};
  m.feature_tallies[1] = {5, 5, 0};
  m.context_feature_tallies[{LearningContext::PlanMove, FeatureRole::State, 1}] = {1, 1, 0};
  m.context_feature_tallies[{LearningContext::PlanMove, FeatureRole::State, 4}] = {1, 1, 0};
  m.context_role_tallies[{LearningContext::PlanMove, FeatureRole::State}] = {2, 2, 0};
  m.recent_improving = {1, 4, 9};
  learning_enforce_capacity(m);  // four credit keys: not cut
  EXPECT_EQ(m.feature_credit.size(), 4u);
  m.feature_credit[5] = 10;  // five distinct credit keys
  // Now the cut happens and goes below the capacity of 4, leaving three keys. Keys 2, 3 and 4 have
  // credits 20, 30 and 40; keys 1 and 5 with 10 each and key 9 with none are removed.
  learning_enforce_capacity(m);
  std::set<u64> left;
  for (const auto& [k, v] : m.feature_credit) left.insert(k);
  for (const auto& [k, v] : m.feature_tallies) left.insert(k);
  EXPECT_EQ(left, (std::set<u64>{2, 3, 4}));
  EXPECT_EQ(m.context_feature_tallies.size(), 1u);
  // The role tally keeps both trials although the row of key 1 is gone, so the baseline still
  // includes the evidence of removed keys.
  EXPECT_EQ((m.context_role_tallies[{LearningContext::PlanMove, FeatureRole::State}].trials), 2u);
  // Keys that were cut also leave the recent lists, so 1 and 9 disappear and 4 stays.
  EXPECT_EQ(m.recent_improving, (std::vector<u64>{4}));

  LearningModel one = new_learning_model(1);
  // No explicit enforcement follows, so ingestion applies the capacity itself. Of the two keys,
  // the one with the stronger grade is kept.
  learning_ingest_batch(one, {StateReached{1, MoveGrade::NewBest}, StateReached{2, MoveGrade::Better}});
  EXPECT_EQ(one.feature_tallies.size(), 1u);
  EXPECT_EQ(one.feature_tallies.count(1), 1u);

  LearningModel e = new_learning_model(2);
  // Entry visits are limited too. Key 6 stays with 3 visits; keys 5 and 7 tie at 1, and the
  // smaller key wins the remaining place.
  e.entry_visits = {{5, 1}, {6, 3}, {7, 1}};
  learning_enforce_capacity(e);
  EXPECT_EQ(e.entry_visits, (FeatureWeights{{5, 1}, {6, 3}}));
}

TEST(LearningFold, FoldAndImport) {
  LearningModel live = new_learning_model(100);
  // Folding yields what the run added to the baseline. With identical models the result has no
  // rows at all, not rows of zeros.
  LearningModel baseline = live;
  const LearningModel empty = fold_run_learning(live, baseline);
  EXPECT_TRUE(empty.feature_tallies.empty());
  EXPECT_TRUE(empty.feature_credit.empty());

  // The live model has no credit for key 1, so a missing row counts as 0 and the difference is 0 -
  // 8 = -8. Weights may go negative in a summary, while tallies may not.
  baseline.feature_credit[1] = 8;
  baseline.feature_tallies[2] = {5, 5, 0};
  live.feature_tallies[2] = {2, 0, 1};  // recreated after a cut: floors at 0
  live.recent_improving = {3, 4};
  // Key 3 was already in the baseline list, so only 4 counts as news from this run.
  baseline.recent_improving = {3};
  LearningModel s = fold_run_learning(live, baseline);
  EXPECT_EQ(s.feature_credit[1], -8);
  EXPECT_EQ((s.feature_tallies[2]), (LearningTally{0, 0, 1}));
  EXPECT_EQ(s.recent_improving, (std::vector<u64>{4}));

  LearningModel shared = new_learning_model(100);
  shared.feature_credit[1] = 5;
  // The import adds 5 + (-8) = -3, and the shared credit stops at 0.
  learning_import_summary(shared, s);
  EXPECT_EQ(shared.feature_credit[1], 0);
  EXPECT_EQ((shared.feature_tallies[2]), (LearningTally{0, 0, 1}));
  EXPECT_EQ(shared.recent_improving, (std::vector<u64>{4}));

  LearningModel with_pending = new_learning_model(100);
  new_learning_tables(with_pending);
  learning_ingest_batch(with_pending, {StateReached{9, MoveGrade::NewBest}});
  // When the model carries pending tables, the credits of the summary must equal the pending ones.
  const LearningModel ps = fold_run_learning(with_pending, new_learning_model(100));
  EXPECT_EQ(ps.feature_credit, with_pending.pending_weights->feature_credit);

  LearningModel r = new_learning_model(100);
  // 30 keys plus 5 imported ones make 35. The limit of 32 pushes out the three oldest, 0, 1 and 2,
  // so 3 comes to the front.
  for (u64 k = 0; k < 30; ++k) r.recent_improving.push_back(k);
  LearningModel add;
  add.recent_improving = {100, 101, 102, 103, 104};
  learning_import_summary(r, add);
  EXPECT_EQ(r.recent_improving.size(), 32u);
  EXPECT_EQ(r.recent_improving.front(), 3u);
}

}  // namespace
}  // namespace nesting::refined

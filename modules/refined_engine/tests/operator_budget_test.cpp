// Operator statistics, the outcome window, bands, prior seeding, and the
// move-slot and escape allocations.
#include <gtest/gtest.h>

#include "refined_engine/operator_budget.hpp"

namespace nesting::refined {
namespace {

TEST(OutcomeWindow, QuantilesAppearAtEighthAndRefreshEverySixteenth) {
  RecentOutcomeWindow w;
  // Zero and negative outcomes are ignored completely: they neither enter the window nor advance
  // the refresh counter. The eighth positive value below is therefore also the eighth that counts.
  push_recent_outcome(w, 0);
  push_recent_outcome(w, -4);
  EXPECT_TRUE(w.outcomes.empty());
  EXPECT_EQ(w.pushes_since_refresh, 0u);
  for (i64 v = 1; v <= 7; ++v) push_recent_outcome(w, v * 10);
  EXPECT_FALSE(w.has_quantiles);
  push_recent_outcome(w, 80);
  ASSERT_TRUE(w.has_quantiles);
  // The index is (n - 1) times the fraction, rounded down. For n = 8 that is 1.75, 3.5, 5.25 and
  // 6.3, which gives the indexes 1, 3, 5 and 6 of the sorted values 10 to 80.
  EXPECT_EQ(w.q25, 20);  // indexes 1, 3, 5, 6
  EXPECT_EQ(w.q50, 40);
  EXPECT_EQ(w.q75, 60);
  EXPECT_EQ(w.q90, 70);
  // Fifteen further pushes leave the stored quantiles stale on purpose. The sixteenth recomputes
  // them over 24 values, where index 20 (from 20.7) falls among the sixteen entries of 1000.
  for (int i = 0; i < 15; ++i) push_recent_outcome(w, 1000);
  EXPECT_EQ(w.q90, 70);
  push_recent_outcome(w, 1000);
  EXPECT_EQ(w.q90, 1000);
  RecentOutcomeWindow full;
  // The window holds 256 outcomes, so the 257th push drops the value 1 and leaves 2 at the front.
  for (i64 v = 1; v <= 257; ++v) push_recent_outcome(full, v);
  EXPECT_EQ(full.outcomes.size(), 256u);
  EXPECT_EQ(full.outcomes.front(), 2);
}

TEST(OutcomeWindow, PercentileIndexesOverFullRing) {
  RecentOutcomeWindow w;
  for (i64 v = 0; v < 256; ++v) {
    // Refreshes would normally fall on pushes 8, 24 and so on up to 248, so without this override
    // the quantiles would miss the last eight values.
    w.pushes_since_refresh = 100;  // force a refresh on the last push
    push_recent_outcome(w, v + 1);
  }
  // With n = 256 the indexes are 63, 127, 191 and 229, and since the values start at 1 each result
  // is one higher than its index.
  EXPECT_EQ(w.q25, 64);
  EXPECT_EQ(w.q50, 128);
  EXPECT_EQ(w.q75, 192);
  EXPECT_EQ(w.q90, 230);
}

TEST(PhaseStatistics, RunsDecayAndSamples) {
  PhaseStatistics s;
  const SearchPhase p = SearchPhase::make(1);
  // One more run makes 256, which triggers the halving of the recent row to 128. The other fields
  // are halved with it.
  s.phase_recent[p].runs = 255;
  // Bit 64 is set so that halving has to carry from the upper into the lower half of the 128-bit
  // value. A 64-bit shortcut would lose it.
  s.phase_recent[p].elapsed_ns = (static_cast<u128>(1) << 64) | 6;
  record_phase_run(s, p, 3, true, 0);
  EXPECT_EQ(s.phase_recent[p].runs, 128u);
  EXPECT_EQ(s.phase_recent[p].elapsed_ns, (static_cast<u128>(1) << 63) | 3);
  EXPECT_EQ(s.phase_recent[p].flagged, 0u);  // 1 halved
  // The totals are not decayed: they show exactly the one recorded run and its 3 produced items.
  EXPECT_EQ(s.phase_totals[p].runs, 1u);
  EXPECT_EQ(s.phase_totals[p].produced, 3u);
  // Step size 5 belongs to class 2, so the samples are found under that class. The ring keeps 64
  // of the 70 values, which drops 0 to 5 and leaves 6 in front.
  for (u64 i = 0; i < 70; ++i) push_phase_sample(s, p, 5, i);
  const auto& ring = s.phase_class_samples[{p, 2}];
  EXPECT_EQ(ring.size(), 64u);
  EXPECT_EQ(ring.front(), 6u);
}

TEST(PhaseStatistics, PairEntryEvictsOldest) {
  PhaseStatistics s;
  s.pair_capacity = 1;
  // The function returns a reference into the table, so the value written here is seen by the next
  // lookup. That lookup must not add a second entry to pair_order, or the eviction order would no
  // longer match the rows.
  pair_entry(s, 1, 2).scheduled = 5;
  EXPECT_EQ(pair_entry(s, 1, 2).scheduled, 5u);
  EXPECT_EQ(s.pair_order.size(), 1u);
  // A new pair exceeds the capacity of 1 and evicts the oldest one, (1, 2).
  pair_entry(s, 3, 4);
  EXPECT_EQ(s.pair_stats.size(), 1u);
  EXPECT_EQ(s.pair_stats.count({1, 2}), 0u);
}

// Common provenance for the booking test. Step size 5 puts it in class 2, and the two signatures
// form the pair (10, 20). Without a phase only the kind and band rows can be touched.
ProvenanceKeys prov(std::optional<SearchPhase> phase) {
  ProvenanceKeys p;
  p.producer = OperatorKind::adapter(1);
  p.phase_key = phase;
  p.step_size = 5;
  p.parent_signature = 10;
  p.partner_signature = 20;
  return p;
}

TEST(Booking, ScheduledAndCreditedRows) {
  OperatorBudget b = new_operator_budget(4);
  ProvenanceKeys p = prov(SearchPhase::make(3));
  p.armed = true;
  // There are five band rows, so an admitted band of 9 is counted in the last one, index 4.
  p.admitted_band = 9;
  credit_scheduled_operator(b, p);
  EXPECT_EQ(b.kind_stats.kind_totals[p.producer].scheduled, 1u);
  EXPECT_EQ(b.kind_stats.kind_recent[p.producer].scheduled, 1u);
  const PhaseClassKey ck{SearchPhase::make(3), 2};
  EXPECT_EQ(b.phase_stats.phase_class_recent[ck].scheduled, 1u);
  const SignaturePair pair{10, 20};
  EXPECT_EQ(b.phase_stats.pair_stats[pair].scheduled, 1u);
  EXPECT_EQ(b.bands[4].scheduled, 1u);

  ProvenanceKeys q = prov(std::nullopt);
  q.has_reference_objective = true;
  // Both bands are given, and the reference band takes precedence over the admitted one when an
  // outcome is credited: row 3 is counted, not row 1.
  q.reference_band = 3;
  q.admitted_band = 1;
  credit_operator_outcome(b, q);
  EXPECT_EQ(b.bands[3].credited, 1u);
  EXPECT_EQ(b.phase_stats.phase_totals.size(), 1u);  // no phase key: only kind and band
  q.reference_band = 7;
  credit_operator_outcome(b, q);
  EXPECT_EQ(b.bands[4].credited, 1u);
  q.has_reference_objective = false;
  credit_operator_outcome(b, q);  // neither reference nor armed: no band count
  EXPECT_EQ(b.bands[4].credited, 1u);
  // All three credits count for the operator kind, including the last one that touched no band.
  EXPECT_EQ(b.kind_stats.kind_totals[q.producer].credited, 3u);
}

TEST(Booking, BandSuccessOnlyForOpenIdentities) {
  OperatorBudget b;
  b.open_identities.insert(7);
  record_band_success(b, 2, std::nullopt);
  record_band_success(b, 2, 8);
  EXPECT_EQ(b.band_successes, 0u);
  // Identity 7 is open, so its success counts, with band 6 stored in the last row. Counting it
  // closes the identity, so the repeated call adds nothing.
  record_band_success(b, 6, 7);
  record_band_success(b, 6, 7);
  EXPECT_EQ(b.band_successes, 1u);
  EXPECT_EQ(b.bands[4].succeeded, 1u);
}

TEST(Prior, RowsAreScaledToSixtyFour) {
  OperatorPrior prior;
  // A row whose leading count is 640 is multiplied by 64 / 640: 10 becomes 1 and 5 becomes 0. The
  // result is added to the existing applied count of 1, giving 65. The Local row already stands at
  // 64 and is taken as it is.
  prior.prior_kinds[OperatorKind::guided()] = {640, 0, 0, 10, 5};
  prior.prior_kinds[OperatorKind::local()] = {64, 3, 2, 1, 0};
  PhaseStats ph;
  ph.runs = 128;
  // Scaling from 128 runs to 64 multiplies by 64 before dividing by 128. That product does not fit
  // into 128 bits, so the expected time is the maximum divided by 128 and not half the maximum.
  ph.elapsed_ns = kU128Max;
  ph.changed = 3;
  prior.prior_phases[SearchPhase::make(2)] = ph;
  OperatorKindTable t;
  t.kind_recent[OperatorKind::guided()].applied = 1;
  seed_kind_stats(t, prior);
  EXPECT_EQ(t.kind_recent[OperatorKind::guided()], (OperatorKindStats{65, 0, 0, 1, 0}));
  EXPECT_EQ(t.kind_recent[OperatorKind::local()], (OperatorKindStats{64, 3, 2, 1, 0}));
  // A prior feeds only the recent rows. The totals stay empty, so they keep describing this run
  // alone.
  EXPECT_TRUE(t.kind_totals.empty());
  PhaseStatistics s;
  seed_phase_stats(s, prior);
  EXPECT_EQ(s.phase_recent[SearchPhase::make(2)].runs, 64u);
  EXPECT_EQ(s.phase_recent[SearchPhase::make(2)].changed, 1u);
  EXPECT_EQ(s.phase_recent[SearchPhase::make(2)].elapsed_ns, kU128Max / 128);
}

TEST(Prior, CountersCopyAndScale) {
  OperatorPrior prior;
  // The leading counter 128 is brought down to 64, and the other entry follows by the same factor:
  // 10 * 64 / 128 = 5.
  prior.sampled_counters[5] = 128;
  prior.sampled_counters[3] = 10;
  std::array<u64, 16> sampled{};
  copy_operator_counters(sampled, prior);
  EXPECT_EQ(sampled[5], 64u);
  EXPECT_EQ(sampled[3], 5u);
  SearchCounters c;
  c.sampled = prior.sampled_counters;
  EXPECT_EQ(scale_operator_counters(c, 128), c.sampled);
  EXPECT_EQ(scale_operator_counters(c, 0), (std::array<u64, 16>{}));
  SearchCounters zero_leaders;
  // A value at index 1 does not lead the scaling. With the leading counters at zero there is
  // nothing to scale by, and 99 comes through unchanged even for a target of 0.
  zero_leaders.sampled[1] = 99;
  EXPECT_EQ(scale_operator_counters(zero_leaders, 0)[1], 99u);
  SearchCounters d;
  d.sampled[0] = 4;
  // The sums wrap around on overflow: the maximum plus 1 is 0.
  d.sums[0] = kU128Max;
  c.sums[0] = 1;
  c.counters[65] = 2;
  add_search_counters(d, c);
  EXPECT_EQ(d.sampled[0], 4u);
  EXPECT_EQ(d.sums[0], 0u);
  EXPECT_EQ(d.counters[65], 2u);
}

TEST(Bands, TakeBandStatisticsResetsBandStateOnly) {
  OperatorBudget b = new_operator_budget(8);
  b.bands[1].admitted = 3;
  b.band_successes = 2;
  b.current_band = 4;
  b.next_admission_id = 40;
  b.open_identities.insert(5);
  b.band_target_ppm = 9;
  push_recent_outcome(b.recent_outcomes, 5);
  b.kind_stats.kind_recent[OperatorKind::kick()].applied = 1;
  const BandStatistics taken = take_band_statistics(b);
  EXPECT_EQ(taken.bands[1].admitted, 3u);
  EXPECT_EQ(taken.band_successes, 2u);
  EXPECT_EQ(taken.current_band, 4);
  // These are the starting values of a fresh band state, band 2 and a target of 200000 ppm. The
  // taken copy keeps the old ones.
  EXPECT_EQ(b.current_band, 2);
  EXPECT_EQ(b.band_target_ppm, 200000u);
  EXPECT_TRUE(b.open_identities.empty());
  EXPECT_TRUE(b.recent_outcomes.outcomes.empty());
  // Admission ids continue across the reset instead of starting over, and the kind statistics are
  // not part of the band state either.
  EXPECT_EQ(b.next_admission_id, 40u);
  EXPECT_EQ(b.kind_stats.kind_recent.size(), 1u);
}

TEST(KindScore, BaseAndRows) {
  OperatorKindTable t;
  EXPECT_EQ(operator_kind_score(t, OperatorKind::guided(), false), 80);
  // The flag raises Random by 30: it scores 78 here and 48 without the flag, as the allocation
  // test below uses it.
  EXPECT_EQ(operator_kind_score(t, OperatorKind::random(), true), 78);
  t.kind_recent[OperatorKind::local()] = {};
  EXPECT_EQ(operator_kind_score(t, OperatorKind::local(), false), 76);
  t.kind_recent[OperatorKind::kick()] = {4, 4, 4, 4, 4};
  // The first field is the denominator, so four rates of 4 / 4 add their full weights 24, 48, 36
  // and 96 to the remaining base of 92. The 96 belongs to the last field; a rate of 1 / 4 there is
  // worth 24.
  EXPECT_EQ(operator_kind_score(t, OperatorKind::kick(), false), 24 + 48 + 36 + 96 + 92);
}

TEST(Allocation, FewerSlotsThanKindsRotate) {
  OperatorKindTable t;
  // Scores 100, 100, 50 through rows: base 80 Guided + 20 etc.
  const std::vector<OperatorKind> kinds{OperatorKind::adapter(1), OperatorKind::adapter(2), OperatorKind::seed()};
  t.kind_recent[kinds[0]] = {4, 0, 0, 0, 1};  // 70 + 24 = 94
  t.kind_recent[kinds[1]] = {4, 0, 0, 0, 1};
  EXPECT_EQ(operator_kind_score(t, kinds[0], false), operator_kind_score(t, kinds[1], false));
  // With two slots for three kinds one kind may take both slots. Each slot advances the rotation
  // counter, so it stands at 2 afterwards, and the same call with the same scores then gives a
  // different selection. The order of these two calls matters.
  auto first = allocate_operator_budget(t, kinds, 2, false);
  EXPECT_EQ(first, (std::vector<OperatorKind>{kinds[1], kinds[1]}));
  EXPECT_EQ(t.rotation.load(), 2u);
  auto second = allocate_operator_budget(t, kinds, 2, false);
  EXPECT_EQ(second, (std::vector<OperatorKind>{kinds[1], kinds[0]}));
  EXPECT_TRUE(allocate_operator_budget(t, {}, 3, false).empty());
  EXPECT_TRUE(allocate_operator_budget(t, kinds, 0, false).empty());
}

TEST(Allocation, LargestRemainderTiesByPosition) {
  OperatorKindTable t;
  const std::vector<OperatorKind> kinds{OperatorKind::guided(), OperatorKind::random()};  // 80 and 48
  // In the ratio 80 to 48, six slots come to 3.75 and 2.25, so 4 and 2 is the nearest whole split.
  auto out = allocate_operator_budget(t, kinds, 6, false);
  EXPECT_EQ(std::count(out.begin(), out.end(), kinds[0]), 4);
  EXPECT_EQ(std::count(out.begin(), out.end(), kinds[1]), 2);
  EXPECT_EQ(out.front(), kinds[0]);
  EXPECT_EQ(out.back(), kinds[1]);
  // Each share is 2 / 3, which rounds down to 0. The two slots left over have equal remainders and
  // go to the earliest positions.
  EXPECT_EQ(largest_remainder_shares({1, 1, 1}, 2), (std::vector<u64>{1, 1, 0}));
  // Weights and count are at their limits, so the products need more than 64 bits. The count is
  // odd, and the single unit left over goes to the first position.
  EXPECT_EQ(largest_remainder_shares({kI64Max, kI64Max}, kU64Max),
            (std::vector<u64>{kU64Max / 2 + 1, kU64Max / 2}));
}

TEST(Scores, OutcomeStepClassAndPhaseWeight) {
  PhaseStats r;
  r.credited = 1;
  EXPECT_EQ(outcome_score(r), 144);
  PhaseStats barren;
  barren.evaluated = 4;
  EXPECT_EQ(outcome_score(barren), -24);
  // Two flagged results on one run take a further 48 off the -24 for evaluations without credit.
  barren.flagged = 2;
  barren.runs = 1;
  EXPECT_EQ(outcome_score(barren), -72);
  PhaseRows rows;
  // A phase without a row still gets a positive weight, so it can be picked before there is data
  // about it.
  EXPECT_EQ(phase_weight(rows, SearchPhase::make(1)), 136);
  EXPECT_EQ(phase_weight(rows, SearchPhase::make(5, 3)), 112);
  PhaseStats three;
  three.runs = 3;
  rows[SearchPhase::make(2)] = three;
  EXPECT_EQ(phase_weight(rows, SearchPhase::make(2)), 0 - 72 + 36 + 72);
  PhaseStats bad;
  bad.evaluated = 10;
  bad.runs = 10;
  bad.produced = 10;
  rows[SearchPhase::make(0)] = bad;
  EXPECT_EQ(phase_weight(rows, SearchPhase::make(0)), 76 - 24);
  PhaseClassRows cls;
  EXPECT_EQ(step_class_score(cls, SearchPhase::make(1), 2), 16);
  // A row of zeros must score the same 16 as a missing row, so creating one by lookup changes
  // nothing.
  cls[{SearchPhase::make(1), 2}] = PhaseStats{};
  EXPECT_EQ(step_class_score(cls, SearchPhase::make(1), 2), 16);
  EXPECT_FALSE(window_median({}).has_value());
  // The input need not be sorted. For an even count the upper of the two middle values is taken:
  // 1, 3, 5, 9 gives 5.
  EXPECT_EQ(window_median({5, 1, 9, 3}), 5u);
  // The results fit a multiple with a lower bound: class 2 doubles 3 to 6, and class 3 gives 4 * 3
  // = 12 further below but at least 8 for a step of 1. The largest step stays at the maximum
  // instead of wrapping.
  EXPECT_EQ(class_step_size(1, 0), 2u);
  EXPECT_EQ(class_step_size(2, 3), 6u);
  EXPECT_EQ(class_step_size(3, 1), 8u);
  EXPECT_EQ(class_step_size(3, kU64Max), kU64Max);
}

TEST(Escape, ExplorationCapAndStepRules) {
  PhaseStatistics s;
  EscapeRequest rq;
  // With no history for either phase and a single run, the phase listed first gets it.
  rq.phases = {SearchPhase::make(1), SearchPhase::make(2)};
  rq.runs = 1;
  auto plan = update_operator_budget(s, rq);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].phase, SearchPhase::make(1));
  EXPECT_EQ(plan[0].count, 1u);

  // Share cap 0 (W = 1), 10 runs over three phases: each capped at 4.
  PhaseStats explored;
  explored.evaluated = 10;
  explored.runs = 10;
  explored.produced = 10;
  explored.credited = 10;
  s.phase_recent[SearchPhase::make(1)] = explored;
  s.phase_recent[SearchPhase::make(2)] = explored;
  s.phase_recent[SearchPhase::make(3)] = explored;
  // Without a cap this phase would take most of the runs. The cap of 4 is 10 / 3 rounded up, and
  // three times 4 is enough to place all 10, so the excess moves to the other phases and no run is
  // lost.
  s.phase_recent[SearchPhase::make(1)].credited = 100;  // dominant weight
  rq.phases = {SearchPhase::make(1), SearchPhase::make(2), SearchPhase::make(3)};
  rq.runs = 10;
  rq.share_cap_ppm = 0;
  plan = update_operator_budget(s, rq);
  u64 total = 0;
  for (const auto& al : plan) {
    EXPECT_LE(al.count, 4u);
    total += al.count;
  }
  EXPECT_EQ(total, 10u);
  // A share cap of 1000000 ppm is the whole, so the dominant phase may now exceed 4.
  rq.share_cap_ppm = 1000000;
  plan = update_operator_budget(s, rq);
  EXPECT_GT(plan[0].count, 4u);

  // Rule 5.3: base 0, boost 30, tag 2, rate 300000: 1 + 3 + 1 + 1.
  PhaseStatistics r;
  PhaseStats row;
  row.evaluated = 10;
  row.runs = 10;
  row.produced = 10;
  // 3 of 10 runs beat the parent, which is the rate of 300000 ppm in the sum above; the boost of
  // 30 adds the 3.
  row.beat_parent = 3;
  r.phase_recent[SearchPhase::make(2)] = row;
  EscapeRequest one;
  one.phases = {SearchPhase::make(2)};
  one.runs = 2;
  one.boost = 30;
  one.use_distance_targets = true;  // no samples: falls through
  plan = update_operator_budget(r, one);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].step_size, 6u);
  EXPECT_FALSE(plan[0].target_distance);
}

TEST(Escape, DistanceTargetsAndClassScores) {
  PhaseStatistics s;
  const SearchPhase p = SearchPhase::make(1);
  s.phase_class_samples[{p, 1}] = {10, 10, 10};  // current class (step 3)
  s.phase_class_samples[{p, 3}] = {40};
  s.phase_class_samples[{p, 2}] = {20};
  EscapeRequest rq;
  rq.phases = {p};
  rq.runs = 1;
  rq.current_step = 3;
  rq.use_distance_targets = true;
  // The median of the current class is 10, and 10 * 4 = 40 is the distance sought. Class 2 with
  // its median of 20 is off by 20, so class 3 wins and turns the current step 3 into 12.
  rq.distance_scale = 4;  // target 40: class 3 matches exactly
  auto plan = update_operator_budget(s, rq);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].target_distance, 40u);
  EXPECT_EQ(plan[0].step_size, 12u);  // M(3, 3)

  rq.use_distance_targets = false;
  rq.prefer_class_scores = true;
  // The step now grows from base_step and not from current_step: class 2 doubles 2 to 4, whereas
  // the current step 3 would give 6.
  rq.base_step = 2;
  PhaseStats good;
  good.credited = 1;
  // A single credited result lifts class 2 above the classes without rows. The distance samples
  // are still stored but no longer produce a target.
  s.phase_class_recent[{p, 2}] = good;
  plan = update_operator_budget(s, rq);
  EXPECT_EQ(plan[0].step_size, 4u);  // M(2, 2)
  EXPECT_FALSE(plan[0].target_distance);
}

}  // namespace
}  // namespace nesting::refined

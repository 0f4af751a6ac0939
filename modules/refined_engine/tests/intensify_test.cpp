// Choosing the candidates to intensify: repeats, scores, the group filter,
// the hinted cap, the quota views with their two rounds and the bookkeeping
// on the result.
#include <gtest/gtest.h>

#include "refined_engine/intensify.hpp"
#include "refined_engine_test_support/table_problem.hpp"

namespace nesting::refined {
namespace {

using testing::entry_of;
using testing::item;
using testing::Item;
using testing::result_of;
using testing::TableProblem;
using Batch = std::vector<BatchResult<TableProblem>>;

// item() builds fingerprints as 1000 plus the id, so a state with fp 1002 reads back as 2. The
// order of the output is kept, which lets the tests check rank as well as membership.
std::vector<u64> ids_of(const std::vector<BatchCandidate<TableProblem>>& out) {
  std::vector<u64> ids;
  for (const auto& b : out) ids.push_back(b.candidate.state.fp - 1000);
  return ids;
}

Batch batch_of(const std::vector<Item>& items) {
  Batch b;
  for (const Item& it : items) b.push_back(result_of(it));
  return b;
}

// Only width and phase are set here. Tests attach seen, recent and learning themselves as plain
// pointers to locals, which must outlive the selection call.
SelectionArgs args_with(u64 width, u32 phase = 0) {
  SelectionArgs a;
  a.width = width;
  a.phase = phase;
  return a;
}

TEST(Intensify, WidthZeroAndEmptyBatchTouchNothing) {
  TableProblem p;
  WorkerStatistics stats;
  BoundedFifoSet seen(16);
  SelectionArgs a = args_with(0);
  a.seen = &seen;
  // The two equal items matter: had the batch been walked, the repeat would show up in the
  // statistics compared below.
  EXPECT_TRUE(select_intensification_candidates(p, batch_of({item(1, 5), item(1, 5)}), a, stats).empty());
  a.width = 3;
  EXPECT_TRUE(select_intensification_candidates(p, Batch{}, a, stats).empty());
  EXPECT_EQ(stats, WorkerStatistics{});
  EXPECT_TRUE(seen.empty());
}

TEST(Intensify, RepeatsAreDroppedAndCountedTwice) {
  TableProblem p;
  WorkerStatistics stats;
  Item twin = item(2, 9);
  twin.cost = 1;  // a better state with the same fingerprint is still a repeat
  const auto out = select_intensification_candidates(p, batch_of({item(1, 5), item(2, 9), twin}), args_with(5), stats);
  EXPECT_EQ(ids_of(out), (std::vector<u64>{1, 2}));
  // The ids cannot tell the twins apart, but the cost can: 9 means the first record in batch order
  // was kept and the cheaper later one was dropped.
  EXPECT_EQ(out[1].candidate.state.cost, 9);
  EXPECT_EQ(stats.selection_duplicates, 1u);
  EXPECT_EQ(stats.selection_duplicates_total, 1u);
}

TEST(Intensify, AllSurvivorsWithinWidthComeBackInSelectionOrder) {
  TableProblem p;
  WorkerStatistics stats;
  // Three survivors fit a width of 3, yet they are still ranked: costs 7, 3 and 5 give the order
  // 2, 3, 1 rather than batch order.
  const auto out =
      select_intensification_candidates(p, batch_of({item(1, 7), item(2, 3), item(3, 5)}), args_with(3), stats);
  EXPECT_EQ(ids_of(out), (std::vector<u64>{2, 3, 1}));
  EXPECT_EQ(stats.selection_new_signatures, 0u);  // no seen set given
}

TEST(Intensify, HintedCapFollowsShareAndSaturates) {
  struct Case {
    u64 width;
    u32 phase;
    u32 share;
    std::optional<u64> cap;
  };
  // The cap is the width times the share in millionths, rounded up and at least 1: 10 * 0.25 = 2.5
  // gives 3, and a share of 0 still gives 1. A full or larger share, or phase 2, gives no cap. In
  // the last row the plain product would overflow 64 bits, so the expected value is written as a
  // subtraction.
  const Case cases[] = {
      {4, 1, 250000, 1},          {10, 1, 250000, 3},       {4, 1, 0, 1},
      {4, 1, 1000000, std::nullopt}, {4, 2, 250000, std::nullopt}, {4, 1, 4000000, std::nullopt},
      {kU64Max, 1, 999999, kU64Max - kU64Max / 1000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::selection_hinted_cap(c.width, c.phase, c.share), c.cap) << c.width << " " << c.share;
  }
}

TEST(Intensify, QuotasFollowBaseOrderAndPatternForAnyWidth) {
  using Q = std::array<u64, 5>;
  // Widths 1 to 5 show the order in which views get their first slot: index 0, then 3, 1, 2 and 4.
  // From 5 to 12 the first view gains three slots and the others one each; slot 13 goes to the
  // first view again.
  EXPECT_EQ(detail::selection_quotas(1), (Q{1, 0, 0, 0, 0}));
  EXPECT_EQ(detail::selection_quotas(2), (Q{1, 0, 0, 1, 0}));
  EXPECT_EQ(detail::selection_quotas(3), (Q{1, 1, 0, 1, 0}));
  EXPECT_EQ(detail::selection_quotas(4), (Q{1, 1, 1, 1, 0}));
  EXPECT_EQ(detail::selection_quotas(5), (Q{1, 1, 1, 1, 1}));
  EXPECT_EQ(detail::selection_quotas(12), (Q{4, 2, 2, 2, 2}));
  EXPECT_EQ(detail::selection_quotas(13), (Q{5, 2, 2, 2, 2}));
  const Q huge = detail::selection_quotas(kU64Max);
  u64 total = 0;
  for (u64 q : huge) total += q;
  EXPECT_EQ(total, kU64Max);  // computed per cycle, never slot by slot
}

TEST(Intensify, HintedEntriesBeyondTheCapAreHeldBack) {
  TableProblem p;
  // Five hinted survivors, width 4, share 250000: cap 1, so only one comes back.
  Batch b;
  // Cost equals id, so selection order is id order. The presence of a hint is what marks an entry
  // as hinted; its content is left at the defaults.
  for (u64 i = 1; i <= 5; ++i) {
    BatchResult<TableProblem> r = result_of(item(i, static_cast<i64>(i)));
    r.entry.candidate.hint = LearningHint{};
    b.push_back(std::move(r));
  }
  WorkerStatistics stats;
  SelectionArgs a = args_with(4, 1);
  const auto out = select_intensification_candidates(p, std::move(b), a, stats);
  // The cap is not relaxed to fill the width: three of the four places stay empty.
  EXPECT_EQ(ids_of(out), (std::vector<u64>{1}));
  EXPECT_EQ(stats.selection_hinted, 1u);

  // Within width with the cap on: hinted ones beyond the cap move behind all unhinted.
  Batch c;
  for (u64 i = 1; i <= 4; ++i) {
    BatchResult<TableProblem> r = result_of(item(i, static_cast<i64>(i)));
    if (i <= 2) r.entry.candidate.hint = LearningHint{};
    c.push_back(std::move(r));
  }
  WorkerStatistics s2;
  const auto out2 = select_intensification_candidates(p, std::move(c), args_with(4, 1), s2);
  // Entry 1 uses up the cap of 1, so entry 2 moves behind 3 and 4 despite its lower cost. All four
  // fit the width, so nothing is lost, and the counter below includes both hinted entries
  // returned.
  EXPECT_EQ(ids_of(out2), (std::vector<u64>{1, 3, 4, 2}));
  EXPECT_EQ(s2.selection_hinted, 2u);
  // With a full share there is no cap.
  Batch d;
  for (u64 i = 1; i <= 3; ++i) {
    BatchResult<TableProblem> r = result_of(item(i, static_cast<i64>(i)));
    r.entry.candidate.hint = LearningHint{};
    d.push_back(std::move(r));
  }
  SelectionArgs full = args_with(2, 1);
  full.hinted_share_ppm = 1000000;
  WorkerStatistics s3;
  EXPECT_EQ(ids_of(select_intensification_candidates(p, std::move(d), full, s3)), (std::vector<u64>{1, 2}));
}

TEST(Intensify, DominatedEntriesOfOneGroupAreDropped) {
  TableProblem p;
  // a and b share signature and group but not fingerprint, so b removes a through the group filter
  // and not as a repeat.
  Item a = item(1, 5);
  Item b = item(2, 5);
  b.sig = a.sig;
  b.group = a.group;
  b.spread = 3;  // better spread, otherwise equal: dominates a
  Item c = item(3, 5);
  c.spread = -1;  // worse, but a group of its own
  WorkerStatistics stats;
  const auto out = select_intensification_candidates(p, batch_of({a, b, c}), args_with(5), stats);
  EXPECT_EQ(ids_of(out), (std::vector<u64>{2, 3}));
  // Entries equal in every criterion both stay.
  Item d = item(4, 5);
  Item e = item(5, 5);
  e.sig = d.sig;
  e.group = d.group;
  // Dominating takes a strict gain in at least one criterion; without that, d and e would remove
  // each other or depend on batch order.
  EXPECT_EQ(select_intensification_candidates(p, batch_of({d, e}), args_with(5), stats).size(), 2u);
}

TEST(Intensify, KnownEntriesWaitForTheSecondRound) {
  TableProblem p;
  FifoKeys recent;
  // The fingerprint does not depend on the cost, so item(1, 0) yields the key of the item(1, 1)
  // used in the batch.
  recent.keys.insert(item(1, 0).fp);
  recent.queue.push_back(item(1, 0).fp);
  SelectionArgs a = args_with(1);
  a.recent = &recent;
  WorkerStatistics stats;
  EXPECT_EQ(ids_of(select_intensification_candidates(p, batch_of({item(1, 1), item(2, 2), item(3, 3)}), a, stats)),
            (std::vector<u64>{2}));
  EXPECT_EQ(stats.selection_known, 1u);
  // Every survivor known: the first of the selection view.
  recent.keys.insert(item(2, 0).fp);
  // The batch lists 2 before 1, so getting 1 back shows that the fallback follows the ranking and
  // not the batch order.
  EXPECT_EQ(ids_of(select_intensification_candidates(p, batch_of({item(2, 2), item(1, 1)}), a, stats)),
            (std::vector<u64>{1}));
}

TEST(Intensify, WorkedCaseTakesFromThreeViews) {
  TableProblem p;
  // A..E in selection order (cost 1..5); A known; B and E already seen.
  std::vector<Item> items;
  for (u64 i = 1; i <= 5; ++i) items.push_back(item(i, static_cast<i64>(i)));
  FifoKeys recent;
  recent.keys.insert(items[0].fp);
  recent.queue.push_back(items[0].fp);
  BoundedFifoSet seen(64);
  bounded_seen_set_insert(seen, items[1].sig);
  bounded_seen_set_insert(seen, items[4].sig);
  SelectionArgs a = args_with(3);
  a.recent = &recent;
  a.seen = &seen;
  WorkerStatistics stats;
  const auto out = select_intensification_candidates(p, batch_of(items), a, stats);
  // Width 3 gives quotas {1, 1, 0, 1, 0}. A is cheapest but known, so it is passed over while
  // fresh entries can fill the width. B is taken although its signature was seen, and C and D take
  // the other two places.
  EXPECT_EQ(ids_of(out), (std::vector<u64>{2, 3, 4}));
  // This counts survivors, not chosen entries: E was seen before and is included although it is
  // not returned.
  EXPECT_EQ(stats.selection_repeated_signatures, 2u);
  EXPECT_EQ(stats.selection_new_signatures, 2u);  // C and D; B was seen before
  EXPECT_TRUE(seen.contains(items[2].sig));
  // A was not chosen, so its signature is not recorded and still counts as unseen in a later
  // selection.
  EXPECT_FALSE(seen.contains(items[0].sig));
}

TEST(Intensify, FreshnessViewPrefersUnseenSignatures) {
  TableProblem p;
  // Width 2: selection view and freshness view. Best two are seen; the
  // freshness view reaches past them to the first unseen entry.
  std::vector<Item> items;
  for (u64 i = 1; i <= 4; ++i) items.push_back(item(i, static_cast<i64>(i)));
  BoundedFifoSet seen(64);
  bounded_seen_set_insert(seen, items[0].sig);
  bounded_seen_set_insert(seen, items[1].sig);
  SelectionArgs a = args_with(2);
  a.seen = &seen;
  WorkerStatistics stats;
  // Entry 1 takes the selection slot although it was seen. The freshness slot then skips 2, also
  // seen, and takes 3.
  EXPECT_EQ(ids_of(select_intensification_candidates(p, batch_of(items), a, stats)), (std::vector<u64>{1, 3}));
}

TEST(Intensify, LearnedVisitsLowerTheScore) {
  TableProblem p;
  LearningModel model = new_learning_model(64);
  model.significant_contexts.insert(LearningContext::Intensify);
  Item a = item(1, 5);
  Item b = item(2, 5);
  // Both items cost 5, so the three visits alone decide: they push a behind b, and with width 1
  // only b comes back.
  model.entry_visits[a.sig] = 3;
  SelectionArgs args = args_with(1);
  args.learning = &model;
  WorkerStatistics stats;
  EXPECT_EQ(ids_of(select_intensification_candidates(p, batch_of({a, b}), args, stats)), (std::vector<u64>{2}));
  EXPECT_EQ(stats.selection_learning_adjusted, 1u);
  // Without context 2 the visits play no role: the lower ordinal wins.
  model.significant_contexts.clear();
  WorkerStatistics s2;
  EXPECT_EQ(ids_of(select_intensification_candidates(p, batch_of({a, b}), args, s2)), (std::vector<u64>{1}));
  EXPECT_EQ(s2.selection_learning_adjusted, 0u);
}

TEST(Intensify, SelectedEntriesWithProvenanceAreReportedToLearning) {
  TableProblem p;
  LearningModel model = new_learning_model(64);
  Batch b = batch_of({item(1, 1), item(2, 2)});
  CandidateProvenance<TableProblem> v;
  v.producer = OperatorKind::random();
  b[0].entry.provenance = v;
  SelectionArgs args = args_with(2);
  args.learning = &model;
  WorkerStatistics stats;
  select_intensification_candidates(p, std::move(b), args, stats);
  // Both entries are selected, but only the first has a provenance, so one credit is booked, under
  // that entry's fingerprint.
  EXPECT_EQ(model.counters.credited_features, 1u);
  EXPECT_TRUE(model.feature_credit.count(item(1, 0).fp));
}

TEST(Intensify, HugeWidthSizesNothingByTheWidth) {
  TableProblem p;
  WorkerStatistics stats;
  Batch b = batch_of({item(1, 3), item(2, 1), item(3, 2)});
  b[0].entry.candidate.hint = LearningHint{};
  SelectionArgs a = args_with(kU64Max, 1);  // cap on: ceil(width / 4)
  // The cap is far above the single hinted entry, so cost alone sets the order. Reserving a vector
  // by this width would throw, so storage has to follow the batch size.
  EXPECT_EQ(ids_of(select_intensification_candidates(p, std::move(b), a, stats)), (std::vector<u64>{2, 3, 1}));
}

TEST(Intensify, SelectionTimeOnlyForHintedBatches) {
  TableProblem p;
  WorkerStatistics stats;
  select_intensification_candidates(p, batch_of({item(1, 1), item(2, 2)}), args_with(1), stats);
  // Neither entry has a hint, so no time may be booked even though a selection took place.
  EXPECT_EQ(stats.selection_time, 0u);
}

}  // namespace
}  // namespace nesting::refined

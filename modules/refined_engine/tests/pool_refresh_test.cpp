// Pool refresh and band admission: elite re-insertion with its victims,
// admission once per state, booking and notices, the learning order,
// identity pruning and exhaustion, and the band level moves.
#include <gtest/gtest.h>

#include <mutex>

#include "refined_engine/pool_refresh.hpp"
#include "refined_engine_test_support/table_problem.hpp"

namespace nesting::refined {
namespace {

using testing::item;
using testing::Item;
using testing::result_of;
using testing::TableProblem;
using Record = CandidateRecord<TableProblem>;
using Provenance = CandidateProvenance<TableProblem>;
using Map = PoolProvenanceMap<TableProblem>;
using Batch = std::vector<BatchResult<TableProblem>>;

const TableProblem kP;

Record record_of(const Item& it) { return make_best_record(kP, it, 16, 0); }

// Lower objectives are better: the start value 50 beats the parent's 100, and so do the small item
// costs used below, which makes both beats-parent flags of a notice true. The band identity stays
// empty, so a state with this provenance still counts as not yet admitted.
Provenance armed_in(u8 band) {
  Provenance v;
  v.producer = OperatorKind::local();
  v.phase_key = SearchPhase::make(2);
  v.admitted_band = band;
  v.armed = true;
  v.parent_objective = 100;
  v.start_objective = 50;
  return v;
}

BatchResult<TableProblem> with_provenance(const Item& it, const Provenance& v) {
  BatchResult<TableProblem> r = result_of(it);
  r.entry.provenance = v;
  return r;
}

// Takes the 1000 offset off the fingerprints, so 1003 reads as 3, the first argument given to
// item. The pool order is kept, so comparing the result checks membership and order at once.
std::vector<u64> ids_of(const std::vector<Record>& pool) {
  std::vector<u64> ids;
  for (const Record& r : pool) ids.push_back(r.fingerprint - 1000);
  return ids;
}

// Members enter through the archive's own offer call and not by writing its fields, so its
// ordering rules apply to them. An empty list gives an archive without members, which switches
// elite re-insertion off for a test.
EliteArchive<TableProblem> archive_of(const std::vector<Item>& items) {
  EliteArchive<TableProblem> a = new_elite_archive<TableProblem>(16);
  std::vector<Record> recs;
  for (const Item& it : items) recs.push_back(record_of(it));
  offer_elite_batch(a, kP, std::span<const Record>(recs));
  return a;
}

PoolRefreshArgs args_with(u64 capacity, u64 elite_slots = 1) {
  PoolRefreshArgs a;
  a.pool_capacity = capacity;
  a.elite_slots = elite_slots;
  a.selection_phase = 0;
  return a;
}

// Keeps a copy of each notice under a mutex, so notify may be called from several threads. Tests
// read the list without the lock, which is fine only after refresh_pool has returned.
struct Recorder : OutcomeObserver {
  std::mutex mutex;
  std::vector<OutcomeNotice> notices;
  void notify(const OutcomeNotice& n) override {
    std::lock_guard<std::mutex> lock(mutex);
    notices.push_back(n);
  }
};

TEST(PoolRefresh, EmptyInputsFillFromTheArchiveWithDistinctSignatures) {
  Item a = item(1, 3);
  Item b = item(2, 4);
  // With costs 3, 4 and 5, b ranks before c but shares the signature of a. It is skipped, and the
  // second elite slot goes to c, which gives the ids 1 and 3.
  b.sig = a.sig;
  Item c = item(3, 5);
  const auto archive = archive_of({a, b, c});
  Map map;
  // Only c has a provenance, so of the two inserted members only c can be booked and admitted,
  // into band 1.
  map.emplace(c.fp, armed_in(1));
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  auto out = refresh_pool(kP, {}, std::move(map), Batch{}, archive, args_with(4, 2), budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{1, 3}));
  EXPECT_EQ(out->pool[1].ordinal, 1u);
  EXPECT_EQ(stats.refresh_elite_inserts, 2u);
  EXPECT_EQ(stats.refresh_booked, 1u);  // only the member with a provenance
  EXPECT_EQ(stats.band_admissions, 1u);
  EXPECT_EQ(budget.bands[1].admitted, 1u);
  ASSERT_EQ(out->provenance.size(), 1u);
  EXPECT_EQ(out->provenance.at(c.fp).band_identity, std::optional<u64>(1));
  EXPECT_TRUE(budget.open_identities.count(1));
  // A fresh budget hands out identity 1 first. The one admission took it, so the next is 2.
  EXPECT_EQ(budget.next_admission_id, 2u);
  EXPECT_EQ(stats.refresh_calls, 1u);
}

TEST(PoolRefresh, EntriesWithoutProvenanceAreKeptButNeverBooked) {
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  Batch batch;
  batch.push_back(result_of(item(1, 2)));
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({}), args_with(3), budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{1}));
  EXPECT_TRUE(out->provenance.empty());
  EXPECT_EQ(stats.refresh_booked, 0u);
}

TEST(PoolRefresh, PoolStatesKeepTheirProvenanceAndAreNotBookedAgain) {
  const Item a = item(1, 2);
  Provenance v = armed_in(2);
  Map map;
  map.emplace(a.fp, v);
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  // The state comes in as a member of the existing pool and not through the batch. Its provenance
  // is armed in band 2 and has no identity, so a batch entry like it would be admitted; a pool
  // member is only carried over, and band 2 stays untouched.
  auto out = refresh_pool(kP, {record_of(a)}, std::move(map), Batch{}, archive_of({}), args_with(3), budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{1}));
  ASSERT_TRUE(out->provenance.count(a.fp));
  EXPECT_FALSE(out->provenance.at(a.fp).band_identity.has_value());  // not admitted
  EXPECT_EQ(stats.refresh_booked, 0u);
  EXPECT_EQ(budget.bands[2], BandCounters{});
}

TEST(PoolRefresh, AdmissionHappensOnceAndHighBandsCountInBandFour) {
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  Provenance already = armed_in(1);
  already.band_identity = 9;
  // The identity 9 is both named in the provenance and open in the budget, the state left behind
  // by an earlier admission.
  budget.open_identities.insert(9);
  Batch batch;
  batch.push_back(with_provenance(item(1, 2), already));
  batch.push_back(with_provenance(item(2, 3), armed_in(7)));
  Recorder rec;
  PoolRefreshArgs args = args_with(3);
  args.observer = &rec;
  args.phase = 3;
  args.worker = 5;
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({}), args, budget, stats);
  ASSERT_TRUE(out.has_value());
  // Both entries are booked, but only the second is admitted, since the first already has an
  // identity.
  EXPECT_EQ(stats.refresh_booked, 2u);
  EXPECT_EQ(stats.band_admissions, 1u);
  EXPECT_EQ(budget.bands[1].admitted, 0u);
  // There are five band counters, 0 to 4, so band 7 is counted in the last one and does not index
  // past the array.
  EXPECT_EQ(budget.bands[4].admitted, 1u);
  // The cost of 0 in this lookup does not matter, as the map is keyed by the fingerprint, which
  // follows the first argument of item.
  EXPECT_EQ(out->provenance.at(item(1, 0).fp).band_identity, std::optional<u64>(9));
  // One notice per booked entry, including the one that was admitted before.
  ASSERT_EQ(rec.notices.size(), 2u);
  for (const OutcomeNotice& n : rec.notices) {
    EXPECT_EQ(n.source, 1);
    EXPECT_TRUE(n.pool);
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.phase, 3);
    EXPECT_EQ(n.worker, 5u);
    EXPECT_TRUE(n.start_beats_parent);
    EXPECT_TRUE(n.candidate_beats_parent);
  }
  EXPECT_TRUE(budget.open_identities.count(9));  // still named by a kept provenance
}

TEST(PoolRefresh, SixtyFourthAdmissionHalvesTheBand) {
  OperatorBudget budget = new_operator_budget(16);
  budget.current_band = 4;  // no up move disturbs the counters
  budget.bands[2] = BandCounters{63, 5, 7, 3};
  count_band_admission(budget, 2);
  // The admission raises 63 to 64 first, then all four counters are halved, rounding down: 64 to
  // 32, 5 to 2, 7 to 3 and 3 to 1.
  EXPECT_EQ(budget.bands[2], (BandCounters{32, 2, 3, 1}));
}

TEST(PoolRefresh, BandLevelMoves) {
  // In each band entry the first number is the admissions and the second the successes. An up move
  // from level L looks at band L+1, while a down move needs a low rate over enough admissions in
  // the lower bands.
  struct Case {
    const char* name;
    u8 level;
    std::array<BandCounters, 5> bands;
    u8 expected;
  };
  const Case cases[] = {
      {"up with rate at target", 2, {{{0, 0}, {0, 0}, {0, 0}, {10, 2}, {0, 0}}}, 3},
      {"seven admissions never move up", 2, {{{0, 0}, {0, 0}, {0, 0}, {7, 7}, {0, 0}}}, 2},
      {"down below half target", 2, {{{10, 0}, {10, 1}, {10, 1}, {10, 1}, {0, 0}}}, 1},
      {"fifteen admissions never move down", 2, {{{5, 0}, {5, 0}, {5, 0}, {0, 0}, {0, 0}}}, 2},
      {"level 0 only moves up", 0, {{{40, 0}, {2, 0}, {0, 0}, {0, 0}, {0, 0}}}, 0},
      {"level 4 moves down over all bands", 4, {{{4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}}}, 3},
  };
  for (const Case& c : cases) {
    OperatorBudget budget = new_operator_budget(16);
    budget.current_band = c.level;
    // The target is 20 percent, so 2 successes in 10 admissions just meet it, and half the target
    // is 100000 ppm. In the down case bands 0 to 2 hold 30 admissions with 2 successes, about
    // 66666 ppm; with band 3 added it is 3 in 40, or 75000 ppm. Both are below the half.
    budget.band_target_ppm = 200000;
    budget.bands = c.bands;
    adjust_band_level(budget);
    EXPECT_EQ(budget.current_band, c.expected) << c.name;
    // A case that stays at its level must not count a change either.
    EXPECT_EQ(budget.band_level_changes, c.expected == c.level ? 0u : 1u) << c.name;
  }
  // The down move halves bands 0 to L+1.
  OperatorBudget budget = new_operator_budget(16);
  // This part relies on the fresh budget starting at level 2, so L+1 is 3 and band 4 is the first
  // one left alone.
  budget.bands = {{{10, 0}, {10, 1}, {10, 1}, {10, 1}, {6, 6}}};
  adjust_band_level(budget);
  // 10 admissions become 5 and the single success becomes 0, while band 4 below keeps its 6 and 6.
  EXPECT_EQ(budget.bands[3], (BandCounters{5, 0, 0, 0}));
  EXPECT_EQ(budget.bands[4], (BandCounters{6, 6, 0, 0}));
  EXPECT_EQ(band_success_rate(10, 2), 200000u);
  // Multiplying the successes by a million in 64 bits would wrap here; the exact 1000000 shows
  // that it does not.
  EXPECT_EQ(band_success_rate(kU64Max, kU64Max), 1000000u);  // no overflow on huge counters
}

TEST(PoolRefresh, BetterRankedRecordTakesAnEliteSlot) {
  // The first ranked record beats the archive's first member and shares its
  // signature: the member stays out and nothing is re-inserted.
  Item x = item(1, 1);
  Item e = item(2, 5);
  // The shared signature is what lets x stand in for e in the single elite slot.
  e.sig = x.sig;
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  Batch batch;
  batch.push_back(result_of(x));
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({e}), args_with(3), budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{1}));
  EXPECT_EQ(stats.refresh_elite_inserts, 0u);
  // A worse first ranked record leaves the member its place.
  Batch worse;
  // Only the cost changes, from 1 to 9, so x now ranks behind e with cost 5 and still has the same
  // signature.
  x.cost = 9;
  worse.push_back(result_of(x));
  WorkerStatistics s2;
  auto out2 = refresh_pool(kP, {}, Map{}, std::move(worse), archive_of({e}), args_with(3), budget, s2);
  // The member comes first and x follows it. The shared signature does not remove x from the rest
  // of the pool.
  EXPECT_EQ(ids_of(out2->pool), (std::vector<u64>{2, 1}));
  EXPECT_EQ(s2.refresh_elite_inserts, 1u);
}

TEST(PoolRefresh, VictimIsTheLastNonEliteAndLosesItsIdentity) {
  OperatorBudget budget = new_operator_budget(16);
  Provenance px = armed_in(1);
  px.band_identity = 7;
  Provenance py = armed_in(1);
  py.band_identity = 42;
  // Both identities have to be open beforehand, or the check that 42 was closed would prove
  // nothing.
  budget.open_identities = {7, 42};
  Batch batch;
  batch.push_back(with_provenance(item(1, 1), px));
  batch.push_back(with_provenance(item(2, 2), py));
  WorkerStatistics stats;
  // The capacity of 2 is already used up by the batch, so inserting the member with cost 0 needs a
  // victim. Entry 2 ranks last and goes, and its identity 42 is closed with it, while 7 stays open
  // for the kept entry.
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({item(3, 0)}), args_with(2), budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{3, 1}));
  EXPECT_EQ(stats.refresh_elite_inserts, 1u);
  EXPECT_TRUE(budget.open_identities.count(7));
  EXPECT_FALSE(budget.open_identities.count(42));
}

TEST(PoolRefresh, UnarmedEntriesAreReplacedBeforeArmedOnes) {
  OperatorBudget budget = new_operator_budget(16);
  Provenance unarmed = armed_in(1);
  unarmed.armed = false;
  Batch batch;
  // The unarmed entry has the better cost, 1 against 2. By rank alone entry 2 would be the victim,
  // as in the test before; here entry 1 goes because it is not armed.
  batch.push_back(with_provenance(item(1, 1), unarmed));
  batch.push_back(with_provenance(item(2, 2), armed_in(1)));
  WorkerStatistics stats;
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({item(3, 0)}), args_with(2), budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{3, 2}));
}

TEST(PoolRefresh, LearningOrderPutsLessVisitedSignaturesFirst) {
  LearningModel model = new_learning_model(64);
  // The visit order applies only while this context is marked significant, so a model with visit
  // counts alone changes nothing.
  model.significant_contexts.insert(LearningContext::Population);
  const Item a = item(1, 4);
  const Item b = item(2, 4);
  // Both items cost 4, so the visits decide: a has 5, and b has no entry and counts as less
  // visited.
  model.entry_visits[a.sig] = 5;
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  // No elite slots and an empty archive, so only the learning order can move entries.
  PoolRefreshArgs args = args_with(3, 0);
  args.learning = &model;
  Batch batch;
  batch.push_back(result_of(a));
  batch.push_back(result_of(b));
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({}), args, budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{2, 1}));
  EXPECT_EQ(stats.refresh_reordered, 1u);
  // Without context 3 the ranked order stays.
  model.significant_contexts.clear();
  Batch again;
  again.push_back(result_of(a));
  again.push_back(result_of(b));
  WorkerStatistics s2;
  auto out2 = refresh_pool(kP, {}, Map{}, std::move(again), archive_of({}), args, budget, s2);
  EXPECT_EQ(ids_of(out2->pool), (std::vector<u64>{1, 2}));
  EXPECT_EQ(s2.refresh_reordered, 0u);
}

TEST(PoolRefresh, LearningHearsOfDroppedAndBookedCandidates) {
  LearningModel model = new_learning_model(64);
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  // A capacity of 1 without elite slots keeps the first entry and drops the second, so the model
  // hears of one candidate of each kind.
  PoolRefreshArgs args = args_with(1, 0);
  args.learning = &model;
  Batch batch;
  batch.push_back(with_provenance(item(1, 1), armed_in(1)));
  batch.push_back(with_provenance(item(2, 2), armed_in(1)));
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({}), args, budget, stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{1}));
  EXPECT_EQ(model.counters.penalised_features, 1u);
  EXPECT_EQ(model.counters.candidates_pooled, 2u);  // one dropped, one booked
  // The penalty is filed under the fingerprint of the dropped entry; the kept one adds none, as
  // the count of 1 shows.
  EXPECT_TRUE(model.feature_penalty.count(item(2, 0).fp));
}

TEST(PoolRefresh, HugeCapacityAndSlotsAreTakenAsTheyStand) {
  OperatorBudget budget = new_operator_budget(16);
  WorkerStatistics stats;
  Batch batch;
  batch.push_back(result_of(item(1, 2)));
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({item(2, 1), item(3, 5)}),
                          args_with(kU64Max, kU64Max), budget, stats);
  ASSERT_TRUE(out.has_value());
  // All three available states fit and come out by cost, 1, 2 and 5. Sums such as capacity plus
  // slots would wrap at these values, and the capacity cannot be used to reserve memory.
  EXPECT_EQ(ids_of(out->pool), (std::vector<u64>{2, 1, 3}));
}

TEST(PoolRefresh, ExhaustedIdentitiesFailTheWorker) {
  OperatorBudget budget = new_operator_budget(16);
  // No further identity can be handed out from here without wrapping and giving one twice.
  budget.next_admission_id = kU64Max;
  WorkerStatistics stats;
  Batch batch;
  // The entry has to be armed and without an identity, because only an admission draws a new one.
  batch.push_back(with_provenance(item(1, 1), armed_in(1)));
  auto out = refresh_pool(kP, {}, Map{}, std::move(batch), archive_of({}), args_with(2), budget, stats);
  // The refresh reports the failure through its result, with no pool, instead of admitting the
  // entry without an identity.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "band admission identity exhausted");
}

}  // namespace
}  // namespace nesting::refined

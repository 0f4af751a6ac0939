// The native problem object, its worker threads, native construction with
// its cache and budgets, the native state builders and collectors, and the
// rebuilding of sheets.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "native/construction.hpp"
#include "native/evaluation.hpp"
#include "native/instance.hpp"
#include "native/native_path.hpp"
#include "native/rebuild.hpp"
#include "native/state_helpers.hpp"
#include "native/workers.hpp"
#include "native_fixtures.hpp"
#include "problem_probe.hpp"

namespace nesting::poly_refined {
namespace {

using test::native_problem;

// Six 60 x 60 squares, one per 100 x 100 sheet.
IrregularNestingProject one_per_sheet(std::uint32_t count = 6) { return test::squares(count, 60, 100); }

// Ten parts give a bin limit of 10, and cutting the stock to 3 sheets cuts the limit to 3 for the
// same parts. The changed project needs a new problem, because the limits are worked out when a
// problem is built.
TEST(NativeProblem, LimitsFollowTheProfileAndTheStock) {
  IrregularNestingProject ten = test::squares(10, 50, 1000);
  auto p = native_problem(ten);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->bin_limit, 10u);
  EXPECT_EQ(p->item_count, 10u);
  EXPECT_EQ(p->frontier_limit, 64u * 12);
  EXPECT_EQ(Probe::search_budget(*p).with([](const auto& b) { return b.limit; }), 4u);
  ten.stock[0].available_quantity = 3;
  EXPECT_EQ(native_problem(ten)->bin_limit, 3u);
  auto strong = native_problem(test::squares(100, 50, 1000), SolveProfile::Strong);
  ASSERT_NE(strong, nullptr);
  EXPECT_EQ(strong->frontier_limit, 19200u);
  EXPECT_EQ(strong->tree_request_size, 1024u);
  EXPECT_EQ(strong->rework_limit, 4u);
  EXPECT_EQ(strong->search_reserve, 2u);
}

// The search sizes shrink with the order and grow with the time left:
// below 3 s the fixed units (320 tree, 40 sequential), at 5 s 640 and 80,
// at 10 s 1,280 and 160, times the seed runs searching at once (at most
// four); the profile's sizes are the ceiling, and with no time limit they
// stay whatever the order's size.
TEST(NativeProblem, SearchSizesFollowTheOrderAndTheTimeLeft) {
  using std::chrono::milliseconds;
  // One row of input and expected sizes. An empty time means no time limit, and harvest_sequential
  // tells whether one sequential request for the whole order fits the sequential units.
  struct Case {
    std::uint32_t parts;
    std::optional<Clock::duration> time;
    u64 tree, sequential, fallback;
    bool harvest_sequential;
    u64 runs = 1;
  };
  // The units are divided by the part count. The tree size is then rounded down to a power of two,
  // the sequential size is not, and neither falls below 1. For 6 parts at 5 s, 640 / 6 = 106
  // becomes 64 while 80 / 6 stays 13. For 120 parts and 4 runs, 2,560 / 120 = 21 becomes 16. 16
  // runs give the same as 4, and 2 runs give 1,280 / 120 = 10, so 8.
  const Case cases[] = {
      {40, std::nullopt, 1024, 1024, 128, true}, {40, milliseconds(1500), 8, 1, 1, true},
      {40, milliseconds(4200), 16, 2, 2, true}, {40, milliseconds(10'000), 32, 4, 4, true},
      {41, milliseconds(1500), 4, 1, 1, false}, {80, milliseconds(4999), 8, 1, 1, true},
      {81, milliseconds(4999), 4, 1, 1, false}, {12, milliseconds(-5), 16, 3, 3, true},
      {6, milliseconds(5000), 64, 13, 13, true},
      {40, std::nullopt, 1024, 1024, 128, true, 4}, {400, std::nullopt, 1024, 1024, 128, true},
      {40, milliseconds(5000), 64, 8, 8, true, 4},
      {120, milliseconds(5000), 16, 2, 2, true, 4}, {120, milliseconds(5000), 16, 2, 2, true, 16},
      {120, milliseconds(5000), 8, 1, 1, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts);
    // Each row needs its own problem, because the cap rewrites the sizes inside the problem it is
    // given.
    auto p = native_problem(test::squares(c.parts, 10, 1000), SolveProfile::Strong);
    ASSERT_NE(p, nullptr);
    cap_native_search_sizes(*p, c.time, c.runs);
    EXPECT_EQ(p->tree_request_size, c.tree);
    EXPECT_EQ(p->sequential_request_size, c.sequential);
    EXPECT_EQ(p->sequential_fallback_size, c.fallback);
    // The size is at least 1, so an order with more parts than units cannot fit. 41 parts at 1.5 s
    // ask for 1 x 41 against 40 units and fail, while 80 parts just under 5 s ask for 80 against
    // 80 and pass.
    EXPECT_EQ(p->sequential_request_size * p->item_count <= p->sequential_search_units, c.harvest_sequential);
  }
  // The profile's sizes stay the ceiling however long the time.
  auto quick = native_problem(test::squares(6, 10, 1000), SolveProfile::Quick);
  ASSERT_NE(quick, nullptr);
  cap_native_search_sizes(*quick, std::chrono::hours(1000));
  EXPECT_EQ(quick->tree_request_size, 64u);
  EXPECT_EQ(quick->sequential_request_size, 64u);
  EXPECT_EQ(quick->sequential_fallback_size, 128u);
}

// Work class 0 has four units here and classes 1 and 7 have one each. A refused call must leave
// the counters alone, or the totals read at the end would be wrong.
TEST(NativeProblem, BudgetsAreTakenOneUnitAtATime) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(reserve_native_work(*p, 0));
  EXPECT_FALSE(reserve_native_work(*p, 0));
  EXPECT_TRUE(native_work_exhausted(*p, 0));
  EXPECT_TRUE(reserve_native_work(*p, 1));
  EXPECT_FALSE(reserve_native_work(*p, 1));
  EXPECT_TRUE(reserve_native_work(*p, 7));  // any other class is the rework budget
  // Class 2 falls into the same rework budget as class 7, whose single unit is already gone.
  EXPECT_FALSE(reserve_native_work(*p, 2));
  IrregularSearchDiagnostics d;
  fill_native_diagnostics(*p, d);
  EXPECT_TRUE(d.native_geometry_enabled);
  // 4 search units, 1 rebuild unit and 1 rework unit make 6. The three refused calls are not
  // counted.
  EXPECT_EQ(d.native_work_used, 6u);
  EXPECT_EQ(d.native_work_limit, 6u);
}

// A further run's work: each budget gets the profile's limit again on top of
// what was used, the search sizes double up to the profile's own, and the
// harvest may run again; once at the profile's sizes only the budgets grow.
TEST(NativeProblem, GrantedWorkAddsTheProfileBudgetsAndDoublesTheSizes) {
  auto p = native_problem(test::squares(80, 10, 1000), SolveProfile::Strong);
  ASSERT_NE(p, nullptr);
  cap_native_search_sizes(*p, std::chrono::milliseconds(5000), 4);
  // 80 parts at 5 s with 4 runs: 640 x 4 / 80 = 32 for the tree and 80 x 4 / 80 = 4 for the
  // sequential search. Both lie well under the ceiling of 1,024, so there is room to double.
  ASSERT_EQ(p->tree_request_size, 32u);
  ASSERT_EQ(p->sequential_request_size, 4u);
  // Empties the search budget, so that what is left after the grant is the granted amount alone.
  while (reserve_native_work(*p, 0)) {
  }
  EXPECT_TRUE(reserve_native_work(*p, 1));
  // Marks the harvest as done without starting any thread, so that the grant has a flag to clear.
  Probe::pool_started(*p).store(true);
  const u64 frontier = p->frontier_limit;
  grant_native_work(*p, SolveProfile::Strong);
  EXPECT_EQ(Probe::search_budget(*p).with([](const auto& b) { return b.limit - b.used; }), 12u);
  // The grant is added to the old limit, not to what was left: one rebuild unit is already used,
  // and the limit still reaches 8.
  EXPECT_EQ(p->rebuild_limit, 8u);
  EXPECT_EQ(p->rework_limit, 8u);
  EXPECT_EQ(p->frontier_limit, 2 * frontier);
  EXPECT_EQ(p->tree_request_size, 64u);
  EXPECT_EQ(p->sequential_request_size, 8u);
  EXPECT_EQ(p->sequential_fallback_size, 8u);
  // The sequential units have to double along with the size. 8 x 80 = 640 fits exactly; with the
  // old 320 units a sequential request for the whole order would no longer fit.
  EXPECT_EQ(p->sequential_request_size * p->item_count, p->sequential_search_units);
  // The sizes grew, so a new harvest can find more and the flag is cleared to let it start.
  EXPECT_FALSE(Probe::pool_started(*p).load());
  // Enough grants to reach both ceilings: the tree size needs four doublings from 64 to 1,024 and
  // the sequential size seven from 8. The eighth changes neither.
  for (int i = 0; i < 8; ++i) grant_native_work(*p, SolveProfile::Strong);
  EXPECT_EQ(p->tree_request_size, 1024u);
  EXPECT_EQ(p->sequential_request_size, 1024u);
  // The fallback size has a ceiling of its own and stops there while the sequential size goes on
  // growing.
  EXPECT_EQ(p->sequential_fallback_size, kSequentialFallbackSize);
  Probe::pool_started(*p).store(true);
  grant_native_work(*p, SolveProfile::Strong);
  EXPECT_TRUE(Probe::pool_started(*p).load());  // sizes unchanged: the harvest stays done
  // The first limit of 4 plus ten grants of 4 (one, then eight, then one) gives 44. Budgets keep
  // growing after the sizes have stopped.
  EXPECT_EQ(p->rework_limit, 4u * 11);
}

// Hints are looked up by the sheets of a state. For the same instance text the higher generation
// stays; a hint that fails the checks is dropped whatever its generation.
TEST(NativeProblem, HintStoreKeepsNewerGenerationsAndValidPrices) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  auto s = test::baseline_state(*p);
  ASSERT_TRUE(s.has_value());
  // Builds a hint for bin 0 and bin limit 3. The default prices are all positive and finite, so a
  // case fails the checks only through what it overrides.
  const auto hint = [](std::string text, u64 generation, std::vector<double> prices = {1.0, 2.0, 3.0}) {
    return NativePriceHint{{0}, std::move(text), std::move(prices), 3, generation};
  };
  store_native_price_hint(*p, *s, hint("doc", 3));
  store_native_price_hint(*p, *s, hint("doc", 2));
  EXPECT_EQ(find_native_price_hint(*p, s->sheets())->generation, 3u);
  // Generations are compared only within one instance text, so generation 2 of another text
  // replaces generation 3 of the first.
  store_native_price_hint(*p, *s, hint("other", 2));
  EXPECT_EQ(find_native_price_hint(*p, s->sheets())->instance_text, "other");
  // Generation 9 is given so that age cannot be the reason for refusal. What is refused here is a
  // zero price, then an infinite one, then a hint without bins.
  store_native_price_hint(*p, *s, hint("zero", 9, {1.0, 0.0}));
  store_native_price_hint(*p, *s, hint("inf", 9, {1.0, std::numeric_limits<double>::infinity()}));
  store_native_price_hint(*p, *s, NativePriceHint{{}, "no bins", {1.0}, 3, 9});
  EXPECT_EQ(find_native_price_hint(*p, s->sheets())->instance_text, "other");
  // A 129th distinct key clears the store first.
  for (u64 i = 0; i < 127; ++i) {
    IrregularNativeState other = *s;
    // The layout is copied before it is changed, because the state holds it through a shared
    // pointer and the original sheets are needed again below.
    auto layout = std::make_shared<EvaluatedIrregularLayout>(*s->validated);
    // A different sheet index is enough to make a different key, so each pass adds one entry.
    layout->result.sheets[0].sheet_index = 1000 + i;
    other.validated = layout;
    store_native_price_hint(*p, other, hint("doc", 1));
  }
  // One entry for the unchanged sheets and 127 for the variants fill the store to 128.
  EXPECT_EQ(Probe::hint_store(*p).with([](const auto& m) { return m.size(); }), 128u);
  store_native_price_hint(*p, *s, hint("last", 1));
  EXPECT_EQ(Probe::hint_store(*p).with([](const auto& m) { return m.size(); }), 1u);
}

TEST(NativeProblem, DroppingWithoutWorkersKeepsStatesUsable) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  auto s = test::baseline_state(*p);
  ASSERT_TRUE(s.has_value());
  p.reset();  // no threads to join; the context reference goes with it
  // The state has to own all that the search reads, since the problem is already gone. A plain
  // pointer from the state back to the problem would dangle here.
  auto children = native_candidate_search(s->native, native_tree_request(4), 2, NativeStopSource{}, 2);
  EXPECT_TRUE(children.has_value()) << children.error();
}

// ---- Worker threads ----

TEST(NativeWorkers, PoolSizeFollowsTheBinLimit) {
  // Each root mode gets one worker, so a bin limit of 1 means a pool of eight threads and the
  // limit of 5 below a pool of two.
  EXPECT_EQ(native_pool_root_modes(1), (std::vector<std::uint32_t>{0, 4, 1, 5, 8, 12, 9, 13}));
  EXPECT_EQ(native_pool_root_modes(5), (std::vector<std::uint32_t>{0, 8}));
}

// Drains until the pool's slot is empty, since one drain may return only part of the states. The
// loop relies on the drain dropping the pool once no worker is left; if it did not, the test would
// hang. With no pool started the result is empty.
std::vector<IrregularNativeState> drain_all(const IrregularNativeProblem& p) {
  std::vector<IrregularNativeState> out;
  while (Probe::search_pool(p).with([](const auto& pool) { return pool.has_value(); })) {
    auto more = drain_native_workers(p, true);
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

// A single sheet in stock makes the bin limit 1, which selects the eight root modes and forces all
// six parts onto one sheet.
IrregularNestingProject one_sheet_mixed() {
  IrregularNestingProject p = test::mixed();
  p.stock[0].available_quantity = 1;
  return p;
}

TEST(NativeWorkers, PoolRepliesBecomeCompleteStates) {
  auto p = native_problem(one_sheet_mixed());
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->bin_limit, 1u);
  EXPECT_EQ(start_native_search_pool(*p), 8u);
  EXPECT_EQ(start_native_search_pool(*p), 0u);  // one pool at a time
  // Read before the drain, because replies are turned into states there and the count has to rise
  // from this value.
  const u64 built = native_count(*p, NativeCount::StatesBuilt);
  std::vector<IrregularNativeState> states = drain_all(*p);
  ASSERT_FALSE(states.empty());
  for (const IrregularNativeState& s : states) {
    EXPECT_EQ(s.native.summary.placed_items, 6u);
    // A state from the tree search carries one history entry for each of its six placed parts.
    EXPECT_EQ(s.history->size(), 6u);
    EXPECT_EQ(s.validated->result.metrics.placed_part_count, 6u);
  }
  EXPECT_GT(native_count(*p, NativeCount::StatesBuilt), built);
  EXPECT_EQ(native_count(*p, NativeCount::SearchErrors), 0u);
  EXPECT_GT(native_search_totals(*p).tree_calls, 0u);
}

// The deadline passed a second ago. The workers still start, but they find the stop and end
// without a state, and being stopped does not count as a search error.
TEST(NativeWorkers, PoolStartedAfterTheDeadlineRepliesNothing) {
  auto p = native_problem(one_sheet_mixed(), SolveProfile::Quick, {}, Clock::now() - std::chrono::seconds(1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(start_native_search_pool(*p), 8u);
  EXPECT_TRUE(drain_all(*p).empty());
  EXPECT_EQ(native_count(*p, NativeCount::SearchErrors), 0u);
}

// The worker runs on its own thread and leaves one batch, which the joining drain turns into
// states. The slot takes one worker at a time, and a refused start is not counted as a call.
TEST(NativeWorkers, SequentialWorkerHandsBackItsBatch) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(start_native_sequential_worker(*p, 16, 2));
  EXPECT_FALSE(start_native_sequential_worker(*p, 16, 2));
  EXPECT_EQ(native_count(*p, NativeCount::SequentialCalls), 1u);
  std::vector<IrregularNativeState> states = drain_sequential_worker(*p, true);
  EXPECT_FALSE(states.empty());
  EXPECT_FALSE(Probe::sequential_worker(*p).with([](const auto& w) { return w.has_value(); }));
  for (const IrregularNativeState& s : states) {
    // A state from the sequential search has a single history entry for the whole result, not one
    // per part. Shifting right by 56 bits leaves the top byte, which tells these entries apart.
    ASSERT_EQ(s.history->size(), 1u);
    EXPECT_EQ(s.history->front() >> 56, 0xC2u);
    // Six instances: each state got a price hint of generation 1.
    auto hint = find_native_price_hint(*p, s.sheets());
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->generation, 1u);
    EXPECT_EQ(hint->bin_limit, p->bin_limit);
  }
  EXPECT_TRUE(drain_sequential_worker(*p, true).empty());  // the slot is empty now
}

// A pool whose only reply is already queued: the drain converts it and,
// with no worker left, drops the pool.
void queue_reply(const IrregularNativeProblem& p, NativeSearchReply reply) {
  // The pool gets a channel but no threads, so its outcome depends on the queued reply alone and
  // not on timing.
  NativeSearchPool pool;
  pool.channel = std::make_shared<NativeReplyChannel>();
  pool.channel->send(std::move(reply));
  // The reply is sent before the pool enters the slot, so the first drain already finds it. The
  // assignment replaces a pool that is still there.
  Probe::search_pool(p).with([&](auto& slot) { slot = std::move(pool); });
}

TEST(NativeWorkers, DrainPollsTheStopBetweenChildrenAndDropsIncompleteOnes) {
  auto searched = native_problem(one_sheet_mixed());
  ASSERT_NE(searched, nullptr);
  auto root = native_root_state(searched->context, 0);
  auto complete = native_candidate_search(*root, native_tree_request(32), 1, NativeStopSource{}, 32);
  ASSERT_TRUE(complete.has_value());
  // With a single child the limit of one checked below would hold even if the stop were never
  // polled.
  ASSERT_GT(complete->children.size(), 1u);
  // Past the deadline: the last child is still converted, no other.
  auto late = native_problem(one_sheet_mixed(), SolveProfile::Quick, {}, Clock::now() - std::chrono::seconds(1));
  ASSERT_NE(late, nullptr);
  // The reply is copied, not moved, because the last step of this test queues it again.
  queue_reply(*late, *complete);
  EXPECT_LE(drain_native_workers(*late, true).size(), 1u);
  EXPECT_FALSE(Probe::search_pool(*late).with([](const auto& pool) { return pool.has_value(); }));
  // Children that lack items are never converted; an error reply is counted.
  auto p = native_problem(one_sheet_mixed());
  const NativePolygonState layer[] = {*root};
  // One frontier step from an empty root cannot place all six items, which gives children that are
  // valid but incomplete.
  NativeChildStates partial{*run_native_frontier_search(layer, 1, 8), {}};
  queue_reply(*p, partial);
  const u64 built = native_count(*p, NativeCount::StatesBuilt);
  EXPECT_TRUE(drain_native_workers(*p, false).empty());
  // The count has not moved, so the incomplete children were dropped before any layout was built
  // for them.
  EXPECT_EQ(native_count(*p, NativeCount::StatesBuilt), built);
  queue_reply(*p, std::unexpected(std::string("invalid polygon search request")));
  EXPECT_TRUE(drain_native_workers(*p, false).empty());
  EXPECT_EQ(native_count(*p, NativeCount::SearchErrors), 1u);
  // An earlier error does not block later replies: a complete one still becomes states.
  queue_reply(*p, *complete);
  EXPECT_FALSE(drain_native_workers(*p, false).empty());
}

// A hand-made worker shows the two drain modes: without join the drain leaves a running thread in
// its slot, with join it waits and empties the slot.
TEST(NativeWorkers, SequentialDrainWithoutJoinLeavesARunningWorker) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  // The flags are shared with the thread by value, so they live as long as either side needs them.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto end = std::make_shared<NativeSequentialEnd>();
  std::thread t([release, end] {
    while (!release->load()) std::this_thread::yield();
    end->finished.store(true);  // ends without a result
  });
  // From here on the slot owns the thread. Destroying a joinable std::thread ends the process, so
  // a drain has to join it first.
  Probe::sequential_worker(*p).with([&](auto& slot) { slot = NativeSequentialWorker{std::move(t), end}; });
  // This call must not block: the thread waits for a flag that is set only afterwards.
  EXPECT_TRUE(drain_sequential_worker(*p, false).empty());
  EXPECT_TRUE(Probe::sequential_worker(*p).with([](const auto& w) { return w.has_value(); }));
  // Has to come before the joining drain, which would otherwise wait for ever.
  release->store(true);
  EXPECT_TRUE(drain_sequential_worker(*p, true).empty());
  EXPECT_FALSE(Probe::sequential_worker(*p).with([](const auto& w) { return w.has_value(); }));
  // A worker that finishes without leaving a result counts as one search error.
  EXPECT_EQ(native_count(*p, NativeCount::SearchErrors), 1u);
}

// A job without a time limit whose cancel flag is set: every worker thread
// notices it through the stop callback and the teardown joins them.
TEST(NativeWorkers, CancelEndsRunningWorkersAndTeardownJoinsThem) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  LayoutProblemParameters extra;
  extra.cancel = flag;
  // 120 parts with the Strong sizes give the threads enough work that they are likely still busy
  // when the flag is set.
  IrregularNestingProject big = test::squares(60, 37, 400);
  big.parts.push_back(test::part("tri", test::triangle_ring(41, 29), 60, {{0, 0}, {1, 90000}}));
  auto p = native_problem(big, SolveProfile::Strong, std::move(extra));
  ASSERT_NE(p, nullptr);
  // Without a deadline the cancel flag is the only outside stop, so the stop cause read below must
  // come from it.
  ASSERT_EQ(p->deadline, std::nullopt);
  ASSERT_GT(start_native_search_pool(*p), 0u);
  ASSERT_TRUE(start_native_sequential_worker(*p, p->sequential_request_size, 4));
  flag->store(true);
  EXPECT_TRUE(native_problem_should_stop(*p));
  // Joins the sequential worker, so it has finished before the stop cause is read. The pool's
  // threads may still be running at that point.
  drain_sequential_worker(*p, true);
  EXPECT_EQ(native_search_totals(*p).stop_cause, 2u);
  p.reset();  // joins every thread; the test ends only when they have ended
  SUCCEED();
}

// ---- Construction ----

TEST(NativeConstruction, CompletedSearchesAreCachedAndReplayedWithoutBudget) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  const nlohmann::json document = *build_native_instance_json(p->project());
  // After the document come the number of bins allowed, the root mode and the work class that pays
  // for the search. Bins and mode are part of the cache key.
  NativeConstructionResult first = run_native_construction(*p, p->project(), document, 1, 0, 0, {});
  ASSERT_FALSE(first.candidates.empty());
  for (const NativeConstructionCandidate& c : first.candidates) {
    EXPECT_EQ(c.layout.metrics.placed_part_count, 6u);
    EXPECT_TRUE(c.layout.validation.valid);
    EXPECT_EQ(c.used_bins, (std::vector<u64>{0}));
  }
  // The whole construction cost one unit of work class 0, however many candidates it returned.
  const u64 used = Probe::search_budget(*p).with([](const auto& b) { return b.used; });
  EXPECT_EQ(used, 1u);
  // Drain the budget: the same question still gets its cached answer.
  while (reserve_native_work(*p, 0)) {
  }
  // The cache has to be asked before the budget; in the other order this call would be refused.
  NativeConstructionResult again = run_native_construction(*p, p->project(), document, 1, 0, 0, {});
  ASSERT_EQ(again.candidates.size(), first.candidates.size());
  EXPECT_EQ(again.candidates[0].layout, first.candidates[0].layout);
  EXPECT_EQ(native_count(*p, NativeCount::ConstructionCacheHits), 1u);
  // Another mode is another question, and no budget is left for it.
  EXPECT_TRUE(run_native_construction(*p, p->project(), document, 1, 8, 0, {}).candidates.empty());
  // Running out of budget is a normal outcome and is not counted as an error.
  EXPECT_EQ(native_count(*p, NativeCount::SearchErrors), 0u);
}

TEST(NativeConstruction, StopOrExhaustedBudgetRunsNoSearch) {
  auto stopped = native_problem(test::mixed(), SolveProfile::Quick, {}, Clock::now() - std::chrono::seconds(1));
  ASSERT_NE(stopped, nullptr);
  const nlohmann::json document = *build_native_instance_json(stopped->project());
  EXPECT_TRUE(run_native_construction(*stopped, stopped->project(), document, 1, 0, 0, {}).candidates.empty());
  // The stop is seen before any work is reserved, so a stopped job uses up no budget.
  EXPECT_EQ(Probe::search_budget(*stopped).with([](const auto& b) { return b.used; }), 0u);
  auto p = native_problem(test::mixed());
  // Takes the only rebuild unit, so the construction below, which asks for work class 1, gets none
  // and never reaches the tree search.
  ASSERT_TRUE(reserve_native_work(*p, 1));
  EXPECT_TRUE(run_native_construction(*p, p->project(), document, 1, 0, 1, {}).candidates.empty());
  EXPECT_EQ(native_search_totals(*p).tree_calls, 0u);
}

TEST(NativeConstruction, RefusedDocumentsAreCountedAsNativeFailures) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  nlohmann::json document = *build_native_instance_json(p->project());
  // An objective that the native side does not accept. The refusal is counted as an error and
  // costs no budget.
  document["objective"] = "open-dimension-y";
  EXPECT_TRUE(run_native_construction(*p, p->project(), document, 1, 0, 0, {}).candidates.empty());
  EXPECT_EQ(native_count(*p, NativeCount::SearchErrors), 1u);
  IrregularSearchDiagnostics d;
  fill_native_diagnostics(*p, d);
  EXPECT_EQ(d.native_search_errors, 1u);
  EXPECT_EQ(d.native_work_used, 0u);
}

TEST(NativeConstruction, ProblemTreeSearchUsesTheProblemStop) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  auto root = native_root_state(p->context, 0);
  ASSERT_TRUE(root.has_value());
  auto children = run_native_candidate_search(1, *p, *root);
  ASSERT_TRUE(children.has_value()) << children.error();
  EXPECT_LE(children->children.size(), 32u);
  auto stopped = native_problem(test::mixed(), SolveProfile::Quick, {}, Clock::now() - std::chrono::seconds(1));
  auto again = native_root_state(stopped->context, 0);
  // A stopped search comes back as an error with this exact text, not as an empty list of
  // children.
  EXPECT_EQ(run_native_candidate_search(1, *stopped, *again).error(), "stopped");
}

// Two squares of 60 need 120 in a row and the sheet has 100, so three squares need three sheets. A
// limit of 2 leaves no complete pattern, and a limit of 3 fits exactly.
TEST(NativeConstruction, PatternsBeyondTheBinLimitAreDropped) {
  auto p = native_problem(one_per_sheet(3));
  ASSERT_NE(p, nullptr);
  const nlohmann::json document = *build_native_instance_json(p->project());
  EXPECT_TRUE(run_native_construction(*p, p->project(), document, 2, 0, 0, {}).candidates.empty());
  NativeConstructionResult fits = run_native_construction(*p, p->project(), document, 3, 0, 0, {});
  ASSERT_FALSE(fits.candidates.empty());
  EXPECT_EQ(fits.candidates[0].used_bins, (std::vector<u64>{0, 1, 2}));
}

TEST(NativeConstruction, FixedItemsForceTheTreeSearchAndPricesKeyTheCache) {
  // One bin type with an empty list and one with a fixed item: a single filled list anywhere is
  // enough.
  nlohmann::json document{{"bin_types", {{{"fixed_items", nlohmann::json::array()}}, {{"fixed_items", {1}}}}}};
  EXPECT_TRUE(native_document_has_fixed_items(document));
  document["bin_types"][1]["fixed_items"] = nlohmann::json::array();
  EXPECT_FALSE(native_document_has_fixed_items(document));
  // A document that is not an object, and so has no bin types, counts as having no fixed items and
  // does not throw.
  EXPECT_FALSE(native_document_has_fixed_items(nlohmann::json::array()));
  NativeConstructionKey a{"doc", 3, 0, {1.0}};
  // Prices are compared exactly, without a tolerance: a difference of 0.0000001 is already another
  // question.
  NativeConstructionKey b{"doc", 3, 0, {1.0000001}};
  EXPECT_FALSE(a == b);
  EXPECT_NE(NativeConstructionKeyHash{}(a), NativeConstructionKeyHash{}(b));
  b.prices = {1.0};
  EXPECT_TRUE(a == b);
}

// ---- State builders ----

TEST(NativeEvaluation, LayoutsAreMemoisedBySheets) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  auto first = test::baseline_state(*p);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->native.summary.placed_items, 0u);  // the root of mode 0
  EXPECT_TRUE(first->history->empty());
  const u64 built = native_count(*p, NativeCount::StatesBuilt);
  auto second = test::baseline_state(*p);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(native_count(*p, NativeCount::StatesBuilt), built);
  EXPECT_EQ(irregular_native_fingerprint(*first), irregular_native_fingerprint(*second));
  // Both states point to the same layout object, so changing it through one state would change the
  // other. Copy it before editing.
  EXPECT_EQ(second->validated.get(), first->validated.get());
}

TEST(NativeEvaluation, IncompletePatternsAreDropped) {
  auto p = native_problem(test::mixed());
  ASSERT_NE(p, nullptr);
  // Five placements for an order of six items.
  NativePattern short_pattern;
  short_pattern.placements.resize(5);
  short_pattern.bin_count = 1;
  EXPECT_FALSE(evaluate_native_pattern(*p, short_pattern).has_value());
}

TEST(NativeEvaluation, WeakSheetsFirstTiesByPlacements) {
  auto layout = std::make_shared<EvaluatedIrregularLayout>();
  layout->result.sheets.resize(4);
  layout->result.sheets[0].placements.resize(3);
  layout->result.sheets[1].placements.resize(2);
  layout->result.sheets[2].placements.resize(1);
  layout->result.sheets[3].placements.resize(1);
  // Only three of the four sheets have an analysis entry. Sheets 0 and 1 tie at 500, so the one
  // with fewer placements goes first; sheet 2 follows with 900, and sheet 3, which has no entry,
  // comes last.
  layout->analysis.sheets = {{0, "S", {}, 3, 500, {}}, {1, "S", {}, 2, 500, {}}, {2, "S", {}, 1, 900, {}}};
  IrregularNativeState s;
  s.validated = layout;
  EXPECT_EQ(weak_bin_order(s), (std::vector<u64>{1, 0, 2, 3}));
}

// ---- Rebuilding ----

IrregularNativeState spread_state(const IrregularNativeProblem& p) {
  auto s = test::baseline_state(p);
  // An ASSERT macro returns without a value, so it cannot be used in a function that returns a
  // state.
  EXPECT_TRUE(s.has_value());
  return *s;
}

TEST(NativeRebuild, KeepingEverySheetInPlaceChangesNothing) {
  auto p = native_problem(one_per_sheet(4));
  ASSERT_NE(p, nullptr);
  const IrregularNativeState s = spread_state(*p);
  ASSERT_EQ(s.sheets().size(), 4u);
  // The kept sheets equal the present ones, so there is no new layout to report and the result is
  // empty.
  EXPECT_FALSE(rebuild_native_bins(*p, s, s.sheets(), 4, 0, 0, nullptr).has_value());
  // The same sheets in another order are a new, renumbered layout.
  SheetList reversed(s.sheets().rbegin(), s.sheets().rend());
  auto turned = rebuild_native_bins(*p, s, reversed, 4, 0, 0, nullptr);
  ASSERT_TRUE(turned.has_value());
  for (u64 i = 0; i < 4; ++i) {
    EXPECT_EQ(turned->sheets()[i].sheet_index, i);
    EXPECT_EQ(turned->sheets()[i].stock_instance_index, i);
    EXPECT_EQ(turned->sheets()[i].placements[0].sheet_index, i);
    // The parts follow the reversed order while every number is written afresh: sheet 0 now holds
    // what sheet 3 held. The index in each placement has to change with that of its sheet.
    EXPECT_EQ(turned->sheets()[i].placements[0].part_instance_id, s.sheets()[3 - i].placements[0].part_instance_id);
  }
  EXPECT_TRUE(turned->validated->result.validation.valid);
  // Too few bins for the kept sheets, or a kept part twice.
  EXPECT_FALSE(rebuild_native_bins(*p, s, s.sheets(), 3, 0, 0, nullptr).has_value());
  // Sheet 0 listed twice would place its part twice and lose others, so the rebuild refuses it.
  SheetList twice{s.sheets()[0], s.sheets()[0]};
  EXPECT_FALSE(rebuild_native_bins(*p, s, twice, 4, 0, 0, nullptr).has_value());
}

TEST(NativeRebuild, ResidualPartsAreRepackedAroundKeptSheets) {
  auto p = native_problem(one_per_sheet(4));
  ASSERT_NE(p, nullptr);
  const IrregularNativeState s = spread_state(*p);
  // The kept sheets move to the front in the order given, so old 1 and 3 become 0 and 1. The two
  // parts left over are searched for and fill sheets 2 and 3.
  SheetList kept{s.sheets()[1], s.sheets()[3]};
  auto rebuilt = rebuild_native_bins(*p, s, kept, 4, 0, 0, nullptr);
  ASSERT_TRUE(rebuilt.has_value());
  ASSERT_EQ(rebuilt->sheets().size(), 4u);
  EXPECT_EQ(rebuilt->sheets()[0].placements[0].part_instance_id, s.sheets()[1].placements[0].part_instance_id);
  EXPECT_EQ(rebuilt->sheets()[1].placements[0].part_instance_id, s.sheets()[3].placements[0].part_instance_id);
  for (u64 i = 0; i < 4; ++i) EXPECT_EQ(rebuilt->sheets()[i].stock_instance_index, i);
  EXPECT_TRUE(rebuilt->validated->result.validation.valid);
  // No bin left for the residual parts.
  EXPECT_FALSE(rebuild_native_bins(*p, s, kept, 2, 0, 0, nullptr).has_value());
  // A hint for another instance text.
  NativePriceHint foreign{{0}, "another instance", {1.0}, 4, 1};
  // A hint made for another instance text makes the rebuild fail; it is not just ignored.
  EXPECT_FALSE(rebuild_native_bins(*p, s, kept, 4, 0, 0, &foreign).has_value());
}

TEST(NativeRebuild, MoreThanSixtyFourResidualPartsAreNotSearched) {
  auto p = native_problem(test::squares(65, 10, 1000));
  ASSERT_NE(p, nullptr);
  const IrregularNativeState s = spread_state(*p);
  // Nothing is kept, so all 65 parts are left over, one more than the limit. The refusal comes
  // before any search budget is used.
  EXPECT_FALSE(rebuild_native_bins(*p, s, {}, 65, 0, 0, nullptr).has_value());
  EXPECT_EQ(Probe::search_budget(*p).with([](const auto& b) { return b.used; }), 0u);
}

TEST(NativeRebuild, SubInstanceKeepsSheetsNumberedAndInstancesDistinct) {
  IrregularNestingProject project = test::squares(12, 30, 100);  // nine per sheet
  project.stock[0].available_quantity = 5;
  auto p = native_problem(project);
  ASSERT_NE(p, nullptr);
  const IrregularNativeState s = spread_state(*p);
  ASSERT_EQ(s.sheets().size(), 2u);
  auto frontier = frontier_part_ids(*s.validated, 0, 0);
  ASSERT_TRUE(frontier.has_value());
  // Sheet 0 holds more than eight parts, and the frontier takes at most eight of them. The smaller
  // sheet 1 gives up all its parts.
  EXPECT_EQ(frontier->size(), 8u);
  EXPECT_EQ(frontier_part_ids(*s.validated, 1, 0)->size(), s.sheets()[1].placements.size());
  EXPECT_FALSE(frontier_part_ids(*s.validated, 2, 0).has_value());
  // One bad sheet index makes the whole request fail, even though the other index is valid.
  EXPECT_FALSE(build_native_sub_instance(*p, *s.validated, {0, 7}, 0, 0).has_value());
  auto rebuilt = build_native_sub_instance(*p, *s.validated, {0, 1}, 0, 0);
  ASSERT_TRUE(rebuilt.has_value());
  // The layout passed the validator with its numbering: sheets by position,
  // each on a distinct stock instance within the stock's quantity.
  EXPECT_TRUE(rebuilt->validated->result.validation.valid);
  std::set<std::uint32_t> instances;
  for (u64 i = 0; i < rebuilt->sheets().size(); ++i) {
    EXPECT_EQ(rebuilt->sheets()[i].sheet_index, i);
    EXPECT_LT(rebuilt->sheets()[i].stock_instance_index, 5u);
    // The insert reports false for a value already in the set, which would mean two sheets on the
    // same stock instance.
    EXPECT_TRUE(instances.insert(rebuilt->sheets()[i].stock_instance_index).second);
    for (const PolygonPlacement& pl : rebuilt->sheets()[i].placements) EXPECT_EQ(pl.sheet_index, i);
  }
  EXPECT_NE(rebuilt->sheets(), s.sheets());
  EXPECT_EQ(native_count(*p, NativeCount::SearchErrors), 0u);
}

TEST(NativeRebuild, FrontierPartsFaceTheLargestOffcut) {
  EvaluatedIrregularLayout layout;
  IrregularSheetLayout sheet;
  // Ten parts against a limit of eight, so exactly two are left out and the order of choice shows
  // in which ones. The offcut starts at x = 100: edge 99 is 1 away, while edges 10 and 20 are 90
  // and 80 away.
  const std::int64_t right_edges[] = {95, 40, 99, 10, 20, 30, 50, 60, 70, 80};
  for (std::size_t i = 0; i < std::size(right_edges); ++i) {
    const std::string id = "p#" + std::to_string(i);
    sheet.placements.push_back(test::placed(id, "p", 0, {right_edges[i] - 5, static_cast<std::int64_t>(i) * 10}));
    layout.analysis.parts.push_back({id, 0, 0, 0, BoundingBox{right_edges[i] - 5, 0, right_edges[i], 5}});
  }
  layout.result.sheets = {sheet};
  layout.analysis.waste.largest_reusable_rect_sheet_index = 0;
  layout.analysis.waste.largest_reusable_rect_x = 100;
  layout.analysis.waste.largest_reusable_rect_width = 50;
  layout.analysis.waste.largest_reusable_rect_height = 50;
  // Direction 0: nearest right edge to x = 100 first; the two farthest stay.
  auto near = frontier_part_ids(layout, 0, 0);
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->size(), 8u);
  EXPECT_FALSE(near->contains("p#3"));  // right edge 10
  EXPECT_FALSE(near->contains("p#4"));  // right edge 20
  // Without the offcut on this sheet, direction 2 takes the largest x first.
  layout.analysis.waste.largest_reusable_rect_sheet_index = 5;
  auto by_x = frontier_part_ids(layout, 0, 8);
  EXPECT_FALSE(by_x->contains("p#3"));
  EXPECT_FALSE(by_x->contains("p#4"));
  // Direction 0 without an offcut takes the smallest x first, so now the two parts farthest right
  // are left out.
  auto by_low_x = frontier_part_ids(layout, 0, 0);
  EXPECT_FALSE(by_low_x->contains("p#2"));  // x 94
  EXPECT_FALSE(by_low_x->contains("p#0"));  // x 90
}

// ---- Walks ----

TEST(NativeWalks, WorkableWalkSkipsOnceAndLooksAtMostItsLimit) {
  SheetList sheets(6);
  sheets[2].placements.resize(0);
  // One part over the 64 that a rebuild is willing to search.
  sheets[3].placements.resize(65);
  sheets[4].placements.resize(3);
  for (u64 i : {0, 1}) sheets[i].placements.resize(1);
  // List of 5, skip 7, limit 3: positions 2, 3, 4.
  WorkableBinWalk walk{{0, 1, 2, 3, 9}, 7, 3};
  EXPECT_EQ(walk.next(sheets), std::nullopt);  // 2 empty, 3 too full, 9 out of range
  // Skip 1 in a list of 4 starts at position 1, so the limit of 3 covers the entries 3, 4 and 0.
  // Sheet 3 is too full but still uses up one of the three looks.
  WorkableBinWalk found{{2, 3, 4, 0}, 1, 3};
  EXPECT_EQ(found.next(sheets), 4u);
  EXPECT_EQ(found.next(sheets), 0u);
  EXPECT_EQ(found.next(sheets), std::nullopt);
  // Sheet 0 would be workable, but a limit of 0 allows no look at all.
  WorkableBinWalk none{{0}, 0, 0};
  EXPECT_EQ(none.next(sheets), std::nullopt);
}

TEST(NativeWalks, UntouchedAndConflictingSheets) {
  SheetList sheets{test::squares(1, 1).stock.empty() ? IrregularSheetLayout{} : IrregularSheetLayout{}};
  sheets.resize(3);
  sheets[0].placements = {test::placed("a#1", "a", 0, {0, 0})};
  sheets[2].placements = {test::placed("b#1", "b", 2, {0, 0})};
  const std::unordered_set<std::string> ids{"a#1"};
  const std::unordered_set<std::string> none;
  const std::unordered_set<u64> excluded;
  const auto collect = [](auto walk) {
    std::vector<u64> out;
    while (auto i = walk.next()) out.push_back(*i);
    return out;
  };
  // A sheet is untouched when it holds none of the listed parts, so the empty sheet 1 counts too.
  EXPECT_EQ(collect(UntouchedBinWalk{&sheets, &ids}), (std::vector<u64>{1, 2}));
  EXPECT_EQ(collect(UntouchedBinWalk{&sheets, &none}), (std::vector<u64>{0, 1, 2}));
  EXPECT_EQ(collect(ConflictingBinWalk{&sheets, &excluded, &ids}), (std::vector<u64>{0}));
  EXPECT_TRUE(collect(ConflictingBinWalk{&sheets, &excluded, &none}).empty());
  // Sheet 0 holds a listed part but is excluded by its index, so nothing conflicts.
  const std::unordered_set<u64> first{0};
  EXPECT_TRUE(collect(ConflictingBinWalk{&sheets, &first, &ids}).empty());
}

TEST(NativeWalks, RankOrderAndTotals) {
  auto layout = std::make_shared<EvaluatedIrregularLayout>();
  layout->result.sheets.resize(4);
  layout->result.sheets[0].placements.resize(5);
  layout->result.sheets[1].placements.resize(2);
  layout->result.sheets[2].placements.resize(2);
  layout->result.sheets[3].placements.resize(1);
  IrregularNativeState s;
  s.validated = layout;
  // The three ranked sheets tie, so fewer placements decide, and sheets 1 and 2, with two each,
  // keep index order. Sheet 3 has no rank and comes last although it holds the fewest parts.
  EXPECT_EQ(native_bins_by_rank({{0, 1}, {1, 1}, {2, 1}}, s), (std::vector<u64>{1, 2, 0, 3}));
  IrregularObjectiveSummary valid = worst_summary();
  valid.valid = true;
  IrregularObjectiveSummary invalid = worst_summary();
  // Validity is compared first: 99 placed parts and the lower number do not help an invalid
  // candidate.
  invalid.placed_part_count = 99;
  EXPECT_TRUE(irregular_native_candidate_before(valid, 9, invalid, 1));
  EXPECT_FALSE(irregular_native_candidate_before(invalid, 1, valid, 9));
  // With equal summaries the smaller number wins, which keeps the order the same from run to run.
  EXPECT_TRUE(irregular_native_candidate_before(valid, 1, valid, 2));
  EXPECT_FALSE(irregular_native_candidate_before(valid, 2, valid, 1));
  // Counts the parts over all lists, 40 + 24 = 64, not the number of lists.
  EXPECT_EQ(count_fixed_items({{"a", std::vector<std::string>(40)}, {"b", std::vector<std::string>(24)}}), 64u);
}

}  // namespace
}  // namespace nesting::poly_refined

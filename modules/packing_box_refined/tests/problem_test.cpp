// The problem object's gate: the decode cache, the shared budget, the stop
// tests and deadlines, the failure slot, the stop reason, and the shared
// best of the physical context.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "packing_box/program.hpp"
#include "physical_context.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using namespace std::chrono_literals;
using refined_fixture::container;
using refined_fixture::item;

// Two cube types: 8 small cubes fill one 10-cube container; a second
// container copy takes the big cube.
BoxProject order(std::uint64_t container_quantity = 2) {
  // Copies are numbered in item order: 0 to 7 are the small cubes and 8 is the big one. The small
  // cubes fill a container exactly (8 x 125 = 1000), so with one container either the big cube or
  // all the small ones stay out.
  return refined_fixture::project({item("small", {5, 5, 5}, 8), item("big", {10, 10, 10}, 1)},
                                  {container("k", {10, 10, 10}, container_quantity)});
}

// Keeps the cancel flag, so a test can stop the problem after it is built. The default callback
// captures this, so a Harness must stay where it was constructed for as long as its problem can
// report.
struct Harness {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<PackingProgress> reports;
  std::unique_ptr<BoxRefinedProblem> problem;

  explicit Harness(std::uint64_t limit, BoxProject project = order(), std::optional<BoxClock::time_point> deadline = {},
                   BoxProgressCallback callback = {}) {
    BoxRefinedProblemParameters p;
    p.project = std::move(project);
    p.stop = StopToken{cancel, deadline};
    p.evaluation_limit = limit;
    // With a callback of the test's own, reports stays empty.
    p.progress_callback = callback ? std::move(callback) : [this](const PackingProgress& r) { reports.push_back(r); };
    auto made = make_box_refined_problem(std::move(p));
    EXPECT_TRUE(made.has_value());
    problem = std::move(*made);
  }
};

// Takes the program by value, so the caller's copy keeps its rule. The result counts as another
// program for the decode cache.
BoxProgram rule(BoxProgram program, std::uint8_t r) {
  program.placement_rule = r;
  return program;
}

TEST(DecodeCache, FreshDecodeThenHitsWithoutBudgetOrStopTests) {
  Harness h(10);
  BoxRefinedProblem& p = *h.problem;
  const BoxProgram identity = identity_box_program(p.project());
  const SharedBoxLayout first = decode_box_program_cached(p, identity);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->unplaced.empty());
  // One decode brings the counter to 2 because a new problem already counts one evaluation. The
  // feasible counter starts at 0 and rises only with this complete layout.
  EXPECT_EQ(p.decoder_evaluations.load(), 2u);
  EXPECT_EQ(p.feasible_evaluations.load(), 1u);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0], (PackingProgress{2, 1, 0}));

  // Swapping two interchangeable copies: same cache entry, same fingerprint.
  BoxProgram swapped = identity;
  // Copies 0 and 1 are both small cubes with equal orientation choices, so only the numbering
  // differs.
  std::swap(swapped.copy_order[0], swapped.copy_order[1]);
  EXPECT_EQ(hash_box_program(p, swapped), hash_box_program(p, identity));
  // The flag is set before the lookup on purpose. The hit must still come back, which shows that
  // the cache is asked before the stop test, while the new rule further down needs a real decode
  // and gets null.
  h.cancel->store(true);
  EXPECT_EQ(decode_box_program_cached(p, swapped), first);
  EXPECT_EQ(p.cache_hits.load(), 1u);
  EXPECT_EQ(p.decoder_evaluations.load(), 2u);
  EXPECT_EQ(decode_box_program_cached(p, rule(identity, 1)), nullptr);  // a fresh one stops
  // The stopped decode leaves no entry behind, not even an empty one.
  EXPECT_EQ(p.decode_cache.size(), 1u);
}

TEST(DecodeCache, BudgetIsSharedWithNativeReservations) {
  // The evaluation counted at construction already uses up a limit of 1, so the first decode and
  // the first native reservation are both refused.
  Harness one(1);
  EXPECT_EQ(decode_box_program_cached(*one.problem, identity_box_program(one.problem->project())), nullptr);
  EXPECT_FALSE(try_reserve_native_evaluation(*one.problem));

  Harness h(4);
  BoxRefinedProblem& p = *h.problem;
  EXPECT_TRUE(try_reserve_native_evaluation(p));
  EXPECT_TRUE(try_reserve_native_evaluation(p));
  EXPECT_NE(decode_box_program_cached(p, identity_box_program(p.project())), nullptr);  // 1 + 2 + 1 = 4
  EXPECT_TRUE(box_budget_exhausted(p));
  EXPECT_EQ(decode_box_program_cached(p, rule(identity_box_program(p.project()), 3)), nullptr);
  EXPECT_FALSE(try_reserve_native_evaluation(p));
  // The two refusals above leave the sum at 4: a refused request must not leave its unit counted.
  EXPECT_EQ(p.decoder_evaluations.load() + p.native_evaluations.load(), 4u);
}

TEST(DecodeCache, IncompleteLayoutsAreCachedButNotFeasible) {
  // With a single container the small cubes fill it and the big cube is left over, so the decode
  // succeeds with one unplaced copy. The layout is still worth caching, since asking again would
  // give the same answer.
  Harness h(10, order(1));
  BoxRefinedProblem& p = *h.problem;
  const SharedBoxLayout layout = decode_box_program_cached(p, identity_box_program(p.project()));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->unplaced.size(), 1u);
  EXPECT_EQ(p.feasible_evaluations.load(), 0u);
  EXPECT_EQ(p.decode_cache.size(), 1u);
}

TEST(DecodeCache, StageDeadlineStopsWithoutMarkingTheTimeLimit) {
  // The run's own deadline is an hour away, so only the stage deadline can stop this decode. The
  // time limit flag must stay clear, because the end of a stage is not the end of the run.
  Harness h(10, order(), BoxClock::now() + 1h);
  BoxRefinedProblem& p = *h.problem;
  set_stage_deadline(p, BoxClock::now() - 1s);
  EXPECT_EQ(decode_box_program_cached(p, identity_box_program(p.project())), nullptr);
  EXPECT_FALSE(p.time_limit_reached.load());
  // With both deadlines set, the earlier one is in force.
  EXPECT_EQ(effective_box_deadline(p), p.stage_deadline);

  // Here the run's deadline has passed and the user has cancelled as well. The flag is still set,
  // so a cancel does not hide a passed deadline.
  Harness late(10, order(), BoxClock::now() - 1s);
  late.cancel->store(true);
  EXPECT_EQ(decode_box_program_cached(*late.problem, identity_box_program(late.problem->project())), nullptr);
  EXPECT_TRUE(late.problem->time_limit_reached.load());
}

TEST(FailureSlot, AThrowingHookFailsTheCalculationOnly) {
  struct Case {
    const char* what;
    BoxProgressCallback callback;
    std::string message;
  };
  // The first row keeps the exception's own text; the second expects the fixed out-of-memory
  // message in place of what() from bad_alloc.
  const Case cases[] = {
      {"exception", [](const PackingProgress&) { throw std::runtime_error("progress sink broke"); }, "progress sink broke"},
      {"allocation", [](const PackingProgress&) { throw std::bad_alloc(); }, std::string(kBoxOutOfMemoryMessage)},
  };
  for (const Case& c : cases) {
    Harness h(10, order(), std::nullopt, c.callback);
    BoxRefinedProblem& p = *h.problem;
    // The hook throws while the fresh decode reports its progress. The exception does not reach
    // the caller: the call returns null and the message goes to the failure slot, yet the layout
    // stays in the cache, where the lookup at the end of the loop finds it.
    EXPECT_EQ(decode_box_program_cached(p, identity_box_program(p.project())), nullptr) << c.what;
    EXPECT_EQ(box_failure(p), c.message) << c.what;
    // Later fresh decodes stop at once; the first message stays.
    EXPECT_EQ(decode_box_program_cached(p, rule(identity_box_program(p.project()), 2)), nullptr);
    record_box_failure(p, "second");
    EXPECT_EQ(box_failure(p), c.message);
    // Most of the limit of 10 is still free, so it is the recorded failure that refuses this
    // reservation.
    EXPECT_FALSE(try_reserve_native_evaluation(p));
    // The cache and its lock stay usable.
    EXPECT_EQ(lookup_decode_cache(p, identity_box_program(p.project())), p.decode_cache.begin()->second);
  }
}

TEST(StopReason, FollowsFactsNotSolverFlags) {
  // One time point serves all rows, so the row whose deadline equals the end time is exact.
  const auto now = BoxClock::now();
  // The values in a BoxRunEnd are, in order, the user's stop, the failure, the optional deadline
  // and the time the run ended.
  struct Case {
    BoxRunEnd end;
    const char* expected;
  };
  // The rows fix the precedence: a user's stop beats a failure, a failure beats a passed deadline,
  // and only a run with none of them counts as finished. A deadline equal to the end time counts
  // as passed.
  const Case cases[] = {
      {{true, false, now - 1s, now}, "user_stop"},  // user's stop after the deadline passed too
      {{true, true, std::nullopt, now}, "user_stop"},
      {{false, true, now - 1s, now}, "failed"},
      {{false, false, now - 1s, now}, "time_limit"},
      {{false, false, now, now}, "time_limit"},
      {{false, false, now + 1s, now}, "profile_finished"},
      {{false, false, std::nullopt, now}, "profile_finished"},
  };
  for (const Case& c : cases) EXPECT_EQ(stop_reason_text(box_stop_reason(c.end)), c.expected);
}

TEST(InstanceSignature, ChangesWithSupportAndEntrance) {
  BoxProject a = order();
  BoxProject b = a;
  b.support = SupportFullBase{};
  BoxProject c = a;
  c.support = SupportPartialBase{80};
  BoxProject d = c;
  // Differs from c only in the number, 80 against 81, so the signature must cover the value and
  // not just the kind of support.
  d.support = SupportPartialBase{81};
  BoxProject e = a;
  e.entrance = EntranceFace::XMax;
  const std::vector<std::uint64_t> signatures{box_instance_signature(a), box_instance_signature(b),
                                              box_instance_signature(c), box_instance_signature(d),
                                              box_instance_signature(e)};
  // Compares each pair once, 10 pairs for the 5 signatures.
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    for (std::size_t j = i + 1; j < signatures.size(); ++j) EXPECT_NE(signatures[i], signatures[j]) << i << j;
  }
  // A second order built from scratch gives the same signature, so it depends on content and not
  // on the object.
  EXPECT_EQ(box_instance_signature(a), box_instance_signature(order()));
}

TEST(SharedBest, KeepsStrictlyBetterAndRecordsEveryFingerprint) {
  Harness h(20, order(1));
  BoxRefinedProblem& p = *h.problem;
  const BoxProgram identity = identity_box_program(p.project());
  const SharedBoxLayout incomplete = decode_box_program_cached(p, identity);
  ASSERT_NE(incomplete, nullptr);
  // The context starts with this state as its best without an offer, which is why its fingerprint
  // is not yet counted further down.
  PhysicalBoxContext context(p, BoxState{identity, incomplete});
  EXPECT_TRUE(is_cached_decode(context, context.best));
  // Copies the result into a new object. is_cached_decode goes by the identity of the layout, so
  // an equal copy does not pass as the cached one.
  BoxState built{identity, std::make_shared<const BoxResult>(*incomplete)};
  EXPECT_FALSE(is_cached_decode(context, built));  // equal value, other layout

  // Big cube first: it takes the only container and every small cube is left out.
  BoxProgram big_first = identity;
  big_first.copy_order = {8, 0, 1, 2, 3, 4, 5, 6, 7};
  const auto worse = evaluate_box_program(context, big_first);
  ASSERT_TRUE(worse.has_value());
  EXPECT_EQ(worse->layout->unplaced.size(), 8u);
  // Eight copies left out lose against one, so the best stays. The evaluation still offered its
  // layout, and that alone brings the fingerprint count to 1.
  EXPECT_EQ(shared_best(context).layout, incomplete);
  EXPECT_EQ(distinct_layout_count(context), 1u);  // the first best was never offered

  offer_shared_best(context, built);  // equal key: no change, fingerprint recorded
  EXPECT_EQ(shared_best(context).layout, incomplete);
  EXPECT_EQ(distinct_layout_count(context), 2u);

  {
    // Plants the worse state directly, past the comparison that an offer makes. The lock is the
    // one that guards best, and its scope ends before publish_best_cached_state and shared_best
    // are called.
    std::lock_guard lock(context.best_mutex);
    context.best = *worse;
  }
  // The layout with one unplaced copy is still in the decode cache, so publishing finds it and
  // puts it back over the planted state.
  publish_best_cached_state(context);
  EXPECT_EQ(shared_best(context).layout, incomplete);
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

// Many threads racing for the budget never pass it together.
TEST(DecodeCache, RacingThreadsNeverOverspendTheBudget) {
  BoxRefinedProblemParameters parameters;
  parameters.project = refined_fixture::project(
      {refined_fixture::item("a", {3, 4, 5}, 3, {BoxOrientation::Xyz, BoxOrientation::Zyx}),
       refined_fixture::item("b", {2, 6, 2}, 3, {BoxOrientation::Xyz, BoxOrientation::Yxz})},
      {refined_fixture::container("k", {10, 10, 10}, 4)});
  // One unit is counted at construction, which leaves 24. The threads make 6 x 5 = 30 native
  // requests (i = 0, 5, 10, 15 and 20), so the budget runs out however many decodes are cache
  // hits, and the exact total of 25 below holds for any interleaving.
  parameters.evaluation_limit = 25;
  auto problem = std::move(*make_box_refined_problem(std::move(parameters)));
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The problem is
    // captured by reference, which the joins below allow.
    threads.emplace_back([&, t] {
      BoxProgram program = identity_box_program(problem->project());
      for (std::uint64_t i = 0; i < 24; ++i) {
        program.placement_rule = static_cast<std::uint8_t>((t + i) % 12);
        // Flips one of the six copies between its two orientations, so the choice stays in range.
        // After 12 steps each copy has flipped twice and the rule has come round, so the second 12
        // steps ask for the same programs again.
        program.orientation_choices[i % 6] ^= 1;
        decode_box_program_cached(*problem, program);
        if (i % 5 == 0) try_reserve_native_evaluation(*problem);
      }
    });
  }
  // The counters and the cache size are read only after all threads have ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(problem->decoder_evaluations.load() + problem->native_evaluations.load(), 25u);
  // The evaluation counted at construction has no cache entry, hence the minus 1.
  EXPECT_LE(problem->decode_cache.size(), problem->decoder_evaluations.load() - 1);
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

// A worker pays once for every program it asks for, cached by another
// worker or not, so its budget does not depend on how far the others got;
// a thread serving no worker keeps the shared budget.
TEST(WorkerAccounts, EachWorkerPaysForItsOwnProgramsOnce) {
  // The shared limit of 100 is far above what this test uses, so the refusals below come from the
  // worker accounts.
  Harness h(100);
  BoxRefinedProblem& p = *h.problem;
  for (int w = 0; w < 2; ++w) p.accounts.push_back(std::make_unique<BoxWorkerAccount>());
  p.accounts[0]->limit = 2;
  p.accounts[1]->limit = 1;
  const BoxProgram a = identity_box_program(p.project());
  const BoxProgram b = rule(a, 3);
  const BoxProgram c = rule(a, 7);

  // Ties the calling thread to account 0; later calls on this thread charge that account.
  enter_box_worker(p, 0);
  EXPECT_EQ(active_box_account(p), p.accounts[0].get());
  const SharedBoxLayout first = decode_box_program_cached(p, a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(decode_box_program_cached(p, a), first);  // paid already: free
  ASSERT_NE(decode_box_program_cached(p, b), nullptr);
  EXPECT_TRUE(box_budget_exhausted(p));
  EXPECT_EQ(decode_box_program_cached(p, c), nullptr);  // spent
  EXPECT_FALSE(try_reserve_native_evaluation(p));
  // Programs a and b cost one unit each. The repeat of a and the two refused requests add nothing.
  EXPECT_EQ(p.accounts[0]->used, 2u);

  enter_box_worker(p, 1);
  EXPECT_FALSE(box_budget_exhausted(p));
  const std::uint64_t decodes = p.decoder_evaluations.load();
  EXPECT_EQ(decode_box_program_cached(p, a), first);  // cached by worker 0, still one unit here
  EXPECT_EQ(p.decoder_evaluations.load(), decodes);   // but no second decode
  EXPECT_EQ(p.accounts[1]->used, 1u);
  // Program b is in the cache, yet worker 1 is refused: its single unit went on a. A free hit here
  // would make its budget depend on what worker 0 had decoded.
  EXPECT_EQ(decode_box_program_cached(p, b), nullptr);
  EXPECT_TRUE(box_worker_budget_spent(p));

  // Another thread serves no worker: the shared budget, cache hits free.
  std::thread([&] {
    EXPECT_EQ(active_box_account(p), nullptr);
    EXPECT_FALSE(box_budget_exhausted(p));
    // Program c was refused to worker 0, so this is a fresh decode paid from the shared budget.
    EXPECT_NE(decode_box_program_cached(p, c), nullptr);
  }).join();
  enter_box_worker(p, std::nullopt);
  EXPECT_EQ(active_box_account(p), nullptr);
  enter_box_worker(p, 5);  // no such account
  EXPECT_EQ(active_box_account(p), nullptr);
}

// Equal keys: whichever order the states arrive in, the same one is kept.
TEST(SharedBest, EqualKeysKeepTheSameStateInEitherOrder) {
  Harness h(20);
  BoxRefinedProblem& p = *h.problem;
  const BoxProgram identity = identity_box_program(p.project());
  const SharedBoxLayout layout = decode_box_program_cached(p, identity);
  ASSERT_NE(layout, nullptr);
  BoxProgram swapped = identity;
  std::swap(swapped.copy_order[0], swapped.copy_order[1]);
  const BoxState x{identity, layout};
  // Both states hold the same layout and differ only in the numbering of two small cubes, so their
  // keys tie and only the tie rule can choose.
  const BoxState y{swapped, layout};
  ASSERT_EQ(box_state_key(x), box_state_key(y));
  // Both contexts start without a layout and then get the two states in opposite order.
  PhysicalBoxContext one(p, BoxState{identity, nullptr});
  PhysicalBoxContext two(p, BoxState{identity, nullptr});
  offer_shared_best(one, x);
  offer_shared_best(one, y);
  offer_shared_best(two, y);
  offer_shared_best(two, x);
  EXPECT_EQ(shared_best(one).program, shared_best(two).program);
  // box_state_tie_first names the winner. Keeping whichever state came first would let thread
  // timing decide the result.
  EXPECT_EQ(shared_best(one).program, box_state_tie_first(x, y) ? x.program : y.program);
}

}  // namespace
}  // namespace nesting

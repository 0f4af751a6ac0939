// Candidate batches: repeats, budget cuts and stops, task parameters and
// seeds, thread buckets with results independent of the thread count, early
// stops, the batch polish bookkeeping, and failing batch threads.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "refined_engine/batch.hpp"
#include "refined_engine_test_support/table_problem.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined {
namespace {

using testing::entry_of;
using testing::item;
using testing::Item;
using testing::SeedCall;
using testing::TableProblem;
using Entries = std::vector<BatchCandidate<TableProblem>>;

// Entry i gets id i and cost `cost + i`, so its id is also its slot. The ids make fingerprints and
// signatures distinct, and therefore no entry of one list counts as a repeat of another.
Entries entries(u64 count, i64 cost = 100) {
  Entries out;
  for (u64 i = 0; i < count; ++i) out.push_back(entry_of(item(i, cost + static_cast<i64>(i))));
  return out;
}

// Worker, round and stagnation are fixed at 2, 7 and 1. The task parameter test expects exactly
// these values back in the logged calls, so a change here must be made there too.
BatchContext context(u8 phase, u64 step_budget) {
  BatchContext c;
  c.worker = 2;
  c.round = 7;
  c.stagnation = 1;
  c.phase = phase;
  c.step_budget = step_budget;
  return c;
}

// Keeps what one batch returned together with the state it worked on. Clock and generator start
// afresh in each BatchRun; a test that needs a stop or the generator to carry over must reuse one
// object and call run_candidate_batch itself.
struct BatchRun {
  std::vector<BatchResult<TableProblem>> results;
  std::vector<SeedCall> calls;
  WorkerStatistics stats;
  StopClock clock;
  // The seed test replays the generator from this same literal, and the empty list test compares
  // against it.
  u64 generator = 0x1234567;
};

// Runs one batch on a fresh clock and generator, with `stats` as the counters already spent before
// it. A failed batch is reported as a test failure and leaves `results` empty.
BatchRun run_batch(const TableProblem& p, Entries in, const RunPlan& plan, const BatchContext& ctx,
              WorkerStatistics stats = {}) {
  BatchRun r;
  r.stats = std::move(stats);
  // The log belongs to the problem and is shared by its copies, so it is emptied first to leave
  // only this batch's calls. This also restarts the call count that TableProblem::cancel_after is
  // compared with.
  p.clear_calls();
  auto out = run_candidate_batch(p, std::move(in), plan, r.clock, ctx, r.generator, nullptr, r.stats);
  EXPECT_TRUE(out.has_value());
  if (out) r.results = std::move(*out);
  r.calls = p.calls();
  return r;
}

// Undoes the `1000 + id` of item(). This works on results too, because the table problem's local
// search changes the cost but leaves the fingerprint alone.
std::vector<u64> ids_of(const std::vector<BatchResult<TableProblem>>& results) {
  std::vector<u64> ids;
  for (const auto& r : results) ids.push_back(r.entry.candidate.state.fp - 1000);
  return ids;
}

// Statistics without the counters that depend on timing or on the thread count.
WorkerStatistics timeless(WorkerStatistics s) {
  // The tests compare the whole struct with ==, so a counter that is not cleared here has to come
  // out equal on every thread count.
  s.phase0_time_ns = s.phase1_time_ns = s.phase23_time_ns = s.phase4_time_ns = 0;
  s.parallel_overhead_ns = s.hinted_task_time_ns = s.batch_polish_time_ns = 0;
  s.parallel_batches = s.parallel_tasks = 0;
  s.search.sums = {};
  return s;
}

TEST(CandidateBatch, EmptyListTouchesNothing) {
  TableProblem p;
  RunPlan plan;
  plan.candidate_budget = 0;  // would stop the batch if it were tested
  const BatchRun r = run_batch(p, {}, plan, context(1, 4));
  EXPECT_TRUE(r.results.empty());
  EXPECT_FALSE(r.clock.stopped);
  // Comparing the whole struct also shows that no stop was booked, although a candidate budget of
  // 0 was set.
  EXPECT_EQ(r.stats, WorkerStatistics{});
  // An unchanged generator means that no seed was drawn.
  EXPECT_EQ(r.generator, 0x1234567u);
}

TEST(CandidateBatch, RepeatsRunOnce) {
  TableProblem p;
  Entries in;
  for (int i = 0; i < 3; ++i) {
    // All three share id 1, hence fingerprint and signature, but cost 50, 51 and 52. The cost of
    // the result then tells which one was kept: 46 for the first, 47 or 48 for the others.
    Item it = item(1, 50 + i);
    in.push_back(entry_of(it));
  }
  const BatchRun r = run_batch(p, std::move(in), RunPlan{}, context(1, 4));
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].context.slot, 0u);
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].entry.candidate.state.cost, 50 - 4);  // the first of them, improved by 4 steps
  EXPECT_EQ(r.stats.selection_duplicates, 2u);
  EXPECT_EQ(r.stats.selection_duplicates_total, 2u);
}

// The candidate budget counts what earlier batches used. With 10 of 10 spent the batch stops
// before any task; with 7 of 10 spent, three of five entries still run.
TEST(CandidateBatch, CandidateBudgetCutsAndStopsOnce) {
  TableProblem p;
  RunPlan plan;
  plan.candidate_budget = 10;
  WorkerStatistics spent;
  spent.candidate_evaluations = 10;
  // Called without run_batch, since the second call below has to see the same clock and counters
  // as the first.
  BatchRun r;
  r.stats = spent;
  auto out = run_candidate_batch(p, entries(4), plan, r.clock, context(1, 2), r.generator, nullptr, r.stats);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(r.stats.candidate_budget_stops, 1u);
  EXPECT_EQ(r.stats.stop_count, 1u);
  EXPECT_TRUE(r.clock.stopped);
  auto again = run_candidate_batch(p, entries(4), plan, r.clock, context(1, 2), r.generator, nullptr, r.stats);
  EXPECT_EQ(r.stats.candidate_budget_stops, 1u);  // only the first stop of this clock is booked

  WorkerStatistics seven;
  seven.candidate_evaluations = 7;
  // run_batch brings a new clock, so the stop booked above does not reach this batch. 10 - 7
  // leaves room for 3 tasks, and they are taken from the front of the list.
  const BatchRun cut = run_batch(p, entries(5), plan, context(1, 2), seven);
  EXPECT_EQ(ids_of(cut.results), (std::vector<u64>{0, 1, 2}));
  EXPECT_EQ(cut.stats.candidate_evaluations, 10u);
}

// The evaluations left are divided among the tasks, and each task's steps are capped by its share.
// When fewer evaluations than candidates are left, the number of tasks is cut first.
TEST(CandidateBatch, EvaluationBudgetSharesAndStepLimits) {
  struct Case {
    u8 phase;
    u64 budget_steps;
    u64 used;
    u64 candidates;
    u64 tasks;
    u64 share;
    u64 steps;
    u64 extra;
  };
  // With 60 of 100 used, 40 are left for 8 tasks: a share of 5, so 4 steps stay 4 and 18 become 5.
  // In phase 2 the extra steps are still 4, the same as for 18 uncapped steps in the next test.
  // With 97 used, only 3 tasks run, with a share of 1 each.
  const Case cases[] = {
      {1, 4, 60, 8, 8, 5, 4, 0},
      {1, 18, 60, 8, 8, 5, 5, 0},
      {2, 18, 60, 8, 8, 5, 5, 4},
      {1, 4, 97, 8, 3, 1, 1, 0},
  };
  for (const Case& c : cases) {
    TableProblem p;
    RunPlan plan;
    plan.evaluation_budget = 100;
    WorkerStatistics used;
    // The amount is split over two counters, 97 into 48 and 49, so the expected shares come out
    // only if the budget is checked against their sum.
    used.first_evaluations = c.used / 2;
    used.third_evaluations = c.used - c.used / 2;
    const BatchRun r = run_batch(p, entries(c.candidates), plan, context(c.phase, c.budget_steps), used);
    ASSERT_EQ(r.calls.size(), c.tasks);
    for (const SeedCall& call : r.calls) {
      EXPECT_EQ(call.limits.evaluation_share, std::optional<u64>(c.share));
      EXPECT_EQ(call.limits.steps, c.steps);
      EXPECT_EQ(call.limits.extra_steps, c.extra);
    }
  }
  // Spent budget: a stop and no task.
  TableProblem p;
  RunPlan plan;
  plan.evaluation_budget = 100;
  WorkerStatistics used;
  // The second counter alone can use up the budget as well.
  used.second_evaluations = 100;
  const BatchRun r = run_batch(p, entries(3), plan, context(1, 4), used);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r.stats.evaluation_budget_stops, 1u);
  // Saturating sum of the counters.
  WorkerStatistics huge;
  // A plain u64 addition would wrap around to 4 here, and a spent budget would look almost unused.
  huge.first_evaluations = kU64Max;
  huge.second_evaluations = 5;
  EXPECT_EQ(evaluation_total(huge), kU64Max);
}

TEST(CandidateBatch, TaskParametersWithoutBudget) {
  TableProblem p;
  RunPlan plan;
  plan.local_search_fraction = 0.25;
  BatchContext ctx = context(3, 18);
  ctx.band_limit = -12;
  const BatchRun r = run_batch(p, entries(2), plan, ctx);
  ASSERT_EQ(r.calls.size(), 2u);
  // The plan runs the tasks one after another, so the log is in slot order and index 1 is slot 1.
  // Using the second call makes the slot check differ from a default of 0.
  const SeedCall& c = r.calls[1];
  EXPECT_FALSE(c.limits.evaluation_share.has_value());
  EXPECT_EQ(c.limits.steps, 18u);
  EXPECT_EQ(c.limits.extra_steps, 4u);
  // The fraction is passed on in parts per million: 0.25 * 1000000 = 250000.
  EXPECT_EQ(c.limits.fraction_ppm, 250000u);
  EXPECT_EQ(c.limits.band_limit, std::optional<i64>(-12));
  EXPECT_FALSE(c.limits.further_limit.has_value());
  EXPECT_EQ(c.context.worker, 2u);
  EXPECT_EQ(c.context.round, 7u);
  EXPECT_EQ(c.context.slot, 1u);
  EXPECT_EQ(c.context.stagnation, 1u);
  EXPECT_EQ(c.context.phase, 3);
  // 5000 would be 5000000000 parts per million, more than 32 bits hold, so the result stops at the
  // largest u32.
  EXPECT_EQ(fraction_ppm(5000.0), 4294967295u);
  // Phase 2 and 3 evaluations go to the second counter; one candidate evaluation per task.
  EXPECT_EQ(r.stats.second_evaluations, 36u);
  EXPECT_EQ(r.stats.first_evaluations, 0u);
  EXPECT_EQ(r.stats.candidate_evaluations, 2u);
  // Each local search reports 1 in this pair, and the two tasks are added up.
  EXPECT_EQ(r.stats.problem_pairs[0], 2u);
  // Observations of the local search follow the entry's own.
  ASSERT_EQ(r.results[0].entry.candidate.observations.size(), 1u);
}

// Each task takes one generator step in slot order, and the next batch goes on where the last one
// ended. Two batches of three tasks thus use six steps in a row, which the test replays with its
// own copy `x`.
TEST(CandidateBatch, SeedsComeFromTheWorkerGeneratorAndCarryOver) {
  TableProblem p;
  BatchRun r;
  auto first = run_candidate_batch(p, entries(3), RunPlan{}, r.clock, context(1, 1), r.generator, nullptr, r.stats);
  const auto calls1 = p.calls();
  p.clear_calls();
  auto second = run_candidate_batch(p, entries(3), RunPlan{}, r.clock, context(1, 1), r.generator, nullptr, r.stats);
  const auto calls2 = p.calls();
  u64 x = 0x1234567;
  for (const SeedCall& c : calls1) EXPECT_EQ(c.context.seed, xorshift_step(x));
  for (const SeedCall& c : calls2) EXPECT_EQ(c.context.seed, xorshift_step(x));
  EXPECT_EQ(r.generator, x);
  EXPECT_NE(calls1[0].context.seed, calls2[0].context.seed);
}

// Slot s runs in bucket s % threads, and the results come back in slot order whatever thread
// finishes first. Ten entries on four threads give buckets of unequal size.
TEST(CandidateBatch, BucketsBySlotAndResultsIndependentOfThreads) {
  TableProblem p;
  RunPlan sequential;
  const BatchRun one = run_batch(p, entries(10), sequential, context(2, 6));
  RunPlan four;
  four.parallelism = Parallelism::candidates(4);
  const BatchRun par = run_batch(p, entries(10), four, context(2, 6));
  EXPECT_EQ(ids_of(par.results), ids_of(one.results));
  for (std::size_t i = 0; i < one.results.size(); ++i)
    EXPECT_EQ(par.results[i].entry.candidate.state.cost, one.results[i].entry.candidate.state.cost);
  EXPECT_EQ(timeless(par.stats), timeless(one.stats));
  // Equal generators show that the number of seeds drawn does not depend on the thread count.
  EXPECT_EQ(par.generator, one.generator);
  EXPECT_EQ(par.stats.parallel_batches, 1u);
  EXPECT_EQ(par.stats.parallel_tasks, 10u);
  EXPECT_EQ(one.stats.parallel_batches, 0u);
  // Slots {0,4,8}, {1,5,9}, {2,6}, {3,7} share a thread each.
  std::map<u64, std::thread::id> thread_of;
  // Threads append to the log in whatever order they get the lock, so calls are looked up by slot
  // and not by position.
  for (const SeedCall& c : par.calls) thread_of[c.context.slot] = c.thread;
  std::set<std::thread::id> distinct;
  for (u64 s = 0; s < 10; ++s) {
    EXPECT_EQ(thread_of[s], thread_of[s % 4]) << s;
    distinct.insert(thread_of[s]);
  }
  EXPECT_EQ(distinct.size(), 4u);
}

// The thread count is the plan's candidate limit, but no more than the number of tasks and no less
// than 1. A limit of 8 for 3 tasks gives 3, a limit of 0 gives 1, and parallel workers alone leave
// the batch on one thread.
TEST(CandidateBatch, ThreadCountRule) {
  RunPlan plan;
  plan.parallelism = Parallelism::candidates(8);
  EXPECT_EQ(batch_thread_count(plan, 3), 3u);
  plan.parallelism = Parallelism::candidates(0);
  EXPECT_EQ(batch_thread_count(plan, 5), 1u);
  plan.parallelism = Parallelism::workers(4);
  EXPECT_EQ(batch_thread_count(plan, 5), 1u);
  plan.parallelism = Parallelism::workers_and_candidates(4, 2);
  EXPECT_EQ(batch_thread_count(plan, 5), 2u);
  plan.parallelism = Parallelism::sequential();
  EXPECT_EQ(batch_thread_count(plan, 5), 1u);
}

TEST(CandidateBatch, TargetStopsTheTaskLoop) {
  TableProblem p;
  p.set_target(0);
  Entries in = entries(6, 100);
  // 3 - 4 = -1 is at or below the target 0, while its neighbours end at 96 and above. The entry
  // that reaches the target is still returned and counted; slots 3 to 5 are not run.
  in[2].candidate.state.cost = 3;  // reaches the target after its steps
  const BatchRun r = run_batch(p, std::move(in), RunPlan{}, context(1, 4));
  EXPECT_EQ(ids_of(r.results), (std::vector<u64>{0, 1, 2}));
  EXPECT_EQ(r.stats.candidate_evaluations, 3u);
}

TEST(CandidateBatch, CancelledBeforeTheTasksRunsNothing) {
  TableProblem p;
  RunPlan plan;
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  plan.cancel_flag = flag;
  // The flag goes up inside the first local search, which still finishes. Its result is kept and
  // the remaining three tasks are skipped.
  p.cancel_after(1, flag);  // set during the first task
  const BatchRun r = run_batch(p, entries(4), plan, context(1, 4));
  EXPECT_EQ(r.results.size(), 1u);
  // Already set when the batch starts: the stop test ends it before any task.
  const BatchRun none = run_batch(p, entries(4), plan, context(1, 4));
  EXPECT_TRUE(none.results.empty());
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(none.stats.candidate_evaluations, 0u);
  // The task loop itself checks the flag before every task.
  std::vector<CandidateTask<TableProblem>> tasks(2);
  // The flag is still set from above, so these default tasks are dropped without a local search.
  EXPECT_TRUE(expand_candidate_task(p, std::move(tasks), plan).empty());
}

TEST(CandidateBatch, OverrunOfTheShareIsCounted) {
  TableProblem p;
  p.set_overrun(1);
  RunPlan plan;
  // 6 evaluations for 3 tasks give 2 each. The overrun of 1 makes every search report 3, so each
  // of the three tasks counts once.
  plan.evaluation_budget = 6;  // share 2 per task; the search spends 3
  const BatchRun r = run_batch(p, entries(3), plan, context(1, 2));
  EXPECT_EQ(r.stats.evaluation_limit_overruns, 3u);
  TableProblem q;
  // Spending exactly the share is not an overrun.
  const BatchRun clean = run_batch(q, entries(3), plan, context(1, 2));
  EXPECT_EQ(clean.stats.evaluation_limit_overruns, 0u);
}

TEST(CandidateBatch, HintedCandidatesAreCounted) {
  TableProblem p;
  Entries in = entries(3);
  // The hint's content does not matter for the counter; a default one is enough.
  in[1].candidate.hint = LearningHint{};
  const BatchRun r = run_batch(p, std::move(in), RunPlan{}, context(1, 1));
  EXPECT_EQ(r.stats.batch_hinted_candidates, 1u);
}

TEST(CandidateBatch, BatchPolishBookkeeping) {
  TableProblem p;
  RunPlan off;
  const BatchRun none = run_batch(p, entries(2), off, context(3, 2));
  EXPECT_EQ(none.stats.batch_polish_runs, 0u);
  EXPECT_EQ(none.stats.search.counters[search_counter::kExclusiveLockAcquisitions], 0u);

  RunPlan on;
  on.polish = true;
  on.batch_polish = true;
  on.polish_mode = PolishMode::PhaseThree;
  // In PhaseThree mode a phase 1 batch is not polished, even with both polish switches on.
  const BatchRun phase1 = run_batch(p, entries(2), on, context(1, 2));
  EXPECT_EQ(phase1.stats.batch_polish_runs, 0u);
  const BatchRun phase3 = run_batch(p, entries(2), on, context(3, 2));
  EXPECT_EQ(phase3.stats.batch_polish_runs, 1u);
  EXPECT_EQ(phase3.stats.batch_polish_tasks_in, 2u);
  EXPECT_EQ(phase3.stats.batch_polish_tasks_out, 2u);
  EXPECT_EQ(phase3.stats.batch_polish_sections, 1u);
  // The polish of the whole batch takes the exclusive lock once, not once per task.
  EXPECT_EQ(phase3.stats.search.counters[search_counter::kExclusiveLockAcquisitions], 1u);
  // Any evaluation budget turns the batch polish off, even one far larger than these two tasks
  // need.
  on.evaluation_budget = 1000;
  const BatchRun budgeted = run_batch(p, entries(2), on, context(3, 2));
  EXPECT_EQ(budgeted.stats.batch_polish_runs, 0u);

  struct Case {
    u8 mode;
    u8 phase;
    u64 stagnation;
    bool taken;
  };
  const Case cases[] = {{0, 1, 0, true},  {0, 3, 0, false}, {1, 2, 5, false}, {2, 1, 0, false},
                        {2, 2, 1, true},  {2, 3, 0, true},  {3, 2, 0, true},  {3, 3, 0, true}};
  RunPlan plan;
  plan.polish = true;
  plan.batch_polish = true;
  for (const Case& c : cases) {
    // The table holds the enum's underlying value, so reordering the PolishMode enumerators would
    // change what the rows mean.
    plan.polish_mode = PolishMode{c.mode};
    EXPECT_EQ(batch_polish_applies(plan, c.phase, c.stagnation), c.taken) << int(c.mode) << " " << int(c.phase);
  }
}

// A problem whose local search throws on one state.
TEST(CandidateBatch, FailingBatchThreadFailsTheBatchNotTheProcess) {
  TableProblem p;
  RunPlan plan;
  // Slot 4 shares a bucket with slot 1, while the other two buckets hold no failing task. One
  // failing thread is enough to fail the whole batch.
  plan.parallelism = Parallelism::candidates(3);
  Entries in = entries(6);
  in[4].candidate.state.throws = true;
  StopClock clock;
  u64 generator = 99;
  WorkerStatistics stats;
  auto out = run_candidate_batch(p, std::move(in), plan, clock, context(1, 2), generator, nullptr, stats);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "parallel candidate batch panicked");
  EXPECT_NE(generator, 99u);                  // seeds were drawn before the tasks ran
  EXPECT_EQ(stats.candidate_evaluations, 0u);  // no partial result is merged
  // The worker can go on with its next batch.
  in = entries(6);
  // Clock, generator and counters are those of the failed batch, which shows that the failure left
  // them usable.
  auto next = run_candidate_batch(p, std::move(in), plan, clock, context(1, 2), generator, nullptr, stats);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->size(), 6u);
}

// The engine's own permutation problem gives the same batch on any thread count.
TEST(CandidateBatch, PermutationBatchIsReproducibleAcrossThreadCounts) {
  using testing::PermutationProblem;
  PermutationProblem p(12);
  // Builds the same input, seed and budget on each call, so that parallelism is the only thing
  // that differs between runs.
  auto batch_with = [&](Parallelism par) {
    RunPlan plan;
    plan.parallelism = par;
    plan.evaluation_budget = 400;
    std::vector<BatchCandidate<PermutationProblem>> in;
    PermutationProblem::State s = p.start_state();
    for (u64 i = 0; i < 9; ++i) {
      // The swaps pile up on one state, and every entry gets a copy of it as it is then. The two
      // indices never coincide: 4i + 3 is odd and so no multiple of 12.
      std::swap(s[i], s[(i * 5 + 3) % 12]);
      BatchCandidate<PermutationProblem> b;
      b.candidate.state = s;
      in.push_back(std::move(b));
    }
    StopClock clock;
    u64 generator = 42;
    WorkerStatistics stats;
    auto out = run_candidate_batch(p, std::move(in), plan, clock, context(2, 8), generator, nullptr, stats);
    EXPECT_TRUE(out.has_value());
    std::vector<PermutationProblem::State> states;
    for (auto& r : *out) states.push_back(r.entry.candidate.state);
    return std::pair{states, timeless(stats)};
  };
  const auto base = batch_with(Parallelism::sequential());
  // Nine tasks divide evenly on 3 threads but not on 2, and on 8 threads only slot 8 shares a
  // bucket, with slot 0.
  for (u64 t : {2u, 3u, 8u}) {
    const auto other = batch_with(Parallelism::candidates(t));
    EXPECT_EQ(other.first, base.first) << t;
    EXPECT_EQ(other.second, base.second) << t;
  }
}

}  // namespace
}  // namespace nesting::refined

// Candidate batches: where a worker spends its search effort. A batch drops
// repeated states, cuts itself to what the budgets still allow, gives every
// candidate a task with its own seed and step counts, lets the problem's
// local search improve each candidate (on the worker's thread or on scoped
// threads, with the same results either way), and books what the tasks did.
// In phase 1 the staged mode can run the candidates in stages instead,
// pruning the weaker ones between stages.
#pragma once

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/engine_failure.hpp"
#include "refined_engine/fan_out.hpp"
#include "refined_engine/learning.hpp"
#include "refined_engine/polish.hpp"
#include "refined_engine/stop.hpp"

namespace nesting::refined {

template <RefinedProblem P>
struct CandidateTask {
  BatchCandidate<P> entry;
  std::optional<u64> evaluation_share;
  std::optional<i64> band_limit;
  std::optional<u64> further_limit;  // never set by a batch
  u64 steps = 0;
  u64 extra_steps = 0;
  u32 fraction_ppm = 0;
  u64 worker = 0;
  u64 round = 0;
  u64 slot = 0;
  u64 stagnation = 0;
  u64 seed = 0;
  u8 phase = 1;
};

template <RefinedProblem P>
struct TaskResult {
  WorkerStatistics statistics;
  BatchResult<P> result;
  u64 slot = 0;
};

// What the worker passes to a batch besides the candidates.
struct BatchContext {
  u64 worker = 0;
  u64 round = 0;
  u64 stagnation = 0;  // the worker's rounds without improvement
  u8 phase = 1;        // 1, 2 or 3
  u64 step_budget = 0;
  std::optional<i64> band_limit;
};

template <RefinedProblem P>
struct ParallelBatchRun {
  std::vector<TaskResult<P>> results;  // ordered by slot
  u128 overhead_ns = 0;
};

template <RefinedProblem P>
using BatchOutput = std::expected<std::vector<BatchResult<P>>, EngineFailure>;

// Step counts of the stages of a staged batch: T steps over L stages.
std::vector<u64> plan_stage_steps(u64 total_steps, u64 stage_count);

// Survivors of a stage of r results under the plan's share (at least one
// when r > 0).
u64 staged_survivors(u64 results, u32 share_ppm);

// Whether a phase-1 batch of n candidates runs in stages.
bool staged_mode_applies(const RunPlan& plan, u8 phase, u64 step_budget, u64 candidates, u64 stagnation);

// Whether the batch polish bookkeeping step is taken for a non-empty batch.
bool batch_polish_applies(const RunPlan& plan, u8 phase, u64 stagnation);

namespace detail {

void book_phase_time(WorkerStatistics& s, u8 phase, u128 d);

void book_phase_evaluations(WorkerStatistics& s, u8 phase, u64 evaluations);

}  // namespace detail

// Runs the tasks in order on the calling thread. A set cancel flag stops
// the loop before its next task; a reached target stops it after the task
// that reached it.
template <RefinedProblem P>
std::vector<TaskResult<P>> expand_candidate_task(const P& p, std::vector<CandidateTask<P>> tasks,
                                                 const RunPlan& plan) {
  std::vector<TaskResult<P>> out;
  out.reserve(tasks.size());
  for (CandidateTask<P>& task : tasks) {
    if (plan.cancel_flag && plan.cancel_flag->load(std::memory_order_acquire)) break;
    const MonoClock::time_point t0 = MonoClock::now();
    SeedLimits limits{task.evaluation_share, task.band_limit, task.further_limit,
                      task.steps,           task.extra_steps, task.fraction_ppm};
    SeedContext context{task.worker, task.round, task.slot, task.stagnation, task.seed, task.phase};
    SeedOutcome<typename P::State> outcome = p.seed_states(std::move(task.entry.candidate.state), limits, context);
    const u128 d = elapsed_ns(t0, MonoClock::now());

    TaskResult<P> r;
    r.slot = task.slot;
    WorkerStatistics& s = r.statistics;
    s.candidate_evaluations = 1;  // a candidate counts once towards the candidate budget
    if (task.evaluation_share && outcome.evaluations > *task.evaluation_share) s.evaluation_limit_overruns = 1;
    accumulate_worker_statistics(s, outcome.statistics);
    detail::book_phase_evaluations(s, task.phase, outcome.evaluations);
    detail::book_phase_time(s, task.phase, d);
    if (task.entry.candidate.hint) s.hinted_task_time_ns += d;

    r.result.entry = std::move(task.entry);
    r.result.entry.candidate.state = std::move(outcome.state);
    std::vector<LearningObservation>& obs = r.result.entry.candidate.observations;
    obs.insert(obs.end(), std::make_move_iterator(outcome.observations.begin()),
               std::make_move_iterator(outcome.observations.end()));
    r.result.status = 0;
    out.push_back(std::move(r));
    if (problem_target_reached(p, out.back().result.entry.candidate.state)) break;
  }
  return out;
}

// Runs the tasks on t scoped threads, task i on thread (slot mod t). A
// thread whose tasks fail, or that cannot be started, fails the whole batch;
// the other threads are still waited for and no partial result is returned.
template <RefinedProblem P>
[[nodiscard]] std::expected<ParallelBatchRun<P>, EngineFailure> run_parallel_candidate_batch(
    const P& p, std::vector<CandidateTask<P>> tasks, u64 t, const RunPlan& plan) {
  const MonoClock::time_point t0 = MonoClock::now();
  t = std::max<u64>(t, 1);
  struct Bucket {
    std::vector<CandidateTask<P>> tasks;
    std::vector<TaskResult<P>> results;
    u128 busy_ns = 0;
  };
  // Buckets by slot modulo t, in bucket order; only non-empty ones exist.
  std::map<u64, Bucket> buckets;
  for (CandidateTask<P>& task : tasks) buckets[task.slot % t].tasks.push_back(std::move(task));
  tasks.clear();

  std::vector<Bucket*> order;  // bucket order
  order.reserve(buckets.size());
  for (auto& [index, b] : buckets) order.push_back(&b);
  const FanOutResult fanned = fan_out(order.size(), [&p, &plan, &order](std::size_t k) {
    Bucket& bucket = *order[k];
    // A batch belongs to one worker; its threads serve that worker.
    const WorkerScopeGuard<P> scope(p, bucket.tasks.empty() ? 0 : bucket.tasks.front().worker);
    const MonoClock::time_point start = MonoClock::now();
    bucket.results = expand_candidate_task(p, std::move(bucket.tasks), plan);
    bucket.busy_ns = elapsed_ns(start, MonoClock::now());
    return true;
  });
  if (fanned.spawn_failed) return std::unexpected(EngineFailure{std::string(kSpawnFailedMessage)});
  if (fanned.any_failed()) return std::unexpected(EngineFailure{std::string(kBatchPanickedMessage)});

  ParallelBatchRun<P> run;
  u128 busy_max = 0;
  for (auto& [index, b] : buckets) {
    busy_max = std::max(busy_max, b.busy_ns);
    for (TaskResult<P>& r : b.results) run.results.push_back(std::move(r));
  }
  std::stable_sort(run.results.begin(), run.results.end(),
                   [](const TaskResult<P>& a, const TaskResult<P>& b) { return a.slot < b.slot; });
  const u128 elapsed = elapsed_ns(t0, MonoClock::now());
  run.overhead_ns = elapsed > busy_max ? elapsed - busy_max : 0;
  return run;
}

namespace detail {

// Runs the tasks on as many threads as the plan gives the batch, books the
// parallel counters and returns the results ordered by slot.
template <RefinedProblem P>
[[nodiscard]] std::expected<std::vector<TaskResult<P>>, EngineFailure> run_batch_tasks(
    const P& p, std::vector<CandidateTask<P>> tasks, const RunPlan& plan, WorkerStatistics& stats) {
  const u64 count = tasks.size();
  const u64 t = batch_thread_count(plan, count);
  std::vector<TaskResult<P>> results;
  if (t < 2) {
    results = expand_candidate_task(p, std::move(tasks), plan);
  } else {
    stats.parallel_batches += 1;
    stats.parallel_tasks += count;
    auto run = run_parallel_candidate_batch(p, std::move(tasks), t, plan);
    if (!run) return std::unexpected(std::move(run.error()));
    stats.parallel_overhead_ns += run->overhead_ns;
    results = std::move(run->results);
  }
  // Both paths hand the results back in slot order already; sorting (which
  // moves whole statistics blocks) is only needed if that ever changes.
  auto by_slot = [](const TaskResult<P>& a, const TaskResult<P>& b) { return a.slot < b.slot; };
  if (!std::is_sorted(results.begin(), results.end(), by_slot))
    std::stable_sort(results.begin(), results.end(), by_slot);
  return results;
}

// Limits that every task of a batch shares.
struct TaskLimits {
  std::optional<u64> share;
  u64 steps = 0;
  u64 extra_steps = 0;
};

template <RefinedProblem P>
CandidateTask<P> make_task(BatchCandidate<P>&& entry, const TaskLimits& limits, u32 fraction, const BatchContext& ctx,
                           u8 phase, u64 slot, u64 seed) {
  CandidateTask<P> task;
  task.entry = std::move(entry);
  task.evaluation_share = limits.share;
  task.band_limit = ctx.band_limit;
  task.steps = limits.steps;
  task.extra_steps = limits.extra_steps;
  task.fraction_ppm = fraction;
  task.worker = ctx.worker;
  task.round = ctx.round;
  task.slot = slot;
  task.stagnation = ctx.stagnation;
  task.seed = seed;
  task.phase = phase;
  return task;
}

}  // namespace detail

// Runs the candidates of a phase-1 batch in stages of the planned step
// counts, pruning the weaker share after each stage. The output holds, per
// stage, the entries cut by the evaluation budget, a copy of the stage's
// best (status 2) and the pruned candidates (status 1), and at the end the
// results of the last stage that ran (status 0).
template <RefinedProblem P>
[[nodiscard]] BatchOutput<P> run_staged_candidate_batch(const P& p, std::vector<BatchCandidate<P>> candidates,
                                                        const RunPlan& plan, StopClock& clock, const BatchContext& ctx,
                                                        u64& generator, WorkerStatistics& stats) {
  struct Staged {
    BatchCandidate<P> entry;
    u64 slot;
  };
  const std::vector<u64> stages = plan_stage_steps(ctx.step_budget, plan.stage_count);
  std::vector<Staged> entries;
  entries.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) entries.push_back(Staged{std::move(candidates[i]), i});
  candidates.clear();
  std::vector<BatchResult<P>> output;
  auto pass_through = [&](std::vector<Staged>& rest) {
    for (Staged& e : rest) output.push_back(BatchResult<P>{std::move(e.entry), 0});
    rest.clear();
  };
  const u32 fraction = fraction_ppm(plan.local_search_fraction);

  for (std::size_t k = 0; k < stages.size(); ++k) {
    const bool first = k == 0;
    const bool last = k + 1 == stages.size();
    const bool stop = first ? search_should_stop(clock, plan, stats) : worker_should_stop(clock, plan, stats);
    if (stop) {
      if (!first) pass_through(entries);
      return output;
    }
    detail::TaskLimits limits{std::nullopt, stages[k], 0};
    if (plan.evaluation_budget) {
      const u64 budget = *plan.evaluation_budget;
      const u64 used = evaluation_total(stats);
      if (used >= budget) {
        book_stop(clock, stats, &WorkerStatistics::evaluation_budget_stops);
        pass_through(entries);
        return output;
      }
      const u64 left = budget - used;
      if (entries.size() > left) {
        std::vector<Staged> cut(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(left)),
                                std::make_move_iterator(entries.end()));
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(left), entries.end());
        pass_through(cut);
      }
      const u64 share = std::max<u64>(1, left / entries.size());
      limits.share = share;
      limits.steps = std::min(stages[k], share);
    }
    std::vector<CandidateTask<P>> tasks;
    tasks.reserve(entries.size());
    for (Staged& e : entries)
      tasks.push_back(detail::make_task(std::move(e.entry), limits, fraction, ctx, 1, e.slot, xorshift_step(generator)));
    entries.clear();

    auto ran = detail::run_batch_tasks(p, std::move(tasks), plan, stats);
    if (!ran) return std::unexpected(std::move(ran.error()));
    std::vector<TaskResult<P>>& results = *ran;
    for (TaskResult<P>& r : results) {
      if (!first) r.statistics.candidate_evaluations = 0;
      merge_worker_statistics(stats, std::move(r.statistics));
    }
    stats.staged_stages += 1;

    auto finish = [&] {
      for (TaskResult<P>& r : results) output.push_back(std::move(r.result));
      return output;
    };
    if (last) return finish();
    for (const TaskResult<P>& r : results)
      if (problem_target_reached(p, r.result.entry.candidate.state)) return finish();

    const u64 count = results.size();
    const u64 keep = staged_survivors(count, plan.batch_share_ppm);
    stats.staged_pruned += count - keep;
    {
      std::vector<typename P::Objective> objectives;
      objectives.reserve(results.size());
      for (const TaskResult<P>& r : results) objectives.push_back(p.objective(p.evaluate(r.result.entry.candidate.state)));
      std::vector<std::size_t> order(results.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compare_objectives(p, objectives[a], objectives[b]) < 0;
      });
      if (count > 0) {
        BatchCandidate<P> best = clone_batch_candidate(p, results[order[0]].result.entry);
        best.candidate.observations.clear();
        output.push_back(BatchResult<P>{std::move(best), 2});
      }
      for (std::size_t i = static_cast<std::size_t>(keep); i < order.size(); ++i)
        output.push_back(BatchResult<P>{std::move(results[order[i]].result.entry), 1});
      std::vector<std::size_t> survivors;
      survivors.reserve(static_cast<std::size_t>(keep));
      for (std::size_t i = 0; i < static_cast<std::size_t>(keep); ++i) survivors.push_back(order[i]);
      std::sort(survivors.begin(), survivors.end(),
                [&](std::size_t a, std::size_t b) { return results[a].slot < results[b].slot; });
      for (std::size_t i : survivors) entries.push_back(Staged{std::move(results[i].result.entry), results[i].slot});
    }
    if (entries.empty()) return output;
  }
  return output;
}

// Runs one batch of candidates for the worker and returns one result per
// task that ran, in candidate order. Spent budgets and stops give an empty
// list; only a failed or unstartable batch thread gives an error.
template <RefinedProblem P>
[[nodiscard]] BatchOutput<P> run_candidate_batch(const P& p, std::vector<BatchCandidate<P>> candidates,
                                                 const RunPlan& plan, StopClock& clock, const BatchContext& ctx,
                                                 u64& generator, const LearningModel* learning,
                                                 WorkerStatistics& stats) {
  if (candidates.empty()) return std::vector<BatchResult<P>>{};
  if (search_should_stop(clock, plan, stats)) return std::vector<BatchResult<P>>{};

  // Repeated states.
  {
    std::unordered_set<u64, KeyHash> seen(candidates.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!seen.insert(p.fingerprint(candidates[i].candidate.state)).second) continue;
      if (kept != i) candidates[kept] = std::move(candidates[i]);
      ++kept;
    }
    const u64 dropped = candidates.size() - kept;
    stats.selection_duplicates += dropped;
    stats.selection_duplicates_total += dropped;
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
  }

  // Budgets.
  auto keep_first = [&](u64 n) {
    if (candidates.size() > n) candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(n), candidates.end());
  };
  if (plan.candidate_budget) {
    const u64 used = stats.candidate_evaluations;
    if (used >= *plan.candidate_budget) {
      book_stop(clock, stats, &WorkerStatistics::candidate_budget_stops);
      return std::vector<BatchResult<P>>{};
    }
    keep_first(*plan.candidate_budget - used);
  }
  std::optional<u64> left;
  if (plan.evaluation_budget) {
    const u64 used = evaluation_total(stats);
    if (used >= *plan.evaluation_budget) {
      book_stop(clock, stats, &WorkerStatistics::evaluation_budget_stops);
      return std::vector<BatchResult<P>>{};
    }
    left = *plan.evaluation_budget - used;
    keep_first(*left);
  }
  if (candidates.empty()) return std::vector<BatchResult<P>>{};
  for (const BatchCandidate<P>& c : candidates)
    if (c.candidate.hint) stats.batch_hinted_candidates += 1;

  if (staged_mode_applies(plan, ctx.phase, ctx.step_budget, candidates.size(), ctx.stagnation))
    return run_staged_candidate_batch(p, std::move(candidates), plan, clock, ctx, generator, stats);

  // Task parameters and seeds, all fixed before any task runs.
  const u64 n = candidates.size();
  detail::TaskLimits limits{std::nullopt, ctx.step_budget, ctx.phase == 1 ? 0 : ctx.step_budget / 4};
  if (left) {
    const u64 share = std::max<u64>(1, *left / n);
    limits.share = share;
    limits.steps = std::min(limits.steps, share);
    limits.extra_steps = std::min(limits.extra_steps, share);
  }
  const u32 fraction = fraction_ppm(plan.local_search_fraction);
  std::vector<CandidateTask<P>> tasks;
  tasks.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    tasks.push_back(
        detail::make_task(std::move(candidates[i]), limits, fraction, ctx, ctx.phase, i, xorshift_step(generator)));
  candidates.clear();

  // Batch polish: bookkeeping around an empty exclusive section.
  if (!tasks.empty() && batch_polish_applies(plan, ctx.phase, ctx.stagnation)) {
    (void)request_learning_snapshot(plan, learning, ctx.round, stats.search);
    stats.batch_polish_runs += 1;
    stats.batch_polish_tasks_in += tasks.size();
    {
      ExclusiveSection section = lock_exclusive_section();
      stats.search.counters[search_counter::kExclusiveLockAcquisitions] += 1;
      stats.search.sums[search_counter::kExclusiveLockWaitNs] += section.waited_ns;
      const MonoClock::time_point t0 = MonoClock::now();
      const u128 d = elapsed_ns(t0, MonoClock::now());
      stats.batch_polish_time_ns += d;
      stats.batch_polish_sections += 1;
      if (ctx.phase == 1)
        stats.phase1_time_ns += d;
      else
        stats.phase23_time_ns += d;
    }
    stats.batch_polish_tasks_out += tasks.size();
  }

  auto ran = detail::run_batch_tasks(p, std::move(tasks), plan, stats);
  if (!ran) return std::unexpected(std::move(ran.error()));
  std::vector<BatchResult<P>> out;
  out.reserve(ran->size());
  for (TaskResult<P>& r : *ran) {
    merge_worker_statistics(stats, std::move(r.statistics));
    out.push_back(std::move(r.result));
  }
  return out;
}

}  // namespace nesting::refined

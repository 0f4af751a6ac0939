// The engine's run entry: derives the run plan, creates the workers, drives
// them under one of three schedules (independent workers, cooperative epochs
// that pool learning and re-seed the weakest workers from the leader, or a
// relay that hands the learning model on), and merges their outcomes into the
// run's best candidate, the winner's final population and the run statistics.
// Worker threads are scoped; nothing thrown inside a worker leaves the run.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "refined_engine/engine_failure.hpp"
#include "refined_engine/fan_out.hpp"
#include "refined_engine/search_loop.hpp"

namespace nesting::refined {

enum class RefinedEngineError : u8 { EmptySeeds, UnsupportedLocalSearchEvaluationLimit, LocalSearchEvaluationLimitExceeded };

// The error's name, which is also its message.
std::string_view engine_error_name(RefinedEngineError e);

inline constexpr std::string_view kParallelRunPanicked = "parallel refined run panicked";
inline constexpr std::string_view kScopedThreadPanicked = "a scoped thread panicked";
inline constexpr std::string_view kWorkerPanicked = "refined worker panicked";
inline constexpr std::string_view kNoBestMessage = "seeds are non-empty and every run produces a best state";

// Why a run failed: an engine error (reported by its name), or an internal
// failure with its text.
struct RunError {
  std::optional<RefinedEngineError> error;
  std::string message;
  static RunError engine(RefinedEngineError e) { return RunError{e, std::string(engine_error_name(e))}; }
  static RunError internal(std::string_view text) { return RunError{std::nullopt, std::string(text)}; }
};

// The text of a run failure: the engine error's name or the internal message.
std::string describe(const RunError& e);

template <RefinedProblem P>
struct RunOutcome {
  WorkerStatistics statistics;
  CandidateRecord<P> best;
  std::vector<CandidateRecord<P>> population;
};

// Seed of worker i: the plan's seed XOR (i + 1) * golden ratio, never 0.
u64 worker_seed(u64 seed, u64 worker_index);

enum class RunSchedule : u8 { Independent, Epochs, Relay };

// Epochs for a cooperative run of two or more workers that share learning
// or re-seed the weakest; a relay for a relay run of two or more learning
// workers; independent workers otherwise.
RunSchedule choose_schedule(const RunPlan& plan);

namespace detail {

template <RefinedProblem P>
using WorkerResult = std::expected<WorkerOutcome<P>, EngineFailure>;

// Calls `body`, turning anything it throws into a failure with `text`.
template <class F>
auto guarded(std::string_view text, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return std::unexpected(EngineFailure{std::string(text)});
  }
}

// Set-up, search to the round limit and finish of one worker.
template <RefinedProblem P>
[[nodiscard]] WorkerResult<P> run_whole_worker(const P& p, const std::vector<typename P::State>& seeds,
                                               const RunPlan& plan, u64 index, MonoClock::time_point start,
                                               const LearningModel* import) {
  WorkerState<P> w = init_refined_worker(p, seeds, plan, index, start, worker_seed(plan.seed, index), import);
  if (auto r = refined_worker_search(w, p, plan.rounds); !r) return std::unexpected(r.error());
  return finish_refined_worker(std::move(w), p);
}

template <RefinedProblem P>
std::vector<WorkerResult<P>> independent_workers(const P& p, const std::vector<typename P::State>& seeds,
                                                 const RunPlan& plan, MonoClock::time_point start, u64 threads,
                                                 std::optional<RunError>& error) {
  std::vector<WorkerResult<P>> results;
  const u64 n = plan.workers;
  if (n >= 2 && threads >= 2) {
    // Thread t runs workers t, t + threads, ... on its own copies of the plan and seeds.
    std::vector<std::vector<WorkerResult<P>>> per_thread(threads);
    const FanOutResult run = fan_out(threads, [&](std::size_t t) {
      const RunPlan own = plan;
      std::vector<typename P::State> own_seeds;
      own_seeds.reserve(seeds.size());
      for (const auto& s : seeds) own_seeds.push_back(p.clone_state(s));
      for (u64 i = t; i < n; i += threads) {
        WorkerResult<P> r = run_whole_worker(p, own_seeds, own, i, start, nullptr);
        if (!r) return false;
        per_thread[t].push_back(std::move(r));
      }
      return true;
    });
    if (run.spawn_failed) {
      error = RunError::internal(kSpawnFailedMessage);
      return {};
    }
    if (run.any_failed()) {
      error = RunError::internal(kParallelRunPanicked);
      return {};
    }
    for (auto& own : per_thread)
      for (auto& r : own) results.push_back(std::move(r));
    std::stable_sort(results.begin(), results.end(),
                     [](const WorkerResult<P>& a, const WorkerResult<P>& b) { return a->worker_index < b->worker_index; });
    return results;
  }
  for (u64 i = 0; i < n; ++i) {
    WorkerResult<P> r = guarded(kWorkerPanicked, [&] { return run_whole_worker(p, seeds, plan, i, start, nullptr); });
    if (!r) {
      error = RunError::internal(r.error().message);
      return {};
    }
    results.push_back(std::move(r));
  }
  return results;
}

template <RefinedProblem P>
std::vector<WorkerResult<P>> relay_workers(const P& p, const std::vector<typename P::State>& seeds, const RunPlan& plan,
                                           MonoClock::time_point start, std::optional<RunError>& error) {
  std::vector<WorkerResult<P>> results;
  std::optional<LearningModel> shared;
  for (u64 i = 0; i < plan.workers; ++i) {
    WorkerResult<P> r = guarded(kWorkerPanicked, [&] {
      return run_whole_worker(p, seeds, plan, i, start, shared ? &*shared : nullptr);
    });
    if (!r) {
      error = RunError::internal(r.error().message);
      return {};
    }
    if (i > 0) r->statistics.learning_refreshes += 1;
    if (i + 1 < plan.workers) r->statistics.learning_syncs += 1;
    shared = r->learning;
    results.push_back(std::move(r));
  }
  return results;
}

// Leader order: better best first, then fewer evaluations, then lower index.
template <RefinedProblem P>
std::vector<std::size_t> rank_workers(const P& p, const std::vector<WorkerState<P>>& workers) {
  std::vector<std::size_t> order(workers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const WorkerState<P>& x = workers[a];
    const WorkerState<P>& y = workers[b];
    if (auto c = compare_objectives(p, p.objective(x.best.evaluation), p.objective(y.best.evaluation)); c != 0)
      return c < 0;
    const u64 ex = evaluation_total(x.statistics);
    const u64 ey = evaluation_total(y.statistics);
    if (ex != ey) return ex < ey;
    return x.worker_index < y.worker_index;
  });
  return order;
}

// Re-seeds worker `w` from the leader `b` at the given epoch number.
template <RefinedProblem P>
void reseed_worker(const P& p, WorkerState<P>& w, const WorkerState<P>& b, u64 epoch, bool learning) {
  w.plan = derive_worker_plan(b.plan, epoch, w.worker_index, learning);
  const RunPlan& plan = w.plan;
  w.recent_capacity = recent_fingerprint_capacity(plan);
  w.population.clear();
  for (const auto& m : b.population) w.population.push_back(clone_record(p, m));
  w.best = clone_record(p, b.best);
  if (std::none_of(w.population.begin(), w.population.end(),
                   [&](const CandidateRecord<P>& m) { return m.fingerprint == w.best.fingerprint; }))
    w.population.push_back(clone_record(p, w.best));
  if (w.population.size() >= 2)
    std::stable_sort(w.population.begin(), w.population.end(),
                     [&](const CandidateRecord<P>& x, const CandidateRecord<P>& y) { return record_first(p, x, y); });
  if (w.population.size() > plan.pool_capacity) w.population.resize(plan.pool_capacity);
  w.member_lineage.clear();
  for (const auto& [fp, v] : b.member_lineage) {
    if (std::none_of(w.population.begin(), w.population.end(),
                     [&](const CandidateRecord<P>& m) { return m.fingerprint == fp; }))
      continue;
    CandidateProvenance<P> kept = v;
    kept.band_identity.reset();
    kept.reference_identity.reset();
    kept.reference_objective.reset();
    kept.admitted_band.reset();
    kept.reference_band.reset();
    kept.armed = false;
    kept.escalated = false;
    kept.reference_attempts = 0;
    w.member_lineage.emplace(fp, std::move(kept));
  }
  const BandStatistics taken = take_band_statistics(w.operators);
  w.statistics.band_successes += taken.band_successes;
  w.statistics.band_level_changes += taken.band_level_changes;
  w.elite = EliteArchive<P>{b.elite.bounds, {}, b.elite.capacity, b.elite.occupied_cells, b.elite.keys};
  for (const auto& m : b.elite.members) w.elite.members.push_back(clone_record(p, m));
  w.learning = copy_for_worker(b.learning);
  new_learning_tables(w.learning);
  w.learning_baseline = w.learning;
  w.stagnation_count = 0;
  w.kick_count = 0;
  w.relink_available = RelinkProbe::NotProbed;
  w.seen_prefixes = BoundedFifoSet(std::max<u64>(plan.signature_capacity, 1));
  w.recent_fingerprints = FifoKeys{};
  w.recent_fingerprints.keys.reserve(std::min<u64>(w.recent_capacity, 4096));
  for (const auto& m : w.population) {
    if (w.recent_fingerprints.keys.insert(m.fingerprint).second) w.recent_fingerprints.queue.push_back(m.fingerprint);
    bounded_seen_set_insert(w.seen_prefixes, m.signature);
  }
  for (const auto& m : w.elite.members) bounded_seen_set_insert(w.seen_prefixes, m.signature);
  w.best_context.clear();
  update_best_context(p, w.best, w.best_context);
  w.statistics.restarts += 1;
}

// Runs body(i) for every worker i: in consecutive chunks of ceil(n / t)
// workers, one scoped thread per chunk, when n >= 2 and t >= 2; otherwise in
// index order on the calling thread. A body works on worker i alone, so the
// outcome does not depend on t. False (with the error set) when a body failed.
template <class F>
bool for_each_worker(u64 n, u64 threads, F&& body, std::optional<RunError>& error) {
  const u64 t = std::min(n, threads);
  if (n >= 2 && t >= 2) {
    const u64 chunk = (n + t - 1) / t;
    const FanOutResult run = fan_out((n + chunk - 1) / chunk, [&](std::size_t c) {
      for (u64 i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i)
        if (!body(i)) return false;
      return true;
    });
    if (run.spawn_failed) {
      error = RunError::internal(kSpawnFailedMessage);
      return false;
    }
    if (run.any_failed()) {
      error = RunError::internal(kScopedThreadPanicked);
      return false;
    }
    return true;
  }
  for (u64 i = 0; i < n; ++i) {
    auto r = guarded(kWorkerPanicked, [&] { return body(i); });
    if (!r) {
      error = RunError::internal(r.error().message);
      return false;
    }
  }
  return true;
}

// The cooperative schedule. Set-up, the search of each epoch and the finish
// run on the worker chunks; the learning pool and the migration between
// epochs run on the calling thread.
template <RefinedProblem P>
std::vector<WorkerResult<P>> epoch_workers(const P& p, const std::vector<typename P::State>& seeds, const RunPlan& plan,
                                           MonoClock::time_point start, u64 threads, std::optional<RunError>& error) {
  const u64 n = plan.workers;
  std::vector<std::optional<WorkerState<P>>> slots(n);
  const bool set_up = for_each_worker(n, threads, [&](u64 i) -> std::expected<void, EngineFailure> {
    const RunPlan own = plan.vary_workers ? derive_worker_plan(plan, 0, i, plan.learning) : plan;
    slots[i].emplace(init_refined_worker(p, seeds, own, i, start, worker_seed(own.seed, i), nullptr));
    return {};
  }, error);
  if (!set_up) return {};
  std::vector<WorkerState<P>> workers;
  workers.reserve(n);
  for (auto& slot : slots) workers.push_back(std::move(*slot));
  slots.clear();
  LearningModel shared = new_learning_model(plan.learning_capacity);
  u64 position = 0;
  for (;;) {
    const u64 begin = position;
    const u64 next = saturating_add(begin, plan.sync_rounds);
    const u64 end = std::min(plan.rounds, next);
    if (!for_each_worker(n, threads, [&](u64 i) { return refined_worker_search(workers[i], p, end); }, error)) return {};
    if (plan.learning) {
      for (u64 r = begin; r < end; ++r)
        if (r % 4 == 0) learning_end_round(shared);
      for (WorkerState<P>& w : workers) {
        const LearningModel summary = fold_run_learning(w.learning, w.learning_baseline);
        add_learning_counters(w.statistics.learning_totals, w.learning.counters);
        w.learning.counters = LearningCounters{};
        learning_import_summary(shared, summary);
        w.statistics.learning_syncs += 1;
      }
      if (next < plan.rounds)
        for (WorkerState<P>& w : workers) {
          w.learning = copy_for_worker(shared);
          new_learning_tables(w.learning);
          w.learning_baseline = w.learning;
          w.statistics.learning_refreshes += 1;
        }
    }
    if (next < plan.rounds && plan.vary_workers && n >= 2) {
      const std::vector<std::size_t> order = rank_workers(p, workers);
      const u64 epoch = begin / plan.sync_rounds + 1;
      const u64 targets = (n + 3) / 4;
      for (u64 k = 0; k < targets && k + 1 < n; ++k)
        reseed_worker(p, workers[order[n - 1 - k]], workers[order[0]], epoch, plan.learning);
    }
    position = end;
    if (next >= plan.rounds) break;
  }
  std::vector<std::optional<WorkerResult<P>>> finished(n);
  const bool done = for_each_worker(n, threads, [&](u64 i) -> std::expected<void, EngineFailure> {
    finished[i].emplace(finish_refined_worker(std::move(workers[i]), p));
    return {};
  }, error);
  if (!done) return {};
  std::vector<WorkerResult<P>> results;
  results.reserve(n);
  for (auto& r : finished) results.push_back(std::move(*r));
  return results;
}

}  // namespace detail

namespace detail {

// The run itself. Without a time limit and without cancellation the outcome
// depends only on the problem, the seeds and the settings, whatever the
// thread count.
template <RefinedProblem P>
[[nodiscard]] std::expected<RunOutcome<P>, RunError> run_refined_workers_unguarded(const P& p,
                                                                                   std::vector<typename P::State> seeds,
                                                                                   RunPlan settings) {
  if (seeds.empty()) return std::unexpected(RunError::engine(RefinedEngineError::EmptySeeds));
  const RunPlan plan = derive_run_plan(settings);
  const MonoClock::time_point start = MonoClock::now();
  const u64 threads = worker_thread_limit(plan);
  std::optional<RunError> error;
  std::vector<detail::WorkerResult<P>> results;
  switch (choose_schedule(plan)) {
    case RunSchedule::Epochs: results = detail::epoch_workers(p, seeds, plan, start, threads, error); break;
    case RunSchedule::Relay: results = detail::relay_workers(p, seeds, plan, start, error); break;
    case RunSchedule::Independent: results = detail::independent_workers(p, seeds, plan, start, threads, error); break;
  }
  if (error) return std::unexpected(std::move(*error));
  WorkerStatistics totals;
  std::optional<CandidateRecord<P>> best;
  std::vector<CandidateRecord<P>> population;
  std::optional<RunPlan> winner;
  for (detail::WorkerResult<P>& r : results) {
    WorkerOutcome<P>& o = *r;
    merge_worker_statistics(totals, std::move(o.statistics));
    if (!best || better_objective(p, o.best, *best)) {
      best = std::move(o.best);
      population = std::move(o.population);
      winner = std::move(o.plan);
    }
  }
  if (!best) return std::unexpected(RunError::internal(kNoBestMessage));
  if (winner) {
    totals.win_pool_capacity = winner->pool_capacity;
    totals.win_neighbour_samples = winner->neighbour_samples;
    totals.win_kick_width = winner->kick_width;
    totals.win_stagnation_rounds = winner->stagnation_rounds;
    totals.win_learning = winner->learning;
  }
  if (totals.evaluation_limit_overruns != 0)
    return std::unexpected(RunError::engine(RefinedEngineError::LocalSearchEvaluationLimitExceeded));
  return RunOutcome<P>{std::move(totals), std::move(*best), std::move(population)};
}

}  // namespace detail

// The run entry. Nothing a problem throws leaves it: a failure inside a
// worker thread ends the run with the schedule's message, one on the calling
// thread with "refined worker panicked".
template <RefinedProblem P>
[[nodiscard]] std::expected<RunOutcome<P>, RunError> run_refined_workers(const P& p,
                                                                         std::vector<typename P::State> seeds,
                                                                         RunPlan settings) {
  static_assert(OfferedHooksMatch<P>, "a hook the problem lists in its Hooks does not have its exact signature");
  try {
    return detail::run_refined_workers_unguarded(p, std::move(seeds), std::move(settings));
  } catch (...) {
    return std::unexpected(RunError::internal(kWorkerPanicked));
  }
}

}  // namespace nesting::refined

// The main search loop of one worker: round by round every member produces
// children, the children are evaluated in candidate batches, the results are
// offered to the best, settled, intensified and folded into the next
// population; a stagnating worker runs kick rounds, and when kicks keep
// failing it restarts its population from the elite archive. A plan may ask
// for a final phase after the last round.
#pragma once

#include <expected>

#include "refined_engine/batch.hpp"
#include "refined_engine/member_step.hpp"
#include "refined_engine/polish.hpp"
#include "refined_engine/pool_refresh.hpp"
#include "refined_engine/restart.hpp"
#include "refined_engine/settle.hpp"

namespace nesting::refined {

// The engine's target test in the search loop and the finish: a met target
// books the worker's first stop.
template <RefinedProblem P>
bool check_target_reached(WorkerState<P>& w, const P& p) {
  if (!problem_target_reached(p, w.best.state)) return false;
  book_stop(w.clock, w.statistics, &WorkerStatistics::target_stops);
  return true;
}

// Band limit handed to a candidate batch: batches 1 and 2 get the current
// band's limit (0 at band 0), batch 3 the limit of the band above; none when
// candidate credit is off or the budget has no limits yet.
std::optional<i64> batch_band_limit(const RunPlan& plan, const OperatorBudget& budget, u8 batch);

namespace detail {

template <RefinedProblem P>
MemberOperators<P> member_operators_of(WorkerState<P>& w, const P& p, const RunPlan& plan) {
  return [&w, &p, &plan](const CandidateRecord<P>& member, const PolishRequest& req,
                         std::vector<BatchCandidate<P>>& out) {
    const PolishOutcome o = run_final_polish(p, member, plan, w.round, out, w.statistics.search,
                                             plan.learning ? &w.learning : nullptr, req);
    return MemberOperatorsResult{o.ran, o.new_candidates, o.flagged, o.elapsed_ns};
  };
}

template <RefinedProblem P>
SettleArgs settle_args(WorkerState<P>& w, const RunPlan& plan, u64 round, u8 phase) {
  SettleArgs a;
  a.prefix_length = plan.signature_prefix_length;
  a.observer = plan.observer.get();
  a.worker = w.worker_index;
  a.round = round;
  a.phase = phase;
  a.band_switch = plan.band_admission;
  a.band_target_ppm = plan.band_threshold_ppm;
  a.learning = plan.learning ? &w.learning : nullptr;
  a.phase_window = plan.learning ? &w.observation_buffer : nullptr;
  return a;
}

template <RefinedProblem P>
PoolRefreshArgs refresh_args(WorkerState<P>& w, const RunPlan& plan, u64 round, u8 phase, u32 selection_phase) {
  PoolRefreshArgs a;
  a.elite_slots = plan.pool_elite_slots;
  a.pool_capacity = plan.pool_capacity;
  a.prefix_length = plan.signature_prefix_length;
  a.recent = &w.recent_fingerprints;
  a.observer = plan.observer.get();
  a.worker = w.worker_index;
  a.round = round;
  a.phase = phase;
  a.learning = plan.learning ? &w.learning : nullptr;
  a.selection_phase = selection_phase;
  a.hinted_share_ppm = plan.intensify_share_ppm;
  return a;
}

template <RefinedProblem P>
[[nodiscard]] BatchOutput<P> run_batch(WorkerState<P>& w, const P& p, const RunPlan& plan,
                                       std::vector<BatchCandidate<P>> list, u64 round, u8 phase, u64 steps) {
  const BatchContext ctx{w.worker_index, round, w.stagnation_count, phase, steps,
                         batch_band_limit(plan, w.operators, phase)};
  return run_candidate_batch(p, std::move(list), plan, w.clock, ctx, w.rng, plan.learning ? &w.learning : nullptr,
                             w.statistics);
}

template <RefinedProblem P>
[[nodiscard]] std::expected<void, EngineFailure> replace_population(WorkerState<P>& w, const P& p,
                                                                    std::vector<BatchResult<P>> results,
                                                                    PoolRefreshArgs args) {
  auto refreshed = refresh_pool(p, w.population, std::move(w.member_lineage), std::move(results), w.elite, args,
                                w.operators, w.statistics);
  if (!refreshed) return std::unexpected(refreshed.error());
  w.population = std::move(refreshed->pool);
  w.member_lineage = std::move(refreshed->provenance);
  return {};
}

// One pass of the kick operators over the population: every member's
// operators (until a stop), one candidate batch of phase 3, its settlement,
// the filter of the results against the worker's recent fingerprints (the
// batch itself drops repeats among its candidates), the merge into the next
// population, and the offer of the batch's best. The kick round and the
// final phase both run it; `t0` is when the caller's phase began.
template <RefinedProblem P>
[[nodiscard]] std::expected<void, EngineFailure> run_operator_pass(WorkerState<P>& w, const P& p, const RunPlan& plan,
                                                                   const KickRound& k, u64 r,
                                                                   const MemberOperators<P>& member_ops,
                                                                   MonoClock::time_point t0) {
  WorkerStatistics& st = w.statistics;
  std::vector<BatchCandidate<P>> list;
  list.reserve(std::min<u64>(saturating_mul(w.population.size(), plan.neighbour_samples), 4096));
  for (u64 i = 0; i < w.population.size(); ++i) run_kick_operators(w, p, plan, k, i, list, member_ops);
  BatchOutput<P> b3 = run_batch(w, p, plan, std::move(list), r, 3, plan.batch_width);
  if (!b3) return std::unexpected(b3.error());
  std::optional<BatchCandidate<P>> pass_best;
  {
    const BatchResult<P>* chosen = nullptr;
    typename P::Objective chosen_objective{};
    for (const BatchResult<P>& res : *b3) {
      const typename P::Objective o = p.objective(p.evaluate(res.entry.candidate.state));
      if (chosen == nullptr || p.objective_better(o, chosen_objective)) {
        chosen = &res;
        chosen_objective = o;
      }
    }
    if (chosen) pass_best = clone_batch_candidate(p, chosen->entry);
  }
  apply_scheduled_operator(p, *b3, settle_args(w, plan, r, 3), w.operators, st);
  std::vector<BatchResult<P>> fresh;
  for (const BatchResult<P>& res : *b3)
    if (!w.recent_fingerprints.contains(p.fingerprint(res.entry.candidate.state)))
      fresh.push_back(BatchResult<P>{clone_batch_candidate(p, res.entry), res.status});
  if (!fresh.empty()) {
    (k.final_pass ? st.loop.final_duplicates : st.loop.kick_repeats) += b3->size() - fresh.size();
    *b3 = std::move(fresh);
  }
  if (auto ok = replace_population(w, p, std::move(*b3), refresh_args(w, plan, r, 3, 0)); !ok) return ok;
  (k.final_pass ? st.loop.final_phase_time : st.loop.kick_round_time) += elapsed_ns(t0, MonoClock::now());
  if (w.elite.capacity != 0) offer_elite_batch(w.elite, p, std::span<const CandidateRecord<P>>(w.population));
  if (pass_best) {
    const u64 before = st.loop.best_replacements;
    offer_candidate(w, p, *pass_best);
    if (k.final_pass) st.loop.final_improvements += st.loop.best_replacements - before;
  }
  return {};
}

// The kick round of a stagnating worker (the population's kick, the kick
// batch, its settlement and selection, and the restart decision).
template <RefinedProblem P>
[[nodiscard]] std::expected<void, EngineFailure> kick_round(WorkerState<P>& w, const P& p, const RunPlan& plan, u64 r,
                                                            const MemberOperators<P>& member_ops) {
  WorkerStatistics& st = w.statistics;
  const typename P::Objective before = p.objective(w.best.evaluation);
  if (!search_should_stop(w.clock, plan, st)) {
    const MonoClock::time_point t0 = MonoClock::now();
    st.loop.kick_rounds += 1;
    if (auto ok = run_operator_pass(w, p, plan, prepare_kick_round(w, plan), r, member_ops, t0); !ok) return ok;
  } else if (w.elite.capacity != 0) {
    offer_elite_batch(w.elite, p, std::span<const CandidateRecord<P>>(w.population));
  }
  remember_fingerprints(w.recent_fingerprints, w.recent_capacity, w.best.fingerprint, w.population);
  w.stagnation_count = 0;
  if (p.objective_better(p.objective(w.best.evaluation), before)) {
    w.kick_count = 0;
    return {};
  }
  w.kick_count += 1;
  st.loop.kick_rounds_without_gain += 1;
  if (plan.kick_patience == 0 || w.kick_count < plan.kick_patience) return {};
  if (w.elite.members.empty() || search_should_stop(w.clock, plan, st)) {
    w.kick_count = 0;
    return {};
  }
  restart_from_elite(w, p, plan);
  w.kick_count = 0;
  return {};
}

}  // namespace detail

// The final phase of a plan that asks for it, once, after the worker's last
// round: one pass of the kick operators over the population with the final
// settings (local improvement and its exact operator for a problem that
// offers them), its batch merged into the population and its best offered.
// A stop or a met target skips it; a stop during it ends the members' work,
// and what they collected is still evaluated and merged.
template <RefinedProblem P>
[[nodiscard]] std::expected<void, EngineFailure> run_final_phase(WorkerState<P>& w, const P& p) {
  const RunPlan plan = w.plan;
  if (!plan.final_phase || w.final_phase_done) return {};
  w.final_phase_done = true;
  if (problem_target_reached(p, w.best.state) || search_should_stop(w.clock, plan, w.statistics)) return {};
  const MonoClock::time_point t0 = MonoClock::now();
  w.statistics.loop.final_phases += 1;
  const MemberOperators<P> member_ops = detail::member_operators_of(w, p, plan);
  return detail::run_operator_pass(w, p, plan, prepare_final_round(w, plan), w.round, member_ops, t0);
}

namespace detail {

template <RefinedProblem P>
[[nodiscard]] std::expected<void, EngineFailure> search_rounds(WorkerState<P>& w, const P& p, u64 up_to_round);

}  // namespace detail

// Runs rounds until `up_to_round` (or the plan's round limit), a stop or the
// target; once the plan's rounds are over, the final phase follows. Only an
// internal failure of a service (a failed batch thread, an exhausted
// admission counter) comes back as an error.
template <RefinedProblem P>
[[nodiscard]] std::expected<void, EngineFailure> refined_worker_search(WorkerState<P>& w, const P& p, u64 up_to_round) {
  const WorkerScopeGuard<P> scope(p, w.worker_index);
  if (auto ok = detail::search_rounds(w, p, up_to_round); !ok) return ok;
  if (w.round >= w.plan.rounds) return run_final_phase(w, p);
  return {};
}

namespace detail {

template <RefinedProblem P>
[[nodiscard]] std::expected<void, EngineFailure> search_rounds(WorkerState<P>& w, const P& p, u64 up_to_round) {
  const RunPlan plan = w.plan;
  const u64 limit = std::min(up_to_round, plan.rounds);
  if (w.round >= limit) return {};
  WorkerStatistics& st = w.statistics;
  const MemberOperators<P> member_ops = detail::member_operators_of(w, p, plan);
  LearningModel* model = plan.learning ? &w.learning : nullptr;
  for (;;) {
    const u64 r = w.round;
    if (check_target_reached(w, p) || search_should_stop(w.clock, plan, st)) {
      w.round = plan.rounds;
      return {};
    }
    st.main_loop_rounds += 1;
    if (r % 4 == 0 && plan.learning) learning_end_round(w.learning);
    const typename P::Objective snapshot = p.objective(w.best.evaluation);
    const u64 half = std::max<u64>(plan.stagnation_rounds / 2, 1);

    // Member steps and candidate batch 1.
    std::vector<BatchCandidate<P>> list;
    for (u64 i = 0; i < w.population.size(); ++i) {
      if (search_should_stop(w.clock, plan, st)) break;
      run_member_step(w, p, plan, i, half, list, member_ops);
    }
    BatchOutput<P> b1 = detail::run_batch(w, p, plan, std::move(list), r, 1, plan.first_batch_width);
    if (!b1) return std::unexpected(b1.error());
    offer_candidates(w, p, *b1);
    apply_scheduled_operator(p, *b1, detail::settle_args(w, plan, r, 1), w.operators, st);
    if (check_target_reached(w, p)) {
      w.round = plan.rounds;
      return {};
    }

    // Intensification and candidate batch 2.
    const MonoClock::time_point t0 = MonoClock::now();
    std::vector<BatchCandidate<P>> intensified = select_intensification_candidates(
        p, std::move(*b1),
        SelectionArgs{plan.pool_capacity, plan.signature_prefix_length, &w.seen_prefixes, &w.recent_fingerprints, model,
                      1, plan.intensify_share_ppm},
        st);
    st.loop.intensification_time += elapsed_ns(t0, MonoClock::now());
    std::vector<BatchCandidate<P>> starts;
    starts.reserve(intensified.size());
    for (const BatchCandidate<P>& c : intensified) {
      BatchCandidate<P> copy = clone_batch_candidate(p, c);
      copy.candidate.observations.clear();
      starts.push_back(std::move(copy));
    }
    BatchOutput<P> b2 = detail::run_batch(w, p, plan, std::move(starts), r, 2, plan.batch_width);
    if (!b2) return std::unexpected(b2.error());
    offer_candidates(w, p, *b2);
    apply_scheduled_operator(p, *b2, detail::settle_args(w, plan, r, 2), w.operators, st);
    for (BatchCandidate<P>& c : intensified) b2->push_back(BatchResult<P>{std::move(c), 0});

    // Selection of the next population.
    if (auto ok = detail::replace_population(w, p, std::move(*b2), detail::refresh_args(w, plan, r, 2, 1)); !ok)
      return ok;
    if (w.elite.capacity != 0) offer_elite_batch(w.elite, p, std::span<const CandidateRecord<P>>(w.population));
    const bool improved = p.objective_better(p.objective(w.best.evaluation), snapshot);
    if (improved) {
      w.stagnation_count = 0;
      w.kick_count = 0;
    } else {
      w.stagnation_count += 1;
    }
    remember_fingerprints(w.recent_fingerprints, w.recent_capacity, w.best.fingerprint, w.population);
    if (check_target_reached(w, p)) {
      w.round = plan.rounds;
      return {};
    }
    if (!improved && w.stagnation_count >= plan.stagnation_rounds)
      if (auto ok = detail::kick_round(w, p, plan, r, member_ops); !ok) return ok;

    w.round += 1;
    if (w.round >= limit) return {};
  }
}

}  // namespace detail

}  // namespace nesting::refined

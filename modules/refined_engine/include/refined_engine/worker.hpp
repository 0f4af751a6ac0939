// One engine worker: its state, its initialisation from the run's start
// states, the offer through which new candidates replace its best, and the
// finish that runs a last local search and hands back the worker's outcome.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/elite.hpp"
#include "refined_engine/learning.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "refined_engine/stop.hpp"

namespace nesting::refined {

// Whether path relinking has an elite partner: not probed yet, no or yes.
enum class RelinkProbe : u8 { NotProbed, No, Yes };

// Operator key that stands for "no operator" in learning observations.
inline constexpr u16 kNoOperatorKey = 0xFFFF;

// The learning-context keys every best of a worker has had in common.
struct BestContext {
  std::vector<u64> keys;  // sorted ascending, distinct
  u64 updates = 0;
  bool contains(u64 k) const { return std::binary_search(keys.begin(), keys.end(), k); }
  void clear() {
    keys.clear();
    updates = 0;
  }
};

// Folds a best state's keys into the set: the first update takes them, later
// updates keep only the keys present in both. An empty key list changes nothing.
template <RefinedProblem P>
void update_best_context(const P& p, const CandidateRecord<P>& best, BestContext& ctx) {
  std::vector<u64> keys = problem_learning_context(p, best.state);
  if (keys.empty()) return;
  if (ctx.updates == 0) {
    ctx.keys = std::move(keys);
  } else {
    std::vector<u64> common;
    std::set_intersection(ctx.keys.begin(), ctx.keys.end(), keys.begin(), keys.end(), std::back_inserter(common));
    ctx.keys = std::move(common);
  }
  ctx.updates += 1;
}

template <RefinedProblem P>
using MemberLineage = std::unordered_map<u64, CandidateProvenance<P>, KeyHash>;

template <RefinedProblem P>
struct WorkerState {
  WorkerStatistics statistics;
  LearningModel learning;
  LearningModel learning_baseline;
  EliteArchive<P> elite;
  PhaseWindow observation_buffer;
  FifoKeys recent_fingerprints;
  u64 recent_capacity = 64;
  MemberLineage<P> member_lineage;
  BestContext best_context;
  RunPlan plan;
  OperatorBudget operators;
  BoundedFifoSet seen_prefixes;
  std::vector<CandidateRecord<P>> population;
  CandidateRecord<P> best;
  StopClock clock;  // start of the run and whether the first stop was counted
  u64 worker_index = 0;
  u64 rng = 0;
  u64 stagnation_count = 0;
  u64 kick_count = 0;
  u64 round = 0;
  RelinkProbe relink_available = RelinkProbe::NotProbed;
  bool final_phase_done = false;  // the plan's final phase ran (or was skipped by a stop)
};

template <RefinedProblem P>
struct WorkerOutcome {
  WorkerStatistics statistics;
  LearningModel learning;
  RunPlan plan;
  CandidateRecord<P> best;
  std::vector<CandidateRecord<P>> population;
  u64 worker_index = 0;
};

// Record order as a strict "comes first" predicate.
template <RefinedProblem P>
bool record_first(const P& p, const CandidateRecord<P>& a, const CandidateRecord<P>& b) {
  return compare_records(p, a, b) < 0;
}

template <RefinedProblem P>
bool better_objective(const P& p, const CandidateRecord<P>& a, const CandidateRecord<P>& b) {
  return p.objective_better(p.objective(a.evaluation), p.objective(b.evaluation));
}

// The two observations that follow every adoption of a new best.
std::vector<LearningObservation> new_best_observations(u64 fingerprint, std::optional<OperatorKind> producer);

namespace detail {

// Steps 4 to 9 of an adoption once `best` has been replaced.
template <RefinedProblem P>
void after_adoption(WorkerState<P>& w, const P& p, const BatchCandidate<P>* source) {
  if (w.elite.capacity != 0) offer_elite(w.elite, p, clone_record(p, w.best));
  w.statistics.loop.best_replacements += 1;
  update_best_context(p, w.best, w.best_context);
  if (source == nullptr) {
    if (w.plan.learning) learning_ingest_batch(w.learning, new_best_observations(w.best.fingerprint, std::nullopt));
    return;
  }
  if (source->provenance) credit_operator_outcome(w.operators, provenance_keys(*source->provenance));
  if (source->candidate.hint) {
    w.statistics.loop.outcome_known += 1;
    w.statistics.loop.outcome_known_total += 1;
    if (source->candidate.hint->tag == LearningHint::kFlagged) w.statistics.loop.outcome_true += 1;
  }
  if (w.plan.learning) {
    std::optional<OperatorKind> producer;
    if (source->provenance) producer = source->provenance->producer;
    learning_ingest_batch(w.learning, new_best_observations(w.best.fingerprint, producer));
  }
}

}  // namespace detail

// Offers one candidate: it replaces the best only when strictly better.
template <RefinedProblem P>
void offer_candidate(WorkerState<P>& w, const P& p, const BatchCandidate<P>& c) {
  const typename P::Objective obj = p.objective(p.evaluate(c.candidate.state));
  if (!p.objective_better(obj, p.objective(w.best.evaluation))) return;
  w.best = make_best_record(p, c.candidate.state, w.plan.signature_prefix_length, 0);
  detail::after_adoption(w, p, &c);
}

// Offers candidates in order; each is compared with the best at that moment.
template <RefinedProblem P>
void offer_candidates(WorkerState<P>& w, const P& p, std::span<const BatchCandidate<P>> candidates) {
  for (const BatchCandidate<P>& c : candidates) offer_candidate(w, p, c);
}

template <RefinedProblem P>
void offer_candidates(WorkerState<P>& w, const P& p, const std::vector<BatchResult<P>>& results) {
  for (const BatchResult<P>& r : results) offer_candidate(w, p, r.entry);
}

// Builds a worker: expands every start state once under a small allowance,
// scores, de-duplicates and ranks the results into the population, and seeds
// the best, the archive and the fingerprint memories.
template <RefinedProblem P>
WorkerState<P> init_refined_worker(const P& p, const std::vector<typename P::State>& initial_states,
                                   const RunPlan& plan, u64 worker_index, MonoClock::time_point started_at,
                                   u64 worker_seed, const LearningModel* learning_import) {
  static_assert(OfferedHooksMatch<P>, "a hook the problem lists in its Hooks does not have its exact signature");
  const WorkerScopeGuard<P> scope(p, worker_index);
  WorkerState<P> w;
  w.worker_index = worker_index;
  w.clock.start = started_at;
  w.plan = plan;
  WorkerStatistics& st = w.statistics;
  // 1. Statistics.
  st.worker_count = 1;
  // 2. Learning model.
  w.learning = learning_import ? copy_for_worker(*learning_import) : LearningModel{};
  w.learning.feature_capacity = std::max<u64>(plan.learning_capacity, 1);
  learning_enforce_capacity(w.learning);
  if (plan.workers >= 2 && plan.run_mode == RunMode::Cooperative) new_learning_tables(w.learning);
  w.learning_baseline = w.learning;
  // 3. Operator budget.
  w.operators = new_operator_budget(std::max<u64>(plan.pair_capacity, 1));
  if (plan.operator_prior) {
    seed_kind_stats(w.operators.kind_stats, *plan.operator_prior);
    seed_phase_stats(w.operators.phase_stats, *plan.operator_prior);
    copy_operator_counters(st.search.sampled, *plan.operator_prior);
  }
  // 4. Fingerprint memories.
  w.recent_capacity = recent_fingerprint_capacity(plan);
  w.recent_fingerprints.keys.reserve(std::min<u64>(w.recent_capacity, 4096));
  w.seen_prefixes = BoundedFifoSet(std::max<u64>(plan.signature_capacity, 1));
  // 5. Expansion of the start states.
  const MonoClock::time_point t0 = MonoClock::now();
  w.rng = worker_seed;
  std::vector<typename P::State> start;
  start.reserve(initial_states.size() * 2);
  for (std::size_t i = 0; i < initial_states.size(); ++i) {
    if (worker_should_stop(w.clock, plan, st)) break;
    const u64 draw = xorshift_step(w.rng);
    std::optional<u64> remaining;
    u64 allowance = plan.first_batch_width;
    if (plan.evaluation_budget) {
      remaining = *plan.evaluation_budget - evaluation_total(st);  // positive: the stop test passed
      allowance = std::min(*remaining, allowance);
    }
    start.push_back(p.clone_state(initial_states[i]));
    if (allowance == 0) continue;
    if (problem_target_reached(p, initial_states[i])) continue;
    SeedLimits limits;
    limits.evaluation_share = remaining;
    limits.steps = allowance;
    SeedContext ctx{worker_index, 0, static_cast<u64>(i), 0, draw, 0};
    SeedOutcome<typename P::State> out = p.seed_states(p.clone_state(initial_states[i]), limits, ctx);
    st.loop.expansions += 1;
    if (remaining && out.evaluations > *remaining) st.evaluation_limit_overruns += 1;
    st.first_evaluations += out.evaluations;
    accumulate_worker_statistics(st, out.statistics);
    start.push_back(std::move(out.state));
  }
  // 7-8. Scoring and de-duplication by fingerprint.
  std::vector<CandidateRecord<P>> kept;
  std::unordered_map<u64, std::size_t, KeyHash> at;
  for (std::size_t i = 0; i < start.size(); ++i) {
    CandidateRecord<P> r{std::move(start[i]), {}, 0, 0, static_cast<u64>(i)};
    r.evaluation = p.evaluate(r.state);
    r.fingerprint = p.fingerprint(r.state);
    r.signature = p.prefix_signature(r.state, plan.signature_prefix_length);
    auto [it, fresh] = at.try_emplace(r.fingerprint, kept.size());
    if (fresh) {
      kept.push_back(std::move(r));
      continue;
    }
    st.loop.duplicate_start_fingerprints += 1;
    st.loop.duplicate_start_states += 1;
    if (record_first(p, r, kept[it->second])) kept[it->second] = std::move(r);
  }
  // 9-10. Ranking.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const CandidateRecord<P>& a, const CandidateRecord<P>& b) { return record_first(p, a, b); });
  if (kept.size() > std::max<u64>(plan.pool_capacity, 1)) kept.resize(std::max<u64>(plan.pool_capacity, 1));
  if (kept.empty()) kept.push_back(make_best_record(p, initial_states.front(), plan.signature_prefix_length, 0));
  w.population = std::move(kept);
  // 11.
  st.phase0_time_ns += elapsed_ns(t0, MonoClock::now());
  // 12. Memories.
  for (const CandidateRecord<P>& m : w.population) {
    if (w.recent_fingerprints.keys.insert(m.fingerprint).second) w.recent_fingerprints.queue.push_back(m.fingerprint);
    if (bounded_seen_set_insert(w.seen_prefixes, m.signature)) st.loop.new_start_prefixes += 1;
  }
  // 13. Elite archive.
  w.elite = new_elite_archive<P>(plan.elite_capacity);
  if (w.elite.capacity != 0) offer_elite_batch(w.elite, p, std::span<const CandidateRecord<P>>(w.population));
  // 14-16. Best.
  w.best = clone_record(p, w.population.front());
  st.loop.best_replacements = 1;
  update_best_context(p, w.best, w.best_context);
  if (plan.learning) learning_ingest_batch(w.learning, new_best_observations(w.best.fingerprint, std::nullopt));
  return w;
}

// Writes the closing figures of the archive, the context set, the learning
// model and the operator budget into the statistics.
template <RefinedProblem P>
void record_closing_statistics(WorkerState<P>& w) {
  WorkerStatistics& st = w.statistics;
  st.loop.best_context_updates = w.best_context.updates;
  st.loop.best_context_keys = w.best_context.keys.size();
  st.elite_members = w.elite.members.size();
  st.elite_distinct_signatures = distinct_signature_count(w.elite.members);
  st.elite_occupied_cells = w.elite.occupied_cells;
  LearningCounters c = w.learning.counters;
  count_table_statistics(w.learning, c);
  add_learning_counters(st.learning_totals, c);
  for (const auto& [k, row] : w.operators.kind_stats.kind_totals) add_row(st.kind_rows[k], row);
  for (const auto& [k, row] : w.operators.phase_stats.phase_totals) add_row(st.phase_rows[k], row);
  for (const auto& [k, row] : w.operators.phase_stats.phase_class_totals) add_row(st.phase_class_rows[k], row);
}

// A local_improve request about `state` with the identities and objectives
// of the state and of the worker's best filled in.
template <RefinedProblem P>
LocalImproveContextOf<P> local_improve_request(const P& p, const CandidateRecord<P>& state,
                                               const CandidateRecord<P>& best) {
  LocalImproveContextOf<P> c;
  c.state_fingerprint = state.fingerprint;
  c.state_signature = state.signature;
  c.best_fingerprint = best.fingerprint;
  c.best_signature = best.signature;
  c.state_objective = p.objective(state.evaluation);
  c.best_objective = p.objective(best.evaluation);
  return c;
}

// The effort of the final exact pass: the budget times the plan's factor,
// doubled, tripled or quadrupled as the worker's stagnation reaches one, two
// or three stagnation limits (0 factors and limits read as 1; saturating).
inline u64 exact_pass_effort(const RunPlan& plan, u64 budget, u64 stagnation) {
  const u64 level = std::min<u64>(stagnation / std::max<u64>(plan.stagnation_rounds, 1), 3) + 1;
  return saturating_mul(
      saturating_mul(std::max<u64>(budget, 1), std::max<u64>(plan.exact_effort_factor, 1)), level);
}

// The final exact pass of a problem that offers local_improve (when the plan
// has no final phase, which asks for the exact operator itself): the best, then
// every other population member in pool order, asks the problem's exact
// local improvement for at most the plan's budget of candidates (a surplus
// is dropped); a candidate strictly better than the best at that moment
// becomes the best. A stop ends the pass before the next state.
template <RefinedProblem P>
void run_final_exact_pass(WorkerState<P>& w, const P& p) {
  if constexpr (offers_hook<P, Hook::local_improve>) {
    const RunPlan& plan = w.plan;
    if (plan.final_exact_budget == 0 || plan.final_phase) return;
    WorkerStatistics& st = w.statistics;
    std::vector<CandidateRecord<P>> states;
    states.push_back(clone_record(p, w.best));
    for (const CandidateRecord<P>& m : w.population)
      if (m.fingerprint != w.best.fingerprint) states.push_back(clone_record(p, m));
    const u64 effort = exact_pass_effort(plan, plan.final_exact_budget, w.stagnation_count);
    std::vector<BatchCandidate<P>> made;
    for (u64 i = 0; i < states.size(); ++i) {
      if (problem_target_reached(p, w.best.state) || worker_should_stop(w.clock, plan, st)) break;
      const CandidateRecord<P>& s = states[i];
      LocalImproveContextOf<P> ctx = local_improve_request(p, s, w.best);
      ctx.budget = plan.final_exact_budget;
      ctx.effort = effort;
      ctx.stagnation = w.stagnation_count;
      ctx.round = st.main_loop_rounds;
      ctx.position = i;
      ctx.exact = true;
      made.clear();
      const MonoClock::time_point t0 = MonoClock::now();
      problem_local_improve(p, s.state, made, ctx);
      st.loop.exact_time += elapsed_ns(t0, MonoClock::now());
      if (made.size() > plan.final_exact_budget) made.resize(plan.final_exact_budget);
      st.loop.exact_applications += 1;
      st.loop.exact_candidates += made.size();
      for (const BatchCandidate<P>& c : made) {
        const u64 before = st.loop.best_replacements;
        offer_candidate(w, p, c);
        st.loop.exact_kept += st.loop.best_replacements - before;
      }
    }
  }
}

// Ends a worker: one last local search of the best, the final exact pass
// when the problem offers one, the best added to the population, the closing
// statistics, and the outcome.
template <RefinedProblem P>
WorkerOutcome<P> finish_refined_worker(WorkerState<P>&& w, const P& p) {
  const WorkerScopeGuard<P> scope(p, w.worker_index);
  const RunPlan plan = w.plan;
  WorkerStatistics& st = w.statistics;
  bool skip = false;
  if (problem_target_reached(p, w.best.state)) {
    book_stop(w.clock, st, &WorkerStatistics::target_stops);
    skip = true;
  } else if (worker_should_stop(w.clock, plan, st)) {
    skip = true;
  }
  if (!skip) {
    std::optional<u64> remaining;
    if (plan.evaluation_budget) remaining = *plan.evaluation_budget - evaluation_total(st);
    SeedLimits limits;
    limits.evaluation_share = remaining;
    limits.steps = remaining ? std::min(plan.batch_width, *remaining) : plan.batch_width;
    limits.extra_steps = remaining ? std::min(plan.batch_width / 4, *remaining) : plan.batch_width / 4;
    limits.fraction_ppm = fraction_ppm(plan.local_search_fraction);
    const SeedContext ctx{w.worker_index, st.main_loop_rounds, 0, w.stagnation_count, xorshift_step(w.rng), 4};
    const MonoClock::time_point t0 = MonoClock::now();
    SeedOutcome<typename P::State> out = p.seed_states(p.clone_state(w.best.state), limits, ctx);
    st.phase4_time_ns += elapsed_ns(t0, MonoClock::now());
    st.loop.expansions += 1;
    if (remaining && out.evaluations > *remaining) st.evaluation_limit_overruns += 1;
    st.third_evaluations += out.evaluations;
    accumulate_worker_statistics(st, out.statistics);
    if (plan.learning) learning_ingest_batch(w.learning, std::move(out.observations));
    CandidateRecord<P> produced{std::move(out.state), {}, 0, 0, 0};
    produced.evaluation = p.evaluate(produced.state);
    if (p.objective_better(p.objective(produced.evaluation), p.objective(w.best.evaluation))) {
      produced.fingerprint = p.fingerprint(produced.state);
      produced.signature = p.prefix_signature(produced.state, plan.signature_prefix_length);
      w.best = std::move(produced);
      detail::after_adoption<P>(w, p, nullptr);
    }
    run_final_exact_pass(w, p);
  }
  // 7. Population.
  const bool present = std::any_of(w.population.begin(), w.population.end(),
                                   [&](const CandidateRecord<P>& m) { return m.fingerprint == w.best.fingerprint; });
  if (!present) w.population.push_back(clone_record(p, w.best));
  std::stable_sort(w.population.begin(), w.population.end(),
                   [&](const CandidateRecord<P>& a, const CandidateRecord<P>& b) { return record_first(p, a, b); });
  if (w.population.size() > plan.pool_capacity) w.population.resize(plan.pool_capacity);
  record_closing_statistics(w);
  return WorkerOutcome<P>{std::move(w.statistics), std::move(w.learning), plan, std::move(w.best),
                          std::move(w.population), w.worker_index};
}

}  // namespace nesting::refined

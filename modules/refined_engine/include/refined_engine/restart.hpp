// Restart of a worker's population from its elite archive: when kick rounds
// keep failing, the population is rebuilt from the best and strongly
// perturbed copies of the archive's members, diverse members first.
#pragma once

#include <set>

#include "refined_engine/worker.hpp"

namespace nesting::refined {

// Copies of the archive's members, those with an elite key not met before
// first (in archive order), then the rest whose fingerprint is not yet taken.
template <RefinedProblem P>
std::vector<CandidateRecord<P>> elite_members_in_order(const EliteArchive<P>& a, const P& p) {
  std::vector<CandidateRecord<P>> out;
  out.reserve(a.members.size());
  if (a.capacity == 0) {
    for (const auto& m : a.members) out.push_back(clone_record(p, m));
    return out;
  }
  std::set<std::vector<i64>> keys;
  std::unordered_set<u64, KeyHash> taken;
  for (const auto& m : a.members) {
    std::vector<i64> key = p.elite_key(m.state);
    if (key.empty() || !keys.insert(std::move(key)).second) continue;
    taken.insert(m.fingerprint);
    out.push_back(clone_record(p, m));
  }
  for (const auto& m : a.members)
    if (taken.insert(m.fingerprint).second) out.push_back(clone_record(p, m));
  return out;
}

// Rebuilds the population from the best and perturbed elite copies.
template <RefinedProblem P>
void restart_from_elite(WorkerState<P>& w, const P& p, const RunPlan& plan) {
  WorkerStatistics& st = w.statistics;
  st.restarts += 1;
  const u64 strength = saturating_mul(std::max<u64>(plan.kick_width, 1), saturating_add(plan.kick_repeats, 1));
  const u64 size = std::max<u64>(plan.pool_capacity, 1);
  const std::vector<CandidateRecord<P>> elite = elite_members_in_order(w.elite, p);
  const u64 attempts = 2 * elite.size() < 5 ? 4 : 2 * elite.size();
  // Room for what the attempts can add, however large the plan's population.
  const u64 room = std::min(size, attempts + 1);
  std::vector<CandidateRecord<P>> next;
  next.reserve(room);
  next.push_back(clone_record(p, w.best));
  std::unordered_set<u64, KeyHash> seen;
  seen.reserve(room + 1);
  seen.insert(w.best.fingerprint);
  if (size >= 2 && !elite.empty()) {
    for (u64 i = 0;; ++i) {
      if (search_should_stop(w.clock, plan, st)) break;
      const u64 draw = xorshift_step(w.rng);
      const SeedContext ctx{w.worker_index, w.round, static_cast<u64>(next.size()), w.stagnation_count, draw, 3};
      PerturbOutcome<typename P::State> out =
          problem_perturb(p, p.clone_state(elite[i % elite.size()].state), strength, w.rng, ctx);
      st.loop.restart_changes_accepted += out.accepted;
      st.loop.restart_changes_unchanged += out.unchanged;
      CandidateRecord<P> r{std::move(out.state), {}, 0, 0, static_cast<u64>(next.size())};
      r.evaluation = p.evaluate(r.state);
      r.fingerprint = p.fingerprint(r.state);
      r.signature = p.prefix_signature(r.state, plan.signature_prefix_length);
      if (seen.insert(r.fingerprint).second) next.push_back(std::move(r));
      if (next.size() >= size || i + 1 >= attempts) break;
    }
  }
  if (next.size() >= 2)
    std::stable_sort(next.begin(), next.end(),
                     [&](const CandidateRecord<P>& a, const CandidateRecord<P>& b) { return record_first(p, a, b); });
  if (better_objective(p, next.front(), w.best)) {
    w.best = clone_record(p, next.front());
    st.loop.best_replacements += 1;
    if (w.elite.capacity != 0) offer_elite(w.elite, p, clone_record(p, next.front()));
    update_best_context(p, next.front(), w.best_context);
    if (plan.learning) learning_ingest_batch(w.learning, new_best_observations(w.best.fingerprint, std::nullopt));
  }
  w.population = std::move(next);
  w.member_lineage = MemberLineage<P>{};
  w.operators.open_identities.clear();
  w.stagnation_count = 0;
}

}  // namespace nesting::refined

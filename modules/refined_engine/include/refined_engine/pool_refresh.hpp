// Replacing a worker's pool after a settled batch: the pool and the batch
// are merged and thinned by the intensification selection, ranked, topped
// up with members of the elite archive, and every new entry with a
// provenance is admitted into its acceptance band (once), booked into the
// operator statistics, reported to the observer and to the learning model.
// Also the move of the budget's current band after admissions.
#pragma once

#include <algorithm>
#include <expected>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "refined_engine/elite.hpp"
#include "refined_engine/engine_failure.hpp"
#include "refined_engine/intensify.hpp"

namespace nesting::refined {

// Provenance of the states a worker keeps, by fingerprint.
template <RefinedProblem P>
using PoolProvenanceMap = std::unordered_map<u64, CandidateProvenance<P>, KeyHash>;

// Arguments of one refresh besides the pool, map, batch, archive, budget
// and statistics.
struct PoolRefreshArgs {
  u64 elite_slots = 1;
  u64 pool_capacity = 4;
  u64 prefix_length = 16;
  const FifoKeys* recent = nullptr;
  OutcomeObserver* observer = nullptr;
  u64 worker = 0;
  u64 round = 0;
  u8 phase = 2;                     // 2 or 3, handed to the observer
  LearningModel* learning = nullptr;
  u32 selection_phase = 1;
  u32 hinted_share_ppm = 250000;
};

template <RefinedProblem P>
struct PoolRefresh {
  std::vector<CandidateRecord<P>> pool;
  PoolProvenanceMap<P> provenance;
};

template <RefinedProblem P>
struct RankedEntry {
  std::optional<CandidateProvenance<P>> provenance;
  CandidateRecord<P> record;
  u64 parent_fingerprint = 0;
  std::optional<LearningHint> hint;
};

// Moves the current band one level up when the next band's success rate
// reaches the target, or one level down when the bands up to the next one
// fall below half the target.
void adjust_band_level(OperatorBudget& budget);

// Success rate min(A, S) * 1e6 / A in parts per million (0 when A is 0).
u64 band_success_rate(u64 admitted, u64 succeeded);

// Counts one admission into band min(level, 4), halving the band at 64.
void count_band_admission(OperatorBudget& budget, u8 level);

// Removes every open identity that is not in `live`.
void prune_open_identities(OperatorBudget& budget, const std::unordered_set<u64, KeyHash>& live);

// The worker's next pool and provenance map. Fails only when the worker
// has issued every band identity.
template <RefinedProblem P>
std::expected<PoolRefresh<P>, EngineFailure> refresh_pool(const P& p, const std::vector<CandidateRecord<P>>& pool,
                                                          PoolProvenanceMap<P> provenance,
                                                          std::vector<BatchResult<P>> batch,
                                                          const EliteArchive<P>& archive, const PoolRefreshArgs& args,
                                                          OperatorBudget& budget, WorkerStatistics& stats) {
  const u64 capacity = args.pool_capacity;
  auto record_less = [&](const RankedEntry<P>& a, const RankedEntry<P>& b) {
    return compare_records(p, a.record, b.record) < 0;
  };

  // Pool set and merged list.
  std::unordered_set<u64, KeyHash> pool_set(pool.size());
  for (const CandidateRecord<P>& r : pool) pool_set.insert(r.fingerprint);
  std::vector<BatchResult<P>> merged;
  merged.reserve(pool.size() + batch.size());
  for (const CandidateRecord<P>& r : pool) {
    BatchResult<P> m;
    m.entry.origin_signature = r.signature;
    if (auto it = provenance.find(r.fingerprint); it != provenance.end()) m.entry.provenance = it->second;
    m.entry.candidate.state = p.clone_state(r.state);
    m.entry.candidate.parent_fingerprint = r.fingerprint;
    merged.push_back(std::move(m));
  }
  for (BatchResult<P>& b : batch) merged.push_back(std::move(b));
  batch.clear();

  // Candidates with provenance that are not pool states, for the dropped notes.
  struct Note {
    u64 fingerprint;
    OperatorKind producer;
  };
  std::vector<Note> notes;
  for (const BatchResult<P>& m : merged) {
    if (!m.entry.provenance) continue;
    const u64 fp = p.fingerprint(m.entry.candidate.state);
    if (!pool_set.count(fp)) notes.push_back(Note{fp, m.entry.provenance->producer});
  }

  // Selection.
  const MonoClock::time_point selection_start = MonoClock::now();
  SelectionArgs sel;
  sel.width = capacity;
  sel.prefix_length = args.prefix_length;
  sel.seen = nullptr;
  sel.recent = args.recent;
  sel.learning = args.learning;
  sel.phase = args.selection_phase;
  sel.hinted_share_ppm = args.hinted_share_ppm;
  std::vector<BatchCandidate<P>> selected = select_intensification_candidates(p, std::move(merged), sel, stats);
  const MonoClock::time_point step_start = MonoClock::now();
  stats.refresh_selection_time += elapsed_ns(selection_start, step_start);

  // Ranking.
  std::vector<RankedEntry<P>> ranked;
  ranked.reserve(selected.size());
  for (BatchCandidate<P>& c : selected) {
    RankedEntry<P> e{std::move(c.provenance), make_best_record(p, c.candidate.state, args.prefix_length, 0),
                     c.candidate.parent_fingerprint, c.candidate.hint};
    ranked.push_back(std::move(e));
  }
  selected.clear();
  std::stable_sort(ranked.begin(), ranked.end(), record_less);

  // Elite re-insertion.
  const u64 k = std::min(args.elite_slots, capacity);
  if (k >= 1 && !archive.members.empty()) {
    std::vector<CandidateRecord<P>> elites;
    const std::vector<std::size_t> order = diverse_elite_order(archive, p);
    elites.reserve(order.size() + 1);
    for (std::size_t i : order) elites.push_back(clone_record(p, archive.members[i]));
    if (!ranked.empty() && (elites.empty() || p.objective_better(p.objective(ranked.front().record.evaluation),
                                                                 p.objective(elites.front().evaluation))))
      elites.insert(elites.begin(), clone_record(p, ranked.front().record));
    std::vector<CandidateRecord<P>> kept;
    std::unordered_set<u64, KeyHash> kept_sigs;
    for (CandidateRecord<P>& r : elites) {
      if (kept.size() >= k) break;
      if (kept_sigs.insert(r.signature).second) kept.push_back(std::move(r));
    }
    elites.clear();
    std::unordered_set<u64, KeyHash> elite_fps;
    for (const CandidateRecord<P>& r : kept) elite_fps.insert(r.fingerprint);
    for (CandidateRecord<P>& r : kept) {
      const bool ranked_already = std::any_of(ranked.begin(), ranked.end(), [&](const RankedEntry<P>& e) {
        return e.record.fingerprint == r.fingerprint;
      });
      if (ranked_already) continue;
      RankedEntry<P> e;
      if (auto it = provenance.find(r.fingerprint); it != provenance.end()) e.provenance = it->second;
      e.parent_fingerprint = r.fingerprint;
      e.record = std::move(r);
      if (ranked.size() < capacity) {
        ranked.push_back(std::move(e));
      } else {
        std::optional<std::size_t> victim;
        for (std::size_t i = ranked.size(); i-- > 0;) {
          const RankedEntry<P>& x = ranked[i];
          if (!elite_fps.count(x.record.fingerprint) && (!x.provenance || !x.provenance->armed)) {
            victim = i;
            break;
          }
        }
        if (!victim)
          for (std::size_t i = ranked.size(); i-- > 0;)
            if (!elite_fps.count(ranked[i].record.fingerprint)) {
              victim = i;
              break;
            }
        if (!victim) continue;
        ranked[*victim] = std::move(e);
      }
      stats.refresh_elite_inserts += 1;
      if (ranked.size() >= 2) std::stable_sort(ranked.begin(), ranked.end(), record_less);
    }
  }

  // Dropped candidates.
  std::unordered_set<u64, KeyHash> ranked_set(ranked.size());
  for (const RankedEntry<P>& e : ranked) ranked_set.insert(e.record.fingerprint);
  if (args.learning) {
    std::vector<LearningObservation> dropped;
    for (const Note& n : notes)
      if (!ranked_set.count(n.fingerprint)) dropped.push_back(CandidateOutcome{n.producer, n.fingerprint, false, 0, CandidateOrigin::Pooled});
    learning_ingest_batch(*args.learning, std::move(dropped));
  }

  // Admission and booking.
  PoolRefresh<P> out;
  out.pool.reserve(ranked.size());
  std::vector<LearningObservation> booked;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    RankedEntry<P>& e = ranked[i];
    e.record.ordinal = i;
    if (!e.provenance) {
      out.pool.push_back(std::move(e.record));
      continue;
    }
    CandidateProvenance<P>& v = *e.provenance;
    const u64 fp = e.record.fingerprint;
    if (pool_set.count(fp)) {
      out.provenance.insert_or_assign(fp, v);
      out.pool.push_back(std::move(e.record));
      continue;
    }
    if (v.admitted_band && v.armed && !v.band_identity) {
      const u64 identity = budget.next_admission_id;
      budget.open_identities.insert(identity);
      if (identity == kU64Max) return std::unexpected(EngineFailure{std::string(kIdentityExhaustedMessage)});
      budget.next_admission_id = identity + 1;
      count_band_admission(budget, *v.admitted_band);
      adjust_band_level(budget);
      stats.band_admissions += 1;
      if (v.escalated) stats.band_escalated_admissions += 1;
      v.band_identity = identity;
    }
    book_operator_scheduled(budget, provenance_keys(v));
    stats.refresh_booked += 1;
    if (e.hint) {
      stats.hint_pool += 1;
      stats.hint_recent_pool += 1;
      if (e.hint->tag == LearningHint::kFlagged) stats.hint_recent_pool_flagged += 1;
    }
    const u64 state_fp = p.fingerprint(e.record.state);
    booked.push_back(CandidateOutcome{v.producer, state_fp, true, 0, CandidateOrigin::Pooled});
    if (args.observer) {
      const typename P::Objective candidate = p.objective(e.record.evaluation);
      OutcomeNotice n{v.band_identity,
                      v.reference_identity,
                      v.parent_signature,
                      e.hint,
                      args.worker,
                      args.round,
                      v.batch_index,
                      v.step_size,
                      e.parent_fingerprint,
                      fp,
                      e.record.signature,
                      operator_keys_of(v),
                      1,
                      p.objective_better(v.start_objective, v.parent_objective),
                      p.objective_better(candidate, v.parent_objective),
                      true,
                      0,
                      args.phase};
      notify_outcome_observer(args.observer, n);
    }
    out.provenance.insert_or_assign(fp, v);
    out.pool.push_back(std::move(e.record));
  }

  // Learning order.
  if (args.learning) {
    LearningModel& model = *args.learning;
    const bool reorder = model.significant_contexts.count(3) != 0;
    learning_ingest_batch(model, std::move(booked));
    if (reorder && out.pool.size() >= 2) {
      std::vector<u64> before;
      for (const CandidateRecord<P>& r : out.pool) before.push_back(r.fingerprint);
      auto visits = [&](u64 sig) -> i64 {
        auto it = model.entry_visits.find(sig);
        return it == model.entry_visits.end() ? 0 : static_cast<i64>(it->second);
      };
      std::stable_sort(out.pool.begin(), out.pool.end(), [&](const CandidateRecord<P>& a, const CandidateRecord<P>& b) {
        if (auto c = compare_objectives(p, p.objective(a.evaluation), p.objective(b.evaluation)); c != 0) return c < 0;
        const i64 va = visits(a.signature);
        const i64 vb = visits(b.signature);
        if (va != vb) return va < vb;
        return compare_records(p, a, b) < 0;
      });
      bool changed = false;
      for (std::size_t i = 0; i < before.size(); ++i) changed = changed || before[i] != out.pool[i].fingerprint;
      if (changed) stats.refresh_reordered += 1;
    }
  }

  // Truncation.
  if (out.pool.size() > capacity) out.pool.resize(static_cast<std::size_t>(capacity));

  // Pruning of identities that no kept provenance names any more.
  std::unordered_set<u64, KeyHash> live;
  for (const auto& [fp, v] : out.provenance) {
    if (v.band_identity) live.insert(*v.band_identity);
    if (v.reference_identity) live.insert(*v.reference_identity);
  }
  prune_open_identities(budget, live);

  stats.refresh_calls += 1;
  stats.refresh_time += elapsed_ns(step_start, MonoClock::now());
  return out;
}

}  // namespace nesting::refined

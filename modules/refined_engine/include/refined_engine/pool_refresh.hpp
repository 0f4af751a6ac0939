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

namespace detail {

// One pool refresh in named steps: merging the pool into the batch, noting
// the candidates from outside the pool, the selection and ranking, the elite
// re-insertion, the dropped notes, admission and booking, the learning order,
// truncation and identity pruning. Holds what the steps share.
template <RefinedProblem P>
class PoolRefreshRun {
 public:
  PoolRefreshRun(const P& p, const std::vector<CandidateRecord<P>>& pool, PoolProvenanceMap<P>& provenance,
                 const EliteArchive<P>& archive, const PoolRefreshArgs& args, OperatorBudget& budget,
                 WorkerStatistics& stats)
      : p_(p),
        pool_(pool),
        provenance_(provenance),
        archive_(archive),
        args_(args),
        budget_(budget),
        stats_(stats),
        capacity_(args.pool_capacity) {}

  [[nodiscard]] std::expected<PoolRefresh<P>, EngineFailure> run(std::vector<BatchResult<P>> batch) {
    std::vector<BatchResult<P>> merged = merge_pool_and_batch(batch);
    note_candidates_outside_pool(merged);
    select_and_rank(std::move(merged));
    reinsert_elites();
    report_dropped();
    std::vector<LearningObservation> booked;
    for (std::size_t i = 0; i < ranked_.size(); ++i)
      if (std::optional<EngineFailure> failure = admit_entry(i, booked)) return std::unexpected(std::move(*failure));
    order_by_learning(std::move(booked));
    if (out_.pool.size() > capacity_) out_.pool.resize(static_cast<std::size_t>(capacity_));
    prune_identities();
    stats_.refresh_calls += 1;
    stats_.refresh_time += elapsed_ns(step_start_, MonoClock::now());
    return std::move(out_);
  }

 private:
  // A candidate with provenance that is not a pool state, for the dropped notes.
  struct Note {
    u64 fingerprint;
    OperatorKind producer;
  };

  // Ranking order of the entries: the record order.
  bool ranked_less(const RankedEntry<P>& a, const RankedEntry<P>& b) const {
    return compare_records(p_, a.record, b.record) < 0;
  }

  // Stable sort of the ranked entries by the record order.
  void sort_ranked() {
    std::stable_sort(ranked_.begin(), ranked_.end(),
                     [this](const RankedEntry<P>& a, const RankedEntry<P>& b) { return ranked_less(a, b); });
  }

  // The pool's fingerprint set, and the pool states (with their provenance)
  // followed by the batch as one list; the batch is emptied.
  std::vector<BatchResult<P>> merge_pool_and_batch(std::vector<BatchResult<P>>& batch) {
    pool_set_.reserve(pool_.size());
    for (const CandidateRecord<P>& r : pool_) pool_set_.insert(r.fingerprint);
    std::vector<BatchResult<P>> merged;
    merged.reserve(pool_.size() + batch.size());
    for (const CandidateRecord<P>& r : pool_) {
      BatchResult<P> m;
      m.entry.origin_signature = r.signature;
      if (auto it = provenance_.find(r.fingerprint); it != provenance_.end()) m.entry.provenance = it->second;
      m.entry.candidate.state = p_.clone_state(r.state);
      m.entry.candidate.parent_fingerprint = r.fingerprint;
      merged.push_back(std::move(m));
    }
    for (BatchResult<P>& b : batch) merged.push_back(std::move(b));
    batch.clear();
    return merged;
  }

  // Notes every merged candidate with provenance whose state is not a pool state.
  void note_candidates_outside_pool(const std::vector<BatchResult<P>>& merged) {
    for (const BatchResult<P>& m : merged) {
      if (!m.entry.provenance) continue;
      const u64 fp = p_.fingerprint(m.entry.candidate.state);
      if (!pool_set_.count(fp)) notes_.push_back(Note{fp, m.entry.provenance->producer});
    }
  }

  // Thins the merged list with the intensification selection (timed) and
  // ranks the survivors by their best records.
  void select_and_rank(std::vector<BatchResult<P>> merged) {
    const MonoClock::time_point selection_start = MonoClock::now();
    SelectionArgs sel;
    sel.width = capacity_;
    sel.prefix_length = args_.prefix_length;
    sel.seen = nullptr;
    sel.recent = args_.recent;
    sel.learning = args_.learning;
    sel.phase = args_.selection_phase;
    sel.hinted_share_ppm = args_.hinted_share_ppm;
    std::vector<BatchCandidate<P>> selected = select_intensification_candidates(p_, std::move(merged), sel, stats_);
    step_start_ = MonoClock::now();
    stats_.refresh_selection_time += elapsed_ns(selection_start, step_start_);

    ranked_.reserve(selected.size());
    for (BatchCandidate<P>& c : selected) {
      RankedEntry<P> e{std::move(c.provenance), make_best_record(p_, c.candidate.state, args_.prefix_length, 0),
                       c.candidate.parent_fingerprint, c.candidate.hint};
      ranked_.push_back(std::move(e));
    }
    selected.clear();
    sort_ranked();
  }

  // Up to `k` archive members in diverse order, preceded by the best ranked
  // entry when it beats them, one per signature.
  std::vector<CandidateRecord<P>> elite_choice(u64 k) const {
    std::vector<CandidateRecord<P>> elites;
    const std::vector<std::size_t> order = diverse_elite_order(archive_, p_);
    elites.reserve(order.size() + 1);
    for (std::size_t i : order) elites.push_back(clone_record(p_, archive_.members[i]));
    if (!ranked_.empty() && (elites.empty() || p_.objective_better(p_.objective(ranked_.front().record.evaluation),
                                                                   p_.objective(elites.front().evaluation))))
      elites.insert(elites.begin(), clone_record(p_, ranked_.front().record));
    std::vector<CandidateRecord<P>> kept;
    std::unordered_set<u64, KeyHash> kept_sigs;
    for (CandidateRecord<P>& r : elites) {
      if (kept.size() >= k) break;
      if (kept_sigs.insert(r.signature).second) kept.push_back(std::move(r));
    }
    elites.clear();
    return kept;
  }

  // The last ranked entry that is no elite and not armed, else the last that
  // is no elite.
  std::optional<std::size_t> elite_victim(const std::unordered_set<u64, KeyHash>& elite_fps) const {
    for (std::size_t i = ranked_.size(); i-- > 0;) {
      const RankedEntry<P>& x = ranked_[i];
      if (!elite_fps.count(x.record.fingerprint) && (!x.provenance || !x.provenance->armed)) return i;
    }
    for (std::size_t i = ranked_.size(); i-- > 0;)
      if (!elite_fps.count(ranked_[i].record.fingerprint)) return i;
    return std::nullopt;
  }

  // Puts elite `r` into the ranking unless it is ranked already: appended
  // while there is room, else in place of a victim; re-sorts after a change.
  void insert_elite(CandidateRecord<P>& r, const std::unordered_set<u64, KeyHash>& elite_fps) {
    const bool ranked_already = std::any_of(ranked_.begin(), ranked_.end(), [&](const RankedEntry<P>& e) {
      return e.record.fingerprint == r.fingerprint;
    });
    if (ranked_already) return;
    RankedEntry<P> e;
    if (auto it = provenance_.find(r.fingerprint); it != provenance_.end()) e.provenance = it->second;
    e.parent_fingerprint = r.fingerprint;
    e.record = std::move(r);
    if (ranked_.size() < capacity_) {
      ranked_.push_back(std::move(e));
    } else {
      const std::optional<std::size_t> victim = elite_victim(elite_fps);
      if (!victim) return;
      ranked_[*victim] = std::move(e);
    }
    stats_.refresh_elite_inserts += 1;
    if (ranked_.size() >= 2) sort_ranked();
  }

  // Re-inserts up to `elite_slots` elite members into the ranking.
  void reinsert_elites() {
    const u64 k = std::min(args_.elite_slots, capacity_);
    if (k < 1 || archive_.members.empty()) return;
    std::vector<CandidateRecord<P>> kept = elite_choice(k);
    std::unordered_set<u64, KeyHash> elite_fps;
    for (const CandidateRecord<P>& r : kept) elite_fps.insert(r.fingerprint);
    for (CandidateRecord<P>& r : kept) insert_elite(r, elite_fps);
  }

  // Tells the learning model about the noted candidates the ranking dropped.
  void report_dropped() {
    std::unordered_set<u64, KeyHash> ranked_set(ranked_.size());
    for (const RankedEntry<P>& e : ranked_) ranked_set.insert(e.record.fingerprint);
    if (!args_.learning) return;
    std::vector<LearningObservation> dropped;
    for (const Note& n : notes_)
      if (!ranked_set.count(n.fingerprint))
        dropped.push_back(CandidateOutcome{n.producer, n.fingerprint, false, 0, CandidateOrigin::Pooled});
    learning_ingest_batch(*args_.learning, std::move(dropped));
  }

  // Issues a band identity to an armed entry with an admission band and no
  // identity yet, counting the admission; fails when identities run out.
  std::optional<EngineFailure> open_band_identity(CandidateProvenance<P>& v) {
    if (!(v.admitted_band && v.armed && !v.band_identity)) return std::nullopt;
    const u64 identity = budget_.next_admission_id;
    budget_.open_identities.insert(identity);
    if (identity == kU64Max) return EngineFailure{std::string(kIdentityExhaustedMessage)};
    budget_.next_admission_id = identity + 1;
    count_band_admission(budget_, *v.admitted_band);
    adjust_band_level(budget_);
    stats_.band_admissions += 1;
    if (v.escalated) stats_.band_escalated_admissions += 1;
    v.band_identity = identity;
    return std::nullopt;
  }

  // Reports a booked entry to the observer.
  void notify_observer(const RankedEntry<P>& e, const CandidateProvenance<P>& v, u64 fp) const {
    const typename P::Objective candidate = p_.objective(e.record.evaluation);
    OutcomeNotice n{v.band_identity,
                    v.reference_identity,
                    v.parent_signature,
                    e.hint,
                    args_.worker,
                    args_.round,
                    v.batch_index,
                    v.step_size,
                    e.parent_fingerprint,
                    fp,
                    e.record.signature,
                    operator_keys_of(v),
                    1,
                    p_.objective_better(v.start_objective, v.parent_objective),
                    p_.objective_better(candidate, v.parent_objective),
                    true,
                    0,
                    args_.phase};
    notify_outcome_observer(args_.observer, n);
  }

  // Moves ranked entry i into the pool; an entry with provenance from
  // outside the pool is admitted into its band, booked, counted and reported.
  std::optional<EngineFailure> admit_entry(std::size_t i, std::vector<LearningObservation>& booked) {
    RankedEntry<P>& e = ranked_[i];
    e.record.ordinal = i;
    if (!e.provenance) {
      out_.pool.push_back(std::move(e.record));
      return std::nullopt;
    }
    CandidateProvenance<P>& v = *e.provenance;
    const u64 fp = e.record.fingerprint;
    if (pool_set_.count(fp)) {
      out_.provenance.insert_or_assign(fp, v);
      out_.pool.push_back(std::move(e.record));
      return std::nullopt;
    }
    if (std::optional<EngineFailure> failure = open_band_identity(v)) return failure;
    credit_scheduled_operator(budget_, provenance_keys(v));
    stats_.refresh_booked += 1;
    if (e.hint) {
      stats_.hint_pool += 1;
      stats_.hint_recent_pool += 1;
      if (e.hint->tag == LearningHint::kFlagged) stats_.hint_recent_pool_flagged += 1;
    }
    const u64 state_fp = p_.fingerprint(e.record.state);
    booked.push_back(CandidateOutcome{v.producer, state_fp, true, 0, CandidateOrigin::Pooled});
    if (args_.observer) notify_observer(e, v, fp);
    out_.provenance.insert_or_assign(fp, v);
    out_.pool.push_back(std::move(e.record));
    return std::nullopt;
  }

  // Feeds the booked outcomes to the learning model and, when its pool
  // context is significant, re-orders the pool by objective, then fewer
  // entry visits, then the record order.
  void order_by_learning(std::vector<LearningObservation> booked) {
    if (!args_.learning) return;
    LearningModel& model = *args_.learning;
    const bool reorder = model.significant_contexts.count(LearningContext::Population) != 0;
    learning_ingest_batch(model, std::move(booked));
    if (!reorder || out_.pool.size() < 2) return;
    std::vector<u64> before;
    for (const CandidateRecord<P>& r : out_.pool) before.push_back(r.fingerprint);
    auto visits = [&](u64 sig) -> i64 {
      auto it = model.entry_visits.find(sig);
      return it == model.entry_visits.end() ? 0 : static_cast<i64>(it->second);
    };
    std::stable_sort(out_.pool.begin(), out_.pool.end(), [&](const CandidateRecord<P>& a, const CandidateRecord<P>& b) {
      if (auto c = compare_objectives(p_, p_.objective(a.evaluation), p_.objective(b.evaluation)); c != 0) return c < 0;
      const i64 va = visits(a.signature);
      const i64 vb = visits(b.signature);
      if (va != vb) return va < vb;
      return compare_records(p_, a, b) < 0;
    });
    bool changed = false;
    for (std::size_t i = 0; i < before.size(); ++i) changed = changed || before[i] != out_.pool[i].fingerprint;
    if (changed) stats_.refresh_reordered += 1;
  }

  // Forgets the open identities that no kept provenance names any more.
  void prune_identities() {
    std::unordered_set<u64, KeyHash> live;
    for (const auto& [fp, v] : out_.provenance) {
      if (v.band_identity) live.insert(*v.band_identity);
      if (v.reference_identity) live.insert(*v.reference_identity);
    }
    prune_open_identities(budget_, live);
  }

  const P& p_;
  const std::vector<CandidateRecord<P>>& pool_;
  PoolProvenanceMap<P>& provenance_;
  const EliteArchive<P>& archive_;
  const PoolRefreshArgs& args_;
  OperatorBudget& budget_;
  WorkerStatistics& stats_;
  const u64 capacity_;
  std::unordered_set<u64, KeyHash> pool_set_;
  std::vector<Note> notes_;
  std::vector<RankedEntry<P>> ranked_;
  MonoClock::time_point step_start_{};
  PoolRefresh<P> out_;
};

}  // namespace detail

// The worker's next pool and provenance map. Fails only when the worker
// has issued every band identity.
template <RefinedProblem P>
[[nodiscard]] std::expected<PoolRefresh<P>, EngineFailure> refresh_pool(
    const P& p, const std::vector<CandidateRecord<P>>& pool, PoolProvenanceMap<P> provenance,
    std::vector<BatchResult<P>> batch, const EliteArchive<P>& archive, const PoolRefreshArgs& args,
    OperatorBudget& budget, WorkerStatistics& stats) {
  return detail::PoolRefreshRun<P>(p, pool, provenance, archive, args, budget, stats).run(std::move(batch));
}

}  // namespace nesting::refined

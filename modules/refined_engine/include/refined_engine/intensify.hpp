// Choosing the candidates a worker intensifies around: from one evaluated
// batch, repeats are removed, every candidate is scored for novelty and for
// what the learning model has learned, dominated candidates of a group are
// dropped, and at most `width` survivors are chosen from five differently
// ordered views with fixed quotas. The pool refresh thins its merged pool
// with the same step.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/learning.hpp"
#include "refined_engine/stop.hpp"

namespace nesting::refined {

// Arguments of one selection besides the batch.
struct SelectionArgs {
  u64 width = 0;
  u64 prefix_length = 16;
  BoundedFifoSet* seen = nullptr;        // the worker's seen signatures, when given
  const FifoKeys* recent = nullptr;      // the worker's recent fingerprints
  LearningModel* learning = nullptr;     // the live model, when learning is on
  u32 phase = 1;                         // only phase 1 caps hinted entries
  u32 hinted_share_ppm = 250000;
};

template <RefinedProblem P>
struct SelectionEntry {
  BatchCandidate<P> candidate;
  CandidateRecord<P> record;
  i64 tier = 0;
  i64 spread = 0;
  i64 cost = 0;
  i64 group = 0;
  i64 score = 0;
  i64 penalty = 0;
  i64 bonus = 0;
  bool fresh = true;
  bool known = false;
};

namespace detail {

template <class T>
std::weak_ordering three_way(const T& a, const T& b) {
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Slots of the five views (selection, tier, spread, freshness, score) for a width.
std::array<u64, 5> selection_quotas(u64 width);

// Hinted cap of phase 1: ceil(width * share / 1e6) within 1..width; none
// when the share is full or the phase is another.
std::optional<u64> selection_hinted_cap(u64 width, u32 phase, u32 share_ppm);

}  // namespace detail

// The selection order: better objective, unknown, lower tier, higher
// spread, lower cost, fresh, higher score, lower penalty, higher bonus, then
// ordinal, signature and fingerprint ascending.
template <RefinedProblem P>
std::weak_ordering compare_selection_entries(const P& p, const SelectionEntry<P>& a, const SelectionEntry<P>& b) {
  if (auto c = compare_objectives(p, p.objective(a.record.evaluation), p.objective(b.record.evaluation)); c != 0)
    return c;
  if (a.known != b.known) return a.known ? std::weak_ordering::greater : std::weak_ordering::less;
  if (auto c = detail::three_way(a.tier, b.tier); c != 0) return c;
  if (auto c = detail::three_way(b.spread, a.spread); c != 0) return c;
  if (auto c = detail::three_way(a.cost, b.cost); c != 0) return c;
  if (a.fresh != b.fresh) return a.fresh ? std::weak_ordering::less : std::weak_ordering::greater;
  if (auto c = detail::three_way(b.score, a.score); c != 0) return c;
  if (auto c = detail::three_way(a.penalty, b.penalty); c != 0) return c;
  if (auto c = detail::three_way(b.bonus, a.bonus); c != 0) return c;
  if (auto c = detail::three_way(a.record.ordinal, b.record.ordinal); c != 0) return c;
  if (auto c = detail::three_way(a.record.signature, b.record.signature); c != 0) return c;
  return detail::three_way(a.record.fingerprint, b.record.fingerprint);
}

template <RefinedProblem P>
std::weak_ordering compare_by_tier(const P& p, const SelectionEntry<P>& a, const SelectionEntry<P>& b) {
  if (auto c = detail::three_way(a.tier, b.tier); c != 0) return c;
  return compare_selection_entries(p, a, b);
}

template <RefinedProblem P>
std::weak_ordering compare_by_spread(const P& p, const SelectionEntry<P>& a, const SelectionEntry<P>& b) {
  if (auto c = detail::three_way(b.spread, a.spread); c != 0) return c;
  return compare_selection_entries(p, a, b);
}

template <RefinedProblem P>
std::weak_ordering compare_by_freshness(const P& p, const SelectionEntry<P>& a, const SelectionEntry<P>& b) {
  if (a.fresh != b.fresh) return a.fresh ? std::weak_ordering::less : std::weak_ordering::greater;
  return compare_selection_entries(p, a, b);
}

template <RefinedProblem P>
std::weak_ordering compare_by_score(const P& p, const SelectionEntry<P>& a, const SelectionEntry<P>& b) {
  if (auto c = detail::three_way(b.score, a.score); c != 0) return c;
  return compare_selection_entries(p, a, b);
}

// True when x is at least as good as y in objective, tier, spread, score
// and cost, and strictly better in one of them.
template <RefinedProblem P>
bool selection_dominates(const P& p, const SelectionEntry<P>& x, const SelectionEntry<P>& y) {
  const auto obj = compare_objectives(p, p.objective(x.record.evaluation), p.objective(y.record.evaluation));
  if (obj > 0 || x.tier > y.tier || x.spread < y.spread || x.score < y.score || x.cost > y.cost) return false;
  return obj < 0 || x.tier < y.tier || x.spread > y.spread || x.score > y.score || x.cost < y.cost;
}

// What the quota selection has taken so far.
struct SelectionState {
  std::vector<std::size_t> selected;
  std::unordered_set<u64, KeyHash> fingerprints;
  std::unordered_set<u64, KeyHash> signatures;
  u64 hinted = 0;
};

// Adds survivor i to the selection unless one of the requirements refuses it.
template <RefinedProblem P>
bool try_select_entry(const std::vector<SelectionEntry<P>>& survivors, std::size_t i, bool require_fresh,
                      bool require_new_signature, bool exclude_known, SelectionState& state, bool cap_on,
                      u64 hinted_cap) {
  const SelectionEntry<P>& e = survivors[i];
  if (state.fingerprints.count(e.record.fingerprint)) return false;
  if (exclude_known && e.known) return false;
  if (require_fresh && !e.fresh) return false;
  if (require_new_signature && state.signatures.count(e.record.signature)) return false;
  const bool hinted = e.candidate.candidate.hint.has_value();
  if (hinted && cap_on && state.hinted >= hinted_cap) return false;
  state.fingerprints.insert(e.record.fingerprint);
  state.signatures.insert(e.record.signature);
  if (hinted) state.hinted += 1;
  state.selected.push_back(i);
  return true;
}

namespace detail {

// One intensification selection in named steps: scoring the batch, the
// non-dominated filter, the choice (all, all under the hinted cap, or by view
// quotas) and the bookkeeping on the result. Holds what the steps share.
template <RefinedProblem P>
class IntensificationSelection {
 public:
  IntensificationSelection(const P& p, const SelectionArgs& args, WorkerStatistics& stats)
      : p_(p), args_(args), stats_(stats), width_(args.width) {}

  std::vector<BatchCandidate<P>> run(std::vector<BatchResult<P>> batch) {
    if (width_ == 0 || batch.empty()) return {};

    bool any_hinted = false;
    for (const BatchResult<P>& r : batch) any_hinted = any_hinted || r.entry.candidate.hint.has_value();
    const MonoClock::time_point start = MonoClock::now();

    model_ = args_.learning;
    learned_ = model_ != nullptr && model_->significant_contexts.count(LearningContext::Intensify) != 0;
    have_seen_ = args_.seen != nullptr && !args_.seen->empty();
    have_recent_ = args_.recent != nullptr && !args_.recent->empty();

    std::vector<SelectionEntry<P>> entries = score_batch(batch);
    batch.clear();

    const std::optional<u64> cap = selection_hinted_cap(width_, args_.phase, args_.hinted_share_ppm);
    cap_on_ = cap.has_value();
    hinted_cap_ = cap.value_or(0);

    keep_non_dominated(std::move(entries));
    const std::vector<std::size_t> result = choose();
    book_result(result);
    if (any_hinted) stats_.selection_time += elapsed_ns(start, MonoClock::now());

    std::vector<BatchCandidate<P>> out;
    out.reserve(result.size());
    for (std::size_t i : result) out.push_back(std::move(survivors_[i].candidate));
    return out;
  }

 private:
  // Selection order of two entries as a strict less.
  bool selection_less(const SelectionEntry<P>& a, const SelectionEntry<P>& b) const {
    return compare_selection_entries(p_, a, b) < 0;
  }

  // Learned entry-visit penalty and feature bonus of a record, counted in the statistics.
  void learning_terms(const CandidateRecord<P>& record, i64& penalty, i64& bonus) {
    auto it = model_->entry_visits.find(record.signature);
    penalty = it == model_->entry_visits.end() ? 0 : static_cast<i64>(it->second);
    const LearningScore s = learning_lookup_feature(*model_, LearningContext::Intensify, record.fingerprint);
    bonus = s.score;
    if (s.signal != 0 && bonus == 0) stats_.selection_recent_unscored += 1;
    if (bonus != 0 && s.evidence >= s.min_evidence) stats_.selection_scored_with_evidence += 1;
    if (bonus != 0 || penalty != 0) stats_.selection_learning_adjusted += 1;
  }

  // Scores batch candidate i into `entries` unless its fingerprint repeats;
  // notes repeated signatures and known fingerprints.
  void score_candidate(BatchCandidate<P>& c, std::size_t i, std::unordered_set<u64, KeyHash>& batch_fps,
                       std::unordered_set<u64, KeyHash>& batch_sigs, std::vector<SelectionEntry<P>>& entries) {
    CandidateRecord<P> record = make_best_record(p_, c.candidate.state, args_.prefix_length, i);
    if (!batch_fps.insert(record.fingerprint).second) {
      stats_.selection_duplicates += 1;
      stats_.selection_duplicates_total += 1;
      return;
    }
    const bool seen = have_seen_ && args_.seen->contains(record.signature);
    const bool new_in_batch = batch_sigs.insert(record.signature).second;
    if (seen && new_in_batch) {
      stats_.selection_repeated_signatures += 1;
      if (model_) learning_register_entry(*model_, record.signature);
    }
    const bool known = have_recent_ && args_.recent->contains(record.fingerprint);
    if (known) stats_.selection_known += 1;
    const std::array<i64, 3> features = p_.selection_features(c.candidate.state);
    i64 penalty = 0;
    i64 bonus = 0;
    if (learned_) learning_terms(record, penalty, bonus);
    SelectionEntry<P> e{std::move(c), std::move(record)};
    e.tier = 0;
    e.spread = features[0];
    e.cost = features[1];
    e.group = features[2];
    e.penalty = penalty;
    e.bonus = bonus;
    e.score = clamp_to_i64(static_cast<i128>(seen ? 0 : 28) - penalty + bonus);
    e.fresh = !seen;
    e.known = known;
    entries.push_back(std::move(e));
  }

  // The scored entries of the batch, in batch order, without repeats.
  std::vector<SelectionEntry<P>> score_batch(std::vector<BatchResult<P>>& batch) {
    std::unordered_set<u64, KeyHash> batch_fps(batch.size());
    std::unordered_set<u64, KeyHash> batch_sigs(batch.size());
    std::vector<SelectionEntry<P>> entries;
    entries.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) score_candidate(batch[i].entry, i, batch_fps, batch_sigs, entries);
    return entries;
  }

  // Sorts the entries and keeps, within each group of (signature, group),
  // those no other member dominates, as the survivors.
  void keep_non_dominated(std::vector<SelectionEntry<P>> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [this](const SelectionEntry<P>& a, const SelectionEntry<P>& b) { return selection_less(a, b); });
    std::vector<SelectionEntry<P>> kept;
    kept.reserve(entries.size());
    std::vector<bool> removed;
    std::map<std::pair<u64, i64>, std::vector<std::size_t>> groups;
    for (SelectionEntry<P>& c : entries) {
      std::vector<std::size_t>& members = groups[{c.record.signature, c.group}];
      bool dominated = false;
      for (std::size_t k : members)
        if (!removed[k] && selection_dominates(p_, kept[k], c)) {
          dominated = true;
          break;
        }
      if (dominated) continue;
      for (std::size_t k : members)
        if (!removed[k] && selection_dominates(p_, c, kept[k])) removed[k] = true;
      members.push_back(kept.size());
      kept.push_back(std::move(c));
      removed.push_back(false);
    }
    entries.clear();
    survivors_.reserve(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k)
      if (!removed[k]) survivors_.push_back(std::move(kept[k]));
    kept.clear();
  }

  // Survivor positions in result order.
  std::vector<std::size_t> choose() const {
    const u64 n = survivors_.size();
    if (n <= width_ && !cap_on_) {
      std::vector<std::size_t> result(n);
      std::iota(result.begin(), result.end(), std::size_t{0});
      return result;
    }
    if (n <= width_) return choose_all_under_cap();
    return choose_by_quotas();
  }

  // All survivors in order, hinted ones past the cap deferred to the end
  // while there is room.
  std::vector<std::size_t> choose_all_under_cap() const {
    const u64 n = survivors_.size();
    std::vector<std::size_t> result;
    std::vector<std::size_t> deferred;
    u64 h = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool hinted = survivors_[i].candidate.candidate.hint.has_value();
      if (h < hinted_cap_) {
        result.push_back(i);
        if (hinted) h += 1;
      } else if (hinted) {
        deferred.push_back(i);
      } else {
        result.push_back(i);
      }
    }
    for (std::size_t i : deferred)
      if (result.size() < width_) result.push_back(i);
    return result;
  }

  // The survivor positions ordered by each of the five views.
  std::array<std::vector<std::size_t>, 5> sorted_views() const {
    const u64 n = survivors_.size();
    std::array<std::vector<std::size_t>, 5> views;
    for (auto& v : views) {
      v.resize(n);
      std::iota(v.begin(), v.end(), std::size_t{0});
    }
    auto sort_view = [&](std::vector<std::size_t>& v, auto cmp) {
      std::stable_sort(v.begin(), v.end(),
                       [&](std::size_t a, std::size_t b) { return cmp(p_, survivors_[a], survivors_[b]) < 0; });
    };
    sort_view(views[0], compare_selection_entries<P>);
    sort_view(views[1], compare_by_tier<P>);
    sort_view(views[2], compare_by_spread<P>);
    sort_view(views[3], compare_by_freshness<P>);
    sort_view(views[4], compare_by_score<P>);
    return views;
  }

  // Up to `width` survivors taken from the views by their quotas (first
  // without known ones, then with), filled up from the selection view, in
  // selection order.
  std::vector<std::size_t> choose_by_quotas() const {
    const u64 n = survivors_.size();
    const std::array<u64, 5> quotas = selection_quotas(width_);
    const std::array<std::vector<std::size_t>, 5> views = sorted_views();

    SelectionState state;
    const std::size_t set_size = static_cast<std::size_t>(std::min<u64>(std::max<u64>(width_, 4), n));
    state.fingerprints.reserve(set_size);
    state.signatures.reserve(set_size);
    state.selected.reserve(set_size);
    auto full = [&] { return state.selected.size() >= width_; };
    for (int round = 1; round <= 2 && !full(); ++round) {
      const bool exclude_known = round == 1;
      for (std::size_t v = 0; v < views.size(); ++v) {
        if (quotas[v] == 0 || full()) continue;
        const bool freshness = v == 3;
        u64 added = 0;
        for (std::size_t pos = 0; pos < views[v].size() && added < quotas[v] && !full(); ++pos)
          if (try_select_entry(survivors_, views[v][pos], freshness, freshness, exclude_known, state, cap_on_,
                               hinted_cap_))
            added += 1;
      }
    }
    for (std::size_t pos = 0; pos < views[0].size() && !full(); ++pos)
      try_select_entry(survivors_, views[0][pos], false, false, false, state, cap_on_, hinted_cap_);
    std::vector<std::size_t> result = std::move(state.selected);
    std::stable_sort(result.begin(), result.end(), [&](std::size_t a, std::size_t b) {
      return compare_selection_entries(p_, survivors_[a], survivors_[b]) < 0;
    });
    if (result.size() > width_) result.resize(static_cast<std::size_t>(width_));
    return result;
  }

  // Feeds the chosen candidates to the learning model, counts the hinted
  // ones and adds their signatures to the seen set.
  void book_result(const std::vector<std::size_t>& result) {
    if (model_ && !result.empty()) {
      std::vector<LearningObservation> observations;
      for (std::size_t i : result) {
        const SelectionEntry<P>& e = survivors_[i];
        if (e.candidate.provenance)
          observations.push_back(CandidateOutcome{e.candidate.provenance->producer, e.record.fingerprint, true, 0,
                                                  CandidateOrigin::Intensified});
      }
      learning_ingest_batch(*model_, std::move(observations));
    }
    for (std::size_t i : result)
      if (survivors_[i].candidate.candidate.hint) stats_.selection_hinted += 1;
    if (args_.seen)
      for (std::size_t i : result)
        if (bounded_seen_set_insert(*args_.seen, survivors_[i].record.signature)) stats_.selection_new_signatures += 1;
  }

  const P& p_;
  const SelectionArgs& args_;
  WorkerStatistics& stats_;
  const u64 width_;
  LearningModel* model_ = nullptr;
  bool learned_ = false;
  bool have_seen_ = false;
  bool have_recent_ = false;
  bool cap_on_ = false;
  u64 hinted_cap_ = 0;
  std::vector<SelectionEntry<P>> survivors_;
};

}  // namespace detail

// Chooses at most `width` candidates of the batch to start the next phase
// from; every other entry is dropped. Updates the worker's selection
// counters, the learning model and the seen set.
template <RefinedProblem P>
std::vector<BatchCandidate<P>> select_intensification_candidates(const P& p, std::vector<BatchResult<P>> batch,
                                                                 const SelectionArgs& args, WorkerStatistics& stats) {
  return detail::IntensificationSelection<P>(p, args, stats).run(std::move(batch));
}

}  // namespace nesting::refined

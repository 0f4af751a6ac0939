// Settling an evaluated candidate batch: booking what each candidate's
// operator achieved, feeding the outcome windows and the learning model,
// telling the observer, settling reference objectives and deciding by the
// band rule which worse candidates stay.
#pragma once

#include <algorithm>

#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/learning.hpp"

namespace nesting::refined {

// Turns one batch of evaluated candidates into bookkeeping and a keep-or-drop decision, in a
// single pass followed by a compaction. Each result with provenance is compared with its parent
// twice, once by its start objective and once by its final objective, and those two flags feed the
// operator tables, hint counters, observer notice and observations. The band rule comes after this
// booking, so a rejected candidate still counts in the tables and still teaches the model.
// Counters, windows and band state live in the shared budget, so earlier results influence how
// later ones are judged.
struct SettleArgs {
  u64 prefix_length = 16;
  OutcomeObserver* observer = nullptr;
  u64 worker = 0;
  u64 round = 0;
  // Phase 3 is the kick batch, which the band rule judges one level more generously than phases 1
  // and 2.
  u8 phase = 1;
  // When off, the result status alone decides what stays, and the admission fields of the
  // provenance are left as they were.
  bool band_switch = true;
  u32 band_target_ppm = 200000;
  LearningModel* learning = nullptr;
  // When null, the observations of beaten parents carry level 0.
  PhaseWindow* phase_window = nullptr;
};

namespace detail {

void book_phase_outcome(PhaseStats& row, bool start_beats, bool cand_beats, bool changed);

// Band limit of a level: 0 for level 0, else the window's percentiles.
i64 band_limit(const RecentOutcomeWindow& w, u8 level);

void book_hint(WorkerStatistics& s, const LearningHint& h, bool start_beats, bool cand_beats);

}  // namespace detail

// Settles the batch in place: every result is booked, and only the kept
// results remain, in their previous order.
template <RefinedProblem P>
void apply_scheduled_operator(const P& p, std::vector<BatchResult<P>>& batch, const SettleArgs& args,
                              OperatorBudget& budget, WorkerStatistics& stats) {
  // Starts all false, so a result with status 2, which is skipped before any booking, falls out in
  // the compaction.
  std::vector<bool> keep(batch.size(), false);
  for (std::size_t idx = 0; idx < batch.size(); ++idx) {
    BatchResult<P>& res = batch[idx];
    if (res.status == 2) continue;
    BatchCandidate<P>& e = res.entry;
    const u64 fp = p.fingerprint(e.candidate.state);
    const u64 sig = p.prefix_signature(e.candidate.state, args.prefix_length);
    // Only status 0 can survive. The band rule may lower this flag but never raises it, so results
    // with another status are booked and then dropped.
    bool k = res.status == 0;
    bool cand_beats = false;
    if (e.provenance) {
      CandidateProvenance<P>& v = *e.provenance;
      const typename P::Objective& P_ = v.parent_objective;
      const typename P::Objective& Q = v.start_objective;
      const typename P::Objective C = p.objective(p.evaluate(e.candidate.state));
      const bool start_beats = p.objective_better(Q, P_);
      cand_beats = p.objective_better(C, P_);
      // Producer statistics.
      auto book_kind = [&](OperatorKindStats& r) {
        r.applied += 1;
        if (start_beats) r.start_beat_parent += 1;
        if (cand_beats) r.beat_parent += 1;
      };
      book_kind(budget.kind_stats.kind_totals[v.producer]);
      OperatorKindStats& recent_kind = budget.kind_stats.kind_recent[v.producer];
      book_kind(recent_kind);
      // Only the recent row decays, after the new result is in it; the totals row keeps growing.
      decay_kind_recent_row(recent_kind);
      // Phase statistics.
      if (v.phase_key) {
        // A candidate counts as unchanged when either its fingerprint or its prefix signature
        // matches the parent's. A new fingerprint with the same signature is therefore still
        // unchanged.
        const bool changed = !(fp == e.candidate.parent_fingerprint || (v.parent_signature && *v.parent_signature == sig));
        PhaseStatistics& ps = budget.phase_stats;
        const PhaseClassKey ck{*v.phase_key, step_class(v.step_size)};
        detail::book_phase_outcome(ps.phase_totals[*v.phase_key], start_beats, cand_beats, changed);
        PhaseStats& pr = ps.phase_recent[*v.phase_key];
        detail::book_phase_outcome(pr, start_beats, cand_beats, changed);
        decay_phase_recent_row(pr);
        detail::book_phase_outcome(ps.phase_class_totals[ck], start_beats, cand_beats, changed);
        PhaseStats& cr = ps.phase_class_recent[ck];
        detail::book_phase_outcome(cr, start_beats, cand_beats, changed);
        decay_phase_recent_row(cr);
        // Only tag 3, recombination, has a per-pair row, and it needs the signatures of both
        // parents.
        if (v.phase_key->tag == 3 && v.parent_signature && v.partner_signature)
          detail::book_phase_outcome(pair_entry(ps, *v.parent_signature, *v.partner_signature), start_beats,
                                     cand_beats, changed);
      }
      // Recent-outcome window.
      const std::optional<i64> gain = problem_objective_delta(p, C, P_);
      // Only gains over the parent enter the window whose limits the band rule reads below; a
      // problem that yields no numeric delta adds nothing.
      if (cand_beats && gain) push_recent_outcome(budget.recent_outcomes, *gain);
      // Reference success.
      const bool beats_reference = v.reference_objective && p.objective_better(C, *v.reference_objective);
      if (beats_reference) {
        // The success is credited to the level stored with the reference, then to the candidate's
        // own admission, and to the current band only when neither is set.
        const u8 level = v.reference_band ? *v.reference_band : (v.admitted_band ? *v.admitted_band : budget.current_band);
        record_band_success(budget, level, v.reference_identity);
      }
      // Phase window and observations.
      if (start_beats) {
        const u8 level =
            args.phase_window ? note_phase_outcome(*args.phase_window, problem_objective_delta(p, Q, P_)) : 0;
        e.candidate.observations.push_back(CandidateOutcome{v.producer, fp, true, level, CandidateOrigin::BeatParent});
      }
      // A candidate whose start already beat the parent and whose final state does too leaves two
      // observations, one from each block.
      if (cand_beats) {
        const u8 level = args.phase_window ? note_phase_outcome(*args.phase_window, gain) : 0;
        e.candidate.observations.push_back(CandidateOutcome{v.producer, fp, true, level, CandidateOrigin::BeatReference});
      }
      if (e.candidate.hint) detail::book_hint(stats, *e.candidate.hint, start_beats, cand_beats);
      if (args.observer) {
        OutcomeNotice n{v.band_identity, v.reference_identity, v.parent_signature, e.candidate.hint, args.worker,
                        args.round, v.batch_index, v.step_size, e.candidate.parent_fingerprint, fp, sig,
                        operator_keys_of(v), 0, start_beats, cand_beats, false, res.status, args.phase};
        notify_outcome_observer(args.observer, n);
      }
      // A reference is credited once. The reset has to follow both the success booking and the
      // observer notice, because each of them reads the reference identity.
      if (beats_reference) {
        v.reference_objective.reset();
        v.reference_identity.reset();
        v.reference_band.reset();
        v.reference_attempts = 0;
      }
      // Band rule.
      if (args.band_switch) {
        auto clear = [&] {
          v.armed = false;
          v.escalated = false;
          v.admitted_band.reset();
        };
        // Equal or better than the parent needs no admission, so any old one is dropped together
        // with its identity.
        if (!p.objective_better(P_, C)) {
          clear();
          v.band_identity.reset();
        } else {
          const std::optional<i64> w = problem_objective_delta(p, P_, C);
          const RecentOutcomeWindow& win = budget.recent_outcomes;
          const bool limits = win.has_quantiles;
          // An earlier admission is kept at its own level, even if the current band has moved
          // since, as long as the loss still fits that level's limit.
          if (v.admitted_band && v.armed && limits && w &&
              *w <= detail::band_limit(win, std::min<u8>(*v.admitted_band, 4))) {
            // The standing admission holds.
          } else {
            budget.band_target_ppm = args.band_target_ppm;
            // Without a numeric loss or without limits there is nothing to measure against; the
            // candidate loses its admission but is not rejected.
            if (!w || !limits) {
              clear();
            } else {
              u8 level = budget.current_band;
              // With current band 1, a kick candidate is judged at level 2; at band 4 it stays at
              // 4, the highest level.
              if (args.phase == 3) level = std::min<u8>(level + 1, 4);
              if (*w <= detail::band_limit(win, level)) {
                v.armed = true;
                v.escalated = false;
                // The stored level is what a child later inherits as its reference band.
                v.admitted_band = level;
              } else if (level + 1 <= 4 && *w <= detail::band_limit(win, static_cast<u8>(level + 1)) &&
                         (++budget.escalation_counter) % 8 == 0) {
                v.armed = true;
                v.escalated = true;
                v.admitted_band = static_cast<u8>(level + 1);
              } else {
                clear();
                stats.band_rejections += 1;
                k = false;
              }
            }
          }
        }
      }
    }
    // Pending batch outcome.
    if (e.pending_outcome) {
      BatchOutcome o = std::move(*e.pending_outcome);
      e.pending_outcome.reset();
      // Unchanged takes precedence over improved, by the same fingerprint or signature test as
      // above but against the entry's origin signature.
      if (fp == e.candidate.parent_fingerprint || (e.origin_signature && *e.origin_signature == sig))
        o.outcome = BatchEffect::Unchanged;
      else
        o.outcome = (e.provenance && cand_beats) ? BatchEffect::Improved : BatchEffect::Changed;
      if (!o.items.empty()) e.candidate.observations.push_back(std::move(o));
    }
    // This must follow the pending outcome, which may add one more observation. Without a model
    // the observations stay on the candidate.
    if (args.learning) {
      std::vector<LearningObservation> obs = std::move(e.candidate.observations);
      e.candidate.observations.clear();
      learning_ingest_batch(*args.learning, std::move(obs));
    }
    keep[idx] = k;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (keep[i]) {
      // Keep flags 1, 0, 1 move index 2 to slot 1 and erase from slot 2 on. The index test avoids
      // moving an element onto itself.
      if (out != i) batch[out] = std::move(batch[i]);
      ++out;
    }
  batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(out), batch.end());
}

}  // namespace nesting::refined

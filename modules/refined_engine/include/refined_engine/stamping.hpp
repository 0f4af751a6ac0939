// Stamping the entries an engine operator produced from a parent record
// with their origin, and handing down the reference objective that decides
// band successes.
#pragma once

#include "refined_engine/batch_candidate.hpp"

namespace nesting::refined {

namespace detail {

// Marks freshly produced entries with where they came from, so that settling can later compare
// them with their parent and credit the right operator. The two public stamping functions differ
// only in search phase, operator kind and partner signature, and share one helper that guarantees
// every entry a provenance. Arming then hands down an objective that descendants must beat for a
// band success; it skips entries without provenance, so it has to run after stamping.
template <RefinedProblem P>
void stamp_entries(const P& p, std::vector<BatchCandidate<P>>& entries, const CandidateRecord<P>& parent, u64 step_size,
                   SearchPhase phase, OperatorKind producer, std::optional<u64> partner_signature) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    BatchCandidate<P>& e = entries[i];
    e.candidate.parent_fingerprint = parent.fingerprint;
    // An origin set earlier wins, so an entry that passed through several steps keeps its first
    // one.
    if (!e.origin_signature) e.origin_signature = parent.signature;
    // Existing provenance keeps its producer and its parent and start objectives; only the fields
    // below are overwritten.
    if (!e.provenance) {
      CandidateProvenance<P> v;
      v.parent_objective = p.objective(parent.evaluation);
      v.start_objective = p.objective(p.evaluate(e.candidate.state));
      v.producer = producer;
      e.provenance = std::move(v);
    }
    CandidateProvenance<P>& v = *e.provenance;
    v.parent_signature = parent.signature;
    v.step_size = step_size;
    v.batch_index = i;
    v.phase_key = phase;
    // Without a partner, a partner signature already present is left in place.
    if (partner_signature) v.partner_signature = partner_signature;
  }
  // The producer is read from the provenance, so an entry that arrived with one is observed under
  // its original operator.
  for (BatchCandidate<P>& e : entries)
    e.candidate.observations.push_back(
        CandidateOutcome{e.provenance->producer, p.fingerprint(e.candidate.state), true, 0, CandidateOrigin::Observed});
}

}  // namespace detail

// One-parent operators: tag 2 after repair, 5 after the indexed repair.
template <RefinedProblem P>
void stamp_candidate_origin(const P& p, std::vector<BatchCandidate<P>>& entries, const CandidateRecord<P>& parent,
                            u64 step_size, u16 phase_tag) {
  detail::stamp_entries(p, entries, parent, step_size, SearchPhase{phase_tag, kIndexedRepairIndex},
                        OperatorKind::adapter(0), std::nullopt);
}

// Two-parent operators: tag 3 after recombination, 4 after path relinking.
template <RefinedProblem P>
void stamp_candidate_pair_origin(const P& p, std::vector<BatchCandidate<P>>& entries, const CandidateRecord<P>& parent,
                                 u64 partner_signature, u64 step_size, u16 phase_tag) {
  detail::stamp_entries(p, entries, parent, step_size, SearchPhase::make(phase_tag), OperatorKind::adapter(1),
                        partner_signature);
}

// Gives every entry with provenance the reference its parent's lineage must beat.
template <RefinedProblem P>
void arm_reference_objective(const P& p, std::vector<BatchCandidate<P>>& entries,
                             const std::optional<CandidateProvenance<P>>& parent) {
  if (!parent) return;
  const CandidateProvenance<P>& x = *parent;
  struct Ref {
    typename P::Objective objective;
    u64 identity;
    u8 level;
    u8 attempts;
  };
  std::optional<Ref> own;
  // A parent that was admitted although worse than its own parent sets the objective it fell short
  // of as the new reference, with the attempt count at zero.
  if (x.admitted_band && x.armed && x.band_identity) own = Ref{x.parent_objective, *x.band_identity, *x.admitted_band, 0};
  std::optional<Ref> inherited;
  // An unmet reference travels on for a limited number of generations. The first children store
  // attempt 1, and a holder that has reached 4 no longer passes it down.
  if (x.reference_objective && x.reference_attempts < 4 && x.reference_identity && (x.admitted_band || x.reference_band))
    inherited = Ref{*x.reference_objective, *x.reference_identity,
                    x.reference_band ? *x.reference_band : *x.admitted_band, x.reference_attempts};
  std::optional<Ref> chosen;
  if (own && inherited)
    chosen = p.objective_better(inherited->objective, own->objective) ? inherited : own;
  else
    chosen = own ? own : inherited;
  if (!chosen) return;
  for (BatchCandidate<P>& e : entries) {
    if (!e.provenance) continue;
    // Settling clears these fields once the entry beats the reference, which ends the inheritance
    // along that line.
    e.provenance->reference_objective = chosen->objective;
    e.provenance->reference_identity = chosen->identity;
    e.provenance->reference_band = chosen->level;
    e.provenance->reference_attempts = static_cast<u8>(chosen->attempts + 1);
  }
}

}  // namespace nesting::refined

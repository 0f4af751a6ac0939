// Entries of candidate batches: the candidate with its observations, hint
// and parent, its provenance (where it came from, its band state and its
// reference objective), the status byte the batch runner adds, and the
// notice an outcome observer receives.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "refined_engine/operator_budget.hpp"
#include "refined_engine/problem.hpp"
#include "refined_engine/run_plan.hpp"

namespace nesting::refined {

template <RefinedProblem P>
struct CandidateProvenance {
  std::optional<u64> parent_signature;
  std::optional<u64> partner_signature;
  std::optional<u64> band_identity;
  std::optional<u64> reference_identity;
  typename P::Objective parent_objective{};
  typename P::Objective start_objective{};
  std::optional<typename P::Objective> reference_objective;
  u64 step_size = 0;
  u64 batch_index = 0;
  OperatorKind producer;
  std::optional<SearchPhase> phase_key;
  std::optional<u8> admitted_band;
  std::optional<u8> reference_band;
  bool armed = false;
  bool escalated = false;
  u8 reference_attempts = 0;
};

template <RefinedProblem P>
ProvenanceKeys provenance_keys(const CandidateProvenance<P>& v) {
  return ProvenanceKeys{v.parent_signature, v.partner_signature, v.reference_objective.has_value(), v.step_size,
                        v.producer, v.phase_key, v.admitted_band, v.reference_band, v.armed};
}

template <RefinedProblem P>
u64 operator_keys_of(const CandidateProvenance<P>& v) {
  return operator_keys_word(v.producer, v.phase_key);
}

template <RefinedProblem P>
struct Candidate {
  typename P::State state;
  std::vector<LearningObservation> observations;
  std::optional<LearningHint> hint;
  u64 parent_fingerprint = 0;
};

template <RefinedProblem P>
struct BatchCandidate {
  std::optional<u64> origin_signature;
  std::optional<CandidateProvenance<P>> provenance;
  std::optional<BatchOutcome> pending_outcome;
  Candidate<P> candidate;
};

// Status of a batch result: 0 finished or passed through, 1 pruned between
// stages, 2 copy of a stage's best.
template <RefinedProblem P>
struct BatchResult {
  BatchCandidate<P> entry;
  u8 status = 0;
};

template <RefinedProblem P>
BatchCandidate<P> clone_batch_candidate(const P& p, const BatchCandidate<P>& b) {
  return BatchCandidate<P>{b.origin_signature, b.provenance, b.pending_outcome,
                           Candidate<P>{p.clone_state(b.candidate.state), b.candidate.observations, b.candidate.hint,
                                        b.candidate.parent_fingerprint}};
}

// One notice per settled (source 0) or pooled (source 1) candidate.
struct OutcomeNotice {
  std::optional<u64> band_identity;
  std::optional<u64> reference_identity;
  std::optional<u64> parent_signature;
  std::optional<LearningHint> hint;
  u64 worker = 0;
  u64 round = 0;
  u64 batch_index = 0;
  u64 step_size = 0;
  u64 parent_fingerprint = 0;
  u64 fingerprint = 0;
  u64 signature = 0;
  u64 operator_keys = 0;
  u8 source = 0;
  bool start_beats_parent = false;
  bool candidate_beats_parent = false;
  bool pool = false;
  u8 status = 0;
  u8 phase = 0;
};

void notify_outcome_observer(OutcomeObserver* observer, const OutcomeNotice& notice);

// The worker's window of the last 64 positive improvement sizes.
using PhaseWindow = std::deque<i64>;

// Class 0, 1 or 2 of an improvement against the window as it was; books a
// positive improvement.
u8 note_phase_outcome(PhaseWindow& window, std::optional<i64> improvement);

}  // namespace nesting::refined

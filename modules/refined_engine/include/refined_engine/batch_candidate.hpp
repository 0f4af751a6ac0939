// Entries of candidate batches: the candidate with its observations, hint
// and parent, its provenance (where it came from, its band state and its
// reference objective), the status byte the batch runner adds, and the
// notice an outcome observer receives.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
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
  std::optional<std::string> label;  // names a recombination child; none from every current producer
};

template <RefinedProblem P>
ProvenanceKeys provenance_keys(const CandidateProvenance<P>& v) {
  return ProvenanceKeys{v.parent_signature, v.partner_signature, v.reference_objective.has_value(), v.step_size,
                        v.producer, v.phase_key, v.admitted_band, v.reference_band, v.armed,
                        v.label ? std::optional<std::string_view>(*v.label) : std::nullopt};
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

// Where a state a problem hook produced comes from: its parent's identity
// and objective, the partner of a two-parent operator, and, for the kick
// rounds, the step size and phase.
template <class Objective>
struct ProducedOrigin {
  u64 parent_fingerprint = 0;
  u64 parent_signature = 0;
  std::optional<u64> partner_signature;
  Objective parent_objective{};
  u64 step_size = 0;
  std::optional<SearchPhase> phase;
};

// Appends a produced state as a batch entry whose provenance names its
// origin, its producing operator and its own objective (`start`). Every
// problem hook that hands states back goes through here.
template <class Out, class Objective, class State>
void push_produced(Out& out, const ProducedOrigin<Objective>& origin, OperatorKind op, State state,
                   const Objective& start, std::vector<LearningObservation> observations = {}) {
  typename Out::value_type c;
  c.origin_signature = origin.parent_signature;
  typename decltype(c.provenance)::value_type v;
  v.parent_signature = origin.parent_signature;
  v.partner_signature = origin.partner_signature;
  v.parent_objective = origin.parent_objective;
  v.start_objective = start;
  v.step_size = origin.step_size;
  v.producer = op;
  v.phase_key = origin.phase;
  c.provenance = std::move(v);
  c.candidate.parent_fingerprint = origin.parent_fingerprint;
  c.candidate.observations = std::move(observations);
  c.candidate.state = std::move(state);
  out.push_back(std::move(c));
}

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

// The worker's non-template parts: the observations of a new best.
#include "refined_engine/worker.hpp"

namespace nesting::refined {

std::vector<LearningObservation> new_best_observations(u64 fingerprint, std::optional<OperatorKind> producer) {
  return {StateReached{fingerprint, 4}, CandidateOutcome{producer, fingerprint, true, 0, CandidateOrigin::NewBest}};
}

}  // namespace nesting::refined

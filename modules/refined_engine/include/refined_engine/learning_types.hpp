// Records of the learning model that other parts of the engine and the
// problems exchange: observations, tallies, counters and the learning hint.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "refined_engine/operator_keys.hpp"

namespace nesting::refined {

struct LearningTally {
  u64 trials = 0;
  u64 good = 0;
  u64 bad = 0;
  friend bool operator==(const LearningTally&, const LearningTally&) = default;
};

// 17 event counters followed by four table statistics.
#define REFINED_LEARNING_COUNTERS(X) X(credited_features) X(penalised_features) X(registered_entries) X(states_reached) X(moves_accepted) X(moves_rejected) X(batch_items) X(batch_changed) X(batch_unchanged) X(batch_improved) X(candidates_observed) X(candidates_parent_improved) X(candidates_reference_improved) X(candidates_intensified) X(candidates_pooled) X(candidates_new_best) X(candidates_not_improved) X(features_tracked) X(features_decided) X(operators_tracked) X(operators_decided)

struct LearningCounters {
#define REFINED_DECLARE(name) u64 name = 0;
  REFINED_LEARNING_COUNTERS(REFINED_DECLARE)
#undef REFINED_DECLARE
  friend bool operator==(const LearningCounters&, const LearningCounters&) = default;
};
static_assert(sizeof(LearningCounters) == 21 * sizeof(u64));

// Field-by-field wrapping addition of two counter records.
void add_learning_counters(LearningCounters& into, const LearningCounters& from);

// The context an observation is tallied under; rankers ask whether a context
// has become significant before they let learned scores change an order.
enum class LearningContext : u8 {
  NeighbourMove = 0,  // operator steps and the ranking of a member's neighbourhood
  PlanMove = 1,       // plan moves and candidates judged within a round
  Intensify = 2,      // intensification
  Population = 3,     // states reached, the pool and new bests
  Batch = 4,          // items of a staged batch
};

// The kind of feature key within a context.
enum class FeatureRole : u8 {
  State = 0,          // a state or candidate fingerprint
  PlanMove = 1,       // a plan move's key
  NeighbourMove = 2,  // an operator step's or neighbourhood move's key
  Pair = 3,           // two keys mixed into one
  BatchItem = 4,      // a batch item's key, its partner or extra key
};

// How a reached state or an accepted move compares with what it came from.
// Every grade except Neutral credits the key with its grade's weight.
enum class MoveGrade : u8 {
  Better = 0,   // objective improved
  Worse = 1,    // objective worsened, but the change was kept
  Neutral = 2,  // objective unchanged: a trial only
  Other = 3,    // a further credited grade; the engine itself does not send it
  NewBest = 4,  // became the worker's best
};

// What a staged batch did to its anchor.
enum class BatchEffect : u8 {
  Unchanged = 0,
  Changed = 1,
  Improved = 2,  // changed and beat its parent
};

struct KeyPair {
  u64 first = 0;
  u64 second = 0;
};

struct OperatorStep {
  u64 key = 0;
  OperatorKind op;
  bool improved = false;
};
struct StateReached {
  u64 key = 0;
  MoveGrade grade = MoveGrade::Better;
};
struct MoveAccepted {
  std::optional<u64> move_key;
  std::optional<KeyPair> pair_key;
  OperatorKind op;
  MoveGrade grade = MoveGrade::Better;
};
struct MoveRejected {
  std::optional<u64> move_key;
  std::optional<KeyPair> pair_key;
  OperatorKind op;
  u16 reason = 0;
};
struct EntryRegistered {
  u64 key = 0;
};
struct BatchItem {
  std::optional<u64> partner_key;
  std::optional<u64> extra_key;
  u64 key = 0;
  OperatorKind op;
};
struct BatchOutcome {
  std::optional<u64> anchor;
  std::vector<BatchItem> items;
  BatchEffect outcome = BatchEffect::Unchanged;
};
// Where a candidate's outcome was judged, which sets the learning context
// and weight of the observation.
enum class CandidateOrigin : u8 {
  Observed = 0,       // made, not yet judged: a trial only
  BeatParent = 1,     // settled, judged against its parent
  BeatReference = 2,  // settled, judged against its member's reference objective
  Intensified = 3,    // chosen for intensification
  Pooled = 4,         // taken into (or dropped from) the population
  NewBest = 5,        // became the worker's best
};

struct CandidateOutcome {
  std::optional<OperatorKind> op;
  u64 key = 0;
  bool improved = false;
  u8 level = 0;
  CandidateOrigin origin = CandidateOrigin::Observed;
};

using LearningObservation =
    std::variant<OperatorStep, StateReached, MoveAccepted, MoveRejected, EntryRegistered, BatchOutcome, CandidateOutcome>;

// The optional learning hint the main loop attaches to a candidate. The
// observer receives it whole; the engine reads the prediction, the score and
// whether any reported value (values 2 to 7, or value32) is set. Values 0 and
// 1 are carried for the observer only.
struct LearningHint {
  static constexpr std::size_t kFirstReported = 2;  // values from here on count as reported
  static constexpr std::size_t kPrediction = 3;     // its sign: positive when an improvement is expected
  static constexpr std::size_t kScore = 7;          // non-zero when the hint was scored
  std::array<i64, 8> values{};
  i32 value32 = 0;
  u8 byte = 0;
  u8 tag = 0;  // kPresent or kFlagged (an absent hint is std::nullopt)
  static constexpr u8 kPresent = 0;
  static constexpr u8 kFlagged = 1;
  friend bool operator==(const LearningHint&, const LearningHint&) = default;
};

// Pair keys mixed into one feature key.
constexpr u64 mix_pair_key(u64 a, u64 b) { return ((a << 17) | (a >> 47)) ^ (b * 0x9e3779b97f4a7c15ULL); }

}  // namespace nesting::refined

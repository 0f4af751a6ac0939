// The learning model of a worker (and the run's shared model): weights and
// tallies of feature keys and operators per context, fed by observations,
// queried for learned scores; plus its round ends, capacity limit, and the
// folding of a worker's epoch into the shared model.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "refined_engine/learning_types.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::refined {

using FeatureWeights = std::map<u64, i32>;
using OperatorWeights = std::map<OperatorKind, i32>;

// The same five weight maps that LearningModel holds directly, grouped into one value so that a
// second set can stand beside the live one in pending_weights. A weight map added to one of the
// two types has to be added to the other if they are to go on matching.
struct LearningWeights {
  FeatureWeights feature_credit;
  FeatureWeights feature_penalty;
  FeatureWeights entry_visits;
  OperatorWeights operator_credit;
  OperatorWeights operator_penalty;
  friend bool operator==(const LearningWeights&, const LearningWeights&) = default;
};

using ContextFeatureKey = std::tuple<LearningContext, FeatureRole, u64>;
using ContextOperatorKey = std::pair<LearningContext, OperatorKind>;
using ContextRoleKey = std::pair<LearningContext, FeatureRole>;

inline constexpr u64 kDefaultFeatureCapacity = 65536;

// A plain value: copying it copies every table, and equality compares member by member, so a new
// field joins both without further code. The maps and the set are ordered, so a walk over them
// goes in key order whatever order the keys arrived in.
struct LearningModel {
  std::optional<u64> feature_capacity;
  std::vector<u64> recent_improving;  // oldest first, at most 32
  std::vector<u64> recent_worsening;
  FeatureWeights feature_credit;
  FeatureWeights feature_penalty;
  FeatureWeights entry_visits;
  OperatorWeights operator_credit;
  OperatorWeights operator_penalty;
  // Keyed by the feature key alone, so one row spans contexts and roles; context_feature_tallies
  // splits the same kind of key by both.
  std::map<u64, LearningTally> feature_tallies;
  std::map<OperatorKind, LearningTally> operator_tallies;
  // The tuple compares context first, then role, then key, so the rows of one context and role lie
  // next to each other. For example (PlanMove, State, 9) comes after (NeighbourMove, Pair, 100),
  // because context 1 follows context 0.
  std::map<ContextFeatureKey, LearningTally> context_feature_tallies;
  std::map<ContextOperatorKey, LearningTally> context_operator_tallies;
  std::map<ContextRoleKey, LearningTally> context_role_tallies;
  std::map<LearningContext, LearningTally> context_tallies;
  // Gate for learned ranking: rank_items looks up no learned score for a context that is absent
  // from this set.
  std::set<LearningContext> significant_contexts;
  // Empty means that no second set exists, which differs from a set whose maps are all empty.
  std::optional<LearningWeights> pending_weights;
  u64 ingest_calls = 0;
  u64 learning_rounds = 0;
  LearningCounters counters;
  friend bool operator==(const LearningModel&, const LearningModel&) = default;
};

// Ranking adds only the score field to an item's own score; the other fields travel with it to
// show what it rests on.
struct LearningScore {
  i64 score = 0;
  i64 signal = 0;
  u64 evidence = 0;
  u64 min_evidence = 0;
  u64 baseline_decided = 0;
  i64 lift_ppm = 0;
  friend bool operator==(const LearningScore&, const LearningScore&) = default;
};

struct FeatureRow {
  LearningScore score;
  u64 key = 0;
  LearningContext context = LearningContext::NeighbourMove;
  FeatureRole role = FeatureRole::State;
};
struct OperatorRow {
  LearningScore score;
  OperatorKind op;
  LearningContext context = LearningContext::NeighbourMove;
};
// An empty role gives the row the shape of context_tallies, a filled one that of
// context_role_tallies.
struct ContextRow {
  u64 trials = 0;
  u64 good = 0;
  u64 bad = 0;
  i64 net_rate_ppm = 0;
  std::optional<FeatureRole> role;
  LearningContext context = LearningContext::NeighbourMove;
};
struct LearningSnapshot {
  std::vector<FeatureRow> top_features;
  std::vector<OperatorRow> top_operators;
  std::vector<ContextRow> context_rows;
  LearningCounters counters;
};

// A fresh model whose feature capacity is max(capacity, 1).
LearningModel new_learning_model(u64 feature_capacity);
void new_learning_tables(LearningModel& model);
// Taken by value, so a caller can move its list in, while a caller that passes a named vector
// keeps its own unchanged.
void learning_ingest_batch(LearningModel& model, std::vector<LearningObservation> observations);
void learning_register_entry(LearningModel& model, u64 key);
bool learning_is_throttled(const LearningModel& model);
LearningScore learning_score(i64 signal, u64 evidence, const LearningTally* row, const LearningTally* baseline,
                             u64 min_evidence, u64 prior);
// The model is const, so asking about an unseen key cannot add a row for it.
LearningScore learning_score_by_key(const LearningModel& model, LearningContext context, FeatureRole role, u64 key);
LearningScore learning_score_by_operator(const LearningModel& model, LearningContext context, OperatorKind op);
// Takes no role, unlike learning_score_by_key, so the caller names only the context and the key.
LearningScore learning_lookup_feature(const LearningModel& model, LearningContext context, u64 key);
LearningSnapshot learning_snapshot(const LearningModel& model);
// The four table statistics counted over the model's tables.
void count_table_statistics(const LearningModel& model, LearningCounters& into);

// Rounds, capacity and folding.
void learning_end_round(LearningModel& model);
void learning_refresh_significance(LearningModel& model);
void learning_enforce_capacity(LearningModel& model);
// Reads both models and returns a new one, so neither argument changes.
LearningModel fold_run_learning(const LearningModel& live, const LearningModel& baseline);
void learning_import_summary(LearningModel& model, const LearningModel& summary);
// K is u64 for the feature maps and OperatorKind for the operator maps.
template <class K>
void decay_feature_weights(std::map<K, i32>& weights);
template <class K>
std::map<K, i32> weight_map_difference(const std::map<K, i32>& live, const std::map<K, i32>& baseline);
std::vector<u64> recent_list_difference(const std::vector<u64>& live, const std::vector<u64>& baseline);

// A copy of `model` with its event counters at 0, as workers start from.
LearningModel copy_for_worker(const LearningModel& model);

}  // namespace nesting::refined

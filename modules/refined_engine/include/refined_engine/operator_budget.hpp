// The operator budget of a worker: statistics per operator kind, per main
// loop slot and per (slot, step class), pair statistics of recombination,
// the recent-outcome window whose percentiles are the band limits, and the
// band state. Also the allocations that turn these statistics into move
// slots and escape plans.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "refined_engine/operator_stats.hpp"

namespace nesting::refined {

struct RecentOutcomeWindow {
  bool has_quantiles = false;
  i64 q25 = 0;
  i64 q50 = 0;
  i64 q75 = 0;
  i64 q90 = 0;
  std::deque<i64> outcomes;  // oldest first, at most 256
  u64 pushes_since_refresh = 0;
};

struct PhaseStatistics {
  std::deque<SignaturePair> pair_order;
  u64 pair_capacity = 4096;  // 0 stands for 4096
  PhaseRows phase_totals;
  PhaseClassRows phase_class_totals;
  PhaseRows phase_recent;
  PhaseClassRows phase_class_recent;
  std::map<PhaseClassKey, std::deque<u64>> phase_class_samples;  // rings of at most 64
  std::map<SignaturePair, PhaseStats> pair_stats;
  // Counts by the label a recombination child may carry (read for
  // recombination origins only; both crediting routines count into it).
  std::map<std::string, u64, std::less<>> label_counts;
};

struct BandCounters {
  u64 admitted = 0;
  u64 succeeded = 0;
  u64 scheduled = 0;
  u64 credited = 0;
  friend bool operator==(const BandCounters&, const BandCounters&) = default;
};

// The rotation cursor of the move-slot allocation: advanced with an atomic
// fetch-and-add, copied by value.
class RotationCursor {
 public:
  RotationCursor() = default;
  RotationCursor(const RotationCursor& o) : value_(o.load()) {}
  RotationCursor& operator=(const RotationCursor& o) {
    value_.store(o.load(), std::memory_order_relaxed);
    return *this;
  }
  u64 load() const { return value_.load(std::memory_order_relaxed); }
  u64 fetch_add(u64 n) { return value_.fetch_add(n, std::memory_order_relaxed); }
  void store(u64 v) { value_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<u64> value_{0};
};

struct OperatorKindTable {
  RotationCursor rotation;
  KindRows kind_totals;
  KindRows kind_recent;
};

struct OperatorBudget {
  RecentOutcomeWindow recent_outcomes;
  PhaseStatistics phase_stats;
  std::unordered_set<u64, KeyHash> open_identities;
  u64 next_admission_id = 1;
  u64 escalation_counter = 0;
  std::array<BandCounters, 5> bands{};
  u64 band_level_changes = 0;
  u64 band_successes = 0;
  u32 band_target_ppm = 200000;
  u8 current_band = 2;
  OperatorKindTable kind_stats;
};

// A fresh budget for a worker whose plan has the given pair capacity (at least 1).
OperatorBudget new_operator_budget(u64 pair_capacity);

// What the crediting routines read of a candidate's provenance: the
// producer (operator id), the origin (slot of the operator that made the
// candidate; absent when none did) and its step size, whose step class is
// the outcome class, the parent and partner signatures, the optional label,
// and the two improvement markers with their depths (admitted band, then
// reference band), the improvement flag (armed) and whether a reference
// objective came with the candidate.
struct ProvenanceKeys {
  std::optional<u64> parent_signature;
  std::optional<u64> partner_signature;
  bool has_reference_objective = false;
  u64 step_size = 0;
  OperatorKind producer;
  std::optional<SearchPhase> phase_key;
  std::optional<u8> admitted_band;
  std::optional<u8> reference_band;
  bool armed = false;
  std::optional<std::string_view> label;
};

void push_recent_outcome(RecentOutcomeWindow& window, i64 amount);
void record_phase_run(PhaseStatistics& stats, SearchPhase phase, u64 work, bool flagged, u128 duration_ns);
void push_phase_sample(PhaseStatistics& stats, SearchPhase phase, u64 step_size, u64 sample);
PhaseStats& pair_entry(PhaseStatistics& stats, u64 parent_signature, u64 partner_signature);
OperatorKindStats& count_kind_scheduled(OperatorKindTable& table, OperatorKind kind);
OperatorKindStats& count_kind_credited(OperatorKindTable& table, OperatorKind kind);
// The operator credit, one copy for every problem. Both count one use of
// the producer; with an origin, one count under the origin and under
// (origin, outcome class), total and recent, the signature pair of a
// recombination and its label when it has one; and one count in the band
// row (depth, capped at 4) of an improvement. `credit_scheduled_operator`
// books a candidate that the pool refresh takes in from a scheduled
// operator; its improvement is the armed first marker.
// `credit_operator_outcome` books a candidate the offer accepted as the new
// best; its improvement is either marker with the improvement flag or a
// reference objective, at the second marker's depth when it is set.
void credit_scheduled_operator(OperatorBudget& budget, const ProvenanceKeys& provenance);
void credit_operator_outcome(OperatorBudget& budget, const ProvenanceKeys& provenance);
void seed_kind_stats(OperatorKindTable& table, const OperatorPrior& prior);
void seed_phase_stats(PhaseStatistics& stats, const OperatorPrior& prior);
void copy_operator_counters(std::array<u64, 16>& sampled, const OperatorPrior& prior);
std::array<u64, 16> scale_operator_counters(const SearchCounters& counters, u64 limit);
void add_search_counters(SearchCounters& destination, const SearchCounters& source);
void record_band_success(OperatorBudget& budget, u8 level, std::optional<u64> reference_identity);

// Halvings applied after bookings (decay rules).
void decay_kind_recent_row(OperatorKindStats& row);
void decay_phase_recent_row(PhaseStats& row);

// Band state copied out at an epoch boundary, after which it is reset.
struct BandStatistics {
  std::array<BandCounters, 5> bands{};
  u64 band_level_changes = 0;
  u64 band_successes = 0;
  u8 current_band = 2;
};
BandStatistics take_band_statistics(OperatorBudget& budget);

// ---- Allocation and rebalancing ----

struct PhaseAllotment {
  std::optional<u64> target_distance;
  u64 count = 0;
  u64 step_size = 0;
  SearchPhase phase;
  friend bool operator==(const PhaseAllotment&, const PhaseAllotment&) = default;
};

i64 operator_kind_score(const OperatorKindTable& table, OperatorKind kind, bool favour_random);
std::vector<OperatorKind> allocate_operator_budget(OperatorKindTable& table, const std::vector<OperatorKind>& kinds,
                                                   u64 slots, bool favour_random);
i64 outcome_score(const PhaseStats& row);
i64 step_class_score(const PhaseClassRows& phase_class_recent, SearchPhase phase, u8 klass);
i64 phase_weight(const PhaseRows& phase_recent, SearchPhase phase);
std::optional<u64> window_median(const std::deque<u64>& ring);
// Step size that falls into class k, as close to x as the class allows.
u64 class_step_size(u8 klass, u64 x);
// Shares r units among values by the largest-remainder rule (ties by position).
std::vector<u64> largest_remainder_shares(const std::vector<i64>& values, u64 units);

struct EscapeRequest {
  std::vector<SearchPhase> phases;
  u64 runs = 0;
  u64 current_step = 0;
  u64 base_step = 0;
  u64 boost = 0;
  bool prefer_class_scores = false;
  bool use_distance_targets = false;
  u64 distance_scale = 1;
  u32 share_cap_ppm = 1000000;
};
std::vector<PhaseAllotment> update_operator_budget(const PhaseStatistics& stats, const EscapeRequest& request);

}  // namespace nesting::refined

// Worker statistics: the block every worker, every candidate task and every
// run keeps, how two blocks merge, and the problem statistics record that a
// problem's searches return and that is accumulated into a block.
#pragma once

#include <array>
#include <map>
#include <optional>

#include "refined_engine/learning_types.hpp"
#include "refined_engine/operator_stats.hpp"
#include "refined_engine/worker_counters.hpp"

namespace nesting::refined {

// What one of a problem's searches reports besides its state.
struct ProblemStatistics {
  std::optional<i64> peak_value;
  std::array<u64, 8> pairs{};  // four pairs of counters, in pair order
  std::map<u16, u64> first_counts;
  std::map<u16, u64> second_counts;
  std::map<u16, u128> wide_counts;
  friend bool operator==(const ProblemStatistics&, const ProblemStatistics&) = default;
};

// Plain additive u64 counters of a statistics block (merged by wrapping addition).
#define REFINED_WORKER_COUNTERS(X)                                                                                \
  X(worker_count) X(main_loop_rounds)                                                                               \
  X(stop_count) X(target_stops) X(cancel_stops) X(time_stops) X(candidate_budget_stops) X(evaluation_budget_stops) \
  X(candidate_evaluations) X(first_evaluations) X(second_evaluations) X(third_evaluations)                          \
  X(evaluation_limit_overruns)                                                                                      \
  X(band_rejections) X(band_successes) X(band_level_changes)                                                        \
  X(hint_nonzero) X(hint_start_improved) X(hint_improved) X(hint_recent_count) X(hint_recent_start_improved)         \
  X(hint_recent_improved) X(hint_recent_flagged) X(hint_recent_flagged_improved) X(hint_scored_start_improved)      \
  X(hint_scored_improved) X(hint_flagged_start_improved) X(hint_flagged_improved) X(hint_predictions)              \
  X(hint_predicted_gain) X(hint_start_agree) X(hint_start_disagree) X(hint_agree) X(hint_disagree)                 \
  X(hint_false_gain) X(hint_missed_gain) X(hint_pool) X(hint_recent_pool) X(hint_recent_pool_flagged)              \
  X(hint_recent_offered) X(hint_recent_offered_improved)                                                           \
  X(selection_duplicates) X(selection_duplicates_total) X(selection_repeated_signatures) X(selection_known)        \
  X(selection_learning_adjusted) X(selection_recent_unscored) X(selection_scored_with_evidence)                    \
  X(selection_hinted) X(selection_new_signatures)                                                                  \
  X(refresh_calls) X(refresh_elite_inserts) X(refresh_booked) X(band_admissions) X(band_escalated_admissions)      \
  X(refresh_reordered)                                                                                             \
  X(batch_hinted_candidates) X(parallel_batches) X(parallel_tasks) X(batch_polish_runs) X(batch_polish_tasks_in)   \
  X(batch_polish_sections) X(batch_polish_tasks_out) X(staged_stages) X(staged_pruned)                             \
  X(learning_syncs) X(learning_refreshes) X(restarts)                                                              \
  X(op_applied) X(op_start_beat_parent) X(op_beat_parent) X(op_scheduled) X(op_credited)                           \
  X(distance_samples)

// Additive unsigned 128-bit totals (nanoseconds and distance sums).
#define REFINED_WORKER_WIDE_TOTALS(X)                                                                             \
  X(phase0_time_ns) X(phase1_time_ns) X(phase23_time_ns) X(phase4_time_ns) X(parallel_overhead_ns)                \
  X(refresh_selection_time) X(refresh_time) X(selection_time) X(hinted_task_time_ns) X(batch_polish_time_ns)      \
  X(target_distance_sum) X(measured_distance_sum)

struct WorkerStatistics {
#define REFINED_DECLARE(name) u64 name = 0;
  REFINED_WORKER_COUNTERS(REFINED_DECLARE)
#undef REFINED_DECLARE
#define REFINED_DECLARE(name) u128 name = 0;
  REFINED_WORKER_WIDE_TOTALS(REFINED_DECLARE)
#undef REFINED_DECLARE

  // Problem statistics totals; the second to fourth pairs are also summed
  // into the run-level totals.
  std::optional<i64> peak_value;
  std::array<u64, 8> problem_pairs{};
  std::array<u64, 6> run_pair_totals{};
  std::map<u16, u64> problem_first_counts;
  std::map<u16, u64> problem_second_counts;
  std::map<u16, u128> problem_wide_counts;

  SearchCounters search;
  LearningCounters learning_totals;
  WorkerLoopCounters loop;  // the worker life cycle's own counters

  // Winning parameters (written by the run entry from the winner's plan).
  u64 win_pool_capacity = 0;
  u64 win_neighbour_samples = 0;
  u64 win_kick_width = 0;
  u64 win_stagnation_rounds = 0;
  bool win_learning = false;

  KindRows kind_rows;
  PhaseRows phase_rows;
  PhaseClassRows phase_class_rows;

  // Elite measures (a maximum when merged).
  u64 elite_members = 0;
  u64 elite_distinct_signatures = 0;
  u64 elite_occupied_cells = 0;

  friend bool operator==(const WorkerStatistics&, const WorkerStatistics&) = default;
};

// Adds `source` into `destination`; the source's keyed tables are consumed.
void merge_worker_statistics(WorkerStatistics& destination, WorkerStatistics&& source);

// Adds a problem statistics record into a block's totals.
void accumulate_worker_statistics(WorkerStatistics& totals, const ProblemStatistics& record);

// Adds each source count to the destination count of the same key.
void add_count_map(std::map<u16, u64>& destination, const std::map<u16, u64>& source);
void add_count_map(std::map<u16, u64>& destination, std::map<u16, u64>&& source);

// Saturating sum of the three evaluation counters.
u64 evaluation_total(const WorkerStatistics& s);

}  // namespace nesting::refined

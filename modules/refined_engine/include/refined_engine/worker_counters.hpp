// Counters that the worker's own life cycle keeps: start-up expansions,
// adoptions of new bests, member steps, kick rounds and their operators,
// and the final phase.
// They live inside WorkerStatistics and merge by plain addition.
#pragma once

#include "refined_engine/types.hpp"

namespace nesting::refined {

// List of the 64-bit counters, written once and expanded by whatever macro is passed as X. A name
// added here becomes a member of WorkerLoopCounters, so it must not also stand in the wide list.
// Two entries, best_context_updates and best_context_keys, are assigned when a worker closes, so
// after a merge they are sums over workers.
#define REFINED_WORKER_LOOP_COUNTERS(X)                                                                          \
  X(expansions) X(duplicate_start_fingerprints) X(duplicate_start_states) X(new_start_prefixes)                  \
  X(best_replacements) X(outcome_known) X(outcome_known_total) X(outcome_true) X(changes_accepted)              \
  X(changes_unchanged) X(kick_rounds) X(kick_repeats) X(kick_rounds_without_gain) X(restart_changes_accepted)            \
  X(restart_changes_unchanged) X(kick_children) X(repair_applications) X(repair_kept) X(recombination_applications)       \
  X(recombination_kept) X(member_steps) X(member_children) X(learning_reorders) X(moves_matching_best)           \
  X(plan_moves_matching_best) X(learning_plan_reorders) X(plan_moves_failed) X(best_context_updates)             \
  X(best_context_keys) X(search_evaluations) X(exact_applications) X(exact_candidates) X(exact_kept)            \
  X(final_phases) X(final_candidates) X(final_steps_accepted) X(final_steps_unchanged) X(final_local_calls)     \
  X(final_local_kept) X(final_random_calls) X(final_random_kept) X(final_duplicates) X(final_improvements)

// The 128-bit totals; exact_time, for one, sums the u128 nanoseconds that elapsed_ns returns.
#define REFINED_WORKER_LOOP_WIDE(X)                                                                              \
  X(intensification_time) X(kick_round_time) X(kick_distance_total) X(kick_target_total) X(repair_time)          \
  X(recombination_time) X(member_time) X(exact_time) X(final_phase_time) X(final_distance_total)               \
  X(final_score_total) X(final_local_time) X(final_random_time)

// Initialisation sets best_replacements to 1 for the starting best, so a worker that later adopts
// three bests ends at 4. The exact pass derives exact_kept from the rise of that counter around
// each offer.
struct WorkerLoopCounters {
// Turns X(expansions) into `u64 expansions = 0;`, so a fresh object starts at zero. The #undef
// must precede the u128 definition, because redefining a macro with a different body is
// ill-formed.
#define REFINED_DECLARE(name) u64 name = 0;
  REFINED_WORKER_LOOP_COUNTERS(REFINED_DECLARE)
#undef REFINED_DECLARE
#define REFINED_DECLARE(name) u128 name = 0;
  REFINED_WORKER_LOOP_WIDE(REFINED_DECLARE)
#undef REFINED_DECLARE
  friend bool operator==(const WorkerLoopCounters&, const WorkerLoopCounters&) = default;
};

// Field-by-field wrapping addition.
void add_worker_loop_counters(WorkerLoopCounters& into, const WorkerLoopCounters& from);

}  // namespace nesting::refined

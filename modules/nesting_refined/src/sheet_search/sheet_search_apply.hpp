// Operator application of the sheet search: what the engine's member step
// gets back for one member and its scheduled operators. In a worker's first
// round the seed fills run first (complete refills of the state under the
// fill settings of the instance's classification, spread over the workers,
// each fill mode once per search; the native calls of one worker's seed
// fills run side by side, then the fills take their answers one by one in
// the order of a single thread); then every scheduled operator becomes
// refill requests, ranked with the learned statistics, and one of them is
// carried out. Each result is handed back with the learning observations
// that say how its operator fared. The state given in is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sheet_search/sheet_fill.hpp"
#include "sheet_search/sheet_refill_requests.hpp"
#include "sheet_search/sheet_search_problem.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::rect_refined {

// One entry of the sheet priority list: a sheet, its content key and its
// waste in 32nds of the sheet's area.
struct SheetPriority {
  std::size_t sheet = 0;
  std::uint64_t content_key = 0;
  std::uint64_t waste = 0;
  refined::OperatorKind op = refined::OperatorKind::guided();
  bool operator==(const SheetPriority&) const = default;
};

// The member an application starts from, as the engine knows it.
struct SheetApplyParent {
  std::uint64_t fingerprint = 0;
  std::uint64_t signature = 0;
  std::uint64_t candidate_limit = 0;  // the most results one call may hand back
  LayoutObjective objective;
};

// The operators scheduled for the member and what ranks their requests.
struct SheetApplySchedule {
  std::span<const refined::OperatorKind> operators;
  const refined::LearningModel* model = nullptr;  // the worker's model, when learning is on
  std::span<const std::uint64_t> context_keys;    // learning context keys of the worker's best, ascending
};

// One result: the new state, the operator that made it and its observations.
struct SheetApplyResult {
  SheetSearchState state;
  refined::OperatorKind op;
  std::vector<refined::LearningObservation> observations;
};

// The fill request of a seed fill: every one of the plan's `sheets` sheets
// refilled under the mode, toward the most sheets a plan may use.
SheetFillRequest seed_fill_request(const SheetSearchProblem& problem, SheetFillMode mode, std::size_t sheets);

// The sheet priority list of a state, most promising first; counts an order
// changed by the learned statistics in native_learning_edge_order_changes.
std::vector<SheetPriority> sheet_priority_list(const SheetSearchProblem& problem, const SheetSearchState& state,
                                               const SheetApplySchedule& schedule);

// The seed fills (round 0 only) and the scheduled operators of one member;
// appends at most parent.candidate_limit results. Never fails: a skipped or
// fruitless attempt simply adds nothing. `context.worker` is the worker
// index, `context.round` the iteration.
void sheet_search_apply_operator(const SheetSearchProblem& problem, const SheetSearchState& state,
                                 const SheetApplyParent& parent, const SheetApplySchedule& schedule,
                                 std::vector<SheetApplyResult>& out, const refined::SeedContext& context);

// Orders two or more requests by weight, bonus for action keys in the
// context and (once the family is significant) learned scores; counts an
// order changed by the learned scores in native_learning_move_order_changes.
void rank_refill_requests(const SheetSearchProblem& problem, std::vector<RefillRequest>& requests,
                          const SheetApplySchedule& schedule);

// The position among k ranked requests that operator t of a call takes.
std::size_t chosen_request_position(std::size_t k, std::uint64_t t, const refined::SeedContext& context);

}  // namespace nesting::rect_refined

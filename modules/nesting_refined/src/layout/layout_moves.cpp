// The move hook of the layout problem and the common frame of geometry moves.
// A geometry move is bounded by the step rule (step_bound.hpp): its time
// slice under a job deadline (50 ms for a rebuild, 35 ms for a sheet edit),
// otherwise a count of the work it may do.
#include "layout/layout_moves.hpp"

#include "layout/candidate_states.hpp"
#include "layout/construction.hpp"
#include "layout/evaluation.hpp"
#include "layout/geometry.hpp"
#include "layout/sequence_moves.hpp"
#include "layout/step_bound.hpp"

namespace nesting::rect_refined {
namespace {

// Compares position by position, so the same sheets in another order count as different.
bool same_sheets(const std::vector<SheetLayout>& a, const std::vector<SheetLayout>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!placed_sheet_eq(a[i], b[i])) return false;
  return true;
}

// Works on copies and assigns the state only after scoring has succeeded, which is how every false
// return leaves it untouched. An attempt is counted even when it fails; the validated count rises
// only on success.
bool apply_geometry(const LayoutProblem& problem, LayoutState& state, const SheetPlanMove& plan) {
  record_layout_count(problem, LayoutCounter::physical_moves_attempted);
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  if (!evaluation.layout) return false;
  const CandidateLayout& current = *evaluation.layout;
  std::optional<CandidateLayout> candidate;
  if (const auto* rebuild = std::get_if<plan::Rebuild>(&plan)) {
    const StepBound local = step_bound(problem, kRebuildSlice, rebuild_units());
    // Suffix 0 rebuilds the whole layout; any other value goes to rebuild_suffix and has its own
    // counter.
    if (rebuild->suffix == 0) {
      candidate = rebuild_layout(problem, problem.project(), current.sheets, rebuild->choice, local);
      if (candidate) record_layout_count(problem, LayoutCounter::construction_candidates);
    } else {
      candidate = rebuild_suffix(problem, current, rebuild->suffix, rebuild->choice, local);
      if (candidate) record_layout_count(problem, LayoutCounter::suffix_construction_candidates);
    }
    if (!candidate) return false;
  } else {
    // Sheet edits are refused when guillotine cuts are required, while rebuilds do not pass this
    // test. With no local deadline given, only the stop token is asked.
    if (problem.project().machine.require_guillotine || layout_problem_should_stop(problem, std::nullopt))
      return false;
    const StepBound local = step_bound(problem, kSheetEditSlice, sheet_edit_comparisons());
    // The decoded layout is shared with other copies of the evaluation, so the edit needs its own
    // sheets.
    std::vector<SheetLayout> sheets = current.sheets;
    if (!apply_sheet_edit(problem, sheets, plan, local)) return false;
    // Empty sheets must go before renumbering, or the numbers would count sheets that then vanish.
    drop_empty_sheets(sheets);
    renumber_sheets(sheets);
    // Catches an edit without effect before geometry is built for it. The later comparison covers
    // rebuilds as well.
    if (same_sheets(sheets, current.sheets)) return false;
    candidate = build_physical_geometry(problem.prepared(), std::move(sheets));
    if (!candidate) return false;
  }
  if (same_sheets(candidate->sheets, current.sheets)) return false;
  auto imported = score_candidate_layout(problem, std::move(*candidate));
  if (!imported) return false;
  record_layout_count(problem, LayoutCounter::physical_moves_validated);
  state = std::move(imported->first);
  return true;
}

}  // namespace

// Geometry moves need the decoded sheets and take their own path; the rest edit the genome.
bool layout_problem_construct(const LayoutProblem& problem, LayoutState& state, const SequenceMove& move) {
  if (const auto* geometry = std::get_if<seq::Geometry>(&move)) return apply_geometry(problem, state, geometry->plan);
  return apply_sequence_move(problem, state, move);
}

}  // namespace nesting::rect_refined

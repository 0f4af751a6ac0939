// Recombination of two layout states. Geometry-aware problems without a
// guillotine requirement copy one whole sheet of the second parent into the
// first parent's layout at fixed coordinates (sheet injection); with a
// guillotine requirement, or when no injection child validates, whole
// sheets' part sets of both parents are kept together through Sheet
// directives and leftover parts keep their contacts (sheet-group
// crossover), so that the decoder can still honour guillotine cuts. Small or
// plain problems cross the part orders (order crossover).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "layout/layout_problem.hpp"
#include "layout/relinking.hpp"

namespace nesting::rect_refined {

// The parts of one analysed sheet, ordered by their position in a parent's order.
struct SheetGroup {
  std::uint64_t sheet_index = 0;
  std::uint64_t utilization_ppm = 0;
  std::vector<std::uint64_t> parts;
};

// One group per analysed sheet, in analysis order; within a group the parts
// follow the order (parts missing from it last, analysis order kept on ties).
std::vector<SheetGroup> collect_index_set(std::span<const std::uint64_t> order, const LayoutAnalysis& analysis);

// Children of the first parent's layout with sheets of the second injected;
// when none validates and `out` is still empty, the sheet-group crossover.
// True when `out` is not empty at the end.
bool sheet_injection(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                     const TwoStateContext& context, std::vector<LayoutCandidate>& out);

// At most two distinct children (one per parity) built from the parents'
// sheet groups; false without both layouts and analyses or when `out` ends empty.
bool sheet_group_crossover(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                           const TwoStateContext& context, std::vector<LayoutCandidate>& out);

// max(candidate_count, 1) children: a prefix of a's order, then b's order.
bool order_crossover(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                     const TwoStateContext& context, std::vector<LayoutCandidate>& out);

// The recombination hook: false on a stop request, for an empty first order
// or orders of different lengths, or when the chosen sheet strategy leaves
// `out` empty (and the context reports no earlier candidates); otherwise
// true. Candidates are only appended to `out`.
bool layout_problem_recombine(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                              const TwoStateContext& context, std::vector<LayoutCandidate>& out);

}  // namespace nesting::rect_refined

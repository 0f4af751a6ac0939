// The two roads of the Refined rectangle solve (see solver.hpp) and what
// they share: the sheet search road for projects the native fills can take,
// the engine road over the layout problem for every other project, and the
// final assembly of either road's outcome. Each road lives in its own unit,
// since each instantiates a run of the generic engine over its own problem.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "layout/layout_problem.hpp"
#include "nesting_refined/solver.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::rect_refined::solve_roads {

// What the baseline portfolio evaluated before the search: the decoders it
// ran and the layouts among them that the validator accepted.
struct PortfolioCounts {
  std::uint64_t attempts = 0;
  std::uint64_t feasible = 0;
};

// The evaluations of a solve: the portfolio's decoder runs, then every
// layout the search judged, whether a decoder built it from a state or it
// came in finished and was imported (the sheet search's fills, the
// baselines, repairs and constructions); the feasible ones are those that
// gave a layout. So the feasible count never exceeds the evaluation count,
// and both only grow.
std::uint64_t evaluation_total(const PortfolioCounts& portfolio, std::uint64_t decoded, std::uint64_t imported);

// The progress sink of the problem: the problem's counters turned into the
// solve's evaluation and feasible totals.
std::shared_ptr<const ProgressSink> solve_progress(const std::shared_ptr<const ProgressSink>& sink,
                                                   PortfolioCounts portfolio);

// The run summary of an engine run over either problem.
RefinedRunSummary summary_of(const refined::WorkerStatistics& stats, const StopToken& stop);

// What both roads share once their search has returned: the refined layout
// out of the best slot (or the best baseline), checked once more by the
// independent validator, its state, objective and waste metrics.
struct Assembled {
  CandidateLayout refined;
  LayoutState state;
  LayoutObjective objective;
};

Assembled assemble_refined(const LayoutProblem& problem, const CandidateLayout& best_baseline,
                           const LayoutState* fallback_state, const LayoutEvaluation* run_best);

// The outcome fields both roads fill alike (waste metrics, baselines,
// counters and totals, the cancelled flag), and the last progress report.
void finish_common(RefinedRectangleOutcome& out, const LayoutProblem& problem, const std::vector<CandidateLayout>& baselines,
                   PortfolioCounts portfolio, const RefinedRectangleRequest& request);

// The sheet search road: the layout problem holds the validated baselines,
// the attached runner searches, and the best slot is assembled.
[[nodiscard]] std::expected<RefinedRectangleOutcome, RefinedSolveError> sheet_search_road(
    const RefinedRectangleRequest& request, const SheetSearchInput& input, const std::vector<CandidateLayout>& baselines,
    PortfolioCounts portfolio, const CandidateLayout& best);

// The engine road: the generic engine runs over the layout problem seeded
// with the validated baselines, and its best is assembled. The layout
// problem is built from `project`; of the request, every field but the
// project is read.
[[nodiscard]] std::expected<RefinedRectangleOutcome, RefinedSolveError> engine_road(
    NestingProjectWire project, std::uint64_t part_count, const RefinedRectangleRequest& request,
    const std::vector<CandidateLayout>& baselines, PortfolioCounts portfolio, const CandidateLayout& best);

}  // namespace nesting::rect_refined::solve_roads

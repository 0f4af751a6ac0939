// The sheet search road of the Refined rectangle solve, and the sheet
// search as the solve entry attaches it by default.
#include <string>
#include <utility>

#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "nesting_common/checked.hpp"
#include "sheet_search/native.hpp"
#include "sheet_search/sheet_search.hpp"
#include "solve_roads.hpp"

namespace nesting::rect_refined {
namespace solve_roads {

std::expected<RefinedRectangleOutcome, RefinedSolveError> sheet_search_road(
    const RefinedRectangleRequest& request, const SheetSearchInput& input, const std::vector<CandidateLayout>& baselines,
    PortfolioCounts portfolio, const CandidateLayout& best) {
  const SolveProfile profile = request.profile;
  const std::uint64_t seed = request.seed;
  auto built = build_layout_problem(request.project, request.stop, solve_progress(request.progress, portfolio),
                                    true, request.certified_policy, request.waste);
  if (!built) return std::unexpected(RefinedSolveError::from_decoder(std::move(built.error())));
  LayoutProblem& problem = **built;
  for (const CandidateLayout& b : baselines) (void)validate_candidate_layout(problem, b);

  auto searched = request.sheet_search(SheetSearchCall{&problem, &input, profile, seed, request.stop});
  if (!searched) return std::unexpected(std::move(searched.error()));

  RefinedRectangleOutcome out;
  out.sheet_search_road = true;
  out.profile = profile;
  out.seed = seed;
  out.summary = searched->summary;
  Assembled assembled = assemble_refined(problem, best, nullptr, nullptr);
  assembled.objective = layout_final_objective(problem, assembled.state);
  out.refined = std::move(assembled.refined);
  out.refined.decoder = "refined_" + std::string(profile_text(profile)) + "+packingsolver_native_geometry";
  out.refined_state = std::move(assembled.state);
  out.refined_objective = assembled.objective;
  out.baseline = best;

  AdapterDiagnostics d = layout_adapter_diagnostics(problem);
  const AdapterDiagnostics& n = searched->native;
  // Every native field but the two frontier counters, which the sheet search does not have.
  AdapterDiagnostics native = n;
  native.native_frontier_layers = 0;
  native.native_frontier_peak = 0;
  native.native_geometry_enabled = true;
#define NESTING_KEEP_LAYOUT_COUNTER(name) native.name = d.name;
  NESTING_LAYOUT_COUNTERS(NESTING_KEEP_LAYOUT_COUNTER)
#undef NESTING_KEEP_LAYOUT_COUNTER
  native.repair_candidates_generated = searched->repair_candidates_generated;
  native.recombination_candidates_generated = searched->recombination_candidates_generated;
  native.recombination_preserved_sheets =
      saturating_add(d.recombination_preserved_sheets, searched->recombination_preserved_sheets);
  out.diagnostics = native;
  out.optimality = optimality_certificate(problem, out.summary.terminated_early);
  finish_common(out, problem, baselines, portfolio, request);
  return out;
}

}  // namespace solve_roads

namespace {

// "sizing the native knapsack sheet of stock {id}: {width} × {height} is too
// large", for the one stock type of a sheet search project.
std::string oversized_sheet_context(const NestingProjectWire& project) {
  if (project.stock.empty()) return "sizing the native knapsack sheet";
  const StockSheetType& stock = project.stock.front();
  return "sizing the native knapsack sheet of stock " + stock.id + ": " + std::to_string(stock.width) + " \u00d7 " +
         std::to_string(stock.height) + " is too large";
}

}  // namespace

std::expected<SheetSearchResult, RefinedSolveError> run_native_sheet_search(const SheetSearchCall& call) {
  if (!call.problem || !call.input)
    return std::unexpected(RefinedSolveError::from_decoder(DecoderError::invalid_layout({"validated baseline"})));
  const LayoutProblem& problem = *call.problem;
  const SheetSearchInput& input = *call.input;
  // The solve sends such a sheet down the engine road (sheet_search_input);
  // a caller that hands one in anyway learns which sheet is too large
  // rather than what the knapsack's size check calls it.
  if (native_sheet_area_overflows(input.bin_width, input.bin_height))
    return std::unexpected(
        RefinedSolveError::from_decoder(DecoderError::overflow(oversized_sheet_context(problem.project()))));
  std::vector<std::uint8_t> flips;
  flips.reserve(input.turned.size());
  for (const bool turned : input.turned) flips.push_back(turned ? 1 : 0);
  auto searched = run_sheet_search(problem, input.items, std::move(flips), input.bin_width, input.bin_height,
                                   call.profile, call.seed, call.stop);
  if (!searched) {
    const SheetSearchError& e = searched.error();
    if (e.kind == SheetSearchError::Kind::Engine) return std::unexpected(RefinedSolveError::from_engine(describe(e)));
    return std::unexpected(RefinedSolveError::from_decoder(DecoderError::invalid_layout(e.messages)));
  }
  // all_native_failed needs nothing here: the best slot still holds the
  // validated baseline, and the failures are in native_subproblem_errors.
  SheetSearchResult out;
  out.summary = solve_roads::summary_of(searched->statistics, call.stop);
  add_sheet_search_diagnostics(searched->report, out.native);
  out.recombination_preserved_sheets = searched->report.recombination_preserved_sheets;
  // The candidates that the sheet search's own repair and recombination
  // hooks handed to its engine run; the layout problem's counters of these
  // names belong to the layout search's hooks, which the sheet search does
  // not call.
  out.repair_candidates_generated = searched->report.repair_candidates_generated;
  out.recombination_candidates_generated = searched->report.recombination_candidates_generated;
  return out;
}

}  // namespace nesting::rect_refined

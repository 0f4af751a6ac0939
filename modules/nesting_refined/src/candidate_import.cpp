// Revalidation, import and ranking of finished layouts.
#include "layout/candidate_states.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"
#include "layout/evaluation.hpp"

namespace nesting::rect_refined {
namespace {

// Only the end of the id is tested, so a prefix does not matter, and an id with neither suffix
// still yields a usable decoder.
DecoderKind decoder_from_id(std::string_view id) {
  if (id.ends_with("skyline_bottom_left")) return DecoderKind::SkylineBottomLeft;
  if (id.ends_with("guillotine_bssf")) return DecoderKind::GuillotineBssf;
  return DecoderKind::MaxRectsBssf;  // "...maxrects_bssf" and every other producer
}

// The waste is computed anew from the sheets on each call, while the metrics and the validity flag
// are read as stored, so both must be filled in before a candidate is ranked.
LayoutObjective candidate_objective(const CandidateLayout& c, const NestingProjectWire& project,
                                    std::uint64_t minimum_width, std::uint64_t minimum_height) {
  const ReusableWasteMetrics waste = compute_reusable_waste_metrics(project, c.sheets, minimum_width, minimum_height);
  return make_layout_objective(c.metrics, waste, c.validation.valid);
}

}  // namespace

// Sorts stock indices by cost, with the sheet area standing in where the cost is 0. A free 100 x
// 50 sheet has key 5000 and so comes after a sheet that costs 4000 micros.
std::vector<std::uint64_t> default_stock_order(const NestingProjectWire& project) {
  const auto& stock = project.stock;
  std::vector<std::uint64_t> order(stock.size());
  std::iota(order.begin(), order.end(), 0);
  // The saturating product keeps a huge sheet from wrapping round to a small area and sorting
  // first.
  const auto area = [&](std::uint64_t i) { return saturating_mul(stock[i].width, stock[i].height); };
  const auto key = [&](std::uint64_t i) { return stock[i].cost_micros > 0 ? stock[i].cost_micros : area(i); };
  // Equal keys fall back to area, then to id; the stable sort leaves full ties in project order,
  // so the result is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (key(a) != key(b)) return key(a) < key(b);
    if (area(a) != area(b)) return area(a) < area(b);
    return stock[a].id < stock[b].id;
  });
  return order;
}

std::vector<std::uint64_t> default_stock_order(const LayoutProblem& problem) {
  return default_stock_order(problem.project());
}

// Takes only the rotations and the decoder from the candidate. The order is plain 0..n-1 and the
// directives are empty, so a caller that needs the candidate's real sequence or positions must set
// them afterwards, as score_candidate_layout does. Placements whose id the problem does not know
// are skipped.
LayoutState state_from_candidate(const LayoutProblem& problem, const CandidateLayout& candidate) {
  const std::size_t n = problem.parts().size();
  LayoutState s;
  s.order.resize(n);
  std::iota(s.order.begin(), s.order.end(), 0);
  s.rotations.assign(n, 0);
  for (const SheetLayout& sheet : candidate.sheets)
    for (const Placement& p : sheet.placements)
      if (auto index = problem.part_index(p.part_instance_id)) s.rotations[*index] = p.rotated ? 1 : 0;
  s.stock_order = default_stock_order(problem);
  s.directives.assign(n, PlacementDirective::none());
  s.decoder = decoder_from_id(candidate.decoder);
  return s;
}

// Expects metrics and validation to be filled in already. The import is counted first, so it
// counts even when an unknown part or a wrong number of placements makes the result empty.
std::optional<ImportedState> score_candidate_layout(const LayoutProblem& problem, CandidateLayout candidate) {
  const std::uint64_t k = count_imported_candidate(problem);
  const PrimaryObjectiveLowerBound& bound = problem.lower_bound();
  const SolveMetrics& m = candidate.metrics;
  // With every requested part placed and both cost and sheet count equal to the lower bound, no
  // layout can do better on these. The claim stands last, so it is tried only once the other
  // conditions hold.
  if (bound.certifiable && m.placed_part_count == m.requested_part_count &&
      m.material_cost_micros == bound.material_cost_micros && m.used_sheet_count == bound.used_sheet_count &&
      claim_primary_certificate(problem)) {
    record_first_certificate(problem, decoder_evaluation_count(problem) + k + 1);
    record_layout_count(problem, LayoutCounter::primary_objective_certificates);
  }

  LayoutState state = state_from_candidate(problem, candidate);
  // The order is rebuilt from the placements, sheet by sheet: sheets holding parts {2, 0} and {1}
  // give 2, 0, 1.
  state.order.clear();
  for (const SheetLayout& sheet : candidate.sheets) {
    for (const Placement& p : sheet.placements) {
      const auto index = problem.part_index(p.part_instance_id);
      if (!index) return std::nullopt;
      state.order.push_back(*index);
      state.directives[*index] = PlacementDirective::in_gap(sheet.sheet_index, 0, p.x, p.y);
    }
  }
  if (state.order.size() != problem.parts().size()) return std::nullopt;

  const ReusableWasteMetrics waste = cached_reusable_waste_metrics(problem, candidate);
  count_feasible_evaluation(problem);
  LayoutEvaluation evaluation;
  evaluation.objective = make_layout_objective(candidate.metrics, waste, candidate.validation.valid);
  // The sheets are copied here because the next statement moves the candidate away; the objective
  // above also had to be read before that move.
  state.physical_layout = std::make_shared<const std::vector<SheetLayout>>(candidate.sheets);
  evaluation.layout = std::make_shared<const CandidateLayout>(std::move(candidate));
  evaluation.analysis = std::make_shared<LayoutAnalysisCell>();
  offer_best_candidate(problem, evaluation.objective, evaluation.layout);
  store_evaluation(problem, state, evaluation, evaluation_cache_limit(problem.parts().size(), 512));
  // The first import and every 25th are reporting milestones.
  report_layout_progress(problem, k == 0 || (k + 1) % 25 == 0);
  return ImportedState{std::move(state), std::move(evaluation)};
}

// Plans, metrics and validation brought in by the candidate are overwritten, so callers need to
// supply only sheets and unplaced ids. A sheet of unknown stock type ends the import, since its
// margins are needed for the cut plan.
std::optional<ImportedState> validate_candidate_layout(const LayoutProblem& problem, CandidateLayout candidate) {
  const NestingProjectWire& project = problem.project();
  std::vector<SheetCutPlan> plans;
  plans.reserve(candidate.sheets.size());
  for (const SheetLayout& sheet : candidate.sheets) {
    auto it = std::find_if(project.stock.begin(), project.stock.end(),
                           [&](const StockSheetType& s) { return s.id == sheet.stock_type_id; });
    if (it == project.stock.end()) return std::nullopt;
    plans.push_back(sheet_cut_plan(sheet, it->margins, project.kerf));
  }
  candidate.cut_plans = std::move(plans);
  // The metrics read the new cut plans and the validation reads both, so these steps must keep
  // their order.
  candidate.metrics = compute_solve_metrics(project, candidate.sheets, candidate.cut_plans);
  // The problem's project was prepared when the problem was built, and the
  // plans and metrics were derived from these sheets just above.
  candidate.validation = validate_derived_layout(problem.prepared(), candidate);
  // A valid but partial layout is turned away too.
  if (!candidate.validation.valid || !candidate.unplaced_part_ids.empty()) return std::nullopt;
  return score_candidate_layout(problem, std::move(candidate));
}

std::strong_ordering compare_candidate_layouts(const CandidateLayout& a, const CandidateLayout& b,
                                               const NestingProjectWire& project, std::uint64_t minimum_width,
                                               std::uint64_t minimum_height) {
  return compare_layout_objectives(candidate_objective(a, project, minimum_width, minimum_height),
                                   candidate_objective(b, project, minimum_width, minimum_height));
}

std::optional<CandidateLayout> best_baseline(std::vector<CandidateLayout> candidates,
                                             const NestingProjectWire& project, std::uint64_t minimum_width,
                                             std::uint64_t minimum_height) {
  if (candidates.empty()) return std::nullopt;
  std::size_t best = 0;
  // Because of <= 0, a tie goes to the later candidate: three equal layouts give index 2.
  for (std::size_t i = 1; i < candidates.size(); ++i)
    if (compare_candidate_layouts(candidates[i], candidates[best], project, minimum_width, minimum_height) <= 0)
      best = i;
  return std::move(candidates[best]);
}

}  // namespace nesting::rect_refined

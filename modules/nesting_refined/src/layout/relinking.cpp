// Path relinking of layout states and the sheet injection step.
#include "layout/relinking.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "layout/geometry.hpp"
#include "layout/neighbourhood.hpp"

namespace nesting::rect_refined {
namespace {

// Walks a layout toward a guide layout by injecting guide sheets one after another.
// layout_problem_path_relink evaluates both states to get their sheets, then for each step lets
// inject_guide_sheet build a new sheet list, which candidate_from_sheets turns into a validated,
// evaluated candidate. Only a step that yields a candidate replaces the current sheets; a failed
// one leaves them as they were and the next guide sheet is tried. A stop request ends the walk but
// keeps the candidates already appended.
bool stop_requested(const LayoutProblem& problem) { return layout_problem_should_stop(problem, std::nullopt); }

bool same_sheets(const std::vector<SheetLayout>& a, const std::vector<SheetLayout>& b) {
  // The four-iterator form compares lengths too, so lists of different size are unequal rather
  // than read past the end. Order counts: the same sheets in another order are different.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), placed_sheet_eq);
}

}  // namespace

std::optional<Placement> find_sheet_position(const LayoutProblem& problem, const SheetLayout& sheet,
                                             const Placement& placement, std::uint8_t parity) {
  std::vector<Placement> best = find_placement_candidates(problem, sheet, placement, parity, 1, std::nullopt);
  if (best.empty()) return std::nullopt;
  return std::move(best.front());
}

std::optional<std::vector<SheetLayout>> inject_guide_sheet(const LayoutProblem& problem,
                                                           const std::vector<SheetLayout>& sheets,
                                                           const SheetLayout& guide, std::uint8_t parity) {
  std::unordered_set<std::string> taken;
  for (const Placement& p : guide.placements) taken.insert(p.part_instance_id);
  std::vector<SheetLayout> result{guide};
  std::vector<Placement> orphans;
  for (const SheetLayout& sheet : sheets) {
    const bool shares = std::any_of(sheet.placements.begin(), sheet.placements.end(),
                                    [&](const Placement& p) { return taken.contains(p.part_instance_id); });
    if (!shares) {
      // Kept parts join the set, so a later sheet repeating one of them is broken up as well. With
      // guide {A, B} and sheets {A, C}, {D}, the first is dropped, C becomes an orphan and {D} is
      // kept.
      for (const Placement& p : sheet.placements) taken.insert(p.part_instance_id);
      result.push_back(sheet);
      continue;
    }
    for (const Placement& p : sheet.placements)
      if (!taken.contains(p.part_instance_id)) orphans.push_back(p);
  }
  for (const Placement& orphan : orphans) {
    bool placed = false;
    for (SheetLayout& target : result) {
      // Each orphan is added to its target before the next one is searched for, so later orphans
      // see the space it takes.
      if (auto position = find_sheet_position(problem, target, orphan, parity)) {
        target.placements.push_back(std::move(*position));
        placed = true;
        break;
      }
    }
    if (!placed || stop_requested(problem)) return std::nullopt;
  }
  renumber_sheets(result);
  return result;
}

std::optional<LayoutCandidate> candidate_from_sheets(const LayoutProblem& problem, std::vector<SheetLayout> sheets,
                                                     std::uint16_t adapter_index) {
  std::optional<CandidateLayout> layout = build_physical_geometry(problem.prepared(), std::move(sheets));
  if (!layout) return std::nullopt;
  std::optional<ImportedState> imported = validate_candidate_layout(problem, std::move(*layout));
  if (!imported) return std::nullopt;
  LayoutObjective objective = layout_problem_evaluate(problem, imported->first).objective;
  return LayoutCandidate{std::move(imported->first), objective, adapter_index};
}

bool layout_problem_path_relink(const LayoutProblem& problem, const LayoutState& state, const LayoutState& guide,
                                const TwoStateContext& context, std::vector<LayoutCandidate>& out) {
  if (problem.project().machine.require_guillotine || !geometry_aware(problem)) return false;
  if (context.candidate_count == 0) return true;
  const LayoutEvaluation from = layout_problem_evaluate(problem, state);
  const LayoutEvaluation to = layout_problem_evaluate(problem, guide);
  if (!from.layout || !to.layout) return true;
  const std::vector<SheetLayout>& guide_sheets = to.layout->sheets;
  std::vector<SheetLayout> current = from.layout->sheets;
  // An engine step of 0 counts as 1. Step 4 with 3 guide sheets and 5 wanted candidates gives 3
  // steps; an empty guide gives 0, so the modulo below never divides by zero.
  const std::uint64_t steps = std::min<std::uint64_t>(
      {std::max<std::uint64_t>(context.engine_step, 1), guide_sheets.size(), context.candidate_count});
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (stop_requested(problem)) break;
    const SheetLayout& g = guide_sheets[i % guide_sheets.size()];
    std::optional<std::vector<SheetLayout>> next =
        inject_guide_sheet(problem, current, g, static_cast<std::uint8_t>(i % 2));
    // A step that changes nothing, or that lands on the guide itself, offers no new layout.
    if (!next || same_sheets(*next, current) || same_sheets(*next, guide_sheets)) continue;
    // The sheets are passed as a copy because they become the current layout once the candidate is
    // accepted.
    std::optional<LayoutCandidate> candidate = candidate_from_sheets(problem, *next, kPathRelinkOperator);
    if (!candidate) continue;
    out.push_back(std::move(*candidate));
    current = std::move(*next);
  }
  return true;
}

}  // namespace nesting::rect_refined

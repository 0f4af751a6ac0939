// Recombination of layout states: sheet injection, sheet-group crossover and
// order crossover.
#include "layout/recombination.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "layout/evaluation.hpp"
#include "layout/neighbourhood.hpp"

namespace nesting::rect_refined {
namespace {

// Builds child layout states from two parents and appends them, evaluated, to the caller's list.
// The entry point at the end checks the parents and picks one of three strategies: copying a sheet
// of the second parent into the first one's layout, regrouping whole sheets of both through
// directives, or splicing the two part orders. The copying strategy falls back to regrouping when
// there is still no candidate. The strategies index per-part vectors directly by part number, so
// they rely on the entry point's checks having passed.
struct GroupChild {
  LayoutState state;
  std::uint64_t inherited_sheets = 0;
  std::uint64_t kept_contacts = 0;
};

// Well-formed for this problem: one rotation and one directive per part of the order.
bool well_formed(const LayoutState& s, std::size_t n) {
  // Part numbers below n keep the later lookups in rotations, directives and the placed and taken
  // flags in bounds.
  return s.order.size() == n && s.rotations.size() == n && s.directives.size() == n &&
         std::all_of(s.order.begin(), s.order.end(), [&](std::uint64_t p) { return p < n; });
}

GroupChild group_child(const LayoutState& a, const LayoutState& b, const LayoutAnalysis& analysis_a,
                       const LayoutAnalysis& analysis_b, const std::vector<SheetGroup>& groups_a,
                       const std::vector<SheetGroup>& groups_b, std::uint64_t parity) {
  const std::size_t n = a.order.size();
  const LayoutState& primary = parity == 0 ? a : b;
  const LayoutState& secondary = parity == 0 ? b : a;
  const std::vector<SheetGroup>& primary_groups = parity == 0 ? groups_a : groups_b;
  const std::vector<SheetGroup>& secondary_groups = parity == 0 ? groups_b : groups_a;

  // Choose whole sheets: the primary's sheets of this parity, then every
  // secondary sheet that shares no part with those chosen before it.
  struct Chosen {
    // Both pointers refer to the caller's groups and parents, which must outlive this call.
    const SheetGroup* group;
    const LayoutState* parent;
  };
  std::vector<Chosen> chosen;
  std::unordered_set<std::uint64_t> used;
  const auto offer = [&](const SheetGroup& g, const LayoutState& parent) {
    // A sheet is taken whole or not at all; one part already in use rejects it, so the chosen
    // sheets stay disjoint.
    if (std::any_of(g.parts.begin(), g.parts.end(), [&](std::uint64_t p) { return used.contains(p); })) return;
    used.insert(g.parts.begin(), g.parts.end());
    chosen.push_back({&g, &parent});
  };
  // With four primary sheets, parity 0 offers a's sheets 0 and 2, and parity 1 offers b's sheets 1
  // and 3. Offering these before the secondary's sheets gives the primary precedence when parts
  // clash.
  for (std::size_t i = parity; i < primary_groups.size(); i += 2) offer(primary_groups[i], primary);
  for (const SheetGroup& g : secondary_groups) offer(g, secondary);
  // The position after this sort becomes the sheet number in the directives below, so the best
  // utilised sheets come first. On a full tie the stable sort keeps primary sheets ahead of
  // secondary ones.
  std::stable_sort(chosen.begin(), chosen.end(), [](const Chosen& x, const Chosen& y) {
    if (x.group->utilization_ppm != y.group->utilization_ppm)
      return x.group->utilization_ppm > y.group->utilization_ppm;
    return x.group->sheet_index < y.group->sheet_index;
  });

  GroupChild child;
  // Leftover parts keep the rotations of a for either parity, since only parts on chosen sheets
  // have theirs overwritten below.
  child.state = layout_problem_clone_state(a);
  child.state.order.clear();
  child.state.physical_layout.reset();
  // Clearing every directive lets None mark a leftover part later, when contacts are filtered.
  std::fill(child.state.directives.begin(), child.state.directives.end(), PlacementDirective::none());
  std::vector<bool> placed(n, false);
  for (std::size_t e = 0; e < chosen.size(); ++e) {
    bool gave = false;
    for (std::uint64_t p : chosen[e].group->parts) {
      if (p >= n || placed[p]) continue;
      placed[p] = true;
      gave = true;
      child.state.order.push_back(p);
      child.state.rotations[p] = chosen[e].parent->rotations[p];
      // The number is the sheet's place among the chosen ones, not its index in the parent.
      child.state.directives[p] = PlacementDirective::on_sheet(e);
    }
    if (gave) ++child.inherited_sheets;
  }
  // Leftovers follow in a's order, then anything still unplaced in b's order, so each part enters
  // the child once.
  for (const LayoutState* parent : {&a, &b})
    for (std::uint64_t p : parent->order)
      if (!placed[p]) {
        placed[p] = true;
        child.state.order.push_back(p);
      }

  // Contacts between leftover parts: the partner moves right behind its
  // neighbour and is told on which side of it to go.
  std::vector<PartContact> contacts;
  const auto free_part = [&](std::size_t p) {
    return p < n && child.state.directives[p].kind == DirectiveKind::None;
  };
  // Parts bound to a chosen sheet are left out, because a contact would replace their sheet
  // directive with an adjacent one.
  for (const LayoutAnalysis* analysis : {&analysis_a, &analysis_b})
    for (const PartContact& c : analysis->contacts)
      if (free_part(c.first_index) && free_part(c.second_index)) contacts.push_back(c);
  // Longest shared edge first, so that a part with several contacts follows its strongest one; the
  // indices settle remaining ties the same way on each run.
  std::stable_sort(contacts.begin(), contacts.end(), [](const PartContact& x, const PartContact& y) {
    if (x.shared_edge_length != y.shared_edge_length) return x.shared_edge_length > y.shared_edge_length;
    if (x.overlap_length != y.overlap_length) return x.overlap_length > y.overlap_length;
    if (x.first_index != y.first_index) return x.first_index < y.first_index;
    return x.second_index < y.second_index;
  });
  std::unordered_set<std::uint64_t> moved;
  std::vector<std::uint64_t>& order = child.state.order;
  for (const PartContact& c : contacts) {
    // A part is moved as the second partner at most once. The mark is set before the lookups, so a
    // later, weaker contact does not try it again.
    if (!moved.insert(c.second_index).second) continue;
    auto second = std::find(order.begin(), order.end(), c.second_index);
    // Both partners must be found before anything is erased, or the second part could be lost from
    // the order.
    if (second == order.end() || std::find(order.begin(), order.end(), c.first_index) == order.end()) continue;
    order.erase(second);
    // Searched again because the erase shifts elements and invalidates iterators behind it. With
    // order 4, 7, 2, 5 and a contact from 4 to 2, the result is 4, 2, 7, 5.
    auto first = std::find(order.begin(), order.end(), c.first_index);
    order.insert(first + 1, c.second_index);
    child.state.directives[c.second_index] =
        PlacementDirective::adjacent(c.first_index, c.kind == ContactKind::SideBySide ? Side::Right : Side::Bottom);
    ++child.kept_contacts;
  }
  // The child started as a copy of a, so for parity 1 these two lines switch it to b's stock order
  // and decoder.
  child.state.stock_order = primary.stock_order;
  child.state.decoder = primary.decoder;
  return child;
}

}  // namespace

std::vector<SheetGroup> collect_index_set(std::span<const std::uint64_t> order, const LayoutAnalysis& analysis) {
  std::unordered_map<std::uint64_t, std::size_t> position;
  for (std::size_t i = 0; i < order.size(); ++i) position.try_emplace(order[i], i);
  const auto rank = [&](std::uint64_t p) {
    auto it = position.find(p);
    // A part missing from the order ranks behind all positions, and the stable sort below then
    // keeps such parts in index order.
    return it == position.end() ? order.size() : it->second;
  };
  std::vector<SheetGroup> groups;
  groups.reserve(analysis.sheets.size());
  for (const SheetAnalysis& sheet : analysis.sheets) {
    SheetGroup g{sheet.sheet_index, sheet.utilization_ppm, {}};
    // The index into the analysis's parts serves as the part number. Each sheet scans all the
    // parts, so the cost grows with sheets times parts.
    for (std::size_t i = 0; i < analysis.parts.size(); ++i)
      if (analysis.parts[i].sheet == sheet.sheet_index) g.parts.push_back(i);
    std::stable_sort(g.parts.begin(), g.parts.end(),
                     [&](std::uint64_t x, std::uint64_t y) { return rank(x) < rank(y); });
    groups.push_back(std::move(g));
  }
  return groups;
}

bool sheet_group_crossover(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                           const TwoStateContext& context, std::vector<LayoutCandidate>& out) {
  const std::shared_ptr<const LayoutAnalysis> analysis_a = layout_analysis_of(problem, a);
  const std::shared_ptr<const LayoutAnalysis> analysis_b = layout_analysis_of(problem, b);
  if (!analysis_a || !analysis_b) return false;
  const std::uint64_t children = std::max<std::uint64_t>(context.candidate_count, 1);
  const std::vector<SheetGroup> groups_a = collect_index_set(a.order, *analysis_a);
  const std::vector<SheetGroup> groups_b = collect_index_set(b.order, *analysis_b);
  // A child depends on k only through its parity: at most two distinct ones.
  std::vector<GroupChild> kept;
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(children, 2); ++k) {
    GroupChild child = group_child(a, b, *analysis_a, *analysis_b, groups_a, groups_b, k % 2);
    // Only the states are compared, so two equal states count once even if their inherited sheet
    // counts differ.
    const bool repeated =
        std::any_of(kept.begin(), kept.end(), [&](const GroupChild& c) { return c.state == child.state; });
    if (!repeated) kept.push_back(std::move(child));
  }
  for (GroupChild& child : kept) {
    // Evaluated before the state is moved into the candidate on the next line.
    const LayoutObjective objective = layout_problem_evaluate(problem, child.state).objective;
    out.push_back(LayoutCandidate{std::move(child.state), objective, kSheetRecombinationOperator});
    record_layout_count(problem, LayoutCounter::recombination_candidates_generated);
    record_layout_count(problem, LayoutCounter::recombination_preserved_sheets, child.inherited_sheets);
    record_layout_count(problem, LayoutCounter::recombination_preserved_contacts, child.kept_contacts);
  }
  return !out.empty() || context.earlier_candidates > 0;
}

bool sheet_injection(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                     const TwoStateContext& context, std::vector<LayoutCandidate>& out) {
  const LayoutEvaluation first = layout_problem_evaluate(problem, a);
  const LayoutEvaluation second = layout_problem_evaluate(problem, b);
  // Without both layouts, or with no guide sheet to copy, the loop is skipped and the fallback
  // below decides. A candidate count of zero ends there too.
  if (first.layout && second.layout && !second.layout->sheets.empty()) {
    const std::vector<SheetLayout>& guide_sheets = second.layout->sheets;
    for (std::uint64_t k = 0; k < context.candidate_count; ++k) {
      // Guide sheets are taken in rotation while the last argument alternates: with three sheets,
      // k = 0 to 3 gives the pairs (0, 0), (1, 1), (2, 0) and (0, 1).
      std::optional<std::vector<SheetLayout>> sheets = inject_guide_sheet(
          problem, first.layout->sheets, guide_sheets[k % guide_sheets.size()], static_cast<std::uint8_t>(k % 2));
      if (!sheets) continue;
      std::optional<LayoutCandidate> child =
          candidate_from_sheets(problem, std::move(*sheets), kSheetRecombinationOperator);
      if (!child) continue;
      out.push_back(std::move(*child));
      record_layout_count(problem, LayoutCounter::recombination_candidates_generated);
      record_layout_count(problem, LayoutCounter::recombination_preserved_sheets);
    }
  }
  // Entries already in the list on entry count as well, so the fallback runs only when neither
  // this call nor an earlier step has produced a candidate.
  if (!out.empty() || context.earlier_candidates > 0) return true;
  return sheet_group_crossover(problem, a, b, context, out);
}

bool order_crossover(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                     const TwoStateContext& context, std::vector<LayoutCandidate>& out) {
  const std::size_t n = a.order.size();
  const std::uint64_t children = std::max<std::uint64_t>(context.candidate_count, 1);
  for (std::uint64_t k = 0; k < children; ++k) {
    // Cuts are spread evenly inside the order: n = 10 with three children gives 10/4, 20/4 and
    // 30/4, so 2, 5 and 7. The 128-bit product cannot overflow. The minimum cut of 1 needs a
    // non-empty order, which the entry point ensures.
    const u128 spread = static_cast<u128>(k + 1) * n;
    const u128 parts = static_cast<u128>(children) + 1;
    const std::size_t cut =
        spread < parts ? 1 : static_cast<std::size_t>(std::min<u128>(spread / parts, static_cast<u128>(n)));
    LayoutState child;
    child.order.assign(a.order.begin(), a.order.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<bool> taken(n, false);
    for (std::uint64_t p : child.order) taken[p] = true;
    // With a = 0, 1, 2, 3, b = 3, 1, 0, 2 and a cut of 2, the child is 0, 1, 3, 2.
    for (std::uint64_t p : b.order)
      if (!taken[p]) {
        taken[p] = true;
        child.order.push_back(p);
      }
    child.rotations = a.rotations;
    // Rotations are stored by part number, not by position, so each part behind the cut brings its
    // rotation from b, the parent that ordered it.
    for (std::size_t i = cut; i < child.order.size(); ++i) child.rotations[child.order[i]] = b.rotations[child.order[i]];
    const LayoutState& stock_parent = k % 2 == 0 ? a : b;
    child.stock_order = stock_parent.stock_order;
    child.decoder = stock_parent.decoder;
    // Directives of either parent are dropped, since they were set for another order.
    child.directives.assign(n, PlacementDirective::none());
    const LayoutObjective objective = layout_problem_evaluate(problem, child).objective;
    out.push_back(LayoutCandidate{std::move(child), objective, kOrderCrossoverOperator});
    record_layout_count(problem, LayoutCounter::recombination_candidates_generated);
  }
  return true;
}

bool layout_problem_recombine(const LayoutProblem& problem, const LayoutState& a, const LayoutState& b,
                              const TwoStateContext& context, std::vector<LayoutCandidate>& out) {
  if (layout_problem_should_stop(problem, std::nullopt)) return false;
  const std::size_t n = a.order.size();
  // The length of b is compared first, so both parents are then checked against the same n.
  if (n == 0 || b.order.size() != n || !well_formed(a, n) || !well_formed(b, n)) return false;
  if (!geometry_aware(problem)) return order_crossover(problem, a, b, context, out);
  if (problem.project().machine.require_guillotine) return sheet_group_crossover(problem, a, b, context, out);
  return sheet_injection(problem, a, b, context, out);
}

}  // namespace nesting::rect_refined

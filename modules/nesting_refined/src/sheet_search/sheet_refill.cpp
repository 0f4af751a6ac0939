// Single-sheet and group refills around kept placements, and their helpers:
// victim selection near the offcut, attempt de-duplication, rebuilding of
// placements from native records and the checks of kept placements.
#include "sheet_search/sheet_refill.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <tuple>

#include "nesting_common/checked.hpp"
#include "nesting_core/metrics.hpp"

namespace nesting::rect_refined {
namespace {

// The most placements one refill frees. The single-sheet refill cuts its limit down to this value,
// while the group refill gives up when its total goes above it.
constexpr std::uint64_t kMaxVictims = 8;

// Length shared by two intervals, zero when they are apart or merely touch. For 0 to 50 and 30 to
// 80, lo is 30 and hi is 50, so the result is 20. The comparison before the subtraction keeps the
// unsigned value from wrapping.
std::uint64_t overlap(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  const std::uint64_t lo = std::max(a0, b0);
  const std::uint64_t hi = std::min(a1, b1);
  return hi > lo ? hi - lo : 0;
}

// Distance between two intervals along one axis, zero when they touch or overlap. A part from 10
// to 40 and a rectangle from 60 to 100 give 60 - 40 = 20.
std::uint64_t axis_gap(std::uint64_t p0, std::uint64_t p1, std::uint64_t r0, std::uint64_t r1) {
  if (p1 <= r0) return r0 - p1;
  if (p0 >= r1) return p0 - r1;
  return 0;
}

// A kept placement as an obstacle in native coordinates, enlarged by the kerf.
std::optional<std::array<std::int64_t, 4>> defect_of(const Placement& p, const Margins& m, std::uint64_t kerf) {
  // Native coordinates start at the margin corner. A placement that begins inside the margin has
  // no native position, and the unsigned subtractions below would wrap for it.
  if (p.x < m.left || p.y < m.top) return std::nullopt;
  const auto w = checked_add(p.width, kerf);
  const auto h = checked_add(p.height, kerf);
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The origin stays where it is and the kerf is added to the width and height alone, so the extra
  // strip lies on the far sides. With a left margin of 10 and a kerf of 4, a part at x 110 and
  // width 200 becomes an obstacle at x 100 and width 204. Values that do not fit a signed 64-bit
  // number yield no obstacle.
  if (!w || !h || *w > kMax || *h > kMax || p.x - m.left > kMax || p.y - m.top > kMax) return std::nullopt;
  return std::array<std::int64_t, 4>{static_cast<std::int64_t>(p.x - m.left), static_cast<std::int64_t>(p.y - m.top),
                                     static_cast<std::int64_t>(*w), static_cast<std::int64_t>(*h)};
}

// Splits a sheet's placements into pools (victims) and kept placements; false on an unknown type.
bool split_sheet(const SheetSearchProblem& problem, const SheetLayout& sheet, const std::set<std::size_t>& victims,
                 PlacementPools& pools, std::vector<Placement>& kept) {
  // Victims are indices into this sheet's placements, so the sheet must be the one they were
  // selected from. The kept list stays in sheet order. The pools are added to and not cleared,
  // which lets the group refill collect the victims of several sheets in one set of pools.
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    const Placement& p = sheet.placements[i];
    auto type = problem.part_type_index(p.part_type_id);
    if (!type || *type >= pools.size()) return false;
    if (victims.contains(i))
      pools[*type].push_back(p);
    else
      kept.push_back(p);
  }
  return true;
}

void add_search_counters(const SheetSearchProblem& problem, const NativeSearchResult& result) {
  record_count(problem, SheetCounter::native_knapsack_calls);
  record_count(problem, SheetCounter::native_knapsack_nodes, result.stats.nodes_expanded);
  record_count(problem, SheetCounter::native_callback_candidates, result.candidate_pools.size());
}

// The candidate sets in order, then the main pattern; once the search is
// stopped, the main pattern (the call's best) first, because after a stop
// the refills evaluate no list after the first that gives a plan: each
// further one costs a whole plan's evaluation.
std::vector<const NativePlacements*> record_lists(const SheetSearchProblem& problem, const NativeSearchResult& result) {
  // The list holds pointers into the search result, which therefore has to outlive it.
  std::vector<const NativePlacements*> lists;
  const bool stopped = sheet_search_should_stop(problem);
  if (stopped) lists.push_back(&result.patterns);
  for (const auto& pool : result.candidate_pools) lists.push_back(&pool);
  if (!stopped) lists.push_back(&result.patterns);
  return lists;
}

// A tie keeps the earlier candidate, so the order given by record_lists decides between equal
// plans.
void keep_better(std::optional<SheetSearchState>& best, SheetSearchState candidate) {
  if (!best || compare_plan_objectives(candidate.objective, best->objective) > 0) best = std::move(candidate);
}

}  // namespace

// Picks the placements to free around the sheet's largest reusable rectangle. No such rectangle
// gives no value, while a sheet with at most one placement gives an empty set, and callers treat
// the two differently.
std::optional<std::set<std::size_t>> select_offcut_neighbours(const LayoutProblem& problem, const SheetLayout& sheet,
                                                              std::uint64_t limit) {
  const ReusableWasteMetrics m =
      compute_reusable_waste_metrics(problem.project(), {sheet}, problem.waste().minimum_reusable_width,
                                     problem.waste().minimum_reusable_height);
  if (m.largest_reusable_rect_area == 0) return std::nullopt;
  const auto x1 = checked_add(m.largest_reusable_rect_x, m.largest_reusable_rect_width);
  const auto y1 = checked_add(m.largest_reusable_rect_y, m.largest_reusable_rect_height);
  if (!x1 || !y1) return std::nullopt;
  const std::uint64_t x0 = m.largest_reusable_rect_x;
  const std::uint64_t y0 = m.largest_reusable_rect_y;
  const std::size_t n = sheet.placements.size();
  std::set<std::size_t> out;
  if (n <= 1) return out;
  struct Ranked {
    std::uint64_t gap, contact, area;
    std::size_t index;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Placement& p = sheet.placements[i];
    const std::uint64_t px1 = saturating_add(p.x, p.width);
    const std::uint64_t py1 = saturating_add(p.y, p.height);
    std::uint64_t contact = 0;
    // Contact is the length of the edge shared with the rectangle, and it needs exactly equal
    // coordinates. A part that touches a vertical side has no width in common with the rectangle,
    // so one branch is enough, and a part that meets it just at a corner gets 0.
    if (p.x == *x1 || px1 == x0)
      contact = overlap(p.y, py1, y0, *y1);
    else if (p.y == *y1 || py1 == y0)
      contact = overlap(p.x, px1, x0, *x1);
    // The gaps along both axes are added. A part 20 away in x and 30 away in y has gap 50, and one
    // that touches or overlaps on both axes has gap 0.
    const std::uint64_t gap = saturating_add(axis_gap(p.x, px1, x0, *x1), axis_gap(p.y, py1, y0, *y1));
    ranked.push_back({gap, contact, saturating_mul(p.width, p.height), i});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    // Smallest gap first, then longest contact, then largest area; a and b are swapped for the two
    // descending keys. The index comes last and makes the order total, so the unstable sort still
    // gives the same victims for the same sheet.
    return std::tie(a.gap, b.contact, b.area, a.index) < std::tie(b.gap, a.contact, a.area, b.index);
  });
  // At least one placement is freed and at least one stays. With 5 placements, a limit of 8 gives
  // 4 and a limit of 0 gives 1.
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 1), n - 1));
  for (std::size_t i = 0; i < k; ++i) out.insert(ranked[i].index);
  return out;
}

// True just for the first claim of a given combination of sheet contents and extra value, so a
// caller must stop on false. The key is built from placement signatures and not from sheet
// numbers. An index outside the layout also gives false, but is not counted as a duplicate.
bool claim_refill_attempt(const SheetSearchProblem& problem, const std::vector<SheetLayout>& layout,
                          const std::vector<std::size_t>& sheet_indices, std::uint64_t extra) {
  std::vector<std::uint64_t> signatures;
  for (std::size_t i : sheet_indices) {
    if (i >= layout.size()) return false;
    signatures.push_back(sheet_signature(layout[i].placements));
  }
  const bool inserted = record_refill_attempt(problem, {std::move(signatures), extra});
  if (!inserted) record_count(problem, SheetCounter::native_duplicate_subproblems_skipped);
  return inserted;
}

// Turns one native record back into a real placement. The record's item type is a position in
// active_types, which must be the same list the instance was built from. The identity comes from
// the back of the type's pool, and it is already taken when a later check fails, so after a
// failure the caller has to discard the pools.
std::optional<Placement> placement_from_native_record(const SheetSearchProblem& problem,
                                                      const NativeRectPlacement& record,
                                                      const std::vector<std::size_t>& active_types,
                                                      PlacementPools& pools) {
  if (record.item_type < 0 || static_cast<std::size_t>(record.item_type) >= active_types.size()) return std::nullopt;
  const std::size_t t = active_types[static_cast<std::size_t>(record.item_type)];
  if (t >= pools.size() || pools[t].empty()) return std::nullopt;
  Placement p = std::move(pools[t].back());
  pools[t].pop_back();
  const auto& types = problem.layout_problem().project().parts;
  if (t >= types.size()) return std::nullopt;
  const bool flipped = t < problem.flips().size() && problem.flips()[t] != 0;
  // A flipped type reverses the meaning of the native rotation flag. For a part of 300 by 200
  // whose flip is set, a record that is not rotated gives a rotated placement, 200 wide and 300
  // high.
  p.rotated = (record.rotated != 0) != flipped;
  p.width = p.rotated ? types[t].height : types[t].width;
  p.height = p.rotated ? types[t].width : types[t].height;
  // Negative coordinates are refused before the casts, which would turn them into huge unsigned
  // values. Adding the margins then undoes the shift that defect_of makes for obstacles.
  if (record.x < 0 || record.y < 0) return std::nullopt;
  const Margins& m = sheet_search_margins(problem);
  const auto x = checked_add(static_cast<std::uint64_t>(record.x), m.left);
  const auto y = checked_add(static_cast<std::uint64_t>(record.y), m.top);
  if (!x || !y) return std::nullopt;
  p.x = *x;
  p.y = *y;
  return p;
}

std::optional<std::vector<SheetLayout>> sheets_by_native_bin(const SheetSearchProblem& problem,
                                                             const NativePlacements& packing,
                                                             const std::vector<std::size_t>& active_types,
                                                             PlacementPools& pools, const SheetLayout& blank) {
  // The ordered map makes the sheets come out by rising bin number, and a bin without records
  // gives no sheet. Each sheet starts as a copy of the blank, so any placements already in the
  // blank would be repeated on all of them.
  std::map<std::uint32_t, SheetLayout> by_bin;
  for (const NativeRectPlacement& r : packing) {
    auto p = placement_from_native_record(problem, r, active_types, pools);
    if (!p) return std::nullopt;
    by_bin.try_emplace(r.bin, blank).first->second.placements.push_back(std::move(*p));
  }
  // Parts still in the pools mean that the packing was incomplete. The pools are the caller's own
  // and stay partly used up on failure, so another packing needs a new copy.
  if (!active_part_types(pools).empty()) return std::nullopt;
  std::vector<SheetLayout> sheets;
  for (auto& [bin, sheet] : by_bin) sheets.push_back(std::move(sheet));
  return sheets;
}

bool kept_placements_intact(const std::vector<Placement>& kept, const std::vector<SheetLayout>& layout,
                            std::size_t sheet_index) {
  // With nothing kept there is nothing to compare, so the sheet index is not even checked.
  if (kept.empty()) return true;
  if (sheet_index >= layout.size()) return false;
  const auto& placed = layout[sheet_index].placements;
  return std::all_of(kept.begin(), kept.end(), [&](const Placement& k) {
    return std::find(placed.begin(), placed.end(), k) != placed.end();
  });
}

// Searches all sheets and not one fixed index, because the group refill moves the rebuilt sheets
// to the end of the plan.
bool any_placement_missing(const std::vector<std::vector<Placement>>& lists, const CandidateLayout& layout) {
  for (const auto& list : lists)
    for (const Placement& p : list) {
      const bool found = std::any_of(layout.sheets.begin(), layout.sheets.end(), [&](const SheetLayout& s) {
        return std::find(s.placements.begin(), s.placements.end(), p) != s.placements.end();
      });
      if (!found) return true;
    }
  return false;
}

// Types with parts left, in rising order. The result serves as the mapping from native item types
// to part types, and an empty result is also the test that all pooled parts were placed.
std::vector<std::size_t> active_part_types(const PlacementPools& pools) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < pools.size(); ++i)
    if (!pools[i].empty()) out.push_back(i);
  return out;
}

std::vector<NativeRectItem> native_items_from_pools(const std::vector<std::size_t>& active_types,
                                                    const std::vector<SheetSearchItem>& templates,
                                                    const PlacementPools& pools, const std::vector<double>& prices) {
  std::vector<NativeRectItem> items;
  // Items are added in the order of active_types, so item i of the instance stands for type
  // active_types[i]. That is what placement_from_native_record relies on. The pool size becomes
  // the number of copies, and a type beyond the end of the prices counts as 1.0.
  for (std::size_t t : active_types) {
    const SheetSearchItem& tpl = templates[t];
    items.push_back(NativeRectItem{tpl.width, tpl.height, static_cast<std::int32_t>(pools[t].size()),
                                   tpl.fixed_orientation, t < prices.size() ? prices[t] : 1.0});
  }
  return items;
}

// Frees a few placements of one sheet, turns the rest into obstacles and lets the native search
// place the freed ones again. The result is the best complete refill found, which may be worse
// than the given state, so the caller has to compare.
std::optional<SheetSearchState> refill_sheet(const SheetSearchProblem& problem, const SheetSearchState& state,
                                             std::size_t sheet_index, std::uint64_t victim_limit,
                                             const BudgetDeadline& deadline, BudgetKind budget_kind) {
  if (!state.layout || !state.prices) return std::nullopt;
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  if (sheet_index >= plan.size() || plan[sheet_index].placements.size() < 2) return std::nullopt;
  if (sheet_search_should_stop(problem)) return std::nullopt;
  const SheetLayout& sheet = plan[sheet_index];
  // With at least two placements on the sheet, the selection holds between one and eight, and
  // something is left as an obstacle.
  auto victims = select_offcut_neighbours(problem.layout_problem(), sheet, std::min(victim_limit, kMaxVictims));
  if (!victims) return std::nullopt;
  // The number of victims is part of the key, so the same sheet can be tried again with a
  // different number. A duplicate returns here, before any allowance is claimed.
  if (!claim_refill_attempt(problem, plan, {sheet_index}, victims->size())) return std::nullopt;
  if (!claim_allowance(problem, AllowanceKind::ObstacleRefill)) return std::nullopt;

  PlacementPools pools(problem.part_type_count());
  std::vector<Placement> kept;
  if (!split_sheet(problem, sheet, *victims, pools, kept)) return std::nullopt;
  const Margins& margins = sheet_search_margins(problem);
  const std::uint64_t kerf = problem.layout_problem().project().kerf;
  std::vector<NativeRectDefect> defects;
  for (const Placement& k : kept) {
    auto d = defect_of(k, margins, kerf);
    if (!d) return std::nullopt;
    defects.push_back(NativeRectDefect{(*d)[0], (*d)[1], (*d)[2], (*d)[3]});
  }
  const std::vector<std::size_t> active = active_part_types(pools);
  const auto items = native_items_from_pools(active, problem.items(), pools, *state.prices);
  auto instance = create_native_defected_instance(problem.bin_width(), problem.bin_height(), items, defects);
  if (!instance) {
    record_native_failure(problem, std::move(instance.error()));
    return std::nullopt;
  }
  // The budget is charged after the instance has been built, so a failed build costs none.
  if (!consume_native_budget(problem, budget_kind, 1)) return std::nullopt;
  record_count(problem, SheetCounter::native_obstacle_calls);
  if (budget_kind == BudgetKind::Repair) record_count(problem, SheetCounter::native_repair_attempts);
  auto result = run_native_search(**instance, sheet_search_request(problem, KnapsackStrategy::Automatic, SweepDirection::AlongX, SkylineGuide::Waste), deadline, problem.stop());
  if (!result) {
    record_native_failure(problem, std::move(result.error()));
    return std::nullopt;
  }
  add_search_counters(problem, *result);

  std::optional<SheetSearchState> best;
  for (const NativePlacements* list : record_lists(problem, *result)) {
    // After a stop the loop goes on until one list has given a plan, so that the finished search
    // is not wasted.
    if (best && sheet_search_should_stop(problem)) break;
    // A list of another length cannot place each victim exactly once, so it is skipped before the
    // costly evaluation.
    if (list->size() != victims->size()) continue;
    // Each list draws on its own copy of the pools, since the identities are moved out even when
    // the list is rejected halfway.
    PlacementPools working = pools;
    SheetLayout rebuilt = sheet;
    rebuilt.placements = kept;
    bool ok = true;
    for (const NativeRectPlacement& r : *list) {
      // The instance has a single sheet, so a record for any other bin cannot be used.
      if (r.bin != 0) {
        ok = false;
        break;
      }
      auto p = placement_from_native_record(problem, r, active, working);
      if (!p) {
        ok = false;
        break;
      }
      rebuilt.placements.push_back(std::move(*p));
    }
    if (!ok || !active_part_types(working).empty()) continue;
    std::vector<SheetLayout> next_plan = plan;
    next_plan[sheet_index] = std::move(rebuilt);
    auto next = evaluate_sheet_plan(problem, std::move(next_plan), *state.prices);
    if (!next) continue;
    next->plan_key = state.plan_key;
    // Checks in the evaluated layout that the obstacles are still where they were. The sheet kept
    // its place in the plan, so the same index finds it.
    if (!kept_placements_intact(kept, next->layout->sheets, sheet_index)) continue;
    keep_better(best, std::move(*next));
  }
  if (!best) return std::nullopt;
  record_count(problem, SheetCounter::native_obstacle_complete);
  // A complete refill is counted above in any case, and here once more if it beats the given
  // state.
  if (compare_plan_objectives(best->objective, state.objective) > 0)
    record_count(problem, SheetCounter::native_obstacle_improved);
  return best;
}

// The same idea as refill_sheet over several sheets at once: the freed parts go into common pools
// and may return to any sheet of the group. As there, the best complete result is returned even
// when it is no improvement.
std::optional<SheetSearchState> refill_sheet_group(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                   const std::vector<std::size_t>& sheet_indices,
                                                   std::uint64_t victim_limit, const BudgetDeadline& deadline,
                                                   BudgetKind budget_kind) {
  if (!state.layout || !state.prices || sheet_indices.size() < 2) return std::nullopt;
  if (sheet_search_should_stop(problem)) return std::nullopt;
  constexpr std::uint64_t kBinMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (sheet_indices.size() > kBinMax) return std::nullopt;
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  const std::uint64_t a = sheet_indices.size();
  // The limit is shared out and rounded up, with at least one victim per sheet. Seven over three
  // sheets gives (7 + 2) / 3 = 3, and a limit of 1 is first raised to 3 and gives 1.
  const std::uint64_t per_sheet = (std::max(victim_limit, a) + a - 1) / a;
  const Margins& margins = sheet_search_margins(problem);
  const std::uint64_t kerf = problem.layout_problem().project().kerf;

  PlacementPools pools(problem.part_type_count());
  std::vector<std::vector<Placement>> kept(sheet_indices.size());
  std::vector<NativeRectBinDefect> defects;
  std::uint64_t freed = 0;
  for (std::size_t position = 0; position < sheet_indices.size(); ++position) {
    const std::size_t index = sheet_indices[position];
    if (index >= plan.size()) return std::nullopt;
    const SheetLayout& sheet = plan[index];
    std::set<std::size_t> victims;
    // A sheet with a single part skips the selection, which would give up on the whole group if
    // that sheet had no reusable rectangle. Its part stays as an obstacle.
    if (sheet.placements.size() != 1) {
      auto selected = select_offcut_neighbours(problem.layout_problem(), sheet, per_sheet);
      if (!selected) return std::nullopt;
      victims = std::move(*selected);
    }
    if (!split_sheet(problem, sheet, victims, pools, kept[position])) return std::nullopt;
    freed += victims.size();
    for (const Placement& k : kept[position]) {
      auto d = defect_of(k, margins, kerf);
      if (!d) return std::nullopt;
      // The bin number is the position in sheet_indices and not the sheet's number in the plan.
      // For the indices 4 and 7, sheet 7 is bin 1. The rebuild below uses the same numbering.
      defects.push_back(NativeRectBinDefect{static_cast<std::int32_t>(position), 0, (*d)[0], (*d)[1], (*d)[2], (*d)[3]});
    }
  }
  // Needs at least one obstacle and between one and eight freed parts over the whole group.
  if (defects.empty() || freed < 1 || freed > kMaxVictims) return std::nullopt;
  if (!claim_refill_attempt(problem, plan, sheet_indices, per_sheet)) return std::nullopt;
  if (!claim_allowance(problem, AllowanceKind::GroupRefill)) return std::nullopt;

  const std::vector<std::size_t> active = active_part_types(pools);
  const auto items = native_items_from_pools(active, problem.items(), pools, *state.prices);
  auto instance = create_native_multi_bin_instance(problem.bin_width(), problem.bin_height(),
                                                   static_cast<std::int32_t>(a), items, defects);
  if (!instance) {
    record_native_failure(problem, std::move(instance.error()));
    return std::nullopt;
  }
  if (!consume_native_budget(problem, budget_kind, 1)) return std::nullopt;
  record_count(problem, SheetCounter::native_obstacle_multi_calls);
  record_count(problem, SheetCounter::native_repair_attempts);
  auto result = run_native_search(**instance, sheet_search_request(problem, KnapsackStrategy::Automatic, SweepDirection::PerBin, SkylineGuide::Waste), deadline, problem.stop());
  if (!result) {
    record_native_failure(problem, std::move(result.error()));
    return std::nullopt;
  }
  add_search_counters(problem, *result);

  // The sheets not selected, in plan order.
  std::vector<SheetLayout> unselected;
  // The rebuilt sheets are appended after these, so the plan order changes. With five sheets and
  // the group 1 and 3, the new plan is 0, 2, 4, 1, 3, which evaluate_sheet_plan then renumbers
  // from 0.
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (std::find(sheet_indices.begin(), sheet_indices.end(), i) == sheet_indices.end()) unselected.push_back(plan[i]);

  std::optional<SheetSearchState> best;
  for (const NativePlacements* list : record_lists(problem, *result)) {
    if (best && sheet_search_should_stop(problem)) break;
    if (list->size() != freed) continue;
    PlacementPools working = pools;
    std::vector<SheetLayout> rebuilt;
    for (std::size_t position = 0; position < sheet_indices.size(); ++position) {
      // Each bin starts from a copy of its old sheet, which keeps the other fields, with the
      // placements cut back to the kept ones.
      rebuilt.push_back(plan[sheet_indices[position]]);
      rebuilt.back().placements = kept[position];
    }
    bool ok = true;
    for (const NativeRectPlacement& r : *list) {
      // A bin outside the group would index past the rebuilt sheets, so the whole list is dropped.
      if (r.bin >= rebuilt.size()) {
        ok = false;
        break;
      }
      auto p = placement_from_native_record(problem, r, active, working);
      if (!p) {
        ok = false;
        break;
      }
      rebuilt[r.bin].placements.push_back(std::move(*p));
    }
    if (!ok || !active_part_types(working).empty()) continue;
    std::vector<SheetLayout> next_plan = unselected;
    for (auto& s : rebuilt) next_plan.push_back(std::move(s));
    auto next = evaluate_sheet_plan(problem, std::move(next_plan), *state.prices);
    if (!next) continue;
    next->plan_key = state.plan_key;
    // Kept parts are looked for on any sheet of the result, since their sheets now have other
    // indices.
    if (any_placement_missing(kept, *next->layout)) continue;
    keep_better(best, std::move(*next));
  }
  if (!best) return std::nullopt;
  record_count(problem, SheetCounter::native_obstacle_multi_complete);
  record_count(problem, SheetCounter::native_repair_complete);
  if (compare_plan_objectives(best->objective, state.objective) > 0) {
    record_count(problem, SheetCounter::native_obstacle_multi_improved);
    record_count(problem, SheetCounter::native_repair_improved);
  }
  return best;
}

}  // namespace nesting::rect_refined

// Rebuilding the sheets of a native state (see rebuild.hpp).
#include "native/rebuild.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "native/construction.hpp"
#include "native/evaluation.hpp"
#include "native/instance.hpp"

namespace nesting::poly_refined {

namespace {

using IdLists = std::unordered_map<std::string, std::vector<std::string>>;

// Any state beats an empty best; on a tie the earlier one stays.
bool better(const IrregularNativeState& a, const std::optional<IrregularNativeState>& best) {
  return !best || objective_better(a.objective, best->objective);
}

// Gives each placement the id of a re-packed instance of its type, last
// collected first; false when a type runs out or ids are left over.
bool assign_residual_ids(SheetList& sheets, IdLists residual) {
  // The lists come in by value, because ids are used up here and the next candidate needs them
  // complete. For ids a, b, c of one type the first placement gets c.
  for (IrregularSheetLayout& sheet : sheets)
    for (PolygonPlacement& pl : sheet.placements) {
      const auto it = residual.find(pl.part_type_id);
      if (it == residual.end() || it->second.empty()) return false;
      pl.part_instance_id = std::move(it->second.back());
      it->second.pop_back();
    }
  // An id left over means that the new sheets lack a part, which would make the merged layout
  // incomplete.
  return std::all_of(residual.begin(), residual.end(), [](const auto& e) { return e.second.empty(); });
}

// Makes the stored indices match the positions in the list, on the sheets as well as on their
// placements. The stock instance is overwritten only on request.
void renumber(SheetList& sheets, bool stock_instances) {
  for (u64 i = 0; i < sheets.size(); ++i) {
    sheets[i].sheet_index = i;
    if (stock_instances) sheets[i].stock_instance_index = static_cast<std::uint32_t>(i);
    for (PolygonPlacement& pl : sheets[i].placements) pl.sheet_index = i;
  }
}

}  // namespace

bool objective_improves_on(const IrregularNativeState& candidate, const IrregularNativeState& best) {
  return objective_better(candidate.objective, best.objective);
}

// Every placement of the state whose id isn't on a kept sheet goes into a smaller project of its
// own. The construction packs that project into the sheets left under `bin_limit`, and each result
// gets the old ids back and is appended to the kept sheets.
std::optional<IrregularNativeState> rebuild_native_bins(const IrregularNativeProblem& p,
                                                        const IrregularNativeState& state, SheetList kept,
                                                        u64 bin_limit, std::int32_t mode, std::uint8_t budget_class,
                                                        const NativePriceHint* hint) {
  // A limit below the kept count is refused first, so the subtraction for the remaining sheets
  // can't wrap.
  if (native_problem_should_stop(p) || bin_limit < kept.size()) return std::nullopt;
  std::unordered_set<std::string> kept_ids;
  // The kept sheets may come from two states, so one instance could appear twice. Such a set can't
  // form a valid layout and ends the rebuild.
  for (const IrregularSheetLayout& sheet : kept)
    for (const PolygonPlacement& pl : sheet.placements)
      if (!kept_ids.insert(pl.part_instance_id).second) return std::nullopt;
  IdLists residual;
  u64 r = 0;
  for (const IrregularSheetLayout& sheet : state.sheets())
    for (const PolygonPlacement& pl : sheet.placements) {
      if (kept_ids.contains(pl.part_instance_id)) continue;
      auto it = residual.try_emplace(pl.part_type_id).first;
      it->second.push_back(pl.part_instance_id);
      ++r;
    }
  // The limit counts the parts to be re-packed, not those on the kept sheets: 64 pass, 65 don't.
  if (r > kMaxFreedPlacements) return std::nullopt;

  // Starts with one empty sheet list, so that with nothing to re-pack the kept sheets alone still
  // go through the merge below.
  std::vector<SheetList> candidates(1);
  std::optional<NativePriceHint> new_hint;
  if (r > 0) {
    const u64 remaining = bin_limit - kept.size();
    if (remaining == 0) return std::nullopt;
    IrregularNestingProject copy = p.project();
    // Types without freed parts are dropped and the others get their freed count as quantity, so
    // the construction is asked for exactly the missing parts. Dropping comes first, as
    // residual.at would throw for an absent type.
    std::erase_if(copy.parts, [&](const IrregularPartType& t) { return !residual.contains(t.id); });
    for (IrregularPartType& t : copy.parts) t.quantity = static_cast<std::uint32_t>(residual.at(t.id).size());
    if (copy.stock.empty()) return std::nullopt;
    copy.stock.front().available_quantity =
        static_cast<std::uint32_t>(std::min<u64>(remaining, std::numeric_limits<std::uint32_t>::max()));
    std::optional<nlohmann::json> document = build_native_instance_json(copy);
    if (!document) return std::nullopt;
    // The text is made before the document is moved into the construction; it identifies the
    // instance when prices are stored or reused.
    std::optional<std::string> text = native_instance_text(*document);
    if (!text) return std::nullopt;
    std::vector<double> prices;
    if (hint) {
      // Prices belong to one exact instance. If the text differs, the rebuild stops instead of
      // starting from prices for other parts.
      if (hint->instance_text != *text) return std::nullopt;
      prices = hint->prices;
    }
    NativeConstructionResult built =
        run_native_construction(p, copy, std::move(*document), remaining, mode, budget_class, prices);
    if (!built.prices.empty()) {
      // The sheet list stays empty here and is filled in for each state the hint is stored under.
      // The generation starts at 1 and grows by one with every reuse.
      new_hint = NativePriceHint{{}, *text, built.prices, bin_limit, hint ? hint->generation + 1 : 1};
      const std::vector<u64> free_sheets = residual_sheet_indices(state.validated->result, kept_ids);
      // The old state gets the hint only if the total over its free sheets equals the number of
      // re-packed parts. If those sheets held 12 parts and only 10 were re-packed, the hint would
      // not describe them.
      if (native_bin_item_total(free_sheets, state.validated->result) == r) {
        NativePriceHint own = *new_hint;
        own.bins = free_sheets;
        store_native_price_hint(p, state, std::move(own));
      }
    }
    // The construction's results replace the empty starting list; if there are none, the loop
    // below doesn't run and nothing is returned.
    candidates.clear();
    for (NativeConstructionCandidate& c : built.candidates) candidates.push_back(std::move(c.layout.sheets));
  }

  std::optional<IrregularNativeState> best;
  for (SheetList& fresh : candidates) {
    if (!assign_residual_ids(fresh, residual)) continue;
    IrregularSolveResult layout = state.validated->result;
    layout.sheets = kept;
    layout.sheets.insert(layout.sheets.end(), std::make_move_iterator(fresh.begin()),
                         std::make_move_iterator(fresh.end()));
    // Kept and new sheets can carry the same stock instance, so all are numbered afresh by
    // position, which makes them distinct.
    renumber(layout.sheets, true);
    // A merge that gives back the state's own placed sheets is no change and is dropped before the
    // cost of a new state.
    if (placed_bins_eq(layout.sheets, state.sheets())) continue;
    std::optional<IrregularNativeState> st = native_state_from_layout(p, std::move(layout));
    if (!st) continue;
    if (new_hint) {
      // The new sheets follow the kept ones, so with three kept out of five the hint names sheets
      // 3 and 4.
      NativePriceHint own = *new_hint;
      for (u64 i = kept.size(); i < st->sheets().size(); ++i) own.bins.push_back(i);
      store_native_price_hint(p, *st, std::move(own));
    }
    if (better(*st, best)) best = std::move(st);
  }
  return best;
}

// Gives each part a distance or edge key, sorts, and returns the ids of the first eight.
std::optional<std::unordered_set<std::string>> frontier_part_ids(const EvaluatedIrregularLayout& layout, u64 sheet,
                                                                 std::int32_t mode) {
  const SheetList& sheets = layout.result.sheets;
  // An index out of range gives no value, while an empty sheet gives an empty set; callers can
  // tell the two apart.
  if (sheet >= sheets.size()) return std::nullopt;
  const auto& placements = sheets[sheet].placements;
  // Bits 2 and 3 select the side: mode 8 gives 2, and mode 29 gives 7 & 3 = 3.
  const u64 d = (static_cast<std::uint32_t>(mode) >> 2) & 3U;
  const IrregularWasteMetrics& waste = layout.analysis.waste;
  struct Rect {
    // In 128 bits the sums and differences of 64-bit coordinates below can't overflow.
    __int128 left, right, bottom, top;
  };
  std::optional<Rect> rect;
  constexpr auto kMax = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
  // The rectangle counts only for the sheet it lies on; on other sheets the parts are ranked by
  // the sheet's edges.
  if (waste.largest_reusable_rect_sheet_index == sheet) {
    const __int128 x = waste.largest_reusable_rect_x;
    const __int128 y = waste.largest_reusable_rect_y;
    const __int128 right = x + static_cast<__int128>(waste.largest_reusable_rect_width);
    const __int128 top = y + static_cast<__int128>(waste.largest_reusable_rect_height);
    if (right <= kMax && top <= kMax) rect = Rect{x, right, y, top};
  }
  // The keys and pointers refer into `layout`, which outlives this map, so no strings or boxes are
  // copied.
  std::unordered_map<std::string_view, const BoundingBox*> bounds;
  for (const IrregularPartAnalysis& a : layout.analysis.parts)
    if (a.sheet_index == sheet) bounds[a.part_instance_id] = &a.bounds;
  const auto abs128 = [](__int128 v) { return v < 0 ? -v : v; };
  std::vector<std::tuple<__int128, std::int64_t, std::int64_t, std::size_t>> keys;
  keys.reserve(placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const PolygonPlacement& pl = placements[i];
    __int128 primary = 0;
    const auto b = bounds.find(pl.part_instance_id);
    if (rect && b != bounds.end()) {
      const BoundingBox& box = *b->second;
      // Measures the gap between a side of the rectangle and the facing side of the part's box.
      // For side 0 with the rectangle's left at 100, a part ending at 95 gets 5 and one ending at
      // 40 gets 60, so the first is taken earlier. The position along the other axis isn't
      // considered.
      switch (d) {
        case 0: primary = abs128(static_cast<__int128>(box.max_x) - rect->left); break;
        case 1: primary = abs128(static_cast<__int128>(box.min_x) - rect->right); break;
        case 2: primary = abs128(static_cast<__int128>(box.max_y) - rect->bottom); break;
        default: primary = abs128(static_cast<__int128>(box.min_y) - rect->top); break;
      }
    } else {
      const __int128 x = pl.translation.x;
      const __int128 y = pl.translation.y;
      // Without a rectangle or box, directions 0 and 1 take the smallest x or y first, 2 and 3 the
      // largest. For direction 2, x = 80 becomes -80 and sorts before -50. The numbering differs
      // from the rectangle case, where 1 is the right side.
      primary = d == 0 ? x : d == 1 ? y : d == 2 ? -x : -y;
    }
    // Equal keys are ordered by x, then y, then list position, so the choice of eight is the same
    // on every run.
    keys.emplace_back(primary, pl.translation.x, pl.translation.y, i);
  }
  std::sort(keys.begin(), keys.end());
  std::unordered_set<std::string> out;
  for (std::size_t k = 0; k < keys.size() && k < 8; ++k) out.insert(placements[std::get<3>(keys[k])].part_instance_id);
  return out;
}

// The chosen sheets become a project of their own in which each one is a separate bin type that
// carries its fixed parts. After the construction, every placement is matched to an old instance
// id, by exact position for fixed parts and by type for freed ones, and put back into the copied
// layout.
std::optional<IrregularNativeState> build_native_sub_instance(const IrregularNativeProblem& p,
                                                              const EvaluatedIrregularLayout& layout,
                                                              const std::vector<u64>& chosen, std::int32_t mode,
                                                              std::uint8_t budget_class) {
  if (native_problem_should_stop(p)) return std::nullopt;
  const SheetList& sheets = layout.result.sheets;
  std::unordered_map<std::string, u64> counts;
  for (u64 c : chosen) {
    if (c >= sheets.size()) return std::nullopt;
    for (const PolygonPlacement& pl : sheets[c].placements) ++counts[pl.part_type_id];
  }
  IrregularNestingProject sub = p.project();
  std::erase_if(sub.parts, [&](const IrregularPartType& t) { return !counts.contains(t.id); });
  // The indices refer to the reduced part list, so they are taken after the unused types have been
  // erased; the fixed items below name their type by this index.
  std::unordered_map<std::string, u64> part_index;
  for (u64 i = 0; i < sub.parts.size(); ++i) {
    sub.parts[i].quantity = static_cast<std::uint32_t>(counts.at(sub.parts[i].id));
    part_index.emplace(sub.parts[i].id, i);
  }
  if (sub.stock.empty()) return std::nullopt;
  // Limits the construction to as many sheets as were chosen, so the layout can't grow.
  sub.stock.front().available_quantity = static_cast<std::uint32_t>(chosen.size());
  std::optional<nlohmann::json> document = build_native_instance_json(sub);
  if (!document) return std::nullopt;
  // Copied out before bin_types is replaced, since every chosen sheet's entry is made from this
  // template.
  const nlohmann::json bin_template = (*document)["bin_types"][0];
  const Margins margins = sub.stock.front().margins;
  constexpr auto kMax = static_cast<u64>(std::numeric_limits<std::int64_t>::max());
  // The margins are cast to signed 64 bits for the subtraction below, so larger values are refused
  // here.
  if (margins.left > kMax || margins.top > kMax) return std::nullopt;

  using Position = std::tuple<std::string, std::uint16_t, std::int64_t, std::int64_t>;
  IdLists free_instances;
  // The key doesn't name the sheet. Two chosen sheets with the same part type at the same place
  // share an entry, which then lists both ids.
  std::map<Position, std::vector<std::string>> fixed_positions;
  nlohmann::json bin_types = nlohmann::json::array();
  // The bin types are appended in the order of `chosen`; the merge relies on this when it reads a
  // used bin index as a position in `chosen`.
  for (u64 c : chosen) {
    std::optional<std::unordered_set<std::string>> frontier = frontier_part_ids(layout, c, mode);
    if (!frontier) return std::nullopt;
    std::vector<NativeFixedItem> fixed;
    for (const PolygonPlacement& pl : sheets[c].placements) {
      if (frontier->contains(pl.part_instance_id)) {
        free_instances[pl.part_type_id].push_back(pl.part_instance_id);
        continue;
      }
      const u64 type = part_index.at(pl.part_type_id);
      const auto& orientations = sub.parts[type].allowed_orientations;
      const auto spec = std::find_if(orientations.begin(), orientations.end(),
                                     [&](const OrientationSpec& o) { return o.id == pl.orientation_id; });
      if (spec == orientations.end()) return std::nullopt;
      std::int64_t x = 0;
      std::int64_t y = 0;
      // Fixed items are given relative to the margins: with a left margin of 10, a part at x = 25
      // goes in at 15. An overflow ends the rebuild.
      if (__builtin_sub_overflow(pl.translation.x, static_cast<std::int64_t>(margins.left), &x) ||
          __builtin_sub_overflow(pl.translation.y, static_cast<std::int64_t>(margins.top), &y))
        return std::nullopt;
      fixed.push_back(NativeFixedItem{type, x, y, static_cast<std::int64_t>(spec->angle_mdeg / 1000)});
      // Remembered with the original coordinates, margins included, because the finished layout is
      // looked up by its placements' translations.
      fixed_positions[Position{pl.part_type_id, pl.orientation_id, pl.translation.x, pl.translation.y}].push_back(
          pl.part_instance_id);
    }
    bin_types.push_back(native_sub_instance_bin(bin_template, fixed));
  }
  u64 freed = 0;
  for (const auto& [type, ids] : free_instances) freed += ids.size();
  // Only freed parts count, up to eight for each sheet. Eight full frontiers make 64 and pass,
  // nine make 72 and don't.
  if (freed > kMaxFreedPlacements) return std::nullopt;
  (*document)["bin_types"] = std::move(bin_types);

  NativeConstructionResult built = run_native_construction(p, sub, std::move(*document), chosen.size(), mode,
                                                           budget_class, {});
  std::optional<IrregularNativeState> best;
  for (NativeConstructionCandidate& candidate : built.candidates) {
    // The ids are used up during matching, so each candidate works on fresh copies.
    IdLists free_copy = free_instances;
    auto fixed_copy = fixed_positions;
    IrregularSolveResult copy = layout.result;
    // Only the placements are cleared. The chosen sheets keep their other fields, and the
    // remaining sheets stay as they are.
    for (u64 c : chosen) copy.sheets[c].placements.clear();
    bool ok = true;
    for (std::size_t i = 0; i < candidate.layout.sheets.size() && ok; ++i) {
      // A missing entry reads as the largest value and so fails the range test below, which drops
      // the whole candidate.
      const u64 u = i < candidate.used_bins.size() ? candidate.used_bins[i] : std::numeric_limits<u64>::max();
      if (u >= chosen.size()) {
        ok = false;
        break;
      }
      IrregularSheetLayout& target = copy.sheets[chosen[u]];
      for (PolygonPlacement& pl : candidate.layout.sheets[i].placements) {
        // The exact position is looked up first, so that a fixed part keeps its own id. Any other
        // placement takes a freed id of its type, and if neither exists the candidate is dropped.
        auto fixed_it =
            fixed_copy.find(Position{pl.part_type_id, pl.orientation_id, pl.translation.x, pl.translation.y});
        std::vector<std::string>* source = nullptr;
        if (fixed_it != fixed_copy.end() && !fixed_it->second.empty()) {
          source = &fixed_it->second;
        } else if (auto free_it = free_copy.find(pl.part_type_id);
                   free_it != free_copy.end() && !free_it->second.empty()) {
          source = &free_it->second;
        }
        if (source == nullptr) {
          ok = false;
          break;
        }
        pl.part_instance_id = std::move(source->back());
        source->pop_back();
        target.placements.push_back(std::move(pl));
      }
    }
    if (!ok) continue;
    // An id left in either map means that a freed part was not placed or a fixed one did not come
    // back at its position, so the layout can't be merged.
    if (std::any_of(free_copy.begin(), free_copy.end(), [](const auto& e) { return !e.second.empty(); }) ||
        std::any_of(fixed_copy.begin(), fixed_copy.end(), [](const auto& e) { return !e.second.empty(); }))
      continue;
    // A chosen sheet the construction didn't use is empty now. It is removed before the
    // renumbering, so that the indices have no gaps.
    retain_nonempty_bins(copy.sheets);
    // Sheets are renumbered by position; their stock instances stay, so each
    // remains a distinct instance within the stock's quantity.
    renumber(copy.sheets, false);
    if (placed_bins_eq(copy.sheets, sheets)) continue;
    std::optional<IrregularNativeState> st = native_state_from_layout(p, std::move(copy));
    if (!st) continue;
    if (better(*st, best)) best = std::move(st);
  }
  return best;
}

}  // namespace nesting::poly_refined

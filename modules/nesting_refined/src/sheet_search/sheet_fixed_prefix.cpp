// Fixed-prefix search: the cut and prefix of a sheet, the native tree search
// behind it, and the rebuilding of its complete arrangements.
#include "sheet_search/sheet_fixed_prefix.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_refill.hpp"

namespace nesting::rect_refined {
namespace {

// Counts the placements to the right of the cut, not the whole sheet: a sheet of 20 with 12 in the
// prefix leaves 8 and is searched, while 11 in the prefix leave 9 and it is refused.
constexpr std::size_t kMaxSearchedPlacements = 8;

// (item, x, y, rotated) of a native record.
using RecordKey = std::tuple<std::int32_t, std::int64_t, std::int64_t, std::uint32_t>;

// The bin is left out of the key, so a caller has to check it before a lookup.
RecordKey key_of(const NativeRectPlacement& r) { return {r.item_type, r.x, r.y, r.rotated}; }

// A type index past the end of the flip table counts as not flipped.
bool flipped(const SheetSearchProblem& problem, std::size_t type) {
  return type < problem.flips().size() && problem.flips()[type] != 0;
}

// Native position of a placement; none when it lies inside a margin or is too large.
std::optional<std::pair<std::int64_t, std::int64_t>> native_position(const Placement& p, const Margins& m) {
  // The coordinates are unsigned, so this test must come before the subtractions, which would
  // otherwise wrap to huge values.
  if (p.x < m.left || p.y < m.top) return std::nullopt;
  const std::uint64_t x = p.x - m.left;
  const std::uint64_t y = p.y - m.top;
  if (x > static_cast<std::uint64_t>(kI64Max) || y > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

}  // namespace

std::optional<NativePlacements> find_fixed_prefix(const SheetSearchProblem& problem,
                                                  const std::vector<Placement>& placements,
                                                  const std::vector<std::size_t>& active_types) {
  const Margins& margins = sheet_search_margins(problem);
  const std::uint64_t kerf = problem.layout_problem().project().kerf;
  struct Record {
    NativeRectPlacement native;
    std::int64_t right = 0;
  };
  std::vector<Record> records;
  records.reserve(placements.size());
  for (const Placement& p : placements) {
    const auto type = problem.part_type_index(p.part_type_id);
    if (!type) return std::nullopt;
    // The position in active_types is the native item number, so the caller's list must have the
    // same order as the instance's items.
    const auto found = std::find(active_types.begin(), active_types.end(), *type);
    if (found == active_types.end()) return std::nullopt;
    const auto item = static_cast<std::uint64_t>(found - active_types.begin());
    if (item > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    const auto position = native_position(p, margins);
    if (!position) return std::nullopt;
    // The right edge carries the kerf: native x 100, width 50 and kerf 4 give 154. Both additions
    // are checked, and the sum must also fit the signed native type.
    const auto right = checked_add(static_cast<std::uint64_t>(position->first), p.width);
    const auto right_kerf = right ? checked_add(*right, kerf) : std::nullopt;
    if (!right_kerf || *right_kerf > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
    NativeRectPlacement r{};
    r.bin = 0;
    r.item_type = static_cast<std::int32_t>(item);
    r.x = position->first;
    r.y = position->second;
    // The two flags cancel out: a rotated placement of a flipped type is stored as 0, an unrotated
    // one as 1.
    r.rotated = p.rotated != flipped(problem, *type) ? 1u : 0u;
    records.push_back(Record{r, static_cast<std::int64_t>(*right_kerf)});
  }

  // Left edges are the candidate cuts. Zero is left out because nothing could lie before it.
  std::vector<std::int64_t> cuts;
  for (const Record& r : records)
    if (r.native.x > 0) cuts.push_back(r.native.x);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // Going from right to left, the first clean cut has the largest prefix and so the shortest tail.
  // With spans 0 to 104, 104 to 154 and 154 to 204, the cut at 154 is tried first, crosses nothing
  // and fixes the first two records.
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    const std::int64_t cut = *it;
    // Both comparisons are strict, so a record that starts or ends (kerf included) exactly at the
    // cut does not cross it.
    const bool crossed =
        std::any_of(records.begin(), records.end(), [&](const Record& r) { return r.native.x < cut && cut < r.right; });
    if (crossed) continue;
    NativePlacements prefix;
    for (const Record& r : records)
      if (r.right <= cut) prefix.push_back(r.native);
    // An empty prefix arises when the cut is the leftmost left edge on the sheet; it would fix
    // nothing, so the scan goes on.
    if (!prefix.empty() && prefix.size() < records.size()) return prefix;
  }
  return std::nullopt;
}

std::optional<SheetSearchState> search_fixed_prefix(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                    std::size_t sheet_index, NativeRectInstance& instance,
                                                    const std::vector<std::size_t>& active_types,
                                                    const PlacementPools& pools, BudgetDeadline deadline) {
  if (!state.layout || !state.prices) return std::nullopt;
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  if (sheet_index >= plan.size()) return std::nullopt;
  const SheetLayout& sheet = plan[sheet_index];
  auto prefix = find_fixed_prefix(problem, sheet.placements, active_types);
  if (!prefix) return std::nullopt;
  // The subtraction cannot wrap, since the prefix is shorter than the sheet. This and the refusals
  // above come before the claims below, so a sheet that cannot be searched uses up neither
  // allowance nor budget.
  if (sheet.placements.size() - prefix->size() > kMaxSearchedPlacements) return std::nullopt;
  if (!claim_allowance(problem, AllowanceKind::FixedPrefix)) return std::nullopt;
  if (!consume_native_budget(problem, BudgetKind::SingleSheet, 1)) return std::nullopt;
  record_count(problem, SheetCounter::native_prefix_calls);

  auto result = run_native_fixed_prefix_search(instance, *prefix, sheet_search_request(problem, KnapsackStrategy::Automatic, SweepDirection::AlongX, SkylineGuide::Waste), deadline,
                                               problem.stop());
  if (!result) {
    record_native_failure(problem, std::move(result.error()));
    return std::nullopt;
  }
  record_count(problem, SheetCounter::native_knapsack_calls);
  record_count(problem, SheetCounter::native_knapsack_nodes, result->stats.nodes_expanded);
  record_count(problem, SheetCounter::native_callback_candidates, result->candidate_pools.size());

  // Match every prefix record to the placement it stands for.
  const Margins& margins = sheet_search_margins(problem);
  // Works on a copy of the caller's pools. Once the prefix parts are taken out, what remains is
  // exactly what the tail has to place.
  PlacementPools remaining = pools;
  std::map<RecordKey, Placement> fixed;
  for (const NativeRectPlacement& r : *prefix) {
    if (r.item_type < 0 || static_cast<std::size_t>(r.item_type) >= active_types.size()) return std::nullopt;
    const std::size_t t = active_types[static_cast<std::size_t>(r.item_type)];
    if (t >= remaining.size() || remaining[t].empty()) return std::nullopt;
    auto& pool = remaining[t];
    // Matching goes by native position and orientation, so the order inside a pool does not matter
    // and each fixed part keeps its own instance identity.
    const auto match = std::find_if(pool.begin(), pool.end(), [&](const Placement& p) {
      const auto position = native_position(p, margins);
      return position && position->first == r.x && position->second == r.y &&
             (p.rotated != flipped(problem, t)) == (r.rotated != 0);
    });
    if (match == pool.end()) return std::nullopt;
    fixed.emplace(key_of(r), *match);
    pool.erase(match);
  }

  // The candidate pools come before the final patterns. As a later plan must be strictly better to
  // replace the best one, the earliest list wins a tie.
  std::vector<const NativePlacements*> lists;
  for (const auto& candidate : result->candidate_pools) lists.push_back(&candidate);
  lists.push_back(&result->patterns);

  std::optional<SheetSearchState> best;
  for (const NativePlacements* list : lists) {
    if (list->size() != sheet.placements.size()) continue;
    // Each list uses up its own copies of the fixed placements and pools, so a rejected list
    // leaves nothing behind for the next one.
    auto fixed_left = fixed;
    PlacementPools working = remaining;
    SheetLayout rebuilt = sheet;
    rebuilt.placements.clear();
    bool ok = true;
    for (const NativeRectPlacement& r : *list) {
      // Tested before the lookup because the key does not hold the bin.
      if (r.bin != 0) {
        ok = false;
        break;
      }
      // A record equal to a prefix record gets the original placement back; any other record is
      // served from the tail's pools.
      if (auto hit = fixed_left.find(key_of(r)); hit != fixed_left.end()) {
        rebuilt.placements.push_back(std::move(hit->second));
        fixed_left.erase(hit);
        continue;
      }
      auto p = placement_from_native_record(problem, r, active_types, working);
      if (!p) {
        ok = false;
        break;
      }
      rebuilt.placements.push_back(std::move(*p));
    }
    // An arrangement counts when every record was rebuilt, every prefix placement turned up
    // unmoved and no tail part is left over. Equal length alone would not prove that the prefix
    // stayed in place.
    if (!ok || !fixed_left.empty() || !active_part_types(working).empty()) continue;
    std::vector<SheetLayout> next_plan = plan;
    next_plan[sheet_index] = std::move(rebuilt);
    auto next = evaluate_sheet_plan(problem, std::move(next_plan), *state.prices);
    if (!next) continue;
    // The plan was evaluated with the input state's prices, so the key that a later fill compares
    // before reusing prices is carried along with them.
    next->plan_key = state.plan_key;
    if (!best || compare_plan_objectives(next->objective, best->objective) > 0) best = std::move(*next);
  }
  if (!best) return std::nullopt;
  record_count(problem, SheetCounter::native_prefix_complete);
  if (compare_plan_objectives(best->objective, state.objective) > 0)
    record_count(problem, SheetCounter::native_prefix_improved);
  return best;
}

}  // namespace nesting::rect_refined

// The native problem's operator menu, move application, named-sheet
// rebuilds and seed-states hook (see moves.hpp).
#include "native/moves.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "native/evaluation.hpp"
#include "native/hook_support.hpp"
#include "native/rebuild.hpp"

namespace nesting::poly_refined {
namespace {

// Decides which operators a state offers, applies a chosen move, and runs the seed steps that
// improve a state sheet by sheet. Moves and seed steps share the same rebuild helpers, which pick
// a rebuild path by the number of placements involved. The two differ in what they accept: a move
// replaces the state whenever the result has another fingerprint, even if its objective is worse,
// while a seed step requires a strictly better objective. Work is bounded by the stop test and the
// search budget, part of which is held back as a reserve.
constexpr std::array<std::int32_t, 4> kSeedModes{16, 20, 24, 28};
constexpr u64 kExpandChildLimit = 32;

// Callers subtract in 128 bits and narrow here, so a difference too large for 64 bits sticks at
// the limit instead of wrapping to the wrong sign.
std::int64_t saturate(__int128 v) {
  constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
  constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::clamp(v, lo, hi));
}

// The operands are unsigned, so the smaller is always taken from the larger and the sign added
// afterwards: next 5 and current 8 give 3, returned as -3. Differences too large for the result
// stick at the limit of their sign.
std::int64_t wide_difference(u128 next, u128 current) {
  if (next >= current) {
    const u128 d = next - current;
    return d > static_cast<u128>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                          : static_cast<std::int64_t>(d);
  }
  const u128 d = current - next;
  return d > static_cast<u128>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::min()
                                                                        : -static_cast<std::int64_t>(d);
}

// Copies the sheets in their order. An index past the end or listed twice has no further effect.
std::vector<IrregularSheetLayout> kept_without(const SheetList& sheets, const std::vector<u64>& named) {
  std::vector<IrregularSheetLayout> kept;
  for (u64 i = 0; i < sheets.size(); ++i)
    if (std::find(named.begin(), named.end(), i) == named.end()) kept.push_back(sheets[i]);
  return kept;
}

// The best complete child of a candidate search from the move's guide.
std::optional<IrregularNativeState> expand_guide(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                                 const NativePolygonState& guide) {
  // Tested before the reservation, so a stopped solve takes no work from the budget.
  if (native_problem_should_stop(p)) return std::nullopt;
  if (!reserve_native_work(p, 0)) return std::nullopt;
  auto children = native_candidate_search(guide, native_tree_request(p.tree_request_size),
                                         static_cast<std::int32_t>(s.sheets().size()), p.stop, kExpandChildLimit);
  if (!children) {
    count_native(p, NativeCount::SearchErrors);
    return std::nullopt;
  }
  // The search's statistics are merged before the children are looked at, so they count even when
  // no child turns out to be usable.
  merge_native_search_stats(p, children->stats);
  std::optional<IrregularNativeState> best;
  // The walk goes from back to front and replaces on ties, which is what gives the front child
  // preference. Turning the direction round without making the test below strict would favour the
  // last child.
  for (auto it = children->children.rbegin(); it != children->children.rend(); ++it) {
    // Partial children are skipped before the costlier step of building a state from them.
    if (it->summary.placed_items != p.item_count) continue;
    std::optional<IrregularNativeState> next = native_state_from_search_state(p, *it);
    if (!next) continue;
    // Among equally good children the one nearest the front wins.
    if (!best || irregular_objective_cmp(best->objective, next->objective) != std::strong_ordering::greater)
      best = std::move(next);
  }
  return best;
}

}  // namespace

NativeMove rebuild_move(NativeMoveKind kind, u64 bin, std::int32_t mode, u64 priority, OperatorKind op) {
  NativeMove m;
  m.kind = kind;
  m.bin = bin;
  m.mode = mode;
  m.priority = priority;
  m.op = op;
  return m;
}

NativeMove pair_move(u64 first, u64 second, std::int32_t mode, u64 priority, OperatorKind op) {
  NativeMove m = rebuild_move(NativeMoveKind::RebuildPair, first, mode, priority, op);
  m.second_bin = second;
  return m;
}

// Both counters are read in one locked access. The comparison keeps the unsigned subtraction from
// wrapping: limit 100 and used 120 give 0, not a huge number.
u64 native_search_remaining(const IrregularNativeProblem& p) {
  return p.search_budget_.with([](const IrregularNativeProblem::Budget& b) { return b.used > b.limit ? 0 : b.limit - b.used; });
}

// The comparison is strict: with a reserve of 50, exactly 50 units left already count as spent.
bool native_budget_remains_with_reserve(const IrregularNativeProblem& p) {
  return native_search_remaining(p) > p.search_reserve;
}

std::vector<OperatorKind> irregular_native_neighbourhood(const IrregularNativeProblem& p,
                                                         const IrregularNativeState& s) {
  std::vector<OperatorKind> menu;
  // Stands before the budget test, so pool results can still be collected once only the reserve is
  // left. The entry disappears when the harvest has started and the pool is empty.
  if (!native_harvest_started(p) || !native_pool_empty(p))
    menu.push_back(OperatorKind::adapter(kNativePool));
  if (!native_budget_remains_with_reserve(p)) return menu;
  const SheetList& sheets = s.sheets();
  if (sheets.empty()) return menu;
  menu.push_back(OperatorKind::guided());
  if (find_native_price_hint(p, sheets)) menu.push_back(OperatorKind::adapter(kNativeStoredHint));
  // Small means 1 to 64 placements, so an empty sheet does not qualify. The ranges overlap: a
  // single sheet of 20 placements brings in the small-sheet entry as well as the large-sheet
  // entry, which needs more than 8.
  const auto small = [](const IrregularSheetLayout& b) { return !b.placements.empty() && b.placements.size() <= 64; };
  if (std::any_of(sheets.begin(), sheets.end(), small)) menu.push_back(OperatorKind::adapter(kNativeSmallBin));
  if (small(sheets.back())) menu.push_back(OperatorKind::adapter(kNativeLastBin));
  if (std::any_of(sheets.begin(), sheets.end(), [](const IrregularSheetLayout& b) { return b.placements.size() > 8; }))
    menu.push_back(OperatorKind::adapter(kNativeBinGroup));
  if (sheets.size() > 1) menu.push_back(OperatorKind::adapter(kNativeBinPair));
  return menu;
}

std::optional<IrregularNativeState> rebuild_named_bins(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                                       const std::vector<u64>& bins, std::int32_t mode,
                                                       std::uint8_t budget_class) {
  const SheetList& sheets = s.sheets();
  return rebuild_native_bins(p, s, kept_without(sheets, bins), sheets.size(), mode, budget_class, nullptr);
}

std::optional<IrregularNativeState> rebuild_one_bin(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                                    u64 bin, std::int32_t mode, std::uint8_t budget_class) {
  const SheetList& sheets = s.sheets();
  // The range test guards the indexing. An index past the end falls through to the rebuild of
  // named sheets, where it matches nothing and every sheet is kept.
  if (bin < sheets.size() && sheets[bin].placements.size() >= 9)
    return build_native_sub_instance(p, *s.validated, {bin}, mode, budget_class);
  return rebuild_named_bins(p, s, {bin}, mode, budget_class);
}

std::optional<IrregularNativeState> rebuild_bin_pair(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                                     u64 first, u64 second, std::int32_t mode,
                                                     std::uint8_t budget_class) {
  const SheetList& sheets = s.sheets();
  // Both indices must be below the sheet count, which is not tested here; irregular_native_expand
  // checks them before it calls. Sheets of 40 and 25 placements reach 65 and take the sub-instance
  // path.
  const u64 together = sheets[first].placements.size() + sheets[second].placements.size();
  if (together >= 65) return build_native_sub_instance(p, *s.validated, {first, second}, mode, budget_class);
  return rebuild_named_bins(p, s, {first, second}, mode, budget_class);
}

// The state is assigned only at the very end, so each early return leaves it untouched.
std::uint16_t irregular_native_expand(const IrregularNativeProblem& p, IrregularNativeState& s, const NativeMove& move) {
  const u64 n = s.sheets().size();
  std::optional<IrregularNativeState> next;
  switch (move.kind) {
    case NativeMoveKind::RebuildListed: {
      if (!move.hint) return kMoveUnchanged;
      // One index out of range rejects the whole hint, not just that sheet.
      for (u64 b : move.hint->bins)
        if (b >= n) return kMoveUnchanged;
      std::vector<u64> listed(move.hint->bins.begin(), move.hint->bins.end());
      // The sheet limit comes from the hint here, whereas the named rebuilds pass the state's
      // current sheet count.
      next = rebuild_native_bins(p, s, kept_without(s.sheets(), listed), move.hint->bin_limit, 0, 0,
                                 &*move.hint);
      break;
    }
    case NativeMoveKind::Expand:
      if (!move.guide) return kMoveUnchanged;
      next = expand_guide(p, s, *move.guide);
      break;
    case NativeMoveKind::RebuildChosen:
      // An index past the last sheet names no sheet: every sheet is kept.
      next = rebuild_named_bins(p, s, {move.bin}, move.mode, 0);
      break;
    case NativeMoveKind::RebuildSized:
      if (move.bin >= n) return kMoveUnchanged;
      next = rebuild_one_bin(p, s, move.bin, move.mode, 0);
      break;
    case NativeMoveKind::RebuildPair:
      if (move.bin >= n || move.second_bin >= n) return kMoveUnchanged;
      next = rebuild_bin_pair(p, s, move.bin, move.second_bin, move.mode, 0);
      break;
    // The sheet is the one in move.bin, so whoever builds the move must supply the last index.
    // Unlike RebuildSized, this takes the named-sheet path whatever the sheet's size.
    case NativeMoveKind::RebuildLast:
      if (move.bin >= n) return kMoveUnchanged;
      next = rebuild_named_bins(p, s, {move.bin}, move.mode, 0);
      break;
  }
  if (!next) return kMoveUnchanged;
  // A rebuild that arrives at the same fingerprint counts as no change. Objectives are not
  // compared, so judging whether the new state is worth keeping is left to the caller.
  if (irregular_native_fingerprint(*next) == irregular_native_fingerprint(s)) return kMoveUnchanged;
  s = std::move(*next);
  return kMoveReplaced;
}

// The first field that differs decides. The early 1 says only that something changed, not in which
// direction, so the sign means improvement only if the caller has compared the objectives first,
// as the seed steps do. Utilisation of 812000 against 810500 gives 1500.
std::int64_t native_objective_gain(const IrregularObjectiveSummary& next, const IrregularObjectiveSummary& current) {
  if (next.valid != current.valid || next.placed_part_count != current.placed_part_count ||
      next.material_cost_micros != current.material_cost_micros ||
      next.used_sheet_count != current.used_sheet_count)
    return 1;
  if (next.utilization_ppm != current.utilization_ppm)
    return saturate(static_cast<__int128>(next.utilization_ppm) - static_cast<__int128>(current.utilization_ppm));
  if (next.largest_reusable_rect_area_twice != current.largest_reusable_rect_area_twice)
    return wide_difference(next.largest_reusable_rect_area_twice, current.largest_reusable_rect_area_twice);
  const std::strong_ordering c = irregular_objective_cmp(next, current);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

NativeSeedResult irregular_native_seed_states(const IrregularNativeProblem& p, IrregularNativeState state,
                                              const NativeSeedStep& step) {
  NativeSeedResult out{std::move(state), {}};
  if (step.kind != OperatorKind::local() && step.kind != OperatorKind::kick()) return out;
  NativeSeedStatistics& st = out.statistics;
  for (u64 j = 0; j < step.attempts; ++j) {
    if (native_problem_should_stop(p) || !native_budget_remains_with_reserve(p)) break;
    // Counts rebuilds actually tried, not loop passes: a combination skipped as already tried uses
    // up a pass but not this limit.
    if (step.evaluation_limit && st.attempts >= *step.evaluation_limit) break;
    // Recomputed on each pass, because an accepted rebuild changes the sheets and with them their
    // order.
    const std::vector<u64> order = weak_bin_order(out.state);
    if (order.empty()) break;
    // Sheet and mode advance together with j. In round 2 at position 1 with five sheets, the first
    // pass takes entry 3 and mode 24, the next entry 4 and mode 28, and the one after wraps to
    // entry 0 and mode 16.
    const u64 bin = order[(step.round + step.position + j) % order.size()];
    const std::int32_t mode = kSeedModes[(step.round + j) % kSeedModes.size()];
    // The record includes the state's sheet keys, so once an accepted rebuild has changed them,
    // the same index and mode can be tried again.
    if (!note_tried_bin(p, out.state, bin, mode)) continue;
    st.attempts += 1;
    const SheetList& sheets = out.state.sheets();
    if (bin >= sheets.size()) {
      st.failures += 1;
      continue;
    }
    std::optional<IrregularNativeState> next = rebuild_one_bin(p, out.state, bin, mode, 0);
    // An equally good result counts as a failure, so the state does not drift between layouts of
    // the same value.
    if (!next || irregular_objective_cmp(next->objective, out.state.objective) != std::strong_ordering::greater) {
      st.failures += 1;
      continue;
    }
    // Must be computed before the move below, which overwrites the state being compared against.
    const std::int64_t gain = native_objective_gain(next->objective, out.state.objective);
    // Keeps the largest single gain, not the sum, and stays empty until a first improvement.
    st.best_gain = st.best_gain ? std::max(*st.best_gain, gain) : gain;
    st.improvements += 1;
    out.state = std::move(*next);
  }
  return out;
}

}  // namespace nesting::poly_refined

// The move proposals of the native operators (see proposals.hpp).
#include "native/proposals.hpp"

#include <algorithm>
#include <array>

#include "native/evaluation.hpp"
#include "native/perturbation.hpp"

namespace nesting::poly_refined {
namespace {

constexpr std::array<std::int32_t, 4> kQuadModes{0, 4, 8, 12};
constexpr std::array<std::int32_t, 8> kSmallBinModes{0, 4, 1, 5, 8, 12, 9, 13};
// The sequence of kSmallBinModes with 16 added to each entry, so both lists vary bits 0, 2 and 3
// in the same order.
constexpr std::array<std::int32_t, 8> kLastBinModes{16, 20, 17, 21, 24, 28, 25, 29};

}  // namespace

// Positions wrap around the end of `order`: with five entries and start 4, the scan reads
// positions 4, 0, 1 and so on.
std::optional<u64> scan_small_bin(const std::vector<u64>& order, const IrregularNativeState& s, u64 start, u64 limit) {
  // An empty order has to leave here, because the index below is taken modulo its size.
  if (order.empty()) return std::nullopt;
  const SheetList& sheets = s.sheets();
  for (u64 k = 0; k < limit; ++k) {
    const u64 bin = order[(start + k) % order.size()];
    // The bound of 64 equals kMaxFreedPlacements, above which rebuild_native_bins refuses to
    // re-pack.
    if (bin < sheets.size() && !sheets[bin].placements.empty() && sheets[bin].placements.size() <= 64) return bin;
  }
  return std::nullopt;
}

// Each operator has its own branch that appends to `out` and leaves it alone when no suitable
// sheet exists. Moves already in the list are kept.
void propose_native_moves(const IrregularNativeProblem& p, const IrregularNativeState& s, OperatorKind op,
                          const NativeBinMove* bin_move, std::vector<NativeMove>& out,
                          const refined::SeedContext& context) {
  if (native_problem_should_stop(p)) return;
  if (op == OperatorKind::adapter(kNativePool)) return;
  const u64 remaining = native_search_remaining(p);
  // Outside phase 3 the remaining budget must exceed the reserve: with a reserve of 50, a
  // remainder of 50 is already closed.
  const bool open = context.phase == 3 ? remaining > 0 : remaining > p.search_reserve;
  if (!open) return;

  if (op == OperatorKind::adapter(kNativeStoredHint)) {
    if (std::optional<NativePriceHint> hint = find_native_price_hint(p, s.sheets())) {
      NativeMove m;
      m.kind = NativeMoveKind::RebuildListed;
      m.hint = std::move(*hint);
      m.priority = 100;
      m.op = op;
      out.push_back(std::move(m));
    }
    return;
  }

  const SheetList& sheets = s.sheets();
  const u64 n = sheets.size();
  // Worker and round shift the starting point of the choices below, so different workers begin at
  // different sheets or modes. Worker 1 in round 2 takes index 3 of a list of five.
  const u64 shift = context.worker + context.round;
  const auto count = [&](u64 b) { return static_cast<u64>(sheets[b].placements.size()); };
  const std::vector<u64> order = weak_bin_order(s);
  std::optional<u64> chosen;
  // A sheet named by the caller wins if it is in range; otherwise the shift picks one from the
  // weak order.
  if (bin_move && bin_move->bin < order.size()) {
    chosen = bin_move->bin;
  } else if (!order.empty()) {
    chosen = order[shift % order.size()];
  }

  if (op == OperatorKind::adapter(kNativeBinPair)) {
    if (!chosen) return;
    // Leaving out the chosen sheet guarantees two different ones. With order 4, 1, 3 and shift 1
    // the chosen sheet is 1, the rest is 4, 3 and the partner is 3.
    std::vector<u64> rest;
    for (u64 b : order)
      if (b != *chosen) rest.push_back(b);
    if (rest.empty()) return;
    const u64 other = rest[shift % rest.size()];
    out.push_back(pair_move(*chosen, other, 0, 100, op));
    out.push_back(pair_move(*chosen, other, 8, 100, op));
    return;
  }

  if (op == OperatorKind::adapter(kNativeBinGroup)) {
    // Collects up to three sheets of more than eight parts: the chosen one, the one with the
    // largest reusable rectangle, and one from the weak order. If the first two yield nothing, the
    // loop takes two from the weak order, since `had` is still false at the first.
    std::vector<u64> group;
    const auto large = [&](u64 b) { return b < n && count(b) > 8; };
    if (chosen && bin_holds_more_than_8(1, *chosen, s.validated->result)) group.push_back(*chosen);
    const auto& rect = s.validated->analysis.waste.largest_reusable_rect_sheet_index;
    if (rect && large(*rect) && std::find(group.begin(), group.end(), *rect) == group.end()) group.push_back(*rect);
    for (u64 b : order) {
      if (!large(b) || std::find(group.begin(), group.end(), b) != group.end()) continue;
      const bool had = !group.empty();
      group.push_back(b);
      if (had) break;
    }
    // Every group member is proposed in four modes, and the first member gets the higher priority.
    for (std::size_t i = 0; i < group.size(); ++i)
      for (std::int32_t mode : kQuadModes)
        out.push_back(rebuild_move(NativeMoveKind::RebuildSized, group[i], mode, i == 0 ? 200 : 100, op));
    return;
  }

  if (op == OperatorKind::adapter(kNativeLastBin)) {
    if (n == 0) return;
    const u64 last = n - 1;
    if (count(last) < 1 || count(last) > 64) return;
    // All eight modes are proposed; the shift changes only which comes first. Shift 3 starts with
    // 21 and wraps around to 17.
    for (u64 j = 0; j < kLastBinModes.size(); ++j)
      out.push_back(rebuild_move(NativeMoveKind::RebuildLast, last, kLastBinModes[(shift + j) % 8], 100, op));
    return;
  }

  if (op.tag == static_cast<std::uint16_t>(refined::OperatorTag::Guided)) {
    if (!chosen) return;
    const u64 k = p.item_count;
    // The smallest depth irregular_native_prefix_guides accepts for a complete state: 12 for 20
    // items, 0 for eight or fewer.
    const u64 t = k > 7 ? k - 8 : 0;
    const u64 d = placements_before_bin(bin_move ? std::optional<u64>(bin_move->placements_before) : std::nullopt,
                                        s.validated->result, *chosen);
    // In these cases the prefix guides would come back empty, so the operator proposes plain
    // rebuilds of the chosen sheet instead.
    if (d < t || s.native.summary.placed_items != k) {
      for (std::int32_t mode : kQuadModes)
        out.push_back(rebuild_move(count(*chosen) > 8 ? NativeMoveKind::RebuildSized : NativeMoveKind::RebuildChosen,
                                   *chosen, mode, 100, op));
      return;
    }
    std::vector<NativePolygonState> guides = irregular_native_prefix_guides(p, s, d);
    for (std::size_t i = 0; i < guides.size(); ++i) {
      NativeMove m;
      m.kind = NativeMoveKind::Expand;
      m.guide = std::move(guides[i]);
      // Earlier guides rank higher: 10000, 9999 and so on. The cap on the index keeps the priority
      // at 1 or more.
      m.priority = 10000 - std::min<u64>(i, 9999);
      m.op = op;
      out.push_back(std::move(m));
    }
    return;
  }

  if (op == OperatorKind::adapter(kNativeSmallBin)) {
    std::optional<u64> target;
    // A chosen sheet outside 1 to 64 placements is replaced by the first fitting one in the weak
    // order. The test of n in the other branch also guards the modulo.
    if (chosen && *chosen < n && count(*chosen) >= 1 && count(*chosen) <= 64) {
      target = chosen;
    } else if (n > 0) {
      target = scan_small_bin(order, s, shift % n, n);
    }
    if (!target) return;
    for (u64 j = 0; j < kSmallBinModes.size(); ++j)
      out.push_back(rebuild_move(NativeMoveKind::RebuildChosen, *target, kSmallBinModes[(shift + j) % 8], 100, op));
  }
}

}  // namespace nesting::poly_refined

// The native perturbation step and the prefix guides (see perturbation.hpp).
#include "native/perturbation.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <unordered_set>

#include "native/moves.hpp"
#include "native/evaluation.hpp"
#include "native/hook_support.hpp"
#include "native/rebuild.hpp"
#include "nesting_irregular/metrics.hpp"

namespace nesting::poly_refined {
namespace {

// These four modes differ in bits 2 and 3, so (mode >> 2) & 3 runs through 0, 1, 2 and 3 and
// frontier_part_ids ranks the parts by a different side for each.
constexpr std::array<std::int32_t, 4> kQuadModes{0, 4, 8, 12};

// The worker's xorshift64* generator: advance, then the draw is the
// advanced state times the multiplier.
u64 advance(u64& s) {
  // The state has to start nonzero: zero shifted and xored with itself is zero again, and every
  // later draw would be 0.
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return s;
}
u64 draw(u64& s) { return advance(s) * 0x2545F4914F6CDD1DULL; }

// One more sheet: part of sheet g moves into a new sheet, and the result is
// evaluated as a layout with a fresh root state of the problem's context.
std::optional<IrregularNativeState> split_bin(const IrregularNativeProblem& p, const IrregularNativeState& s, u64 g,
                                              std::int32_t mode) {
  const SheetList& sheets = s.sheets();
  const IrregularSheetLayout& bin = sheets[g];
  const u64 n = sheets.size();
  const u64 k = bin.placements.size();
  std::unordered_set<std::string> moved;
  // A sheet of up to eight parts gives away the first half of its placements, so 7 parts move 3
  // and a single part moves none and ends the split. A larger sheet gives away the up to eight ids
  // from frontier_part_ids.
  if (k < 9) {
    for (u64 i = 0; i < k / 2; ++i) moved.insert(bin.placements[i].part_instance_id);
  } else if (auto ids = frontier_part_ids(*s.validated, g, mode)) {
    moved.insert(ids->begin(), ids->end());
  }
  if (moved.empty()) return std::nullopt;
  // Both halves start as copies so that they inherit the sheet's other fields; the placements are
  // then dealt out again in their old order.
  IrregularSheetLayout reduced = bin, opened = bin;
  reduced.placements.clear();
  opened.placements.clear();
  for (const PolygonPlacement& pl : bin.placements)
    (moved.count(pl.part_instance_id) ? opened : reduced).placements.push_back(pl);
  if (reduced.placements.empty() || opened.placements.empty()) return std::nullopt;
  // The free index found below is at most n, so this bound keeps its cast to 32 bits lossless.
  if (n >= (u64{1} << 32)) return std::nullopt;
  std::set<u64> taken;
  for (const IrregularSheetLayout& b : sheets) taken.insert(b.stock_instance_index);
  std::optional<u64> free_index;
  // The values 0 to n are n + 1 candidates and n sheets occupy at most n of them, so one is free.
  // With 0, 1 and 3 taken the new sheet gets 2.
  for (u64 v = 0; v <= n; ++v)
    if (!taken.count(v)) {
      free_index = v;
      break;
    }
  if (!free_index) return std::nullopt;
  opened.stock_instance_index = static_cast<std::uint32_t>(*free_index);
  opened.sheet_index = n;
  for (PolygonPlacement& pl : opened.placements) pl.sheet_index = n;

  IrregularSolveResult layout = s.validated->result;
  layout.sheets[g] = std::move(reduced);
  layout.sheets.push_back(std::move(opened));
  // The copied result still carries the metrics of the unsplit layout, so they are computed anew
  // before the state is made.
  auto metrics = compute_irregular_metrics(p.layout->prepared(), layout.sheets);
  if (!metrics) return std::nullopt;
  layout.metrics = std::move(*metrics);
  // The key packs the mode into the low byte and the sheet from bit 8 up, under a fixed top byte.
  // Sheet 3 with mode 8 gives 0x308 in the low part.
  const u64 key = (g << 8) | static_cast<u64>(static_cast<std::uint32_t>(mode)) | (u64{0xC6} << 56);
  return native_state_from_split(p, std::move(layout), key);
}

}  // namespace

// Cuts the state's construction back to `depth` placements, lets the frontier search extend that
// prefix, and returns the resulting states that differ from the step the state itself took next.
std::vector<NativePolygonState> irregular_native_prefix_guides(const IrregularNativeProblem& p,
                                                               const IrregularNativeState& s, u64 depth) {
  if (native_problem_should_stop(p)) return {};
  const u64 placed = s.native.summary.placed_items;
  if (placed != p.item_count) return {};
  // Accepts the last eight depths of a complete state: with 20 placed that is 12 to 19, with 5
  // placed 0 to 4. The ternary keeps the unsigned subtraction from wrapping.
  if (depth >= placed || depth < (placed > 8 ? placed - 8 : 0)) return {};
  auto base = native_state_prefix(s.native, depth);
  if (!base) return {};
  const SheetList& sheets = s.sheets();
  // Counts the placements on all sheets but the last. The loop tests i + 1 < size because size - 1
  // would wrap on an empty list.
  u64 before_last = 0;
  for (u64 i = 0; i + 1 < sheets.size(); ++i) before_last += sheets[i].placements.size();
  if (depth >= before_last) {
    // A prefix that reaches into the last sheet gets guide 2 or 3, the low bit being bit 3 of the
    // state's mode: mode 8 gives 3, mode 0 gives 2. If no guided state comes back, the plain
    // prefix is used.
    const auto guide = static_cast<std::uint32_t>(((s.native.mode >> 3) & 1) | 2);
    if (auto guided = native_state_with_guide(*base, guide)) base = std::move(*guided);
  }
  const auto own = native_state_prefix(s.native, depth + 1);
  // The claim comes after the checks of state and depth, so a request they turn down makes no
  // claim.
  if (!claim_native_frontier(p)) return {};
  const std::vector<NativePolygonState> layer{*base};
  auto children = run_native_frontier_search(layer, static_cast<std::int32_t>(sheets.size()),
                                             std::numeric_limits<u64>::max());
  if (!children) return {};
  std::vector<NativePolygonState> out;
  for (NativePolygonState& c : *children) {
    // The child that equals the state's own next step would lead back along the known
    // construction. When that step can't be rebuilt, nothing is filtered.
    if (own && same_summary(c.summary, own->summary)) continue;
    out.push_back(std::move(c));
  }
  return out;
}

NativeStepResult irregular_native_step(const IrregularNativeProblem& p, IrregularNativeState state, u64 steps,
                                       u64& rng) {
  // The state moves into the result at once, and `current` below refers to it, so every accepted
  // change is already in place whenever the loop breaks.
  NativeStepResult out{std::move(state), 0, 0};
  const u64 count = std::max<u64>(steps, 1);
  for (u64 step = 0; step < count; ++step) {
    if (native_problem_should_stop(p)) break;
    if (native_search_remaining(p) == 0) break;
    IrregularNativeState& current = out.state;
    const u64 placed = current.native.summary.placed_items;
    if (placed == p.item_count) {
      // The depth is drawn from all placements though the guides accept just the last eight. With
      // 100 placed, about 8 draws in 100 pass that check; the others get an empty list and go on
      // to the sheet changes below.
      const u64 depth = placed >= 2 ? draw(rng) % placed : 0;
      std::vector<NativePolygonState> guides = irregular_native_prefix_guides(p, current, depth);
      if (!guides.empty()) {
        // The expansion works on a copy, so a move that fails or yields the same sheets leaves the
        // current state as it was, and the step goes on to a split or rebuild.
        IrregularNativeState copy = current;
        const NativePolygonState& guide = guides.size() == 1 ? guides.front() : guides[draw(rng) % guides.size()];
        NativeMove move;
        move.kind = NativeMoveKind::Expand;
        move.guide = guide;
        if (irregular_native_expand(p, copy, move) == kMoveReplaced &&
            sorted_bin_keys(copy) != sorted_bin_keys(current)) {
          current = std::move(copy);
          out.accepted += 1;
          continue;
        }
      }
    }
    const u64 n = current.sheets().size();
    if (n == 0) {
      out.unchanged += 1;
      break;
    }
    const u64 g = n == 1 ? 0 : draw(rng) % n;
    // Takes the low two bits of the advanced state itself, without the multiplier. The order and
    // number of generator calls decide what a given `rng` value produces, so moving one changes
    // every later choice.
    const std::int32_t mode = kQuadModes[advance(rng) & 3];
    std::optional<u64> second;
    if (n >= 2 && advance(rng) % 2 == 0) {
      // The offset 1 + e runs from 1 to n - 1, so the second sheet is never g. With n = 5, g = 3
      // and e = 1 it is (3 + 1 + 1) % 5 = 0.
      const u64 e = n > 2 ? draw(rng) % (n - 1) : 0;
      second = (g + 1 + e) % n;
    }
    std::optional<IrregularNativeState> next;
    if (draw(rng) % 3 == 0) {
      const SheetList& sheets = current.sheets();
      // Reads the first stock entry, so the project must have one. A split adds a sheet and is
      // tried only below the available quantity; an unset quantity sets no bound.
      const auto& limit = p.layout->project().stock.front().available_quantity;
      if (sheets[g].placements.size() >= 2 && !(limit && n >= *limit)) next = split_bin(p, current, g, mode);
    }
    // The changes form a chain of fallbacks: a failed or skipped split leads to the pair rebuild
    // if a second sheet was drawn, and a failed pair to the rebuild of g alone.
    if (!next && second) next = rebuild_bin_pair(p, current, g, *second, mode, 0);
    if (!next) next = rebuild_one_bin(p, current, g, mode, 0);
    // The sorted keys are compared, so the same sheets in another order count as unchanged. The
    // objective plays no part here.
    if (next && sorted_bin_keys(*next) != sorted_bin_keys(current)) {
      current = std::move(*next);
      out.accepted += 1;
    } else {
      out.unchanged += 1;
    }
  }
  return out;
}

}  // namespace nesting::poly_refined

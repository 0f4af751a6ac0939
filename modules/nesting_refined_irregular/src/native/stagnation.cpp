// The native stagnation-phase hooks (see stagnation.hpp).
#include "native/stagnation.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "native/evaluation.hpp"
#include "native/hook_support.hpp"
#include "native/rebuild.hpp"

namespace nesting::poly_refined {
namespace {

// Compares against the maximum minus b, because a + b could already have wrapped before a test.
u64 saturating_add(u64 a, u64 b) { return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b; }

// The 2 here and the 1 below are the same numbers that the rework and rebuild paths of this file
// pass on as their budget class.
bool rework_spent(const IrregularNativeProblem& p) { return native_work_exhausted(p, 2); }
bool rebuild_spent(const IrregularNativeProblem& p) { return native_work_exhausted(p, 1); }

u64 count_of(const NativeBinKeyCounts& counts, const NativeBinKey& k) {
  const auto it = counts.find(k);
  return it == counts.end() ? 0 : it->second;
}

std::map<std::string, u64> type_counts(const IrregularSheetLayout& bin) {
  std::map<std::string, u64> counts;
  for (const PolygonPlacement& pl : bin.placements) counts[pl.part_type_id] += 1;
  return counts;
}

}  // namespace

// Carries one foreign sheet into `w`: some of w's sheets are taken out, `bin` is added, and the
// parts that are then missing are re-packed. Two choices of sheets to take out are tried and the
// better result is returned.
std::optional<IrregularNativeState> rework_native_bins(const IrregularNativeProblem& p, const IrregularNativeState& w,
                                                       const IrregularSheetLayout& bin, const NativeBinKeyCounts& k,
                                                       std::int32_t mode) {
  if (bin.placements.empty()) return std::nullopt;
  const SheetList& sheets = w.sheets();
  // Protected sheets: one W sheet per committed count.
  NativeBinKeyCounts left = k;
  std::vector<bool> protect(sheets.size(), false);
  for (u64 i = 0; i < sheets.size(); ++i) {
    // Each match uses up one count, so a key committed twice protects two equal sheets and a third
    // stays removable.
    const auto it = left.find(native_bin_key(sheets[i]));
    if (it != left.end() && it->second > 0) {
      it->second -= 1;
      protect[i] = true;
    }
  }
  // A count left over means that `w` no longer holds a committed sheet, so there is nothing to
  // protect it with.
  for (const auto& [key, count] : left)
    if (count > 0) return std::nullopt;

  // Removal set 1: a greedy cover of the sheet's part types.
  std::map<std::string, u64> need = type_counts(bin);
  std::vector<u64> cover_set;
  std::vector<bool> chosen(sheets.size(), false);
  const auto remaining_need = [&] {
    for (const auto& [type, n] : need)
      if (n > 0) return true;
    return false;
  };
  // Each round takes the sheet that covers most of the open need; ties go to the sheet with fewer
  // placements, then to the lower index. For a need of 3 A and 1 B, a sheet with 2 A and 1 B
  // covers 3 and is taken before one with 2 A. Every pick lowers the need, so the loop ends.
  while (remaining_need()) {
    std::optional<u64> pick;
    u64 pick_cover = 0;
    for (u64 i = 0; i < sheets.size(); ++i) {
      if (protect[i] || chosen[i]) continue;
      u64 cover = 0;
      for (const auto& [type, n] : type_counts(sheets[i])) {
        const auto it = need.find(type);
        if (it != need.end()) cover += std::min(n, it->second);
      }
      if (cover == 0) continue;
      const bool better = !pick || cover > pick_cover ||
                          (cover == pick_cover && sheets[i].placements.size() < sheets[*pick].placements.size());
      if (better) {
        pick = i;
        pick_cover = cover;
      }
    }
    if (!pick) return std::nullopt;
    chosen[*pick] = true;
    cover_set.push_back(*pick);
    for (const auto& [type, n] : type_counts(sheets[*pick])) {
      const auto it = need.find(type);
      if (it != need.end()) it->second -= std::min(n, it->second);
    }
  }
  // The binary search below needs ascending indices, and so does the comparison with holder_set,
  // which is built in ascending order.
  std::sort(cover_set.begin(), cover_set.end());

  // Removal set 2: every unprotected sheet that holds one of the sheet's instances.
  std::unordered_set<std::string> ids;
  for (const PolygonPlacement& pl : bin.placements) ids.insert(pl.part_instance_id);
  std::vector<u64> holder_set;
  for (u64 i = 0; i < sheets.size(); ++i) {
    if (protect[i]) continue;
    if (std::any_of(sheets[i].placements.begin(), sheets[i].placements.end(),
                    [&](const PolygonPlacement& pl) { return ids.count(pl.part_instance_id) != 0; }))
      holder_set.push_back(i);
  }

  // The cover set goes by part type, so a kept sheet can still hold an instance of `bin`;
  // rebuild_native_bins then refuses the duplicate. The holder set goes by instance and takes out
  // the unprotected sheets with such ids.
  std::vector<std::vector<u64>> removal_sets{cover_set};
  if (!holder_set.empty() && holder_set != cover_set) removal_sets.push_back(holder_set);
  std::optional<IrregularNativeState> best;
  for (const std::vector<u64>& removed : removal_sets) {
    std::vector<IrregularSheetLayout> kept;
    for (u64 i = 0; i < sheets.size(); ++i)
      if (!std::binary_search(removed.begin(), removed.end(), i)) kept.push_back(sheets[i]);
    kept.push_back(bin);
    // The limit is w's present sheet count. With 6 sheets and 2 taken out, 4 + 1 are kept and one
    // sheet is left for the missing parts. With just one taken out none is left, so it succeeds
    // only if no parts are missing.
    std::optional<IrregularNativeState> next = rebuild_native_bins(p, w, std::move(kept), sheets.size(), mode, 2, nullptr);
    if (!next) continue;
    if (!best || irregular_objective_cmp(next->objective, best->objective) == std::strong_ordering::greater)
      best = std::move(next);
  }
  return best;
}

// Moves a working copy towards the reference one sheet at a time. Each success becomes the base of
// the next, so the appended candidates form a path from `s` towards `reference`.
bool irregular_native_rework_candidates(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                        const IrregularNativeState& reference, const NativeReworkParams& params,
                                        std::vector<NativeStagnationCandidate>& out) {
  if (params.wanted == 0 || rework_spent(p)) return true;
  // The cap counts from what the list already holds, and the sum saturates so that a huge `wanted`
  // can't wrap.
  const u64 cap = saturating_add(out.size(), params.wanted);
  IrregularNativeState w = s;
  NativeBinKeyCounts visited, committed;
  u64 accepted = 0;
  for (const IrregularSheetLayout& bin : reference.sheets()) {
    if (out.size() >= cap || accepted >= std::max<u64>(params.rework_limit, 1)) break;
    if (native_problem_should_stop(p) || rework_spent(p)) break;
    const NativeBinKey key = native_bin_key(bin);
    // Counts how often this key has come up in the reference. If it comes up twice and `w` holds
    // one such sheet, the first visit commits that one and the second tries to bring in another.
    const u64 c = ++visited[key];
    u64 present = 0;
    for (const IrregularSheetLayout& mine : w.sheets())
      if (native_bin_key(mine) == key) present += 1;
    if (present >= c) {
      committed[key] = c;
      continue;
    }
    // Alternates between modes 0 and 8 with the number of accepted reworks, so a failed attempt
    // doesn't change the mode.
    const std::int32_t mode = static_cast<std::int32_t>((accepted << 3) & 8);
    std::optional<IrregularNativeState> next = rework_native_bins(p, w, bin, committed, mode);
    // A sheet that can't be carried over is left out, and the walk goes on from the unchanged `w`.
    if (!next || next->sheets() == w.sheets()) continue;
    w = std::move(*next);
    committed[key] = c;
    // Stores a copy, since `w` is still needed as the base for the next sheet.
    out.push_back(NativeStagnationCandidate{w, OperatorKind::adapter(kNativeSmallBin), 4});
    accepted += 1;
  }
  return true;
}

bool irregular_native_rebuild_candidates(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                         const NativeRebuildParams& params,
                                         std::vector<NativeStagnationCandidate>& out) {
  if (params.wanted == 0 || native_problem_should_stop(p) || rebuild_spent(p)) return true;
  const std::vector<u64> order = weak_bin_order(s);
  // The group has at least two sheets if the order has that many: a group size of 0 is read as 2,
  // while a single sheet gives a selection of one and skips the group rebuild.
  const u64 size = std::min<u64>(std::max<u64>(params.group_size, 2), order.size());
  const std::vector<u64> selection(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(size));
  // Starting with the fingerprint of `s` drops results equal to the input as well as repeats.
  std::unordered_set<u64> seen{irregular_native_fingerprint(s)};
  const u64 cap = saturating_add(out.size(), params.wanted);
  const SheetList& sheets = s.sheets();
  const auto halted = [&] { return out.size() >= cap || native_problem_should_stop(p) || rebuild_spent(p); };
  const auto offer = [&](std::optional<IrregularNativeState> next, std::uint16_t index) {
    if (!next || !seen.insert(irregular_native_fingerprint(*next)).second) return;
    out.push_back(NativeStagnationCandidate{std::move(*next), OperatorKind::adapter(index), 2});
  };
  // Two passes are enough, because the mode below has just two values. Rotation 1 gives mode 8
  // first, then 0.
  const u64 passes = std::min<u64>(params.wanted, 2);
  for (u64 j = 0; j < passes; ++j) {
    const std::int32_t mode = static_cast<std::int32_t>(((params.rotation + j) & 1) << 3);
    if (halted()) break;
    if (params.group_rebuilds && selection.size() >= 2) {
      // From 65 parts on, one more than kMaxFreedPlacements, the group is re-solved with most
      // parts fixed. Two sheets of 40 and 30 parts go this way, two of 30 each to the named
      // rebuild.
      u64 together = 0;
      for (u64 b : selection) together += sheets[b].placements.size();
      offer(together >= 65 ? build_native_sub_instance(p, *s.validated, selection, mode, 1)
                           : rebuild_named_bins(p, s, selection, mode, 1),
            kNativeBinPair);
    }
    if (halted()) break;
    // Up to eight parts are freed from a sheet, so with nine or more at least one stays fixed. The
    // first such sheet in the weak order is taken.
    const auto large = std::find_if(selection.begin(), selection.end(),
                                    [&](u64 b) { return sheets[b].placements.size() >= 9; });
    if (large != selection.end()) offer(build_native_sub_instance(p, *s.validated, {*large}, mode, 1), kNativeBinGroup);
  }
  return true;
}

// Sums the placements on sheets that have no equal partner in the other state. If both share a
// sheet of 5, and one also has a sheet of 3 and the other a sheet of 4, the distance is 3 + 4 = 7;
// equal sets of sheets give 0.
u64 irregular_native_distance(const IrregularNativeState& a, const IrregularNativeState& b) {
  NativeBinKeyCounts counts;
  std::map<NativeBinKey, u64> sizes;
  for (const IrregularSheetLayout& bin : b.sheets()) {
    NativeBinKey key = native_bin_key(bin);
    // Has to come before the next line, which moves the key away.
    sizes[key] = bin.placements.size();
    counts[std::move(key)] += 1;
  }
  u64 d = 0;
  for (const IrregularSheetLayout& bin : a.sheets()) {
    const auto it = counts.find(native_bin_key(bin));
    if (it != counts.end() && it->second > 0) {
      it->second -= 1;
    } else {
      d = saturating_add(d, bin.placements.size());
    }
  }
  // What is left in `counts` are b's sheets without a partner in `a`; a key left twice adds its
  // size twice.
  for (const auto& [key, m] : counts)
    for (u64 i = 0; i < m; ++i) d = saturating_add(d, sizes[key]);
  return d;
}

// Tries each sheet of the partner that `s` lacks, every time starting from `s` itself, so the
// candidates don't build on each other. The result tells whether one was added.
bool irregular_native_recombine(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                const IrregularNativeState& partner, const NativeRecombineParams& params,
                                std::vector<NativeStagnationCandidate>& out) {
  if (params.wanted == 0 || rework_spent(p)) return false;
  const u64 cap = saturating_add(out.size(), params.wanted);
  NativeBinKeyCounts mine;
  for (const IrregularSheetLayout& bin : s.sheets()) mine[native_bin_key(bin)] += 1;
  std::unordered_set<u64> seen{irregular_native_fingerprint(s)};
  bool any = false;
  u64 tried = 0;
  for (const IrregularSheetLayout& bin : partner.sheets()) {
    if (out.size() >= cap || native_problem_should_stop(p) || rework_spent(p)) break;
    const NativeBinKey key = native_bin_key(bin);
    if (count_of(mine, key) > 0) {
      // Each equal sheet of `s` matches one partner sheet. If the partner holds it twice and `s`
      // once, the second is tried as new.
      mine[key] -= 1;
      continue;
    }
    // Counts attempts, not successes, so the mode goes 0, 8, 0 even when a rework fails.
    const std::int32_t mode = static_cast<std::int32_t>((tried++ << 3) & 8);
    // With no committed counts, no sheet of `s` is protected and all of them may be taken out.
    std::optional<IrregularNativeState> next = rework_native_bins(p, s, bin, {}, mode);
    if (!next || !seen.insert(irregular_native_fingerprint(*next)).second) continue;
    out.push_back(NativeStagnationCandidate{std::move(*next), OperatorKind::adapter(kNativeSmallBin), 3});
    any = true;
  }
  return any;
}

}  // namespace nesting::poly_refined

// Shared pieces of the native hooks (see hook_support.hpp).
#include "native/hook_support.hpp"

#include <algorithm>
#include <cstring>

namespace nesting::poly_refined {

// Small building blocks for code that makes or compares native states. Two of them work from a
// state's sheet keys: one sorts the keys so that sheet order drops out of a comparison, the other
// remembers which rebuilds were already tried. The other functions cut a search state back to a
// depth, compare summaries, and turn a finished layout into a state by publishing, validating and
// scoring it in that order.
std::vector<NativeBinKey> sorted_bin_keys(const IrregularNativeState& s) {
  std::vector<NativeBinKey> keys = collect_native_bin_keys(s);
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

bool note_tried_bin(const IrregularNativeProblem& p, const IrregularNativeState& s, u64 bin, std::int32_t mode) {
  NativeTriedBinKey key{collect_native_bin_keys(s), bin, mode};
  // The guard lives to the end of the function, so lookup, emptying and insertion happen as one
  // step and two threads cannot both be told that the same key is new.
  auto tried = p.tried_bins_.lock();
  if (tried->count(key)) return false;
  // Emptying also forgets earlier combinations, which then count as untried again.
  if (tried->size() > 255) tried->clear();
  tried->insert(std::move(key));
  return true;
}

NativeOutcome<NativePolygonState> native_state_prefix(const NativePolygonState& state, u64 depth) {
  // The depth is narrowed to 32 bits on the next line, so a larger value is refused here.
  if (!state.handle() || depth > static_cast<u64>(INT32_MAX)) return std::unexpected(std::string("invalid native prefix"));
  return wrap_native_polygon_state(polygon_state_prefix(state.handle(), static_cast<std::int32_t>(depth)), state.mode);
}

bool same_summary(const NativeStateSummary& a, const NativeStateSummary& b) {
  return a.placed_items == b.placed_items && a.bins == b.bins && a.inserted_item_type == b.inserted_item_type &&
         a.variant == b.variant && std::memcmp(a.reserved, b.reserved, sizeof a.reserved) == 0 && a.x == b.x &&
         a.y == b.y;
}

std::optional<IrregularNativeState> native_state_from_split(const IrregularNativeProblem& p,
                                                            IrregularSolveResult layout, u64 history_key) {
  // Publishing comes first and is not undone: the layout stays published even when a later step
  // returns nothing.
  std::optional<IrregularLayoutState> published = publish_irregular_candidate(*p.layout, layout);
  if (!published) return std::nullopt;
  auto validated = evaluated_layout_or_infeasible(*p.layout, *published);
  if (!validated) return std::nullopt;
  const IrregularObjectiveSummary objective = irregular_layout_evaluate(*p.layout, *published)->summary;
  count_native(p, NativeCount::StatesBuilt);
  auto root = native_root_state(p.context, 0);
  if (!root) return std::nullopt;
  return IrregularNativeState{std::move(*published), objective, std::move(*root), std::move(*validated),
                              std::make_shared<const std::vector<u64>>(std::vector<u64>{history_key})};
}

}  // namespace nesting::poly_refined

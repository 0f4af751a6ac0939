// Native states and their keys (see native_state.hpp).
#include "native/native_state.hpp"

#include <algorithm>
#include <bit>
#include <map>

#include "nesting_common/siphash.hpp"

namespace nesting::poly_refined {

namespace {

// Clears the top byte of a hash so that a tag can be ORed in: 0xD1 marks a content key and 0xD2 a
// sheet key, so keys of different kinds cannot be equal even if their low 56 bits are.
constexpr u64 kLowMask = 0x00FFFFFFFFFFFFFFULL;

// The item count goes in before the items, which keeps the end of one key apart from the start of
// the next when several share a stream. Field order and widths are part of every hash built on
// this.
void write_key(SipHasher13& h, const NativeBinKey& key) {
  h.write_text(key.stock_type_id);
  h.write_u64(key.width);
  h.write_u64(key.height);
  h.write_u64(key.items.size());
  for (const NativeBinKeyItem& item : key.items) {
    h.write_text(item.part_type_id);
    h.write_u16(item.orientation_id);
    h.write_u64(static_cast<u64>(item.x));
    h.write_u64(static_cast<u64>(item.y));
  }
}

}  // namespace

NativeBinKey native_bin_key(const IrregularSheetLayout& sheet) {
  NativeBinKey key{sheet.stock_type_id, sheet.width, sheet.height, {}};
  key.items.reserve(sheet.placements.size());
  for (const PolygonPlacement& pl : sheet.placements)
    key.items.push_back({pl.part_type_id, pl.orientation_id, pl.translation.x, pl.translation.y});
  // Sorting makes the key independent of the order in which the parts were placed; identical items
  // stay as duplicates.
  std::stable_sort(key.items.begin(), key.items.end());
  return key;
}

std::vector<NativeBinKey> collect_native_bin_keys(const IrregularNativeState& state) {
  std::vector<NativeBinKey> keys;
  keys.reserve(state.sheets().size());
  for (const IrregularSheetLayout& sheet : state.sheets()) keys.push_back(native_bin_key(sheet));
  return keys;
}

u64 native_bin_key_hash(const NativeBinKey& key) {
  SipHasher13 h;
  write_key(h, key);
  return h.finish();
}

// Sensitive to the order of the keys: a caller that wants sheet order ignored must sort them
// first, as the placement signature does.
u64 irregular_native_state_hash(const std::vector<NativeBinKey>& keys) {
  SipHasher13 h;
  h.write_u64(keys.size());
  for (const NativeBinKey& key : keys) write_key(h, key);
  return h.finish() & kLowMask;
}

u64 irregular_native_placement_signature(const IrregularNativeState& state) {
  std::vector<NativeBinKey> keys = collect_native_bin_keys(state);
  std::stable_sort(keys.begin(), keys.end());
  return irregular_native_state_hash(keys);
}

u64 irregular_native_fingerprint(const IrregularNativeState& state) {
  const u64 s = irregular_native_placement_signature(state);
  // The item count is sign-extended from 32 bits, the mode zero-extended. With mode 0 the product
  // vanishes; mode 1 puts 0x9E into the top byte, so a fingerprint, unlike the signature, does not
  // keep that byte clear.
  const auto n = static_cast<u64>(static_cast<std::int64_t>(static_cast<std::int32_t>(state.native.summary.placed_items)));
  const auto m = static_cast<u64>(static_cast<std::uint32_t>(state.native.mode));
  return s ^ std::rotl(n, 37) ^ (m * 0x9E3779B97F4A7C15ULL);
}

u64 native_bin_content_key(const std::vector<PolygonPlacement>& placements) {
  // The views point into the strings of `placements`, which outlive the map. Types A, B, A hash as
  // 2, (A, 2), (B, 1) in whatever order they were placed.
  std::map<std::string_view, u64> counts;  // bytewise order, a proper prefix first
  for (const PolygonPlacement& pl : placements) ++counts[pl.part_type_id];
  SipHasher13 h;
  h.write_u64(counts.size());
  for (const auto& [type, count] : counts) {
    h.write_text(type);
    h.write_u64(count);
  }
  return (h.finish() & kLowMask) | 0xD100000000000000ULL;
}

// `out` is appended to, not cleared. With k sheets, sheet i has its content key at offset i and
// its sheet key at k + i; 3 sheets and 4 history keys add 3 + 3 + 4 + 1 = 11.
void irregular_native_learning_context(const IrregularNativeState& state, std::vector<u64>& out) {
  const SheetList& sheets = state.sheets();
  for (const IrregularSheetLayout& sheet : sheets) out.push_back(native_bin_content_key(sheet.placements));
  for (const IrregularSheetLayout& sheet : sheets)
    out.push_back((native_bin_key_hash(native_bin_key(sheet)) & kLowMask) | 0xD200000000000000ULL);
  // The history may be null and then adds nothing, whereas `validated` must be set because
  // `sheets()` dereferences it.
  if (state.history) out.insert(out.end(), state.history->begin(), state.history->end());
  out.push_back(static_cast<u64>(static_cast<std::uint32_t>(state.native.mode)) | 0xC100000000000000ULL);
}

// The layout is copied field by field, so a field added to it stays at its default in clones until
// it is copied here too. `validated` and `history` point to the same const objects in both states.
IrregularNativeState irregular_native_clone_state(const IrregularNativeState& state) {
  IrregularNativeState copy;
  copy.layout.placed_sheets = state.layout.placed_sheets;
  copy.layout.publication_tag = state.layout.publication_tag;
  copy.layout.order = state.layout.order;
  copy.layout.orientation_orders = state.layout.orientation_orders;
  copy.layout.stock_order = state.layout.stock_order;
  copy.objective = state.objective;
  copy.native = state.native;
  copy.validated = state.validated;
  copy.history = state.history;
  return copy;
}

u64 hash_placed_bins_key(const SheetList& sheets, u64 k0, u64 k1) {
  SipHasher13 h(k0, k1);
  write_placed_sheets(h, sheets);
  return h.finish();
}

bool insert_placed_bins_key(PlacedBinsSet& set, const SheetList& sheets) { return !set.insert(sheets).second; }

// An index past the last sheet adds nothing and a repeated one counts again: with sheets of 3 and
// 5 placements, bins {1, 1, 7} give 10.
u64 native_bin_item_total(const std::vector<u64>& bins, const IrregularSolveResult& layout) {
  u64 total = 0;
  for (u64 b : bins)
    if (b < layout.sheets.size()) total += layout.sheets[b].placements.size();
  return total;
}

std::vector<u64> residual_sheet_indices(const IrregularSolveResult& layout,
                                        const std::unordered_set<std::string>& ids) {
  std::vector<u64> out;
  for (u64 i = 0; i < layout.sheets.size(); ++i) {
    const auto& placements = layout.sheets[i].placements;
    // `none_of` holds for an empty range, which is why empty sheets are listed.
    if (std::none_of(placements.begin(), placements.end(),
                     [&](const PolygonPlacement& pl) { return ids.contains(pl.part_instance_id); }))
      out.push_back(i);
  }
  return out;
}

// Later sheets move down, so indices taken before, such as those from `residual_sheet_indices`, no
// longer match afterwards.
void retain_nonempty_bins(SheetList& sheets) {
  std::erase_if(sheets, [](const IrregularSheetLayout& s) { return s.placements.empty(); });
}

}  // namespace nesting::poly_refined

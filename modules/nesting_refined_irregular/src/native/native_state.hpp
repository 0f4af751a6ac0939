// The state the native problem searches, and its identities: a complete,
// validated polygon layout together with the native search state that
// produced it. Sheets are identified by what is cut (stock, size, part types,
// orientations and positions), never by instance ids or numbering, so two
// states cut the same way share their signature. Every key is SipHash-1-3
// under the zero key over a fixed byte stream, so keys agree across threads
// and runs. Also the equality, hash and copy helpers of placed-sheet lists
// that the native caches and seen sets share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "layout/layout_problem.hpp"
#include "native/bindings.hpp"

namespace nesting::poly_refined {

struct IrregularNativeState {
  IrregularLayoutState layout;           // the layout state of the same placement
  IrregularObjectiveSummary objective;   // copied when the state is built
  NativePolygonState native;             // shared search state, summary and mode
  std::shared_ptr<const EvaluatedIrregularLayout> validated;  // never null in a built state
  std::shared_ptr<const std::vector<u64>> history;            // learning keys of how it was made

  const SheetList& sheets() const { return validated->result.sheets; }
};

struct NativeBinKeyItem {
  std::string part_type_id;
  std::uint16_t orientation_id = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  auto operator<=>(const NativeBinKeyItem&) const = default;
  bool operator==(const NativeBinKeyItem&) const = default;
};

struct NativeBinKey {
  std::string stock_type_id;
  u64 width = 0;
  u64 height = 0;
  std::vector<NativeBinKeyItem> items;  // sorted
  auto operator<=>(const NativeBinKey&) const = default;
  bool operator==(const NativeBinKey&) const = default;
};

NativeBinKey native_bin_key(const IrregularSheetLayout& sheet);
std::vector<NativeBinKey> collect_native_bin_keys(const IrregularNativeState& state);
// The key's hash stream, unmasked (no count prefix).
u64 native_bin_key_hash(const NativeBinKey& key);
// Count, then every key's stream; the top byte cleared.
u64 irregular_native_state_hash(const std::vector<NativeBinKey>& keys);
u64 irregular_native_placement_signature(const IrregularNativeState& state);
u64 irregular_native_fingerprint(const IrregularNativeState& state);
// Which part types a sheet holds and how many of each; top byte 0xD1.
u64 native_bin_content_key(const std::vector<PolygonPlacement>& placements);
// Appends 2k + h + 1 keys: content keys (0xD1), sheet keys (0xD2), the
// history, and the mode (0xC1).
void irregular_native_learning_context(const IrregularNativeState& state, std::vector<u64>& out);
// The three sequences copied, everything else shared or copied plainly.
IrregularNativeState irregular_native_clone_state(const IrregularNativeState& state);

// ---- Placed-sheet lists ----

// SipHash-1-3 (keys k0, k1) over the number of sheets and every field of
// every sheet and placement.
u64 hash_placed_bins_key(const SheetList& sheets, u64 k0 = 0, u64 k1 = 0);
inline bool placed_bins_eq(const SheetList& a, const SheetList& b) { return a == b; }
struct PlacedBinsHash {
  std::size_t operator()(const SheetList& sheets) const { return hash_placed_bins_key(sheets); }
};
using PlacedBinsSet = std::unordered_set<SheetList, PlacedBinsHash>;
// True when an equal list was already present; inserts a copy otherwise.
bool insert_placed_bins_key(PlacedBinsSet& set, const SheetList& sheets);

// The sum of the placement counts of the listed sheets (each index below
// the number of sheets).
u64 native_bin_item_total(const std::vector<u64>& bins, const IrregularSolveResult& layout);
// The sheets none of whose placements is in `ids`, in order (empty sheets
// always; every sheet for an empty set).
std::vector<u64> residual_sheet_indices(const IrregularSolveResult& layout,
                                        const std::unordered_set<std::string>& ids);
// Removes sheets without placements, keeping the order.
void retain_nonempty_bins(SheetList& sheets);

}  // namespace nesting::poly_refined

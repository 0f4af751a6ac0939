// The state of the sheet search and the identities it is known by. A state
// is a validated sheet plan (a finished layout) together with the layout
// state that reproduces it, its objective, the part prices that the native
// fills use as profits and the key of the fill that produced it. Sheets and
// whole plans are identified by SipHash-1-3 signatures (both keys zero) that
// ignore part identities and sheet order, so that plans which only relabel
// identical parts or reorder sheets count as one. Everything here is a pure
// function of its arguments: nothing blocks, nothing fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nesting_refined/layout_state.hpp"
#include "nesting_refined/objective.hpp"
#include "refined_engine/operator_keys.hpp"

namespace nesting::rect_refined {

using SharedPrices = std::shared_ptr<const std::vector<double>>;

// The identity of one native sheet fill request: what it had to place, which
// sheets it emptied, which it kept and how many it could open.
struct SheetPlanKey {
  std::vector<std::uint32_t> part_counts;             // per part type of the layout problem
  std::vector<std::uint64_t> removed_sheets;          // ascending sheet positions
  std::vector<std::uint64_t> kept_sheet_signatures;   // in plan order
  std::uint64_t sheets_to_fill = 0;
  bool operator==(const SheetPlanKey&) const = default;
};

struct SheetSearchState {
  LayoutState layout_state;              // reproduces `layout` when decoded by the layout problem
  std::optional<SheetPlanKey> plan_key;  // the fill behind the state, when one is known
  LayoutObjective objective;
  SharedCandidate layout;                // validated; shared read-only between copies
  SharedPrices prices;                   // one per part type; shared read-only between copies
};

// Copies the layout state, plan key and objective; shares layout and prices.
SheetSearchState sheet_search_clone_state(const SheetSearchState& state);

// Signature of one sheet's content: the sorted (type, x, y, width, height,
// rotated) tuples of its placements. Part instance ids, labels, order ids and
// the sheet's own fields take no part.
std::uint64_t sheet_signature(const std::vector<Placement>& placements);

// The sheet signatures of a plan, sorted ascending.
std::vector<std::uint64_t> plan_signature(const std::vector<SheetLayout>& sheets);

// Which part types and how many of each a sheet holds; top byte 0xD1.
std::uint64_t sheet_content_key(const std::vector<Placement>& placements);

// The key of one operator action; counts of 4 and more are one class; top byte 0xD2.
std::uint64_t sheet_action_key(refined::OperatorKind kind, std::uint8_t action_class, std::uint8_t flag,
                               std::uint64_t size, std::uint64_t count);

// The hash of the state's plan signature: equal for plans that differ only in
// sheet order or part identities. A state without a layout counts as a plan
// without sheets.
std::uint64_t sheet_search_fingerprint(const SheetSearchState& state);

// Appends the content key of every sheet, then the signature of every sheet, in plan order.
void sheet_search_collect_sheet_keys(const SheetSearchState& state, std::vector<std::uint64_t>& keys);

// The number of a's placements on sheets that b does not hold (matched by
// signature, each of b's sheets used once). Not symmetric; always present.
std::optional<std::uint64_t> sheet_search_distance(const SheetSearchState& a, const SheetSearchState& b);

// True only when a is strictly better in the total order of layout objectives.
bool sheet_search_objective_cmp(const LayoutObjective& a, const LayoutObjective& b);

}  // namespace nesting::rect_refined

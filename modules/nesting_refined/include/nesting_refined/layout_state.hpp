// The genome of the Refined rectangle search: a layout state is a part order
// with per-part rotation flags and placement directives, a stock preference
// order and a decoder; a state may also carry fixed placed sheets (an
// imported layout or the result of a geometry move), which are then its
// layout. States are plain values; the placed sheets are shared read-only
// between copies. A CandidateLayout is a finished rectangle result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting::rect_refined {

using CandidateLayout = SolveResultWire;
using SharedCandidate = std::shared_ptr<const CandidateLayout>;
using SharedSheets = std::shared_ptr<const std::vector<SheetLayout>>;

enum class Side : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

enum class DirectiveKind : std::uint8_t { None = 0, Sheet = 1, Gap = 2, Adjacent = 3 };

// A hint to the decoder for one part. Sheet uses `sheet`; Gap uses `sheet`,
// `gap_id`, `x` and `y`; Adjacent uses `partner` (a part index) and `side`.
// Two directives are equal when their kinds and that kind's fields are equal.
struct PlacementDirective {
  DirectiveKind kind = DirectiveKind::None;
  Side side = Side::Left;
  std::uint64_t sheet = 0;
  std::uint64_t partner = 0;
  std::uint64_t gap_id = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;

  static PlacementDirective none() { return {}; }
  static PlacementDirective on_sheet(std::uint64_t sheet);
  static PlacementDirective in_gap(std::uint64_t sheet, std::uint64_t gap_id, std::uint64_t x, std::uint64_t y);
  static PlacementDirective adjacent(std::uint64_t partner, Side side);

  friend bool operator==(const PlacementDirective& a, const PlacementDirective& b);
};

// The 64-bit code of a directive, shared by the state's identities:
// 0 for none; sheet | 2^60 for Sheet; rotl(sheet,41) ^ rotl(gap_id,7) ^
// rotl(x,17) ^ rotl(y,29) ^ 2^61 for Gap; (partner << 3) | side | 3*2^60 for Adjacent.
std::uint64_t directive_code(const PlacementDirective& d);

struct LayoutState {
  std::vector<std::uint64_t> order;        // part indices in decoding order
  std::vector<std::uint8_t> rotations;     // per part index: 1 = turned by 90 degrees
  std::vector<std::uint64_t> stock_order;  // stock type indices, preferred first
  std::vector<PlacementDirective> directives;  // per part index
  SharedSheets physical_layout;            // when present, the state's layout
  DecoderKind decoder = DecoderKind::MaxRectsBssf;

  // Equal in every field; the physical layouts by content.
  friend bool operator==(const LayoutState& a, const LayoutState& b);
};

// A hash consistent with full equality (the state's fingerprint).
struct LayoutStateHash {
  std::size_t operator()(const LayoutState& s) const noexcept;
};

// A hash of one placed sheet consistent with full equality.
struct SheetLayoutHash {
  std::size_t operator()(const SheetLayout& s) const noexcept;
};

// Copies the lists and shares the physical layout; the copy equals the source.
LayoutState layout_problem_clone_state(const LayoutState& state);

}  // namespace nesting::rect_refined

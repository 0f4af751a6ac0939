// The move vocabulary of the layout problem: sequence moves (changes of a
// state's order, rotations, stock preference, directives and decoder),
// sheet-plan moves carried by a Geometry sequence move, the construction
// choice of a rebuild, neighbourhood candidates, and the canonical text form
// of every move. The text form is binding: the local search hashes it and
// the guided selection breaks ties with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "nesting_core/instances.hpp"
#include "nesting_refined/layout_state.hpp"

namespace nesting::rect_refined {

enum class Axis : std::uint8_t { Horizontal = 0, Vertical = 1 };

// How a rebuild constructs: axis is a plain number, not an Axis.
struct ConstructionChoice {
  std::uint8_t axis = 0;
  bool patterns = false;
  std::uint64_t beam_width = 0;
  bool reduce_sheets = false;
  bool operator==(const ConstructionChoice&) const = default;
};

// Sheet-plan moves. Their axis is a plain byte whose text is the number.
namespace plan {
struct Rebuild {
  std::uint64_t suffix = 0;
  ConstructionChoice choice;
  bool operator==(const Rebuild&) const = default;
};
struct Compact {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  bool operator==(const Compact&) const = default;
};
struct Repack {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  bool operator==(const Repack&) const = default;
};
struct FreeStrip {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  bool operator==(const FreeStrip&) const = default;
};
struct Evacuate {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  bool operator==(const Evacuate&) const = default;
};
struct Insert {
  std::uint64_t part = 0;
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  bool operator==(const Insert&) const = default;
};
}  // namespace plan

// Tag order: Rebuild 0, Compact 1, Repack 2, FreeStrip 3, Evacuate 4, Insert 5.
using SheetPlanMove = std::variant<plan::Rebuild, plan::Compact, plan::Repack, plan::FreeStrip, plan::Evacuate,
                                   plan::Insert>;

// Sequence moves; positions and indices are u64, `anchor` an optional part index.
namespace seq {
struct Geometry {
  SheetPlanMove plan;
  bool operator==(const Geometry&) const = default;
};
struct Swap {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  bool operator==(const Swap&) const = default;
};
struct Relocate {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool operator==(const Relocate&) const = default;
};
struct RelocateBlock {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t to = 0;
  bool operator==(const RelocateBlock&) const = default;
};
struct ToggleRotation {
  std::uint64_t part = 0;
  bool operator==(const ToggleRotation&) const = default;
};
struct Reverse {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  bool operator==(const Reverse&) const = default;
};
struct ChangeDecoder {
  DecoderKind decoder = DecoderKind::MaxRectsBssf;
  bool operator==(const ChangeDecoder&) const = default;
};
struct SwapStockPreference {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  bool operator==(const SwapStockPreference&) const = default;
};
struct PlaceAdjacent {
  std::uint64_t part = 0;
  std::uint64_t partner = 0;
  bool before = false;
  Side side = Side::Left;
  bool operator==(const PlaceAdjacent&) const = default;
};
struct TargetGap {
  std::uint64_t part = 0;
  std::uint64_t target_sheet = 0;
  std::uint64_t gap_id = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool rotated = false;
  std::optional<std::uint64_t> anchor;
  bool operator==(const TargetGap&) const = default;
};
struct EjectFromSheet {
  std::uint64_t part = 0;
  std::uint64_t weak_sheet = 0;
  std::uint64_t target_sheet = 0;
  std::optional<std::uint64_t> anchor;
  bool operator==(const EjectFromSheet&) const = default;
};
struct AlignCut {
  std::uint64_t part = 0;
  std::uint64_t partner = 0;
  Axis axis = Axis::Horizontal;
  bool operator==(const AlignCut&) const = default;
};
struct RelocateContactBlock {
  std::uint64_t anchor = 0;
  std::uint64_t partner = 0;
  std::uint64_t before_part = 0;
  bool operator==(const RelocateContactBlock&) const = default;
};
struct EjectionChain {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint64_t target_sheet = 0;
  std::optional<std::uint64_t> anchor;
  bool operator==(const EjectionChain&) const = default;
};
struct ClearDirective {
  std::uint64_t part = 0;
  bool operator==(const ClearDirective&) const = default;
};
}  // namespace seq

// Variant index = the move's kind number (Geometry 0 ... ClearDirective 14).
using SequenceMove =
    std::variant<seq::Geometry, seq::Swap, seq::Relocate, seq::RelocateBlock, seq::ToggleRotation, seq::Reverse,
                 seq::ChangeDecoder, seq::SwapStockPreference, seq::PlaceAdjacent, seq::TargetGap,
                 seq::EjectFromSheet, seq::AlignCut, seq::RelocateContactBlock, seq::EjectionChain,
                 seq::ClearDirective>;

// A move with its ranking data: priority (larger is more promising) and a
// source tag (16-bit operator kind and 16-bit argument; guided generators
// put a move class 0..6 in its first byte).
struct MoveCandidate {
  SequenceMove move;
  std::int64_t priority = 0;
  std::uint32_t source = 0;
  bool operator==(const MoveCandidate&) const = default;
};

enum class CandidateKind : std::uint8_t {
  ContactPair = 0,
  GapFit = 1,
  SheetEjection = 2,
  CutAlignment = 3,
  StockChoice = 4,
  Fallback = 5,
};

// One place where the neighbourhood may act. `flag` is the axis of a contact
// or the fallback reason (0 weak sheet, 1 sheet opening, 2 gap pressure);
// `target` is the partner part (ContactPair, CutAlignment), the stock type
// index (StockChoice) or a second index of the candidate.
struct NeighbourhoodCandidate {
  CandidateKind kind = CandidateKind::ContactPair;
  std::uint8_t flag = 0;
  std::uint16_t measure_a = 0;
  std::uint16_t measure_b = 0;
  std::uint64_t part = 0;
  std::uint64_t target = 0;
  std::int64_t weight = 0;
  bool operator==(const NeighbourhoodCandidate&) const = default;
};

// Value names: "Left".."Bottom", "Horizontal"/"Vertical",
// "MaxRectsBssf"/"SkylineBottomLeft"/"GuillotineBssf".
const char* side_name(Side side);
const char* axis_name(Axis axis);
const char* decoder_kind_name(DecoderKind kind);

// Canonical text forms, e.g. "Swap { left: 3, right: 7 }",
// "Geometry(Compact { sheet: 0, axis: 1 })",
// "TargetGap { part: 4, target_sheet: 1, gap_id: 2, x: 0, y: 350, rotated: false, anchor: Some(9) }".
std::string format_sheet_plan_move(const SheetPlanMove& move);
std::string format_sequence_move(const SequenceMove& move);
std::string format_construction_choice(const ConstructionChoice& choice);

}  // namespace nesting::rect_refined

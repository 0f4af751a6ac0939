// Names and canonical text forms of the move vocabulary.
#include "layout/moves.hpp"

#include <string>
#include <type_traits>

namespace nesting::rect_refined {
namespace {

// Builds "Name { a: 1, b: 2 }" (or "Name" for a kind without fields).
class Fields {
 public:
  explicit Fields(const char* name) : text_(name) {}
  // The first call opens the brace and later calls write a comma, so the order of the calls is the
  // order of the fields in the text. The value goes in as it is, without quotes, which lets a
  // finished text form be nested as a field.
  Fields& add(const char* name, const std::string& value) {
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_ += name;
    text_ += ": ";
    text_ += value;
    return *this;
  }
  // The 64-bit parameter widens the byte-sized axis fields, so an axis of 1 prints as the digit 1.
  Fields& num(const char* name, std::uint64_t v) { return add(name, std::to_string(v)); }
  // Booleans need this method because num would take them as integers and print 1 or 0.
  Fields& flag(const char* name, bool v) { return add(name, v ? "true" : "false"); }
  // Keeps a missing value apart from index 0: the first prints None, the second Some(0).
  Fields& opt(const char* name, const std::optional<std::uint64_t>& v) {
    return add(name, v ? "Some(" + std::to_string(*v) + ")" : std::string("None"));
  }
  // Closes the brace only if add opened one. It builds a new string and leaves text_ unchanged.
  std::string done() { return first_ ? text_ : text_ + " }"; }

 private:
  std::string text_;
  // True until the first add. It selects the separator there and tells done whether a brace is
  // open.
  bool first_ = true;
};

}  // namespace

const char* side_name(Side side) {
  switch (side) {
    case Side::Left: return "Left";
    case Side::Right: return "Right";
    case Side::Top: return "Top";
    case Side::Bottom: return "Bottom";
  }
  // Reached only for a value outside the four cases above, which then reads as Left.
  return "Left";
}

// A value other than Vertical prints as Horizontal.
const char* axis_name(Axis axis) { return axis == Axis::Vertical ? "Vertical" : "Horizontal"; }

const char* decoder_kind_name(DecoderKind kind) {
  switch (kind) {
    case DecoderKind::MaxRectsBssf: return "MaxRectsBssf";
    case DecoderKind::SkylineBottomLeft: return "SkylineBottomLeft";
    case DecoderKind::GuillotineBssf: return "GuillotineBssf";
  }
  // A value outside the three cases takes the name of the first decoder kind.
  return "MaxRectsBssf";
}

// The names and the order of these calls are part of the text that gets hashed and compared, so
// reordering them changes results. A default choice gives "ConstructionChoice { axis: 0, patterns:
// false, beam_width: 0, reduce_sheets: false }".
std::string format_construction_choice(const ConstructionChoice& c) {
  return Fields("ConstructionChoice")
      .num("axis", c.axis)
      .flag("patterns", c.patterns)
      .num("beam_width", c.beam_width)
      .flag("reduce_sheets", c.reduce_sheets)
      .done();
}

std::string format_sheet_plan_move(const SheetPlanMove& move) {
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, plan::Rebuild>) {
          // The choice is nested as complete text, so the result reads "Rebuild { suffix: 2,
          // choice: ConstructionChoice { ... } }".
          return Fields("Rebuild").num("suffix", m.suffix).add("choice", format_construction_choice(m.choice)).done();
        } else if constexpr (std::is_same_v<T, plan::Insert>) {
          return Fields("Insert").num("part", m.part).num("sheet", m.sheet).num("axis", m.axis).done();
        } else {
          // The four remaining kinds have the same two fields and differ in name alone. The last
          // name catches whatever the tests before it leave, so a new alternative with a sheet and
          // an axis needs its own test here.
          const char* name = std::is_same_v<T, plan::Compact>  ? "Compact"
                             : std::is_same_v<T, plan::Repack> ? "Repack"
                             : std::is_same_v<T, plan::FreeStrip> ? "FreeStrip"
                                                                   : "Evacuate";
          return Fields(name).num("sheet", m.sheet).num("axis", m.axis).done();
        }
      },
      move);
}

std::string format_sequence_move(const SequenceMove& move) {
  // The branch is picked at compile time for each alternative, so a branch may read fields that
  // the other move types lack.
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, seq::Geometry>) {
          // The wrapped plan stands in parentheses without a field name, unlike the braces of the
          // other kinds.
          return "Geometry(" + format_sheet_plan_move(m.plan) + ")";
        } else if constexpr (std::is_same_v<T, seq::Swap>) {
          return Fields("Swap").num("left", m.left).num("right", m.right).done();
        } else if constexpr (std::is_same_v<T, seq::Relocate>) {
          return Fields("Relocate").num("from", m.from).num("to", m.to).done();
        } else if constexpr (std::is_same_v<T, seq::RelocateBlock>) {
          return Fields("RelocateBlock").num("start", m.start).num("length", m.length).num("to", m.to).done();
        } else if constexpr (std::is_same_v<T, seq::ToggleRotation>) {
          return Fields("ToggleRotation").num("part", m.part).done();
        } else if constexpr (std::is_same_v<T, seq::Reverse>) {
          return Fields("Reverse").num("start", m.start).num("end", m.end).done();
        } else if constexpr (std::is_same_v<T, seq::ChangeDecoder>) {
          return Fields("ChangeDecoder").add("decoder", decoder_kind_name(m.decoder)).done();
        } else if constexpr (std::is_same_v<T, seq::SwapStockPreference>) {
          return Fields("SwapStockPreference").num("left", m.left).num("right", m.right).done();
        } else if constexpr (std::is_same_v<T, seq::PlaceAdjacent>) {
          return Fields("PlaceAdjacent")
              .num("part", m.part)
              .num("partner", m.partner)
              .flag("before", m.before)
              .add("side", side_name(m.side))
              .done();
        } else if constexpr (std::is_same_v<T, seq::TargetGap>) {
          return Fields("TargetGap")
              .num("part", m.part)
              .num("target_sheet", m.target_sheet)
              .num("gap_id", m.gap_id)
              .num("x", m.x)
              .num("y", m.y)
              .flag("rotated", m.rotated)
              .opt("anchor", m.anchor)
              .done();
        } else if constexpr (std::is_same_v<T, seq::EjectFromSheet>) {
          return Fields("EjectFromSheet")
              .num("part", m.part)
              .num("weak_sheet", m.weak_sheet)
              .num("target_sheet", m.target_sheet)
              .opt("anchor", m.anchor)
              .done();
        } else if constexpr (std::is_same_v<T, seq::AlignCut>) {
          // This axis is an Axis value and prints as a word, whereas the axis of a sheet-plan move
          // prints as a number.
          return Fields("AlignCut").num("part", m.part).num("partner", m.partner).add("axis", axis_name(m.axis)).done();
        } else if constexpr (std::is_same_v<T, seq::RelocateContactBlock>) {
          return Fields("RelocateContactBlock")
              .num("anchor", m.anchor)
              .num("partner", m.partner)
              .num("before_part", m.before_part)
              .done();
        } else if constexpr (std::is_same_v<T, seq::EjectionChain>) {
          return Fields("EjectionChain")
              .num("first", m.first)
              .num("second", m.second)
              .num("target_sheet", m.target_sheet)
              .opt("anchor", m.anchor)
              .done();
        } else {
          // Makes the chain exhaustive: a new alternative of SequenceMove fails to compile until
          // it gets its own branch above.
          static_assert(std::is_same_v<T, seq::ClearDirective>);
          return Fields("ClearDirective").num("part", m.part).done();
        }
      },
      move);
}

}  // namespace nesting::rect_refined

// What every piece of rectangle decoding shares: part instances expanded
// from the part types, their default order, the orientations an instance may
// take on a stock type, placement directives, decode items, decoder kinds,
// free rectangles and the decoder error with its display texts.
#pragma once

#include "nesting_common/text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

// One copy of a part type; id is "{part type id}#{n}", n counted from 1.
struct PartInstance {
  std::string id;
  std::string part_type_id;
  std::string label;  // the part type's label, or its id when the label is empty
  std::optional<std::string> material_id;
  std::optional<std::string> order_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool rotation_allowed = false;
  GrainDirection grain_direction = GrainDirection::None;
  bool operator==(const PartInstance&) const = default;
};

struct Orientation {
  std::uint64_t width = 0;   // as placed
  std::uint64_t height = 0;
  bool rotated = false;
  bool operator==(const Orientation&) const = default;
};

enum class RotationChoice : std::uint8_t { Upright = 0, Rotated = 1, Free = 2 };
enum class AdjacencySide : std::uint8_t { BeforeX = 0, AfterX = 1, BeforeY = 2, AfterY = 3 };

struct NoDirective {
  bool operator==(const NoDirective&) const = default;
};
struct PreferSheet {
  std::uint64_t sheet_index = 0;
  bool operator==(const PreferSheet&) const = default;
};
struct TargetPosition {
  std::uint64_t sheet_index = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool operator==(const TargetPosition&) const = default;
};
struct AdjacentTo {
  std::string anchor;  // a part instance id
  AdjacencySide side = AdjacencySide::BeforeX;
  bool operator==(const AdjacentTo&) const = default;
};
// A preference that ranks candidate places; it never forbids one.
using PlacementDirective = std::variant<NoDirective, PreferSheet, TargetPosition, AdjacentTo>;

struct DecodeItem {
  PartInstance instance;
  PlacementDirective directive;
  RotationChoice rotation = RotationChoice::Free;
  bool operator==(const DecodeItem&) const = default;
};

enum class DecoderKind : std::uint8_t { MaxRectsBssf = 0, SkylineBottomLeft = 1, GuillotineBssf = 2 };

// True for the three kinds above; any other value of the byte names no decoder.
constexpr bool is_known_decoder_kind(DecoderKind kind) {
  return kind == DecoderKind::MaxRectsBssf || kind == DecoderKind::SkylineBottomLeft ||
         kind == DecoderKind::GuillotineBssf;
}

// "maxrects_bssf", "skyline_bottom_left" or "guillotine_bssf".
const char* decoder_id(DecoderKind kind);

struct FreeRect {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const FreeRect&) const = default;
};

struct DecoderError {
  enum class Kind : std::uint8_t { InvalidProject, InvalidPackingProgram, Unplaceable, Overflow, InvalidLayout };
  Kind kind = Kind::InvalidProject;
  std::vector<std::string> messages;  // InvalidProject, InvalidPackingProgram, InvalidLayout
  std::string detail;                 // Unplaceable: the instance id; Overflow: the context
  // Set only on the cooperative stop, which reads like a packing-program
  // error ("decoder stopped before completion") but is no fault of the input.
  bool stopped = false;
  bool operator==(const DecoderError&) const = default;

  static DecoderError invalid_project(std::vector<std::string> messages);
  static DecoderError invalid_packing_program(std::vector<std::string> messages);
  static DecoderError unplaceable(std::string instance_id);
  static DecoderError overflow(std::string context);
  static DecoderError invalid_layout(std::vector<std::string> messages);
  // The stop error: InvalidPackingProgram "decoder stopped before completion", marked stopped.
  static DecoderError stop();
};

// The single message of the stop error.
inline constexpr const char* kDecoderStoppedMessage = "decoder stopped before completion";

// True for the error of a cooperative stop (stop flag or deadline), false for
// every error about the input, whatever its text.
inline bool is_stop(const DecoderError& error) { return error.stopped; }

// The variant's template filled with its payload; lists joined with "; ".
std::string describe(const DecoderError& error);


// Every part type in project order expanded into its instances.
std::vector<PartInstance> expand_part_instances(const NestingProjectWire& project);

// The instances in default decoder order (area, longer side, shorter side
// descending; part type id, instance id ascending), each with NoDirective and Free.
std::vector<DecodeItem> ordered_part_instances(const NestingProjectWire& project);

// The orientations the instance may take on the stock type under the rotation
// choice, after the material and grain filters; possibly empty.
std::vector<Orientation> orientation_candidates(const PartInstance& instance, const StockSheetType& stock,
                                                RotationChoice choice);

}  // namespace nesting

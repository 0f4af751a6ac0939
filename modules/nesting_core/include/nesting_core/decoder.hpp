// Rectangle decoding, the entry of every caller: decode a project's part
// instances in default order, or a packing program with a stock order and
// placement directives, with one of the three decoders (MaxRects BSSF, Skyline
// Bottom Left, Guillotine BSSF). Each entry takes either the project, which it
// validates and prepares for this one call, or a project prepared once by
// prepare_nesting_project for many calls; both give the same results.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_core/prepared.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

using DecodeResult = std::expected<SolveResultWire, DecoderError>;

// Stock type indices (positions in the project's stock list), preferred first.
using StockOrder = std::vector<std::uint64_t>;

// Placement directives by part instance id; instances without an entry get NoDirective.
using DirectiveMap = std::unordered_map<std::string, PlacementDirective>;

// One instance of a packing program: the full instance and whether it is placed turned.
struct ProgramEntry {
  PartInstance instance;
  bool rotated = false;
  bool operator==(const ProgramEntry&) const = default;
};

// Decodes the project's instances in default order with the selected decoder.
// A kind outside DecoderKind is refused (InvalidPackingProgram "unknown decoder kind {}").
[[nodiscard]] DecodeResult decode_rectangles(const NestingProjectWire& project, DecoderKind kind);
[[nodiscard]] DecodeResult decode_rectangles(const PreparedNestingProject& prepared, DecoderKind kind);

// Checks the decoder kind, the stock order and the program, then decodes the
// program's items in its order with the selected decoder, preferring stock
// types by the order.
[[nodiscard]] DecodeResult decode_rectangles_ordered(const NestingProjectWire& project, DecoderKind kind,
                                                     const std::vector<ProgramEntry>& program,
                                                     const StockOrder& stock_order, const DirectiveMap& directives);
[[nodiscard]] DecodeResult decode_rectangles_ordered(const PreparedNestingProject& prepared, DecoderKind kind,
                                                     const std::vector<ProgramEntry>& program,
                                                     const StockOrder& stock_order, const DirectiveMap& directives);

// One entry of a packing program of a prepared project given by position:
// the instance at that position of prepared.instances() and whether it is
// placed turned.
struct ProgramPosition {
  std::uint32_t position = 0;
  bool rotated = false;
};

// decode_rectangles_ordered of a prepared project with the program given by
// positions and the directives by position (one per instance, or none at
// all): the same result, without copying every instance and looking each one
// up by its id. A program that is not a permutation of the instances, or
// that turns an instance that may not turn, gets the same messages as there.
[[nodiscard]] DecodeResult decode_rectangles_by_position(const PreparedNestingProject& prepared, DecoderKind kind,
                                                         const std::vector<ProgramPosition>& program,
                                                         const StockOrder& stock_order,
                                                         const std::vector<PlacementDirective>& directives);

}  // namespace nesting

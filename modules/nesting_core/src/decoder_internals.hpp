// The steps and pieces of rectangle decoding below its public entries: the
// stock-order and packing-program checks, the finishing step, directive
// ranks, and each decoder with its per-sheet choice and free-space update.
// Only the decoding sources and the module's tests include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/decode_resume.hpp"
#include "nesting_core/decoder.hpp"

namespace nesting {

// ---- Driver ---------------------------------------------------------------

// The number of open sheets from which a decode looks up the sheets that can
// take a part in a fit index instead of trying every open sheet. Below it the
// index costs more than it saves; the choice is the same either way.
inline constexpr std::size_t kFitIndexFromSheets = 64;

// decode_rectangles_ordered with the fit index used from the given number of
// open sheets (0: always; SIZE_MAX: never, every open sheet is tried).
[[nodiscard]] DecodeResult decode_rectangles_ordered_with_fit_index_from(
    const NestingProjectWire& project, DecoderKind kind, const std::vector<ProgramEntry>& program,
    const StockOrder& stock_order, const DirectiveMap& directives, std::size_t fit_index_from);

// decode_rectangles_resuming with the fit index used from the given number
// of open sheets.
ResumedDecode decode_rectangles_resuming_with_fit_index_from(const PreparedNestingProject& prepared,
                                                             DecoderKind kind,
                                                             const std::vector<ProgramPosition>& program,
                                                             const StockOrder& stock_order,
                                                             const std::vector<PlacementDirective>& directives,
                                                             std::span<const SharedDecodeTrail> earlier,
                                                             std::size_t fit_index_from);

// Every problem of a stock order against stock_count stock types; empty when it
// is a permutation of 0 .. stock_count - 1.
std::vector<std::string> check_stock_order(std::uint64_t stock_count, const StockOrder& stock_order);

// Turns a packing program into decode items (Rotated or Upright, with the
// directive of each instance), or InvalidPackingProgram with every message.
[[nodiscard]] std::expected<std::vector<DecodeItem>, DecoderError> resolve_packing_program(
    const NestingProjectWire& project, const std::vector<ProgramEntry>& program, const DirectiveMap& directives);

// Builds cut plans and metrics for the decoded sheets and returns the result
// only when the independent validator accepts it (else InvalidLayout). A
// sheet with a known plan (`known`, by sheet; null or absent: none) takes a
// copy of it: the caller vouches that the plan was built from an equal sheet.
[[nodiscard]] DecodeResult finish_layout(const PreparedNestingProject& prepared, std::string_view decoder_id,
                                         std::vector<SheetLayout> sheets,
                                         const std::vector<const SheetCutPlan*>& known = {});

// Rank (0 best, 1, 2) of a candidate corner (x, y) with placed size (w, h) on
// sheet sheet_index whose placements so far are given, against a directive.
std::uint8_t directive_rank(const PlacementDirective& directive, std::uint64_t sheet_index,
                            const std::vector<Placement>& sheet_placements, std::uint64_t x, std::uint64_t y,
                            std::uint64_t w, std::uint64_t h, std::uint64_t kerf);

// ---- MaxRects BSSF and Guillotine BSSF --------------------------------------

// An open sheet with a free list; the free rectangles carry the kerf allowance.
struct FreeListSheet {
  SheetLayout sheet;
  std::vector<FreeRect> free_rects;
};

// The best free rectangle of one sheet for one instance.
struct MaxRectsCandidate {
  std::uint64_t sheet_index = 0;
  std::size_t free_index = 0;  // position in the sheet's free list
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;  // chosen orientation, without kerf
  std::uint64_t height = 0;
  std::uint64_t padded_width = 0;  // with kerf
  std::uint64_t padded_height = 0;
  std::uint64_t short_leftover = 0;
  std::uint64_t long_leftover = 0;
  std::uint64_t area_leftover = 0;
  std::uint8_t rank = 0;
  bool rotated = false;
  bool operator==(const MaxRectsCandidate&) const = default;
};

// Best-short-side-fit choice among the sheet's free rectangles; none when no
// free rectangle takes any allowed orientation; Overflow when padding overflows.
[[nodiscard]] std::expected<std::optional<MaxRectsCandidate>, DecoderError> place_maxrects_on_sheet(
    const NestingProjectWire& project, std::uint64_t sheet_index, const FreeListSheet& sheet,
    const PartInstance& instance, RotationChoice rotation, const PlacementDirective& directive);

// Cuts every free rectangle that overlaps the placed rectangle (x, y, pw, ph)
// back around it and removes contained rectangles. The list must be one that
// this function produced from a single rectangle (no rectangle contains another).
void update_maxrects_free_list(std::vector<FreeRect>& free_rects, std::uint64_t x, std::uint64_t y, std::uint64_t pw,
                               std::uint64_t ph);

// Replaces the candidate's free rectangle by the two pieces of one guillotine
// cut (side piece, then lower piece, appended; empty pieces left out).
void guillotine_split(std::vector<FreeRect>& free_rects, const MaxRectsCandidate& candidate);

[[nodiscard]] DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<DecodeItem> items,
                                                const std::optional<StockOrder>& stock_order);
[[nodiscard]] DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<DecodeItem> items,
                                                  const std::optional<StockOrder>& stock_order);

// ---- Skyline Bottom Left ---------------------------------------------------

// x from the usable area's left edge, y the depth filled from its top edge.
struct SkylineSegment {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  bool operator==(const SkylineSegment&) const = default;
};

// An open sheet with its skyline, covering [0, width_with_kerf) contiguously.
struct SkylineSheet {
  SheetLayout sheet;
  std::uint64_t x0 = 0;  // left margin
  std::uint64_t y0 = 0;  // top margin
  std::uint64_t width_with_kerf = 0;
  std::uint64_t height_with_kerf = 0;
  std::vector<SkylineSegment> skyline;
};

struct SkylineCandidate {
  std::uint64_t sheet_index = 0;
  std::size_t segment_index = 0;  // segment where the part starts
  std::uint64_t x = 0;            // relative to the usable corner
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t padded_width = 0;
  std::uint64_t padded_height = 0;
  std::uint64_t far_edge = 0;  // y + padded height
  std::uint64_t smaller_leftover = 0;
  std::uint64_t larger_leftover = 0;
  std::uint8_t rank = 0;
  bool rotated = false;
  bool operator==(const SkylineCandidate&) const = default;
};

[[nodiscard]] std::expected<std::optional<SkylineCandidate>, DecoderError> place_skyline_on_sheet(
    const NestingProjectWire& project, std::uint64_t sheet_index, const SkylineSheet& sheet,
    const PartInstance& instance, RotationChoice rotation, const PlacementDirective& directive);

// Raises the skyline under the placed candidate, trims or removes the covered
// segments and merges neighbours of equal depth.
void update_skyline(std::vector<SkylineSegment>& skyline, const SkylineCandidate& candidate);

[[nodiscard]] DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project, std::vector<DecodeItem> items,
                                                      const std::optional<StockOrder>& stock_order);

}  // namespace nesting

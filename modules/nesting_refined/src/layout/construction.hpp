// Layout construction: the Rebuild geometry move throws away all sheets of a
// layout, or a trailing run of sheets of one stock type, and builds them
// again with the solver's own skyline beam search (levels advancing along a
// chosen axis, the W globally best partial constructions kept per step), or
// sheet by sheet as repeated patterns. Every sum and product is checked; an
// overflow, a stop or an impossibility makes the construction return
// nothing. Also the skyline raise and the hash of native sheet-fill request
// keys that the sheet search memoises its fills by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/layout_problem.hpp"
#include "layout/moves.hpp"
#include "layout/step_bound.hpp"

namespace nesting::rect_refined {

struct SkylineSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t height = 0;
  bool operator==(const SkylineSegment&) const = default;
};

// The skyline with [x, x + width) raised to `height`: segments split at the
// range, empty pieces dropped, neighbours of equal height merged.
std::vector<SkylineSegment> clip_free_rectangles_to_strip(const std::vector<SkylineSegment>& skyline, std::uint64_t x,
                                                          std::uint64_t width, std::uint64_t height);

struct ConstructionResult {
  std::vector<SheetLayout> sheets;
  std::vector<std::uint32_t> counts;  // instances placed per part type, in project order
};

// The candidate layout of the result's sheets (build_physical_geometry), or
// none; the result is consumed either way.
std::optional<CandidateLayout> build_physical_geometry_checked(const NestingProjectWire& project,
                                                               ConstructionResult result);

// One weight per part type in project order: the mean of sum / count
// clamped to [1, 8] for ids in the map, else 1.
std::vector<double> part_weights_by_id(const std::vector<PartType>& part_types,
                                       const std::unordered_map<std::string, std::pair<double, std::uint64_t>>& by_id);

// Per part type, the mean ratio of sheet area to placed area over the
// sheets it is placed on, clamped to [1, 8] (1 without placements).
std::vector<double> part_type_weights(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets);

// Score mode 0 divides the envelope by the placed area, 1 by the weighted area.
// require_complete asks for every instance on at most target_sheets sheets;
// otherwise the partial construction of largest weighted area is returned.
// The problem is read for its stop conditions only. Every skyline position
// scored spends one unit of the bound per skyline segment, every child
// built one unit plus one per node kept before it; the pattern construction
// and the rebuilds share the one bound over all their beam searches.
std::optional<ConstructionResult> construct_skyline_beam(const NestingProjectWire& project, std::uint64_t target_sheets,
                                                         std::size_t beam_width, std::uint8_t axis, int score_mode,
                                                         const std::vector<double>& weights,
                                                         const StepBound& bound,
                                                         const LayoutProblem& problem, bool require_complete);

// Sheet by sheet: a one-sheet pattern repeated as often as the remaining quantities allow.
std::optional<CandidateLayout> construct_by_patterns(const NestingProjectWire& project, std::uint64_t target_sheets,
                                                     std::size_t beam_width, std::uint8_t axis,
                                                     const std::vector<double>& weights,
                                                     const StepBound& bound,
                                                     const LayoutProblem& problem);

// Whole rebuild of the given sheets of `project` (one stock type only).
std::optional<CandidateLayout> rebuild_layout(const LayoutProblem& problem, const NestingProjectWire& project,
                                              const std::vector<SheetLayout>& sheets, const ConstructionChoice& choice,
                                              const StepBound& bound);

// Rebuild of the last min(suffix, trailing run of the last sheet's stock type) sheets.
std::optional<CandidateLayout> rebuild_suffix(const LayoutProblem& problem, const CandidateLayout& layout,
                                              std::uint64_t suffix, const ConstructionChoice& choice,
                                              const StepBound& bound);

// The key of one native sheet-fill request, hashed by construction_fingerprint.
struct FillRequestFingerprint {
  std::vector<std::uint32_t> part_counts;
  std::vector<double> prices;  // compared and hashed by bit pattern
  std::uint64_t sheets_to_fill = 0;
  bool learned_prices = false;
  std::uint8_t fill_mode = 0;
  std::uint64_t skyline_queue_size = 0;
  std::uint64_t maximal_spaces_queue_size = 0;
  std::uint64_t node_limit = 0;
  std::uint32_t width_schedule = 0;
  std::uint64_t block_limit = 0;
  friend bool operator==(const FillRequestFingerprint& a, const FillRequestFingerprint& b);
};

// SipHash-1-3 (zero keys) of the key's fields in declaration order, little-endian.
std::uint64_t construction_fingerprint(const FillRequestFingerprint& key);

}  // namespace nesting::rect_refined

// Analysis of a finished rectangle layout for the improvement search: per
// sheet its occupied bounds, free regions and utilisation; per part instance
// its place, contacts, criticality and the free regions on other sheets where
// it could be re-inserted. Identifiers are hashes of the analysis's own
// numbers, so the result depends only on the inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// An edge of a sheet's usable area.
enum class SheetSide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// 0: the two parts lie side by side (along x); 1: one is stacked on the other (along y).
enum class ContactKind : std::uint8_t { SideBySide = 0, Stacked = 1 };

// An axis-aligned rectangle in sheet coordinates.
struct LayoutRect {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const LayoutRect&) const = default;
};

struct SheetAnalysis {
  std::optional<LayoutRect> occupied_bounds;  // absent for a sheet without placements
  std::optional<std::size_t> opener;          // instance of the first placement, when known
  std::string stock_type_id;
  std::vector<FreeRect> maximal_free_rectangles;
  std::vector<std::uint64_t> thin_region_ids;
  std::vector<std::size_t> part_instances;  // by rank, then area descending, then index
  std::uint64_t sheet_index = 0;
  std::uint64_t utilization_ppm = 0;
  std::uint64_t waste_area = 0;
  std::uint32_t stock_instance_index = 0;
  bool operator==(const SheetAnalysis&) const = default;
};

struct PartAnalysis {
  std::optional<std::uint64_t> sheet;  // sheet_index
  std::optional<LayoutRect> placement;
  std::vector<SheetSide> boundary_sides;
  std::vector<std::size_t> neighbours;                // sorted, distinct
  std::vector<std::uint64_t> candidate_regions;       // one region id per kept insertion candidate
  std::size_t instance_index = 0;
  std::size_t rank = 0;
  std::uint64_t area = 0;
  std::int64_t criticality = 0;
  bool rotated = false;
  bool opener = false;
  bool operator==(const PartAnalysis&) const = default;
};

struct PartContact {
  std::size_t first_index = 0;   // the smaller instance index
  std::size_t second_index = 0;  // the larger instance index
  std::uint64_t overlap_length = 0;
  std::uint64_t gap = 0;
  std::uint64_t shared_edge_length = 0;
  std::uint64_t pair_slack_area = 0;
  std::uint32_t reserved = 0;  // always 0
  ContactKind kind = ContactKind::SideBySide;
  bool operator==(const PartContact&) const = default;
};

struct FreeRegion {
  std::vector<std::size_t> adjacent_parts;  // sorted, distinct
  std::vector<SheetSide> boundary_sides;
  std::uint64_t id = 0;
  std::uint64_t sheet_index = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t area = 0;
  std::uint64_t squareness_ppm = 0;
  std::int64_t elongation = 0;
  bool operator==(const FreeRegion&) const = default;
};

// A place where an instance could go: the corner of a free region on another sheet.
struct InsertionCandidate {
  std::size_t instance_index = 0;
  std::uint64_t sheet_index = 0;
  std::uint64_t region_id = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;   // of the instance in the candidate orientation
  std::uint64_t height = 0;
  std::uint64_t leftover_area = 0;
  std::int64_t cost_gain = 0;
  std::int64_t area_gain = 0;
  std::uint64_t contact_length = 0;
  std::int64_t negated_contact = 0;
  std::int64_t region_elongation = 0;
  std::uint64_t id = 0;
  std::int32_t alone_key = 0;
  std::uint32_t fill_ppm = 0;
  bool rotated = false;
  bool operator==(const InsertionCandidate&) const = default;
};

inline constexpr std::size_t kMaxInsertionCandidates = 16;

struct LayoutAnalysis {
  std::vector<SheetAnalysis> sheets;     // by sheet_index ascending
  std::vector<PartAnalysis> parts;       // one per part instance, in instance order
  std::vector<PartContact> contacts;     // by first, second, kind, gap
  std::vector<FreeRegion> free_regions;  // by sheet_index, then id
  std::vector<std::vector<InsertionCandidate>> insertion_candidates;  // per instance, at most 16 each
  bool operator==(const LayoutAnalysis&) const = default;
};

// Analyses the layout's sheets against the project. part_order lists instance
// indices (of expand_part_instances) in the solver's order; it sets the ranks.
// Sheets with an unknown stock type and placements with unknown instance ids
// are left out of what they cannot be related to. A project that asks for
// more part instances than the core expands is refused as an invalid
// project with the instance-limit message, before anything is expanded.
[[nodiscard]] std::expected<LayoutAnalysis, DecoderError> analyse_layout(const NestingProjectWire& project,
                                                                         const std::vector<SheetLayout>& sheets,
                                                                         const std::vector<std::size_t>& part_order);

}  // namespace nesting

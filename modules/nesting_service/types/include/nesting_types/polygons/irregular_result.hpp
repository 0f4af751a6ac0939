// Plain records of a polygon (irregular) nesting layout and what accompanies
// it: the layout with its metrics and validation report, the layout analysis
// (per sheet, per part, contacts, weakest sheets and reusable-offcut
// metrics), and the counters of one placement decode and of a whole Refined
// polygon search. Areas are doubled (twice the area in square project units)
// and held as unsigned 128-bit integers so that every polygon area with
// integer vertices is exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

struct IrregularSolveMetrics {
  std::uint64_t requested_part_count = 0;
  std::uint64_t placed_part_count = 0;
  std::uint64_t used_sheet_count = 0;
  unsigned __int128 purchased_area_twice = 0;
  unsigned __int128 placed_part_area_twice = 0;
  unsigned __int128 waste_area_twice = 0;  // purchased minus placed
  std::uint64_t material_cost_micros = 0;
  std::uint64_t utilization_ppm = 0;
  std::uint64_t estimated_contour_length = 0;
  std::uint64_t pierce_count = 0;
  bool operator==(const IrregularSolveMetrics&) const = default;
};

// One polygon layout. The header values are kept as read; the polygon result
// check (not the codecs) decides which ones it accepts.
struct IrregularSolveResult {
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::Sheet2d;
  GeometryMode geometry_mode = GeometryMode::Irregular;
  std::uint32_t geometry_version = 1;
  std::string project_id;
  std::string decoder;  // name of the procedure that produced the layout
  std::vector<IrregularSheetLayout> sheets;
  std::vector<std::string> unplaced_part_ids;
  IrregularSolveMetrics metrics;
  ValidationReport validation;
  bool operator==(const IrregularSolveResult&) const = default;
};

// ---- Layout analysis ----

// Axis-aligned integer box from (min_x, min_y) to (max_x, max_y); not
// checked for min <= max.
struct BoundingBox {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
  bool operator==(const BoundingBox&) const = default;
};

struct IrregularSheetAnalysis {
  std::uint64_t sheet_index = 0;
  std::string stock_type_id;
  std::optional<BoundingBox> occupied_bounds;  // absent for a sheet without parts
  std::uint64_t placed_part_count = 0;
  std::uint64_t utilization_ppm = 0;
  std::optional<std::string> opener_part_instance_id;  // the sheet's first placement
  bool operator==(const IrregularSheetAnalysis&) const = default;
};

struct IrregularPartAnalysis {
  std::string part_instance_id;
  std::uint64_t part_type_index = 0;
  std::uint64_t sheet_index = 0;
  std::uint16_t orientation_id = 0;
  BoundingBox bounds;  // of the placed polygon, in sheet coordinates
  bool operator==(const IrregularPartAnalysis&) const = default;
};

// Two parts on one sheet whose bounds face each other across exactly the
// part spacing.
struct PolygonContact {
  std::string left_part_instance_id;   // earlier in the sheet's placement order
  std::string right_part_instance_id;  // later
  std::uint64_t sheet_index = 0;
  std::uint64_t separation = 0;
  std::uint64_t projected_contact_length = 0;
  bool operator==(const PolygonContact&) const = default;
};

// Reusable-offcut summary of a polygon layout. A value-initialised record is
// the zero record (no reusable rectangle anywhere).
struct IrregularWasteMetrics {
  unsigned __int128 reusable_area_score_twice = 0;
  unsigned __int128 largest_reusable_rect_area_twice = 0;
  unsigned __int128 largest_reusable_rect_area_upper_bound_twice = 0;  // single-sheet layouts only
  bool largest_reusable_rect_certified = false;
  std::uint64_t largest_reusable_rect_width = 0;
  std::uint64_t largest_reusable_rect_height = 0;
  std::optional<std::uint64_t> largest_reusable_rect_sheet_index;
  std::int64_t largest_reusable_rect_x = 0;
  std::int64_t largest_reusable_rect_y = 0;
  std::uint64_t sheets_with_reusable_area = 0;
  unsigned __int128 fragmented_waste_area_twice = 0;
  unsigned __int128 occupied_extent_area_twice = 0;
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;
  bool operator==(const IrregularWasteMetrics&) const = default;
};

struct IrregularPackingAnalysis {
  std::vector<IrregularSheetAnalysis> sheets;
  std::vector<IrregularPartAnalysis> parts;
  std::vector<PolygonContact> contacts;
  std::vector<std::uint64_t> weak_sheet_indices;  // sheets at the lowest utilisation
  IrregularWasteMetrics waste;
  bool operator==(const IrregularPackingAnalysis&) const = default;
};

// ---- Effort counters ----

// Work of one placement decode.
struct IrregularDecodeDiagnostics {
  std::uint64_t parts_placed = 0;
  std::uint64_t sheets_opened = 0;
  std::uint64_t raw_candidate_poses = 0;
  std::uint64_t deduplicated_candidate_poses = 0;
  std::uint64_t bounds_rejects = 0;
  std::uint64_t broad_phase_pairs = 0;
  std::uint64_t exact_collision_queries = 0;
  std::uint64_t exact_collision_pairs = 0;
  std::uint64_t feasible_candidate_poses = 0;
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_cache_misses = 0;
  std::uint64_t contact_cache_hits = 0;
  std::uint64_t contact_cache_misses = 0;
  std::uint64_t candidate_generation_ns = 0;
  std::uint64_t containment_ns = 0;
  std::uint64_t collision_ns = 0;
  std::uint64_t scoring_ns = 0;
  bool operator==(const IrregularDecodeDiagnostics&) const = default;
};

// Work of a whole Refined polygon search. A value-initialised record has
// every count 0 and every flag false.
struct IrregularSearchDiagnostics {
  bool native_geometry_enabled = false;
  std::uint64_t native_geometry_candidates = 0;
  std::uint64_t native_guided_batches = 0;
  std::uint64_t native_frontier_layers = 0;
  std::uint64_t native_frontier_peak = 0;
  std::uint64_t native_work_used = 0;
  std::uint64_t native_work_limit = 0;
  std::uint64_t native_tree_calls = 0;
  std::uint64_t native_sequential_calls = 0;
  std::uint64_t native_search_nodes = 0;
  std::uint64_t native_search_errors = 0;
  std::uint64_t native_residual_cache_hits = 0;
  std::uint64_t native_width_started = 0;
  std::uint64_t native_width_completed = 0;
  std::uint32_t native_direction_mask = 0;
  std::uint32_t native_guide_mask = 0;
  std::uint64_t decode_requests = 0;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::uint64_t state_cache_entries = 0;
  std::uint64_t state_cache_hits = 0;
  std::uint64_t equivalent_state_collapses = 0;
  std::uint64_t inner_fit_cache_entries = 0;
  std::uint64_t nfp_cache_entries = 0;
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_cache_misses = 0;
  std::uint64_t contact_cache_entries = 0;
  std::uint64_t contact_cache_hits = 0;
  std::uint64_t contact_cache_misses = 0;
  std::uint64_t geometry_cache_shards = 0;
  std::uint64_t primary_certified_at_evaluation = 0;
  std::uint64_t waste_polish_evaluation_budget = 0;
  std::uint64_t exact_collision_queries = 0;
  std::uint64_t exact_collision_pairs = 0;
  std::uint64_t candidate_generation_ns = 0;
  std::uint64_t containment_ns = 0;
  std::uint64_t collision_ns = 0;
  std::uint64_t scoring_ns = 0;
  std::uint64_t wall_time_budget_ms = 0;
  bool search_budget_exhausted = false;
  bool waste_polish_budget_exhausted = false;
  bool primary_objective_certified = false;
  bool external_seed_used = false;
  bool operator==(const IrregularSearchDiagnostics&) const = default;
};

}  // namespace nesting

// The polygon contact decoder ("irregular_contact_v1"): it turns a placement
// program (an order of part instances, a trial order of orientations per
// instance and an order of stock types) into one complete layout, putting
// each instance at the best feasible contact position on an open sheet or on
// a newly opened one, and never moving a placed part. The finished layout is
// measured, checked by the independent result validator and analysed before
// it is returned.
//
// Two entries: decode_irregular_layout decodes a project alone (the selected
// single-algorithm run), decode_irregular_order decodes a caller's program
// against a prepared project and a candidate geometry cache that the caller
// keeps, so a search can decode many programs without validating or
// preparing the project again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <vector>

#include "nesting_common/stop.hpp"
#include "nesting_irregular/candidate_cache.hpp"
#include "nesting_irregular/decode_error.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting {

// The decoder id written into every result it produces.
inline constexpr const char* kIrregularContactDecoderId = "irregular_contact_v1";

// Budgets of the selected single-algorithm run.
inline constexpr std::uint64_t kIrregularContactCandidateBudget = 20000;
inline constexpr std::uint64_t kIrregularContactIntersectionBudget = 4000;

struct IrregularDecodeProgram {
  std::vector<std::uint64_t> order;  // a permutation of the instance indices
  // Per instance index (not per position in `order`): its allowed orientation
  // ids in the order they are tried.
  std::vector<std::vector<std::uint16_t>> orientation_orders;
  std::vector<std::uint64_t> stock_order;  // a permutation of the stock type indices
  bool operator==(const IrregularDecodeProgram&) const = default;
};

struct EvaluatedIrregularLayout {
  IrregularPackingAnalysis analysis;
  IrregularSolveResult result;
  IrregularDecodeProgram program;
  IrregularDecodeDiagnostics diagnostics;
  bool operator==(const EvaluatedIrregularLayout&) const = default;
};

// Limits of one decode. The stop token's flag is only read; its deadline is
// reached when the monotonic clock shows it or later.
struct IrregularDecodeLimits {
  std::uint64_t candidate_budget = kIrregularContactCandidateBudget;  // must be positive
  std::uint64_t intersection_budget = kIrregularContactIntersectionBudget;
  StopToken stop;
  // Called on the decoding thread after each placed part with the number
  // placed so far (a solve shows the decode's progress with it); may be empty.
  std::function<void(std::uint64_t placed)> placed;
};

// Parameters of a decode of a project alone.
struct IrregularContactRunParameters {
  IrregularNestingProject project;
  std::uint64_t candidate_budget = kIrregularContactCandidateBudget;
  std::uint64_t intersection_budget = kIrregularContactIntersectionBudget;
  StopToken stop;  // the job's flag (and a deadline when the caller gives one)
};

// Checks the cancel flag, prepares the project (Geometry on failure), builds
// a candidate geometry cache, and decodes the initial program under the
// token; the cancel flag is read again between the steps.
[[nodiscard]] std::expected<EvaluatedIrregularLayout, IrregularDecodeError> decode_irregular_layout(
    const IrregularContactRunParameters& parameters);

// The deterministic initial program: instances by doubled area and larger
// bounding side (both descending), then part type id and instance id; each
// instance's orientations by bounding height, width and id (ascending);
// stock types by cost, area and id (ascending).
IrregularDecodeProgram initial_irregular_order(const PreparedIrregularProject& prepared);

// Decodes `program` for the project that `prepared` was made from. `cache`
// must have been built from the same project and geometry; the decode
// borrows it for the whole call and adds pair entries to it.
[[nodiscard]] std::expected<EvaluatedIrregularLayout, IrregularDecodeError> decode_irregular_order(
    const PreparedIrregularProject& prepared, const IrregularDecodeProgram& program,
    const IrregularDecodeLimits& limits, CandidateGeometryCache& cache);

// One scored position of an instance in one orientation, on an open sheet
// (target kind 0) or on a new sheet of a stock type (target kind 1).
struct CandidatePose {
  std::uint8_t target_kind = 0;
  std::uint64_t sheet_index = 0;           // open sheet; for a new sheet the index it would get
  std::size_t stock_type_index = 0;
  std::uint32_t stock_instance_index = 0;  // new sheet: the used count of its stock type
  std::uint64_t new_sheet_cost = 0;
  unsigned __int128 reusable_area = 0;
  unsigned __int128 extent_area = 0;
  unsigned __int128 sliver_penalty = 0;
  std::uint64_t contact_length = 0;
  std::uint64_t contour_length = 0;
  std::uint64_t stock_rank = 0;
  std::uint64_t orientation_rank = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint64_t part_type_index = 0;
  BoundingBox bounds;  // of the part at (x, y)
  std::uint16_t orientation_id = 0;
  bool operator==(const CandidatePose&) const = default;
};

// Order of the positions of one sheet: cost, kind, reusable strip (larger
// first), extent, sliver penalty, contact (more first), contour, stock rank,
// sheet, orientation rank, x, y, part type.
bool compare_sheet_candidates(const CandidatePose& a, const CandidatePose& b);

// Order of an instance's candidate list: the sheet keys, then the target
// (kind, stock type and instance or sheet index), orientation id, x and y.
bool compare_instance_candidates(const CandidatePose& a, const CandidatePose& b);

}  // namespace nesting

// Metrics of a polygon layout computed from the project alone: counts,
// doubled areas, material cost, utilisation, contour length and pierces.
// The decoder fills a result's metrics with it and the result validator
// recomputes them to compare with what a result claims.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"
#include "nesting_irregular/prepared_geometry.hpp"
#include "nesting_irregular/prepared_project.hpp"

namespace nesting {

struct IrregularMetricError {
  enum class Kind : std::uint8_t {
    Geometry = 0,
    UnknownStockType = 1,
    UnknownPartType = 2,
    Overflow = 3,
    PlacedAreaExceedsPurchased = 4,
  };
  Kind kind = Kind::Geometry;
  std::optional<IrregularGeometryError> geometry;  // Geometry
  std::string detail;  // UnknownStockType, UnknownPartType: the id; Overflow: the context
  bool operator==(const IrregularMetricError&) const = default;
};

// The geometry error's own message, "unknown stock type: {}",
// "unknown part type: {}", "irregular metric overflow while {}" or
// "placed polygon area exceeds purchased sheet area".
std::string describe(const IrregularMetricError& error);

// Reads only the sheets' stock type ids and the placements' part type ids;
// sizes, areas and lengths come from the project.
[[nodiscard]] std::expected<IrregularSolveMetrics, IrregularMetricError> compute_irregular_metrics(
    const IrregularNestingProject& project, const std::vector<IrregularSheetLayout>& sheets);

// The same metrics for the project that `prepared` was made from, without
// validating or preparing it again (so never a Geometry error).
[[nodiscard]] std::expected<IrregularSolveMetrics, IrregularMetricError> compute_irregular_metrics(
    const PreparedIrregularProject& prepared, const std::vector<IrregularSheetLayout>& sheets);

}  // namespace nesting

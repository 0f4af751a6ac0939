// Metrics of a polygon layout from geometry the caller already prepared, so
// that the result validator does not prepare the project twice.
#pragma once

#include <expected>
#include <vector>

#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/prepared_geometry.hpp"

namespace nesting::irregular_detail {

// `prepared` must come from prepare_irregular_geometry(project).
std::expected<IrregularSolveMetrics, IrregularMetricError> compute_metrics_prepared(
    const IrregularNestingProject& project, const PreparedIrregularGeometry& prepared,
    const std::vector<IrregularSheetLayout>& sheets);

}  // namespace nesting::irregular_detail

// Packing analysis of a validated polygon layout: per sheet its occupied
// extent, utilisation and opening part; per part its sheet, orientation and
// box; the pairs of parts lying exactly at the part spacing; the weakest
// sheets; and a waste summary around the largest reusable offcut strip, with
// an upper bound for one-sheet layouts. The usable region and strip helpers
// are shared with the contact decoder's scoring.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "nesting_irregular/decode_error.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/prepared_geometry.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting {

// Usable region of a stock type (x to the right, y downward); not required
// to be non-empty.
struct StockBoundaries {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  bool operator==(const StockBoundaries&) const = default;
};

// A reusable offcut strip; all zero when none qualifies.
struct ReusableStrip {
  unsigned __int128 area = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const ReusableStrip&) const = default;
};

// Validates the result against the project, prepares the project and builds
// the analysis. InvalidLayout with every validation message when invalid.
[[nodiscard]] std::expected<IrregularPackingAnalysis, IrregularDecodeError> analyze_validated_irregular_result(
    const IrregularNestingProject& project, const IrregularSolveResult& result);

// The analysis of a result that has already passed the result validator.
[[nodiscard]] std::expected<IrregularPackingAnalysis, IrregularDecodeError> build_irregular_packing_analysis(
    const IrregularNestingProject& project, const std::vector<PreparedPartType>& part_types,
    const std::vector<IrregularPartInstance>& instances, const IrregularSolveResult& result);

// Margins plus the clearance on each side; Overflow when a side does not fit.
[[nodiscard]] std::expected<StockBoundaries, IrregularDecodeError> irregular_stock_boundaries(
    std::uint64_t clearance, const StockSheetType& stock);

// The best of the four strips left, right, above and below the occupied box
// (the whole region when there is none) that meets the minimum size in
// either direction.
ReusableStrip largest_reusable_strip(const StockBoundaries& boundaries, const std::optional<BoundingBox>& occupied,
                                     std::uint64_t spacing, std::uint64_t minimum_width,
                                     std::uint64_t minimum_height);

}  // namespace nesting

// The exchange with the PackingSolver irregular solver: the JSON instance
// written from a polygon project (one rectangular bin type, one polygon item
// type per part type), the integer grid guard a caller may add to its
// spacings, and the reader of the solver's certificate. The certificate's
// floating-point positions are snapped to integers by a bounded search that
// keeps every part clear and inside its sheet, and the layout is accepted
// only when the independent result validator accepts it.
//
// Kept out of the module's other headers because it pulls in the JSON tree.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_irregular/prepared_geometry.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting {

struct PackingSolverPolygonError {
  enum class Kind : std::uint8_t {
    UnsupportedSubset = 0,
    InvalidCertificate = 1,
    InexactCoordinate = 2,  // text: the offending number in JSON notation
    ValidationFailed = 3,   // texts: every message
    ConversionOverflow = 4, // text: what was being converted
  };
  Kind kind = Kind::UnsupportedSubset;
  std::vector<std::string> texts;  // one text, except ValidationFailed
  bool operator==(const PackingSolverPolygonError&) const = default;

  static PackingSolverPolygonError unsupported_subset(std::string text);
  static PackingSolverPolygonError invalid_certificate(std::string text);
  static PackingSolverPolygonError inexact_coordinate(std::string number);
  static PackingSolverPolygonError validation_failed(std::vector<std::string> texts);
  static PackingSolverPolygonError conversion_overflow(std::string context);
};

// "unsupported PackingSolver subset: {}",
// "invalid PackingSolver irregular certificate: {}",
// "PackingSolver coordinate {} is not an exact integer placement",
// "PackingSolver certificate failed Veltrix validation: {}" (texts joined by
// "; ") or "PackingSolver conversion overflow while {}".
std::string describe(const PackingSolverPolygonError& error);

// ---- Instance ----

// One stock type without grain or remnant source, and part types without
// grain whose material, when they name one, is the stock's.
[[nodiscard]] std::expected<void, PackingSolverPolygonError> check_packingsolver_subset(
    const IrregularNestingProject& project);

// The instance document; objects keep their keys in ascending byte order, so
// json::write_json_tree writes them in that order.
[[nodiscard]] std::expected<nlohmann::json, PackingSolverPolygonError> build_packingsolver_instance(
    const IrregularNestingProject& project);

// 0 or 2. With 2 the caller asks the solver for spacings 2 larger between
// items and 1 larger at the bin edge, so that snapping the solver's
// floating-point answer to integers keeps the project's own clearances.
// Never fails.
std::uint64_t integer_grid_guard_units(const IrregularNestingProject& project);

// ---- Certificate ----

// An integer a certificate coordinate may be snapped to, and the distance to
// it in millionths of a unit, rounded up.
struct CoordinateCandidate {
  std::int64_t value = 0;
  std::uint64_t delta_microunits = 0;
  bool operator==(const CoordinateCandidate&) const = default;
};

// A sheet translation a placement may take.
struct SnapCandidate {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint64_t delta_microunits = 0;
  bool operator==(const SnapCandidate&) const = default;
};

struct PackingSolverCertificateResult {
  IrregularSolveResult result;
  std::uint64_t snapped_coordinate_count = 0;  // coordinates that were not integers
  std::uint64_t maximum_snap_delta_microunits = 0;
  bool operator==(const PackingSolverCertificateResult&) const = default;
};

inline constexpr double kCertificateIntegerTolerance = 1e-7;
inline constexpr std::uint64_t kCertificateSnapTrialAllowance = 99'999;
inline constexpr std::int64_t kCertificateSnapSeconds = 2;

// Reads a certificate of an instance built from `project` into a validated
// polygon result. Never throws, whatever the document holds.
[[nodiscard]] std::expected<PackingSolverCertificateResult, PackingSolverPolygonError> read_packingsolver_certificate(
    const IrregularNestingProject& project, const nlohmann::json& certificate);

// One candidate for an exact number, two (floor and ceiling, the nearer
// first) otherwise.
[[nodiscard]] std::expected<std::vector<CoordinateCandidate>, PackingSolverPolygonError> read_certificate_coordinate(
    const nlohmann::json& item, const std::string& key);

// The prepared orientation of each placement of a sheet, in order.
[[nodiscard]] std::expected<std::vector<const PreparedOrientation*>, PackingSolverPolygonError>
prepared_polygons_for_items(const std::vector<PolygonPlacement>& placements, const PreparedIrregularGeometry& geometry);

// True when placement i at (xi, yi) and placement j at (xj, yj) keep the pair
// clearance max(kerf, item_item_clearance).
[[nodiscard]] std::expected<bool, PackingSolverPolygonError> part_instances_keep_clearance(
    const std::vector<const PreparedOrientation*>& orientations, const IrregularNestingProject& project, std::size_t i,
    Point at_i, std::size_t j, Point at_j);

// Measures the sheets, builds the result with decoder
// "packingsolver_irregular" and runs the result validator on it.
[[nodiscard]] std::expected<PackingSolverCertificateResult, PackingSolverPolygonError> finish_packingsolver_layout(
    const PreparedIrregularProject& prepared, std::vector<IrregularSheetLayout> sheets,
    std::uint64_t snapped_coordinate_count, std::uint64_t maximum_snap_delta_microunits);

}  // namespace nesting

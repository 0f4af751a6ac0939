// Preparation steps behind prepare_irregular_geometry and
// prepare_irregular_project for callers that have validated the project
// themselves and keep its validation messages: the result validator reports
// those messages and must not validate the project a second time.
#pragma once

#include <expected>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_irregular/prepared_geometry.hpp"
#include "nesting_irregular/prepared_project.hpp"

namespace nesting::irregular_detail {

// The geometry of a project that validate_irregular_project accepted.
[[nodiscard]] std::expected<PreparedIrregularGeometry, IrregularGeometryError> prepare_validated_geometry(
    const IrregularNestingProject& project);

// The prepared project of a project that validate_irregular_project accepted.
[[nodiscard]] std::expected<PreparedIrregularProject, IrregularGeometryError> prepare_validated_project(
    const IrregularNestingProject& project);

}  // namespace nesting::irregular_detail

// Making a prepared polygon project: one validation, one geometry
// preparation and one instance expansion, held together behind one shared,
// immutable record.
#include "nesting_irregular/prepared_project.hpp"

#include <memory>
#include <utility>

#include "nesting_irregular/project_validation.hpp"
#include "prepared_internal.hpp"

namespace nesting {

namespace irregular_detail {

// Bundles a project with its prepared geometry and expanded part instances.
// prepare_irregular_project validates and passes on to prepare_validated_project, which prepares
// the geometry and lets PreparedProjectMaker fill the contents before they are handed to the
// result. Callers that enter at prepare_validated_project must have validated the project
// themselves.
struct PreparedProjectMaker {
  static PreparedIrregularProject make(const IrregularNestingProject& project, PreparedIrregularGeometry geometry) {
    auto contents = std::make_shared<PreparedIrregularProject::Contents>();
    contents->project = project;
    contents->geometry = std::move(geometry);
    contents->instances = expand_irregular_part_instances(project);
    return PreparedIrregularProject(std::move(contents));
  }
};

std::expected<PreparedIrregularProject, IrregularGeometryError> prepare_validated_project(
    const IrregularNestingProject& project) {
  auto geometry = prepare_validated_geometry(project);
  // Returning here means that no record is made without complete geometry, and the instances are
  // not expanded for nothing.
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  return PreparedProjectMaker::make(project, std::move(*geometry));
}

}  // namespace irregular_detail

std::expected<PreparedIrregularProject, IrregularGeometryError> prepare_irregular_project(
    const IrregularNestingProject& project) {
  ValidationReport report = validate_irregular_project(project);
  // The whole list of validation messages moves into the error.
  if (!report.valid) return std::unexpected(IrregularGeometryError::invalid_project(std::move(report.errors)));
  return irregular_detail::prepare_validated_project(project);
}

}  // namespace nesting

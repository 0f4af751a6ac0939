// A polygon project validated and prepared once: the project, its prepared
// part geometry and its part instances, made together by
// prepare_irregular_project. Checking, measuring and drawing one layout of
// an order then share one validation and one preparation instead of each
// repeating them. Only prepare_irregular_project makes one, so holding one
// means the project passed validation; it is immutable, and copies share
// their contents.
#pragma once

#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/prepared_geometry.hpp"

namespace nesting {

namespace irregular_detail {
struct PreparedProjectMaker;
}

class PreparedIrregularProject {
 public:
  const IrregularNestingProject& project() const { return contents_->project; }
  const PreparedIrregularGeometry& geometry() const { return contents_->geometry; }
  // expand_irregular_part_instances(project()).
  const std::vector<IrregularPartInstance>& instances() const { return contents_->instances; }

 private:
  struct Contents {
    IrregularNestingProject project;
    PreparedIrregularGeometry geometry;
    std::vector<IrregularPartInstance> instances;
  };
  explicit PreparedIrregularProject(std::shared_ptr<const Contents> contents) : contents_(std::move(contents)) {}
  friend struct irregular_detail::PreparedProjectMaker;

  std::shared_ptr<const Contents> contents_;
};

// Validates the project, prepares its part geometry and expands its part
// instances. Fails exactly as prepare_irregular_geometry does.
[[nodiscard]] std::expected<PreparedIrregularProject, IrregularGeometryError> prepare_irregular_project(
    const IrregularNestingProject& project);

}  // namespace nesting

// Polygon project document codecs: thin entries over the descriptions of
// irregular_project.hpp.
#include "nesting_types/polygons/irregular_project_json.hpp"

#include <utility>


namespace nesting {

using json::Record;

JsonResult<IrregularNestingProject> parse_irregular_project_json(std::string_view text) {
  return json::parse_document<Record<IrregularNestingProject>>(text);
}
JsonResult<IrregularNestingProject> deserialize_irregular_nesting_project_from_value(nlohmann::json value) {
  return json::from_tree_with<Record<IrregularNestingProject>>(std::move(value));
}
nlohmann::json irregular_project_to_value(const IrregularNestingProject& project) {
  return Record<IrregularNestingProject>::to_value(project);
}
std::string write_irregular_project_json(const IrregularNestingProject& project) {
  return json::write_document<Record<IrregularNestingProject>>(project);
}


}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<OrientationSpec>;
template struct Record<IrregularPartType>;
template struct Record<IrregularNestingProject>;
}  // namespace nesting::json

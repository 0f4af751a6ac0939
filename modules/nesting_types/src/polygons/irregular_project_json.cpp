// Polygon project document codecs: thin entries over the descriptions of
// irregular_project.hpp.
#include "nesting_types/polygons/irregular_project_json.hpp"

#include <utility>

namespace nesting {

using json::Record;

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<OrientationSpec>;
template struct Record<IrregularPartType>;
template struct Record<IrregularNestingProject>;
}  // namespace nesting::json

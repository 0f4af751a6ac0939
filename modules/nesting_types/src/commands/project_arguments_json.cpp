// Project-side command arguments: read through the generic entries, as the
// list codec over each element record's single description.
#include "nesting_types/commands/project_arguments_json.hpp"

#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"

namespace nesting {

}  // namespace nesting

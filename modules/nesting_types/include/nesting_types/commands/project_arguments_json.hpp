// Field tables of the project-side records that command arguments carry,
// read from the JSON tree the shell parsed with json::from_tree<T> (lists as
// json::from_tree<std::vector<T>>): the project documents' stock, part,
// orientation, import and warning lists and the box project's item,
// container and orientation lists. The record, enumeration and small-record
// readers are the document codecs' own tree readers
// (nesting_project.hpp, irregular_project.hpp, box_project.hpp,
// part_geometry.hpp, geometry_import.hpp, random_factory_metadata.hpp,
// remnant.hpp, enums.hpp, job_enums.hpp), so an argument is accepted or
// refused exactly as the stored document is, with the tree's differences:
// keys visited in ascending order, no duplicates, no positions, and
// "invalid length {n}, expected fewer elements in array" for long arrays.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/json/document.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"
#include "nesting_types/json/error.hpp"

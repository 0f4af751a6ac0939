// Replies of the project workspaces' commands: the project lists of
// "list_projects", "list_irregular_projects" and "list_box_projects", written
// as "[", the documents separated by ",", "]" ("[]" for none). Each document
// is written by its document writer, so a reply carries exactly the text the
// store keeps for the same project. The polygon and box project lists,
// remnants and remnant lists are written with the generic writer of
// json/document.hpp over their field tables.
#pragma once

#include <string>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

// Appends the list to `out`, each project through its document writer (the
// other project lists are written with the generic list writer).
void write_nesting_project_list_json(const std::vector<NestingProjectWire>& projects, std::string& out);

}  // namespace nesting

// Replies of the project workspaces' commands: the project lists of
// "list_projects", "list_irregular_projects" and "list_box_projects", written
// as "[", the documents separated by ",", "]" ("[]" for none). Each document
// is written by its document writer, so a reply carries exactly the text the
// store keeps for the same project. Single projects, remnants and remnant
// lists are written by their own writers (nesting_project.hpp,
// irregular_project.hpp, box_project.hpp, remnant.hpp).
#pragma once

#include <string>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

// Each appends the list to `out`.
void write_nesting_project_list_json(const std::vector<NestingProjectWire>& projects, std::string& out);
void write_irregular_project_list_json(const std::vector<IrregularNestingProject>& projects, std::string& out);
void write_box_project_list_json(const std::vector<BoxProject>& projects, std::string& out);

}  // namespace nesting

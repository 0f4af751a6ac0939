// The project catalogue of each workspace: pages with search, archived
// filter, sort orders and part counts; the display name and archived flag of
// one project (kept in project_metadata, apart from the document); and the
// deletion of a project with everything that belongs to it, refused while it
// has unfinished jobs or (rectangles) reserved remnants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_types/commands/command_replies.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting::store {


// The message of a display name that breaks the name rule.
inline constexpr std::string_view kProjectNameRuleMessage = "Project name must contain 1\u2013120 printable characters";

ServiceResult<ProjectPage> db_project_page(Store& store, ProjectFamily family, const ProjectQuery& query);
ServiceResult<ProjectSummary> db_get_project_metadata(Store& store, ProjectFamily family, std::string_view id);
ServiceResult<ProjectSummary> db_update_project_metadata(Store& store, ProjectFamily family, std::string_view id,
                                                           const ProjectMetadataChange& change);
ServiceResult<void> db_delete_project(Store& store, ProjectFamily family, std::string_view id);

}  // namespace nesting::store

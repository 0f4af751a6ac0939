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

// The message of a project id that breaks the name rule. A project without a
// stored name is listed, shown and renamed under its id, so a project is
// saved only under an id that would also be a valid name.
inline constexpr std::string_view kProjectIdRuleMessage = "Project ID must contain 1\u2013120 printable characters";

// Whether `text` obeys the name rule: after trimming white space at both
// ends, 1 to 120 Unicode scalar values, none of them a control character.
bool obeys_name_rule(std::string_view text);

// Appends kProjectIdRuleMessage when `id` is not blank and breaks the name
// rule (a blank id is the project validation's own message). The save paths
// run it before anything is written.
void check_saved_project_id(std::string_view id, std::vector<std::string>& errors);

// A page row that cannot be read (a value of the wrong type, a document that
// is not JSON or that names another project id) is left out of `items` and
// named in `unreadable` with the error's text; it still counts in `total`.
[[nodiscard]] ServiceResult<ProjectPage> db_project_page(Store& store, ProjectFamily family, const ProjectQuery& query);
[[nodiscard]] ServiceResult<ProjectSummary> db_get_project_metadata(Store& store, ProjectFamily family,
                                                                    std::string_view id);
[[nodiscard]] ServiceResult<ProjectSummary> db_update_project_metadata(Store& store, ProjectFamily family,
                                                                       std::string_view id,
                                                                       const ProjectMetadataChange& change);
[[nodiscard]] ServiceResult<void> db_delete_project(Store& store, ProjectFamily family, std::string_view id);

}  // namespace nesting::store

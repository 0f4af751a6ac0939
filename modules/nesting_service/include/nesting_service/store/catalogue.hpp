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

#include "nesting_service/command_payloads.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting::store {

// Failures of the catalogue operations, of the submission write and of the
// job existence check: a store error unchanged, or one of their refusals.
struct CatalogueError {
  enum class Kind : std::uint8_t { Store, ProjectNotFound, InvalidProject, UnfinishedJobs, ReservedRemnants, JobNotFound };
  Kind kind = Kind::Store;
  StoreError store;                   // Kind::Store
  std::string project_id;             // ProjectNotFound, UnfinishedJobs, ReservedRemnants
  std::string job_id;                 // JobNotFound
  std::vector<std::string> messages;  // InvalidProject

  CatalogueError(StoreError error) : kind(Kind::Store), store(std::move(error)) {}  // NOLINT: implicit on purpose
  static CatalogueError project_not_found(std::string id);
  static CatalogueError invalid_project(std::vector<std::string> messages);
  static CatalogueError unfinished_jobs(std::string id);
  static CatalogueError reserved_remnants(std::string id);
  static CatalogueError job_not_found(std::string id);

  // The user-facing text, e.g. "project not found: p1".
  std::string to_string() const;

 private:
  CatalogueError() = default;
};

template <class T>
using CatalogueResult = std::expected<T, CatalogueError>;

// The message of a display name that breaks the name rule.
inline constexpr std::string_view kProjectNameRuleMessage = "Project name must contain 1\u2013120 printable characters";

CatalogueResult<ProjectPage> db_project_page(Store& store, ProjectFamily family, const ProjectQuery& query);
CatalogueResult<ProjectSummary> db_get_project_metadata(Store& store, ProjectFamily family, std::string_view id);
CatalogueResult<ProjectSummary> db_update_project_metadata(Store& store, ProjectFamily family, std::string_view id,
                                                           const ProjectMetadataChange& change);
CatalogueResult<void> db_delete_project(Store& store, ProjectFamily family, std::string_view id);

}  // namespace nesting::store

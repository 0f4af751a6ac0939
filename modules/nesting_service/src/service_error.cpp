// Texts of the job services' errors.
#include "nesting_service/service_error.hpp"

#include "nesting_common/text.hpp"

namespace nesting::store {

ServiceError ServiceError::project_not_found(std::string id) {
  ServiceError e;
  e.kind = Kind::ProjectNotFound;
  e.project_id = std::move(id);
  return e;
}

ServiceError ServiceError::invalid_project(std::vector<std::string> messages) {
  ServiceError e;
  e.kind = Kind::InvalidProject;
  e.messages = std::move(messages);
  return e;
}

ServiceError ServiceError::unfinished_jobs(std::string id) {
  ServiceError e;
  e.kind = Kind::UnfinishedJobs;
  e.project_id = std::move(id);
  return e;
}

ServiceError ServiceError::reserved_remnants(std::string id) {
  ServiceError e;
  e.kind = Kind::ReservedRemnants;
  e.project_id = std::move(id);
  return e;
}

ServiceError ServiceError::job_not_found(std::string id) {
  ServiceError e;
  e.kind = Kind::JobNotFound;
  e.job_id = std::move(id);
  return e;
}

std::string ServiceError::to_string() const {
  switch (kind) {
    case Kind::Store:
      return store.to_string();
    case Kind::ProjectNotFound:
      return "project not found: " + project_id;
    case Kind::JobNotFound:
      return "job not found: " + job_id;
    case Kind::InvalidProject: {
      std::string text = "invalid project: ";
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) text += "; ";
        text += messages[i];
      }
      return text;
    }
    case Kind::UnfinishedJobs:
      return message("Project ", project_id, " has unfinished jobs. Wait for completion or stop them before deleting.");
    case Kind::ReservedRemnants:
      return message("Project ", project_id, " has reserved remnants. Release the reservations before deleting.");
  }
  return {};
}

}  // namespace nesting::store

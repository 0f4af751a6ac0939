// Texts of the job services' errors.
#include "nesting_service/service_error.hpp"

#include "nesting_common/text.hpp"

namespace nesting::store {

// Builds the error values the job services return and turns them into text. Each factory sets a
// kind and fills only what that kind's text needs: a project id, a job id, a list of messages or
// nothing. describe switches on the kind and reads just that field, so the two sides must agree,
// or the text comes out without its id.
ServiceError ServiceError::project_not_found(std::string id) {
  ServiceError e;
  e.kind = Kind::ProjectNotFound;
  e.project_id = std::move(id);
  return e;
}

// Keeps the messages as a list; they are joined only when describe is called, so a caller can
// still read them one by one.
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

namespace {
// Starts from job_not_found so that the job id is filled in one place, then replaces the kind. The
// kind passed must be one whose text reads job_id: JobNotCompleted with "7" gives "job is not
// completed: 7".
ServiceError with_job(ServiceError::Kind kind, std::string id) {
  ServiceError e = ServiceError::job_not_found(std::move(id));
  e.kind = kind;
  return e;
}
}  // namespace

ServiceError ServiceError::job_already_finished(std::string id) { return with_job(Kind::JobAlreadyFinished, std::move(id)); }
ServiceError ServiceError::job_not_completed(std::string id) { return with_job(Kind::JobNotCompleted, std::move(id)); }
ServiceError ServiceError::inventory_already_reserved(std::string id) {
  return with_job(Kind::InventoryAlreadyReserved, std::move(id));
}
ServiceError ServiceError::inventory_not_reserved(std::string id) {
  return with_job(Kind::InventoryNotReserved, std::move(id));
}

ServiceError ServiceError::queue_closed() {
  ServiceError e;
  e.kind = Kind::QueueClosed;
  return e;
}

// admission_acquire also returns this when its controller has stopped accepting or when one key
// has used up its share, not only when the total is reached.
ServiceError ServiceError::queue_full() {
  ServiceError e;
  e.kind = Kind::QueueFull;
  return e;
}

// Wraps the single text in a one-element list, so describe has one form to handle. Naming the
// vector type selects the list overload.
ServiceError ServiceError::invalid_project(std::string message) {
  return invalid_project(std::vector<std::string>{std::move(message)});
}

// The switch has no default case, so compilers that check enum switches can point out a kind added
// without a text.
std::string describe(const ServiceError& error) {
  switch (error.kind) {
    case ServiceError::Kind::Store:
      return describe(error.store);
    case ServiceError::Kind::ProjectNotFound:
      return "project not found: " + error.project_id;
    case ServiceError::Kind::JobNotFound:
      return "job not found: " + error.job_id;
    case ServiceError::Kind::InvalidProject:
      return "invalid project: " + join_messages(error.messages);
    case ServiceError::Kind::JobAlreadyFinished:
      return "job is already finished: " + error.job_id;
    case ServiceError::Kind::JobNotCompleted:
      return "job is not completed: " + error.job_id;
    case ServiceError::Kind::InventoryAlreadyReserved:
      return "job inventory is already reserved: " + error.job_id;
    case ServiceError::Kind::InventoryNotReserved:
      return "job inventory is not reserved: " + error.job_id;
    case ServiceError::Kind::QueueClosed:
      return "solver queue is closed";
    case ServiceError::Kind::QueueFull:
      return "solver queue is full; retry after a job finishes";
    case ServiceError::Kind::UnfinishedJobs:
      return message("Project ", error.project_id,
                     " has unfinished jobs. Wait for completion or stop them before deleting.");
    case ServiceError::Kind::ReservedRemnants:
      return message("Project ", error.project_id,
                     " has reserved remnants. Release the reservations before deleting.");
  }
  // Reached only when kind holds a value without a case above; the text is then empty.
  return {};
}

}  // namespace nesting::store

// The job services' error family and its user-facing texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "nesting_service/store/sqlite.hpp"

namespace nesting::store {

// The error of the job services and of the store operations they share with
// the commands (catalogue, submission write, job existence check): a store
// error unchanged, or one of the services' refusals. Its text is what the
// front end shows.
struct ServiceError {
  enum class Kind : std::uint8_t {
    Store,
    ProjectNotFound,
    InvalidProject,
    UnfinishedJobs,
    ReservedRemnants,
    JobNotFound,
    JobAlreadyFinished,
    JobNotCompleted,
    InventoryAlreadyReserved,
    InventoryNotReserved,
    QueueClosed,
    QueueFull,
  };
  Kind kind = Kind::Store;
  StoreError store;                   // Kind::Store
  std::string project_id;             // ProjectNotFound, UnfinishedJobs, ReservedRemnants
  std::string job_id;                 // JobNotFound and the other job refusals
  std::vector<std::string> messages;  // InvalidProject

  ServiceError(StoreError error) : kind(Kind::Store), store(std::move(error)) {}  // NOLINT: implicit on purpose
  static ServiceError project_not_found(std::string id);
  static ServiceError invalid_project(std::vector<std::string> messages);
  static ServiceError unfinished_jobs(std::string id);
  static ServiceError reserved_remnants(std::string id);
  static ServiceError job_not_found(std::string id);
  static ServiceError job_already_finished(std::string id);
  static ServiceError job_not_completed(std::string id);
  static ServiceError inventory_already_reserved(std::string id);
  static ServiceError inventory_not_reserved(std::string id);
  static ServiceError queue_closed();
  static ServiceError queue_full();
  // The invalid-project error with one message.
  static ServiceError invalid_project(std::string message);

 private:
  ServiceError() = default;
};

// The user-facing text, e.g. "project not found: p1", "job is already
// finished: job-1-2", "solver queue is full; retry after a job finishes".
std::string describe(const ServiceError& error);

template <class T>
using ServiceResult = std::expected<T, ServiceError>;

}  // namespace nesting::store

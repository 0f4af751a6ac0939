// Registry and result reads of the selected-algorithm job service.
#include "nesting_service/services/selected_job_service.hpp"

#include <iterator>

#include "nesting_service/store/jobs.hpp"

namespace nesting {

void selected_job_service_register(const SelectedJobService& service, std::shared_ptr<SelectedJobHandle> handle) {
  auto& shared = *service.shared;
  std::string id;
  {
    std::lock_guard snapshot_lock(handle->snapshot_mutex);
    id = handle->snapshot.id;
  }
  std::lock_guard registry_lock(shared.registry_mutex);
  if (shared.registry.size() >= kSelectedRegistryPruneAt) {
    for (auto it = shared.registry.begin(); it != shared.registry.end();) {
      bool finished = false;
      {
        std::lock_guard snapshot_lock(it->second->snapshot_mutex);
        finished = is_terminal(it->second->snapshot.status);
      }
      it = finished ? shared.registry.erase(it) : std::next(it);
    }
  }
  shared.registry.insert_or_assign(std::move(id), std::move(handle));
}

store::ServiceResult<std::optional<SelectedRun>> selected_job_service_result(const SelectedJobService& service,
                                                                              std::string_view job_id) {
  auto& shared = *service.shared;
  if (auto exists = store::db_job_row_exists(*shared.store, ProjectFamily::Rectangles, true, job_id); !exists)
    return std::unexpected(std::move(exists.error()));
  {
    std::lock_guard registry_lock(shared.registry_mutex);
    if (auto it = shared.registry.find(job_id); it != shared.registry.end()) {
      std::lock_guard result_lock(it->second->result_mutex);
      return it->second->result;
    }
  }
  auto stored = store::db_get_selected_job(*shared.store, job_id);
  if (!stored) return std::unexpected(store::ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(store::ServiceError::job_not_found(std::string(job_id)));
  return std::move((*stored)->result);
}

}  // namespace nesting

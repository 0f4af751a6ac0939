// The admission controller's counts, refusals and running-slot wait.
#include "nesting_service/services/admission.hpp"

#include <chrono>

#include "nesting_common/text.hpp"

namespace nesting {

// Limits how many jobs are admitted, in total and per key, and how many run at once, with all
// counts in one shared controller under its mutex. admission_acquire counts a job in or refuses at
// once, admission_wait_to_start then blocks until a running slot is free, and destroying the
// permit gives everything back. Moving a permit clears the source's controller, so nothing is
// given back twice.
AdmissionPermit::AdmissionPermit(AdmissionPermit&& other) noexcept
    : key_(std::move(other.key_)), controller_(std::move(other.controller_)), running_(other.running_) {
  other.controller_.reset();
}

AdmissionPermit::~AdmissionPermit() {
  if (!controller_) return;
  std::lock_guard lock(controller_->mutex);
  --controller_->admitted;
  if (running_) --controller_->running;
  if (auto it = controller_->per_key.find(key_); it != controller_->per_key.end()) {
    // Dropping a key at zero keeps the map limited to keys with admitted jobs.
    if (--it->second == 0) controller_->per_key.erase(it);
  }
  controller_->released.notify_all();
}

store::ServiceResult<std::unique_ptr<AdmissionPermit>> admission_check_runtime_and_acquire(
    const ServiceAdmission& admission, std::uint64_t time_limit_seconds) {
  // Checked before any count changes; a runtime equal to the limit passes.
  if (time_limit_seconds > admission.max_explicit_runtime_seconds) {
    return std::unexpected(store::ServiceError::invalid_project(message(
        "The online host allows an explicit runtime of at most ", admission.max_explicit_runtime_seconds,
        " seconds.")));
  }
  return admission_acquire(admission.controller, admission.key);
}

store::ServiceResult<std::unique_ptr<AdmissionPermit>> admission_acquire(
    const std::shared_ptr<AdmissionController>& controller, std::string_view key) {
  std::lock_guard lock(controller->mutex);
  auto it = controller->per_key.find(key);
  const std::uint64_t for_key = it == controller->per_key.end() ? 0 : it->second;
  if (!controller->accepting || controller->admitted >= controller->max_admitted ||
      for_key >= controller->max_per_key) {
    return std::unexpected(store::ServiceError::queue_full());
  }
  // The checks above and these increments share one lock, so two callers cannot both take the last
  // place.
  ++controller->admitted;
  if (it == controller->per_key.end()) {
    controller->per_key.emplace(std::string(key), 1);
  } else {
    ++it->second;
  }
  return std::make_unique<AdmissionPermit>(std::string(key), controller);
}

void admission_wait_to_start(AdmissionPermit& permit, const std::atomic<bool>& cancel_flag) {
  AdmissionController& c = *permit.controller_;
  std::unique_lock lock(c.mutex);
  while (c.running >= c.max_running && !cancel_flag.load()) {
    // Cancelling does not signal the controller; the timeout bounds the wait.
    c.released.wait_for(lock, std::chrono::milliseconds(100));
  }
  // A cancelled job takes no running slot, and its permit later gives back only the admission.
  if (!cancel_flag.load()) {
    ++c.running;
    permit.running_ = true;
  }
}

}  // namespace nesting

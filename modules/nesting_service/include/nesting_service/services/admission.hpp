// The admission controller: an optional limiter that job services can share.
// It bounds how many jobs are admitted (submitted and not yet finished) in
// total and per key, how many of them run at once, and, through a service's
// binding, the longest explicit time limit a job may ask for. A permit is
// taken at submission, waits for a running slot on the worker, and gives its
// counts back when it is destroyed. No start-up path creates a controller;
// a service without a binding skips both steps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "nesting_service/service_error.hpp"

namespace nesting {

struct AdmissionController {
  AdmissionController(std::uint64_t max_running_jobs, std::uint64_t max_admitted_jobs, std::uint64_t max_jobs_per_key)
      : max_running(max_running_jobs), max_admitted(max_admitted_jobs), max_per_key(max_jobs_per_key) {}

  const std::uint64_t max_running;
  const std::uint64_t max_admitted;
  const std::uint64_t max_per_key;

  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, std::uint64_t, std::less<>> per_key;  // no entry holds 0
  std::uint64_t running = 0;
  std::uint64_t admitted = 0;
  bool accepting = true;
};

// One job's share of a controller; releases its counts when destroyed.
class AdmissionPermit {
 public:
  AdmissionPermit(std::string key, std::shared_ptr<AdmissionController> controller)
      : key_(std::move(key)), controller_(std::move(controller)) {}
  AdmissionPermit(AdmissionPermit&& other) noexcept;
  AdmissionPermit& operator=(AdmissionPermit&&) = delete;
  AdmissionPermit(const AdmissionPermit&) = delete;
  AdmissionPermit& operator=(const AdmissionPermit&) = delete;
  ~AdmissionPermit();

  bool running() const { return running_; }

 private:
  friend void admission_wait_to_start(AdmissionPermit& permit, const std::atomic<bool>& cancel_flag);
  std::string key_;
  std::shared_ptr<AdmissionController> controller_;  // null once moved from
  bool running_ = false;
};

// A service's binding to a shared controller.
struct ServiceAdmission {
  std::string key;
  std::shared_ptr<AdmissionController> controller;
  std::uint64_t max_explicit_runtime_seconds = 0;
};

// "The online host allows an explicit runtime of at most {} seconds." (as an
// invalid project) when the time limit is above the cap; otherwise
// admission_acquire with the binding's controller and key.
[[nodiscard]] store::ServiceResult<std::unique_ptr<AdmissionPermit>> admission_check_runtime_and_acquire(
    const ServiceAdmission& admission, std::uint64_t time_limit_seconds);

// Refused with "solver queue is full; retry after a job finishes" when the
// controller is not accepting, or the total or the key is at its limit.
[[nodiscard]] store::ServiceResult<std::unique_ptr<AdmissionPermit>> admission_acquire(
    const std::shared_ptr<AdmissionController>& controller, std::string_view key);

// On the worker: waits until a running slot is free or the job is cancelled
// (checking at least every 100 ms); takes the slot only when not cancelled.
void admission_wait_to_start(AdmissionPermit& permit, const std::atomic<bool>& cancel_flag);

}  // namespace nesting

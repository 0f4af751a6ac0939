// Helpers shared by the job service tests: a store owned jointly with the
// services, a gate that holds fake solvers until the test opens it, waiting
// for a job's terminal status, and draining a watcher's events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "nesting_service/services/job_core.hpp"
#include "store_test_util.hpp"

namespace nesting::service_test {

using namespace store_test;

// A store on "nesting.db" in a temporary directory, shared with services.
class SharedStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db_open(dir_.path() / "nesting.db");
    ASSERT_TRUE(opened.has_value()) << describe(opened.error());
    store_ = std::shared_ptr<Store>(std::move(*opened));
  }
  Store& store() { return *store_; }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

// Holds every caller of wait() until open() (or a set stop flag).
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns true when opened, false when `stop` was set first.
  bool wait(const std::shared_ptr<const std::atomic<bool>>& stop = nullptr) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    while (!open_) {
      if (stop && stop->load()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
  }
  // Waits until `n` callers have reached wait().
  void await_waiters(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// Polls `get` until the snapshot is terminal (10 s at most).
template <class Get>
JobSnapshot wait_terminal(Get&& get) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto snapshot = get();
    if (snapshot && is_terminal(snapshot->status)) return *snapshot;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "job did not finish";
      return snapshot ? *snapshot : JobSnapshot{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every event until the channel closes; a lag shows as an event of kind
// Queued with sequence 0 and the missed count as its message.
inline std::vector<JobEvent> drain(EventSubscription& events) {
  std::vector<JobEvent> out;
  for (;;) {
    EventReceive got = events.receive(std::chrono::seconds(10));
    if (got.kind == EventReceive::Kind::Event) {
      out.push_back(std::move(got.event));
    } else if (got.kind == EventReceive::Kind::Lagged) {
      JobEvent lag;
      lag.message = "lagged " + std::to_string(got.missed);
      out.push_back(lag);
    } else {
      return out;
    }
  }
}

inline std::vector<JobEventKind> kinds(const std::vector<JobEvent>& events) {
  std::vector<JobEventKind> out;
  for (const JobEvent& e : events) out.push_back(e.kind);
  return out;
}

}  // namespace nesting::service_test

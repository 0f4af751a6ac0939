// The task runner of the search portfolios.
#include "packing_kit/task_runner.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace kit {
namespace {

void run_guarded(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
  }
}

// Helper threads of every team busy in a step, against the process's budget.
std::atomic<std::size_t> helpers_busy{0};

// Takes up to `wanted` helpers from the budget; returns how many it took.
std::size_t take_helpers(std::size_t wanted) noexcept {
  const std::size_t budget = hardware_threads() - 1;
  std::size_t busy = helpers_busy.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t take = busy >= budget ? 0 : std::min(wanted, budget - busy);
    if (take == 0) return 0;
    if (helpers_busy.compare_exchange_weak(busy, busy + take, std::memory_order_relaxed)) return take;
  }
}

}  // namespace

void run_portfolio_tasks(const std::vector<std::function<void()>>& tasks, bool parallel) {
  std::vector<std::thread> threads;
  std::size_t next = 0;
  if (parallel && tasks.size() > 1) {
    threads.reserve(tasks.size() - 1);
    for (; next + 1 < tasks.size(); ++next) {
      try {
        threads.emplace_back([&task = tasks[next]] { run_guarded(task); });
      } catch (const std::system_error&) {
        break;  // no thread: this task and the rest run here
      }
    }
  }
  for (; next < tasks.size(); ++next) run_guarded(tasks[next]);
  for (std::thread& t : threads) t.join();
}

std::size_t hardware_threads() noexcept {
  static const std::size_t threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return threads;
}

WorkerTeam::~WorkerTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerTeam::serve(std::size_t index) noexcept {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
    if (quit_) return;
    seen = generation_;
    if (index > active_) continue;
    const std::function<void(std::size_t)>* job = job_;
    lock.unlock();
    try {
      (*job)(index);
    } catch (...) {
    }
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

std::size_t WorkerTeam::run(const std::function<void(std::size_t)>& job, std::size_t wanted) noexcept {
  std::size_t helpers = take_helpers(std::min(wanted, most_) - std::min<std::size_t>(1, wanted));
  const std::size_t taken = helpers;
  while (threads_.size() < helpers) {
    try {
      threads_.emplace_back([this, index = threads_.size() + 1] { serve(index); });
    } catch (...) {
      helpers = threads_.size();  // no more threads: the ones there are do the work
    }
  }
  if (helpers > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    active_ = helpers;
    pending_ = helpers;
    ++generation_;
  }
  if (helpers > 0) wake_.notify_all();
  try {
    job(0);
  } catch (...) {
  }
  if (helpers > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
  }
  helpers_busy.fetch_sub(taken, std::memory_order_relaxed);
  return helpers + 1;
}

void run_bounded_tasks(const std::vector<std::function<void()>>& tasks, std::size_t width) {
  if (width == 0) width = hardware_threads();
  for (std::size_t first = 0; first < tasks.size(); first += width) {
    const std::size_t last = std::min(tasks.size(), first + width);
    const std::vector<std::function<void()>> group(tasks.begin() + static_cast<std::ptrdiff_t>(first),
                                                   tasks.begin() + static_cast<std::ptrdiff_t>(last));
    run_portfolio_tasks(group, true);
  }
}

}  // namespace kit

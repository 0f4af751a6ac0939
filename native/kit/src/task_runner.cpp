// The task runner of the search portfolios.
#include "packing_kit/task_runner.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

namespace {

// One step of a team: its job and the helpers still at work on it.
struct Step {
  const std::function<void(std::size_t)>* job = nullptr;
  std::mutex mutex;
  std::condition_variable done;
  std::size_t pending = 0;
};

// The process's helper threads, parked between steps. A step's orders wait
// in a list until a parked thread takes one. Orders given out and not yet
// finished never outnumber the threads (the threads are started before
// their orders are given), so every order is taken at once.
class Helpers {
 public:
  // Gives up to `wanted` orders of the step, worker indices 1, 2, …, and
  // returns how many it gave (fewer when no more threads can be started).
  std::size_t give(Step& step, std::size_t wanted) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_.size() < outstanding_ + wanted) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (...) {
        wanted = threads_.size() - std::min(threads_.size(), outstanding_);
        break;
      }
    }
    try {
      for (std::size_t w = 1; w <= wanted; ++w) orders_.push_back(Order{&step, w});
    } catch (...) {
      while (!orders_.empty() && orders_.back().step == &step) orders_.pop_back();
      wanted = 0;
    }
    outstanding_ += wanted;
    step.pending = wanted;
    if (wanted > 0) wake_.notify_all();
    return wanted;
  }

 private:
  struct Order {
    Step* step;
    std::size_t worker;
  };

  void serve() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !orders_.empty(); });
      const Order order = orders_.back();
      orders_.pop_back();
      lock.unlock();
      try {
        (*order.step->job)(order.worker);
      } catch (...) {
      }
      lock.lock();
      --outstanding_;
      {
        // The step's owner may return, and end the step, as soon as the
        // count reaches zero: nothing of the step is touched after it.
        std::lock_guard<std::mutex> step_lock(order.step->mutex);
        if (--order.step->pending == 0) order.step->done.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Order> orders_;
  std::vector<std::thread> threads_;  // never joined: they serve until the process ends
  std::size_t outstanding_ = 0;       // orders given and not finished
};

Helpers& helpers() {
  static Helpers* pool = new Helpers;  // never destroyed: its threads outlive every static
  return *pool;
}

}  // namespace

std::size_t WorkerTeam::run(const std::function<void(std::size_t)>& job, std::size_t wanted) noexcept {
  const std::size_t taken = take_helpers(std::min(wanted, most_) - std::min<std::size_t>(1, wanted));
  Step step;
  step.job = &job;
  const std::size_t given = taken > 0 ? helpers().give(step, taken) : 0;
  try {
    job(0);
  } catch (...) {
  }
  if (given > 0) {
    std::unique_lock<std::mutex> lock(step.mutex);
    step.done.wait(lock, [&] { return step.pending == 0; });
  }
  helpers_busy.fetch_sub(taken, std::memory_order_relaxed);
  return given + 1;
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

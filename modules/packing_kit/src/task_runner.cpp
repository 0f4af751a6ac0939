// The one budget of threads of the kit's searches: the process's helper
// threads, the steps they join and the task lists that run on them.
#include "packing_kit/task_runner.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "nesting_common/cores.hpp"

namespace kit {

std::size_t hardware_threads() noexcept {
  static const std::size_t threads = nesting::usable_cores();
  return threads;
}

namespace {

// One step: its job, the helpers it still wants, the workers it numbered
// and the helpers still at work on it. `wanted` and `joined` are guarded by
// the helpers' mutex, `working` by the step's own.
struct Step {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t wanted = 0;
  std::size_t joined = 0;
  std::mutex mutex;
  std::condition_variable done;
  std::size_t working = 0;
};

// The process's helper threads, at most the hardware threads less one,
// started when first needed and parked between steps for the process's
// life. Steps that want helpers wait in a list, oldest first; a parked
// helper joins the oldest. A step leaves the list when it has all the
// helpers it wanted or when its owner ends it, so a helper never joins a
// step whose calling thread has finished its own share.
class Helpers {
 public:
  // Lists the step for `wanted` helpers.
  void offer(Step& step, std::size_t wanted) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads are started on demand up to the budget; one that cannot be
    // started leaves the step to the threads there are.
    const std::size_t budget = hardware_threads() - 1;
    try {
      while (idle_ < wanted && threads_.size() < budget) {
        threads_.emplace_back([this] { serve(); });
        ++idle_;
      }
    } catch (...) {
    }
    try {
      steps_.push_back(&step);
    } catch (...) {
      return;  // not listed: the calling thread does the step alone
    }
    step.wanted = wanted;
    if (wanted == 1) wake_.notify_one();
    else wake_.notify_all();
  }

  // Takes the step off the list; returns the workers it numbered, itself
  // included. No helper joins it after this.
  std::size_t close(Step& step) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(steps_, &step);
    step.wanted = 0;
    return step.joined + 1;
  }

 private:
  void serve() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !steps_.empty(); });
      --idle_;
      Step& step = *steps_.front();
      const std::size_t worker = ++step.joined;
      if (--step.wanted == 0) steps_.erase(steps_.begin());
      {
        std::lock_guard<std::mutex> step_lock(step.mutex);
        ++step.working;
      }
      lock.unlock();
      try {
        (*step.job)(worker);
      } catch (...) {
      }
      {
        // The step's owner may return, and end the step, as soon as the
        // count reaches zero: nothing of the step is touched after it.
        std::lock_guard<std::mutex> step_lock(step.mutex);
        if (--step.working == 0) step.done.notify_one();
      }
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Step*> steps_;          // steps that want helpers, oldest first
  std::vector<std::thread> threads_;  // never joined: they serve until the process ends
  std::size_t idle_ = 0;              // threads parked or about to park
};

Helpers& helpers() {
  static Helpers* pool = new Helpers;  // never destroyed: its threads outlive every static
  return *pool;
}

}  // namespace

std::size_t WorkerTeam::run(const std::function<void(std::size_t)>& job, std::size_t wanted) noexcept {
  const std::size_t helpers_wanted = std::min(wanted, most_) - std::min<std::size_t>(1, std::min(wanted, most_));
  Step step;
  step.job = &job;
  if (helpers_wanted > 0 && hardware_threads() > 1) helpers().offer(step, helpers_wanted);
  try {
    job(0);
  } catch (...) {
  }
  if (helpers_wanted == 0 || hardware_threads() == 1) return 1;
  const std::size_t workers = helpers().close(step);
  std::unique_lock<std::mutex> lock(step.mutex);
  step.done.wait(lock, [&] { return step.working == 0; });
  return workers;
}

namespace {

// Runs the tasks on at most `width` workers, each taking the next task in
// list order until none is left.
void run_shared(const std::vector<std::function<void()>>& tasks, std::size_t width) noexcept {
  std::atomic<std::size_t> next{0};
  const std::function<void(std::size_t)> job = [&](std::size_t) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
      try {
        tasks[i]();
      } catch (...) {
      }
    }
  };
  WorkerTeam(width).run(job, std::min(width, tasks.size()));
}

}  // namespace

void run_portfolio_tasks(const std::vector<std::function<void()>>& tasks, bool parallel) {
  run_shared(tasks, parallel ? tasks.size() : 1);
}

void run_bounded_tasks(const std::vector<std::function<void()>>& tasks, std::size_t width) {
  run_shared(tasks, width == 0 ? hardware_threads() : width);
}

}  // namespace kit

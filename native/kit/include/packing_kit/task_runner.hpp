// Runs a list of tasks, in parallel or in order, and is the one place where a
// cap on the threads of the searches would be added.
//
// In parallel, every task but the last gets a thread of its own and the last
// runs on the calling thread; the threads are joined in start order. A thread
// that cannot be started has its task, and every later one, run on the
// calling thread, so no started thread is ever left unjoined. Tasks must
// catch their own exceptions: one that escapes is swallowed here so it can
// neither end the process nor skip a join.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kit {

void run_portfolio_tasks(const std::vector<std::function<void()>>& tasks, bool parallel);

// Runs the tasks in parallel in consecutive groups of at most `width` (the
// machine's hardware threads when 0), each group joined before the next
// starts, so that many tasks never hold more searches in memory at once
// than the machine runs.
void run_bounded_tasks(const std::vector<std::function<void()>>& tasks, std::size_t width = 0);

// The machine's hardware threads, at least one.
std::size_t hardware_threads() noexcept;

// A few threads kept for one search's parallel steps, so a step that lasts
// milliseconds does not pay for starting threads. run() runs a job on the
// calling thread (worker 0) and on up to wanted − 1 helpers; the helpers
// come from one budget for the whole process, the hardware threads less
// one, so searches that run side by side share the machine rather than
// crowd it (a step that finds the budget spent runs on the calling thread
// alone). Helper threads start when first needed, and a thread that cannot
// be started leaves its work to the others. The job must catch its own
// exceptions: one that escapes is swallowed. The team joins its threads
// when it goes.
class WorkerTeam {
 public:
  explicit WorkerTeam(std::size_t most) : most_(most == 0 ? 1 : most) {}
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Runs job(w) for each worker w in [0, n) and returns n, 1 ≤ n ≤
  // min(wanted, most); returns when every worker is done.
  std::size_t run(const std::function<void(std::size_t)>& job, std::size_t wanted) noexcept;

 private:
  void serve(std::size_t index) noexcept;

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;  // helper i + 1 is threads_[i]
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t active_ = 0;   // helpers of the current step
  std::size_t pending_ = 0;  // helpers of the current step not yet done
  bool quit_ = false;
};

}  // namespace kit

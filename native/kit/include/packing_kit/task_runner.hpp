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

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Helper threads for one search's parallel steps. run() runs a job on the
// calling thread (worker 0) and on up to wanted − 1 helpers; the helpers
// come from one budget for the whole process, the hardware threads less
// one, so searches that run side by side share the machine rather than
// crowd it (a step that finds the budget spent runs on the calling thread
// alone). The helper threads are the process's own, started when first
// needed and parked between steps for the process's life, so a step that
// lasts milliseconds pays for no thread start, and a search that ends (a
// stop above all) waits for no thread to end. A thread that cannot be
// started leaves its work to the others. The job must catch its own
// exceptions: one that escapes is swallowed.
class WorkerTeam {
 public:
  explicit WorkerTeam(std::size_t most) : most_(most == 0 ? 1 : most) {}
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Runs job(w) for each worker w in [0, n) and returns n, 1 ≤ n ≤
  // min(wanted, most); returns when every worker is done.
  std::size_t run(const std::function<void(std::size_t)>& job, std::size_t wanted) noexcept;

 private:
  const std::size_t most_;
};

}  // namespace kit

// Runs a list of tasks, in parallel or in order, and the steps of a search
// that run on several threads, all on one budget of threads for the whole
// process: the calling thread and the process's helper threads, at most the
// hardware threads less one, parked between steps. A portfolio's searches
// and the parallel layers inside them take their threads from the same
// helpers, so they neither crowd the cores nor leave them idle.
//
// A step offers its work to the helpers and does it on the calling thread
// too: a parked helper joins the step while it has work to share, and the
// work no helper took is done by the calling thread, so a step never waits
// for a helper to become free and nested steps cannot wait on each other.
// Tasks and jobs must catch their own exceptions: one that escapes is
// swallowed, so it can neither end the process nor leave a step unjoined.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kit {

// Runs every task once and returns when all are done. In parallel, the
// calling thread and the helpers that join take the tasks in list order,
// each helper one at a time; in order, they run on the calling thread.
void run_portfolio_tasks(const std::vector<std::function<void()>>& tasks, bool parallel);

// As run_portfolio_tasks in parallel, with at most `width` tasks at a time
// (the machine's hardware threads when 0), so that many tasks never hold
// more searches in memory at once than the machine runs.
void run_bounded_tasks(const std::vector<std::function<void()>>& tasks, std::size_t width = 0);

// Runs run(0), run(1), … run(count - 1) in batches of `width` at once (one
// after another when width is 0 or 1) and returns the first result in run
// order: exactly what one thread going through the runs in order, stopping
// at the first result, returns. `end` is asked before each batch; once it
// answers true no further batch starts. A run that throws gives nothing.
template <class T>
std::optional<T> first_in_run_order(std::uint64_t count, std::size_t width, const std::function<bool()>& end,
                                    const std::function<std::optional<T>(std::uint64_t)>& run) {
  const std::uint64_t batch = std::max<std::uint64_t>(width, 1);
  for (std::uint64_t first = 0; first < count; first += batch) {
    if (end && end()) break;
    const std::uint64_t n = std::min(batch, count - first);
    std::vector<std::optional<T>> results(n);
    std::vector<std::function<void()>> tasks;
    for (std::uint64_t k = 0; k < n; ++k)
      tasks.push_back([&, k] {
        try {
          results[k] = run(first + k);
        } catch (...) {
          results[k].reset();
        }
      });
    if (n == 1) tasks.front()();
    else run_bounded_tasks(tasks, static_cast<std::size_t>(n));
    for (std::optional<T>& r : results)
      if (r) return std::move(r);
  }
  return std::nullopt;
}

// The machine's hardware threads, at least one.
std::size_t hardware_threads() noexcept;

// The workers of one search's parallel steps. run() runs job(0) on the
// calling thread and job(1), job(2), … on the helpers that join the step
// while job(0) runs, at most wanted − 1 of them; the job must therefore
// let worker 0 do all the work when no helper joins (the others only
// share it). A thread that cannot be started leaves its work to the others.
class WorkerTeam {
 public:
  explicit WorkerTeam(std::size_t most) : most_(most == 0 ? 1 : most) {}
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Runs job(w) for each worker w in [0, n) and returns n, 1 ≤ n ≤
  // max(1, min(wanted, most)); returns when every worker is done.
  std::size_t run(const std::function<void(std::size_t)>& job, std::size_t wanted) noexcept;

 private:
  const std::size_t most_;
};

}  // namespace kit

// The task runner of the search portfolios.
#include "packing_kit/task_runner.hpp"

#include <algorithm>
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

void run_bounded_tasks(const std::vector<std::function<void()>>& tasks, std::size_t width) {
  if (width == 0) width = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  for (std::size_t first = 0; first < tasks.size(); first += width) {
    const std::size_t last = std::min(tasks.size(), first + width);
    const std::vector<std::function<void()>> group(tasks.begin() + static_cast<std::ptrdiff_t>(first),
                                                   tasks.begin() + static_cast<std::ptrdiff_t>(last));
    run_portfolio_tasks(group, true);
  }
}

}  // namespace kit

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
#include <functional>
#include <vector>

namespace kit {

void run_portfolio_tasks(const std::vector<std::function<void()>>& tasks, bool parallel);

// Runs the tasks in parallel in consecutive groups of at most `width` (the
// machine's hardware threads when 0), each group joined before the next
// starts, so that many tasks never hold more searches in memory at once
// than the machine runs.
void run_bounded_tasks(const std::vector<std::function<void()>>& tasks, std::size_t width = 0);

}  // namespace kit

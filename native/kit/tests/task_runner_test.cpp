// The bounded task runner: every task runs once, never more than the width
// at a time, and a task that throws stops neither the others nor the joins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "packing_kit/task_runner.hpp"

namespace kit {
namespace {

TEST(KitTasks, BoundedTasksRunOnceAndAtMostWidthAtATime) {
  for (const std::size_t width : {1u, 2u, 3u}) {
    std::atomic<int> running{0}, most{0}, done{0};
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 7; ++i)
      tasks.push_back([&, i] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
        ++done;
        if (i == 3) throw std::runtime_error("task failure");
      });
    run_bounded_tasks(tasks, width);
    EXPECT_EQ(done.load(), 7) << width;
    EXPECT_LE(most.load(), static_cast<int>(width)) << width;
  }
}

}  // namespace
}  // namespace kit

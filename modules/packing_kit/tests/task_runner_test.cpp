// The bounded task runner: every task runs once, never more than the width
// at a time, and a task that throws stops neither the others nor the joins.
// The worker team: each step runs its job once per worker, the calling
// thread first among them, never more workers than asked or allowed, and a
// job that throws stops neither its step nor the next, and teams side by
// side share the helpers. Portfolios and the steps inside their tasks run
// on one budget of threads, and a step never waits for a busy helper.
#include <gtest/gtest.h>

#include <array>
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

TEST(KitTasks, WorkerTeamStepsRunEachWorkerOnceAndReturnWhenAllAreDone) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const std::size_t most : {1u, 3u}) {
    WorkerTeam team(most);
    for (const std::size_t wanted : {0u, 1u, 2u, 5u}) {
      std::vector<std::atomic<int>> runs(most);
      std::atomic<bool> zero_on_caller{false};
      const std::function<void(std::size_t)> job = [&](std::size_t w) {
        if (w == 0) zero_on_caller = std::this_thread::get_id() == caller;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++runs[w];
        if (w == 1) throw std::runtime_error("worker failure");
      };
      const std::size_t n = team.run(job, wanted);
      EXPECT_GE(n, 1u);
      EXPECT_LE(n, std::max<std::size_t>(1, std::min(wanted, most)));
      EXPECT_TRUE(zero_on_caller.load());
      for (std::size_t w = 0; w < most; ++w) EXPECT_EQ(runs[w].load(), w < n ? 1 : 0) << most << " " << wanted;
    }
  }
}

// Teams on several threads at once share the process's helper threads:
// every step of each still runs each of its workers exactly once and
// returns, and the teams come and go without waiting for threads to end.
TEST(KitTasks, TeamsSideBySideShareTheHelpersAndLoseNoWorker) {
  constexpr int kCallers = 4, kSteps = 40;
  std::atomic<int> bad{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int step = 0; step < kSteps; ++step) {
        WorkerTeam team(4);
        std::array<std::atomic<int>, 4> runs{};
        const std::function<void(std::size_t)> job = [&](std::size_t w) { ++runs[w]; };
        const std::size_t n = team.run(job, 4);
        for (std::size_t w = 0; w < runs.size(); ++w)
          if (runs[w].load() != (w < n ? 1 : 0)) ++bad;
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The largest number of jobs seen running at once.
struct Concurrency {
  std::atomic<int> running{0}, most{0};
  void enter() {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running; }
};

// Portfolio tasks that run worker-team steps of their own (as the searches
// of a portfolio build their large layers on several threads) take every
// thread from one budget: never more jobs at once than the hardware
// threads, and every task and every numbered worker runs exactly once.
TEST(KitTasks, PortfoliosAndTheStepsInsideTheirTasksShareOneBudget) {
  Concurrency seen;
  std::atomic<int> bad{0}, steps{0};
  std::vector<std::function<void()>> tasks;
  for (int t = 0; t < 6; ++t)
    tasks.push_back([&] {
      for (int step = 0; step < 5; ++step) {
        WorkerTeam team(8);
        std::array<std::atomic<int>, 8> runs{};
        const std::function<void(std::size_t)> job = [&](std::size_t w) {
          seen.enter();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ++runs[w];
          seen.leave();
        };
        const std::size_t n = team.run(job, 8);
        for (std::size_t w = 0; w < runs.size(); ++w)
          if (runs[w].load() != (w < n ? 1 : 0)) ++bad;
        ++steps;
      }
    });
  run_portfolio_tasks(tasks, true);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(steps.load(), 30);
  EXPECT_GE(seen.most.load(), 1);
  EXPECT_LE(seen.most.load(), static_cast<int>(hardware_threads()));
}

// With every helper held by a long step, another caller's portfolio still
// runs all its tasks (on its own thread) and returns: a step is never kept
// waiting for a helper to become free.
TEST(KitTasks, AStepNeverWaitsForABusyHelper) {
  const std::size_t helpers = hardware_threads() - 1;
  std::atomic<bool> release{false};
  std::atomic<std::size_t> holding{0};
  std::thread holder([&] {
    WorkerTeam team(helpers + 1);
    const std::function<void(std::size_t)> hold = [&](std::size_t w) {
      if (w == 0) {
        // Worker 0 keeps the step open until every helper has joined.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (holding.load() < helpers && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      }
      ++holding;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    team.run(hold, helpers + 1);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (holding.load() < helpers && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(holding.load(), helpers);
  std::vector<int> done(4, 0);
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back([&done, i] { done[static_cast<std::size_t>(i)] = 1; });
  run_portfolio_tasks(tasks, true);
  const bool released_before = release.load();
  release = true;
  holder.join();
  EXPECT_FALSE(released_before);
  EXPECT_EQ(done, (std::vector<int>{1, 1, 1, 1}));
}

}  // namespace
}  // namespace kit

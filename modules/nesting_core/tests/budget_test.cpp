// The per-thread stop budget: flags, deadlines, nesting of scopes and the
// isolation of threads.
#include <gtest/gtest.h>

#include <thread>

#include "nesting_core/budget.hpp"

namespace nesting {
namespace {

// Exercises the calling thread's stop state: stop flags pushed and popped, a deadline narrowed and
// restored, and check_budget, which reports an error once a flag is set or the deadline has come.
// Tests either pair the push and pop or narrow and restore calls by hand, or let a StopBudgetScope
// hold flag and deadline until it goes out of scope. The state belongs to the thread and not to
// the test, so whatever a test puts in place must be undone, innermost first, or the next test
// starts with a leftover budget.
StopFlag make_flag(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }

// The current deadline, read without changing it.
BudgetDeadline current_deadline() {
  // narrow_deadline returns the deadline that was in force before the call, and an absent argument
  // changes nothing; restoring at once keeps the calls paired.
  BudgetDeadline current = narrow_deadline(std::nullopt);
  restore_deadline(current);
  return current;
}

bool stopped() { return !check_budget().has_value(); }

TEST(StopBudget, NoScopeNeverStops) {
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(check_budget().has_value());
  EXPECT_EQ(current_deadline(), std::nullopt);
}

TEST(StopBudget, StopErrorDisplay) {
  StopBudgetScope scope(make_flag(true));
  auto r = check_budget();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DecoderError::Kind::InvalidPackingProgram);
  EXPECT_EQ(describe(r.error()), "invalid packing program: decoder stopped before completion");
}

TEST(StopBudget, FlagSetLaterStopsAndScopeEndReleasesIt) {
  StopFlag flag = make_flag();
  {
    BudgetScope scope = push_stop_flag(flag);
    EXPECT_TRUE(scope.pushed);
    EXPECT_FALSE(stopped());
    // One reference is the test's own and one the stack's, so the count shows when the scope lets
    // go: 2 here, 1 after the pop.
    EXPECT_EQ(flag.use_count(), 2);
    flag->store(true);
    EXPECT_TRUE(stopped());
    EXPECT_TRUE(stopped());  // checking never clears the flag
    pop_stop_flag(scope);
  }
  EXPECT_EQ(flag.use_count(), 1);
  EXPECT_FALSE(stopped());
}

TEST(StopBudget, ScopeKeepsFlagAliveAfterOwnerDropsIt) {
  StopFlag flag = make_flag();
  std::atomic<bool>* raw = flag.get();
  BudgetScope scope = push_stop_flag(flag);
  flag.reset();
  // The raw pointer is valid only while the pushed scope owns the flag, so it must not be used
  // after the pop.
  raw->store(true);
  EXPECT_TRUE(stopped());
  pop_stop_flag(scope);
  EXPECT_FALSE(stopped());
}

TEST(StopBudget, DeadlineEqualToNowStops) {
  StopBudgetScope scope(nullptr, BudgetClock::now());
  EXPECT_TRUE(stopped());
}

TEST(StopBudget, FarDeadlineContinues) {
  StopBudgetScope scope(nullptr, BudgetClock::now() + std::chrono::hours(1));
  EXPECT_FALSE(stopped());
}

TEST(StopBudget, NestedDeadlinesNarrowAndRestore) {
  const auto now = BudgetClock::now();
  const auto outer = now + std::chrono::hours(2);
  const auto later = now + std::chrono::hours(3);
  const auto earlier = now + std::chrono::hours(1);
  BudgetDeadline before_outer = narrow_deadline(outer);
  EXPECT_EQ(before_outer, std::nullopt);
  EXPECT_EQ(current_deadline(), outer);
  {
    BudgetDeadline prev = narrow_deadline(later);
    EXPECT_EQ(current_deadline(), outer);  // a later inner deadline leaves the outer in force
    restore_deadline(prev);
  }
  EXPECT_EQ(current_deadline(), outer);
  {
    BudgetDeadline prev = narrow_deadline(earlier);
    EXPECT_EQ(current_deadline(), earlier);
    {
      BudgetDeadline inner_prev = narrow_deadline(std::nullopt);  // absent keeps the current one
      EXPECT_EQ(current_deadline(), earlier);
      restore_deadline(inner_prev);
    }
    restore_deadline(prev);
  }
  EXPECT_EQ(current_deadline(), outer);
  restore_deadline(before_outer);
  EXPECT_EQ(current_deadline(), std::nullopt);
}

TEST(StopBudget, OuterFlagStopsInnerScopes) {
  StopFlag outer = make_flag();
  StopBudgetScope outer_scope(outer);
  StopBudgetScope inner_scope(make_flag(), BudgetClock::now() + std::chrono::hours(1));
  EXPECT_FALSE(stopped());
  outer->store(true);
  EXPECT_TRUE(stopped());
}

TEST(StopBudget, EndingAnEmptyScopeLeavesTheStack) {
  StopFlag flag = make_flag();
  BudgetScope with_flag = push_stop_flag(flag);
  BudgetScope without = push_stop_flag(nullptr);
  EXPECT_FALSE(without.pushed);
  // A null flag pushed nothing, so this must take nothing off; popping the top entry here would
  // drop the outer flag and the check below would not stop.
  pop_stop_flag(without);
  flag->store(true);
  EXPECT_TRUE(stopped());  // the flag is still on the stack
  pop_stop_flag(with_flag);
  EXPECT_FALSE(stopped());
}

TEST(StopBudget, StateIsPerThreadButFlagsAreShared) {
  StopFlag shared = make_flag();
  // This thread is stopped by both flag and deadline; if the state were shared, the other thread's
  // first check would stop as well.
  StopBudgetScope here(make_flag(true), BudgetClock::now());
  bool other_stopped_before = true;
  bool other_stopped_after = false;
  std::thread other([&] {
    other_stopped_before = stopped();  // this thread's budget is empty
    StopBudgetScope scope(shared);
    while (!stopped()) std::this_thread::yield();
    other_stopped_after = true;
  });
  shared->store(true);  // set from this thread, seen by the other one
  // The join orders the other thread's writes to the two plain bools before the reads below.
  other.join();
  EXPECT_FALSE(other_stopped_before);
  EXPECT_TRUE(other_stopped_after);
  EXPECT_TRUE(stopped());
}

}  // namespace
}  // namespace nesting

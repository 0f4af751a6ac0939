// The admission controller: limits in total and per key, the explicit
// runtime cap, the running-slot wait and its end on cancel, and the counts
// returned by destroyed permits.
#include <thread>

#include <gtest/gtest.h>

#include "nesting_service/services/admission.hpp"

namespace nesting {
namespace {

// Exercises admission control by taking permits, giving them back and comparing the controller's
// counters. A permit counts as admitted from the moment it is acquired, but as running only after
// admission_wait_to_start has given it a slot. Resetting a permit returns whatever it holds, so
// each test ends by checking that the counts are back at zero.
TEST(Admission, RefusesAtTheTotalAndPerKeyLimitsAndGivesCountsBack) {
  // One running slot, three permits in total, two per key: the third "rect" fails on its key while
  // "box" still fits.
  auto controller = std::make_shared<AdmissionController>(1, 3, 2);
  auto a = admission_acquire(controller, "rect");
  auto b = admission_acquire(controller, "rect");
  ASSERT_TRUE(a && b);
  auto c = admission_acquire(controller, "rect");
  ASSERT_FALSE(c);
  EXPECT_EQ(describe(c.error()), "solver queue is full; retry after a job finishes");
  auto d = admission_acquire(controller, "box");
  ASSERT_TRUE(d);
  EXPECT_FALSE(admission_acquire(controller, "poly"));  // total at 3
  controller->accepting = false;
  // Frees a place first, so that the next refusal can come only from the accepting flag.
  a->reset();
  EXPECT_FALSE(admission_acquire(controller, "poly"));  // not accepting
  controller->accepting = true;
  b->reset();
  d->reset();
  EXPECT_EQ(controller->admitted, 0u);
  EXPECT_EQ(controller->running, 0u);
  // A key's entry disappears with its last permit and does not stay behind at zero.
  EXPECT_TRUE(controller->per_key.empty());
}

TEST(Admission, CapsExplicitTimeLimits) {
  ServiceAdmission binding{"rect", std::make_shared<AdmissionController>(1, 10, 10), 60};
  // Zero stands for no explicit limit and passes the cap. Each granted permit is a temporary that
  // ends with its statement, which is why admitted is 0 at the end.
  EXPECT_TRUE(admission_check_runtime_and_acquire(binding, 0));
  EXPECT_TRUE(admission_check_runtime_and_acquire(binding, 60));
  // One second above the cap of 60; the value 60 itself was accepted.
  auto refused = admission_check_runtime_and_acquire(binding, 61);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()),
            "invalid project: The online host allows an explicit runtime of at most 60 seconds.");
  EXPECT_EQ(binding.controller->admitted, 0u);
}

TEST(Admission, ASecondJobWaitsForTheRunningSlotAndACancelledOneStopsWaiting) {
  auto controller = std::make_shared<AdmissionController>(1, 10, 10);
  auto first = admission_acquire(controller, "k");
  auto second = admission_acquire(controller, "k");
  auto third = admission_acquire(controller, "k");
  ASSERT_TRUE(first && second && third);
  std::atomic<bool> no_cancel{false};
  // No job is running yet, so this returns at once and takes the only slot.
  admission_wait_to_start(**first, no_cancel);
  EXPECT_TRUE((*first)->running());

  std::atomic<bool> second_started{false};
  std::thread waiter([&] {
    admission_wait_to_start(**second, no_cancel);
    second_started = true;
  });
  std::atomic<bool> cancelled{false};
  std::thread cancelled_waiter([&] { admission_wait_to_start(**third, cancelled); });
  // Gives both threads time to reach their wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(second_started);
  cancelled = true;
  // Joined while the first permit still holds the slot, so only the cancel flag can have ended
  // this wait.
  cancelled_waiter.join();  // returns within about 100 ms, without a slot
  EXPECT_FALSE((*third)->running());
  // Frees the slot, which lets the second permit start and its thread finish.
  first->reset();
  waiter.join();
  EXPECT_TRUE(second_started);
  EXPECT_EQ(controller->running, 1u);
  second->reset();
  third->reset();
  EXPECT_EQ(controller->running, 0u);
  EXPECT_EQ(controller->admitted, 0u);
}

}  // namespace
}  // namespace nesting

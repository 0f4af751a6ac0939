// The four job services bound to one shared admission controller, started
// with the application's solvers (each held at its entry until the test lets
// it go): running slots shared across services, refusals at the total and
// per-service limits and at the runtime cap that leave no job behind, a
// cancelled waiting job, and capacity given back when jobs end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/services/rectangle_portfolio.hpp"
#include "nesting_service/services/selected_job_service.hpp"
#include "nesting_service/store/projects.hpp"
#include "packing_box/random_factory.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;

// Counts the solver calls in progress (and their peak) and holds each call
// at its entry until the gate opens.
struct SolverWatch {
  Gate gate;
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::atomic<int> entered{0};

  template <class Call>
  auto around(Call&& call) {
    const int now = ++active;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    ++entered;
    gate.wait();
    auto out = call();
    --active;
    return out;
  }
};

class AdmittedServices : public SharedStoreFixture {
 protected:
  void SetUp() override {
    SharedStoreFixture::SetUp();
    ASSERT_TRUE(db_save_project(store(), rect_project("rect", {2}), 1));
    ASSERT_TRUE(db_save_irregular_project(store(), solvable_polygon_project("poly"), 1));
    RandomOptions options;  // an order the Refined box solver packs
    options.seed = 3;
    options.item_count = 12;
    options.container = Dimensions{1000, 800, 600};
    auto generated = generate_random_box_project(options);
    ASSERT_TRUE(generated) << generated.error();
    box_id_ = generated->id;
    ASSERT_TRUE(db_save_box_project(store(), *generated, 1));
  }

  // One running slot, `max_admitted` admitted jobs in total, two per
  // service, explicit time limits up to 600 s. Two workers per service, so
  // the controller, not the worker count, bounds the running jobs.
  void start(std::uint64_t max_admitted) {
    controller_ = std::make_shared<AdmissionController>(1, max_admitted, 2);
    const auto binding = [&](std::string key) { return ServiceAdmission{std::move(key), controller_, 600}; };
    constexpr std::uint64_t kWorkers = 2;

    auto rect = job_service_start(
        store_, kWorkers,
        [this, real = baseline_portfolio_solver()](rect_refined::RefinedRectangleRequest request) {
          return watch_.around([&] { return real(std::move(request)); });
        },
        nullptr, binding("rectangles"));
    ASSERT_TRUE(rect) << rect.error();
    rect_ = std::move(*rect);

    auto poly = irregular_job_service_start(
        store_, kWorkers,
        [this, real = solve_refined_irregular](IrregularRefinedRequest p) {
          return watch_.around([&] { return real(std::move(p)); });
        },
        std::nullopt, binding("polygons"));
    ASSERT_TRUE(poly) << poly.error();
    poly_ = std::move(*poly);

    auto box = box_job_service_start(
        store_, kWorkers,
        [this, real = refined_box_solver()](RefinedBoxRequest request) {
          return watch_.around([&] { return real(std::move(request)); });
        },
        std::nullopt, binding("boxes"));
    ASSERT_TRUE(box) << box.error();
    box_ = std::move(*box);

    SelectedRuntimeConfig runtime;
    auto selected = selected_job_service_start(
        store_, kWorkers, runtime,
        [this, real = default_selected_solver(runtime)](const SelectedRunInput& in, const StopToken& stop) {
          return watch_.around([&] { return real(in, stop); });
        },
        binding("selected"));
    ASSERT_TRUE(selected) << selected.error();
    selected_ = std::move(*selected);
  }

  store::ServiceResult<JobSnapshot> submit_rect(std::uint64_t time_limit = 0) {
    RectangleJobRequest request;
    request.project_id = "rect";
    request.time_limit_seconds = time_limit;
    return submit_job(rect_, request);
  }
  store::ServiceResult<JobSnapshot> submit_poly() {
    return submit_job(poly_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0});
  }
  store::ServiceResult<JobSnapshot> submit_box() {
    return submit_job(box_, SubmitBoxJobArguments{box_id_, SolveProfile::Quick, 1, false, 0});
  }
  store::ServiceResult<JobSnapshot> submit_selected() {
    SelectedSolveRequest request;
    request.family = ProjectFamily::Rectangles;
    request.algorithm = SolverAlgorithm::MaxrectsBssf;
    request.project_id = "rect";
    return submit_job(selected_, request);
  }

  std::uint64_t admitted() {
    std::lock_guard lock(controller_->mutex);
    return controller_->admitted;
  }
  std::uint64_t running() {
    std::lock_guard lock(controller_->mutex);
    return controller_->running;
  }
  std::int64_t stored_jobs() {
    return query_int(store(),
                     "SELECT (SELECT COUNT(*) FROM jobs) + (SELECT COUNT(*) FROM irregular_jobs) + "
                     "(SELECT COUNT(*) FROM box_jobs) + (SELECT COUNT(*) FROM selected_jobs)");
  }
  // Waits until the counts settle on `want` (10 s at most).
  void await_admitted(std::uint64_t want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (admitted() != want && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(admitted(), want);
  }

  SolverWatch watch_;
  std::string box_id_;
  std::shared_ptr<AdmissionController> controller_;
  JobService rect_;
  IrregularJobService poly_;
  BoxJobService box_;
  SelectedJobService selected_;
};

TEST_F(AdmittedServices, OneRunningSlotIsSharedByEveryServiceAndJobsRunAsItFrees) {
  start(8);
  auto r = submit_rect();
  ASSERT_TRUE(r) << describe(r.error());
  watch_.gate.await_waiters(1);
  auto p = submit_poly();
  auto b = submit_box();
  auto s = submit_selected();
  ASSERT_TRUE(p && b && s);
  EXPECT_EQ(admitted(), 4u);
  // The other services' workers wait for the slot before they start: their
  // jobs stay queued and no second solver call begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(watch_.entered.load(), 1);
  EXPECT_EQ(running(), 1u);
  EXPECT_EQ(get_job(poly_, p->id)->status, JobStatus::Queued);
  EXPECT_EQ(get_job(box_, b->id)->status, JobStatus::Queued);

  watch_.gate.open();
  const JobSnapshot rect_done = wait_terminal([&] { return get_job(rect_, r->id); });
  const JobSnapshot poly_done = wait_terminal([&] { return get_job(poly_, p->id); });
  const JobSnapshot box_done = wait_terminal([&] { return get_job(box_, b->id); });
  const JobSnapshot selected_done = wait_terminal([&] { return get_job(selected_, s->id); });
  EXPECT_EQ(rect_done.status, JobStatus::Completed) << rect_done.error.value_or("");
  EXPECT_EQ(poly_done.status, JobStatus::Completed) << poly_done.error.value_or("");
  EXPECT_EQ(box_done.status, JobStatus::Completed) << box_done.error.value_or("");
  EXPECT_EQ(selected_done.status, JobStatus::Completed) << selected_done.error.value_or("");
  EXPECT_EQ(watch_.entered.load(), 4);
  EXPECT_EQ(watch_.peak.load(), 1);
  await_admitted(0);
  EXPECT_EQ(running(), 0u);
  std::lock_guard lock(controller_->mutex);
  EXPECT_TRUE(controller_->per_key.empty());
}

TEST_F(AdmittedServices, SubmissionsBeyondTheLimitsAreRefusedAndLeaveNoJobBehind) {
  start(4);
  ASSERT_TRUE(submit_rect());
  watch_.gate.await_waiters(1);
  ASSERT_TRUE(submit_rect());
  const std::int64_t stored_before = stored_jobs();

  // Two per service: a third rectangle job is refused while another service
  // is still admitted.
  auto third_rect = submit_rect();
  ASSERT_FALSE(third_rect);
  EXPECT_EQ(describe(third_rect.error()), "solver queue is full; retry after a job finishes");
  ASSERT_TRUE(submit_poly());
  ASSERT_TRUE(submit_box());
  // Four in total: every service now refuses, the runtime cap first.
  auto over_total = submit_selected();
  ASSERT_FALSE(over_total);
  EXPECT_EQ(describe(over_total.error()), "solver queue is full; retry after a job finishes");
  EXPECT_EQ(describe(submit_poly().error()), "solver queue is full; retry after a job finishes");
  EXPECT_EQ(describe(submit_rect(601).error()),
            "invalid project: The online host allows an explicit runtime of at most 600 seconds.");
  EXPECT_EQ(stored_jobs(), stored_before + 2);  // the polygon and box jobs only
  EXPECT_EQ(admitted(), 4u);

  // As the jobs end their capacity comes back, and a new job runs.
  watch_.gate.open();
  await_admitted(0);
  auto later = submit_selected();
  ASSERT_TRUE(later) << describe(later.error());
  EXPECT_EQ(wait_terminal([&] { return get_job(selected_, later->id); }).status,
            JobStatus::Completed);
  auto at_cap = submit_rect(600);
  ASSERT_TRUE(at_cap) << describe(at_cap.error());
  EXPECT_EQ(wait_terminal([&] { return get_job(rect_, at_cap->id); }).status, JobStatus::Completed);
}

TEST_F(AdmittedServices, AJobCancelledWhileWaitingForTheSlotEndsWithoutRunningAndGivesItsPlaceBack) {
  start(8);
  auto r = submit_rect();
  ASSERT_TRUE(r);
  watch_.gate.await_waiters(1);
  auto p = submit_poly();
  auto b = submit_box();
  ASSERT_TRUE(p && b);
  EXPECT_EQ(admitted(), 3u);

  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_job(poly_, p->id));
  ASSERT_TRUE(cancel_job(box_, b->id));
  const JobSnapshot poly_done = wait_terminal([&] { return get_job(poly_, p->id); });
  const JobSnapshot box_done = wait_terminal([&] { return get_job(box_, b->id); });
  // The waits end on their next check, within about 100 ms, while the
  // running job still holds the slot.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(2));
  EXPECT_EQ(poly_done.status, JobStatus::Cancelled);
  EXPECT_EQ(box_done.status, JobStatus::Cancelled);
  EXPECT_FALSE(poly_done.started_at_ms.has_value());
  EXPECT_EQ(watch_.entered.load(), 1);
  await_admitted(1);
  EXPECT_EQ(running(), 1u);

  watch_.gate.open();
  EXPECT_EQ(wait_terminal([&] { return get_job(rect_, r->id); }).status, JobStatus::Completed);
  await_admitted(0);
  EXPECT_EQ(running(), 0u);
}

}  // namespace
}  // namespace nesting

// Reliability of the four job services together: several threads submit
// hundreds of jobs with fake solvers, a seeded random third is cancelled at
// random moments, and then every job must have ended in exactly one
// terminal state, its stored row must equal its live snapshot, and its
// watcher (subscribed right after the submission) must have received
// gap-free, duplicate-free events that end with exactly one terminal event
// matching the final snapshot.
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/services/selected_job_service.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;

// A few progress steps with short pauses; stops early on the cancel flag.
template <class Report>
bool work(const std::shared_ptr<const std::atomic<bool>>& cancel, Report&& report) {
  // A run takes four steps of at least 100 microseconds each. The flag is read at the start of a
  // step, so a cancel that arrives during step 4 goes unseen and the function still returns true.
  // A null flag means the run cannot be stopped.
  for (std::uint64_t step = 1; step <= 4; ++step) {
    if (cancel && cancel->load()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    report(step);
  }
  return true;
}

// The test turns i % 4 into a Family with a cast, so the four values must stay 0 to 3 without
// gaps.
enum class Family { Rectangles, Polygons, Boxes, Selected };

// What a submitter thread leaves for the main thread. It keeps the watch alive, so the events sent
// between the submission and the final check can still be drained.
struct Tracked {
  Family family;
  std::string id;
  JobWatch watch;
  // Set only when the cancel call succeeded, not when it was merely tried. It decides whether the
  // job must end as Cancelled or as Completed.
  bool cancel_accepted = false;
};

// Runs the four services over one shared store and gives them a common set of calls, so the test
// can pick the service by Family and need not know its types.
class Reliability : public SharedStoreFixture {
 protected:
  // The projects are saved before the services start because the submissions name them by id. The
  // selected jobs use the rectangle project "p" as well.
  void SetUp() override {
    SharedStoreFixture::SetUp();
    ASSERT_TRUE(db_save_project(store(), rect_project("p", {2}), 1));
    ASSERT_TRUE(db_save_irregular_project(store(), polygon_project("poly"), 1));
    ASSERT_TRUE(db_save_box_project(store(), box_project("box"), 1));
    rect_ = *job_service_start(store_, 3, [](rect_refined::RefinedRectangleRequest c)
                                              -> std::expected<rect_refined::RefinedRectangleOutcome,
                                                               rect_refined::RefinedSolveError> {
      // The step number goes in as both of the last two counters, so the reported work rises from
      // 1 to 4.
      const bool finished = work(c.stop.flag, [&](std::uint64_t n) { (*c.progress)(0, 0, 0, n, n); });
      rect_refined::RefinedRectangleOutcome out;
      out.decoder_evaluation_total = 4;
      // A stopped rectangle solve is a normal outcome with a mark on it, while the polygon solver
      // below reports the same event as an error. The services have to turn both forms into
      // Cancelled.
      out.cancelled = !finished;
      return out;
    });
    poly_ = *irregular_job_service_start(store_, 2, [](IrregularRefinedRequest c)
                                                        -> std::expected<IrregularRefinedOutcome, IrregularRefinedError> {
      const bool finished = work(c.stop.flag, [&](std::uint64_t n) {
        IrregularSearchDiagnostics d;
        d.decoder_evaluations = n;
        c.progress(d);
      });
      if (!finished) return std::unexpected(IrregularRefinedError::cancelled());
      return IrregularRefinedOutcome{};
    });
    box_ = *box_job_service_start(store_, 2, [](const RefinedBoxRequest& c)
                                                 -> std::expected<PackingOutput, BoxPackingError> {
      // The result of work is dropped, so a stopped box solve returns the same output as a
      // finished one. The Cancelled status that the test expects therefore has to come from the
      // service's own record of the cancel.
      work(c.stop.flag, [&](std::uint64_t n) { c.progress(PackingProgress{n, n, 0}); });
      return PackingOutput{};
    });
    selected_ = *selected_job_service_start(store_, 2, {}, [](const SelectedRunInput&, const StopToken& stop)
                                                              -> std::expected<SelectedRunOutput, SelectedRunError> {
      // Like the box solver this one hides that it was stopped, and it reports no progress either,
      // so its watcher sees only what the service sends by itself.
      work(stop.flag, [](std::uint64_t) {});
      return SelectedRunOutput{nlohmann::json::object(), std::nullopt, 1, std::nullopt};
    });
  }

  // Submits one job; bounded queues that are full are retried shortly after.
  store::ServiceResult<JobSnapshot> submit(Family family) {
    for (;;) {
      // Only a starting value: each of the four cases replaces it before it is looked at.
      store::ServiceResult<JobSnapshot> got = std::unexpected(store::ServiceError::queue_full());
      switch (family) {
        case Family::Rectangles:
          got = submit_job(rect_, RectangleJobRequest{"p", SolveProfile::Quick, 1, {}, {}, 0});
          break;
        case Family::Polygons:
          got = submit_job(poly_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0});
          break;
        case Family::Boxes:
          got = submit_job(box_, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, false, 0});
          break;
        case Family::Selected: {
          SelectedSolveRequest r;
          r.family = ProjectFamily::Rectangles;
          r.algorithm = SolverAlgorithm::MaxrectsBssf;
          r.project_id = "p";
          got = submit_job(selected_, r);
          break;
        }
      }
      // Only a full queue leads to another try, with no limit on the number of tries. Success and
      // any other error go straight back to the caller.
      if (got || got.error().kind != store::ServiceError::Kind::QueueFull) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  store::ServiceResult<JobWatch> watch(Family family, const std::string& id) {
    switch (family) {
      case Family::Rectangles: return watch_job_events(rect_, id);
      case Family::Polygons: return watch_job_events(poly_, id);
      case Family::Boxes: return watch_job_events(box_, id);
      case Family::Selected: return watch_job_events(selected_, id);
    }
    // Reached only by a value outside the enum, since the four cases return. The same holds for
    // the last lines of cancel, get and stored.
    return std::unexpected(store::ServiceError::job_not_found(id));
  }

  store::ServiceResult<JobSnapshot> cancel(Family family, const std::string& id) {
    switch (family) {
      case Family::Rectangles: return cancel_job(rect_, id);
      case Family::Polygons: return cancel_job(poly_, id);
      case Family::Boxes: return cancel_job(box_, id);
      case Family::Selected: return cancel_job(selected_, id);
    }
    return std::unexpected(store::ServiceError::job_not_found(id));
  }

  store::ServiceResult<JobSnapshot> get(Family family, const std::string& id) {
    switch (family) {
      case Family::Rectangles: return get_job(rect_, id);
      case Family::Polygons: return get_job(poly_, id);
      case Family::Boxes: return get_job(box_, id);
      case Family::Selected: return get_job(selected_, id);
    }
    return std::unexpected(store::ServiceError::job_not_found(id));
  }

  // Reads the row past the service. A failed read and a missing row both give an empty optional,
  // which cannot equal the live snapshot and so fails the comparison in the test.
  std::optional<JobSnapshot> stored(Family family, const std::string& id) {
    switch (family) {
      case Family::Rectangles: {
        auto row = db_get_job(store(), id);
        return row && *row ? std::optional((*row)->snapshot) : std::nullopt;
      }
      case Family::Polygons: {
        auto row = db_get_irregular_job(store(), id);
        return row && *row ? std::optional((*row)->snapshot) : std::nullopt;
      }
      case Family::Boxes: {
        auto row = db_get_box_job(store(), id);
        return row && *row ? std::optional((*row)->snapshot) : std::nullopt;
      }
      case Family::Selected: {
        auto row = db_get_selected_job(store(), id);
        return row && *row ? std::optional((*row)->snapshot) : std::nullopt;
      }
    }
    return std::nullopt;
  }

  JobService rect_;
  IrregularJobService poly_;
  BoxJobService box_;
  SelectedJobService selected_;
};

TEST_F(Reliability, HundredsOfJobsWithRandomCancelsEndOnceAndAgreeWithTheStore) {
  constexpr int kThreads = 4;
  constexpr int kJobsPerThread = 100;
  // One list for each thread, made before the threads start. A thread appends only to its own
  // list, so no lock is needed, and the main thread reads the lists only after the joins.
  std::vector<std::vector<Tracked>> tracked(kThreads);
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    submitters.emplace_back([&, t] {
      // Fixed seeds, one apart for each thread, repeat the same draws in every run. Where a cancel
      // lands still depends on scheduling.
      std::mt19937 rng(20260904u + static_cast<unsigned>(t));
      for (int i = 0; i < kJobsPerThread; ++i) {
        // With 100 jobs per thread this gives 25 of each family, so 100 of each over the four
        // threads.
        const Family family = static_cast<Family>(i % 4);
        auto submitted = submit(family);
        if (!submitted) {
          ADD_FAILURE() << describe(submitted.error());
          // The job is left out of the list, so the count at the end of the test falls short as
          // well.
          continue;
        }
        auto watched = watch(family, submitted->id);
        if (!watched) {
          // The box and selected registries drop finished jobs once they hold
          // 64; such a job can only be read, and must have finished.
          const bool pruned = (family == Family::Boxes || family == Family::Selected) &&
                              watched.error().kind == store::ServiceError::Kind::JobNotFound;
          auto snapshot = get(family, submitted->id);
          if (!pruned || !snapshot || !is_terminal(snapshot->status)) {
            ADD_FAILURE() << describe(watched.error());
            continue;
          }
          // The finished snapshot is paired with a default-made subscription, so the job still
          // goes through the final checks and is counted.
          watched = JobWatch{EventSubscription{}, *snapshot};
        }
        Tracked job{family, submitted->id, std::move(*watched), false};
        if (rng() % 3 == 0) {
          // The wait is 0 to 399 microseconds while a solve pauses for at least 400, so a cancel
          // can find its job queued, running or already finished.
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
          auto cancelled = cancel(family, job.id);
          if (cancelled) {
            // An error saying that the job has already finished is a fair result of the race. The
            // flag then stays false and the job must end as Completed.
            job.cancel_accepted = true;
          } else if (cancelled.error().kind != store::ServiceError::Kind::JobAlreadyFinished) {
            ADD_FAILURE() << describe(cancelled.error());
          }
        }
        tracked[t].push_back(std::move(job));
      }
    });
  }
  for (std::thread& s : submitters) s.join();

  std::size_t jobs = 0, cancelled = 0;
  for (auto& list : tracked) {
    for (Tracked& job : list) {
      ++jobs;
      SCOPED_TRACE(job.id);
      // The joins only end the submitting, and jobs may still be queued or running, so the final
      // state has to be waited for.
      const JobSnapshot final_state = wait_terminal([&] { return get(job.family, job.id); });
      ASSERT_TRUE(is_terminal(final_state.status));
      if (job.cancel_accepted) {
        // An accepted cancel must win even when the solver did all its steps before it could see
        // the flag.
        EXPECT_EQ(final_state.status, JobStatus::Cancelled);
        ++cancelled;
      } else {
        EXPECT_EQ(final_state.status, JobStatus::Completed);
      }
      EXPECT_EQ(stored(job.family, job.id), std::optional(final_state));

      const std::vector<JobEvent> events = drain(job.watch.events);
      std::size_t terminal = 0;
      for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_NE(events[i].sequence, 0u) << events[i].message;  // a lag
        if (i > 0) {
          // The first event may carry any number but 0, because the watch began after the
          // submission and may have missed earlier ones. For example 3, 4, 5 passes, while 3, 5
          // and 3, 3 fail.
          EXPECT_EQ(events[i].sequence, events[i - 1].sequence + 1);
        }
        terminal += events[i].kind == JobEventKind::Completed || events[i].kind == JobEventKind::Cancelled ||
                    events[i].kind == JobEventKind::Failed;
        // This goes by the status an event carries, while the count above goes by its kind, so the
        // two fields are checked apart from each other.
        if (i > 0 && is_terminal(events[i - 1].status)) {
          ADD_FAILURE() << "event after a terminal status";
        }
      }
      // Subscribed before the snapshot was read: with no event left to
      // come, the snapshot already held the end.
      if (events.empty()) {
        EXPECT_EQ(job.watch.snapshot, final_state);
      } else {
        ASSERT_EQ(terminal, 1u);
        EXPECT_EQ(events.back().status, final_state.status);
        EXPECT_EQ(events.back().job_id, job.id);
      }
    }
  }
  EXPECT_EQ(jobs, static_cast<std::size_t>(kThreads * kJobsPerThread));
  // Without an accepted cancel the check for Cancelled would not have run at all, and the test
  // would pass without showing anything about it.
  EXPECT_GT(cancelled, 0u);
}

}  // namespace
}  // namespace nesting

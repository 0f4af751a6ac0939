// The seed runs of "standard" and "strong" on threads of their own: each run
// searches a problem of its own, so the layout of a run ended by its
// budgets depends on the seed alone, on either road, with other threads
// competing for the cores; "quick" keeps one run on the calling thread. Also
// the worker scope of both engine instances and the fixed split of the
// native work budgets between the runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "layout/engine_problem.hpp"
#include "native/engine_problem.hpp"
#include "native/native_path.hpp"
#include "native_fixtures.hpp"
#include "problem_probe.hpp"
#include "refined_engine/run.hpp"

namespace nesting::poly_refined {
namespace {

// Keeps half the cores busy while it lives, so the seed runs' threads
// compete for the rest.
class BusyCores {
 public:
  BusyCores() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < n; ++i)
      spinners_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~BusyCores() {
    stop_.store(true);
    for (std::thread& t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

TEST(SeedRuns, QuickRunsOnceOnTheCallingThreadStandardAndStrongOnAThreadPerRun) {
  struct Row {
    SolveProfile profile;
    std::uint64_t runs, threads;
  };
  for (const Row& r : {Row{SolveProfile::Quick, 1, 1}, Row{SolveProfile::Standard, 2, 2},
                       Row{SolveProfile::Strong, 4, 4}}) {
    for (const std::uint64_t n : {4u, 13u, 120u}) {
      const refined::RunPlan plan = layout_plan(r.profile, n, PlanRoad::Layout, std::nullopt, StopToken{}, 3);
      EXPECT_EQ(plan.workers, r.runs) << n;
      EXPECT_EQ(refined::worker_thread_limit(refined::derive_run_plan(plan)), r.threads) << n;
      EXPECT_EQ(refined::choose_schedule(refined::derive_run_plan(plan)), refined::RunSchedule::Independent) << n;
    }
  }
}

TEST(SeedRuns, BothEngineInstancesPointEachWorkerAtItsRunsProblem) {
  static_assert(refined::offers_hook<LayoutEngineProblem, refined::Hook::worker_scope>);
  static_assert(refined::offers_hook<NativeEngineProblem, refined::Hook::worker_scope>);
  auto a = test::build(test::mixed());
  auto b = test::build(test::mixed());
  auto na = test::native_problem(test::mixed());
  auto nb = test::native_problem(test::mixed());
  ASSERT_TRUE(a && b && na && nb);
  const LayoutEngineProblem layout({a.get(), b.get()}, LayoutEngineSettings{});
  const NativeEngineProblem native({na.get(), nb.get()});
  // (worker, expected run); none and an unknown worker serve the first run.
  const std::vector<std::pair<std::optional<std::uint64_t>, int>> rows{{1, 1}, {0, 0}, {7, 0}, {std::nullopt, 0}};
  for (const auto& [worker, run] : rows) {
    layout.worker_scope(worker);
    native.worker_scope(worker);
    EXPECT_EQ(&layout.problem(), run == 0 ? a.get() : b.get()) << worker.value_or(99);
    EXPECT_EQ(&native.problem(), run == 0 ? na.get() : nb.get()) << worker.value_or(99);
  }
  // A scope belongs to its engine instance: another instance on the same
  // thread serves its own first run.
  layout.worker_scope(1);
  const LayoutEngineProblem other({b.get(), a.get()}, LayoutEngineSettings{});
  EXPECT_EQ(&other.problem(), b.get());
  layout.worker_scope(std::nullopt);
  native.worker_scope(std::nullopt);
}

// Thirteen parts of three shapes on sheets that take about four each.
IrregularNestingProject thirteen_parts() {
  IrregularNestingProject p = test::mixed();
  p.id = "thirteen";
  p.parts[0].quantity = 6;
  p.parts[1].quantity = 4;
  p.parts[2].quantity = 3;
  return p;
}

// The layout search from the same seeds gives the same best, after the same
// work, whether its runs take turns on the calling thread or run on
// threads of their own.
TEST(SeedRuns, ALayoutSearchEndsWithTheSameBestOnOneThreadAsOnSeveral) {
  std::optional<IrregularSolveResult> first;
  std::optional<LayoutSearchStatistics> first_counted;
  for (const bool threaded : {false, true}) {
    auto p = test::build(thirteen_parts());
    ASSERT_TRUE(p);
    refined::RunPlan plan =
        layout_plan(SolveProfile::Standard, p->instance_count(), PlanRoad::Layout, std::nullopt, StopToken{}, 17);
    if (!threaded) plan.parallelism = refined::Parallelism::sequential();
    auto run = run_layout_search(*p, {initial_layout_state(*p)}, plan, LayoutEngineSettings{});
    ASSERT_TRUE(run) << run.error();
    const IrregularSolveResult best = retained_best_output(*p).layout.result;
    const LayoutSearchStatistics counted = snapshot_layout_statistics(*p);
    EXPECT_TRUE(best.validation.valid);
    if (!first) {
      first = best;
      first_counted = counted;
      continue;
    }
    EXPECT_EQ(best, *first);
    EXPECT_EQ(counted.decode_requests, first_counted->decode_requests);
    EXPECT_EQ(counted.decoder_evaluations, first_counted->decoder_evaluations);
  }
}

// Equal seeds, equal layouts: five solves each, with every core kept busy,
// on the layout road and the native road, "standard" and "strong", all
// ended by their budgets (no deadline).
TEST(SeedRuns, EqualSeedsGiveEqualLayoutsOnBothRoadsUnderContention) {
  const BusyCores busy;
  for (const bool layout_only : {true, false}) {
    for (const SolveProfile profile : {SolveProfile::Standard, SolveProfile::Strong}) {
      const std::string what =
          std::string(layout_only ? "layout road " : "native road ") + std::string(irregular_profile_text(profile));
      IrregularRefinedRequest request;
      request.profile = profile;
      request.seed = 23;
      request.layout_only = layout_only;
      std::optional<IrregularRefinedOutcome> first;
      for (int i = 0; i < 5; ++i) {
        auto out = test::solve(test::mixed(), request);
        ASSERT_TRUE(out) << what << ": " << out.error().message;
        EXPECT_FALSE(out->diagnostics.search_budget_exhausted) << what;
        EXPECT_EQ(out->refined.result.decoder.find("packingsolver_native") == std::string::npos, layout_only) << what;
        if (!first) {
          first = std::move(*out);
          continue;
        }
        EXPECT_EQ(out->refined.result, first->refined.result) << what << ", solve " << i;
        EXPECT_EQ(out->final_phase, first->final_phase) << what << ", solve " << i;
        EXPECT_EQ(out->rounds, first->rounds) << what << ", solve " << i;
        // The same work, too: no run saw another's cached decodes.
        EXPECT_EQ(out->diagnostics.decode_requests, first->diagnostics.decode_requests) << what << ", solve " << i;
        EXPECT_EQ(out->diagnostics.decoder_evaluations, first->diagnostics.decoder_evaluations) << what << ", solve " << i;
      }
    }
  }
}

// The work left in each native budget is split over the runs by a fixed
// rule, and merging the runs back gives the totals again.
TEST(SeedRuns, TheNativeBudgetsAreSplitByAFixedRuleAndAddUpAfterTheMerge) {
  auto p = test::native_problem(test::mixed(), SolveProfile::Strong);
  ASSERT_TRUE(p);
  ASSERT_TRUE(reserve_native_work(*p, 0));  // one search used before the split
  const u64 searches = Probe::search_budget(*p).lock()->limit;
  const u64 rebuilds = p->rebuild_limit, reworks = p->rework_limit, frontier = p->frontier_limit;
  auto forks = fork_native_seed_runs(*p, 4);
  ASSERT_TRUE(forks) << forks.error();
  ASSERT_EQ(forks->size(), 3u);
  // Strong: 12 searches (11 left), 4 rebuilds, 4 reworks, a reserve of 2.
  EXPECT_EQ(Probe::search_budget(*p).lock()->limit, 1u + 3u);
  const u64 fork_searches[] = {3, 3, 2};
  for (std::size_t i = 0; i < forks->size(); ++i) {
    const IrregularNativeProblem& f = *(*forks)[i];
    EXPECT_EQ(Probe::search_budget(f).lock()->limit, fork_searches[i]) << i;
    EXPECT_EQ(Probe::search_budget(f).lock()->used, 0u) << i;
    EXPECT_EQ(f.rebuild_limit, 1u) << i;
    EXPECT_EQ(f.search_reserve, 1u) << i;
    EXPECT_NE(f.layout.get(), p->layout.get()) << i;
    EXPECT_NE(f.context.get(), p->context.get()) << i;
  }
  EXPECT_EQ(p->search_reserve, 1u);
  // A fork spends its own budget only.
  ASSERT_TRUE(reserve_native_work(*(*forks)[2], 0));
  ASSERT_TRUE(reserve_native_work(*(*forks)[2], 0));
  EXPECT_FALSE(reserve_native_work(*(*forks)[2], 0));
  EXPECT_EQ(Probe::search_budget(*p).lock()->used, 1u);
  for (const auto& f : *forks) merge_native_seed_run(*p, *f);
  EXPECT_EQ(Probe::search_budget(*p).lock()->limit, searches);
  EXPECT_EQ(Probe::search_budget(*p).lock()->used, 3u);
  EXPECT_EQ(p->rebuild_limit, rebuilds);
  EXPECT_EQ(p->rework_limit, reworks);
  EXPECT_EQ(p->frontier_limit, frontier);
}

}  // namespace
}  // namespace nesting::poly_refined

// The final exact pass of the worker finish, on the permutation test problem
// extended with a local_improve hook that records its requests.
#include <gtest/gtest.h>

#include <mutex>

#include "refined_engine/worker.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined {
namespace {

using testing::PermutationProblem;
using State = PermutationProblem::State;

// Appends `appended` copies of the state, the one at `perfect_at` replaced by
// the perfect arrangement (cost 0).
class ExactProblem : public PermutationProblem {
 public:
  using PermutationProblem::PermutationProblem;
  using Hooks = testing::PermutationHooksWith<Hook::local_improve>;

  struct Shared {
    std::mutex lock;
    std::vector<LocalImproveContext<Objective>> requests;
    u64 appended = 1;
    u64 perfect_at = 0;
  };

  template <class Out>
  bool local_improve(const State& s, Out& out, const LocalImproveContext<Objective>& ctx) const {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->requests.push_back(ctx);
    for (u64 k = 0; k < shared_->appended; ++k) {
      typename Out::value_type c;
      c.candidate.state = s;
      if (k == shared_->perfect_at)
        for (u64 i = 0; i < s.size(); ++i) c.candidate.state[i] = static_cast<u16>(i);
      out.push_back(std::move(c));
    }
    return shared_->appended > 0;
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

static_assert(OfferedHooksMatch<ExactProblem>);

RunPlan quiet_plan() {
  RunPlan plan;
  plan.pool_capacity = 3;
  plan.first_batch_width = 0;  // no local search at set-up or finish:
  plan.batch_width = 0;        // only the exact pass can improve the best
  plan.elite_capacity = 8;
  return derive_run_plan(plan);
}

std::vector<State> starts(const ExactProblem& p) {
  State other = p.start_state();
  std::swap(other[0], other[3]);
  return {p.start_state(), other};
}

TEST(FinalExactPass, AsksForTheExactOperatorOnTheBestThenTheOtherMembersAndKeepsOnlyTheBudget) {
  struct Case {
    u64 appended;
    u64 perfect_at;
    bool adopted;
  };
  // The plan's budget is 2: a third candidate is dropped even when it is the best.
  for (const Case& c : {Case{1, 0, true}, Case{3, 1, true}, Case{5, 3, false}}) {
    SCOPED_TRACE(c.perfect_at);
    ExactProblem p(10);
    p.shared_->appended = c.appended;
    p.shared_->perfect_at = c.perfect_at;
    WorkerState<ExactProblem> w = init_refined_worker(p, starts(p), quiet_plan(), 0, MonoClock::now(), 7, nullptr);
    ASSERT_EQ(w.population.size(), 2u);
    const WorkerOutcome<ExactProblem> out = finish_refined_worker(std::move(w), p);

    ASSERT_FALSE(p.shared_->requests.empty());
    const LocalImproveContext<testing::PermObjective>& first = p.shared_->requests.front();
    EXPECT_TRUE(first.exact);
    EXPECT_EQ(first.state_fingerprint, first.best_fingerprint);
    EXPECT_EQ(first.budget, 2u);
    EXPECT_EQ(first.effort, 2u * 16u);
    EXPECT_EQ(out.best.evaluation.objective.cost == 0, c.adopted);
    EXPECT_EQ(out.statistics.loop.exact_kept, c.adopted ? 1u : 0u);
    EXPECT_EQ(out.statistics.loop.exact_candidates,
              out.statistics.loop.exact_applications * std::min<u64>(c.appended, 2));
    if (!c.adopted) {
      // Nothing improved, so the best and every other member were asked,
      // each once, in order.
      const auto& requests = p.shared_->requests;
      ASSERT_GE(requests.size(), 2u);
      for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].position, i);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(requests[i].state_fingerprint, requests[j].state_fingerprint);
      }
    }
  }
}

TEST(FinalExactPass, DoesNotRunUnderAStopOrWithABudgetOfZero) {
  for (const bool cancel : {true, false}) {
    ExactProblem p(10);
    RunPlan plan = quiet_plan();
    if (cancel) {
      plan.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    } else {
      plan.final_exact_budget = 0;
    }
    WorkerState<ExactProblem> w = init_refined_worker(p, starts(p), plan, 0, MonoClock::now(), 7, nullptr);
    if (cancel) std::const_pointer_cast<std::atomic<bool>>(plan.cancel_flag)->store(true);
    const WorkerOutcome<ExactProblem> out = finish_refined_worker(std::move(w), p);
    EXPECT_TRUE(p.shared_->requests.empty());
    EXPECT_EQ(out.statistics.loop.exact_applications, 0u);
  }
}

TEST(FinalExactPass, EffortGrowsWithStagnationUpToFourfoldAndSaturates) {
  RunPlan plan;
  plan.stagnation_rounds = 5;
  plan.exact_effort_factor = 16;
  EXPECT_EQ(exact_pass_effort(plan, 2, 0), 32u);
  EXPECT_EQ(exact_pass_effort(plan, 2, 4), 32u);
  EXPECT_EQ(exact_pass_effort(plan, 2, 5), 64u);
  EXPECT_EQ(exact_pass_effort(plan, 2, 14), 96u);
  EXPECT_EQ(exact_pass_effort(plan, 2, 1000), 128u);
  EXPECT_EQ(exact_pass_effort(plan, 0, 0), 16u);  // a budget of 0 reads as 1
  plan.exact_effort_factor = 0;
  plan.stagnation_rounds = 0;
  EXPECT_EQ(exact_pass_effort(plan, 3, 2), 9u);  // factor and limit of 0 read as 1
  EXPECT_EQ(exact_pass_effort(plan, ~u64{0}, 0), ~u64{0});
}

}  // namespace
}  // namespace nesting::refined

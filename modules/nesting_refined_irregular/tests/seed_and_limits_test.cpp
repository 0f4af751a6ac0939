// The layout search's outside seed, its evaluation limit and a run that
// overspends its evaluation share: the seed provider is asked once, by the
// repair step, only with time enough, and its layout counts only when the
// validator accepts it; an exhausted limit finishes every worker; an
// overrun still leaves the best validated layout to return.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "fixtures.hpp"
#include "layout/engine_problem.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting::poly_refined {
namespace {

using namespace std::chrono_literals;
using test::build;

// Three squares of which one stands alone on a second sheet, and the same
// squares side by side on one sheet.
struct TwoLayouts {
  IrregularNestingProject project = test::squares(3, 40, 100);
  IrregularSolveResult spread() const {
    return test::layout_of(project, {test::sheet_of(project.stock[0], 0, 0,
                                                    {test::placed("sq#1", "sq", 0, {0, 0}), test::placed("sq#2", "sq", 0, {50, 0})}),
                                     test::sheet_of(project.stock[0], 1, 1, {test::placed("sq#3", "sq", 1, {0, 0})})});
  }
  IrregularSolveResult compact() const {
    return test::layout_of(project, {test::sheet_of(project.stock[0], 0, 0,
                                                    {test::placed("sq#1", "sq", 0, {0, 0}), test::placed("sq#2", "sq", 0, {50, 0}),
                                                     test::placed("sq#3", "sq", 0, {0, 50})})});
  }
  IrregularSolveResult overlapping() const {
    return test::layout_of(project, {test::sheet_of(project.stock[0], 0, 0,
                                                    {test::placed("sq#1", "sq", 0, {0, 0}), test::placed("sq#2", "sq", 0, {10, 10}),
                                                     test::placed("sq#3", "sq", 0, {0, 50})})});
  }
};

// A provider that records its calls and answers with `answer`.
struct FakeProvider {
  std::function<std::expected<IrregularSolveResult, std::string>()> answer;
  int calls = 0;
  std::chrono::nanoseconds allowance{};
  bool had_flag = false;
  IrregularSeedProvider provider() {
    return [this](const IrregularNestingProject&, std::uint64_t s, std::uint32_t ns, const StopFlag& stop) {
      ++calls;
      allowance = std::chrono::seconds(s) + std::chrono::nanoseconds(ns);
      had_flag = stop != nullptr;
      return answer();
    };
  }
};

// The squares' problem with the fake as its provider (allowance 1 s) and the
// spread layout published as the state to repair.
struct Repairable {
  std::unique_ptr<IrregularLayoutProblem> problem;
  std::optional<IrregularLayoutState> spread;
};
Repairable repairable(const TwoLayouts& f, FakeProvider& fake) {
  Repairable r{build(f.project), std::nullopt};
  if (!r.problem) return r;
  r.problem->seed_provider = fake.provider();
  r.problem->seed_allowance = 1s;
  r.spread = publish_irregular_candidate(*r.problem, f.spread());
  return r;
}

std::vector<LayoutCandidate> repair(const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  std::vector<LayoutCandidate> out;
  irregular_layout_repair(p, s, {4, 1}, out);
  return out;
}

TEST(SeedProvider, TheRepairAsksOnceAndAValidatedLayoutBecomesACandidate) {
  const TwoLayouts f;
  FakeProvider fake{[&] { return f.compact(); }};
  auto [p, spread] = repairable(f, fake);
  ASSERT_TRUE(p && spread);
  const std::vector<LayoutCandidate> out = repair(*p, *spread);
  ASSERT_EQ(fake.calls, 1);
  EXPECT_EQ(fake.allowance, 1s);  // no deadline: the whole allowance
  EXPECT_TRUE(fake.had_flag);
  ASSERT_FALSE(out.empty());
  const LayoutCandidate& seeded = out.back();
  EXPECT_EQ(seeded.origin, 2u);
  ASSERT_TRUE(seeded.state.placed_sheets);
  EXPECT_EQ(*seeded.state.placed_sheets, f.compact().sheets);
  EXPECT_TRUE(external_seed_used(*p));
  EXPECT_EQ(irregular_layout_evaluate(*p, seeded.state)->summary.used_sheet_count, 1u);

  repair(*p, *spread);
  EXPECT_EQ(fake.calls, 1);  // once per problem
}

TEST(SeedProvider, AFailingThrowingOrInvalidProviderLeavesTheSearchAsItWas) {
  const TwoLayouts f;
  const std::vector<std::function<std::expected<IrregularSolveResult, std::string>()>> answers{
      [] { return std::unexpected(std::string("PackingSolver run failed")); },
      []() -> std::expected<IrregularSolveResult, std::string> { throw std::runtime_error("broken"); },
      [&] { return f.overlapping(); },
  };
  for (std::size_t k = 0; k < answers.size(); ++k) {
    FakeProvider fake{answers[k]};
    auto [p, spread] = repairable(f, fake);
    ASSERT_TRUE(p && spread);
    const auto before = retained_best_output(*p).layout.result.sheets;
    const std::vector<LayoutCandidate> out = repair(*p, *spread);
    EXPECT_EQ(fake.calls, 1) << k;
    EXPECT_FALSE(external_seed_used(*p)) << k;
    EXPECT_EQ(retained_best_output(*p).layout.result.sheets, before) << k;
    // The repair's own sheet emptying is still offered.
    ASSERT_FALSE(out.empty()) << k;
    for (const LayoutCandidate& c : out)
      EXPECT_TRUE(validate_irregular_result(f.project, irregular_layout_evaluate(*p, c.state)->layout->result).valid) << k;
  }
}

TEST(SeedProvider, IsAskedOnlyWithTimeEnoughAndForNoMoreThanTheDeadlineLeaves) {
  const TwoLayouts f;
  struct Case {
    std::optional<Clock::duration> budget;
    bool cancel;
    bool asked;
    Clock::duration at_most;
  };
  const std::vector<Case> cases{
      {10s, false, true, 1s},          // the allowance
      {500ms, false, true, 500ms},     // cut to the deadline
      {60ms, false, false, 0s},        // less than 0.1 s would remain
      {std::nullopt, true, false, 0s}, // the job is cancelled
  };
  for (const Case& c : cases) {
    FakeProvider fake{[&] { return f.compact(); }};
    LayoutProblemParameters extra;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    extra.cancel = flag;
    extra.time_budget = c.budget;
    auto p = build(f.project, std::move(extra));
    ASSERT_TRUE(p);
    p->seed_provider = fake.provider();
    p->seed_allowance = 1s;
    flag->store(c.cancel);
    const std::optional<Clock::duration> allowance = seed_provider_allowance(*p);
    EXPECT_EQ(allowance.has_value(), c.asked);
    if (allowance) {
      EXPECT_LE(*allowance, c.at_most);
      EXPECT_GE(*allowance, kShortestSeedAllowance);
    }
    const auto asked = ask_seed_provider(*p);
    EXPECT_EQ(fake.calls, c.asked ? 1 : 0);
    EXPECT_EQ(asked.has_value(), c.asked);
  }
  auto none = build(f.project);
  EXPECT_FALSE(seed_provider_allowance(*none));  // no provider
}

TEST(EvaluationLimit, FinishesEveryWorkerOnceTheRequestsReachStartPlusSize) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  const IrregularLayoutState s = initial_layout_state(*p);
  const u64 now = decode_request_count(*p);
  struct Case {
    bool mode;
    u64 start, size;
    bool finished;
  };
  const u64 kMax = std::numeric_limits<u64>::max();
  // Each finished test evaluates the state once more, so the counter grows
  // by one per row; the last row is the only one that fires.
  for (const Case& c : std::vector<Case>{{false, 0, 1, false},
                                         {true, 0, 0, false},             // size 0: no limit
                                         {true, kMax - 10, 100, false},   // the bound saturates
                                         {true, now + 100, 1000, false},  // not reached yet
                                         {true, now, 1, true}}) {
    p->evaluation_limit_mode = c.mode;
    p->evaluation_limit_start = c.start;
    p->evaluation_limit_size = c.size;
    EXPECT_EQ(irregular_layout_finished(*p, s), c.finished) << c.start << " " << c.size;
  }
  EXPECT_TRUE(search_stopped(*p));
  // From now on every test fires, whatever the limit says.
  p->evaluation_limit_mode = false;
  IrregularLayoutState other = irregular_layout_clone_state(s);
  std::reverse(other.order.begin(), other.order.end());
  EXPECT_TRUE(irregular_layout_finished(*p, other));
  EXPECT_TRUE(p->stop_requested());
}

refined::RunPlan small_plan() {
  refined::RunPlan plan;
  plan.candidate_budget = 24;
  plan.evaluation_budget = 48;
  plan.workers = 2;
  plan.parallelism = refined::Parallelism::sequential();
  plan.run_mode = refined::RunMode::Independent;
  plan.rounds = 4;
  plan.stagnation_rounds = 2;
  plan.pool_capacity = 2;
  plan.seed = 5;
  return plan;
}

TEST(EvaluationShare, AnOverrunIsCountedAndTheBestValidatedLayoutIsKept) {
  const IrregularNestingProject project = test::mixed();
  for (const u64 surcharge : {u64{0}, u64{1'000}}) {
    auto p = build(project);
    ASSERT_TRUE(p);
    const IrregularObjectiveSummary baseline = summary_of(*p->baseline);
    LayoutEngineSettings settings;
    settings.seed_evaluation_surcharge = surcharge;
    auto run = run_layout_search(*p, {initial_layout_state(*p)}, small_plan(), settings);
    ASSERT_TRUE(run) << run.error();  // an overrun does not fail the search
    EXPECT_EQ(run->evaluation_limit_overruns, surcharge == 0 ? 0u : 1u);
    const IrregularLayoutOutput best = retained_best_output(*p);
    EXPECT_TRUE(validate_irregular_result(project, best.layout.result).valid);
    EXPECT_FALSE(objective_better(baseline, best.summary));
  }
}

}  // namespace
}  // namespace nesting::poly_refined

// Building the layout problem, its target test, certificate and stop callback.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Builds problems from small projects and checks their part numbering, the validator's refusals,
// the usable area, the target test with its certificate, and the stop callback. Parts are numbered
// copy by copy in project order, and these numbers are what the groups hold. The target tests need
// an evaluation on the same problem first, because that call records the best layout they judge.
// The stop tests derive narrowed tokens from the problem's own token, and all of these watch one
// shared cancel flag.
TEST(LayoutProblem, GroupsIdenticalPartsInOrderOfFirstAppearance) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 3), part("B", 20, 10, 2)}));
  ASSERT_TRUE(problem);
  const std::vector<std::vector<std::uint64_t>> groups{{0, 1, 2}, {3, 4}};
  EXPECT_EQ(problem->part_groups(), groups);
  EXPECT_EQ(problem->part_group_of(), (std::vector<std::uint64_t>{0, 0, 0, 1, 1}));
  // The three copies of A take 0 to 2, so B#1 is 3 and B#2 is 4.
  EXPECT_EQ(problem->part_index("B#2"), 4u);
  EXPECT_EQ(problem->part_index("A#1"), 0u);
  // An unknown id gives an empty result, so callers must test it before using it as an index.
  EXPECT_FALSE(problem->part_index("C#1"));
}

TEST(LayoutProblem, InvalidProjectCarriesTheValidatorsMessages) {
  auto built = build_layout_problem(project({stock("s", 100, 100)}, {part("A", 0, 10)}), StopToken{}, nullptr, false,
                                    true, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, DecoderError::Kind::InvalidProject);
  EXPECT_FALSE(built.error().messages.empty());
  // A part of width 0 is the part's own error and must not be reported as a lack of stock.
  EXPECT_NE(built.error().messages.front(), kNoUsableStockMessage);
}

TEST(LayoutProblem, NoUsableStockIsRefusedByTheValidatorFirst) {
  // Margins that leave no usable width: the validator already refuses them,
  // so the lower bound is never asked.
  auto built = build_layout_problem(project({stock("s", 100, 100, 0, Margins{50, 50, 0, 0})}, {part("A", 10, 10)}),
                                    StopToken{}, nullptr, false, true, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, DecoderError::Kind::InvalidProject);
  // Both messages are kept, stock first: left 50 plus right 50 uses up the width of 100, and with
  // no usable sheet the part cannot fit either.
  EXPECT_EQ(built.error().messages, (std::vector<std::string>{"stock s margins leave no positive usable region",
                                                               "part A cannot fit any available stock sheet"}));
}

TEST(LayoutProblem, TargetNeedsCertifiedPolicyAndABest) {
  // One part filling the whole sheet: a perfect layout.
  for (bool certified : {false, true}) {
    auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 100, 100)}), certified);
    ASSERT_TRUE(problem);
    // Nothing has been evaluated yet, so there is no best layout to compare, whatever the policy.
    EXPECT_FALSE(layout_problem_target_reached(*problem));
    const LayoutEvaluation e = layout_problem_evaluate(*problem, plain_state(*problem));
    ASSERT_TRUE(e.layout);
    // The layout is perfect in both rounds; the policy alone decides whether the search may end on
    // it.
    EXPECT_EQ(layout_problem_target_reached(*problem), certified);
    const NestingOptimalityCertificate c = optimality_certificate(*problem, true);
    EXPECT_EQ(c.full_objective_certified, certified);
    EXPECT_EQ(c.policy, certified ? OptimalityPolicy::CertifiedPrimaryObjective : OptimalityPolicy::BudgetOnly);
    // The primary objective is certified under either policy, since one sheet is the fewest
    // possible. Only the full certificate above follows the policy.
    EXPECT_TRUE(c.primary_objective_certified);
    // Evaluations are counted from 1, so the single call above is number 1.
    EXPECT_EQ(c.first_certified_adapter_evaluation, 1u);
    EXPECT_TRUE(c.search_terminated_early);
    EXPECT_EQ(layout_adapter_diagnostics(*problem).primary_objective_certificates, 1u);
  }
}

TEST(LayoutProblem, TargetNeedsAllFreeAreaInOneReusableRectangle) {
  // Two 40x100 parts on a 100x100 sheet leave one 20x100 strip only when they touch.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 40, 100, 2)}));
  ASSERT_TRUE(problem);
  layout_problem_evaluate(*problem, plain_state(*problem));
  // The free area is 10000 - 2 * 4000 = 2000, and the one strip of 20x100 holds all of it.
  EXPECT_TRUE(layout_problem_target_reached(*problem));
}

TEST(LayoutProblem, UsableAreaByStockId) {
  auto problem = make_problem(project({stock("s", 100, 50, 0, Margins{5, 5, 10, 0})}, {part("A", 10, 10)}));
  ASSERT_TRUE(problem);
  SheetLayout known;
  known.stock_type_id = "s";
  SheetLayout unknown;
  unknown.stock_type_id = "x";
  // The sum is of usable stock area per sheet: (100 - 5 - 5) * (50 - 10) = 3600. The known sheet
  // is listed twice and counts twice, giving 7200, and the unknown id adds nothing.
  EXPECT_EQ(sum_part_area_by_id({known, unknown, known}, *problem), static_cast<u128>(2 * 90 * 40));
}

TEST(LayoutProblem, StopCallbackReadsEveryDeadlineAndTheCancelFlag) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10)}), true, nullptr, cancel);
  ASSERT_TRUE(problem);
  // A null context is accepted and means that nothing asks for a stop.
  EXPECT_FALSE(native_search_should_stop(nullptr));
  StopToken ctx = problem->stop();
  EXPECT_FALSE(native_search_should_stop(&ctx));
  const BudgetDeadline far = BudgetClock::now() + std::chrono::hours(1);
  const BudgetDeadline now = BudgetClock::now();
  StopToken sheet_search = stop_narrowed(problem->stop(), far);
  EXPECT_FALSE(native_search_should_stop(&sheet_search));
  // Narrowing a token that already has a deadline an hour ahead keeps the earlier one.
  ctx = stop_narrowed(sheet_search, now);  // a deadline equal to the clock has been reached
  EXPECT_TRUE(native_search_should_stop(&ctx));
  ctx = stop_narrowed(problem->stop(), now);
  EXPECT_TRUE(native_search_should_stop(&ctx));
  ctx = problem->stop();
  // The token was taken before the flag goes up and still sees it, because it reads the shared
  // flag and not a copy.
  cancel->store(true);
  EXPECT_TRUE(native_search_should_stop(&ctx));
  // With no extra deadline passed in, the problem's own cancel flag is enough to stop.
  EXPECT_TRUE(layout_problem_should_stop(*problem, std::nullopt));
}

}  // namespace
}  // namespace nesting::rect_refined

// The local search over layout states: when it does not run, how it counts,
// that it descends, and that without a deadline it ends on a count of
// evaluations rather than on the clock.
#include "layout/local_search.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"
#include "layout_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

TEST(LocalSearch, SliceByLevel) {
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> cases{{0, 0}, {1, 30}, {2, 60}, {3, 60}, {4, 100}, {5, 30}, {255, 30}};
  for (const auto& [level, ms] : cases) EXPECT_EQ(local_search_slice_ms(level), ms) << int(level);
}

TEST(LocalSearch, DoesNotRunWithoutLevelContextOrEvaluations) {
  struct Case {
    const char* name;
    LocalSearchSettings settings;
    std::uint8_t level;
  };
  const std::vector<Case> cases{{"level 0", {false, 0, true}, 0},
                                {"limit 0", {true, 0, true}, 1},
                                {"no context", {false, 0, false}, 1}};
  for (const Case& c : cases) {
    auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 30, 30, 5)}));
    ASSERT_TRUE(problem);
    const LayoutState start = plain_state(*problem);
    const LocalSearchOutcome out = layout_problem_local_search(*problem, start, c.settings, c.level);
    EXPECT_EQ(out.state, start) << c.name;
    EXPECT_EQ(out.evaluations + out.accepted + out.unaccepted, 0u) << c.name;
    EXPECT_EQ(LayoutProblemProbe::evaluate_calls(*problem).load(), 0u) << c.name;
  }
}

TEST(LocalSearch, LimitOfOneIsSpentOnTheStart) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 30, 30, 5)}));
  ASSERT_TRUE(problem);
  const LocalSearchOutcome out = layout_problem_local_search(*problem, plain_state(*problem), {true, 1, true}, 1);
  EXPECT_EQ(out.evaluations, 1u);
  EXPECT_EQ(out.accepted + out.unaccepted, 0u);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::local_search_rounds), 0u);
}

TEST(LocalSearch, DescendsToABetterLayoutAndCountsEveryMove) {
  // Upright, B does not fit beside A and opens a second sheet; turned, it does.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 100, 50), part("B", 50, 100, 1, true)}));
  ASSERT_TRUE(problem);
  const LayoutState start = plain_state(*problem);
  const LayoutObjective before = layout_problem_evaluate(*problem, start).objective;
  ASSERT_EQ(before.used_sheet_count, 2u);
  const LocalSearchOutcome out = layout_problem_local_search(*problem, start, {false, 0, true}, 4);
  const LayoutObjective after = layout_problem_evaluate(*problem, out.state).objective;
  EXPECT_EQ(after.used_sheet_count, 1u);
  EXPECT_GE(out.accepted, 1u);
  EXPECT_EQ(out.evaluations, 1 + out.accepted + out.unaccepted);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::local_search_accepted_improvements), out.accepted);
  EXPECT_GE(layout_count(*problem, LayoutCounter::local_search_improving_moves), out.accepted);
  EXPECT_GE(layout_count(*problem, LayoutCounter::local_search_rounds), out.accepted);

  // One sheet is the bound: the target is reached and a further search returns at once.
  ASSERT_TRUE(layout_problem_target_reached(*problem));
  const LocalSearchOutcome again = layout_problem_local_search(*problem, out.state, {false, 0, true}, 4);
  EXPECT_EQ(again.state, out.state);
  EXPECT_EQ(again.evaluations + again.accepted + again.unaccepted, 0u);
}

TEST(LocalSearch, StatesReachedTwiceAreEvaluatedOnce) {
  // Two halves of a full sheet: no move improves. Of the moves that apply,
  // the two decoder changes and four order moves that all give [1, 0] lead
  // to three distinct states, each evaluated once.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 50, 100, 2)}), false);
  ASSERT_TRUE(problem);
  const LayoutState start = plain_state(*problem);
  const LocalSearchOutcome out = layout_problem_local_search(*problem, start, {false, 0, true}, 4);
  EXPECT_EQ(out.accepted, 0u);
  EXPECT_EQ(out.state, start);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::local_search_rounds), 1u);
  EXPECT_EQ(out.evaluations, 1 + layout_count(*problem, LayoutCounter::local_search_moves_considered));
  EXPECT_EQ(layout_count(*problem, LayoutCounter::local_search_full_decodes) + layout_count(*problem, LayoutCounter::local_search_cache_reuses),
            3u);
}

TEST(LocalSearch, DescentEvaluationsScaleTheSliceByPartCount) {
  struct Case {
    std::uint8_t level;
    std::size_t parts;
    std::uint64_t evaluations;
  };
  const std::vector<Case> cases{{1, 150, 6}, {4, 150, 21}, {2, 48, 40}, {1, 5000, 2}, {4, 0, 3200}};
  for (const Case& c : cases)
    EXPECT_EQ(local_search_descent_evaluations(c.level, c.parts), c.evaluations) << int(c.level) << " " << c.parts;
}

TEST(LocalSearch, WithoutADeadlineADescentEndsOnItsEvaluationCount) {
  // 48 parts that tile a sheet badly: the first pass alone has more moves
  // than the count allows, so the count, not the clock, ends the descent.
  auto problem =
      make_problem(project({stock("s", 200, 200)}, {part("A", 70, 45, 24), part("B", 45, 90, 24, true)}));
  ASSERT_TRUE(problem);
  ASSERT_FALSE(problem->deadline());
  const LayoutState start = plain_state(*problem);
  const std::uint64_t count = local_search_descent_evaluations(1, problem->parts().size());
  const LocalSearchOutcome first = layout_problem_local_search(*problem, start, {false, 0, true}, 1);
  EXPECT_EQ(first.evaluations, count);
  const LocalSearchOutcome again = layout_problem_local_search(*problem, start, {false, 0, true}, 1);
  EXPECT_EQ(again.state, first.state);
  EXPECT_EQ(again.evaluations, count);
  // The engine's own smaller limit still wins.
  const LocalSearchOutcome limited = layout_problem_local_search(*problem, start, {true, 3, true}, 1);
  EXPECT_EQ(limited.evaluations, 3u);
}

}  // namespace
}  // namespace nesting::rect_refined

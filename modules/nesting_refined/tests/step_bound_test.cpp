// The bound of the search's local steps: without a deadline a geometry move
// ends on its count of positions whatever the clock does, and a whole solve
// gives the same layout under any clock; with a deadline the move keeps its
// time slice.
#include "layout/step_bound.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "layout/construction.hpp"
#include "layout/evaluation.hpp"
#include "layout/geometry.hpp"
#include "layout/layout_moves.hpp"
#include "nesting_refined/solver.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// A clock on which every reading is one second after the one before: any
// time slice has run out by the next reading, as on a machine far slower
// or busier than any real one.
std::atomic<std::int64_t> crawl_seconds{0};
BudgetClock::time_point crawling_clock() {
  return BudgetClock::time_point{} + std::chrono::seconds(crawl_seconds.fetch_add(1));
}

// Puts the crawling clock in place for its lifetime.
struct CrawlingClock {
  CrawlingClock() { set_step_clock(crawling_clock); }
  ~CrawlingClock() { set_step_clock(nullptr); }
  CrawlingClock(const CrawlingClock&) = delete;
  CrawlingClock& operator=(const CrawlingClock&) = delete;
};

// Sixty parts of different sizes that the plain order puts on one sheet:
// repacking it tries millions of positions, far more than a move may.
NestingProjectWire crowded_sheet_order() {
  std::vector<PartType> parts;
  for (std::uint64_t i = 0; i < 60; ++i)
    parts.push_back(part("P" + std::to_string(i), 40 + i * 37 % 90, 30 + i * 53 % 70));
  return project({stock("s", 1000, 1000)}, std::move(parts));
}

TEST(StepBound, WithoutADeadlineARepackEndsOnItsCountUnderAnyClock) {
  auto problem = make_problem(crowded_sheet_order());
  ASSERT_TRUE(problem);
  const auto layout = layout_problem_evaluate(*problem, plain_state(*problem)).layout;
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->sheets.size(), 1u);
  const auto repack = [&] {
    const StepBound bound = step_bound(*problem, kSheetEditSlice, sheet_edit_comparisons());
    std::vector<SheetLayout> sheets = layout->sheets;
    const bool changed = apply_sheet_edit(*problem, sheets, plan::Repack{0, 0}, bound);
    return std::pair{changed, bound.spent()};
  };
  // The count runs out at a position, which is tried in full (one unit and
  // one per placement on the partial sheet): the repack stops there.
  const auto first = repack();
  EXPECT_FALSE(first.first);
  EXPECT_GE(first.second, sheet_edit_comparisons());
  EXPECT_LE(first.second, sheet_edit_comparisons() + 60);
  EXPECT_EQ(repack(), first);
  CrawlingClock crawl;
  EXPECT_EQ(repack(), first);
}

TEST(StepBound, WithoutADeadlineGeometryMovesGiveTheSameStateUnderAnyClock) {
  // Moves on the plain layout of a 150-part order (8 sheets) that finish
  // inside their counts, and one whole rebuild that runs out of its count.
  auto problem = make_problem(furniture_order(150));
  ASSERT_TRUE(problem);
  const LayoutState start = plain_state(*problem);
  ASSERT_EQ(layout_problem_evaluate(*problem, start).layout->sheets.size(), 8u);
  struct Case {
    SheetPlanMove move;
    bool changes;
  };
  const std::vector<Case> cases{
      {plan::Repack{5, 0}, true},
      {plan::Evacuate{5, 0}, true},
      {plan::FreeStrip{7, 1}, true},
      {plan::Rebuild{0, {0, false, 2, false}}, true},
      {plan::Rebuild{0, {0, false, 8, false}}, false},
  };
  for (const Case& c : cases) {
    const SequenceMove move = seq::Geometry{c.move};
    LayoutState steady = start;
    EXPECT_EQ(layout_problem_construct(*problem, steady, move), c.changes) << format_sequence_move(move);
    LayoutState crawled = start;
    {
      CrawlingClock crawl;
      EXPECT_EQ(layout_problem_construct(*problem, crawled, move), c.changes) << format_sequence_move(move);
    }
    EXPECT_EQ(crawled, steady) << format_sequence_move(move);
  }
  // The rebuild that fails stops at its first checkpoint past its count
  // (it needs about three times the count to finish), at the same point
  // every time.
  const auto layout = layout_problem_evaluate(*problem, start).layout;
  const auto rebuild = [&] {
    const StepBound bound = step_bound(*problem, kRebuildSlice, rebuild_units());
    EXPECT_FALSE(rebuild_layout(*problem, problem->project(), layout->sheets, {0, false, 8, false}, bound));
    return bound.spent();
  };
  const std::uint64_t spent = rebuild();
  EXPECT_GE(spent, rebuild_units());
  EXPECT_LT(spent, rebuild_units() + 1000);
  EXPECT_EQ(rebuild(), spent);
}

TEST(StepBound, UnderADeadlineAMoveKeepsItsTimeSlice) {
  auto problem = make_problem(furniture_order(150));
  ASSERT_TRUE(problem);
  problem->set_deadline(BudgetClock::now() + std::chrono::hours(1));
  const StepBound slice = step_bound(*problem, kSheetEditSlice, sheet_edit_comparisons());
  EXPECT_TRUE(slice.deadline());
  EXPECT_FALSE(slice.limit());
  problem->set_deadline(BudgetClock::now() + std::chrono::milliseconds(1));
  EXPECT_EQ(step_bound(*problem, kSheetEditSlice, sheet_edit_comparisons()).deadline(), problem->deadline());

  // On the crawling clock the slice has run out before the strip's first
  // part finds a place, so the move that succeeds without a deadline refuses.
  problem->set_deadline(BudgetClock::time_point::max());
  LayoutState s = plain_state(*problem);
  layout_problem_evaluate(*problem, s);
  LayoutState steady = s;
  EXPECT_TRUE(layout_problem_construct(*problem, steady, seq::Geometry{plan::FreeStrip{7, 1}}));
  const LayoutState before = s;
  CrawlingClock crawl;
  EXPECT_FALSE(layout_problem_construct(*problem, s, seq::Geometry{plan::FreeStrip{7, 1}}));
  EXPECT_EQ(s, before);
}

TEST(StepBound, EqualSeedsGiveEqualLayoutsOnA150PartOrderUnderAnyClock) {
  // The engine road's "quick" solve without a time limit, three times: on
  // the steady clock, on the crawling clock and on the steady clock again.
  std::optional<CandidateLayout> first;
  for (int run = 0; run < 3; ++run) {
    std::optional<CrawlingClock> crawl;
    if (run == 1) crawl.emplace();
    RefinedRectangleRequest request;
    request.project = furniture_order(150);
    request.profile = SolveProfile::Quick;
    request.seed = 1;
    request.waste = WasteOptimization{WasteObjective::MinimumMaterial, 10, 10};
    request.sheet_search = {};
    auto solved = solve_refined_rectangles(std::move(request));
    ASSERT_TRUE(solved) << describe(solved.error());
    if (!first)
      first = solved->refined;
    else
      EXPECT_EQ(solved->refined, *first) << "run " << run;
  }
}

}  // namespace
}  // namespace nesting::rect_refined

// Path relinking of layout states: when it applies, how far it walks, where
// the parts of broken-up sheets go, and that every candidate is a complete
// layout that the independent validator accepts.
#include "layout/relinking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fixtures.hpp"
#include "nesting_core/validation.hpp"
#include "layout/evaluation.hpp"
#include "layout/geometry.hpp"
#include "layout_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

std::unique_ptr<LayoutProblem> geometry_problem(NestingProjectWire p, std::shared_ptr<const std::atomic<bool>> cancel = nullptr) {
  auto built = build_layout_problem(std::move(p), StopToken{std::move(cancel), std::nullopt}, nullptr, true, true,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  return built ? std::move(*built) : nullptr;
}

Placement square(int n, std::uint64_t x, std::uint64_t y, std::uint64_t side = 30, std::string type = "A") {
  Placement p;
  p.part_instance_id = type + "#" + std::to_string(n);
  p.part_type_id = type;
  p.label = type;
  p.x = x;
  p.y = y;
  p.width = side;
  p.height = side;
  return p;
}

// Eight 30 x 30 parts: the start keeps four per sheet, the guide groups them differently.
struct Walk {
  std::unique_ptr<LayoutProblem> problem = geometry_problem(project({stock("s", 100, 100)}, {part("A", 30, 30, 8)}));
  std::vector<SheetLayout> start_sheets{
      square_sheet({square(1, 0, 0), square(2, 30, 0), square(3, 60, 0), square(4, 0, 30)}),
      square_sheet({square(5, 0, 0), square(6, 30, 0), square(7, 60, 0), square(8, 0, 30)})};
  std::vector<SheetLayout> guide_sheets{
      square_sheet({square(1, 0, 0), square(2, 30, 0), square(3, 60, 0), square(5, 0, 30)}),
      square_sheet({square(4, 0, 0), square(6, 30, 0), square(7, 60, 0), square(8, 0, 30)})};

  LayoutState state_of(std::vector<SheetLayout> sheets) const {
    renumber_sheets(sheets);
    auto c = candidate_from_sheets(*problem, std::move(sheets), 0);
    EXPECT_TRUE(c);
    return c ? c->state : LayoutState{};
  }
};

TEST(PathRelinking, AppliesOnlyToGeometryAwareProblemsWithoutGuillotineCuts) {
  struct Case {
    std::uint32_t parts;
    bool native;
    bool guillotine;
    bool applies;
  };
  for (const Case& c : std::vector<Case>{{7, true, false, true},
                                         {6, true, false, false},
                                         {7, false, false, false},
                                         {7, true, true, false}}) {
    NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 30, 30, c.parts)});
    p.machine.require_guillotine = c.guillotine;
    auto built = build_layout_problem(std::move(p), StopToken{}, nullptr, c.native, true,
                                      WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
    ASSERT_TRUE(built);
    const LayoutState s = plain_state(**built);
    std::vector<LayoutCandidate> out;
    EXPECT_EQ(layout_problem_path_relink(**built, s, s, TwoStateContext{0, 3}, out), c.applies) << c.parts;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(LayoutProblemProbe::evaluate_calls(*(*built)).load(), 0u);  // the probe evaluates nothing
  }
}

TEST(PathRelinking, StepsAreBoundedByTheEngineStepTheGuideAndTheCount) {
  Walk w;
  ASSERT_TRUE(w.problem);
  const LayoutState start = w.state_of(w.start_sheets);
  const LayoutState guide = w.state_of(w.guide_sheets);
  const LayoutObjective start_objective = layout_problem_evaluate(*w.problem, start).objective;

  std::vector<LayoutCandidate> one;
  ASSERT_TRUE(layout_problem_path_relink(*w.problem, start, guide, TwoStateContext{5, 0}, one));
  ASSERT_EQ(one.size(), 1u);
  // The first guide sheet is copied whole; the four parts of the broken-up
  // sheets join it, each where the used width grows least, then the box.
  const LayoutEvaluation first = layout_problem_evaluate(*w.problem, one[0].state);
  ASSERT_TRUE(first.layout);
  ASSERT_EQ(first.layout->sheets.size(), 1u);
  const auto& placed = first.layout->sheets[0].placements;
  ASSERT_EQ(placed.size(), 8u);
  EXPECT_TRUE(std::equal(w.guide_sheets[0].placements.begin(), w.guide_sheets[0].placements.end(), placed.begin()));
  EXPECT_EQ(placed[4], square(4, 30, 30));
  EXPECT_EQ(placed[5], square(6, 60, 30));
  EXPECT_EQ(one[0].objective, first.objective);
  EXPECT_EQ(one[0].adapter_index, kPathRelinkOperator);
  EXPECT_TRUE(layout_objective_better(one[0].objective, start_objective));

  std::vector<LayoutCandidate> many;
  ASSERT_TRUE(layout_problem_path_relink(*w.problem, start, guide, TwoStateContext{5, 5}, many));
  EXPECT_EQ(many.size(), 2u);  // two guide sheets, two steps
  for (const LayoutCandidate& c : many) {
    const LayoutEvaluation e = layout_problem_evaluate(*w.problem, c.state);
    ASSERT_TRUE(e.layout);
    EXPECT_TRUE(validate_nesting_result(w.problem->project(), *e.layout).valid);
    EXPECT_TRUE(e.layout->unplaced_part_ids.empty());
  }

  std::vector<LayoutCandidate> limited;
  ASSERT_TRUE(layout_problem_path_relink(*w.problem, start, guide, TwoStateContext{1, 5}, limited));
  EXPECT_EQ(limited.size(), 1u);
}

TEST(PathRelinking, AStepThatChangesNothingGivesNoCandidate) {
  Walk w;
  ASSERT_TRUE(w.problem);
  const LayoutState start = w.state_of(w.start_sheets);
  // Its own first sheet injected into the start leaves the start as it was.
  std::vector<LayoutCandidate> out;
  EXPECT_TRUE(layout_problem_path_relink(*w.problem, start, start, TwoStateContext{5, 1}, out));
  EXPECT_TRUE(out.empty());
  // The second step puts the second sheet first: a new layout.
  EXPECT_TRUE(layout_problem_path_relink(*w.problem, start, start, TwoStateContext{5, 2}, out));
  EXPECT_EQ(out.size(), 1u);
}

TEST(PathRelinking, StoppedProblemAppliesButAppendsNothing) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Walk w;
  w.problem = geometry_problem(project({stock("s", 100, 100)}, {part("A", 30, 30, 8)}), cancel);
  ASSERT_TRUE(w.problem);
  const LayoutState start = w.state_of(w.start_sheets);
  const LayoutState guide = w.state_of(w.guide_sheets);
  LayoutProblemProbe::evaluation_cache(*w.problem).lock()->clear();
  cancel->store(true);
  std::vector<LayoutCandidate> out;
  EXPECT_TRUE(layout_problem_path_relink(*w.problem, start, guide, TwoStateContext{5, 5}, out));
  EXPECT_TRUE(out.empty());
}

TEST(SheetInjection, OrphansFillKeptSheetsInOrderOrTheStepFails) {
  auto problem = geometry_problem(project({stock("s", 100, 100)}, {part("B", 50, 50, 8)}));
  ASSERT_TRUE(problem);
  const auto b = [](int n, std::uint64_t x, std::uint64_t y) { return square(n, x, y, 50, "B"); };
  const std::vector<SheetLayout> full{square_sheet({b(1, 0, 0), b(2, 50, 0), b(3, 0, 50), b(4, 50, 50)}),
                                      square_sheet({b(5, 0, 0), b(6, 50, 0), b(7, 0, 50), b(8, 50, 50)})};
  const SheetLayout guide = square_sheet({b(1, 0, 0), b(5, 50, 0), b(2, 0, 50), b(6, 50, 50)});
  // The guide sheet is full and no other sheet is left: the orphans find no place.
  EXPECT_FALSE(inject_guide_sheet(*problem, full, guide, 0));

  // An empty sheet is kept and takes the orphans, from its usable corner on.
  std::vector<SheetLayout> with_empty = full;
  with_empty.push_back(square_sheet({}));
  const auto injected = inject_guide_sheet(*problem, with_empty, guide, 1);
  ASSERT_TRUE(injected);
  ASSERT_EQ(injected->size(), 2u);
  EXPECT_EQ((*injected)[0].placements, guide.placements);
  EXPECT_EQ((*injected)[1].sheet_index, 1u);
  EXPECT_EQ((*injected)[1].stock_instance_index, 1u);
  const std::vector<Placement> orphans{b(3, 0, 0), b(4, 50, 0), b(7, 0, 50), b(8, 50, 50)};
  EXPECT_EQ((*injected)[1].placements, orphans);  // parity 1: the used height grows least first
}

TEST(SheetInjection, PositionSearchStartsAtTheMarginsAndPrefersSmallY) {
  auto problem = geometry_problem(
      project({stock("s", 100, 100, 0, Margins{4, 0, 6, 0})}, {part("A", 30, 30, 7), part("R", 20, 10, 1, true)}));
  ASSERT_TRUE(problem);
  SheetLayout empty = square_sheet({});
  EXPECT_EQ(find_sheet_position(*problem, empty, square(1, 0, 0), 0), square(1, 4, 6));
  // Kerf 0: touching positions fit. Below the part keeps the used width
  // (parity 0); to its right keeps the used height (parity 1).
  const SheetLayout one = square_sheet({square(1, 4, 6)});
  EXPECT_EQ(find_sheet_position(*problem, one, square(2, 0, 0), 0), square(2, 4, 36));
  EXPECT_EQ(find_sheet_position(*problem, one, square(2, 0, 0), 1), square(2, 34, 6));
}

TEST(SheetInjection, RenumberingCountsInstancesPerStockType) {
  std::vector<SheetLayout> sheets(5);
  const std::vector<std::string> types{"A", "B", "A", "C", "B"};
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].stock_type_id = types[i];
    sheets[i].sheet_index = 9;
    sheets[i].stock_instance_index = 9;
  }
  renumber_sheets(sheets);
  std::vector<std::uint64_t> index;
  std::vector<std::uint32_t> instance;
  for (const SheetLayout& s : sheets) {
    index.push_back(s.sheet_index);
    instance.push_back(s.stock_instance_index);
  }
  EXPECT_EQ(index, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(instance, (std::vector<std::uint32_t>{0, 0, 1, 0, 1}));
}

}  // namespace
}  // namespace nesting::rect_refined

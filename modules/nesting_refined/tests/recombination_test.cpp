// Recombination of layout states: which strategy runs, the cuts and
// inheritance of the order crossover, the two distinct children of the
// sheet-group crossover with their directives, and sheet-injection children
// that the independent validator accepts.
#include "layout/recombination.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "fixtures.hpp"
#include "nesting_core/validation.hpp"
#include "layout/evaluation.hpp"
#include "layout/geometry.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// The native flag is left to the caller because it takes part in choosing the recombination
// strategy. Failure becomes null, as the tests assert before use.
std::unique_ptr<LayoutProblem> build(NestingProjectWire p, bool native) {
  auto built = build_layout_problem(std::move(p), StopToken{}, nullptr, native, true,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  return built ? std::move(*built) : nullptr;
}

// Instance numbers start at 1 while part indices start at 0, so square(4, ...) appears as part 3
// in the expected orders and sets.
Placement square(int n, std::uint64_t x, std::uint64_t y) {
  Placement p;
  p.part_instance_id = "A#" + std::to_string(n);
  p.part_type_id = "A";
  p.label = "A";
  p.x = x;
  p.y = y;
  p.width = 30;
  p.height = 30;
  return p;
}

// Turns hand-written sheets into a state that carries them as its physical layout. The failure
// check is EXPECT, since ASSERT cannot be used in a function that returns a value, and an empty
// state is returned instead.
LayoutState state_of(const LayoutProblem& problem, std::vector<SheetLayout> sheets) {
  // The sheets are written without indices of their own, so they are numbered by position before
  // the candidate is built.
  renumber_sheets(sheets);
  auto c = candidate_from_sheets(problem, std::move(sheets), 0);
  EXPECT_TRUE(c);
  return c ? c->state : LayoutState{};
}

// Eight 30 x 30 parts, four per sheet, grouped differently in the two parents.
std::pair<LayoutState, LayoutState> parents(const LayoutProblem& problem) {
  // In part indices, the first parent groups {0, 1, 2, 3} and {4, 5, 6, 7}, the second {0, 1, 2,
  // 4} and {3, 5, 6, 7}. Only parts 3 and 4 trade sheets.
  return {state_of(problem, {square_sheet({square(1, 0, 0), square(2, 30, 0), square(3, 60, 0), square(4, 0, 30)}),
                             square_sheet({square(5, 0, 0), square(6, 30, 0), square(7, 60, 0), square(8, 0, 30)})}),
          state_of(problem, {square_sheet({square(1, 0, 0), square(2, 30, 0), square(3, 60, 0), square(5, 0, 30)}),
                             square_sheet({square(4, 0, 0), square(6, 30, 0), square(7, 60, 0), square(8, 0, 30)})})};
}

TEST(Recombination, RefusesMismatchedParentsAndStopRequests) {
  auto problem = build(project({stock("s", 100, 100)}, {part("A", 30, 30, 4)}), false);
  ASSERT_TRUE(problem);
  LayoutState a = plain_state(*problem);
  LayoutState shorter = a;
  shorter.order.pop_back();
  std::vector<LayoutCandidate> out;
  EXPECT_FALSE(layout_problem_recombine(*problem, a, shorter, TwoStateContext{2, 1}, out));
  // Two empty orders agree with each other but not with the four parts of the problem, so equal
  // length between the parents is not enough.
  LayoutState empty;
  EXPECT_FALSE(layout_problem_recombine(*problem, empty, empty, TwoStateContext{2, 1}, out));
  EXPECT_TRUE(out.empty());
}

TEST(Recombination, OrderCrossoverCutsSpreadEvenlyAndAreNeverZero) {
  struct Case {
    std::uint32_t n;
    std::uint64_t count;
    std::vector<std::size_t> cuts;
  };
  // The cuts match (k + 1) * n / (count + 1) in integer division, raised to at least 1. For n = 10
  // and count 3 that gives 10/4 = 2, 20/4 = 5 and 30/4 = 7. For n = 2 and count 4 the first two
  // would be 0 and become 1. A count of 0 acts like 1 and cuts at 5.
  for (const Case& c : std::vector<Case>{{10, 3, {2, 5, 7}}, {2, 4, {1, 1, 1, 1}}, {10, 0, {5}}}) {
    auto problem = build(project({stock("s", 100, 100)}, {part("A", 10, 10, c.n)}), false);
    ASSERT_TRUE(problem);
    const LayoutState a = plain_state(*problem);
    LayoutState b = a;
    // Reversing the order makes every part behind the cut show which parent it came from.
    std::reverse(b.order.begin(), b.order.end());
    std::vector<LayoutCandidate> out;
    ASSERT_TRUE(layout_problem_recombine(*problem, a, b, TwoStateContext{c.count, 1}, out));
    ASSERT_EQ(out.size(), c.cuts.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
      const std::size_t cut = c.cuts[k];
      std::vector<std::uint64_t> expected(a.order.begin(), a.order.begin() + static_cast<std::ptrdiff_t>(cut));
      // The second parent runs backwards, so the parts not yet taken follow from n - 1 down to the
      // cut. With n = 10 and cut 7 the child is 0 to 6, then 9, 8, 7. The test happens before the
      // decrement, so the unsigned counter does not wrap inside the loop.
      for (std::uint64_t p = c.n; p-- > cut;) expected.push_back(p);
      EXPECT_EQ(out[k].state.order, expected) << c.n << " " << k;
      EXPECT_EQ(out[k].adapter_index, kOrderCrossoverOperator);
    }
    // Each case builds its own problem, so the counter starts from zero and covers this call
    // alone.
    EXPECT_EQ(layout_count(*problem, LayoutCounter::recombination_candidates_generated), c.cuts.size());
  }
}

TEST(Recombination, OrderCrossoverTakesTheSecondParentsRotationsBehindTheCut) {
  auto problem = build(project({stock("s", 100, 100), stock("t", 100, 100)}, {part("A", 10, 20, 4, true)}), false);
  ASSERT_TRUE(problem);
  LayoutState a = plain_state(*problem);
  LayoutState b = a;
  b.order = {3, 2, 1, 0};
  b.rotations = {1, 1, 1, 1};
  b.stock_order = {1, 0};
  b.decoder = DecoderKind::GuillotineBssf;
  // Gives the first parent a directive that the children must drop, since a sheet assignment made
  // for the old order would not suit the new one.
  a.directives[0] = PlacementDirective::on_sheet(1);
  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(layout_problem_recombine(*problem, a, b, TwoStateContext{2, 1}, out));
  ASSERT_EQ(out.size(), 2u);
  // k = 0: cut 1; k = 1: cut 2 with b's stock order and decoder.
  EXPECT_EQ(out[1].state.order, (std::vector<std::uint64_t>{0, 1, 3, 2}));
  // Rotations are stored by part number. Parts 0 and 1 lie before the cut and keep 0, while parts
  // 2 and 3 come from the second parent with 1.
  EXPECT_EQ(out[1].state.rotations, (std::vector<std::uint8_t>{0, 0, 1, 1}));
  EXPECT_EQ(out[1].state.stock_order, b.stock_order);
  EXPECT_EQ(out[1].state.decoder, DecoderKind::GuillotineBssf);
  EXPECT_EQ(out[0].state.stock_order, a.stock_order);
  EXPECT_EQ(out[0].state.directives, std::vector<PlacementDirective>(4, PlacementDirective::none()));
  // A child with a new order has no fixed sheets yet and has to be decoded.
  EXPECT_FALSE(out[0].state.physical_layout);
}

TEST(Recombination, SmallProblemsCrossOrdersAndLargerOnesInjectSheets) {
  auto small = build(project({stock("s", 100, 100)}, {part("A", 30, 30, 6)}), true);
  ASSERT_TRUE(small);
  const LayoutState s = plain_state(*small);
  std::vector<LayoutCandidate> out;
  // Six parts still go through the order crossover although the native flag is set, while eight
  // below are enough for sheet injection.
  ASSERT_TRUE(layout_problem_recombine(*small, s, s, TwoStateContext{1, 1}, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].adapter_index, kOrderCrossoverOperator);

  auto problem = build(project({stock("s", 100, 100)}, {part("A", 30, 30, 8)}), true);
  ASSERT_TRUE(problem);
  const auto [a, b] = parents(*problem);
  const LayoutObjective start = layout_problem_evaluate(*problem, a).objective;
  out.clear();
  ASSERT_TRUE(layout_problem_recombine(*problem, a, b, TwoStateContext{3, 1}, out));
  ASSERT_EQ(out.size(), 3u);
  for (const LayoutCandidate& c : out) {
    EXPECT_EQ(c.adapter_index, kSheetRecombinationOperator);
    ASSERT_TRUE(c.state.physical_layout);
    // The child is evaluated afresh, so the objective stored by the recombination must agree with
    // what its fixed sheets really give.
    const LayoutEvaluation e = layout_problem_evaluate(*problem, c.state);
    ASSERT_TRUE(e.layout);
    EXPECT_TRUE(validate_nesting_result(problem->project(), *e.layout).valid);
    EXPECT_EQ(e.objective, c.objective);
  }
  // Either sheet of b joined with the rest of a fits all eight parts on one sheet.
  EXPECT_TRUE(layout_objective_better(out[0].objective, start));
  // Each of the three children keeps one inherited sheet.
  EXPECT_EQ(layout_count(*problem, LayoutCounter::recombination_preserved_sheets), 3u);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::recombination_candidates_generated), 3u);
}

TEST(Recombination, WithoutInjectionChildrenTheGroupCrossoverRunsUnlessTheListHoldsOthers) {
  auto problem = build(project({stock("s", 100, 100)}, {part("A", 30, 30, 8)}), true);
  ASSERT_TRUE(problem);
  const auto [a, b] = parents(*problem);
  std::vector<LayoutCandidate> out;
  // The count of 0 asks for no injection children, and the third value says the engine's list
  // holds no other candidates, so the group crossover steps in with one child.
  ASSERT_TRUE(layout_problem_recombine(*problem, a, b, TwoStateContext{0, 1, 0}, out));
  ASSERT_EQ(out.size(), 1u);  // one group child, decoded by directives
  EXPECT_FALSE(out[0].state.physical_layout);
  // Candidates of another operator already in the engine's list: no fallback.
  out.clear();
  // Success is reported although nothing was added, so a true result does not promise new
  // candidates.
  EXPECT_TRUE(layout_problem_recombine(*problem, a, b, TwoStateContext{0, 1, 2}, out));
  EXPECT_TRUE(out.empty());
}

TEST(Recombination, GuillotineProblemsKeepWholeSheetsTogetherByDirective) {
  NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 30, 30, 8)});
  p.machine.require_guillotine = true;
  auto problem = build(std::move(p), true);
  ASSERT_TRUE(problem);
  auto [a, b] = parents(*problem);
  // Rotation flags of square parts change nothing in the fixed layouts but show where a child's flags come from.
  b.rotations.assign(8, 1);
  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(layout_problem_recombine(*problem, a, b, TwoStateContext{5, 1}, out));
  // Children depend on k only through its parity: two distinct ones.
  ASSERT_EQ(out.size(), 2u);
  const auto directive_kinds = [](const LayoutState& s) {
    // Kinds are listed in placement order, not by part number, which lets the checks below speak
    // of the first four positions. The loop's p is a part number and hides the project, which has
    // already been moved from.
    std::vector<DirectiveKind> kinds;
    for (std::uint64_t p : s.order) kinds.push_back(s.directives[p].kind);
    return kinds;
  };
  for (const LayoutCandidate& c : out) {
    EXPECT_EQ(c.adapter_index, kSheetRecombinationOperator);
    EXPECT_FALSE(c.state.physical_layout);
    std::vector<std::uint64_t> sorted = c.state.order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting a copy shows that the child is a permutation: no part is lost or repeated when the
    // inherited sheet and the leftovers are joined.
    EXPECT_EQ(sorted, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // One inherited sheet of four parts first, on sheet 0.
    const auto kinds = directive_kinds(c.state);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(kinds[i], DirectiveKind::Sheet);
      EXPECT_EQ(c.state.directives[c.state.order[i]].sheet, 0u);
    }
    // Leftover parts must not be tied to a sheet by directive; which other kind they carry is left
    // open.
    for (std::size_t i = 4; i < 8; ++i) EXPECT_NE(kinds[i], DirectiveKind::Sheet);
  }
  // k = 0 keeps a's first sheet (parts 0..3); k = 1 keeps b's second sheet (3, 5, 6, 7).
  std::vector<std::uint64_t> first(out[0].state.order.begin(), out[0].state.order.begin() + 4);
  std::vector<std::uint64_t> second(out[1].state.order.begin(), out[1].state.order.begin() + 4);
  // Only membership of the inherited sheet matters here, so both groups are sorted before the
  // comparison.
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(second, (std::vector<std::uint64_t>{3, 5, 6, 7}));
  EXPECT_EQ(layout_count(*problem, LayoutCounter::recombination_preserved_sheets), 2u);
  EXPECT_GT(layout_count(*problem, LayoutCounter::recombination_preserved_contacts), 0u);
  // b's inherited sheet brings b's rotations; leftover parts keep a's even when b is the primary.
  EXPECT_EQ(out[0].state.rotations, std::vector<std::uint8_t>(8, 0));
  // Parts 3, 5, 6 and 7 come with the second parent's sheet and its flag 1, while leftovers 0, 1,
  // 2 and 4 keep 0 from the first.
  EXPECT_EQ(out[1].state.rotations, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 1, 1, 1}));
}

TEST(Recombination, IndexSetsFollowTheParentsOrder) {
  auto problem = build(project({stock("s", 100, 100)}, {part("A", 30, 30, 8)}), true);
  ASSERT_TRUE(problem);
  const auto [a, b] = parents(*problem);
  auto analysis = layout_analysis_of(*problem, b);
  ASSERT_TRUE(analysis);
  // The order deliberately differs from the placement order on the sheets, so the groups can only
  // match if they are sorted by position in this list.
  const std::vector<std::uint64_t> order{7, 6, 5, 4, 3, 2, 1};  // part 0 missing: last
  const auto groups = collect_index_set(order, *analysis);
  ASSERT_EQ(groups.size(), 2u);
  // The first sheet of this parent holds parts 0, 1, 2 and 4. Parts 4, 2 and 1 follow their
  // positions in the order, and part 0, which has none, goes to the end instead of being dropped.
  EXPECT_EQ(groups[0].parts, (std::vector<std::uint64_t>{4, 2, 1, 0}));
  EXPECT_EQ(groups[1].parts, (std::vector<std::uint64_t>{7, 6, 5, 3}));
  EXPECT_EQ(groups[1].sheet_index, 1u);
}

}  // namespace
}  // namespace nesting::rect_refined

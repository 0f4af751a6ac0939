// The program local search: its limits, pass order, counters and the
// local-decode count.
#include <gtest/gtest.h>

#include "packing_box/program.hpp"
#include "canonical.hpp"
#include "local_search.hpp"
#include "packing_box_refined/objective.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;
using O = BoxOrientation;

// Copies are numbered through the item list, so 0 and 1 are slabs and 2 to 4 are cubes.
std::unique_ptr<BoxRefinedProblem> make(std::uint64_t limit = 200) {
  BoxRefinedProblemParameters p;
  p.project = refined_fixture::project({item("slab", {30, 20, 5}, 2, {O::Xyz, O::Zyx}), item("cube", {10, 10, 10}, 3)},
                                       {container("van", {40, 30, 20}, 3, 700), container("box", {30, 30, 30}, 3, 800)});
  p.evaluation_limit = limit;
  auto made = make_box_refined_problem(std::move(p));
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// Reversing the order puts the cubes ahead of the slabs. The result must be canonical because the
// tests compare it directly with the program the search returns.
BoxProgram start(const BoxRefinedProblem& problem) {
  BoxProgram program = identity_box_program(problem.project());
  std::reverse(program.copy_order.begin(), program.copy_order.end());
  return canonicalize_box_program(problem.project().items, program);
}

TEST(LocalSearch, ZeroBudgetOrCapReturnsTheStartUntouched) {
  // The first field caps the evaluations and the second bounds the passes: one case has no cap but
  // zero passes, the other allows two passes under a cap of zero.
  for (const BoxLocalSearchLimits limits : {BoxLocalSearchLimits{std::nullopt, 0}, BoxLocalSearchLimits{0, 2}}) {
    auto problem = make();
    const BoxLocalSearchResult r = local_search_box_program(*problem, start(*problem), limits, {});
    EXPECT_EQ(r.best_program, start(*problem));
    EXPECT_EQ(r.closing_values, (std::array<std::uint64_t, 3>{0, 0, 0}));
    EXPECT_TRUE(r.family_evaluations.empty());
    EXPECT_EQ(problem->local_decodes.load(), 0u);
    // This one decode was spent while the problem was built. The search adds none, which is why
    // its own count above stays at zero.
    EXPECT_EQ(problem->decoder_evaluations.load(), 1u);
  }
}

TEST(LocalSearch, CapOneEvaluatesOnlyTheStart) {
  auto problem = make();
  const BoxLocalSearchResult r = local_search_box_program(*problem, start(*problem), {1, 2}, {});
  // The values are evaluations, improving moves and rejected moves. Decoding the start uses up the
  // cap of one, so no move is tried.
  EXPECT_EQ(r.closing_values, (std::array<std::uint64_t, 3>{1, 0, 0}));
  EXPECT_EQ(r.best_program, start(*problem));
  EXPECT_EQ(problem->local_decodes.load(), 1u);
}

TEST(LocalSearch, PassesAreBoundedAndNeverWorsen) {
  for (std::uint8_t mode : {0, 4}) {
    auto problem = make();
    const BoxProgram s = start(*problem);
    const BoxLocalSearchResult r = local_search_box_program(*problem, s, {std::nullopt, 2}, {0, 0, mode});
    const auto [evaluations, improving, rejected] = r.closing_values;
    // A pass tries at most 2 moves in mode 0 and 8 in mode 4. With the start's own decode, two
    // passes make at most 5 or 17 evaluations.
    const std::uint64_t per_pass = mode == 4 ? 8 : 2;
    EXPECT_LE(evaluations, 1 + 2 * per_pass);
    EXPECT_LE(improving, 2u);
    EXPECT_LE(rejected, evaluations - 1);
    std::uint64_t families = 0;
    for (const auto& [family, n] : r.family_evaluations) {
      EXPECT_GE(family, 1);
      EXPECT_LE(family, 5);
      families += n;
    }
    // The start belongs to no family, so the family counts add up to one less than the
    // evaluations.
    EXPECT_EQ(families, evaluations - 1);
    const auto start_layout = decode_box_program_cached(*problem, s);
    const auto end_layout = decode_box_program_cached(*problem, r.best_program);
    ASSERT_NE(end_layout, nullptr);
    // The comparison is true when its second argument is better, so this says that the start does
    // not beat the end.
    EXPECT_FALSE(box_layout_better(*end_layout, *start_layout));
    EXPECT_EQ(improving == 0, r.best_program == s);
  }
}

TEST(LocalSearch, CancelledCalculationReturnsAtOnce) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  BoxRefinedProblemParameters p;
  // The temporary problem lives until the end of this statement, long enough for its project to be
  // assigned.
  p.project = make()->project();
  p.stop.flag = flag;
  p.evaluation_limit = 50;
  auto problem = std::move(*make_box_refined_problem(std::move(p)));
  const BoxLocalSearchResult r = local_search_box_program(*problem, start(*problem), {std::nullopt, 2}, {});
  // With the flag already raised even the start is not counted, unlike under a cap of one.
  EXPECT_EQ(r.closing_values, (std::array<std::uint64_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace nesting

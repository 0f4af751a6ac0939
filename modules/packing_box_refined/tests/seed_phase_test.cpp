// The seed phase: container-order variants, de-duplicated listed and random
// starts, the generator's seed rule, and the shared best it leaves.
#include <gtest/gtest.h>

#include "initial_programs.hpp"
#include "seed_phase.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;

// Each further type is one unit longer and 10 dearer, so no two types tie on size or cost.
BoxProject with_types(std::size_t types) {
  std::vector<ContainerType> containers;
  for (std::size_t k = 0; k < types; ++k) {
    containers.push_back(container("k" + std::to_string(k), {20 + k, 20, 20}, 2, 100 + 10 * k));
  }
  return refined_fixture::project({item("a", {5, 5, 5}, 3, {BoxOrientation::Xyz, BoxOrientation::Zyx}),
                                   item("b", {7, 6, 5}, 2, {BoxOrientation::Xyz, BoxOrientation::Yxz})},
                                  std::move(containers));
}

// Sets no deadline and no progress callback, so in these tests the evaluation limit is what bounds
// the work.
std::unique_ptr<BoxRefinedProblem> make(BoxProject project, std::uint64_t limit) {
  BoxRefinedProblemParameters p;
  p.project = std::move(project);
  p.evaluation_limit = limit;
  auto made = make_box_refined_problem(std::move(p));
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

TEST(SeedPhase, ContainerOrderVariants) {
  struct Case {
    std::size_t types;
    std::size_t variants;
  };
  // The added counts match four programs for each container order: 2 x 4 = 8 for two types and 6 x
  // 4 = 24 for three. With four or five types the count stays at 12 instead of growing with the
  // number of possible orders.
  for (const Case& c : {Case{1, 0}, Case{2, 8}, Case{3, 24}, Case{4, 12}, Case{5, 12}}) {
    const BoxProject p = with_types(c.types);
    const auto initial = initial_box_programs(p);
    const auto starts = box_start_programs(p);
    ASSERT_EQ(starts.size(), initial.size() + c.variants) << c.types;
    if (c.types == 2 || c.types == 3) {
      EXPECT_EQ(starts[initial.size()], initial.front());    // base order, rule 3
      EXPECT_EQ(starts[initial.size() + 3], initial.back());  // base order, flat program
    }
  }
}

TEST(SeedPhase, StateCapOneKeepsTheBaselineAlone) {
  auto problem = make(with_types(2), 1);
  // The last value is the seed and the one before it caps the number of starts.
  const auto out = run_box_seed_phase(*problem, BoxSeedPhaseParameters{1, 1, 1, 9});
  ASSERT_EQ(out.evaluated_starts.size(), 1u);
  EXPECT_EQ(out.evaluated_starts[0], initial_box_programs(problem->project()).front());
  // This one decode is the evaluation that a new problem already counts, so a limit of 1 leaves
  // nothing for the phase to spend.
  EXPECT_EQ(out.seed_decodes, 1u);
  EXPECT_TRUE(out.seed_states.empty());  // the baseline was never cached here
  // The context exists even so, but its best has no layout, so a caller has to check before using
  // it.
  EXPECT_EQ(out.context->best.layout, nullptr);
}

TEST(SeedPhase, RandomStartsDependOnlyOnTheSeedRule) {
  // Builds a new problem for each run, so no cache entry or counter carries over and only the seed
  // can make the lists differ.
  const auto run = [](std::uint64_t seed) {
    auto problem = make(with_types(2), 60);
    return run_box_seed_phase(*problem, BoxSeedPhaseParameters{60, 60, 30, seed}).evaluated_starts;
  };
  const auto zero = run(0);
  // Seed 0 has to give the same starts as this constant.
  EXPECT_EQ(zero, run(0x9e3779b97f4a7c15ULL));
  EXPECT_NE(zero, run(1));
  EXPECT_LE(zero.size(), 30u);
  std::unordered_set<BoxProgram, BoxProgramHash> distinct(zero.begin(), zero.end());
  // Equal sizes mean that no program was evaluated as a start twice.
  EXPECT_EQ(distinct.size(), zero.size());
}

TEST(SeedPhase, SharedBestIsTheBestSeedState) {
  auto problem = make(with_types(3), 60);
  const auto out = run_box_seed_phase(*problem, BoxSeedPhaseParameters{60, 60, 20, 4});
  // Guards the loop below, which dereferences the best layout.
  ASSERT_FALSE(out.seed_states.empty());
  const BoxState best = shared_best(*out.context);
  // Ties are allowed: a seed state may equal the shared best but must not beat it.
  for (const BoxState& s : out.seed_states) EXPECT_FALSE(box_layout_better(*best.layout, *s.layout));
  EXPECT_GE(distinct_layout_count(*out.context), 1u);
}

}  // namespace
}  // namespace nesting

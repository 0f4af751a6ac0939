// The support-aware construction: which containers are rebuilt, how merged
// layouts are numbered and validated, and when nothing is attempted.
#include <gtest/gtest.h>

#include <set>

#include "packing_box/program.hpp"
#include "packing_box_refined/physical.hpp"
#include "box_rig.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;
using refined_fixture::make_rig;
using refined_fixture::Rig;

// Cubes of 5 in 10-cubes: the identity program opens `containers` containers.
Rig setup(std::uint64_t cubes, std::uint64_t node_limit = 10'000) {
  BoxRefinedProblemParameters p;
  p.project = refined_fixture::project({item("c", {5, 5, 5}, cubes)}, {container("k", {10, 10, 10}, 6, 100)});
  p.evaluation_limit = 100;
  return make_rig(std::move(p), node_limit);
}

TEST(SupportRebuild, OneContainerIsRepackedIntoFreshContainers) {
  Rig s = setup(6);
  ASSERT_EQ(s.state.layout->containers.size(), 1u);
  const auto rebuilt = rebuild_support_containers(*s.context, s.state);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->program, s.state.program);
  EXPECT_TRUE(rebuilt->layout->unplaced.empty());
  EXPECT_TRUE(rebuilt->layout->validation.valid);
  EXPECT_EQ(rebuilt->layout->algorithm, "veltrix_refined_box");
  EXPECT_FALSE(is_cached_decode(*s.context, *rebuilt));
  EXPECT_EQ(s.context->rebuild_counter.load(), 1u);
  EXPECT_EQ(s.context->native_diagnostics.native_calls, 1u);
  EXPECT_EQ(s.context->native_diagnostics.native_modes[0], 1u);
  EXPECT_GT(s.context->native_nodes_used.load(), 0u);
  EXPECT_EQ(s.problem->native_evaluations.load(), 1u);
}

TEST(SupportRebuild, MergedCopiesKeepTheWholeOrdersNumbering) {
  Rig s = setup(12);  // 8 cubes in the first container, 4 in the second
  ASSERT_EQ(s.state.layout->containers.size(), 2u);
  const PackedContainer kept = s.state.layout->containers[0];
  const auto rebuilt = build_support_layout(*s.context, s.state, {kept}, 1, 1);
  ASSERT_TRUE(rebuilt.has_value());
  const BoxResult& layout = *rebuilt->layout;
  EXPECT_TRUE(layout.validation.valid);
  EXPECT_EQ(layout.metrics.packed_items, 12u);
  std::set<std::pair<std::string, std::uint64_t>> containers;
  std::set<std::uint64_t> copies;
  for (const PackedContainer& c : layout.containers) {
    containers.emplace(c.container_id, c.copy_index);
    for (const BoxPlacement& p : c.placements) copies.insert(p.item.copy_index);
  }
  EXPECT_EQ(containers.size(), layout.containers.size());
  EXPECT_EQ(copies.size(), 12u);
  EXPECT_NE(std::find(layout.containers.begin(), layout.containers.end(), kept), layout.containers.end());
}

TEST(SupportRebuild, NothingIsAttemptedWithoutWorkOrBudget) {
  Rig spent = setup(6, 0);
  EXPECT_FALSE(rebuild_support_containers(*spent.context, spent.state).has_value());
  EXPECT_EQ(spent.context->rebuild_counter.load(), 0u);

  Rig full = setup(6);
  EXPECT_FALSE(build_support_layout(*full.context, full.state, full.state.layout->containers, 1, 0).has_value());
  EXPECT_EQ(full.context->native_diagnostics.native_calls, 0u);
  EXPECT_EQ(full.problem->native_evaluations.load(), 0u);
  EXPECT_TRUE(full.context->native_width_memo.empty());
}

TEST(SupportRebuild, RepeatedSubOrdersWidenTheBeam) {
  Rig s = setup(6);
  for (int i = 0; i < 3; ++i) build_support_layout(*s.context, s.state, {}, 1, 0);
  EXPECT_EQ(s.context->native_diagnostics.native_max_width, 4u);
  ASSERT_EQ(s.context->native_width_memo.size(), 1u);
  EXPECT_EQ(s.context->native_width_memo.begin()->second, 3u);
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

TEST(SupportRecombination, ChildrenDifferFromTheirParentsAndAreValid) {
  Rig s = setup(12);
  const auto other = build_support_layout(*s.context, s.state, {}, 2, 0);
  ASSERT_TRUE(other.has_value());
  std::vector<BoxState> children;
  recombine_box_layouts(*s.context, s.state, *other, 4, 1, children);
  const auto key = [&](const BoxState& st) { return std::make_pair(hash_box_program(*s.problem, st.program), hash_box_layout(*st.layout)); };
  for (const BoxState& child : children) {
    EXPECT_TRUE(child.layout->validation.valid);
    EXPECT_NE(key(child), key(s.state));
    EXPECT_NE(key(child), key(*other));
  }
  EXPECT_GE(s.context->native_diagnostics.recombined_layouts, children.size());

  // Recombining a state with itself yields nothing new, and the program
  // crossover of equal programs has no child either.
  std::vector<BoxState> none;
  recombine_box_layouts(*s.context, s.state, s.state, 3, 1, none);
  EXPECT_TRUE(none.empty());
}

TEST(SupportRecombination, NoAttemptsMeanNoChildren) {
  Rig s = setup(12);
  BoxProgram reversed = s.state.program;
  std::reverse(reversed.copy_order.begin(), reversed.copy_order.end());
  reversed.placement_rule = 4;
  const auto b = evaluate_box_program(*s.context, reversed);
  ASSERT_TRUE(b.has_value());
  std::vector<BoxState> children;
  recombine_box_layouts(*s.context, s.state, *b, 0, 1, children);  // the crossover asks for as many children
  EXPECT_EQ(s.context->native_diagnostics.recombined_layouts, 0u);
  EXPECT_TRUE(children.empty());
}

}  // namespace
}  // namespace nesting

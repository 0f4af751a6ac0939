// The support-aware construction: which containers are rebuilt, how merged
// layouts are numbered and validated, and when nothing is attempted; the
// emptying of the weakest container and the overlap repacking.
#include <gtest/gtest.h>

#include <set>

#include "packing_box/program.hpp"
#include "packing_box/validation.hpp"
#include "physical.hpp"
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

// A hand-made layout of cubes of 5: one list of origins per container.
BoxState cube_layout(const Rig& s, const std::vector<std::vector<Dimensions>>& origins) {
  std::vector<PackedContainer> containers;
  std::uint64_t copy = 0;
  for (std::size_t k = 0; k < origins.size(); ++k) {
    PackedContainer c{"k", k, {}};
    for (const Dimensions& o : origins[k]) c.placements.push_back(BoxPlacement{ItemRef{"c", copy++}, BoxOrientation::Xyz, o});
    containers.push_back(std::move(c));
  }
  BoxResult layout = finalize_box_layout(s.problem->project(), std::move(containers), {}, "test");
  return BoxState{s.state.program, std::make_shared<const BoxResult>(std::move(layout))};
}

TEST(EmptyWeakestContainer, MovesTheLightContainersBoxesIntoTheOthersFreeSpace) {
  const std::vector<Dimensions> floor{{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {5, 5, 0}};
  const std::vector<Dimensions> seven{{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {5, 5, 0}, {0, 0, 5}, {5, 0, 5}, {0, 5, 5}};
  // Three on the floor and three above them: the free column at (5, 5)
  // takes a cube on the floor and one on top of it, never one in the air.
  const std::vector<Dimensions> column_free{{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 5}, {5, 0, 5}, {0, 5, 5}};
  struct Case {
    const char* name;
    std::vector<std::vector<Dimensions>> origins;
    bool full_base;
    std::uint64_t max_weight;       // of each container; cubes weigh 100
    std::optional<std::size_t> containers;  // after emptying; none: nothing empties
  };
  const std::vector<Case> cases{
      {"one free slot takes the single cube", {seven, {{0, 0, 0}}}, false, 1'000'000, 1},
      {"the light container is the one emptied", {{{0, 0, 0}}, seven}, false, 1'000'000, 1},
      {"a full container takes nothing", {{{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {5, 5, 0}, {0, 0, 5}, {5, 0, 5}, {0, 5, 5}, {5, 5, 5}}, {{0, 0, 0}}},
       false, 1'000'000, std::nullopt},
      {"two of three containers share the third's boxes", {floor, floor, {{0, 0, 0}, {5, 0, 0}}}, false, 1'000'000, 2},
      {"full base support fills the column from the floor", {column_free, {{0, 0, 0}, {5, 0, 0}}}, true, 1'000'000, 1},
      {"the weight limit keeps the boxes where they are", {column_free, {{0, 0, 0}, {5, 0, 0}}}, false, 700, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t cubes = 0;
    for (const auto& list : c.origins) cubes += list.size();
    BoxRefinedProblemParameters p;
    p.project = refined_fixture::project({item("c", {5, 5, 5}, cubes)}, {container("k", {10, 10, 10}, 6, 100, c.max_weight)});
    if (c.full_base) p.project.support = SupportFullBase{};
    p.evaluation_limit = 100;
    Rig s = make_rig(std::move(p));
    const BoxState start = cube_layout(s, c.origins);
    ASSERT_TRUE(start.layout->validation.valid);
    const auto emptied = empty_weakest_container(*s.context, start, 3);
    ASSERT_EQ(emptied.has_value(), c.containers.has_value());
    if (!emptied) continue;
    const BoxResult& layout = *emptied->layout;
    EXPECT_TRUE(layout.validation.valid);
    EXPECT_TRUE(layout.complete);
    EXPECT_EQ(layout.metrics.packed_items, cubes);
    EXPECT_EQ(layout.containers.size(), *c.containers);
    EXPECT_EQ(emptied->program, start.program);
    EXPECT_EQ(shared_best(*s.context).layout->containers.size(), *c.containers);
    // The boxes of the containers kept stay where they were.
    for (const PackedContainer& kept : layout.containers) {
      const auto before = std::find_if(start.layout->containers.begin(), start.layout->containers.end(),
                                       [&](const PackedContainer& b) { return b.copy_index == kept.copy_index; });
      ASSERT_NE(before, start.layout->containers.end());
      for (const BoxPlacement& old : before->placements) {
        EXPECT_NE(std::find(kept.placements.begin(), kept.placements.end(), old), kept.placements.end());
      }
    }
  }
}

// Columns of 6 x 4 and 4 x 6 around a 2 x 2 one fill a 10-cube only as a
// pinwheel: the repacking puts two containers' columns into one, the same
// on one thread or two. Under full base support, with a second container
// type, or without runs it is not tried.
TEST(RepackIntoFewerContainers, FindsThePinwheelOfTwoContainersInOne) {
  const auto order = [](bool full_base, bool two_types) {
    BoxRefinedProblemParameters p;
    std::vector<ContainerType> types{container("k", {10, 10, 10}, 4)};
    if (two_types) types.push_back(container("m", {20, 20, 20}, 1, 100'000));
    p.project = refined_fixture::project(
        {item("a", {6, 4, 10}, 2), item("b", {4, 6, 10}, 2), item("p", {2, 2, 10}, 1)}, std::move(types));
    if (full_base) p.project.support = SupportFullBase{};
    p.evaluation_limit = 100;
    return p;
  };
  const auto two_containers = [](const Rig& s) {
    std::vector<PackedContainer> containers{
        {"k", 0, {{{"a", 0}, BoxOrientation::Xyz, {0, 0, 0}}, {{"a", 1}, BoxOrientation::Xyz, {0, 4, 0}},
                  {{"b", 0}, BoxOrientation::Xyz, {6, 0, 0}}}},
        {"k", 1, {{{"b", 1}, BoxOrientation::Xyz, {0, 0, 0}}, {{"p", 0}, BoxOrientation::Xyz, {4, 0, 0}}}}};
    BoxResult layout = finalize_box_layout(s.problem->project(), std::move(containers), {}, "test");
    return BoxState{s.state.program, std::make_shared<const BoxResult>(std::move(layout))};
  };
  const OverlapRepackBudget budget{2, 20000};
  {
    Rig s = make_rig(order(false, false));
    const BoxState start = two_containers(s);
    ASSERT_TRUE(start.layout->validation.valid);
    const auto repacked = repack_into_fewer_containers(*s.context, start, budget, 2);
    ASSERT_TRUE(repacked);
    const BoxResult& layout = *repacked->layout;
    EXPECT_TRUE(layout.validation.valid);
    EXPECT_TRUE(layout.complete);
    EXPECT_EQ(layout.metrics.packed_items, 5u);
    EXPECT_EQ(layout.containers.size(), 1u);
    EXPECT_EQ(repacked->program, start.program);
    EXPECT_EQ(shared_best(*s.context).layout->containers.size(), 1u);
    // The same runs give the same layout, on one thread or two.
    const auto again = repack_into_fewer_containers(*s.context, start, budget, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->layout->containers, layout.containers);
    EXPECT_FALSE(repack_into_fewer_containers(*s.context, start, OverlapRepackBudget{0, 20000}, 2));
  }
  for (const auto& [full_base, two_types] : {std::pair{true, false}, std::pair{false, true}}) {
    Rig s = make_rig(order(full_base, two_types));
    const BoxState start = two_containers(s);
    ASSERT_TRUE(start.layout->validation.valid);
    EXPECT_FALSE(repack_into_fewer_containers(*s.context, start, budget, 2));
  }
}

TEST(EmptyWeakestContainer, AMovedBoxNeedsItsBaseCarriedUnderFullBaseSupport) {
  // The bar does not fit on the floor beside the cubes and the wall. Its
  // lowest place is at (0, 0, 5), half over the empty spot (5, 0, 0); under
  // full base support it goes to (0, 5, 5), on the two cubes of the middle
  // row.
  struct Case {
    bool full_base;
    Dimensions bar_at;
  };
  for (const Case& c : {Case{false, {0, 0, 5}}, Case{true, {0, 5, 5}}}) {
    SCOPED_TRACE(c.full_base ? "full base" : "no support rule");
    BoxRefinedProblemParameters p;
    p.project = refined_fixture::project(
        {item("c", {5, 5, 5}, 3), item("bar", {10, 5, 5}, 1), item("wall", {10, 5, 10}, 1)},
        {container("k", {10, 15, 10}, 6, 100)});
    if (c.full_base) p.project.support = SupportFullBase{};
    p.evaluation_limit = 100;
    Rig s = make_rig(std::move(p));
    PackedContainer a{"k", 0, {BoxPlacement{ItemRef{"wall", 0}, BoxOrientation::Xyz, {0, 10, 0}}}};
    const std::vector<Dimensions> cubes{{0, 0, 0}, {0, 5, 0}, {5, 5, 0}};
    for (std::uint64_t i = 0; i < cubes.size(); ++i) a.placements.push_back(BoxPlacement{ItemRef{"c", i}, BoxOrientation::Xyz, cubes[i]});
    PackedContainer b{"k", 1, {BoxPlacement{ItemRef{"bar", 0}, BoxOrientation::Xyz, {0, 0, 0}}}};
    const BoxState start{s.state.program, std::make_shared<const BoxResult>(finalize_box_layout(
                                              s.problem->project(), {a, b}, {}, "test"))};
    ASSERT_TRUE(start.layout->validation.valid);
    // Only the bar's container is tried: its largest box is the smaller.
    const auto emptied = empty_weakest_container(*s.context, start, 1);
    ASSERT_TRUE(emptied.has_value());
    EXPECT_TRUE(emptied->layout->validation.valid);
    ASSERT_EQ(emptied->layout->containers.size(), 1u);
    const auto& placed = emptied->layout->containers[0].placements;
    const auto bar = std::find_if(placed.begin(), placed.end(), [](const BoxPlacement& q) { return q.item.item_id == "bar"; });
    ASSERT_NE(bar, placed.end());
    EXPECT_EQ(bar->origin, c.bar_at);
  }
}

TEST(EmptyWeakestContainer, PacksAContainerAgainWhenItsFreeSpaceDoesNotTakeTheBox) {
  // The second container holds a plate off its floor: neither the space
  // below it nor above it takes a half slab of the first container, so the
  // second is packed again with the first half (plate on the floor, the
  // half above it), and the other half then finds room beside it.
  BoxRefinedProblemParameters p;
  p.project = refined_fixture::project({item("half", {5, 10, 5}, 2), item("plate", {10, 10, 5}, 1)},
                                       {container("k", {10, 10, 10}, 6, 100)});
  p.evaluation_limit = 100;
  Rig s = make_rig(std::move(p));
  const PackedContainer a{"k", 0,
                          {BoxPlacement{ItemRef{"half", 0}, BoxOrientation::Xyz, {0, 0, 0}},
                           BoxPlacement{ItemRef{"half", 1}, BoxOrientation::Xyz, {5, 0, 5}}}};
  const PackedContainer b{"k", 1, {BoxPlacement{ItemRef{"plate", 0}, BoxOrientation::Xyz, {0, 0, 3}}}};
  const BoxState start{s.state.program,
                       std::make_shared<const BoxResult>(finalize_box_layout(s.problem->project(), {a, b}, {}, "test"))};
  ASSERT_TRUE(start.layout->validation.valid);
  const auto emptied = empty_weakest_container(*s.context, start, 2);
  ASSERT_TRUE(emptied.has_value());
  EXPECT_TRUE(emptied->layout->validation.valid);
  EXPECT_TRUE(emptied->layout->complete);
  ASSERT_EQ(emptied->layout->containers.size(), 1u);
  EXPECT_EQ(emptied->layout->containers[0].copy_index, 1u);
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

TEST(DenseSeeds, WholeOrderLayoutsAreValidOfferedAndRepeatable) {
  // Large boxes that pair only with the right partners beside small ones.
  const auto make = [] {
    BoxRefinedProblemParameters p;
    p.project = refined_fixture::project({item("slab", {10, 10, 4}, 3), item("block", {10, 10, 6}, 3), item("rod", {2, 2, 10}, 9),
                                          item("big", {6, 6, 6}, 2), item("cube", {2, 2, 2}, 30)},
                                         {container("k", {10, 10, 10}, 20, 100)});
    p.evaluation_limit = 100;
    return make_rig(std::move(p));
  };
  Rig s = make();
  const std::vector<BoxState> seeds = dense_seed_states(*s.context, s.state);
  ASSERT_FALSE(seeds.empty());
  ASSERT_EQ(seeds.size(), 1u);
  for (const BoxState& seed : seeds) {
    EXPECT_TRUE(seed.layout->validation.valid);
    EXPECT_TRUE(seed.layout->complete);
    EXPECT_EQ(seed.layout->algorithm, "veltrix_refined_box");
    EXPECT_EQ(seed.program, s.state.program);
    // Every seed was offered: the shared best is at least as good.
    EXPECT_FALSE(box_layout_better(*shared_best(*s.context).layout, *seed.layout));
  }
  Rig again = make();
  const std::vector<BoxState> repeated = dense_seed_states(*again.context, again.state);
  ASSERT_EQ(repeated.size(), seeds.size());
  for (std::size_t i = 0; i < seeds.size(); ++i) EXPECT_EQ(repeated[i].layout->containers, seeds[i].layout->containers);
}

}  // namespace
}  // namespace nesting

// Canonical form and the initial programs: interchangeable copies collapse
// to one program, and the fixed start list keeps its entries and orders.
#include <gtest/gtest.h>

#include "canonical.hpp"
#include "initial_programs.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;
using refined_fixture::project;
using O = BoxOrientation;

// Arguments come as copy order, orientation choice per copy, container type order and placement
// rule.
BoxProgram prog(std::vector<std::uint64_t> order, std::vector<std::uint64_t> choices, std::vector<std::uint64_t> containers,
                std::uint8_t rule) {
  return BoxProgram{std::move(order), std::move(choices), std::move(containers), rule};
}

TEST(CanonicalForm, SingleCopiesStayAsTheyAre) {
  const BoxProject p = project({item("a", {1, 1, 1}, 1), item("b", {2, 2, 2}, 1), item("c", {3, 3, 3}, 1)},
                               {container("k", {9, 9, 9})});
  // No type has a second copy, so there is nothing to renumber and even an unsorted copy order
  // comes back unchanged.
  const BoxProgram in = prog({2, 0, 1}, {1, 0, 0}, {0}, 4);
  EXPECT_EQ(canonicalize_box_program(p.items, in), in);
}

TEST(CanonicalForm, ChoicesTravelWithThePosition) {
  const BoxProject p = project({item("a", {1, 1, 1}, 2), item("b", {2, 2, 2}, 1)}, {container("k", {9, 9, 9})});
  // Copies 0 and 1 are type a, copy 2 is b. The a copies stand at positions 0 and 2 and are
  // renumbered in ascending order, so {1, 2, 0} becomes {0, 2, 1}. Choices are stored by copy: the
  // 7 of old copy 1 moves to copy 0 and the 5 to copy 1, while b keeps 9. The items have one
  // orientation each, so these numbers are only markers.
  const BoxProgram out = canonicalize_box_program(p.items, prog({1, 2, 0}, {5, 7, 9}, {0}, 3));
  EXPECT_EQ(out, prog({0, 2, 1}, {7, 5, 9}, {0}, 3));
  // A program already in canonical form must come back unchanged, or equal programs could end up
  // under different keys.
  EXPECT_EQ(canonicalize_box_program(p.items, out), out);
  // Swapping the two copies of a together with their choices changes nothing.
  EXPECT_EQ(canonicalize_box_program(p.items, prog({0, 2, 1}, {7, 5, 9}, {0}, 3)),
            canonicalize_box_program(p.items, prog({1, 2, 0}, {5, 7, 9}, {0}, 3)));
  // A different relative order of types, or another choice at a position, stays different.
  EXPECT_NE(canonicalize_box_program(p.items, prog({2, 0, 1}, {7, 5, 9}, {0}, 3)), out);
  EXPECT_NE(canonicalize_box_program(p.items, prog({1, 2, 0}, {5, 6, 9}, {0}, 3)), out);
}

TEST(CanonicalForm, CountsDistinctFingerprints) {
  // The repeated 7 counts once, and an empty list gives 0.
  EXPECT_EQ(count_distinct_fingerprints(std::vector<std::uint64_t>{7, 7, 9}), 2u);
  EXPECT_EQ(count_distinct_fingerprints({}), 0u);
}

TEST(InitialPrograms, OneContainerTypeGivesFourteenEntries) {
  const BoxProject p =
      project({item("a", {2, 2, 2}, 2), item("b", {3, 3, 3}, 1)}, {container("k", {9, 9, 9})});
  const auto list = initial_box_programs(p);
  // Must hold before the loop below reads entries 0 to 13.
  ASSERT_EQ(list.size(), 14u);
  // Volume order: b (27) before both copies of a (8).
  EXPECT_EQ(list[0].copy_order, (std::vector<std::uint64_t>{2, 0, 1}));
  // Rule 3 stands at entries 0, 9 and 10. Entries 0 and 10 even share their copy order in this
  // project, so the list keeps repeats and its length does not depend on which orders happen to
  // coincide.
  const std::vector<std::uint8_t> rules{3, 9, 10, 11, 4, 5, 0, 1, 2, 3, 3, 1, 1, 0};
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].placement_rule, rules[i]) << i;
  // Reversed volume order, then each type's copies ascending after canonicalisation.
  EXPECT_EQ(list[9].copy_order, (std::vector<std::uint64_t>{0, 1, 2}));
  // Interleaved: (b,0), (a,0), (a,1).
  EXPECT_EQ(list[10].copy_order, (std::vector<std::uint64_t>{2, 0, 1}));
  EXPECT_EQ(list[12].copy_order, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(InitialPrograms, ContainerOrdersAndReversedEntry) {
  const BoxProject p = project({item("a", {2, 2, 2}, 1)}, {container("big", {9, 9, 9}, 1, 500), container("c1", {5, 5, 5}, 1, 100),
                                                           container("c2", {5, 5, 5}, 1, 100)});
  const auto list = initial_box_programs(p);
  // One entry more than with a single container type: the one with the container order reversed.
  ASSERT_EQ(list.size(), 15u);
  // The two small types at cost 100 come before the big one at 500, and the equal pair keeps its
  // index order. Entry 10 is the exact reverse.
  EXPECT_EQ(list[0].container_order, (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(list[10].container_order, (std::vector<std::uint64_t>{0, 2, 1}));
  for (const BoxProgram& program : list) EXPECT_EQ(program.copy_order, std::vector<std::uint64_t>{0});
}

TEST(InitialPrograms, FlattestOrientation) {
  // Xyz leaves a height of 5 and Zyx turns the 10 upright, so choice 0 wins.
  EXPECT_EQ(lowest_orientation_choice(item("a", {10, 20, 5}, 1, {O::Xyz, O::Zyx})), 0u);
  // Both orientations are 5 high, and the tie goes to the first in the list.
  EXPECT_EQ(lowest_orientation_choice(item("a", {5, 20, 5}, 1, {O::Xyz, O::Zyx})), 0u);
  // Xyz stands 20 high, Xzy only 5, so choice 1 wins.
  EXPECT_EQ(lowest_orientation_choice(item("a", {10, 5, 20}, 1, {O::Xyz, O::Xzy})), 1u);
  const BoxProject p = project({item("tall", {10, 5, 20}, 1, {O::Xyz, O::Xzy}), item("flat", {30, 30, 1}, 1)},
                               {container("k", {99, 99, 99})});
  // The flat program is the last entry of the list.
  const BoxProgram flat = initial_box_programs(p).back();
  EXPECT_EQ(flat.placement_rule, 0);
  // The tall item is laid down with its second orientation; the flat one has only choice 0.
  EXPECT_EQ(flat.orientation_choices, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(flat.copy_order, (std::vector<std::uint64_t>{1, 0}));  // footprint 900 before 200
}

TEST(InitialPrograms, RankContainerTypes) {
  // The types are built to hit the zero cases: free costs nothing, and dense can carry no weight.
  BoxProject p = project({item("a", {1, 1, 1}, 1)}, {container("free", {2, 2, 2}, 1, 0, 5), container("dense", {4, 4, 4}, 1, 10, 0),
                                                     container("light", {3, 3, 3}, 1, 10, 100)});
  struct Case {
    ContainerRankMode mode;
    std::vector<std::uint64_t> expected;
  };
  // By volume per cost, free comes first as its cost is 0, then dense with 64 / 10 = 6.4 and light
  // with 27 / 10 = 2.7. By cost per weight capacity, free has 0, light 10 / 100 = 0.1, and dense
  // with capacity 0 goes last. By volume the order is 64, 27, 8.
  for (const Case& c : {Case{ContainerRankMode::VolumePerCost, {0, 1, 2}},
                        Case{ContainerRankMode::CostPerWeightCapacity, {0, 2, 1}},
                        Case{ContainerRankMode::Volume, {1, 2, 0}}}) {
    // Ranking reorders this vector in place, so each case starts from a new one.
    std::vector<std::uint64_t> order{0, 1, 2};
    rank_container_types(p, order, c.mode);
    EXPECT_EQ(order, c.expected) << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace nesting

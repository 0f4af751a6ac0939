// The native search tree: insertions of the root and of a partial bin,
// dominance of interchangeable item types, the exact load limit, the child a
// placement produces, the guide ranking and the frontier step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "packing_box_native/branching_scheme.hpp"

namespace veltrix_box_source::box {
namespace {

using Node = BranchingScheme::Node;
using Insertion = BranchingScheme::Insertion;

// Only the size has no default, so a test writes the trailing members only as far as it needs
// them. Left alone, a shape is one weightless box in rotation 0, which keeps the load limit and
// the turning of boxes out of tests about something else.
struct ItemShape {
  Length x, y, z;
  ItemPos copies = 1;
  Weight weight = 0;
  std::vector<Rotation> rotations = {0};
};
struct BinShape {
  Length x, y, z;
  BinPos copies = 1;
  // The default is far above every item weight used here, so the load limit acts only where a test
  // sets its own.
  Weight maximum_weight = 1e18;
};

// Types are added in the order of the two vectors, and the tests count on that: they name the
// first item type 0 and the second 1. The id returned by the builder is used for every later
// setter, so copies, weight and rotations land on the type just added.
Instance make_instance(const std::vector<BinShape>& bins, const std::vector<ItemShape>& items) {
  InstanceBuilder builder;
  for (const BinShape& b : bins) {
    const BinTypeId id = builder.add_bin_type(b.x, b.y, b.z);
    builder.set_bin_type_copies(id, b.copies);
    builder.set_bin_type_maximum_weight(id, b.maximum_weight);
  }
  for (const ItemShape& i : items) {
    const ItemTypeId id = builder.add_item_type(i.x, i.y, i.z);
    builder.set_item_type_copies(id, i.copies);
    builder.set_item_type_weight(id, i.weight);
    for (const Rotation r : i.rotations) builder.add_item_type_rotation(id, r);
  }
  return builder.build();
}

// Guide 0 and frame X are the defaults; tests that check another axis or ranking pass their own.
// Callers keep the instance in a local declared before the scheme, so it outlives the scheme.
BranchingScheme make_scheme(const Instance& instance, Direction direction = kDirectionX, std::int16_t guide = 0) {
  BranchingScheme::Parameters parameters;
  parameters.guide_id = guide;
  parameters.direction = direction;
  return BranchingScheme(instance, std::move(parameters));
}

// child_tmp returns the node by value, but takes its parent as a shared pointer. Wrapping the
// result here lets it serve as the parent of the next call, which is how the tests walk down a
// path.
std::shared_ptr<const Node> child(BranchingScheme& scheme, const std::shared_ptr<const Node>& parent, const Insertion& insertion) {
  return std::make_shared<const Node>(scheme.child_tmp(parent, insertion));
}

TEST(BranchingScheme, RootInsertionsOpenTheFirstBinAtTheCorner) {
  // The first type has three rotations and the second has one, which gives 3 + 1 = 4 insertions.
  // The second copy of the bin adds none, since both copies are alike and the first one is opened.
  const Instance instance = make_instance({{10, 10, 10, 2}}, {{2, 3, 4, 1, 0, {0, 1, 2}}, {5, 5, 5}});
  BranchingScheme scheme = make_scheme(instance, kDirectionZ);
  const auto root = scheme.root();
  EXPECT_EQ(root->id, 0);
  const auto list = scheme.insertions(*root);
  ASSERT_EQ(list.size(), 4U);
  for (const Insertion& i : list) {
    // A nonzero new_bin opens a bin and carries the direction: 3 for Z here, 1 where other tests
    // open a bin in X. Zero means that the box goes into the current bin.
    EXPECT_EQ(i.new_bin, 3);
    EXPECT_EQ(i.bin_pos, 0);
    EXPECT_EQ((std::vector<Length>{i.x, i.y, i.z}), (std::vector<Length>{0, 0, 0}));
  }
  // The list runs by item type and then by rotation, so entries 0 to 2 belong to type 0 and entry
  // 3 is the single rotation of type 1.
  EXPECT_EQ(list[0].item_type_id, 0);
  EXPECT_EQ(list[3].item_type_id, 1);
}

TEST(BranchingScheme, ABinThatCannotTakeAnyItemIsSkipped) {
  // A box of side 2 cannot enter the bin of side 1 at position 0, so the only insertion opens
  // position 1. The skipped bin still counts as used, hence number_of_bins is 2 after one box.
  const Instance instance = make_instance({{1, 1, 1}, {5, 5, 5}}, {{2, 2, 2}});
  BranchingScheme scheme = make_scheme(instance);
  const std::shared_ptr<const Node> root = scheme.root();
  const auto list = scheme.insertions(*root);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].bin_pos, 1);
  EXPECT_EQ(child(scheme, root, list[0])->number_of_bins, 2);
}

TEST(BranchingScheme, InterchangeableItemTypesArePackedLighterFirstThenByLowerId) {
  struct Case {
    Weight first, second;
    ItemTypeId offered;
  };
  // Both types are cubes of side 2, so only the weight tells them apart. Weights 5 and 3 offer
  // type 1, weights 3 and 5 offer type 0, and the tie 4 and 4 falls back to the lower id 0.
  for (const Case c : {Case{5, 3, 1}, Case{3, 5, 0}, Case{4, 4, 0}}) {
    const Instance instance = make_instance({{10, 10, 10}}, {{2, 2, 2, 1, c.first}, {2, 2, 2, 1, c.second}});
    BranchingScheme scheme = make_scheme(instance);
    const std::shared_ptr<const Node> root = scheme.root();
    const auto list = scheme.insertions(*root);
    ASSERT_EQ(list.size(), 1U) << c.first << " " << c.second;
    EXPECT_EQ(list[0].item_type_id, c.offered);
    // Once the first is placed, the other one is offered.
    const auto next = child(scheme, root, list[0]);
    const auto after = scheme.insertions(*next);
    ASSERT_FALSE(after.empty());
    // With two types, 1 - offered turns 0 into 1 and 1 into 0. The dominated type must come back
    // once the copies of the other are used up, or it could never be packed.
    EXPECT_EQ(after[0].item_type_id, 1 - c.offered);
  }
}

TEST(BranchingScheme, TheLoadLimitIsExact) {
  // One gram over a 10^9 g limit is refused (the validator is exact); the
  // limit itself is accepted.
  for (const auto& [weight, accepted] : {std::pair<Weight, bool>{1e9 + 1, false}, {1e9, true}}) {
    // Both weights are whole numbers that a double holds exactly, so the comparison is tested
    // without any rounding in the literals.
    const Instance instance = make_instance({{10, 10, 10, 1, 1e9}}, {{2, 2, 2, 1, weight}});
    BranchingScheme scheme = make_scheme(instance);
    EXPECT_EQ(scheme.insertions(*scheme.root()).size(), accepted ? 1U : 0U) << weight;
  }
  // Within one bin the running load counts as well.
  const Instance instance = make_instance({{10, 10, 10, 2, 1e9}}, {{2, 2, 2, 1, 5e8}, {2, 2, 2, 1, 5e8 + 1}});
  BranchingScheme scheme = make_scheme(instance);
  const std::shared_ptr<const Node> root = scheme.root();
  // Either box may come first: 5e8 + (5e8 + 1) is 1e9 + 1, one over the limit, while each box
  // alone is under it. The remaining box may therefore only go to bin position 1, the second copy.
  const auto first = child(scheme, root, scheme.insertions(*root)[0]);
  for (const Insertion& i : scheme.insertions(*first)) EXPECT_EQ(i.bin_pos, 1) << "second box must open a new bin";
}

// The insertions of a partial bin, straight from their rules: every pair of
// uncovered records (or none) gives the position beside c and above d; the
// box fits the bin in Y, Z and weight, overlaps d in Y and c in Z, starts
// behind every record it covers, and c and d reach past its start.
std::vector<Insertion> insertions_by_rule(BranchingScheme& scheme, const Node& node) {
  // Sizes are read from the instance of the node's own direction, because the uncovered records
  // are written in that frame's axes.
  const Instance& frame = scheme.instance(node.direction);
  // The bin being filled is the last one opened, at position number_of_bins - 1. The node must
  // therefore have an open bin; for the root the index would be -1.
  const BinType& bin = frame.bin_types()[static_cast<std::size_t>(frame.bin_type_ids()[static_cast<std::size_t>(node.number_of_bins - 1)])];
  const auto& records = node.uncovered_items;
  const auto count = static_cast<std::int64_t>(records.size());
  std::vector<Insertion> out;
  // The index -1 stands for no neighbour and gives coordinate 0, the bin's wall or floor. The
  // nesting order c, d, type, rotation matters as much as the content, since the caller compares
  // the two lists element by element.
  for (std::int64_t c = -1; c < count; ++c) {
    for (std::int64_t d = -1; d < count; ++d) {
      for (std::size_t t = 0; t < frame.item_types().size(); ++t) {
        const ItemType& item = frame.item_types()[t];
        if (node.item_copies[t] == item.copies) continue;
        for (const Rotation rotation : item.rotations) {
          const Box e = item.box().rotate(rotation);
          const Length y = c >= 0 ? records[static_cast<std::size_t>(c)].ye : 0;
          const Length z = d >= 0 ? records[static_cast<std::size_t>(d)].ze : 0;
          // All bounds are inclusive: a box that ends flush with the bin, or brings the load
          // exactly to the limit, stays in.
          if (y + e.y > bin.y || z + e.z > bin.z || node.current_bin_weight + item.weight > bin.maximum_weight) continue;
          // Spans are half open, so touching edges do not count as overlap. A record d from y 0 to
          // 5 carries no box that starts at y 5, because its end 5 is not greater than 5.
          if (d >= 0 && !(records[static_cast<std::size_t>(d)].ys < y + e.y && records[static_cast<std::size_t>(d)].ye > y)) continue;
          if (c >= 0 && !(records[static_cast<std::size_t>(c)].zs < z + e.z && records[static_cast<std::size_t>(c)].ze > z)) continue;
          // The box is pushed back until it meets what is behind it. If it overlaps two records
          // that end at x 2 and x 4, it starts at 4; over bare wall it starts at 0.
          Length x = 0;
          for (const auto& u : records)
            if (u.ye > y && u.ys < y + e.y && u.ze > z && u.zs < z + e.z) x = std::max(x, u.xe);
          if (x + e.x > bin.x) continue;
          // A neighbour that ends exactly at the start has no side face left to touch, so equality
          // is refused too: an end of 4 against a start of 4 drops out.
          if (c >= 0 && records[static_cast<std::size_t>(c)].xe <= x) continue;
          if (d >= 0 && records[static_cast<std::size_t>(d)].xe <= x) continue;
          // Insertions are compared whole, so the markers have to match as well: new_bin 0 and
          // bin_pos -1 say that the current bin is used.
          out.push_back(Insertion{static_cast<ItemTypeId>(t), rotation, 0, x, y, z, -1});
        }
      }
    }
  }
  return out;
}

TEST(BranchingScheme, PartialBinInsertionsFollowTheirRulesInOrderDownADeepPath) {
  const Instance instance = make_instance({{100, 60, 50, 1}}, {{23, 17, 11, 12, 0, {0, 1, 2, 3, 4, 5}},
                                                                {9, 31, 14, 12, 0, {0, 1, 2, 3, 4, 5}},
                                                                {27, 12, 19, 12, 0, {0, 3}},
                                                                {13, 8, 21, 12, 0, {0, 1, 2, 3, 4, 5}}});
  BranchingScheme scheme = make_scheme(instance);
  std::shared_ptr<const Node> node = scheme.root();
  // The first box is placed before the loop because insertions_by_rule needs an open bin.
  node = child(scheme, node, scheme.insertions(*node).at(0));
  std::size_t compared = 0;
  for (std::size_t step = 0; step < 40; ++step) {
    const std::vector<Insertion> list = scheme.insertions(*node);
    // The rules above describe only the current bin, so the walk ends when nothing can be placed
    // or when the list starts with an insertion that opens a bin.
    if (list.empty() || list.front().new_bin != 0) break;
    EXPECT_EQ(list, insertions_by_rule(scheme, *node)) << "step " << step;
    ++compared;
    // Stepping by 7 picks different places in the list while staying repeatable: step 3 with ten
    // entries takes entry 21 % 10 = 1. Always taking entry 0 would visit only one kind of packing.
    node = child(scheme, node, list[(step * 7) % list.size()]);
  }
  // Without this floor the test would also pass if the loop broke off at once and compared
  // nothing.
  EXPECT_GE(compared, 10u);
}

TEST(BranchingScheme, ABoxMustTouchItsSideNeighbourPastItsStart) {
  // Frame X in a 10 x 10 x 10 bin: A (2 x 5 x 10) at y 0, B (4 x 5 x 10) at
  // y 5. A box against A's side would start at x = 4 (behind B), where A's
  // front (x = 2) no longer touches it.
  const Instance instance = make_instance({{10, 10, 10}}, {{2, 5, 10}, {4, 5, 10}, {1, 5, 10, 3}});
  BranchingScheme scheme = make_scheme(instance);
  const std::shared_ptr<const Node> root = scheme.root();
  // The placements are written by hand to get this exact surface: the first opens bin position 0
  // in frame X, the second stays in it with new_bin 0 and bin_pos -1.
  const auto a = child(scheme, root, Insertion{0, 0, 1, 0, 0, 0, 0});
  const auto b = child(scheme, a, Insertion{1, 0, 0, 0, 5, 0, -1});
  const auto list = scheme.insertions(*b);
  ASSERT_FALSE(list.empty());
  for (const Insertion& i : list) {
    EXPECT_EQ(i.new_bin, 0);
    // What remains is y 0, in front of A from x 2 to 3. All boxes are as high as the bin, so
    // nothing can be stacked and no other position hides the result.
    EXPECT_NE(i.y, 5);
  }
}

TEST(BranchingScheme, ChildSplitsTheFrontSurfaceAndCountsItsGuideVolume) {
  const Instance instance = make_instance({{10, 10, 10}}, {{10, 10, 5, 2}});
  BranchingScheme scheme = make_scheme(instance);
  const std::shared_ptr<const Node> root = scheme.root();
  const auto c = child(scheme, root, scheme.insertions(*root).at(0));
  EXPECT_EQ(c->id, 1);
  EXPECT_EQ(c->number_of_bins, 1);
  EXPECT_EQ(c->direction, kDirectionX);
  ASSERT_EQ(c->uncovered_items.size(), 2U);
  // The box is 5 high, so the surface splits at z 5. The strip from z 5 to 10 is still the wall at
  // x 0 and comes first; the box's front from z 0 to 5 lies at x 10.
  EXPECT_EQ(c->uncovered_items[0], (BranchingScheme::UncoveredItem{0, 0, 0, 10, 5, 10}));
  EXPECT_EQ(c->uncovered_items[1], (BranchingScheme::UncoveredItem{10, 10, 0, 10, 0, 5}));
  // The box takes 10 x 10 x 5 = 500, and no space is lost behind it, so the guide volume has the
  // same value.
  EXPECT_EQ(c->item_volume, 500);
  EXPECT_EQ(c->guide_volume, 500);
  // The second box stands on the first.
  const auto list = scheme.insertions(*c);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ((std::vector<Length>{list[0].x, list[0].y, list[0].z}), (std::vector<Length>{0, 0, 5}));
}

TEST(BranchingScheme, ChildLeavingItsBinInZFailsWithTheSignatureText) {
  const Instance instance = make_instance({{10, 10, 10}}, {{2, 2, 2}});
  BranchingScheme scheme = make_scheme(instance);
  const std::shared_ptr<const Node> root = scheme.root();
  // The insertion is made by hand, since the scheme offers only positions inside the bin. A box of
  // height 2 at z 9 ends at 11, past the bin's 10. The whole text is compared, so the signature
  // and the three numbers are part of what callers can expect.
  try {
    (void)scheme.child_tmp(root, Insertion{0, 0, 1, 0, 0, 9, 0});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "veltrix_box_source::box::BranchingScheme::Node veltrix_box_source::box::BranchingScheme::child_tmp(const "
              "std::shared_ptr<Node>&, const Insertion&) const; insertion.z: 9; zj: 2; zi: 10.");
  }
  // The direction is checked before an instance is returned; 3 lies outside the range and throws a
  // different exception type than a bad insertion.
  EXPECT_THROW((void)scheme.instance(3), std::invalid_argument);
}

TEST(BranchingScheme, EqualGuideValuesRankByCreationOrder) {
  Node a;
  Node b;
  for (Node* n : {&a, &b}) {
    n->guide_volume = 30;
    n->item_volume = 10;
    n->number_of_items = 2;
  }
  a.id = 4;
  b.id = 7;
  // Both nodes have the ratio 30 / 10 = 3, so the smaller id decides. The reverse call must be
  // false, as a sort needs a strict order.
  EXPECT_TRUE(BranchingScheme::node_better(0, a, b));
  EXPECT_FALSE(BranchingScheme::node_better(0, b, a));
  // Now b has 20 / 10 = 2 against 3. The smaller ratio wins although b has the larger id, so the
  // id matters only on a tie.
  b.guide_volume = 20;
  EXPECT_TRUE(BranchingScheme::node_better(0, b, a));
  // Guide 1 divides by the mean item volume as well.
  a.item_volume = 20;
  a.guide_volume = 40;  // ratio 2, mean 10: 0.2; b: ratio 2, mean 5: 0.4
  EXPECT_TRUE(BranchingScheme::node_better(1, a, b));
}

TEST(BranchingScheme, FrontierKeepsAtMostQPartialChildrenAndEveryCompleteOne) {
  // The three rotations of a cube look alike but still give three children. Two copies are
  // ordered, so a child with one box is partial.
  const Instance two = make_instance({{10, 10, 10}}, {{2, 2, 2, 2, 0, {0, 1, 2}}});
  BranchingScheme scheme = make_scheme(two);
  std::uint64_t counter = 0;
  const std::vector<std::shared_ptr<const Node>> roots = {scheme.root()};
  EXPECT_TRUE(scheme.expand_frontier(roots, 0, 10, counter).empty());
  // With room for no partial child nothing is kept, yet the counter holds 3: it counts children
  // made, not children kept.
  EXPECT_EQ(counter, 3U);
  const auto kept = scheme.expand_frontier(roots, 2, 10, counter);
  EXPECT_EQ(kept.size(), 2U);

  // With a single copy each child already holds the whole order. Both rotations survive a queue
  // size of 0, because the limit applies to partial children only.
  const Instance one = make_instance({{10, 10, 10}}, {{2, 2, 2, 1, 0, {0, 1}}});
  BranchingScheme single = make_scheme(one);
  counter = 0;
  const auto complete = single.expand_frontier({single.root()}, 0, 10, counter);
  EXPECT_EQ(complete.size(), 2U);
  EXPECT_EQ(counter, 2U);
}

TEST(BranchingScheme, ChildrenUsingMoreThanMaxBinsAreDropped) {
  // Each box fills a whole bin, so the second box always needs a second one.
  const Instance instance = make_instance({{1, 1, 1, 3}}, {{1, 1, 1, 2}});
  BranchingScheme scheme = make_scheme(instance);
  std::uint64_t counter = 0;
  const auto first = scheme.expand_frontier({scheme.root()}, 10, 1, counter);
  ASSERT_EQ(first.size(), 1U);
  const auto second = scheme.expand_frontier(first, 10, 1, counter);
  EXPECT_TRUE(second.empty());
  // The counter runs on over both calls, one child each, and includes the child dropped for
  // needing two bins. Expanding leaves the parents usable, so the next call repeats the step with
  // the limit at 2 and keeps that child.
  EXPECT_EQ(counter, 2U);
  const auto allowed = scheme.expand_frontier(first, 10, 2, counter);
  EXPECT_EQ(allowed.size(), 1U);
}

TEST(BranchingScheme, ADeepPathIsReleasedWithoutRecursion) {
  const Instance instance = make_instance({{1, 1, 1, 200000}}, {{1, 1, 1, 200000}});
  BranchingScheme scheme = make_scheme(instance);
  std::shared_ptr<const Node> node = scheme.root();
  for (int i = 0; i < 200000; ++i) {
    // Every step opens the next bin, which keeps the surface tiny and makes the path 200000 nodes
    // long. The insertions are given directly, so no list has to be computed at any step.
    node = child(scheme, node, Insertion{0, 0, 1, 0, 0, 0, i});
  }
  EXPECT_EQ(node->number_of_items, 200000);
  node.reset();  // would exhaust the stack if released recursively
}

}  // namespace
}  // namespace veltrix_box_source::box

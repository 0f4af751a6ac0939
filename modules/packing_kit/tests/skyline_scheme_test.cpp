// The skyline scheme under the second beam search: complete fills, tilings,
// defects, orientation, fixed items, feasibility on random orders, stops, and
// the children of wide fills.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/skyline_scheme.hpp"

namespace kit::rect {
namespace {

using tree::BeamParameters;
using tree::iterative_beam_search_2;

Solution run(const Instance& inst, SkylineParameters params, std::uint64_t max_width = 64) {
  const SkylineScheme scheme(inst, std::move(params));
  BeamParameters<SkylineScheme> p;
  p.maximum_size_of_the_queue = max_width;
  const auto out = iterative_beam_search_2(scheme, p);
  return scheme.to_solution(out.pool.front());
}

TEST(KitSkyline, HundredSquaresFillTheSheetInBothDirections) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(100, 100);
  b.set_item_type_copies(b.add_item_type(10, 10, false), 100);
  const Instance inst = b.build();
  for (int direction : {0, 1}) {
    const Solution s = run(inst, SkylineParameters{4, direction, false, 0, 1, {}});
    EXPECT_TRUE(s.feasible());
    EXPECT_EQ(s.number_of_items(), 100) << direction;
  }
}

TEST(KitSkyline, SomeRunOfTheLeftoversPortfolioFindsAPerfectTiling) {
  // 120 × 80 cut by guillotine cuts into nine pieces.
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(120, 80), 3);
  const std::pair<Length, Length> pieces[] = {{25, 30}, {25, 30}, {20, 50}, {30, 50}, {30, 20},
                                              {40, 20}, {35, 60}, {35, 40}, {35, 20}};
  for (auto [w, h] : pieces) b.add_item_type(w, h, false);
  const Instance inst = b.build();
  bool one_bin = false;
  for (std::uint32_t guide : {0u, 1u, 2u, 3u})
    for (int direction : {0, 1, 2}) {
      const Solution s = run(inst, SkylineParameters{guide, direction, false, 0, 1, {}}, 256);
      EXPECT_TRUE(s.feasible()) << guide << " " << direction;
      one_bin = one_bin || s.number_of_bins() == 1;
    }
  EXPECT_TRUE(one_bin);
}

TEST(KitSkyline, DefectBinsAreUsedAndItemsAvoidDefects) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  const auto plain = b.add_bin_type(100, 100);
  b.set_bin_type_copies(plain, 3);
  const auto remnant = b.add_bin_type(60, 60);
  b.set_bin_type_copies_min(remnant, 1);
  b.add_defect(remnant, 20, 20, 20, 20);
  b.set_item_type_copies(b.add_item_type(20, 20, true), 12);
  const Instance inst = b.build();
  const Solution s = run(inst, SkylineParameters{0, 0, false, 0, 1, {}});
  ASSERT_TRUE(s.feasible());
  bool remnant_used = false;
  for (const auto& bin : s.bins()) remnant_used = remnant_used || bin.bin_type == remnant;
  EXPECT_TRUE(remnant_used);
}

TEST(KitSkyline, OrientedItemsNeverTurn) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(100, 40), 10);
  b.set_item_type_copies(b.add_item_type(30, 10, true), 12);
  b.set_item_type_copies(b.add_item_type(25, 15, false), 5);
  const Instance inst = b.build();
  for (int direction : {0, 1, 2}) {
    const Solution s = run(inst, SkylineParameters{1, direction, false, 0, 1, {}});
    ASSERT_TRUE(s.feasible());
    for (const auto& bin : s.bins())
      for (const auto& it : bin.items) {
        if (it.item_type == 0) {
          EXPECT_FALSE(it.rotated);
        }
      }
  }
}

TEST(KitSkyline, FixedItemsFormTheRootAndStay) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(100, 60);
  b.set_item_type_copies(b.add_item_type(30, 20, false), 6);
  const Instance inst = b.build();
  const std::vector<FixedItem> fixed{{0, 0, 0, false}, {0, 70, 10, true}};
  const SkylineScheme scheme(inst, SkylineParameters{4, 2, false, 0, 1, fixed});
  const Solution root = scheme.to_solution(scheme.root());
  ASSERT_EQ(root.bins().size(), 1u);
  EXPECT_EQ(root.bins()[0].bin_type, 0u);
  EXPECT_EQ(root.bins()[0].copies, 1);
  ASSERT_EQ(root.bins()[0].items.size(), 2u);
  EXPECT_EQ(root.bins()[0].items[1].x, 70);
  EXPECT_TRUE(root.bins()[0].items[1].rotated);

  BeamParameters<SkylineScheme> p;
  p.maximum_size_of_the_queue = 16;
  const auto out = iterative_beam_search_2(scheme, p);
  const Solution s = scheme.to_solution(out.pool.front());
  EXPECT_TRUE(s.feasible());
  ASSERT_EQ(s.bins().size(), 1u);
  EXPECT_GT(s.number_of_items(), 2);
  EXPECT_EQ(s.bins()[0].items[0].x, 0);
  EXPECT_EQ(s.bins()[0].items[1].y, 10);

  // A fixed item outside the bin is left out of the root.
  const SkylineScheme bad(inst, SkylineParameters{4, 0, false, 0, 1, {{0, 90, 0, false}}});
  EXPECT_EQ(bad.to_solution(bad.root()).number_of_items(), 0);
}

TEST(KitSkyline, ChildrenShareTheirCountsAndDoNotKeepTheirParentAlive) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(100, 100);
  b.set_item_type_copies(b.add_item_type(30, 20, false), 3);
  b.set_item_type_copies(b.add_item_type(20, 20, false), 2);
  const Instance inst = b.build();
  const SkylineScheme scheme(inst, SkylineParameters{4, 0, false, 0, 1, {}});
  SkylineScheme::NodePtr root = scheme.root();
  std::vector<SkylineScheme::NodePtr> first = scheme.children(root);
  ASSERT_EQ(first.size(), 3u);  // type 0 both ways, the square once
  const std::weak_ptr<const SkylineScheme::Node> parent = root;
  root.reset();
  EXPECT_TRUE(parent.expired());
  SkylineScheme::NodePtr turned;
  for (const auto& child : first) {
    EXPECT_EQ(child->copies_before, first.front()->copies_before);
    if (child->item_type == 0 && child->rotated) turned = child;
  }
  // Equal counts whatever the orientation; hash and key agree.
  ASSERT_TRUE(turned);
  EXPECT_TRUE(scheme.same_key(first[0], turned));
  EXPECT_EQ(scheme.hash(first[0]), scheme.hash(turned));
  EXPECT_FALSE(scheme.same_key(first[0], first.back()));

  // Two levels down the counts are those of the whole path, and the
  // solution is rebuilt from the path alone.
  std::vector<SkylineScheme::NodePtr> second = scheme.children(first[0]);
  ASSERT_FALSE(second.empty());
  SkylineScheme::NodePtr grandchild = second.front();
  first.clear();
  second.clear();
  EXPECT_EQ(SkylineScheme::placed_copies_of(*grandchild, 0) + SkylineScheme::placed_copies_of(*grandchild, 1), 2);
  const Solution s = scheme.to_solution(grandchild);
  EXPECT_TRUE(s.feasible());
  EXPECT_EQ(s.number_of_items(), 2);
}

// Parents of one layer with equal counts reached by different paths (the
// same copies, placed in another order or turned) hand their children one
// shared count vector, which those children's equal keys rely on; a parent
// with other counts gets its own.
TEST(KitSkyline, ParentsWithEqualCountsShareTheirChildrensCounts) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(100, 100);
  b.set_item_type_copies(b.add_item_type(30, 20, false), 3);
  b.set_item_type_copies(b.add_item_type(20, 20, false), 2);
  b.set_item_type_copies(b.add_item_type(10, 40, false), 2);
  const Instance inst = b.build();
  const SkylineScheme scheme(inst, SkylineParameters{4, 0, false, 0, 1, {}});
  const auto first = scheme.children(scheme.root());
  // Every second-layer node, by the counts of its path.
  std::vector<SkylineScheme::NodePtr> layer;
  for (const auto& parent : first)
    for (const auto& child : scheme.children(parent)) layer.push_back(child);
  int shared = 0;
  for (const auto& a : layer)
    for (const auto& c : layer) {
      if (a == c) continue;
      const auto grandchildren_a = scheme.children(a);
      const auto grandchildren_c = scheme.children(c);
      ASSERT_FALSE(grandchildren_a.empty());
      ASSERT_FALSE(grandchildren_c.empty());
      const bool equal = *SkylineScheme::placed_copies(*a) == *SkylineScheme::placed_copies(*c);
      EXPECT_EQ(grandchildren_a.front()->copies_before == grandchildren_c.front()->copies_before, equal);
      EXPECT_EQ(*grandchildren_a.front()->copies_before, *SkylineScheme::placed_copies(*a));
      shared += equal ? 1 : 0;
    }
  EXPECT_GT(shared, 0);  // some pair of paths met, else the sharing went untested
}

TEST(KitSkyline, WideFillsBranchOnlyOnTheLargestPlacementsThatFit) {
  // Square item types of sides 10 + j (`copies` each, never turned), each
  // `twins` times over (equal types form one class), plus ten types wider
  // than the bin that never fit. The root's children open the first bin;
  // from them the search goes down `depth` times to the child with the
  // smallest square, and the children of the node reached are checked.
  struct Case {
    Objective objective;
    std::int64_t bins;
    int squares;
    int twins;
    std::int64_t copies;
    int depth;
    std::size_t root_children;  // expected
    std::size_t children;       // expected
    int smallest_child;         // the smallest square side among them; 0: not checked
  };
  const Case cases[] = {
      {Objective::Knapsack, 1, 195, 1, 2, 1, 195, 32, 10 + 195 - 32},  // 205 classes: the 32 largest that fit
      {Objective::Knapsack, 1, 95, 1, 2, 1, 95, 32, 10 + 95 - 32},     // 105 classes: the 32 largest that fit
      {Objective::Knapsack, 1, 90, 1, 2, 1, 90, 90, 10},               // 100 classes: every one
      {Objective::Knapsack, 1, 90, 2, 2, 1, 90, 90, 10},               // 190 types, 100 classes: every class
      {Objective::Knapsack, 1, 150, 2, 2, 1, 150, 32, 10 + 150 - 32},  // 310 types, 160 classes: cut
      {Objective::BinPackingWithLeftovers, 1, 195, 1, 2, 1, 195, 195, 10},
      // Several bins: fills over more than 300 classes, for the next bin as
      // for the current one.
      {Objective::Knapsack, 2, 195, 1, 2, 1, 195, 195, 10},               // 205 classes: every type
      {Objective::BinPackingWithLeftovers, 3, 290, 1, 2, 1, 290, 290, 10},  // 300 classes: every type
      {Objective::BinPackingWithLeftovers, 3, 295, 1, 2, 1, 32, 32, 10 + 295 - 32},
      {Objective::Knapsack, 2, 295, 1, 2, 1, 32, 32, 10 + 295 - 32},
      {Objective::BinPacking, 2, 150, 3, 2, 1, 150, 150, 10},  // 450 types, 160 classes: every class
      // 305 classes, twelve of them used up on the way: 293 left, still cut.
      {Objective::BinPackingWithLeftovers, 4, 295, 1, 1, 12, 32, 32, 0},
  };
  for (const Case& c : cases) {
    InstanceBuilder b;
    b.set_objective(c.objective);
    b.set_bin_type_copies(b.add_bin_type(1000, 1000), c.bins);
    for (int t = 0; t < c.twins; ++t)
      for (int j = 0; j < c.squares; ++j) {
        const ItemTypeId it = b.add_item_type(10 + j, 10 + j, true);
        b.set_item_type_copies(it, c.copies);
        b.set_item_type_profit(it, static_cast<double>((10 + j) * (10 + j)));
      }
    for (int j = 0; j < 10; ++j) b.set_item_type_copies(b.add_item_type(1001, 200 + j, true), 2);
    const Instance inst = b.build();
    const SkylineScheme scheme(inst, SkylineParameters{4, 0, false, 0, 1, {}});
    const auto smallest_of = [&](const std::vector<SkylineScheme::NodePtr>& nodes) {
      SkylineScheme::NodePtr least = nodes.front();
      for (const auto& n : nodes)
        if (inst.item_type(n->item_type).width < inst.item_type(least->item_type).width) least = n;
      return least;
    };
    const auto first = scheme.children(scheme.root());
    ASSERT_EQ(first.size(), c.root_children) << c.squares << " " << c.bins;
    SkylineScheme::NodePtr parent = smallest_of(first);
    for (int step = 1; step < c.depth; ++step) {
      const auto next = scheme.children(parent);
      ASSERT_FALSE(next.empty());
      parent = smallest_of(next);
    }
    const auto kids = scheme.children(parent);
    ASSERT_EQ(kids.size(), c.children) << c.squares << " " << c.bins;
    Length smallest = 1000;
    for (std::size_t k = 0; k < kids.size(); ++k) {
      smallest = std::min(smallest, inst.item_type(kids[k]->item_type).width);
      EXPECT_LT(kids[k]->item_type, static_cast<ItemTypeId>(c.squares)) << "a class counts once, by its lowest index";
      if (k > 0) {
        EXPECT_LT(kids[k - 1]->item_type, kids[k]->item_type) << "made in the order of every type's walk";
        EXPECT_LT(kids[k - 1]->id, kids[k]->id);
      }
    }
    if (c.smallest_child != 0) {
      EXPECT_EQ(smallest, c.smallest_child) << c.squares << " " << c.bins;
    }
    if (c.depth == 1) {
      for (const auto& kid : kids) EXPECT_EQ(kid->bins, 1);
    }
  }
}

TEST(KitSkyline, GuideAboveNineIsRefused) {
  InstanceBuilder b;
  b.add_bin_type(10, 10);
  b.add_item_type(1, 1, false);
  const Instance inst = b.build();
  try {
    SkylineScheme scheme(inst, SkylineParameters{10, 0, false, 0, 1, {}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid rectangle guide 10");
  }
}

TEST(KitSkyline, EverySolutionOnRandomOrdersIsFeasible) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 30; ++round) {
    InstanceBuilder b;
    const bool knapsack = round % 2 == 0;
    b.set_objective(knapsack ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
    const auto bin = b.add_bin_type(200 + static_cast<Length>(rng() % 200), 100 + static_cast<Length>(rng() % 200));
    b.set_bin_type_copies(bin, knapsack ? 1 : 30);
    if (rng() % 2) b.add_defect(bin, 50, 40, 30, 20);
    const int types = 1 + static_cast<int>(rng() % 8);
    for (int t = 0; t < types; ++t) {
      const auto it = b.add_item_type(10 + static_cast<Length>(rng() % 90), 10 + static_cast<Length>(rng() % 90), rng() % 3 == 0);
      b.set_item_type_copies(it, 1 + static_cast<std::int64_t>(rng() % 6));
    }
    const Instance inst = b.build();
    for (std::uint32_t guide = 0; guide <= 9; ++guide) {
      const Solution s = run(inst, SkylineParameters{guide, static_cast<int>(round % 3), false, 0, 1, {}}, 8);
      EXPECT_TRUE(s.feasible() || (!knapsack && s.number_of_items() < inst.number_of_items()))
          << "round " << round << " guide " << guide;
      // Geometry holds even when a leftovers run ends incomplete.
      Solution relaxed(inst);
      relaxed.append(s, 1);
      EXPECT_LE(relaxed.number_of_items(), inst.number_of_items());
    }
  }
}

// The search's callers keep only feasible solutions and build a node's
// solution only when the node's own measures say it is feasible: on random
// walks (bin minimums, fixed items, every objective that needs all copies)
// the two must agree on every node, partial or complete.
TEST(KitSkyline, NodeFeasibilityAgreesWithItsSolution) {
  std::mt19937_64 rng(23);
  const std::array<Objective, 3> objectives{Objective::BinPackingWithLeftovers, Objective::BinPacking,
                                            Objective::Feasibility};
  for (int round = 0; round < 18; ++round) {
    InstanceBuilder b;
    b.set_objective(objectives[static_cast<std::size_t>(round % 3)]);
    const auto small = b.add_bin_type(90 + static_cast<Length>(rng() % 60), 60 + static_cast<Length>(rng() % 60));
    b.set_bin_type_copies(small, 3);
    if (round % 2 == 1) {
      const auto large = b.add_bin_type(150, 120);
      b.set_bin_type_copies(large, 2);
      b.set_bin_type_copies_min(large, 2);  // complete fills that open too few bins stay infeasible
    }
    const int types = 1 + static_cast<int>(rng() % 4);
    for (int t = 0; t < types; ++t) {
      const auto it = b.add_item_type(10 + static_cast<Length>(rng() % 40), 10 + static_cast<Length>(rng() % 40), rng() % 3 == 0);
      b.set_item_type_copies(it, 1 + static_cast<std::int64_t>(rng() % 3));
    }
    const Instance inst = b.build();
    std::vector<FixedItem> fixed;
    if (round % 4 == 2) fixed.push_back(FixedItem{0, 0, 0, false});
    const SkylineScheme scheme(inst, SkylineParameters{static_cast<std::uint32_t>(round % 4), round % 3, false, 0, 1, fixed});
    int complete = 0;
    for (int walk = 0; walk < 8; ++walk) {
      SkylineScheme::NodePtr node = scheme.root();
      for (;;) {
        ASSERT_EQ(scheme.feasible(node), scheme.to_solution(node).feasible()) << "round " << round;
        complete += scheme.feasible(node) ? 1 : 0;
        const auto kids = scheme.children(node);
        if (kids.empty()) break;
        node = kids[rng() % kids.size()];
      }
    }
    if (round % 2 == 0) {
      EXPECT_GT(complete, 0) << "round " << round;  // one bin type: some walk places every copy
    }
  }
}

// Hashes, narrowest remaining items and count comparisons are kept per
// placement; on random walks they must equal what a full scan of the counts
// gives, and nodes reached by different paths must compare by their counts
// (and, when equal, dominate each other as dominates() says, both ways).
TEST(KitSkyline, IncrementalNodeValuesMatchAFullRecount) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 20; ++round) {
    InstanceBuilder b;
    b.set_objective(round % 2 == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
    const auto bin = b.add_bin_type(120 + static_cast<Length>(rng() % 120), 80 + static_cast<Length>(rng() % 120));
    b.set_bin_type_copies(bin, 4);
    const int types = 2 + static_cast<int>(rng() % 6);
    for (int t = 0; t < types; ++t) {
      const auto it = b.add_item_type(8 + static_cast<Length>(rng() % 50), 8 + static_cast<Length>(rng() % 50), rng() % 3 == 0);
      b.set_item_type_copies(it, 1 + static_cast<std::int64_t>(rng() % 4));
      if (round % 3 == 1) b.set_item_type_profit(it, static_cast<double>(rng() % 100));  // densities apart from areas
      if (round % 6 == 4) b.set_item_type_profit(it, 0.5 + static_cast<double>(rng() % 100));  // not whole: scanned
    }
    const Instance inst = b.build();
    std::vector<FixedItem> fixed;
    if (round % 4 == 3) fixed.push_back(FixedItem{0, 0, 0, false});
    const SkylineScheme scheme(inst, SkylineParameters{static_cast<std::uint32_t>(round % 10), 2, false, 0, 1, fixed});
    const auto counts = [&](const SkylineScheme::NodePtr& n) { return *SkylineScheme::placed_copies(*n); };
    std::vector<SkylineScheme::NodePtr> seen;
    for (int walk = 0; walk < 12; ++walk) {
      SkylineScheme::NodePtr node = scheme.root();
      ASSERT_TRUE(scheme.incremental_state_agrees(*node));
      for (;;) {
        const auto kids = scheme.children(node);
        if (kids.empty()) break;
        for (const auto& kid : kids) ASSERT_TRUE(scheme.incremental_state_agrees(*kid)) << "round " << round;
        node = kids[rng() % kids.size()];
        seen.push_back(node);
      }
    }
    int equal_pairs = 0;
    for (std::size_t i = 0; i < seen.size(); ++i)
      for (std::size_t k = i + 1; k < seen.size(); ++k) {
        const bool equal = seen[i]->bins == seen[k]->bins && counts(seen[i]) == counts(seen[k]);
        ASSERT_EQ(scheme.same_key(seen[i], seen[k]), equal) << "round " << round;
        if (equal) {
          ++equal_pairs;
          EXPECT_EQ(scheme.hash(seen[i]), scheme.hash(seen[k]));
          const auto both = scheme.dominance_of_equal_keys(seen[i], seen[k]);
          EXPECT_EQ(both.first, scheme.dominates(seen[i], seen[k])) << "round " << round;
          EXPECT_EQ(both.second, scheme.dominates(seen[k], seen[i])) << "round " << round;
        }
      }
    EXPECT_GT(equal_pairs, 0) << "round " << round;  // the walks meet, else the comparison went untested
  }
}

// A node's summary may tell two nodes apart only when neither skyline is
// nowhere beyond the other: otherwise the history would keep a node that a
// node seen before dominates. Children of random walks on bins whose
// widths need the outline scaled down, and on bins narrower across than the
// outline has points, are compared pair by pair against their skylines.
TEST(KitSkyline, SummariesNeverTellApartASkylineNowhereBeyondAnother) {
  struct Case {
    Length width, height, least_item, item_spread;
  };
  const Case cases[] = {
      {200, 150, 8, 50},
      {5'000'000, 3'000'000, 200'000, 1'500'000},
      {3000, 20, 2, 10},
      {60, 3000, 5, 50},
  };
  // x of the skyline at y.
  const auto x_at = [](const SkylineScheme::Node& n, Length y) {
    for (const auto& seg : n.skyline)
      if (seg.y0 <= y && y < seg.y1) return seg.x;
    ADD_FAILURE() << "the skyline leaves y " << y << " out";
    return Length{0};
  };
  const auto nowhere_beyond = [&](const SkylineScheme::Node& a, const SkylineScheme::Node& b) {
    for (const auto* n : {&a, &b})
      for (const auto& seg : n->skyline)
        if (x_at(a, seg.y0) > x_at(b, seg.y0)) return false;
    return true;
  };
  std::mt19937_64 rng(29);
  for (const Case& c : cases) {
    InstanceBuilder b;
    b.set_objective(Objective::BinPackingWithLeftovers);
    b.set_bin_type_copies(b.add_bin_type(c.width, c.height), 3);
    for (int t = 0; t < 8; ++t) {
      const auto it = b.add_item_type(c.least_item + static_cast<Length>(rng() % c.item_spread),
                                      c.least_item + static_cast<Length>(rng() % c.item_spread), t % 3 == 0);
      b.set_item_type_copies(it, 1 + static_cast<std::int64_t>(rng() % 5));
    }
    const Instance inst = b.build();
    const SkylineScheme scheme(inst, SkylineParameters{0, 2, false, 0, 1, {}});
    int ordered = 0, told_apart = 0;
    for (int walk = 0; walk < 20; ++walk) {
      SkylineScheme::NodePtr node = scheme.root();
      for (;;) {
        const auto kids = scheme.children(node);
        if (kids.empty()) break;
        for (const auto& a : kids)
          for (const auto& k : kids) {
            if (a == k || a->bins != k->bins || a->direction != k->direction) continue;
            const bool apart = SkylineScheme::apart(SkylineScheme::summary(a), SkylineScheme::summary(k));
            told_apart += apart ? 1 : 0;
            if (!nowhere_beyond(*a, *k)) continue;
            ++ordered;
            EXPECT_FALSE(apart) << "bin " << c.width << " x " << c.height;
            EXPECT_FALSE(SkylineScheme::apart(SkylineScheme::summary(k), SkylineScheme::summary(a)));
          }
        node = kids[rng() % kids.size()];
      }
    }
    // Both kinds of pairs met, else the case tested nothing.
    EXPECT_GT(ordered, 0) << "bin " << c.width << " x " << c.height;
    EXPECT_GT(told_apart, 0) << "bin " << c.width << " x " << c.height;
  }
}

// The comparison behind a hash match must still look at every count: nodes
// made by hand with equal hashes and totals but counts that differ in one
// place (before, at, between or after the two nodes' own placements). Each
// pair is compared without serials (in full), then with serials, both ways
// round and again, so the remembered difference answers too, in either
// orientation.
TEST(KitSkyline, EqualHashesStillCompareEveryCount) {
  InstanceBuilder b;
  b.add_bin_type(100, 100);
  for (int t = 0; t < 6; ++t) b.set_item_type_copies(b.add_item_type(10 + t, 10, false), 5);
  const Instance inst = b.build();
  const SkylineScheme scheme(inst, SkylineParameters{});
  using Counts = std::vector<std::int64_t>;
  const auto node = [](Counts before, bool placed, ItemTypeId type, std::uint64_t serial) {
    auto n = std::make_shared<SkylineScheme::Node>();
    n->copies_serial = serial;
    n->bins = 1;
    n->placed = placed;
    n->item_type = type;
    n->copies_hash = 42;  // a forced collision
    n->placed_copies = 3;
    n->copies_before = std::make_shared<const Counts>(std::move(before));
    return SkylineScheme::NodePtr(std::move(n));
  };
  struct Case {
    Counts a;
    bool a_placed;
    ItemTypeId a_type;
    Counts b;
    bool b_placed;
    ItemTypeId b_type;
    bool same;
  };
  const Case cases[] = {
      {{0, 1, 0, 1, 0, 0}, true, 3, {0, 1, 0, 2, 0, 0}, true, 1, false},  // differ only at the lower placement
      {{0, 0, 0, 2, 0, 0}, true, 1, {0, 1, 0, 0, 0, 0}, true, 3, false},  // differ only at the upper one
      {{0, 1, 0, 1, 0, 0}, true, 3, {0, 0, 0, 2, 0, 0}, true, 1, true},   // same counts by two paths
      {{1, 0, 0, 1, 0, 0}, true, 1, {0, 1, 0, 1, 0, 0}, true, 3, false},  // differ before both placements
      {{0, 0, 1, 1, 0, 0}, true, 1, {0, 1, 0, 0, 0, 0}, true, 4, false},  // differ between them
      {{0, 1, 0, 0, 0, 1}, true, 1, {0, 1, 0, 0, 1, 0}, true, 0, false},  // differ after them
      {{0, 1, 0, 0, 1, 1}, false, 0, {0, 1, 0, 0, 1, 0}, true, 5, true},  // one node places nothing
      {{0, 1, 0, 1, 0, 1}, false, 0, {0, 1, 0, 0, 1, 0}, true, 5, false},
      {{0, 1, 0, 0, 1, 0}, true, 2, {0, 1, 1, 0, 0, 0}, true, 2, false},  // both place the same type
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Serials far beyond any a scheme hands out: the remembered
    // differences are kept per thread for every scheme.
    for (const std::uint64_t serial : {std::uint64_t{0}, (std::uint64_t{1} << 62) + 2 * i}) {
      const auto na = node(c.a, c.a_placed, c.a_type, serial);
      const auto nb = node(c.b, c.b_placed, c.b_type, serial == 0 ? 0 : serial + 1);
      for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(scheme.same_key(na, nb), c.same) << "case " << i << " serial " << serial;
        EXPECT_EQ(scheme.same_key(nb, na), c.same) << "case " << i << " serial " << serial;
      }
    }
  }
}

// The knapsack bound keeps its remaining profit per placement; with prices
// that are not whole numbers that sum drifts from the scan's by rounding, and
// the bound must still decide exactly as the scan does. For nodes on random
// walks, the best profit at which the scan's bound turns is found by
// bisection; the bound is then asked at that profit, a few units in the last
// place either side, and a little further off, where the kept sum decides
// without a scan.
TEST(KitSkyline, KnapsackBoundWithPricesDecidesAsTheScan) {
  std::mt19937_64 rng(29);
  const auto best_with = [](double profit) {
    auto n = std::make_shared<SkylineScheme::Node>();
    n->profit = profit;
    return SkylineScheme::NodePtr(std::move(n));
  };
  int checked = 0;
  for (int round = 0; round < 12; ++round) {
    InstanceBuilder b;
    b.set_objective(Objective::Knapsack);
    const auto bin = b.add_bin_type(100 + static_cast<Length>(rng() % 100), 80 + static_cast<Length>(rng() % 100));
    b.set_bin_type_copies(bin, 1 + static_cast<std::int64_t>(round % 2));
    const int types = 4 + static_cast<int>(rng() % 30);
    for (int t = 0; t < types; ++t) {
      const Length w = 5 + static_cast<Length>(rng() % 40), h = 5 + static_cast<Length>(rng() % 40);
      const auto it = b.add_item_type(w, h, rng() % 3 == 0);
      b.set_item_type_copies(it, 1 + static_cast<std::int64_t>(rng() % 5));
      // The sheet search's price, scaled as value correction scales it.
      const double scale = 0.7 + static_cast<double>(rng() % 1000) / 1000.0;
      b.set_item_type_profit(it, std::pow(static_cast<double>(w * h), 1.1) * scale);
    }
    const Instance inst = b.build();
    const SkylineScheme scheme(inst, SkylineParameters{static_cast<std::uint32_t>(4 + round % 2), 2, false, 0, 1, {}});
    for (int walk = 0; walk < 6; ++walk) {
      for (SkylineScheme::NodePtr node = scheme.root();;) {
        const auto kids = scheme.children(node);
        if (kids.empty()) break;
        node = kids[rng() % kids.size()];
        // The least best profit at which the scan calls the node hopeless
        // (the order of positive doubles is the order of their bits).
        std::uint64_t lo = 0, hi = std::bit_cast<std::uint64_t>(1e300);
        while (lo < hi) {
          const std::uint64_t mid = lo + (hi - lo) / 2;
          if (scheme.bound_by_scan(node, best_with(std::bit_cast<double>(mid)))) hi = mid;
          else lo = mid + 1;
        }
        const double tie = std::bit_cast<double>(lo);
        std::vector<double> probes{tie * (1 - 1e-6), tie * (1 - 1e-12), tie * (1 + 1e-12), tie * (1 + 1e-6)};
        for (int k = -4; k <= 4; ++k) probes.push_back(std::bit_cast<double>(lo + static_cast<std::uint64_t>(k)));
        for (const double best : probes) {
          ASSERT_EQ(scheme.bound(node, best_with(best)), scheme.bound_by_scan(node, best_with(best)))
              << "round " << round << " best " << best << " tie " << tie;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

// Three copies each of `types` random item types, 30 to 329 on a side, on
// forty 1000 x 800 sheets.
Instance random_three_copy_order(std::uint64_t seed, int types) {
  std::mt19937_64 rng(seed);
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(1000, 800), 40);
  for (int t = 0; t < types; ++t)
    b.set_item_type_copies(b.add_item_type(30 + static_cast<Length>(rng() % 300), 30 + static_cast<Length>(rng() % 300), false), 3);
  return b.build();
}

// A search whose layers are built on several threads polls its end
// criterion before each node it builds: once the criterion answers true the
// search returns at its next poll, with a valid best node.
TEST(KitSkyline, AnEndCriterionStopsALayerBuiltOnSeveralThreads) {
  const Instance inst = random_three_copy_order(77, 200);
  for (const int stop_at : {1, 5, 60}) {
    const SkylineScheme scheme(inst, SkylineParameters{0, 2, false, 0, 1, {}});
    BeamParameters<SkylineScheme> p;
    p.maximum_size_of_the_queue = 64;
    p.threads = 4;
    p.parallel_children = 0;
    int polls = 0, polls_after = 0;
    p.end = [&] {
      if (++polls < stop_at) return false;
      ++polls_after;
      return true;
    };
    const auto out = iterative_beam_search_2(scheme, p);
    EXPECT_TRUE(out.stopped) << stop_at;
    EXPECT_EQ(polls_after, 1) << stop_at;
    EXPECT_LE(scheme.to_solution(out.pool.front()).number_of_items(), inst.number_of_items());
  }
}

// The skyline scheme with slow children on lanes, counting the nodes whose
// children are built once the end criterion has answered true.
struct SlowLanes : SkylineScheme {
  using SkylineScheme::SkylineScheme;
  using SkylineScheme::children;
  mutable std::atomic<bool> ended{false};
  mutable std::atomic<int> built_after{0};
  void children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane, std::uint64_t first_id) const {
    if (ended.load()) ++built_after;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    SkylineScheme::children(node, out, lane, first_id);
  }
};

// Once the end criterion answers true inside a layer built on several
// threads, the other threads give up the layer's remaining nodes: each
// finishes at most the node it is building, so a stop does not wait for
// the rest of the layer.
TEST(KitSkyline, AStopInsideAParallelLayerLeavesItsRemainingNodesUnbuilt) {
  const Instance inst = random_three_copy_order(78, 60);
  constexpr std::size_t kThreads = 4;
  for (const int stop_at : {20, 90, 200}) {
    const SlowLanes scheme(inst, SkylineParameters{0, 2, false, 0, 1, {}});
    BeamParameters<SlowLanes> p;
    p.minimum_size_of_the_queue = 64;
    p.maximum_size_of_the_queue = 64;
    p.threads = kThreads;
    p.parallel_children = 0;
    int polls = 0;
    p.end = [&] {
      if (++polls < stop_at) return false;
      scheme.ended = true;
      return true;
    };
    const auto out = iterative_beam_search_2(scheme, p);
    ASSERT_TRUE(out.stopped) << stop_at;
    EXPECT_LE(scheme.built_after.load(), static_cast<int>(kThreads - 1)) << stop_at;
  }
}

}  // namespace
}  // namespace kit::rect

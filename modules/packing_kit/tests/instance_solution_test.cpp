// The rectangle instance builder's checks, and the solutions' feasibility,
// order and pool.
#include <gtest/gtest.h>

#include <stdexcept>

#include "packing_kit/objective.hpp"
#include "packing_kit/rect_solution.hpp"

namespace kit::rect {
namespace {

// Checks the rectangle kit from the objective names up to whole solutions. Most tests start from
// two_types, a small instance whose sizes make every expected number easy to work out by hand.
// Solutions are filled by adding a bin and then placing items at the index it returned; nothing is
// refused while placing, and feasible() judges the result. Comparison, the pool and append are
// then tested on such solutions, where a < b means that b is the better one.
TEST(KitObjective, NamesFollowTheCodes) {
  EXPECT_EQ(objective_name(Objective::Default), "Default");
  EXPECT_EQ(objective_name(Objective::BinPackingWithLeftovers), "BinPackingWithLeftovers");
  EXPECT_EQ(objective_name(Objective::Knapsack), "Knapsack");
  EXPECT_EQ(objective_name(Objective::BinPackingCuttingCost), "BinPackingCuttingCost");
  EXPECT_EQ(static_cast<int>(Objective::Knapsack), 7);
  EXPECT_EQ(objective_from_name("VariableSizedBinPacking"), Objective::VariableSizedBinPacking);
  EXPECT_EQ(objective_from_name("knapsack"), std::nullopt);
}

// Two bins of 100 × 50, each with a defect over x 90..100 and y 0..10. Item type 0 is 40 × 50 with
// two copies; type 1 is 30 × 20, may not be turned and keeps the default of one copy.
Instance two_types(Objective objective) {
  InstanceBuilder b;
  b.set_objective(objective);
  const auto bin = b.add_bin_type(100, 50);
  b.set_bin_type_copies(bin, 2);
  b.add_defect(bin, 90, 0, 10, 10);
  const auto a = b.add_item_type(40, 50, false);
  b.set_item_type_copies(a, 2);
  b.add_item_type(30, 20, true);
  return b.build();
}

TEST(KitInstance, BuildFillsDefaultsAndPositions) {
  const Instance inst = two_types(Objective::Knapsack);
  EXPECT_EQ(inst.number_of_bins(), 2u);
  // Positions count bin copies, so position 1 is the second copy of type 0.
  EXPECT_EQ(inst.bin_type_of_position(1), 0u);
  EXPECT_EQ(inst.number_of_items(), 3);
  // Neither profit nor cost was set, so both default to the area: 40 × 50 = 2000 and 100 × 50 =
  // 5000.
  EXPECT_DOUBLE_EQ(inst.item_type(0).profit, 2000.0);
  EXPECT_DOUBLE_EQ(inst.bin_type(0).cost, 5000.0);
}

TEST(KitInstance, BuildRefusesBadInput) {
  struct Case {
    const char* name;
    void (*edit)(InstanceBuilder&);
    const char* text;
  };
  // The edits capture nothing, which lets the lambdas convert to plain function pointers. The last
  // case puts a defect 10 wide at x 95, reaching 105 in a bin 100 wide.
  const Case cases[] = {
      {"zero width item", [](InstanceBuilder& b) { b.add_item_type(0, 5, false); }, "item type 0 has a non-positive size"},
      {"no copies", [](InstanceBuilder& b) { b.set_item_type_copies(b.add_item_type(5, 5, false), 0); },
       "item type 0 has fewer than one copy"},
      {"nan profit", [](InstanceBuilder& b) { b.set_item_type_profit(b.add_item_type(5, 5, false), 0.0 / 0.0); },
       "item type 0 has a profit that is not finite and positive"},
      {"defect outside", [](InstanceBuilder& b) { b.add_defect(0, 95, 0, 10, 10); }, "bin type 0 has a defect outside the bin"},
  };
  for (const Case& c : cases) {
    InstanceBuilder b;
    b.add_bin_type(100, 50);
    // Runs outside the try, so the setters have to accept the bad values; the refusal is expected
    // from build() alone.
    c.edit(b);
    try {
      b.build();
      // Reached only if build() did not throw.
      ADD_FAILURE() << c.name;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid rectangle instance: ") + c.text) << c.name;
    }
  }
}

TEST(KitSolution, FeasibilityChecksGeometryOrientationAndCopies) {
  const Instance inst = two_types(Objective::Knapsack);
  Solution ok(inst);
  const auto bin = ok.add_bin(0, 1);
  ok.add_item(bin, 0, 0, 0, false);
  ok.add_item(bin, 0, 40, 0, false);
  ok.add_item(bin, 1, 80, 10, false);  // 30 wide: reaches 110 > 100
  EXPECT_FALSE(ok.feasible());

  Solution fits(inst);
  const auto b2 = fits.add_bin(0, 1);
  fits.add_item(b2, 0, 0, 0, false);
  fits.add_item(b2, 1, 40, 0, false);
  EXPECT_TRUE(fits.feasible());
  // Turned, it covers x 40..60 and y 20..50, inside the bin and touching the other items only
  // along edges, so geometry alone would accept it.
  fits.add_item(b2, 1, 40, 20, true);  // oriented type turned, and one copy too many
  EXPECT_FALSE(fits.feasible());

  Solution on_defect(inst);
  on_defect.add_item(on_defect.add_bin(0, 1), 1, 70, 0, false);  // covers the defect at x 90..100
  EXPECT_FALSE(on_defect.feasible());

  Solution overlapping(inst);
  const auto b3 = overlapping.add_bin(0, 1);
  overlapping.add_item(b3, 0, 0, 0, false);
  // Starts one unit inside the first item's x range of 0..40. It stays within the bin, clear of
  // the defect and within the two copies, so the overlap is the only reason for refusal.
  overlapping.add_item(b3, 0, 39, 0, false);
  EXPECT_FALSE(overlapping.feasible());
}

TEST(KitSolution, OrderPerObjective) {
  const Instance kp = two_types(Objective::Knapsack);
  Solution empty(kp);
  Solution one(kp);
  // Worth the default profit of 30 × 20 = 600, against 2000 for the item in big.
  one.add_item(one.add_bin(0, 1), 1, 0, 0, false);
  Solution big(kp);
  big.add_item(big.add_bin(0, 1), 0, 0, 0, false);
  EXPECT_TRUE(empty < one);
  EXPECT_TRUE(one < big);  // higher profit
  EXPECT_FALSE(big < one);
  Solution same(kp);
  same.add_item(same.add_bin(0, 1), 0, 0, 0, false);
  EXPECT_FALSE(big < same);  // equal both ways
  EXPECT_FALSE(same < big);
  Solution further(kp);
  // The item ends at x 90 instead of 40, leaving 10 units beyond it rather than 60. It touches the
  // defect's edge without covering it.
  further.add_item(further.add_bin(0, 1), 0, 50, 0, false);  // same profit, less leftover beyond
  EXPECT_TRUE(further < big);

  const Instance lo = two_types(Objective::BinPackingWithLeftovers);
  Solution all_in_one(lo);
  const auto b = all_in_one.add_bin(0, 1);
  all_in_one.add_item(b, 0, 0, 0, false);
  all_in_one.add_item(b, 0, 40, 0, false);
  all_in_one.add_item(b, 1, 80, 20, false);
  EXPECT_FALSE(all_in_one.feasible());  // reaches x 110
  Solution two_bins(lo);
  const auto c0 = two_bins.add_bin(0, 1);
  two_bins.add_item(c0, 0, 0, 0, false);
  two_bins.add_item(c0, 0, 40, 0, false);
  two_bins.add_item(two_bins.add_bin(0, 1), 1, 0, 0, false);
  EXPECT_TRUE(two_bins.feasible());
  // The infeasible layout uses one bin and the feasible one uses two, so feasibility has to be
  // compared before the number of bins.
  EXPECT_TRUE(all_in_one < two_bins);  // feasible first
}

// A new pool already holds an empty solution, so best() can be called before any add. add returns
// whether the solution became the best; b equals a in value, so it is turned down and the label
// stays "first".
TEST(KitSolution, PoolStartsEmptyAndKeepsTheFirstOnTies) {
  const Instance kp = two_types(Objective::Knapsack);
  SolutionPool pool(kp);
  EXPECT_EQ(pool.best().number_of_items(), 0);
  Solution a(kp);
  a.add_item(a.add_bin(0, 1), 0, 0, 0, false);
  Solution b(kp);
  b.add_item(b.add_bin(0, 1), 0, 0, 0, false);
  EXPECT_TRUE(pool.add(a, "first"));
  EXPECT_FALSE(pool.add(b, "second"));
  EXPECT_EQ(pool.best_label(), "first");
}

TEST(KitSolution, AppendRepeatsAPatternThroughAnItemMap) {
  const Instance full = two_types(Objective::BinPackingWithLeftovers);
  InstanceBuilder sb;
  sb.set_objective(Objective::Knapsack);
  sb.add_bin_type(100, 50);
  sb.add_item_type(30, 20, true);  // full type 1
  const Instance sub = sb.build();
  Solution pattern(sub);
  pattern.add_item(pattern.add_bin(0, 1), 0, 0, 0, false);
  Solution layout(full);
  // Indexed by the pattern's item type and holding the type in the full instance: type 0 of sub
  // becomes type 1 of full.
  const std::vector<ItemTypeId> map{1};
  layout.append(pattern, 2, &map);
  // The repeats are stored as one entry with copies 2, not as two entries. Bin and item totals
  // multiply by it: one item per bin times 2 gives 2.
  EXPECT_EQ(layout.number_of_bins(), 2);
  EXPECT_EQ(layout.item_copies(1), 2);
  EXPECT_EQ(layout.bins()[0].copies, 2);
}

}  // namespace
}  // namespace kit::rect

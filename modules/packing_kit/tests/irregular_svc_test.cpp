// The value-correction loop with the polygon rules: the bin order of the
// knapsack objective, minimum copies of variable-sized bins first, fixed
// items counted and kept in their bin, and finite prices for item types
// with no copies.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <utility>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/irregular_scheme.hpp"
#include "packing_kit/irregular_svc.hpp"

namespace kit::irregular {
namespace {

// The tests run sequential_value_correction on small polygon instances and check the best solution
// of its pool, the iteration count and the prices it reports. Each test builds its instance with
// InstanceBuilder and passes fill as the solver for the sub-instances the loop forms. Where prices
// matter, a price_report callback copies them into locals captured by reference, which are read
// after the call returns. square lists its corners counter-clockwise from the origin, so an
// unrotated copy is placed by its lower left corner.
std::vector<Point> square(Length s) { return {{0, 0}, {s, 0}, {s, s}, {0, s}}; }

// One beam search per sub-instance under the objective's first guide.
SolutionPool fill(const Instance& sub) {
  SolutionPool pool(sub);
  // Knapsack sub-instances are ranked by guide 4, those of the other objectives used here by guide
  // 0.
  const std::uint16_t guide = sub.objective() == Objective::Knapsack ? 4 : 0;
  const BranchingScheme scheme(sub, {guide, 0, 0.0});
  tree::BeamParameters<BranchingScheme> p;
  p.maximum_size_of_the_queue = 4;
  // Only the front node of the search's pool becomes a solution, so the search must return at
  // least one node. Everything fill touches is local or read-only, which matters when candidates
  // are solved on several threads.
  pool.add(scheme.to_solution(tree::iterative_beam_search_2(scheme, p).pool.front()), "fill");
  return pool;
}

TEST(KitIrregularSvc, KnapsackTriesTheSmallestBinFirst) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(100, 100);
  b.add_bin_type(50, 50);
  // The single square fits both bins and fills the 50 x 50 one exactly, so the bin type in the
  // result shows which was tried first.
  b.set_item_type_copies(b.add_item_type(square(50), {}), 1);
  b.set_item_type_copies(b.add_item_type(square(10), {}), 0);  // no copies: its price stays finite
  const Instance inst = b.build();
  std::vector<double> seen;
  SvcParameters p;
  p.maximum_number_of_iterations = 3;
  p.price_report = [&](const Solution&, const std::vector<double>& prices, bool) { seen = prices; };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  ASSERT_EQ(out.pool.best().bins().size(), 1u);
  // Type ids follow the order of the add_bin_type calls: 1 is the 50 x 50 bin.
  EXPECT_EQ(out.pool.best().bins()[0].bin_type, 1u);
  // Everything placed in the first pass: the knapsack stop rule ends the run
  // before any price update.
  EXPECT_EQ(out.number_of_iterations, 0u);
  EXPECT_TRUE(seen.empty());
}

TEST(KitIrregularSvc, VariableSizedBinsMeetTheirMinimumFirst) {
  InstanceBuilder b;
  b.set_objective(Objective::VariableSizedBinPacking);
  const BinTypeId big = b.add_bin_type(200, 200);
  b.set_bin_type_copies(big, 3);
  const BinTypeId small = b.add_bin_type(100, 100);
  b.set_bin_type_copies(small, 2);
  b.set_bin_type_copies_min(small, 2);
  b.set_bin_type_cost(small, 1e6);  // dear: only its minimum makes it come first
  // A 100 x 100 bin holds four of these squares, so the two required small bins take eight and a
  // big bin takes the last four. One big bin has room for sixteen and could hold the whole order,
  // so small bins appear only because of their minimum.
  b.set_item_type_copies(b.add_item_type(square(50), {}), 12);
  const Instance inst = b.build();
  SvcParameters p;
  p.maximum_number_of_iterations = 2;
  std::vector<bool> flags;
  p.price_report = [&](const Solution&, const std::vector<double>& prices, bool completed) {
    flags.push_back(completed);
    for (double price : prices) EXPECT_TRUE(std::isfinite(price) && price > 0);
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  const Solution& best = out.pool.best();
  EXPECT_TRUE(best.feasible());
  EXPECT_EQ(best.number_of_items(), 12);
  ASSERT_FALSE(best.bins().empty());
  EXPECT_EQ(best.bins()[0].bin_type, small);
  // The two equal small bins form one entry with two copies, not two entries.
  EXPECT_EQ(best.bins()[0].copies, 2);
  EXPECT_EQ(best.bin_copies(small), 2);
  EXPECT_EQ(out.number_of_iterations, 2u);
  // One report per iteration, each marked completed.
  EXPECT_EQ(flags, (std::vector<bool>{true, true}));
}

TEST(KitIrregularSvc, VariableSizedCandidatesSolvedOnThreadsGiveTheSameLayouts) {
  InstanceBuilder b;
  b.set_objective(Objective::VariableSizedBinPacking);
  // Cost per unit of area differs between the types: 0.9, 0.75 and about 0.89.
  const std::tuple<Length, Length, double> types[] = {{100, 100, 9000}, {200, 100, 15000}, {120, 150, 16000}};
  for (const auto& [w, h, cost] : types) {
    const BinTypeId t = b.add_bin_type(w, h);
    b.set_bin_type_copies(t, 3);
    b.set_bin_type_cost(t, cost);
  }
  // The parts cover 7 * 2500 + 4 * 1200 = 22300, more than the largest bin's 20000, so a layout
  // needs at least two bins.
  b.set_item_type_copies(b.add_item_type(square(50), {}), 7);
  b.set_item_type_copies(b.add_item_type({{0, 0}, {60, 0}, {0, 40}}, {}), 4);
  const Instance inst = b.build();
  // Index 0 holds the serial run, index 1 the parallel one.
  std::vector<std::vector<std::vector<double>>> prices(2);
  std::vector<std::vector<std::pair<BinTypeId, std::int64_t>>> bins(2);
  for (const bool parallel : {false, true}) {
    SvcParameters p;
    p.maximum_number_of_iterations = 3;
    p.parallel_sheet_types = parallel;
    p.price_report = [&](const Solution&, const std::vector<double>& reported, bool) {
      prices[parallel ? 1 : 0].push_back(reported);
    };
    const SvcOutput out = sequential_value_correction(inst, fill, p);
    EXPECT_TRUE(out.pool.best().feasible()) << parallel;
    for (const SolutionBin& bin : out.pool.best().bins()) bins[parallel ? 1 : 0].emplace_back(bin.bin_type, bin.copies);
  }
  EXPECT_EQ(bins[0], bins[1]);
  EXPECT_EQ(prices[0], prices[1]);
  // Two empty price lists would also compare equal, so at least one report is required.
  EXPECT_FALSE(prices[0].empty());
}

TEST(KitIrregularSvc, FixedItemsCountAsPlacedAndStayInTheirBin) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  const BinTypeId fixed_bin = b.add_bin_type(100, 100);
  b.set_bin_type_copies_min(fixed_bin, 1);
  const BinTypeId plain = b.add_bin_type(100, 100);
  b.set_bin_type_copies(plain, 2);
  const ItemTypeId sq = b.add_item_type(square(50), {Rotation{0, false}, Rotation{90, false}});
  // The fixed copy is one of these six. It covers the upper right quarter of its bin, three more
  // squares fill that bin, and the last two go to the plain one.
  b.set_item_type_copies(sq, 6);
  // The fixed square turned by 90 degrees spans [-50, 0] in x: its reference
  // point sits at the far corner.
  b.add_fixed_item(fixed_bin, FixedItem{sq, Point{100, 50}, Rotation{90, false}});
  const Instance inst = b.build();
  SvcParameters p;
  p.maximum_number_of_iterations = 1;
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  const Solution& best = out.pool.best();
  EXPECT_TRUE(best.feasible());
  EXPECT_EQ(best.number_of_items(), 6);
  ASSERT_EQ(best.bins().size(), 2u);
  EXPECT_EQ(best.bins()[0].bin_type, fixed_bin);
  EXPECT_EQ(best.bins()[0].items.size(), 4u);
  // The fixed square is recognised by its exact position and angle, at whatever index it is
  // listed.
  bool kept = false;
  for (const SolutionItem& it : best.bins()[0].items)
    kept = kept || (it.x == 100 && it.y == 50 && it.rotation.angle == 90);
  EXPECT_TRUE(kept);
  EXPECT_EQ(best.bins()[1].items.size(), 2u);
}

}  // namespace
}  // namespace kit::irregular

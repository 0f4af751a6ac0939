// The tight packer: perfect tilings of pieces cut from whole sheets are
// found again, orders that cannot fit are refused, and the node limit ends
// the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "packing_kit/tight_fill.hpp"

namespace kit::rect {
namespace {

// The pieces of `sheets` W x H sheets, each cut by random guillotine cuts of
// its largest piece into `pieces` pieces.
std::vector<std::pair<Length, Length>> cut(Length w, Length h, int sheets, int pieces, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::pair<Length, Length>> out;
  for (int s = 0; s < sheets; ++s) {
    std::vector<std::pair<Length, Length>> parts{{w, h}};
    while (static_cast<int>(parts.size()) < pieces) {
      std::sort(parts.begin(), parts.end(), [](auto a, auto b) { return a.first * a.second < b.first * b.second; });
      auto [pw, ph] = parts.back();
      parts.pop_back();
      if (pw >= ph) {
        const Length c = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(pw - 3));
        parts.push_back({c, ph});
        parts.push_back({pw - c, ph});
      } else {
        const Length c = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(ph - 3));
        parts.push_back({pw, c});
        parts.push_back({pw, ph - c});
      }
    }
    out.insert(out.end(), parts.begin(), parts.end());
  }
  return out;
}

Instance instance_of(Length w, Length h, std::int64_t bins, const std::vector<std::pair<Length, Length>>& pieces) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.set_bin_type_copies(b.add_bin_type(w, h), bins);
  for (const auto& [pw, ph] : pieces) b.add_item_type(pw, ph, false);
  return b.build();
}

Instance squares(std::int64_t bins, std::int64_t copies, bool oriented = false, Length w = 60, Length h = 60) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.set_bin_type_copies(b.add_bin_type(100, 100), bins);
  b.set_item_type_copies(b.add_item_type(w, h, oriented), copies);
  return b.build();
}

TEST(KitTightFill, FindsTheTilingOfCutSheetsAgain) {
  struct Case {
    int sheets;
    std::uint64_t seed;
    bool turned;  // every piece given turned by 90 degrees
  };
  for (const Case c : {Case{1, 1, false}, Case{1, 2, true}, Case{2, 3, false}, Case{2, 5, true}}) {
    auto pieces = cut(200, 120, c.sheets, 8, c.seed);
    if (c.turned)
      for (auto& [w, h] : pieces) std::swap(w, h);
    const Instance inst = instance_of(200, 120, c.sheets, pieces);
    const std::optional<Solution> out = tight_fill(inst, {});
    ASSERT_TRUE(out.has_value()) << c.sheets << " sheets, seed " << c.seed;
    EXPECT_TRUE(out->feasible());
    EXPECT_EQ(out->number_of_items(), inst.number_of_items());
    EXPECT_LE(out->number_of_bins(), c.sheets);
  }
}

TEST(KitTightFill, ASeededShapeOrderSearchesJustAsCompletely) {
  // Another first branching, the same complete search: every seed finds the
  // tiling again, and a seed that cannot fit refuses as the plain order does.
  const Instance inst = instance_of(200, 120, 2, cut(200, 120, 2, 8, 3));
  std::vector<std::vector<SolutionItem>> firsts;
  for (const std::uint64_t seed : {1u, 2u, 7u, 42u, 1000u}) {
    TightFillParameters seeded;
    seeded.order_seed = seed;
    const std::optional<Solution> out = tight_fill(inst, seeded);
    ASSERT_TRUE(out.has_value()) << "seed " << seed;
    EXPECT_TRUE(out->feasible());
    EXPECT_EQ(out->number_of_items(), inst.number_of_items());
    firsts.push_back(out->bins().front().items);
    TightFillParameters refused;
    refused.order_seed = seed;
    EXPECT_FALSE(tight_fill(squares(2, 3), refused).has_value());
  }
  // The seeds do order the shapes differently.
  EXPECT_TRUE(std::any_of(firsts.begin(), firsts.end(), [&](const auto& f) {
    return f.size() != firsts.front().size() ||
           !std::equal(f.begin(), f.end(), firsts.front().begin(), [](const SolutionItem& a, const SolutionItem& b) {
             return a.item_type == b.item_type && a.x == b.x && a.y == b.y;
           });
  }));
}

TEST(KitTightFill, WastesOnlyTheRoomTheBinsHaveToSpare) {
  // One 60 x 60 square per 100 x 100 bin: three need three bins although
  // their area would fit in two.
  EXPECT_FALSE(tight_fill(squares(2, 3), {}).has_value());
  const Instance three_bins = squares(3, 3);
  const std::optional<Solution> three = tight_fill(three_bins, {});
  ASSERT_TRUE(three.has_value());
  EXPECT_TRUE(three->feasible());
  EXPECT_EQ(three->number_of_bins(), 3);
  // More item area than bin area; a piece that fits only turned, upright and
  // free to turn.
  EXPECT_FALSE(tight_fill(squares(1, 3), {}).has_value());
  EXPECT_FALSE(tight_fill(squares(1, 1, true, 120, 50), {}).has_value());
  const Instance turnable = instance_of(200, 120, 1, {{120, 200}});
  const std::optional<Solution> turned = tight_fill(turnable, {});
  ASSERT_TRUE(turned.has_value());
  EXPECT_TRUE(turned->feasible());
  EXPECT_TRUE(turned->bins().front().items.front().rotated);
}

TEST(KitTightFill, TheNodeLimitAndTheEndCriterionEndTheSearch) {
  const Instance inst = instance_of(200, 120, 2, cut(200, 120, 2, 8, 3));
  TightFillParameters few;
  few.node_limit = 3;
  EXPECT_FALSE(tight_fill(inst, few).has_value());
  // Five sheets of pieces take far more nodes than pass between polls.
  const Instance deep = instance_of(200, 120, 5, cut(200, 120, 5, 8, 1));
  std::uint64_t polls = 0;
  TightFillParameters ended;
  ended.end = [&] { return ++polls > 0; };
  EXPECT_FALSE(tight_fill(deep, ended).has_value());
  EXPECT_EQ(polls, 1u);
  EXPECT_TRUE(tight_fill(inst, {}).has_value());
}

// Nodes over many item types with no waste to spare are costly (each sums
// the widths of every type over the gap): the end criterion is asked after
// each, and once it says stop the packer asks no more and gives nothing.
TEST(KitTightFill, CostlyNodesAskTheEndCriterionEachTime) {
  // 200 strips 10 wide of heights 1000, 1002, ..., 1398 fill a 2000 x 1199
  // bin exactly.
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.set_bin_type_copies(b.add_bin_type(2000, 1199), 1);
  for (Length i = 0; i < 200; ++i) b.add_item_type(10, 1000 + 2 * i, true);
  const Instance inst = b.build();
  std::uint64_t asked = 0;
  TightFillParameters counted;
  counted.node_limit = 50;
  counted.end = [&] { return ++asked, false; };
  EXPECT_FALSE(tight_fill(inst, counted).has_value());
  EXPECT_GE(asked, 40u);
  for (const std::uint64_t k : {1u, 3u, 20u}) {
    asked = 0;
    TightFillParameters ended;
    ended.end = [&] { return ++asked >= k; };
    EXPECT_FALSE(tight_fill(inst, ended).has_value());
    EXPECT_EQ(asked, k);
  }
}

TEST(KitTightFill, AFillTakesTheDearestItemsThatFillTheBinWithinItsWaste) {
  // One 100 x 100 bin; 50 x 100 halves (cheap or dear) and a 60 x 100 piece.
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.set_bin_type_copies(b.add_bin_type(100, 100), 1);
  const auto cheap = b.add_item_type(50, 100, true);
  b.set_item_type_copies(cheap, 2);
  b.set_item_type_profit(cheap, 1);
  const auto dear = b.add_item_type(50, 100, true);
  b.set_item_type_profit(dear, 100);
  const auto wide = b.add_item_type(60, 100, true);
  b.set_item_type_profit(wide, 1000);
  const Instance inst = b.build();
  TightFillParameters exact;
  exact.fill_waste = 0;
  const std::optional<Solution> fill = tight_fill(inst, exact);
  ASSERT_TRUE(fill.has_value());
  EXPECT_TRUE(fill->feasible());
  // The 60-wide piece leaves a 40-wide gap no piece fills: the dear half and
  // a cheap one fill the bin exactly.
  EXPECT_EQ(fill->item_copies(wide), 0);
  EXPECT_EQ(fill->item_copies(dear), 1);
  EXPECT_EQ(fill->item_copies(cheap), 1);
  // With the gap allowed as waste the dearest piece comes first.
  TightFillParameters loose;
  loose.fill_waste = 4000;
  const std::optional<Solution> wasteful = tight_fill(inst, loose);
  ASSERT_TRUE(wasteful.has_value());
  EXPECT_EQ(wasteful->item_copies(wide), 1);
}

}  // namespace
}  // namespace kit::rect

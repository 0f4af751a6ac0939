// Sequential value correction over the skyline knapsack fill: iterations,
// stops, unplaceable items, price checks and a layout at the area bound.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <stdexcept>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/rect_svc.hpp"
#include "packing_kit/skyline_scheme.hpp"
#include "packing_kit/tight_fill.hpp"

namespace kit::rect {
namespace {

// The knapsack portfolio of the native layer: guides 4 and 5 in both
// directions, at widths up to `width` (doubling, or 1 then `width`).
SolutionPool fill_at(const Instance& sub, std::uint64_t width, double growth) {
  SolutionPool pool(sub);
  for (std::uint32_t guide : {4u, 5u})
    for (int direction : {0, 1}) {
      const SkylineScheme scheme(sub, SkylineParameters{guide, direction, false, 0, 1, {}});
      tree::BeamParameters<SkylineScheme> p;
      p.maximum_size_of_the_queue = width;
      p.growth_factor = growth;
      const auto out = tree::iterative_beam_search_2(scheme, p);
      const Solution s = scheme.to_solution(out.pool.front());
      if (s.feasible()) pool.add(s, "native-one-sheet");
    }
  return pool;
}

SolutionPool fill(const Instance& sub) { return fill_at(sub, 16, 2); }

Instance order(std::int64_t sheets) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(100, 100), sheets);
  b.set_item_type_copies(b.add_item_type(50, 50, false), 8);
  b.set_item_type_copies(b.add_item_type(30, 20, false), 5);
  return b.build();
}

TEST(KitSvc, OneIterationReportsACompleteLayout) {
  const Instance inst = order(10);
  int reports = 0;
  bool last_completed = false;
  SvcParameters p;
  p.maximum_number_of_iterations = 1;
  p.price_report = [&](const Solution& layout, const std::vector<double>& prices, bool completed) {
    ++reports;
    last_completed = completed;
    EXPECT_EQ(layout.number_of_items(), inst.number_of_items());
    for (double price : prices) EXPECT_TRUE(std::isfinite(price) && price > 0);
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  EXPECT_EQ(out.number_of_iterations, 1u);
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(last_completed);
  EXPECT_TRUE(out.pool.best().feasible());
  EXPECT_EQ(out.pool.best_label(), "iteration 0");
  EXPECT_EQ(out.pool.best().number_of_bins(), 3);  // 8 × 2500 + 5 × 600 = 23,000 > 2 sheets
}

TEST(KitSvc, AStopAtOnceReportsTheEmptyLayoutWithCorrectedPrices) {
  const Instance inst = order(10);
  SvcParameters p;
  p.maximum_number_of_iterations = 5;
  p.initial_prices = std::vector<double>{7.0, 3.0};
  p.end = [] { return true; };
  std::vector<double> reported;
  bool completed = true;
  p.price_report = [&](const Solution&, const std::vector<double>& prices, bool c) {
    reported = prices;
    completed = c;
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  EXPECT_EQ(out.number_of_iterations, 0u);
  EXPECT_FALSE(completed);
  EXPECT_EQ(out.pool.best().number_of_items(), 0);
  const double L = 100.0 * 100.0;
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_DOUBLE_EQ(reported[0], 0.5 * 100 * L + 0.5 * 7.0);
  EXPECT_DOUBLE_EQ(reported[1], 0.5 * 100 * L + 0.5 * 3.0);
}

TEST(KitSvc, AnItemLargerThanTheSheetIsNeverPlacedAndItsPriceRises) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(100, 100), 3);
  b.add_item_type(150, 150, false);
  b.set_item_type_copies(b.add_item_type(40, 40, false), 4);
  const Instance inst = b.build();
  SvcParameters p;
  p.maximum_number_of_iterations = 3;
  std::vector<double> first, last;
  p.price_report = [&](const Solution& layout, const std::vector<double>& prices, bool completed) {
    EXPECT_TRUE(completed);
    EXPECT_EQ(layout.item_copies(0), 0);
    if (first.empty()) first = prices;
    last = prices;
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  EXPECT_EQ(out.number_of_iterations, 3u);
  EXPECT_GT(last[0], first[0]);
}

TEST(KitSvc, RefusesBadInitialPrices) {
  const Instance inst = order(10);
  SvcParameters p;
  p.initial_prices = std::vector<double>{1.0};
  try {
    sequential_value_correction(inst, fill, p);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid SVC initial price count");
  }
  p.initial_prices = std::vector<double>{1.0, std::nan("")};
  try {
    sequential_value_correction(inst, fill, p);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid SVC initial price");
  }
}

// Two sheet types: a 100 × 100 sheet at cost 10,000 and a 200 × 100 sheet at
// cost 15,000, so a full large sheet is worth more per unit of cost.
Instance two_sheet_types(std::int64_t large_copies, std::int64_t squares) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  const auto small = b.add_bin_type(100, 100);
  b.set_bin_type_copies(small, 4);
  b.set_bin_type_cost(small, 10000);
  const auto large = b.add_bin_type(200, 100);
  b.set_bin_type_copies(large, large_copies);
  b.set_bin_type_cost(large, 15000);
  b.set_item_type_copies(b.add_item_type(100, 100, false), squares);
  return b.build();
}

std::vector<std::int64_t> sheets_per_type(const Solution& layout) {
  std::vector<std::int64_t> used(layout.instance().number_of_bin_types(), 0);
  for (const SolutionBin& bin : layout.bins()) used[bin.bin_type] += bin.copies;
  return used;
}

TEST(KitSvc, ChoosesTheSheetTypeWorthMostPerCostWithinItsCopies) {
  const struct {
    std::int64_t large_copies;
    std::vector<std::int64_t> used;  // small, large
  } cases[] = {{2, {0, 2}}, {1, {2, 1}}};
  for (const auto& c : cases) {
    const Instance inst = two_sheet_types(c.large_copies, 4);
    SvcParameters p;
    p.maximum_number_of_iterations = 1;
    const SvcOutput out = sequential_value_correction(inst, fill, p);
    ASSERT_TRUE(out.pool.best().feasible()) << c.large_copies;
    EXPECT_EQ(sheets_per_type(out.pool.best()), c.used) << c.large_copies;
  }
}

// Every bin of a layout: type, copies and its items in order.
std::vector<std::tuple<std::size_t, std::int64_t, std::vector<std::tuple<std::size_t, Length, Length, bool>>>> bins_of(
    const Solution& layout) {
  std::vector<std::tuple<std::size_t, std::int64_t, std::vector<std::tuple<std::size_t, Length, Length, bool>>>> out;
  for (const SolutionBin& bin : layout.bins()) {
    std::vector<std::tuple<std::size_t, Length, Length, bool>> items;
    for (const SolutionItem& it : bin.items) items.emplace_back(it.item_type, it.x, it.y, it.rotated);
    out.emplace_back(bin.bin_type, bin.copies, std::move(items));
  }
  return out;
}

TEST(KitSvc, SheetTypesSolvedOnThreadsGiveTheSameLayouts) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  const std::tuple<Length, Length, double> types[] = {{100, 100, 9000}, {200, 100, 15000}, {120, 150, 16000}};
  for (const auto& [w, h, cost] : types) {
    const auto t = b.add_bin_type(w, h);
    b.set_bin_type_copies(t, 3);
    b.set_bin_type_cost(t, cost);
  }
  b.set_item_type_copies(b.add_item_type(60, 40, false), 7);
  b.set_item_type_copies(b.add_item_type(90, 30, true), 4);
  b.set_item_type_copies(b.add_item_type(50, 50, false), 3);
  const Instance inst = b.build();
  std::vector<std::vector<std::vector<double>>> prices(2);
  std::vector<SvcOutput> outs;
  for (const bool parallel : {false, true}) {
    SvcParameters p;
    p.maximum_number_of_iterations = 3;
    p.parallel_sheet_types = parallel;
    p.price_report = [&](const Solution&, const std::vector<double>& reported, bool) {
      prices[parallel ? 1 : 0].push_back(reported);
    };
    outs.push_back(sequential_value_correction(inst, fill, p));
  }
  EXPECT_EQ(bins_of(outs[0].pool.best()), bins_of(outs[1].pool.best()));
  EXPECT_EQ(outs[0].number_of_iterations, outs[1].number_of_iterations);
  EXPECT_EQ(prices[0], prices[1]);
  EXPECT_TRUE(outs[1].pool.best().feasible());
}

TEST(KitSvc, SheetTypesThatAnotherAvailableTypeDominatesAreNotSolved) {
  // Types 0 and 1 are the same 100 × 100 sheet at the same cost, type 2 is
  // wider and cheaper, type 3 larger but dearer. Only 2 and 3 are solved
  // while type 2 has copies; once it is used up, type 0 takes its place.
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  const std::pair<Length, double> types[] = {{100, 500}, {100, 500}, {150, 400}, {200, 2000}};
  for (const auto& [w, cost] : types) {
    const auto t = b.add_bin_type(w, 100);
    b.set_bin_type_copies(t, 1);
    b.set_bin_type_cost(t, cost);
  }
  b.set_item_type_copies(b.add_item_type(100, 100, false), 2);
  const Instance inst = b.build();
  std::vector<Length> solved_widths;
  const auto counting = [&](const Instance& sub) {
    solved_widths.push_back(sub.bin_type(0).width);
    return fill(sub);
  };
  SvcParameters p;
  p.maximum_number_of_iterations = 1;
  const SvcOutput out = sequential_value_correction(inst, counting, p);
  ASSERT_TRUE(out.pool.best().feasible());
  EXPECT_EQ(sheets_per_type(out.pool.best()), (std::vector<std::int64_t>{1, 0, 1, 0}));
  // First step: type 2 (one piece), type 3 (both pieces, so its leftovers
  // fill follows). Second step: types 0 and 3, each completing the layout
  // with the last piece and so each followed by its leftovers fill. Type 1
  // is never solved.
  EXPECT_EQ(solved_widths, (std::vector<Length>{150, 200, 200, 100, 100, 200, 200}));
}

TEST(KitSvc, WithSeveralSheetTypesAPassEndsWhenNothingLeftFitsAnAvailableSheet) {
  // The 150 × 150 pieces fit only the one large sheet; no empty small sheets
  // are opened for the second piece.
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(100, 100), 6);
  b.set_bin_type_copies(b.add_bin_type(200, 200), 1);
  b.set_item_type_copies(b.add_item_type(150, 150, false), 2);
  const Instance inst = b.build();
  SvcParameters p;
  p.maximum_number_of_iterations = 2;
  int completed_reports = 0;
  p.price_report = [&](const Solution& layout, const std::vector<double>&, bool completed) {
    completed_reports += completed ? 1 : 0;
    EXPECT_EQ(layout.number_of_items(), 1);
    EXPECT_EQ(sheets_per_type(layout), (std::vector<std::int64_t>{0, 1}));
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  EXPECT_EQ(out.number_of_iterations, 2u);
  EXPECT_EQ(completed_reports, 2);
}

TEST(KitSvc, ReachesTheAreaBoundOnAnExactOrder) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(120, 80), 5);
  // Two sheets' worth of a guillotine tiling of 120 × 80.
  const std::pair<Length, Length> pieces[] = {{25, 30}, {20, 50}, {30, 50}, {30, 20},
                                              {40, 20}, {35, 60}, {35, 40}, {35, 20}};
  for (auto [w, h] : pieces) b.set_item_type_copies(b.add_item_type(w, h, false), w == 25 ? 4 : 2);
  const Instance inst = b.build();
  SvcParameters p;
  p.maximum_number_of_iterations = 10;
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  EXPECT_TRUE(out.pool.best().feasible());
  EXPECT_EQ(out.pool.best().number_of_bins(), 2);
}

TEST(KitSvc, ReachesTheAreaBoundOnAThreeSheetOrder) {
  // Three 200 × 120 sheets cut into eight pieces each by guillotine cuts: the
  // bound is reached only when the first two sheets are filled without a gap,
  // which takes knapsack fills that keep the tight nodes over the dear ones.
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(200, 120), 8);
  const std::pair<Length, Length> pieces[] = {
      {3, 120},  {11, 120}, {70, 38}, {62, 44}, {62, 76}, {70, 82},  {54, 67}, {54, 53},
      {45, 14},  {75, 38},  {38, 78}, {75, 40}, {113, 42}, {45, 106}, {42, 31}, {42, 89},
      {2, 87},   {12, 87},  {74, 20}, {23, 120}, {103, 33}, {74, 100}, {43, 87}, {46, 87}};
  for (auto [w, h] : pieces) b.add_item_type(w, h, false);
  const Instance inst = b.build();
  SvcParameters p;
  p.maximum_number_of_iterations = 4;
  const SvcOutput out = sequential_value_correction(inst, [](const Instance& sub) { return fill_at(sub, 64, 64); }, p);
  EXPECT_TRUE(out.pool.best().feasible());
  EXPECT_EQ(out.pool.best().number_of_bins(), 3);
}

// Another three 200 × 120 sheets cut into eight pieces each, whose passes
// limited to three sheets at width 16 leave a piece out.
Instance three_sheet_order() {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(200, 120), 8);
  const std::pair<Length, Length> pieces[] = {
      {16, 120}, {21, 97}, {20, 120}, {107, 23}, {86, 43}, {86, 54},  {57, 90}, {57, 30},
      {106, 19}, {94, 22}, {74, 43},  {32, 101}, {94, 35}, {74, 58},  {49, 63}, {45, 63},
      {15, 103}, {108, 17}, {33, 81}, {93, 32},  {92, 39}, {59, 81},  {11, 71}, {82, 71}};
  for (auto [w, h] : pieces) b.add_item_type(w, h, false);
  return b.build();
}

TEST(KitSvc, ARefillPacksWhatALimitedPassLeftOutIntoItsEmptiestSheets) {
  const Instance inst = three_sheet_order();
  SvcParameters p;
  p.maximum_number_of_iterations = 3;
  p.refill_bins = 3;
  int refills = 0;
  p.refill_packer = [&](const Instance& sheets) {
    ++refills;
    // At most three copies of the one sheet type, holding the items' area.
    EXPECT_EQ(sheets.number_of_bin_types(), 1u);
    EXPECT_LE(sheets.bin_type(0).copies, 3);
    EXPECT_GE(sheets.bin_type(0).area() * sheets.bin_type(0).copies, sheets.total_item_area());
    return tight_fill(sheets, {});
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  EXPECT_GE(refills, 1);
  EXPECT_TRUE(out.pool.best().feasible());
  EXPECT_EQ(out.pool.best().number_of_bins(), 3);
  EXPECT_EQ(out.pool.best_label().rfind("refill iteration ", 0), 0u) << out.pool.best_label();

  // Without the refill the same passes stay a sheet above.
  SvcParameters plain;
  plain.maximum_number_of_iterations = 3;
  EXPECT_EQ(sequential_value_correction(inst, fill, plain).pool.best().number_of_bins(), 4);
}

TEST(KitSvc, PassesAtTheBoundAskForTightFillsWithinTheRoomTheyCanSpare) {
  // The exact three-sheet order: passes limited to three sheets have no room
  // to spare, so every pattern with a gap is replaced by a tight fill.
  const Instance inst = three_sheet_order();
  SvcParameters p;
  p.maximum_number_of_iterations = 3;
  p.tight_spare = 0.01;
  std::vector<double> allowed;
  p.tight_fill = [&](const Instance& sheet, double waste) {
    allowed.push_back(waste);
    EXPECT_EQ(sheet.number_of_bins(), 1u);
    TightFillParameters tight;
    tight.fill_waste = static_cast<Area>(waste);
    return tight_fill(sheet, tight);
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  ASSERT_FALSE(allowed.empty());
  for (const double waste : allowed) EXPECT_EQ(waste, 0.0);
  EXPECT_TRUE(out.pool.best().feasible());
  EXPECT_EQ(out.pool.best().number_of_bins(), 3);
  // No room to spare is allowed at all: the packer is never asked.
  p.tight_spare = -1;
  allowed.clear();
  sequential_value_correction(inst, fill, p);
  EXPECT_TRUE(allowed.empty());
}

TEST(KitSvc, ARefillThatFailsOrOverflowsChangesNothing) {
  const Instance inst = three_sheet_order();
  using Pass = std::pair<std::int64_t, std::int64_t>;  // (sheets, placed copies)
  const auto passes_of = [&](SvcParameters p) {
    std::vector<Pass> passes;
    p.maximum_number_of_iterations = 3;
    p.price_report = [&](const Solution& layout, const std::vector<double>&, bool) {
      passes.emplace_back(layout.number_of_bins(), layout.number_of_items());
    };
    const SvcOutput out = sequential_value_correction(inst, fill, p);
    passes.emplace_back(out.pool.best().number_of_bins(), out.pool.best().number_of_items());
    return passes;
  };
  const std::vector<Pass> plain = passes_of({});
  using Packer = std::function<std::optional<Solution>(const Instance&)>;
  const Packer packers[] = {
      [](const Instance&) { return std::optional<Solution>{}; },
      // Nothing placed.
      [](const Instance& sheets) { return std::optional<Solution>(Solution(sheets)); },
      // Every piece on a sheet of its own: more sheets than were emptied.
      [](const Instance& sheets) {
        Solution each(sheets);
        for (std::size_t j = 0; j < sheets.number_of_item_types(); ++j)
          for (std::int64_t c = 0; c < sheets.item_type(j).copies; ++c) each.add_item(each.add_bin(0, 1), j, 0, 0, false);
        return std::optional<Solution>(std::move(each));
      }};
  for (const Packer& packer : packers) {
    SvcParameters p;
    p.refill_bins = 3;
    p.refill_packer = packer;
    EXPECT_EQ(passes_of(p), plain);
  }
}

}  // namespace
}  // namespace kit::rect

namespace kit::rect {
namespace {

// Three 60 × 60 squares on 100 × 100 sheets: the area bound is 2 sheets, but
// every layout takes 3.
Instance three_squares() {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(100, 100), 10);
  b.set_item_type_copies(b.add_item_type(60, 60, false), 3);
  return b.build();
}

TEST(KitSvc, AfterACompleteLayoutPassesAimAtOneSheetFewer) {
  for (const bool aim : {true, false}) {
    SCOPED_TRACE(aim);
    const Instance inst = three_squares();
    std::vector<std::pair<std::int64_t, std::int64_t>> passes;  // (sheets, copies left out)
    std::vector<double> prices;
    SvcParameters p;
    p.maximum_number_of_iterations = 3;
    p.aim_below_best = aim;
    p.price_report = [&](const Solution& layout, const std::vector<double>& reported, bool completed) {
      EXPECT_TRUE(completed);
      passes.emplace_back(layout.number_of_bins(), inst.number_of_items() - layout.number_of_items());
      prices = reported;
    };
    const SvcOutput out = sequential_value_correction(inst, fill, p);
    EXPECT_EQ(out.number_of_iterations, 3u);
    EXPECT_EQ(out.pool.best().number_of_bins(), 3);  // the complete layout stays the best
    EXPECT_TRUE(out.pool.best().feasible());
    using Pass = std::pair<std::int64_t, std::int64_t>;
    if (aim) {
      EXPECT_EQ(passes, (std::vector<Pass>{{3, 0}, {2, 1}, {2, 1}}));
      // A copy left out is charged its own area, not a hundred sheets.
      ASSERT_EQ(prices.size(), 1u);
      EXPECT_LT(prices[0], 10000.0);
    } else {
      EXPECT_EQ(passes, (std::vector<Pass>{{3, 0}, {3, 0}, {3, 0}}));
    }
  }
}

TEST(KitSvc, TheRunEndsWhenTheBestReachesTheAreaBound) {
  // 8 × 2,500 + 5 × 600 = 23,000: three sheets, which the first pass uses.
  const Instance inst = order(10);
  int reports = 0;
  SvcParameters p;
  p.maximum_number_of_iterations = 6;
  p.price_report = [&](const Solution&, const std::vector<double>&, bool completed) {
    EXPECT_TRUE(completed);
    ++reports;
  };
  const SvcOutput out = sequential_value_correction(inst, fill, p);
  EXPECT_EQ(out.number_of_iterations, 1u);
  EXPECT_EQ(reports, 1);  // the layout at the bound is reported
  EXPECT_EQ(out.pool.best().number_of_bins(), 3);
}

}  // namespace
}  // namespace kit::rect

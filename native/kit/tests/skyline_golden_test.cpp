// Recorded results of the skyline scheme under the second beam search on
// fixed orders: every placement (bin, type, position, turn) in order, the
// profit, the bins, the number of expanded nodes, the beam's counters and how
// often the best node changed. The search is deterministic, so any change of
// these numbers is a change of behaviour; work on its speed (node storage,
// the beam's layers and history) must leave them exactly as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "golden_support.hpp"
#include "packing_kit/beam_search.hpp"
#include "packing_kit/skyline_scheme.hpp"

namespace kit::rect {
namespace {

using golden::Fnv;
using golden::SplitMix;

struct Order {
  Objective objective;
  Length sheet_width, sheet_height;
  std::int64_t sheets;  // copies of the sheet
  int types;
  Length lo, hi;  // item side range
  int max_copies;
  bool oriented_some;  // every third type keeps its orientation
  int profit;          // kArea, kRandomWhole, kPower or kPowerScaled
  int defects;
  std::uint64_t seed;
};

// Profits: the area; a random whole number up to three times the area; the
// area to the power 1.1 (the price the sheet search gives a part, never a
// whole number); that price scaled by a random factor between 0.8 and 1.25
// (prices after a few rounds of value correction).
constexpr int kArea = 0;
constexpr int kRandomWhole = 1;
constexpr int kPower = 2;
constexpr int kPowerScaled = 3;

double profit_of(const Order& o, Length w, Length h, SplitMix& rng) {
  const double area = static_cast<double>(w * h);
  switch (o.profit) {
    case kRandomWhole: return static_cast<double>(rng.in(1, 3 * w * h));
    case kPower: return std::pow(area, 1.1);
    case kPowerScaled: return std::pow(area, 1.1) * (0.8 + 0.45 * static_cast<double>(rng.in(0, 1000)) / 1000.0);
    default: return area;
  }
}

Instance make_instance(const Order& o) {
  SplitMix rng{o.seed};
  InstanceBuilder b;
  b.set_objective(o.objective);
  const auto bin = b.add_bin_type(o.sheet_width, o.sheet_height);
  b.set_bin_type_copies(bin, o.sheets);
  for (int d = 0; d < o.defects; ++d) {
    const Length w = rng.in(1, o.sheet_width / 6), h = rng.in(1, o.sheet_height / 6);
    b.add_defect(bin, rng.in(0, o.sheet_width - w), rng.in(0, o.sheet_height - h), w, h);
  }
  for (int t = 0; t < o.types; ++t) {
    const Length w = rng.in(o.lo, o.hi), h = rng.in(o.lo, o.hi);
    const auto it = b.add_item_type(w, h, o.oriented_some && t % 3 == 0);
    b.set_item_type_copies(it, rng.in(1, o.max_copies));
    b.set_item_type_profit(it, profit_of(o, w, h, rng));
  }
  return b.build();
}

struct Outcome {
  std::uint64_t nodes;
  std::uint64_t largest_width;
  std::uint64_t iterations;
  bool complete;
  bool budget_exhausted;
  std::uint64_t improvements;  // calls of the new-solution callback
  std::uint64_t bins;
  std::uint64_t placements;
  double profit;
  std::uint64_t fill_hash;
};

struct Run {
  std::uint32_t guide;
  int direction;
  std::uint64_t width;
  double growth;
  std::int64_t max_nodes;
  std::size_t pool;
  bool fixed;  // the first type's copy at the sheet's corner is fixed
};

// Threads: 0 leaves the search's own choice; otherwise that many, with
// every layer of more than one node built on them.
Outcome run_search(const Instance& inst, const Run& r, std::size_t threads = 0) {
  SkylineParameters sp{r.guide, r.direction, false, 0, 1, {}};
  if (r.fixed) sp.fixed_items.push_back(FixedItem{0, 0, 0, false});
  const SkylineScheme scheme(inst, std::move(sp));
  tree::BeamParameters<SkylineScheme> bp;
  bp.solution_pool_size = r.pool;
  bp.minimum_size_of_the_queue = 1;
  bp.maximum_size_of_the_queue = r.width;
  bp.growth_factor = r.growth;
  bp.maximum_number_of_nodes = r.max_nodes;
  if (threads > 0) {
    bp.threads = threads;
    bp.parallel_children = 0;
  }
  Outcome out{};
  bp.new_solution_callback = [&](const tree::BeamOutput<SkylineScheme>&) { ++out.improvements; };
  const auto beam = tree::iterative_beam_search_2(scheme, bp);
  const Solution s = scheme.to_solution(beam.pool.front());
  out.nodes = beam.number_of_nodes;
  out.largest_width = beam.maximum_size_of_the_queue;
  out.iterations = beam.iterations;
  out.complete = beam.complete;
  out.budget_exhausted = beam.budget_exhausted;
  out.bins = s.bins().size();
  out.profit = s.profit();
  Fnv f;
  for (std::size_t b = 0; b < s.bins().size(); ++b)
    for (const auto& it : s.bins()[b].items) {
      ++out.placements;
      f.mix(b);
      f.mix(it.item_type);
      f.mix_signed(it.x);
      f.mix_signed(it.y);
      f.mix(it.rotated);
    }
  out.fill_hash = f.h;
  // Every node in the pool is a valid layout.
  for (const auto& n : beam.pool) {
    Solution relaxed(inst);
    relaxed.append(scheme.to_solution(n), 1);
    EXPECT_LE(relaxed.number_of_items(), inst.number_of_items());
  }
  return out;
}

Outcome run_search(const Order& o, const Run& r, std::size_t threads = 0) {
  return run_search(make_instance(o), r, threads);
}

std::string show(const Outcome& r) {
  char text[320];
  std::snprintf(text, sizeof text, "{%lluu, %lluu, %lluu, %s, %s, %lluu, %lluu, %lluu, %.1f, 0x%016llxULL}",
                static_cast<unsigned long long>(r.nodes), static_cast<unsigned long long>(r.largest_width),
                static_cast<unsigned long long>(r.iterations), r.complete ? "true" : "false",
                r.budget_exhausted ? "true" : "false", static_cast<unsigned long long>(r.improvements),
                static_cast<unsigned long long>(r.bins), static_cast<unsigned long long>(r.placements), r.profit,
                static_cast<unsigned long long>(r.fill_hash));
  return text;
}

struct Case {
  Order order;
  Run run;
  Outcome expected;
};

constexpr Objective kKnap = Objective::Knapsack;
constexpr Objective kLeft = Objective::BinPackingWithLeftovers;
constexpr Objective kBpp = Objective::BinPacking;

// objective, sheet w, h, sheets, types, side lo, hi, copies, oriented, profit, defects, seed
// guide, direction, width, growth, node budget, pool, fixed
const std::vector<Case>& recorded_cases() {
  static const std::vector<Case> cases = {
      {{kKnap, 100, 80, 1, 6, 8, 40, 5, true, kArea, 0, 1}, {4, 0, 64, 2, -1, 1, false},
       {286u, 32u, 6u, true, false, 19u, 1u, 11u, 7156.0, 0xd2b4f82b3e26dddcULL}},
      {{kKnap, 120, 100, 1, 10, 5, 45, 4, false, kRandomWhole, 1, 2}, {5, 1, 32, 2, -1, 2, false},
       {1421u, 32u, 6u, false, false, 42u, 1u, 24u, 17915.0, 0xc651623df8428e3eULL}},
      {{kKnap, 150, 150, 1, 25, 5, 50, 3, true, kRandomWhole, 2, 3}, {8, 2, 16, 1.5, -1, 1, false},
       {1360u, 13u, 7u, false, false, 110u, 1u, 35u, 43037.0, 0xf056fa2b233417d4ULL}},
      {{kKnap, 100, 60, 1, 8, 10, 30, 6, false, kArea, 0, 4}, {9, 0, 8, 2, -1, 3, true},
       {233u, 8u, 4u, false, false, 47u, 1u, 18u, 5653.0, 0x48463ab0fe943d35ULL}},
      {{kLeft, 200, 120, 6, 12, 10, 70, 5, true, kArea, 0, 5}, {0, 2, 16, 2, -1, 1, false},
       {1064u, 16u, 5u, false, false, 57u, 3u, 36u, 51447.0, 0x5bc6bb0893aafa1eULL}},
      {{kLeft, 300, 200, 8, 30, 15, 120, 4, true, kArea, 1, 6}, {1, 0, 8, 2, -1, 1, false},
       {980u, 8u, 4u, false, false, 134u, 8u, 67u, 324745.0, 0x3a3b4f23d363d206ULL}},
      {{kLeft, 120, 80, 10, 9, 10, 60, 3, false, kArea, 0, 7}, {2, 1, 32, 2, -1, 1, false},
       {925u, 32u, 6u, false, false, 39u, 2u, 16u, 12236.0, 0x2efac3555ec81350ULL}},
      {{kLeft, 250, 250, 12, 40, 10, 90, 5, true, kArea, 0, 8}, {6, 2, 4, 2, 600, 1, false},
       {601u, 4u, 3u, false, true, 203u, 5u, 114u, 282858.0, 0x5e725e95b99cf7a1ULL}},
      {{kBpp, 180, 140, 10, 15, 20, 90, 4, true, kArea, 0, 9}, {3, 2, 16, 2, -1, 1, false},
       {1017u, 16u, 5u, false, false, 34u, 4u, 34u, 77238.0, 0xf786d6794fbbdcf5ULL}},
      {{kBpp, 160, 160, 20, 60, 5, 60, 6, true, kArea, 0, 10}, {7, 0, 4, 2, -1, 1, false},
       {1282u, 4u, 3u, false, false, 185u, 9u, 184u, 216921.0, 0xeaf4db00af06b069ULL}},
      {{kLeft, 400, 300, 6, 20, 20, 150, 8, true, kArea, 0, 11}, {0, 2, 512, 4, -1, 1, false},
       {33230u, 256u, 5u, false, false, 183u, 6u, 99u, 617175.0, 0x08c57a2fe1228702ULL}},
  };
  return cases;
}

TEST(SkylineGolden, RecordedFillsAndNodeCounts) {
  for (const Case& c : recorded_cases()) {
    const Outcome r = run_search(c.order, c.run);
    EXPECT_EQ(show(r), show(c.expected)) << "seed " << c.order.seed;
  }
}

// The sheet search's own cases: knapsack fills priced by area to the power
// 1.1 (no profit a whole number, so the knapsack bound cannot keep its sums
// exact), one of them where every copy fits and the bound is decided near a
// tie with the best fill, the first two over 120 item types (wide nodes: the
// largest placements only); and fills with leftovers over hundreds of item
// types, where equal counts reached by different paths are common.
const std::vector<Case>& sheet_price_cases() {
  static const std::vector<Case> cases = {
      {{kKnap, 1000, 700, 1, 120, 40, 300, 6, true, kPower, 0, 21}, {4, 0, 64, 64, -1, 1, false},
       {1252u, 64u, 2u, false, false, 73u, 1u, 18u, 2074305.9, 0x35811151921e17e5ULL}},
      {{kKnap, 1000, 700, 1, 120, 40, 300, 6, true, kPowerScaled, 0, 22}, {5, 1, 64, 64, -1, 1, false},
       {826u, 64u, 2u, false, false, 43u, 1u, 16u, 2107103.0, 0xd3510b30e0391a85ULL}},
      {{kKnap, 400, 400, 1, 15, 10, 50, 3, false, kPower, 0, 23}, {4, 2, 32, 2, -1, 2, false},
       {30u, 2u, 2u, true, false, 69u, 1u, 30u, 55725.9, 0xb60daf5bc26c2bcdULL}},
      {{kKnap, 250, 250, 1, 15, 15, 70, 4, false, kPower, 0, 27}, {4, 2, 32, 2, -1, 2, false},
       {2119u, 32u, 6u, false, false, 134u, 1u, 34u, 122822.8, 0x3bcdd3361cbd70daULL}},
      {{kKnap, 300, 250, 1, 40, 10, 80, 4, true, kPowerScaled, 2, 24}, {9, 0, 16, 2, -1, 1, true},
       {1994u, 16u, 5u, false, false, 122u, 1u, 64u, 129443.1, 0x6c56fbbcd738e7f4ULL}},
      {{kLeft, 1000, 800, 60, 300, 30, 400, 4, true, kArea, 0, 25}, {0, 2, 16, 4, 3000, 1, false},
       {3001u, 4u, 2u, false, true, 1452u, 45u, 762u, 34511527.0, 0x1abf2d520dc15b90ULL}},
      {{kLeft, 1000, 800, 60, 300, 30, 400, 4, true, kPower, 1, 26}, {1, 0, 64, 64, 1500, 1, false},
       {1501u, 64u, 2u, false, true, 1504u, 45u, 758u, 101043440.8, 0xd896d0499456177bULL}},
  };
  return cases;
}

TEST(SkylineGolden, RecordedFillsWithSheetPricesAndManyTypes) {
  for (const Case& c : sheet_price_cases()) {
    const Outcome r = run_search(c.order, c.run);
    EXPECT_EQ(show(r), show(c.expected)) << "seed " << c.order.seed;
  }
}

// Every recorded fill again, with every layer of more than one node built
// on one thread and on several: the same nodes, budgets, improvements and
// placements (the cases include knapsack bounds near ties, hundreds of item
// types and node budgets that stop the search inside a layer).
TEST(SkylineGolden, LayersBuiltOnSeveralThreadsGiveTheRecordedFills) {
  for (const auto* cases : {&recorded_cases(), &sheet_price_cases()})
    for (const Case& c : *cases)
      for (const std::size_t threads : {1u, 3u, 8u}) {
        const Outcome r = run_search(c.order, c.run, threads);
        EXPECT_EQ(show(r), show(c.expected)) << "seed " << c.order.seed << ", " << threads << " threads";
      }
}

// Wide fills: a one-sheet knapsack over more than 200 item types and a
// search over several sheets and more than 300, where a node with many
// types left gets children only for its largest placements, found by a walk
// over the types by decreasing area that each child resumes past the types
// its parent found no room for. Every fourth type repeats the one before it
// (sizes, orientation flag and profit), so classes of equal types have
// several members, some used up before others.
Instance make_wide_instance(const Order& o) {
  SplitMix rng{o.seed};
  InstanceBuilder b;
  b.set_objective(o.objective);
  const auto bin = b.add_bin_type(o.sheet_width, o.sheet_height);
  b.set_bin_type_copies(bin, o.sheets);
  Length w = 0, h = 0;
  double profit = 0;
  bool oriented = false;
  for (int t = 0; t < o.types; ++t) {
    if (t % 4 != 3) {
      w = rng.in(o.lo, o.hi);
      h = rng.in(o.lo, o.hi);
      oriented = o.oriented_some && t % 3 == 0;
      profit = profit_of(o, w, h, rng);
    }
    const auto it = b.add_item_type(w, h, oriented);
    b.set_item_type_copies(it, rng.in(1, o.max_copies));
    b.set_item_type_profit(it, profit);
  }
  return b.build();
}

const std::vector<Case>& wide_cases() {
  static const std::vector<Case> cases = {
      {{kKnap, 1000, 700, 1, 300, 30, 260, 3, true, kPower, 0, 31}, {4, 2, 32, 4, -1, 1, false},
       {559u, 16u, 3u, false, false, 112u, 1u, 24u, 2022999.5, 0x302f160028eff9ccULL}},
      {{kKnap, 1000, 700, 1, 300, 30, 260, 3, true, kPower, 0, 31}, {8, 1, 16, 2, -1, 1, false},
       {655u, 16u, 5u, false, false, 66u, 1u, 17u, 2064881.4, 0x8ce2e3a5e8166461ULL}},
      {{kKnap, 900, 900, 1, 320, 20, 300, 2, false, kArea, 0, 32}, {5, 0, 16, 4, -1, 2, true},
       {352u, 16u, 3u, false, false, 97u, 1u, 20u, 781724.0, 0x235ab99bc3fa967bULL}},
      {{kLeft, 1000, 800, 80, 440, 30, 400, 3, true, kArea, 0, 33}, {0, 2, 8, 2, 1500, 1, false},
       {1501u, 2u, 2u, false, true, 1533u, 58u, 901u, 44267208.0, 0xc19246544df4acc1ULL}},
  };
  return cases;
}

TEST(SkylineGolden, WideFillsGiveTheRecordedFills) {
  for (const Case& c : wide_cases()) {
    const Instance inst = make_wide_instance(c.order);
    for (const std::size_t threads : {0u, 1u, 8u}) {
      const Outcome r = run_search(inst, c.run, threads);
      EXPECT_EQ(show(r), show(c.expected)) << "seed " << c.order.seed << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace kit::rect

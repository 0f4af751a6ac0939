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
using golden::one_decimal;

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

// Each recorded figure compared on its own, so that a failure names the
// figure that moved.
void expect_recorded(const Outcome& got, const Outcome& want, const std::string& where) {
  EXPECT_EQ(got.nodes, want.nodes) << where;
  EXPECT_EQ(got.largest_width, want.largest_width) << where;
  EXPECT_EQ(got.iterations, want.iterations) << where;
  EXPECT_EQ(got.complete, want.complete) << where;
  EXPECT_EQ(got.budget_exhausted, want.budget_exhausted) << where;
  EXPECT_EQ(got.improvements, want.improvements) << where;
  EXPECT_EQ(got.bins, want.bins) << where;
  EXPECT_EQ(got.placements, want.placements) << where;
  EXPECT_EQ(one_decimal(got.profit), one_decimal(want.profit)) << where;
  EXPECT_EQ(got.fill_hash, want.fill_hash) << where << std::hex << ", fill hash 0x" << got.fill_hash;
}

struct Case {
  Order order;
  Run run;
  Outcome expected;
};

constexpr Objective kKnap = Objective::Knapsack;
constexpr Objective kLeft = Objective::BinPackingWithLeftovers;
constexpr Objective kBpp = Objective::BinPacking;

const std::vector<Case>& recorded_cases() {
  static const std::vector<Case> cases = {
      {.order = {.objective = kKnap, .sheet_width = 100, .sheet_height = 80, .sheets = 1, .types = 6, .lo = 8, .hi = 40,
                 .max_copies = 5, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 1},
       .run = {.guide = 4, .direction = 0, .width = 64, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 286, .largest_width = 32, .iterations = 6, .complete = true, .budget_exhausted = false,
                    .improvements = 19, .bins = 1, .placements = 11, .profit = 7156.0,
                    .fill_hash = 0xd2b4f82b3e26dddcULL}},
      {.order = {.objective = kKnap, .sheet_width = 120, .sheet_height = 100, .sheets = 1, .types = 10, .lo = 5,
                 .hi = 45, .max_copies = 4, .oriented_some = false, .profit = kRandomWhole, .defects = 1, .seed = 2},
       .run = {.guide = 5, .direction = 1, .width = 32, .growth = 2, .max_nodes = -1, .pool = 2, .fixed = false},
       .expected = {.nodes = 1421, .largest_width = 32, .iterations = 6, .complete = false, .budget_exhausted = false,
                    .improvements = 42, .bins = 1, .placements = 24, .profit = 17915.0,
                    .fill_hash = 0xc651623df8428e3eULL}},
      {.order = {.objective = kKnap, .sheet_width = 150, .sheet_height = 150, .sheets = 1, .types = 25, .lo = 5,
                 .hi = 50, .max_copies = 3, .oriented_some = true, .profit = kRandomWhole, .defects = 2, .seed = 3},
       .run = {.guide = 8, .direction = 2, .width = 16, .growth = 1.5, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 1360, .largest_width = 13, .iterations = 7, .complete = false, .budget_exhausted = false,
                    .improvements = 110, .bins = 1, .placements = 35, .profit = 43037.0,
                    .fill_hash = 0xf056fa2b233417d4ULL}},
      {.order = {.objective = kKnap, .sheet_width = 100, .sheet_height = 60, .sheets = 1, .types = 8, .lo = 10,
                 .hi = 30, .max_copies = 6, .oriented_some = false, .profit = kArea, .defects = 0, .seed = 4},
       .run = {.guide = 9, .direction = 0, .width = 8, .growth = 2, .max_nodes = -1, .pool = 3, .fixed = true},
       .expected = {.nodes = 233, .largest_width = 8, .iterations = 4, .complete = false, .budget_exhausted = false,
                    .improvements = 47, .bins = 1, .placements = 18, .profit = 5653.0,
                    .fill_hash = 0x48463ab0fe943d35ULL}},
      {.order = {.objective = kLeft, .sheet_width = 200, .sheet_height = 120, .sheets = 6, .types = 12, .lo = 10,
                 .hi = 70, .max_copies = 5, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 5},
       .run = {.guide = 0, .direction = 2, .width = 16, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 1064, .largest_width = 16, .iterations = 5, .complete = false, .budget_exhausted = false,
                    .improvements = 57, .bins = 3, .placements = 36, .profit = 51447.0,
                    .fill_hash = 0x5bc6bb0893aafa1eULL}},
      {.order = {.objective = kLeft, .sheet_width = 300, .sheet_height = 200, .sheets = 8, .types = 30, .lo = 15,
                 .hi = 120, .max_copies = 4, .oriented_some = true, .profit = kArea, .defects = 1, .seed = 6},
       .run = {.guide = 1, .direction = 0, .width = 8, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 980, .largest_width = 8, .iterations = 4, .complete = false, .budget_exhausted = false,
                    .improvements = 134, .bins = 8, .placements = 67, .profit = 324745.0,
                    .fill_hash = 0x3a3b4f23d363d206ULL}},
      {.order = {.objective = kLeft, .sheet_width = 120, .sheet_height = 80, .sheets = 10, .types = 9, .lo = 10,
                 .hi = 60, .max_copies = 3, .oriented_some = false, .profit = kArea, .defects = 0, .seed = 7},
       .run = {.guide = 2, .direction = 1, .width = 32, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 925, .largest_width = 32, .iterations = 6, .complete = false, .budget_exhausted = false,
                    .improvements = 39, .bins = 2, .placements = 16, .profit = 12236.0,
                    .fill_hash = 0x2efac3555ec81350ULL}},
      {.order = {.objective = kLeft, .sheet_width = 250, .sheet_height = 250, .sheets = 12, .types = 40, .lo = 10,
                 .hi = 90, .max_copies = 5, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 8},
       .run = {.guide = 6, .direction = 2, .width = 4, .growth = 2, .max_nodes = 600, .pool = 1, .fixed = false},
       .expected = {.nodes = 601, .largest_width = 4, .iterations = 3, .complete = false, .budget_exhausted = true,
                    .improvements = 203, .bins = 5, .placements = 114, .profit = 282858.0,
                    .fill_hash = 0x5e725e95b99cf7a1ULL}},
      {.order = {.objective = kBpp, .sheet_width = 180, .sheet_height = 140, .sheets = 10, .types = 15, .lo = 20,
                 .hi = 90, .max_copies = 4, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 9},
       .run = {.guide = 3, .direction = 2, .width = 16, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 1017, .largest_width = 16, .iterations = 5, .complete = false, .budget_exhausted = false,
                    .improvements = 34, .bins = 4, .placements = 34, .profit = 77238.0,
                    .fill_hash = 0xf786d6794fbbdcf5ULL}},
      {.order = {.objective = kBpp, .sheet_width = 160, .sheet_height = 160, .sheets = 20, .types = 60, .lo = 5,
                 .hi = 60, .max_copies = 6, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 10},
       .run = {.guide = 7, .direction = 0, .width = 4, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 1282, .largest_width = 4, .iterations = 3, .complete = false, .budget_exhausted = false,
                    .improvements = 185, .bins = 9, .placements = 184, .profit = 216921.0,
                    .fill_hash = 0xeaf4db00af06b069ULL}},
      {.order = {.objective = kLeft, .sheet_width = 400, .sheet_height = 300, .sheets = 6, .types = 20, .lo = 20,
                 .hi = 150, .max_copies = 8, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 11},
       .run = {.guide = 0, .direction = 2, .width = 512, .growth = 4, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 33230, .largest_width = 256, .iterations = 5, .complete = false, .budget_exhausted = false,
                    .improvements = 183, .bins = 6, .placements = 99, .profit = 617175.0,
                    .fill_hash = 0x08c57a2fe1228702ULL}},
  };
  return cases;
}

TEST(SkylineGolden, RecordedFillsAndNodeCounts) {
  for (const Case& c : recorded_cases()) {
    expect_recorded(run_search(c.order, c.run), c.expected, "seed " + std::to_string(c.order.seed));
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
      {.order = {.objective = kKnap, .sheet_width = 1000, .sheet_height = 700, .sheets = 1, .types = 120, .lo = 40,
                 .hi = 300, .max_copies = 6, .oriented_some = true, .profit = kPower, .defects = 0, .seed = 21},
       .run = {.guide = 4, .direction = 0, .width = 64, .growth = 64, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 1252, .largest_width = 64, .iterations = 2, .complete = false, .budget_exhausted = false,
                    .improvements = 73, .bins = 1, .placements = 18, .profit = 2074305.9,
                    .fill_hash = 0x35811151921e17e5ULL}},
      {.order = {.objective = kKnap, .sheet_width = 1000, .sheet_height = 700, .sheets = 1, .types = 120, .lo = 40,
                 .hi = 300, .max_copies = 6, .oriented_some = true, .profit = kPowerScaled, .defects = 0, .seed = 22},
       .run = {.guide = 5, .direction = 1, .width = 64, .growth = 64, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 826, .largest_width = 64, .iterations = 2, .complete = false, .budget_exhausted = false,
                    .improvements = 43, .bins = 1, .placements = 16, .profit = 2107103.0,
                    .fill_hash = 0xd3510b30e0391a85ULL}},
      {.order = {.objective = kKnap, .sheet_width = 400, .sheet_height = 400, .sheets = 1, .types = 15, .lo = 10,
                 .hi = 50, .max_copies = 3, .oriented_some = false, .profit = kPower, .defects = 0, .seed = 23},
       .run = {.guide = 4, .direction = 2, .width = 32, .growth = 2, .max_nodes = -1, .pool = 2, .fixed = false},
       .expected = {.nodes = 30, .largest_width = 2, .iterations = 2, .complete = true, .budget_exhausted = false,
                    .improvements = 69, .bins = 1, .placements = 30, .profit = 55725.9,
                    .fill_hash = 0xb60daf5bc26c2bcdULL}},
      {.order = {.objective = kKnap, .sheet_width = 250, .sheet_height = 250, .sheets = 1, .types = 15, .lo = 15,
                 .hi = 70, .max_copies = 4, .oriented_some = false, .profit = kPower, .defects = 0, .seed = 27},
       .run = {.guide = 4, .direction = 2, .width = 32, .growth = 2, .max_nodes = -1, .pool = 2, .fixed = false},
       .expected = {.nodes = 2119, .largest_width = 32, .iterations = 6, .complete = false, .budget_exhausted = false,
                    .improvements = 134, .bins = 1, .placements = 34, .profit = 122822.8,
                    .fill_hash = 0x3bcdd3361cbd70daULL}},
      {.order = {.objective = kKnap, .sheet_width = 300, .sheet_height = 250, .sheets = 1, .types = 40, .lo = 10,
                 .hi = 80, .max_copies = 4, .oriented_some = true, .profit = kPowerScaled, .defects = 2, .seed = 24},
       .run = {.guide = 9, .direction = 0, .width = 16, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = true},
       .expected = {.nodes = 1994, .largest_width = 16, .iterations = 5, .complete = false, .budget_exhausted = false,
                    .improvements = 122, .bins = 1, .placements = 64, .profit = 129443.1,
                    .fill_hash = 0x6c56fbbcd738e7f4ULL}},
      {.order = {.objective = kLeft, .sheet_width = 1000, .sheet_height = 800, .sheets = 60, .types = 300, .lo = 30,
                 .hi = 400, .max_copies = 4, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 25},
       .run = {.guide = 0, .direction = 2, .width = 16, .growth = 4, .max_nodes = 3000, .pool = 1, .fixed = false},
       .expected = {.nodes = 3001, .largest_width = 4, .iterations = 2, .complete = false, .budget_exhausted = true,
                    .improvements = 1452, .bins = 45, .placements = 762, .profit = 34511527.0,
                    .fill_hash = 0x1abf2d520dc15b90ULL}},
      {.order = {.objective = kLeft, .sheet_width = 1000, .sheet_height = 800, .sheets = 60, .types = 300, .lo = 30,
                 .hi = 400, .max_copies = 4, .oriented_some = true, .profit = kPower, .defects = 1, .seed = 26},
       .run = {.guide = 1, .direction = 0, .width = 64, .growth = 64, .max_nodes = 1500, .pool = 1, .fixed = false},
       .expected = {.nodes = 1501, .largest_width = 64, .iterations = 2, .complete = false, .budget_exhausted = true,
                    .improvements = 1504, .bins = 45, .placements = 758, .profit = 101043440.8,
                    .fill_hash = 0xd896d0499456177bULL}},
  };
  return cases;
}

TEST(SkylineGolden, RecordedFillsWithSheetPricesAndManyTypes) {
  for (const Case& c : sheet_price_cases()) {
    expect_recorded(run_search(c.order, c.run), c.expected, "seed " + std::to_string(c.order.seed));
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
        expect_recorded(run_search(c.order, c.run, threads), c.expected,
                        "seed " + std::to_string(c.order.seed) + ", " + std::to_string(threads) + " threads");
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
      {.order = {.objective = kKnap, .sheet_width = 1000, .sheet_height = 700, .sheets = 1, .types = 300, .lo = 30,
                 .hi = 260, .max_copies = 3, .oriented_some = true, .profit = kPower, .defects = 0, .seed = 31},
       .run = {.guide = 4, .direction = 2, .width = 32, .growth = 4, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 559, .largest_width = 16, .iterations = 3, .complete = false, .budget_exhausted = false,
                    .improvements = 112, .bins = 1, .placements = 24, .profit = 2022999.5,
                    .fill_hash = 0x302f160028eff9ccULL}},
      {.order = {.objective = kKnap, .sheet_width = 1000, .sheet_height = 700, .sheets = 1, .types = 300, .lo = 30,
                 .hi = 260, .max_copies = 3, .oriented_some = true, .profit = kPower, .defects = 0, .seed = 31},
       .run = {.guide = 8, .direction = 1, .width = 16, .growth = 2, .max_nodes = -1, .pool = 1, .fixed = false},
       .expected = {.nodes = 655, .largest_width = 16, .iterations = 5, .complete = false, .budget_exhausted = false,
                    .improvements = 66, .bins = 1, .placements = 17, .profit = 2064881.4,
                    .fill_hash = 0x8ce2e3a5e8166461ULL}},
      {.order = {.objective = kKnap, .sheet_width = 900, .sheet_height = 900, .sheets = 1, .types = 320, .lo = 20,
                 .hi = 300, .max_copies = 2, .oriented_some = false, .profit = kArea, .defects = 0, .seed = 32},
       .run = {.guide = 5, .direction = 0, .width = 16, .growth = 4, .max_nodes = -1, .pool = 2, .fixed = true},
       .expected = {.nodes = 352, .largest_width = 16, .iterations = 3, .complete = false, .budget_exhausted = false,
                    .improvements = 97, .bins = 1, .placements = 20, .profit = 781724.0,
                    .fill_hash = 0x235ab99bc3fa967bULL}},
      {.order = {.objective = kLeft, .sheet_width = 1000, .sheet_height = 800, .sheets = 80, .types = 440, .lo = 30,
                 .hi = 400, .max_copies = 3, .oriented_some = true, .profit = kArea, .defects = 0, .seed = 33},
       .run = {.guide = 0, .direction = 2, .width = 8, .growth = 2, .max_nodes = 1500, .pool = 1, .fixed = false},
       .expected = {.nodes = 1501, .largest_width = 2, .iterations = 2, .complete = false, .budget_exhausted = true,
                    .improvements = 1533, .bins = 58, .placements = 901, .profit = 44267208.0,
                    .fill_hash = 0xc19246544df4acc1ULL}},
  };
  return cases;
}

TEST(SkylineGolden, WideFillsGiveTheRecordedFills) {
  for (const Case& c : wide_cases()) {
    const Instance inst = make_wide_instance(c.order);
    for (const std::size_t threads : {0u, 1u, 8u}) {
      expect_recorded(run_search(inst, c.run, threads), c.expected,
                      "seed " + std::to_string(c.order.seed) + ", " + std::to_string(threads) + " threads");
    }
  }
}

}  // namespace
}  // namespace kit::rect

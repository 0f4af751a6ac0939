// Recorded results of the maximal-spaces search on fixed small and medium
// orders: the block library (every block, its items and their order), the
// fill (every placement in order), its profit, the number of children made
// and the beam's counters. The search is deterministic, so any change of
// these numbers is a change of behaviour; work on its speed must leave them
// exactly as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "maximal_spaces.hpp"
#include "native_search/rect_native.h"
#include "packing_kit/beam_search.hpp"
#include "packing_kit/rect_instance.hpp"
#include "../../packing_kit/tests/golden_support.hpp"

namespace native::ms {
namespace {

using kit::golden::Fnv;
using kit::golden::SplitMix;
using kit::golden::one_decimal;

// The recipe for one generated order. Its fields steer the random draws, so changing one of them,
// or the seed, gives another order and makes the recorded figures of its row void.
struct Order {
  std::int64_t sheet_width, sheet_height;
  int types;
  std::int64_t lo, hi;  // item side range
  int max_copies;
  bool rotation;
  bool area_profit;  // profit = area, else a random profit
  // With 0 defects nothing is drawn for them, and the item sizes start at the first draw of the
  // seed.
  int defects;
  std::uint64_t seed;
};

// Builds a knapsack order with one bin type from a single random stream, defects first and item
// types after them. Each draw moves the stream on, so adding, dropping or reordering draws changes
// everything generated later, and with it the recorded figures.
kit::rect::Instance make_instance(const Order& o) {
  SplitMix rng{o.seed};
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  const auto bin = b.add_bin_type(o.sheet_width, o.sheet_height);
  for (int d = 0; d < o.defects; ++d) {
    // Sides reach at most a sixth of the sheet, and the corner is drawn so that the defect stays
    // inside: on a sheet 100 wide the width is 1 to 16, and a defect 16 wide starts at 84 at the
    // latest. Integer division needs sheet sides of at least 6 to leave a range.
    const std::int64_t w = rng.in(1, o.sheet_width / 6), h = rng.in(1, o.sheet_height / 6);
    b.add_defect(bin, rng.in(0, o.sheet_width - w), rng.in(0, o.sheet_height - h), w, h);
  }
  for (int t = 0; t < o.types; ++t) {
    const std::int64_t w = rng.in(o.lo, o.hi), h = rng.in(o.lo, o.hi);
    // The last argument fixes the orientation, hence the negation of rotation.
    const auto it = b.add_item_type(w, h, !o.rotation);
    b.set_item_type_copies(it, rng.in(1, o.max_copies));
    // Only a random profit takes a draw, so switching area_profit also changes the sizes of the
    // types that follow. A 10 by 8 item is worth 80 by area, or a whole number from 1 to 240 at
    // random.
    b.set_item_type_profit(it, o.area_profit ? static_cast<double>(w * h) : static_cast<double>(rng.in(1, 3 * w * h)));
  }
  return b.build();
}

// Folds the blocks into one number in library order, so the same blocks in another order are meant
// to give another value. Changing which fields are mixed, or their sequence, makes every recorded
// library hash void.
std::uint64_t library_fingerprint(const BlockLibrary& library) {
  Fnv f;
  for (const Block& b : library) {
    f.mix_signed(b.width);
    f.mix_signed(b.height);
    f.mix_signed(b.item_area);
    // The cast would drop a fraction, but make_instance gives whole profits only, and sums of them
    // stay whole.
    f.mix_signed(static_cast<std::int64_t>(b.profit));
    f.mix(b.homogeneous);
    f.mix_signed(b.item_type);
    f.mix(b.rotated);
    // The order of the contents counts as well, so a block must list its types in the same
    // sequence on each run.
    for (const auto& [t, n] : b.contents) {
      f.mix_signed(t);
      f.mix_signed(n);
    }
    for (const BlockItem& it : b.items) {
      f.mix_signed(it.item_type);
      f.mix_signed(it.x);
      f.mix_signed(it.y);
      f.mix(it.rotated);
    }
  }
  return f.h;
}

// Serves both as the figures measured by run_search and as the recorded figures of a row, so a new
// field has to be filled in on both sides and compared in expect_recorded.
struct Outcome {
  std::uint64_t library_size;
  std::uint64_t library_hash;
  std::uint64_t nodes;
  std::uint64_t largest_width;
  bool complete;
  std::uint64_t placements;
  double profit;
  std::uint64_t fill_hash;
};

// The maximal-spaces search as the knapsack entry runs it, on a kit instance
// (so orders may carry defects).
Outcome run_search(const Order& o, std::int32_t limit, std::uint64_t width, double growth, std::int64_t max_nodes) {
  // The libraries and the reachable length tables are derived from this instance and handed to the
  // scheme together, so all three must come from the same order.
  const kit::rect::Instance inst = make_instance(o);
  const std::vector<BlockLibrary> libraries = build_block_libraries(inst, limit);
  const Scheme scheme(inst, libraries, build_reachable_length_tables(inst), Parameters{});
  kit::tree::BeamParameters<Scheme> bp;
  // The queue starts at size 1 and is multiplied by the growth factor while it stays within the
  // width. Growth 2 and width 8 reach 8, as the row of seed 2 records; growth 64 and width 4 never
  // get past 1, because 64 is over the cap, as the row of seed 5 records.
  bp.growth_factor = growth;
  bp.minimum_size_of_the_queue = 1;
  bp.maximum_size_of_the_queue = width;
  // A value of -1 sets no limit. The row of seed 7 allows 400 nodes and records 401 at queue size
  // 1, so the limit ends that search before the queue grows.
  bp.maximum_number_of_nodes = max_nodes;
  bp.global_history = true;
  const auto out = kit::tree::iterative_beam_search(scheme, bp);
  const kit::rect::Solution s = scheme.to_solution(out.pool.front());
  // The braces set the placement count to zero, which the loop below relies on when it counts up.
  Outcome r{};
  // The order has a single bin type, so the first library is the one to record.
  r.library_size = libraries[0].size();
  r.library_hash = library_fingerprint(libraries[0]);
  r.nodes = out.number_of_nodes;
  r.largest_width = out.maximum_size_of_the_queue;
  r.complete = out.complete;
  r.profit = s.profit();
  Fnv f;
  // Placements are hashed in the order the solution lists them, so the same layout built in
  // another sequence counts as a change.
  for (const auto& bin : s.bins())
    for (const auto& it : bin.items) {
      ++r.placements;
      f.mix(it.item_type);
      f.mix_signed(it.x);
      f.mix_signed(it.y);
      f.mix(it.rotated);
    }
  r.fill_hash = f.h;
  // A failed expectation does not leave the function, so the figures are still returned and
  // compared.
  EXPECT_TRUE(s.feasible());
  return r;
}

// Each recorded figure compared on its own, so that a failure names the
// figure that moved.
void expect_recorded(const Outcome& got, const Outcome& want, const std::string& where) {
  EXPECT_EQ(got.library_size, want.library_size) << where;
  // The message gives the computed hash in hexadecimal, the form used in the table, since the
  // comparison itself prints it in decimal.
  EXPECT_EQ(got.library_hash, want.library_hash) << where << std::hex << ", library hash 0x" << got.library_hash;
  EXPECT_EQ(got.nodes, want.nodes) << where;
  EXPECT_EQ(got.largest_width, want.largest_width) << where;
  EXPECT_EQ(got.complete, want.complete) << where;
  EXPECT_EQ(got.placements, want.placements) << where;
  // Profits are compared in their one_decimal form rather than as raw doubles.
  EXPECT_EQ(one_decimal(got.profit), one_decimal(want.profit)) << where;
  EXPECT_EQ(got.fill_hash, want.fill_hash) << where << std::hex << ", fill hash 0x" << got.fill_hash;
}

// One row: the order, the settings of the search and the figures it must give. Here limit caps the
// block library, with -1 for no cap, and width caps the queue.
struct Case {
  Order order;
  std::int32_t limit;
  std::uint64_t width;
  double growth;
  std::int64_t max_nodes;
  Outcome expected;
};

// The rows mix capped and complete libraries, fixed and turning items, area and random profits,
// and sheets with and without defects. In the first row the library ends at 11 blocks, far below
// its limit of 1000, and the search is complete; with seed 3 the limit of 200 is reached exactly.
TEST(MaximalSpacesGolden, RecordedLibrariesFillsAndNodeCounts) {
  // Designated initializers must follow the order in which the fields are declared, so moving a
  // field in Order, Outcome or Case means moving it in every row.
  const Case cases[] = {
      {.order = {.sheet_width = 60, .sheet_height = 40, .types = 3, .lo = 5, .hi = 20, .max_copies = 6,
                 .rotation = true, .area_profit = true, .defects = 0, .seed = 1},
       .limit = 1000, .width = 16, .growth = 16, .max_nodes = -1,
       .expected = {.library_size = 11, .library_hash = 0x0036a20c35fff727ULL, .nodes = 100, .largest_width = 16,
                    .complete = true, .placements = 5, .profit = 844.0, .fill_hash = 0x65e43b160708f644ULL}},
      {.order = {.sheet_width = 60, .sheet_height = 40, .types = 3, .lo = 5, .hi = 20, .max_copies = 6,
                 .rotation = false, .area_profit = true, .defects = 0, .seed = 2},
       .limit = -1, .width = 8, .growth = 2, .max_nodes = -1,
       .expected = {.library_size = 29, .library_hash = 0x9c424f228ea69586ULL, .nodes = 302, .largest_width = 8,
                    .complete = false, .placements = 12, .profit = 1388.0, .fill_hash = 0x92e54ada621963dfULL}},
      {.order = {.sheet_width = 100, .sheet_height = 100, .types = 6, .lo = 8, .hi = 30, .max_copies = 4,
                 .rotation = true, .area_profit = false, .defects = 0, .seed = 3},
       .limit = 200, .width = 8, .growth = 2, .max_nodes = -1,
       .expected = {.library_size = 200, .library_hash = 0x4140aad22be32e18ULL, .nodes = 1111, .largest_width = 8,
                    .complete = false, .placements = 10, .profit = 9191.0, .fill_hash = 0x581d08d44e84916cULL}},
      {.order = {.sheet_width = 100, .sheet_height = 100, .types = 8, .lo = 5, .hi = 25, .max_copies = 3,
                 .rotation = true, .area_profit = true, .defects = 2, .seed = 4},
       .limit = 300, .width = 4, .growth = 4, .max_nodes = -1,
       .expected = {.library_size = 300, .library_hash = 0x1f1219598681283dULL, .nodes = 1134, .largest_width = 4,
                    .complete = false, .placements = 17, .profit = 3301.0, .fill_hash = 0xf2982d02b7622cedULL}},
      {.order = {.sheet_width = 120, .sheet_height = 80, .types = 12, .lo = 3, .hi = 20, .max_copies = 2,
                 .rotation = false, .area_profit = true, .defects = 0, .seed = 5},
       .limit = 500, .width = 4, .growth = 64, .max_nodes = -1,
       .expected = {.library_size = 500, .library_hash = 0x7f8a13aef9bf14d8ULL, .nodes = 508, .largest_width = 1,
                    .complete = false, .placements = 19, .profit = 3722.0, .fill_hash = 0xd5e5df0f7e19897cULL}},
      {.order = {.sheet_width = 150, .sheet_height = 150, .types = 20, .lo = 5, .hi = 40, .max_copies = 2,
                 .rotation = true, .area_profit = true, .defects = 0, .seed = 6},
       .limit = 1000, .width = 4, .growth = 4, .max_nodes = -1,
       .expected = {.library_size = 1000, .library_hash = 0xd2d596c7d40389d0ULL, .nodes = 4610, .largest_width = 4,
                    .complete = false, .placements = 30, .profit = 13555.0, .fill_hash = 0x490577b461a349ebULL}},
      {.order = {.sheet_width = 150, .sheet_height = 150, .types = 20, .lo = 5, .hi = 40, .max_copies = 2,
                 .rotation = true, .area_profit = false, .defects = 1, .seed = 7},
       .limit = 2000, .width = 2, .growth = 2, .max_nodes = 400,
       .expected = {.library_size = 2000, .library_hash = 0x87fa8b873598164aULL, .nodes = 401, .largest_width = 1,
                    .complete = false, .placements = 29, .profit = 23955.0, .fill_hash = 0x234c19b2c1872e0bULL}},
      {.order = {.sheet_width = 200, .sheet_height = 100, .types = 30, .lo = 10, .hi = 35, .max_copies = 2,
                 .rotation = true, .area_profit = true, .defects = 0, .seed = 8},
       .limit = 1500, .width = 3, .growth = 3, .max_nodes = -1,
       .expected = {.library_size = 1500, .library_hash = 0xb4166590f06fa904ULL, .nodes = 18740, .largest_width = 3,
                    .complete = false, .placements = 36, .profit = 19970.0, .fill_hash = 0x4f5ab3251a355217ULL}},
      {.order = {.sheet_width = 300, .sheet_height = 300, .types = 40, .lo = 1, .hi = 100, .max_copies = 2,
                 .rotation = false, .area_profit = true, .defects = 0, .seed = 9},
       .limit = 800, .width = 2, .growth = 2, .max_nodes = -1,
       .expected = {.library_size = 800, .library_hash = 0x190928739e16a8c2ULL, .nodes = 4480, .largest_width = 2,
                    .complete = false, .placements = 30, .profit = 89392.0, .fill_hash = 0xe91a56b3a5034df8ULL}},
      {.order = {.sheet_width = 90, .sheet_height = 90, .types = 4, .lo = 10, .hi = 30, .max_copies = 5,
                 .rotation = true, .area_profit = true, .defects = 3, .seed = 10},
       .limit = 5, .width = 4, .growth = 2, .max_nodes = -1,
       .expected = {.library_size = 5, .library_hash = 0xfd4c3efbae18a140ULL, .nodes = 185, .largest_width = 4,
                    .complete = false, .placements = 9, .profit = 4258.0, .fill_hash = 0xea16229c952b8efbULL}},
  };
  // The seed names the row in a failure message, so each row needs a seed of its own. The checks
  // do not abort, and the remaining rows still run after a mismatch.
  for (const Case& c : cases) {
    expect_recorded(run_search(c.order, c.limit, c.width, c.growth, c.max_nodes), c.expected,
                    "seed " + std::to_string(c.order.seed));
  }
}

}  // namespace
}  // namespace native::ms

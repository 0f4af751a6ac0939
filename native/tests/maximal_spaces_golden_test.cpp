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
#include "../kit/tests/golden_support.hpp"

namespace native::ms {
namespace {

using kit::golden::Fnv;
using kit::golden::SplitMix;

// Draws pseudo-random knapsack orders from a seed, runs the maximal-spaces beam search on them and
// compares a short record of each run with a stored one. make_instance turns an Order into an
// instance, run_search builds the libraries and the scheme, searches and condenses the result into
// an Outcome, and show writes the new and the stored Outcome as text for the comparison. The
// number of random draws is part of the stored data: an extra draw shifts the values that follow
// it from the same seed.
struct Order {
  std::int64_t sheet_width, sheet_height;
  int types;
  std::int64_t lo, hi;  // item side range
  int max_copies;
  bool rotation;
  bool area_profit;  // profit = area, else a random profit
  int defects;
  std::uint64_t seed;
};

kit::rect::Instance make_instance(const Order& o) {
  SplitMix rng{o.seed};
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  const auto bin = b.add_bin_type(o.sheet_width, o.sheet_height);
  for (int d = 0; d < o.defects; ++d) {
    // Each side is at most a sixth of the sheet's, so 150 gives 1 to 25; a sheet side below 6
    // would leave an empty range. The declaration draws w before h.
    const std::int64_t w = rng.in(1, o.sheet_width / 6), h = rng.in(1, o.sheet_height / 6);
    // The upper bounds subtract the defect's own size, which keeps it wholly inside the sheet.
    b.add_defect(bin, rng.in(0, o.sheet_width - w), rng.in(0, o.sheet_height - h), w, h);
  }
  for (int t = 0; t < o.types; ++t) {
    const std::int64_t w = rng.in(o.lo, o.hi), h = rng.in(o.lo, o.hi);
    const auto it = b.add_item_type(w, h, !o.rotation);
    b.set_item_type_copies(it, rng.in(1, o.max_copies));
    // The area case makes no draw here, so flipping area_profit also changes the items drawn after
    // this one. Both cases give whole numbers.
    b.set_item_type_profit(it, o.area_profit ? static_cast<double>(w * h) : static_cast<double>(rng.in(1, 3 * w * h)));
  }
  return b.build();
}

std::uint64_t library_fingerprint(const BlockLibrary& library) {
  Fnv f;
  for (const Block& b : library) {
    f.mix_signed(b.width);
    f.mix_signed(b.height);
    f.mix_signed(b.item_area);
    // The cast drops any fraction; the item profits from make_instance are whole numbers.
    f.mix_signed(static_cast<std::int64_t>(b.profit));
    f.mix(b.homogeneous);
    f.mix_signed(b.item_type);
    f.mix(b.rotated);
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

// The field order has two users: the table of cases initialises by position, and show prints in
// the same order.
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
  const kit::rect::Instance inst = make_instance(o);
  const std::vector<BlockLibrary> libraries = build_block_libraries(inst, limit);
  const Scheme scheme(inst, libraries, build_reachable_length_tables(inst), Parameters{});
  kit::tree::BeamParameters<Scheme> bp;
  bp.growth_factor = growth;
  // The queue width starts at 1 and is capped at width. In the table, growth 16 with cap 16
  // records a widest queue of 16, while growth 64 with cap 4 records 1, 64 being beyond the cap.
  bp.minimum_size_of_the_queue = 1;
  bp.maximum_size_of_the_queue = width;
  // The count can end just past the limit: the case with 400 records 401 nodes.
  bp.maximum_number_of_nodes = max_nodes;
  bp.global_history = true;
  const auto out = kit::tree::iterative_beam_search(scheme, bp);
  const kit::rect::Solution s = scheme.to_solution(out.pool.front());
  // Value initialisation zeroes placements, which the loop below only increments.
  Outcome r{};
  r.library_size = libraries[0].size();
  r.library_hash = library_fingerprint(libraries[0]);
  r.nodes = out.number_of_nodes;
  r.largest_width = out.maximum_size_of_the_queue;
  r.complete = out.complete;
  r.profit = s.profit();
  Fnv f;
  for (const auto& bin : s.bins())
    for (const auto& it : bin.items) {
      ++r.placements;
      f.mix(it.item_type);
      f.mix_signed(it.x);
      f.mix_signed(it.y);
      f.mix(it.rotated);
    }
  r.fill_hash = f.h;
  // A failed check does not stop the run, so the Outcome is still returned and compared.
  EXPECT_TRUE(s.feasible());
  return r;
}

std::string show(const Outcome& r) {
  char text[256];
  // The text has the form of the table's initialisers. Hashes are padded to 16 hex digits, and
  // profit is rounded to one decimal, so a smaller difference does not show.
  std::snprintf(text, sizeof text, "{%lluu, 0x%016llxULL, %lluu, %lluu, %s, %lluu, %.1f, 0x%016llxULL}",
                static_cast<unsigned long long>(r.library_size), static_cast<unsigned long long>(r.library_hash),
                static_cast<unsigned long long>(r.nodes), static_cast<unsigned long long>(r.largest_width),
                r.complete ? "true" : "false", static_cast<unsigned long long>(r.placements), r.profit,
                static_cast<unsigned long long>(r.fill_hash));
  return text;
}

struct Case {
  Order order;
  std::int32_t limit;
  std::uint64_t width;
  double growth;
  std::int64_t max_nodes;
  Outcome expected;
};

TEST(MaximalSpacesGolden, RecordedLibrariesFillsAndNodeCounts) {
  // sheet w, h, types, side lo, hi, copies, rotation, area profit, defects, seed
  const Case cases[] = {
      {{60, 40, 3, 5, 20, 6, true, true, 0, 1}, 1000, 16, 16, -1,
       {11u, 0x0036a20c35fff727ULL, 100u, 16u, true, 5u, 844.0, 0x65e43b160708f644ULL}},
      {{60, 40, 3, 5, 20, 6, false, true, 0, 2}, -1, 8, 2, -1,
       {29u, 0x9c424f228ea69586ULL, 302u, 8u, false, 12u, 1388.0, 0x92e54ada621963dfULL}},
      {{100, 100, 6, 8, 30, 4, true, false, 0, 3}, 200, 8, 2, -1,
       {200u, 0x4140aad22be32e18ULL, 1111u, 8u, false, 10u, 9191.0, 0x581d08d44e84916cULL}},
      {{100, 100, 8, 5, 25, 3, true, true, 2, 4}, 300, 4, 4, -1,
       {300u, 0x1f1219598681283dULL, 1134u, 4u, false, 17u, 3301.0, 0xf2982d02b7622cedULL}},
      {{120, 80, 12, 3, 20, 2, false, true, 0, 5}, 500, 4, 64, -1,
       {500u, 0x7f8a13aef9bf14d8ULL, 508u, 1u, false, 19u, 3722.0, 0xd5e5df0f7e19897cULL}},
      {{150, 150, 20, 5, 40, 2, true, true, 0, 6}, 1000, 4, 4, -1,
       {1000u, 0xd2d596c7d40389d0ULL, 4610u, 4u, false, 30u, 13555.0, 0x490577b461a349ebULL}},
      {{150, 150, 20, 5, 40, 2, true, false, 1, 7}, 2000, 2, 2, 400,
       {2000u, 0x87fa8b873598164aULL, 401u, 1u, false, 29u, 23955.0, 0x234c19b2c1872e0bULL}},
      {{200, 100, 30, 10, 35, 2, true, true, 0, 8}, 1500, 3, 3, -1,
       {1500u, 0xb4166590f06fa904ULL, 18740u, 3u, false, 36u, 19970.0, 0x4f5ab3251a355217ULL}},
      {{300, 300, 40, 1, 100, 2, false, true, 0, 9}, 800, 2, 2, -1,
       {800u, 0x190928739e16a8c2ULL, 4480u, 2u, false, 30u, 89392.0, 0xe91a56b3a5034df8ULL}},
      {{90, 90, 4, 10, 30, 5, true, true, 3, 10}, 5, 4, 2, -1,
       {5u, 0xfd4c3efbae18a140ULL, 185u, 4u, false, 9u, 4258.0, 0xea16229c952b8efbULL}},
  };
  // The seeds differ from row to row, so the message identifies the failing one, and a mismatch
  // does not keep later rows from running.
  for (const Case& c : cases) {
    const Outcome r = run_search(c.order, c.limit, c.width, c.growth, c.max_nodes);
    EXPECT_EQ(show(r), show(c.expected)) << "seed " << c.order.seed;
  }
}

}  // namespace
}  // namespace native::ms

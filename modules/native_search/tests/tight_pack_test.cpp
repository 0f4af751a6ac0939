// The tight packing entry: every packing it returns is a valid packing of
// every copy on the sheet as given (the transposed runs mapped back), short
// runs restarted find packings one run of the same nodes misses, and bad
// requests and stops give their answers. The overlap packing entry: valid
// packings, the same with runs on threads, and its bad requests and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "native_search/rect_native.h"

namespace {

// Pieces of `sheets` w x h sheets cut by random guillotine cuts of the
// largest piece; every other piece is given turned, every third may not turn.
std::vector<NativeRectItem> cut_pieces(int64_t w, int64_t h, int sheets, int pieces, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<NativeRectItem> out;
  for (int s = 0; s < sheets; ++s) {
    std::vector<std::pair<int64_t, int64_t>> parts{{w, h}};
    while (static_cast<int>(parts.size()) < pieces) {
      std::sort(parts.begin(), parts.end(), [](auto a, auto b) { return a.first * a.second < b.first * b.second; });
      auto [pw, ph] = parts.back();
      parts.pop_back();
      const bool across = pw >= ph;
      const int64_t side = across ? pw : ph;
      const int64_t c = 1 + static_cast<int64_t>(rng() % static_cast<std::uint64_t>(side - 1));
      parts.push_back(across ? std::pair{c, ph} : std::pair{pw, c});
      parts.push_back(across ? std::pair{pw - c, ph} : std::pair{pw, ph - c});
    }
    for (auto [pw, ph] : parts) {
      const int32_t fixed = out.size() % 3 == 0 ? 1 : 0;
      if (out.size() % 2 == 1 && fixed == 0) std::swap(pw, ph);
      out.push_back(NativeRectItem{pw, ph, 1, fixed, 1.0});
    }
  }
  return out;
}

struct Packed {
  std::vector<NativeRectPlacement> placements;
  bool ok = false;  // the entry answered
};

// Both packing entries take the same arguments (nodes or moves per run).
using PackEntry = decltype(&rp_tight_pack);

Packed pack(int64_t w, int64_t h, int32_t sheets, const std::vector<NativeRectItem>& items, uint64_t nodes,
            uint64_t restarts, native_stop_fn stop = nullptr, uint32_t threads = 1, PackEntry entry = rp_tight_pack) {
  Packed out;
  NativeRectResult* result = entry(w, h, sheets, items.data(), items.size(), nodes, restarts, threads, stop, nullptr);
  if (result == nullptr) return out;
  out.ok = true;
  out.placements.resize(pattern_set_count(result));
  EXPECT_EQ(copy_pattern_set(result, out.placements.data(), out.placements.size()), 0);
  free_pattern_set(result);
  return out;
}

// Every copy once, inside its sheet, turned only when allowed, no overlap.
::testing::AssertionResult valid_packing(int64_t w, int64_t h, int32_t sheets, const std::vector<NativeRectItem>& items,
                                         const std::vector<NativeRectPlacement>& placements) {
  std::vector<int32_t> count(items.size(), 0);
  struct Box {
    uint32_t bin;
    int64_t x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  for (const NativeRectPlacement& p : placements) {
    if (p.item_type < 0 || static_cast<std::size_t>(p.item_type) >= items.size())
      return ::testing::AssertionFailure() << "unknown item";
    const NativeRectItem& it = items[static_cast<std::size_t>(p.item_type)];
    ++count[static_cast<std::size_t>(p.item_type)];
    if (p.rotated != 0 && it.fixed_orientation != 0) return ::testing::AssertionFailure() << "a fixed item turned";
    const int64_t pw = p.rotated != 0 ? it.height : it.width;
    const int64_t ph = p.rotated != 0 ? it.width : it.height;
    if (p.bin >= static_cast<uint32_t>(sheets) || p.x < 0 || p.y < 0 || p.x + pw > w || p.y + ph > h)
      return ::testing::AssertionFailure() << "item " << p.item_type << " outside its sheet";
    boxes.push_back(Box{p.bin, p.x, p.y, p.x + pw, p.y + ph});
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    if (count[i] != items[i].copies) return ::testing::AssertionFailure() << "item " << i << " placed " << count[i];
  for (std::size_t a = 0; a < boxes.size(); ++a)
    for (std::size_t b = a + 1; b < boxes.size(); ++b)
      if (boxes[a].bin == boxes[b].bin && boxes[a].x0 < boxes[b].x1 && boxes[b].x0 < boxes[a].x1 &&
          boxes[a].y0 < boxes[b].y1 && boxes[b].y0 < boxes[a].y1)
        return ::testing::AssertionFailure() << "overlap in sheet " << boxes[a].bin;
  return ::testing::AssertionSuccess();
}

// The same placements in the same order.
::testing::AssertionResult same_placements(const Packed& a, const Packed& b) {
  if (a.placements.size() != b.placements.size()) return ::testing::AssertionFailure() << "placement counts differ";
  for (std::size_t i = 0; i < a.placements.size(); ++i) {
    const NativeRectPlacement& p = a.placements[i];
    const NativeRectPlacement& q = b.placements[i];
    if (!(p.bin == q.bin && p.item_type == q.item_type && p.x == q.x && p.y == q.y && p.rotated == q.rotated))
      return ::testing::AssertionFailure() << "placement " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

TEST(RectNativeTightPack, RestartedRunsGiveValidPackingsOfEveryCopy) {
  // Non-square sheets, so that a transposed run mapped back wrongly leaves
  // its sheet. Count the orders only a second or later run packs.
  int packed = 0;
  int later_only = 0;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    const int sheets = 1 + static_cast<int>(seed % 3);
    const std::vector<NativeRectItem> items = cut_pieces(90, 50, sheets, 12, seed);
    const Packed first = pack(90, 50, sheets, items, 300, 1);
    const Packed restarted = pack(90, 50, sheets, items, 300, 24);
    ASSERT_TRUE(first.ok && restarted.ok) << rect_native_last_error();
    // Five runs at once find the very packing of the runs one by one.
    const Packed batched = pack(90, 50, sheets, items, 300, 24, nullptr, 5);
    ASSERT_TRUE(batched.ok);
    EXPECT_TRUE(same_placements(batched, restarted)) << "seed " << seed;
    if (!first.placements.empty()) {
      EXPECT_TRUE(valid_packing(90, 50, sheets, items, first.placements)) << seed;
    }
    if (restarted.placements.empty()) continue;
    EXPECT_TRUE(valid_packing(90, 50, sheets, items, restarted.placements)) << "seed " << seed;
    ++packed;
    if (first.placements.empty()) ++later_only;
  }
  EXPECT_GE(packed, 8);
  EXPECT_GE(later_only, 3);
}

bool stop_before_any_run(void*) { return true; }

TEST(RectNativeTightPack, RefusesBadRequestsAndStops) {
  const std::vector<NativeRectItem> items{{50, 50, 4, 0, 1.0}};
  EXPECT_EQ(rp_tight_pack(100, 100, 1, items.data(), items.size(), 0, 4, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(rect_native_last_error()), "invalid tight packing request");
  const std::vector<NativeRectItem> bad{{50, 0, 4, 0, 1.0}};
  EXPECT_EQ(rp_tight_pack(100, 100, 1, bad.data(), bad.size(), 100, 4, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(pack(100, 100, 1, items, 1000, 4).placements.size(), 4u);
  // Room for four of the five copies only; a stop before the first run.
  const Packed short_of_room = pack(100, 100, 1, {{50, 50, 5, 0, 1.0}}, 1000, 4);
  EXPECT_TRUE(short_of_room.ok);
  EXPECT_TRUE(short_of_room.placements.empty());
  const Packed stopped = pack(100, 100, 1, items, 1000, 4, stop_before_any_run);
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.placements.empty());
}

TEST(RectNativeOverlapPack, GivesValidPackingsTheSameOnThreads) {
  int packed = 0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    const int sheets = 2 + static_cast<int>(seed % 2);
    // Pieces of whole sheets, packed with a little room to spare.
    const std::vector<NativeRectItem> items = cut_pieces(90, 50, sheets, 10, seed);
    const Packed alone = pack(92, 52, sheets, items, 4000, 4, nullptr, 1, rp_overlap_pack);
    const Packed threaded = pack(92, 52, sheets, items, 4000, 4, nullptr, 3, rp_overlap_pack);
    ASSERT_TRUE(alone.ok && threaded.ok) << rect_native_last_error();
    EXPECT_TRUE(same_placements(alone, threaded)) << "seed " << seed;
    if (alone.placements.empty()) continue;
    EXPECT_TRUE(valid_packing(92, 52, sheets, items, alone.placements)) << "seed " << seed;
    ++packed;
  }
  EXPECT_GE(packed, 4);
}

TEST(RectNativeOverlapPack, RefusesBadRequestsAndStops) {
  const std::vector<NativeRectItem> items{{50, 50, 4, 0, 1.0}};
  EXPECT_EQ(rp_overlap_pack(100, 100, 1, items.data(), items.size(), 0, 4, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(rect_native_last_error()), "invalid overlap packing request");
  const std::vector<NativeRectItem> bad{{50, 0, 4, 0, 1.0}};
  EXPECT_EQ(rp_overlap_pack(100, 100, 1, bad.data(), bad.size(), 100, 4, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(pack(100, 100, 1, items, 1000, 4, nullptr, 1, rp_overlap_pack).placements.size(), 4u);
  const Packed short_of_room = pack(100, 100, 1, {{50, 50, 5, 0, 1.0}}, 1000, 4, nullptr, 1, rp_overlap_pack);
  EXPECT_TRUE(short_of_room.ok);
  EXPECT_TRUE(short_of_room.placements.empty());
  const Packed stopped = pack(100, 100, 1, items, 1000, 4, stop_before_any_run, 1, rp_overlap_pack);
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.placements.empty());
}

}  // namespace

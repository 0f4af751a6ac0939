// The overlap-repairing packer: it finds layouts in fewer bins than first
// fit needs (a pinwheel, parts cut from whole sheets), turns parts where
// only that fits, its layouts never overlap or leave the bin, equal seeds repeat, and
// it refuses orders that cannot fit and stops on its budget or when asked.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "packing_kit/overlap_pack.hpp"

namespace kit::rect {
namespace {

struct OverlapPart {
  Length w, h;
  bool oriented;
  std::int64_t copies = 1;
};

Instance overlap_instance(Length w, Length h, std::int64_t bins, const std::vector<OverlapPart>& parts) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.set_bin_type_copies(b.add_bin_type(w, h), bins);
  for (const OverlapPart& p : parts) b.set_item_type_copies(b.add_item_type(p.w, p.h, p.oriented), p.copies);
  return b.build();
}

// Every copy placed once, inside its bin, no two overlapping, at most the
// instance's bins used.
void expect_overlap_free(const Instance& inst, const Solution& s) {
  ASSERT_LE(s.number_of_bins(), static_cast<std::int64_t>(inst.number_of_bins()));
  std::vector<std::int64_t> placed(inst.number_of_item_types(), 0);
  const BinType& bin = inst.bin_type(0);
  for (std::size_t b = 0; b < s.bins().size(); ++b) {
    const auto& items = s.bins()[b].items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ItemType& t = inst.item_type(items[i].item_type);
      const Length w = items[i].rotated ? t.height : t.width;
      const Length h = items[i].rotated ? t.width : t.height;
      if (t.oriented) {
        EXPECT_FALSE(items[i].rotated);
      }
      EXPECT_GE(items[i].x, 0);
      EXPECT_GE(items[i].y, 0);
      EXPECT_LE(items[i].x + w, bin.width);
      EXPECT_LE(items[i].y + h, bin.height);
      ++placed[items[i].item_type];
      for (std::size_t j = i + 1; j < items.size(); ++j) {
        const ItemType& u = inst.item_type(items[j].item_type);
        const Length uw = items[j].rotated ? u.height : u.width;
        const Length uh = items[j].rotated ? u.width : u.height;
        const bool apart = items[i].x + w <= items[j].x || items[j].x + uw <= items[i].x ||
                           items[i].y + h <= items[j].y || items[j].y + uh <= items[i].y;
        EXPECT_TRUE(apart) << "bin " << b << " items " << i << " and " << j;
      }
    }
  }
  for (std::size_t t = 0; t < placed.size(); ++t) EXPECT_EQ(placed[t], inst.item_type(t).copies) << "type " << t;
}

TEST(KitOverlapPack, FindsLayoutsFirstFitMisses) {
  struct Case {
    const char* name;
    Length w, h;
    std::int64_t bins;
    std::vector<OverlapPart> parts;
  };
  const std::vector<Case> cases{
      // Four 6 x 4 parts around a 2 x 2 one tile the sheet only as a
      // pinwheel; first fit stacks two and needs a second sheet.
      {"pinwheel", 10, 10, 1, {{6, 4, true, 2}, {4, 6, true, 2}, {2, 2, true, 1}}},
      // A 10 x 6 sheet holds a 6 x 10 part only turned, and a 6 x 4 part
      // beside a 6 x 6 one only turned too.
      {"turned", 10, 6, 2, {{6, 10, false, 1}, {6, 6, true, 1}, {6, 4, false, 1}}},
  };
  for (const Case& c : cases) {
    const Instance inst = overlap_instance(c.w, c.h, c.bins, c.parts);
    const std::optional<Solution> s = overlap_pack(inst, OverlapPackParameters{});
    ASSERT_TRUE(s) << c.name;
    expect_overlap_free(inst, *s);
  }
}

// Random parts cut from whole sheets by guillotine cuts: the packer finds a
// layout in as many sheets again.
TEST(KitOverlapPack, RepacksCutSheetsIntoAsManySheets) {
  std::mt19937_64 rng(7);
  std::vector<OverlapPart> parts;
  const int sheets = 3;
  for (int s = 0; s < sheets; ++s) {
    std::vector<std::pair<Length, Length>> pieces{{40, 40}};
    while (pieces.size() < 8) {
      std::sort(pieces.begin(), pieces.end(), [](auto a, auto b) { return a.first * a.second < b.first * b.second; });
      auto [pw, ph] = pieces.back();
      pieces.pop_back();
      const bool across = pw >= ph;
      const Length side = across ? pw : ph;
      const Length c = 3 + static_cast<Length>(rng() % static_cast<std::uint64_t>(side - 5));
      if (across) {
        pieces.push_back({c, ph});
        pieces.push_back({pw - c, ph});
      } else {
        pieces.push_back({pw, c});
        pieces.push_back({pw, ph - c});
      }
    }
    for (const auto& [pw, ph] : pieces) parts.push_back({pw, ph, true});
  }
  // Some slack: 10 % more sheet than parts.
  const Instance inst = overlap_instance(42, 42, sheets, parts);
  const std::optional<Solution> s = overlap_pack(inst, OverlapPackParameters{});
  ASSERT_TRUE(s);
  expect_overlap_free(inst, *s);
}

TEST(KitOverlapPack, EqualSeedsGiveEqualLayouts) {
  std::mt19937_64 rng(3);
  std::vector<OverlapPart> parts;
  for (int i = 0; i < 30; ++i)
    parts.push_back({static_cast<Length>(5 + rng() % 30), static_cast<Length>(5 + rng() % 30), (i % 3) == 0});
  const Instance inst = overlap_instance(60, 60, 6, parts);
  const auto placements = [&](std::uint64_t seed) {
    OverlapPackParameters p;
    p.seed = seed;
    const std::optional<Solution> s = overlap_pack(inst, p);
    std::vector<std::tuple<std::size_t, ItemTypeId, Length, Length, bool>> out;
    if (!s) return out;
    expect_overlap_free(inst, *s);
    for (std::size_t b = 0; b < s->bins().size(); ++b)
      for (const SolutionItem& it : s->bins()[b].items) out.emplace_back(b, it.item_type, it.x, it.y, it.rotated);
    return out;
  };
  const auto first = placements(5);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, placements(5));
}

TEST(KitOverlapPack, RefusesWhatCannotFitAndStopsWhenTold) {
  // More part area than the sheets hold.
  EXPECT_FALSE(overlap_pack(overlap_instance(10, 10, 1, {{6, 6, true, 3}}), OverlapPackParameters{}));
  // A part that fits no sheet in any orientation.
  EXPECT_FALSE(overlap_pack(overlap_instance(10, 10, 2, {{11, 2, false, 1}}), OverlapPackParameters{}));
  // The pinwheel needs moves: none allowed, or stopped at the first poll.
  const Instance pinwheel = overlap_instance(10, 10, 1, {{6, 4, true, 2}, {4, 6, true, 2}, {2, 2, true, 1}});
  OverlapPackParameters none;
  none.move_limit = 0;
  EXPECT_FALSE(overlap_pack(pinwheel, none));
  OverlapPackParameters told;
  told.end = [] { return true; };
  EXPECT_FALSE(overlap_pack(pinwheel, told));
}

}  // namespace
}  // namespace kit::rect

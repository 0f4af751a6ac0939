// The sheet fit index: its answers against a plain scan of every point, and
// decodes that use it against decodes that try every open sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "decoder_test_support.hpp"
#include "sheet_fit_index.hpp"

namespace nesting {
namespace {

using namespace testing_support;
using detail::FitPoint;
using detail::SheetFitIndex;

// Checks the sheet fit index and its two helpers against answers found by brute force. The index
// test changes one sheet per step, keeps the same points in a plain table, and puts each query to
// both. The last test works a level higher: it runs whole decodes with and without the index on
// the same program, stock order and directives and expects equal results. Fixed seeds make the
// random sequences repeat from run to run.
TEST(FitIndex, MaximalPointsDropDominatedAndRepeatedOnes) {
  // {4, 5} and {5, 4} fall to {5, 5}, {1, 9} falls to {3, 9}, and the second {10, 2} is a repeat.
  // What stays runs by falling width and rising height.
  std::vector<FitPoint> points = {{5, 5}, {10, 2}, {4, 5}, {10, 2}, {3, 9}, {5, 4}, {1, 9}};
  detail::keep_maximal_points(points);
  EXPECT_EQ(points, (std::vector<FitPoint>{{10, 2}, {5, 5}, {3, 9}}));
}

TEST(FitIndex, AnswersLikeAScanOfEveryPoint) {
  std::mt19937_64 rng(11);
  SheetFitIndex index;
  std::vector<std::vector<FitPoint>> truth(40);
  for (int step = 0; step < 3000; ++step) {
    const auto sheet = static_cast<std::uint32_t>(rng() % truth.size());
    std::vector<FitPoint> points(rng() % 6);
    for (FitPoint& p : points) p = FitPoint{rng() % 50, rng() % 50};
    // The new points replace the sheet's old ones, in the table and in the index alike. A stale
    // point left in the index would show up as an extra sheet in a later query.
    truth[sheet] = points;
    index.set_sheet(sheet, points);
    const std::uint64_t pw = rng() % 55;
    const std::uint64_t ph = rng() % 55;
    std::vector<std::uint32_t> got;
    index.sheets_taking(pw, ph, got);
    // Only the set of sheets is compared, so the index may name them in any order and name one
    // more than once.
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    std::vector<std::uint32_t> expected;
    for (std::uint32_t s = 0; s < truth.size(); ++s) {
      if (std::any_of(truth[s].begin(), truth[s].end(),
                      [&](const FitPoint& p) { return p.width >= pw && p.height >= ph; })) {
        expected.push_back(s);
      }
    }
    ASSERT_EQ(got, expected) << "step " << step << " query " << pw << " x " << ph;
    std::optional<std::uint64_t> tallest;
    for (const auto& points : truth) {
      for (const FitPoint& p : points) {
        if (p.width >= pw) tallest = std::max(tallest.value_or(0), p.height);
      }
    }
    ASSERT_EQ(index.tallest_from(pw), tallest) << "step " << step << " width " << pw;
    std::optional<std::uint64_t> narrowest;
    for (const auto& points : truth) {
      for (const FitPoint& p : points) {
        if (p.width >= pw && p.height >= ph) narrowest = std::min(narrowest.value_or(p.width), p.width);
      }
    }
    ASSERT_EQ(index.narrowest_taking(pw, ph), narrowest) << "step " << step;
    // With a width limit the check runs one way: each reported sheet must hold a point inside the
    // limit, but a sheet left out is not noticed.
    const std::uint64_t max_width = pw + rng() % 10;
    got.clear();
    index.sheets_taking(pw, ph, got, max_width);
    for (const std::uint32_t s : got) {
      EXPECT_TRUE(std::any_of(truth[s].begin(), truth[s].end(), [&](const FitPoint& p) {
        return p.width >= pw && p.width <= max_width && p.height >= ph;
      }));
    }
  }
}

TEST(FitIndex, NeededSizesKeepExactlyThePointsThatTakeSomeSize) {
  std::mt19937_64 rng(5);
  detail::NeededSizes needed;
  EXPECT_TRUE(needed.useful(FitPoint{0, 0}));  // nothing assigned: every point counts
  for (int round = 0; round < 200; ++round) {
    std::vector<FitPoint> sizes(rng() % 8);
    for (FitPoint& s : sizes) s = FitPoint{1 + rng() % 30, 1 + rng() % 30};
    // An empty list assigned here means that no point is useful. That differs from the state
    // before the first assign, where even {0, 0} counts.
    needed.assign(sizes);
    for (int q = 0; q < 50; ++q) {
      const FitPoint p{rng() % 35, rng() % 35};
      const bool takes_one = std::any_of(sizes.begin(), sizes.end(), [&](const FitPoint& s) {
        return p.width >= s.width && p.height >= s.height;
      });
      ASSERT_EQ(needed.useful(p), takes_one) << "round " << round << " point " << p.width << " x " << p.height;
    }
  }
  needed.keep_all();
  EXPECT_TRUE(needed.useful(FitPoint{0, 0}));
}

TEST(FitIndex, DecodesAsIfEveryOpenSheetWereTried) {
  std::mt19937_64 rng(2024);
  int decoded = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const NestingProjectWire proj = random_project(rng);
    const std::vector<PartInstance> instances = expand_part_instances(proj);
    std::vector<ProgramEntry> program;
    for (const PartInstance& inst : instances) program.push_back(ProgramEntry{inst, inst.rotation_allowed && rng() % 2});
    std::shuffle(program.begin(), program.end(), rng);
    StockOrder order(proj.stock.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    DirectiveMap directives;
    for (const PartInstance& inst : instances) {
      switch (rng() % 8) {
        case 0: directives[inst.id] = PreferSheet{rng() % 6}; break;
        case 1: directives[inst.id] = TargetPosition{rng() % 4, rng() % 3 * 50, rng() % 3 * 40}; break;
        // The neighbour is drawn from all instances, so it can be the part itself or one that
        // comes later in the program.
        case 2:
          directives[inst.id] = AdjacentTo{instances[rng() % instances.size()].id,
                                           static_cast<AdjacencySide>(rng() % 4)};
          break;
        default: break;
      }
    }
    if (trial % 3 == 0) directives.clear();
    for (DecoderKind kind : {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft, DecoderKind::GuillotineBssf}) {
      const DecodeResult plain =
          decode_rectangles_ordered_with_fit_index_from(proj, kind, program, order, directives, SIZE_MAX);
      // The two calls differ in the last argument alone: SIZE_MAX keeps the plain scan, 0 brings
      // the index in from the start. Failed decodes are compared as well.
      const DecodeResult indexed = decode_rectangles_ordered_with_fit_index_from(proj, kind, program, order, directives, 0);
      ASSERT_EQ(indexed, plain) << "trial " << trial << " " << decoder_id(kind);
      if (plain) ++decoded;
    }
  }
  EXPECT_GT(decoded, 200);  // most random orders decode, so placements were compared
}

}  // namespace
}  // namespace nesting

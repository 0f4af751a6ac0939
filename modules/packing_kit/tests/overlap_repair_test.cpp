// The overlap-repairing search in three dimensions: pieces cut from whole
// bins, offered in every orientation, are packed into as many bins again,
// inside the bins and without overlap, each in one of its own shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "packing_kit/overlap_repair.hpp"

namespace kit::overlap {
namespace {

TEST(KitOverlapRepair, RepacksCutBinsInThreeDimensions) {
  std::mt19937_64 rng(11);
  const Length side = 20;
  const std::size_t bins = 3;
  std::vector<Piece<3>> pieces;
  for (std::size_t b = 0; b < bins; ++b) {
    std::vector<Sides<3>> parts{{side, side, side}};
    while (parts.size() < 6) {
      std::sort(parts.begin(), parts.end(), [](const Sides<3>& a, const Sides<3>& c) {
        return a[0] * a[1] * a[2] < c[0] * c[1] * c[2];
      });
      Sides<3> p = parts.back();
      parts.pop_back();
      const std::size_t axis = static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
      const Length cut = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(p[axis] - 3));
      Sides<3> q = p;
      p[axis] = cut;
      q[axis] -= cut;
      parts.push_back(p);
      parts.push_back(q);
    }
    // Each piece offered in its six orientations (distinct sizes once),
    // the first a turned one, so that the packing must turn some back.
    for (const Sides<3>& p : parts) {
      Piece<3> piece;
      Sides<3> turned = p;
      std::sort(turned.begin(), turned.end());
      do {
        if (std::find(piece.shapes.begin(), piece.shapes.end(), turned) == piece.shapes.end())
          piece.shapes.push_back(turned);
      } while (std::next_permutation(turned.begin(), turned.end()));
      pieces.push_back(piece);
    }
  }
  const Sides<3> bin{side + 1, side + 1, side + 1};
  const auto spots = repair_pack<3>(bin, pieces, bins, RepairParameters{});
  ASSERT_TRUE(spots);
  ASSERT_EQ(spots->size(), pieces.size());
  for (std::size_t i = 0; i < spots->size(); ++i) {
    const Spot<3>& s = (*spots)[i];
    ASSERT_LT(s.bin, bins);
    ASSERT_LT(s.shape, pieces[i].shapes.size());
    const Sides<3>& l = pieces[i].shapes[s.shape];
    for (std::size_t d = 0; d < 3; ++d) {
      EXPECT_GE(s.at[d], 0);
      EXPECT_LE(s.at[d] + l[d], bin[d]);
    }
    for (std::size_t j = i + 1; j < spots->size(); ++j) {
      const Spot<3>& t = (*spots)[j];
      if (t.bin != s.bin) continue;
      const Sides<3>& m = pieces[j].shapes[t.shape];
      bool apart = false;
      for (std::size_t d = 0; d < 3; ++d) apart = apart || s.at[d] + l[d] <= t.at[d] || t.at[d] + m[d] <= s.at[d];
      EXPECT_TRUE(apart) << "pieces " << i << " and " << j;
    }
  }
  // Fewer bins than the pieces' volume needs, or a side too long for the
  // search's arithmetic: refused at once.
  EXPECT_FALSE(repair_pack<3>(Sides<3>{side, side, side}, pieces, bins - 1, RepairParameters{}));
  const std::vector<Piece<3>> too_long{{{{kLargestSide + 1, 1, 1}}}};
  EXPECT_FALSE(repair_pack<3>(Sides<3>{side, side, side}, too_long, 1, RepairParameters{}));
}

}  // namespace
}  // namespace kit::overlap

// The maximal-spaces block library against a plain build of it: grids
// ranked by density, then extraction with every extracted block paired with
// every library block in turn, tested and made one pair at a time. The fast
// build must give the same blocks in the same order, field for field, on
// random orders and limits (no limit, none, limits small enough that the
// ranking fills, libraries longer than one stretch of the pairing filter).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>
#include <set>
#include <string>
#include <vector>

#include "maximal_spaces.hpp"
#include "packing_kit/rect_instance.hpp"
#include "../../packing_kit/tests/golden_support.hpp"

namespace native::ms {
namespace {

using Contents = std::vector<std::pair<std::int32_t, std::int32_t>>;

double plain_density(const Block& b) { return b.profit / static_cast<double>(b.width * b.height); }

// a ranks below b: one-copy blocks on top, then by density, then fewer items.
bool plain_below(const Block& a, const Block& b) {
  if ((a.item_count == 1) != (b.item_count == 1)) return b.item_count == 1;
  if (plain_density(a) != plain_density(b)) return plain_density(a) < plain_density(b);
  return a.item_count > b.item_count;
}

struct PlainLess {
  bool operator()(const Block& a, const Block& b) const { return plain_below(a, b); }
};

struct PlainRanking {
  std::multiset<Block, PlainLess> ranked;
  std::set<std::tuple<Length, Length, Contents>> keys;
  std::int64_t limit;

  bool full() const { return limit != -1 && static_cast<std::int64_t>(ranked.size()) >= limit; }
  // Ranks a block unless its key is known; the lowest leaves when over the limit.
  void add(Block b) {
    if (!keys.insert({b.width, b.height, b.contents}).second) return;
    ranked.insert(std::move(b));
    if (limit != -1 && static_cast<std::int64_t>(ranked.size()) > limit) {
      keys.erase({ranked.begin()->width, ranked.begin()->height, ranked.begin()->contents});
      ranked.erase(ranked.begin());
    }
  }
};

BlockLibrary plain_library(const kit::rect::Instance& inst, std::int64_t limit) {
  if (limit < -1 || limit == 0) return {};
  const auto& bin = inst.bin_type(0);
  PlainRanking r{{}, {}, limit};
  for (std::size_t t = 0; t < inst.number_of_item_types(); ++t) {
    const auto& it = inst.item_type(t);
    for (int o = 0; o < (it.oriented ? 1 : 2); ++o) {
      const Length xs = o == 0 ? it.width : it.height, ys = o == 0 ? it.height : it.width;
      for (std::int64_t nx = 1; nx * xs <= bin.width && nx <= it.copies; ++nx) {
        for (std::int64_t ny = 1; ny * ys <= bin.height && nx * ny <= it.copies; ++ny) {
          Block b;
          b.width = nx * xs;
          b.height = ny * ys;
          b.item_area = it.width * it.height * nx * ny;
          b.profit = it.profit * static_cast<double>(nx * ny);
          b.weight = it.weight * static_cast<double>(nx * ny);
          b.homogeneous = true;
          b.item_type = static_cast<std::int32_t>(t);
          b.rotated = o == 1;
          b.contents = {{static_cast<std::int32_t>(t), static_cast<std::int32_t>(nx * ny)}};
          b.item_count = static_cast<std::int32_t>(nx * ny);
          for (std::int64_t i = 0; i < nx; ++i)
            for (std::int64_t j = 0; j < ny; ++j)
              b.items.push_back(BlockItem{static_cast<std::int32_t>(t), i * xs, j * ys, o == 1});
          if (b.weight > bin.maximum_weight) continue;
          // A grid below a full ranking's lowest block would leave at once.
          if (r.full() && plain_below(b, *r.ranked.begin())) continue;
          r.add(std::move(b));
        }
      }
    }
  }
  BlockLibrary library;
  while (!r.ranked.empty() && (limit == -1 || static_cast<std::int64_t>(library.size()) < limit)) {
    Block B = *std::prev(r.ranked.end());
    r.ranked.erase(std::prev(r.ranked.end()));
    if (inst.number_of_item_types() <= 3 && B.item_area != B.width * B.height) continue;
    for (std::size_t q = 0; q < library.size(); ++q) {
      const Block& Q = library[q];
      if (B.homogeneous && Q.homogeneous && B.item_type == Q.item_type && B.rotated == Q.rotated) continue;
      for (int dir = 0; dir < 2; ++dir) {
        Block c;
        c.width = dir == 0 ? Q.width + B.width : std::max(Q.width, B.width);
        c.height = dir == 0 ? std::max(Q.height, B.height) : Q.height + B.height;
        c.profit = B.profit + Q.profit;
        c.weight = B.weight + Q.weight;
        c.item_area = B.item_area + Q.item_area;
        c.item_count = B.item_count + Q.item_count;
        if (c.weight > bin.maximum_weight || c.width > bin.width || c.height > bin.height) continue;
        if (r.full() && !plain_below(*r.ranked.begin(), c)) continue;
        std::map<std::int32_t, std::int32_t> merged;
        for (const auto& [t, n] : B.contents) merged[t] += n;
        for (const auto& [t, n] : Q.contents) merged[t] += n;
        bool too_many = false;
        for (const auto& [t, n] : merged) {
          too_many = too_many || n > inst.item_type(static_cast<std::size_t>(t)).copies;
          c.contents.emplace_back(t, n);
        }
        if (too_many) continue;
        c.items = B.items;
        for (BlockItem it : Q.items) {
          (dir == 0 ? it.x : it.y) += dir == 0 ? B.width : B.height;
          c.items.push_back(it);
        }
        r.add(std::move(c));
      }
    }
    library.push_back(std::move(B));
  }
  return library;
}

// Every bit of a double.
std::string exact(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

std::string describe(const Block& b) {
  std::string s = std::to_string(b.width) + "x" + std::to_string(b.height) + " n" + std::to_string(b.item_count) +
                  " p" + exact(b.profit) + " a" + std::to_string(b.item_area) + " w" + exact(b.weight) +
                  (b.homogeneous ? " grid t" + std::to_string(b.item_type) + (b.rotated ? "r" : "") : "") + " {";
  for (const auto& [t, n] : b.contents) s += std::to_string(t) + ":" + std::to_string(n) + " ";
  s += "} [";
  for (const BlockItem& it : b.items)
    s += std::to_string(it.item_type) + "@" + std::to_string(it.x) + "," + std::to_string(it.y) + (it.rotated ? "r " : " ");
  return s + "]";
}

// Random one-bin orders: few types (the rule that drops blocks with gaps) or
// many, repeated sides and profits of equal density (ties in the ranking),
// fixed and turning items, few copies (pairs over them are refused).
enum class Shape { Fine, Coarse, Strips };

// Fine items are up to a third of the bin's sides; coarse ones a quarter to
// a half, so few blocks fit and a build without a limit stays small; strips
// are as tall as the bin, fixed, so no block has gaps. Flat orders price
// every item at its area: blocks without gaps tie on density, so with strips
// every pair meets the ranking's threshold exactly and the counts decide.
kit::rect::Instance random_order(kit::golden::SplitMix& rng, std::int64_t types, Length side, Shape shape,
                                 bool flat) {
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  const Length bw = rng.in(side / 2, side), bh = rng.in(side / 2, side);
  b.add_bin_type(bw, bh);
  std::vector<std::pair<Length, Length>> sides;
  for (std::int64_t t = 0; t < types; ++t) {
    if (!sides.empty() && rng.in(0, 3) == 0) {
      sides.push_back(sides[static_cast<std::size_t>(rng.in(0, static_cast<std::int64_t>(sides.size()) - 1))]);
    } else {
      const bool coarse = shape == Shape::Coarse;
      sides.emplace_back(coarse ? rng.in(bw / 4, bw / 2) : rng.in(3, bw / 3),
                         shape == Shape::Strips ? bh : coarse ? rng.in(bh / 4, bh / 2) : rng.in(3, bh / 3));
    }
    const auto [w, h] = sides.back();
    const auto id = b.add_item_type(w, h, shape == Shape::Strips || rng.in(0, 2) == 0);
    b.set_item_type_copies(id, rng.in(1, 8));
    const std::int64_t kind = flat ? 0 : rng.in(0, 2);
    b.set_item_type_profit(id, kind == 0   ? static_cast<double>(w * h)
                               : kind == 1 ? static_cast<double>(w * h) * 1.5
                                           : static_cast<double>(rng.in(1, 3 * w * h)) / 7.0);
  }
  return b.build();
}

TEST(BlockLibrary, MatchesThePlainBuildBlockByBlock) {
  struct Row {
    std::int64_t orders, min_types, max_types;
    Length side;
    Shape shape;
    bool flat;
    std::vector<std::int32_t> limits;
  };
  const Row rows[] = {
      // few types (blocks with gaps dropped), no limit
      {60, 1, 3, 60, Shape::Coarse, false, {-1, 0, -3, 1, 2, 5, 30}},
      {60, 4, 8, 60, Shape::Coarse, false, {1, 3, 10, 50}},
      // small limits: the ranking is full early
      {60, 1, 3, 80, Shape::Fine, false, {1, 4, 30, 200}},
      {60, 4, 12, 80, Shape::Fine, false, {1, 3, 10, 40, 200}},
      // ties on density, at the threshold with strips
      {30, 1, 3, 80, Shape::Fine, true, {2, 5, 20, 100}},
      {30, 4, 12, 80, Shape::Fine, true, {5, 20, 100}},
      {30, 2, 6, 200, Shape::Strips, true, {3, 10, 40, 150}},
      // many types, and libraries over several stretches of the pairing filter
      {30, 10, 40, 300, Shape::Fine, false, {100, 400, 1500}},
      {4, 60, 120, 1000, Shape::Fine, false, {2500}},
  };
  kit::golden::SplitMix rng{20261216};
  int compared = 0;
  for (const Row& row : rows) {
    for (std::int64_t order = 0; order < row.orders; ++order) {
      const kit::rect::Instance inst = random_order(rng, rng.in(row.min_types, row.max_types), row.side, row.shape, row.flat);
      for (const std::int32_t limit : row.limits) {
        SCOPED_TRACE("types " + std::to_string(inst.number_of_item_types()) + " limit " + std::to_string(limit));
        const BlockLibrary plain = plain_library(inst, limit);
        const BlockLibrary fast = build_block_library(inst, 0, limit);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(describe(fast[i]), describe(plain[i])) << "block " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace native::ms

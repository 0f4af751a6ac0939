// The block library of the maximal-spaces search: homogeneous grids first,
// ranked by profit density with one-copy blocks on top, then extraction of
// the best blocks with pairs of blocks built as they are extracted, all
// bounded by the block limit and ended early when the caller asks to stop.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "maximal_spaces.hpp"

namespace native::ms {
namespace {

struct Key {
  Length width = 0, height = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> contents;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::uint64_t seed = 0;
    auto mix = [&](std::uint64_t v) { seed ^= v + 0x9e3779b9ULL + (seed << 6) + (seed >> 2); };
    mix(static_cast<std::uint64_t>(k.width));
    mix(static_cast<std::uint64_t>(k.height));
    for (const auto& [t, n] : k.contents) {
      mix(static_cast<std::uint64_t>(t));
      mix(static_cast<std::uint64_t>(n));
    }
    return static_cast<std::size_t>(seed);
  }
};

Key key_of(const Block& b) { return Key{b.width, b.height, b.contents}; }

double density(const Block& b) { return b.profit / static_cast<double>(b.width * b.height); }

// a ranks below a block of b_count items, b_profit and b_width × b_height.
bool ranks_below(const Block& a, std::int32_t b_count, double b_profit, Length b_width, Length b_height) {
  const bool a_single = a.item_count == 1;
  const bool b_single = b_count == 1;
  if (a_single != b_single) return b_single;
  const double da = density(a), db = b_profit / static_cast<double>(b_width * b_height);
  if (da != db) return da < db;
  return a.item_count > b_count;
}

// a ranks below b.
bool ranks_below(const Block& a, const Block& b) { return ranks_below(a, b.item_count, b.profit, b.width, b.height); }

struct RankLess {
  bool operator()(const Block& a, const Block& b) const { return ranks_below(a, b); }
};

using Ranked = std::multiset<Block, RankLess>;
using Keys = std::unordered_set<Key, KeyHash>;

void rank_block(Ranked& ranked, Keys& keys, Block block, std::int64_t limit) {
  ranked.insert(std::move(block));
  if (limit != -1 && static_cast<std::int64_t>(ranked.size()) > limit) {
    keys.erase(key_of(*ranked.begin()));
    ranked.erase(ranked.begin());
  }
}

}  // namespace

BlockLibrary build_block_library(const kit::rect::Instance& inst, std::size_t bin_type, std::int32_t limit32,
                                 const BuildStop& stop) {
  const std::int64_t limit = limit32;
  // Asked once per grid row count, per extracted block and per 16 pairs: a
  // clock read is nothing beside the blocks made in between.
  const auto stopped = [&stop] { return stop && stop(); };
  const auto& bin = inst.bin_type(bin_type);
  const Length W = bin.width, H = bin.height;
  Ranked ranked;
  Keys keys;

  // Homogeneous grids.
  for (std::size_t t = 0; t < inst.number_of_item_types(); ++t) {
    const auto& it = inst.item_type(t);
    const std::int64_t c = it.copies;
    if (c <= 0) continue;
    for (int o = 0; o < (it.oriented ? 1 : 2); ++o) {
      const Length xs = o == 0 ? it.width : it.height;
      const Length ys = o == 0 ? it.height : it.width;
      const std::int64_t nmax = std::min<std::int64_t>(W / xs, c);
      if (nmax < 1) continue;
      for (std::int64_t nx = 1; nx <= nmax; ++nx) {
        if (stopped()) return {};
        const std::int64_t nymax = std::min<std::int64_t>(H / ys, c / nx);
        for (std::int64_t ny = 1; ny <= nymax; ++ny) {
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
          if (b.weight > bin.maximum_weight) continue;
          // With the ranking full, a grid ranked below its lowest block would
          // be its new lowest and leave at once (its key with it): skip it.
          if (limit != -1 && static_cast<std::int64_t>(ranked.size()) >= limit && ranks_below(b, *ranked.begin()))
            continue;
          Key k = key_of(b);
          if (keys.count(k)) continue;
          for (std::int64_t i = 0; i < nx; ++i)
            for (std::int64_t j = 0; j < ny; ++j)
              b.items.push_back(BlockItem{static_cast<std::int32_t>(t), i * xs, j * ys, o == 1});
          keys.insert(std::move(k));
          rank_block(ranked, keys, std::move(b), limit);
        }
      }
    }
  }

  // Extraction, with pairs built from each extracted block and the library so far.
  // The pairing walk reads the library blocks' sides and sums from a flat
  // copy of them, so it stays in cache; their contents and items are read
  // only for the pairs that pass those tests.
  struct Sums {
    Length width = 0, height = 0;
    double profit = 0, weight = 0;
    std::int64_t item_area = 0;
    std::int32_t item_count = 0;
    std::int32_t item_type = -1;
    bool homogeneous = false, rotated = false;
  };
  std::vector<Sums> sums;
  BlockLibrary library;
  const bool many_types = inst.number_of_item_types() > 3;
  while (!ranked.empty()) {
    if (limit != -1 && static_cast<std::int64_t>(library.size()) >= limit) break;
    if (stopped()) return library;
    auto top = std::prev(ranked.end());
    Block B = *top;
    ranked.erase(top);
    const bool keep = many_types || static_cast<double>(B.item_area) / static_cast<double>(B.width * B.height) == 1.0;
    if (!keep) continue;
    for (std::size_t q = 0; q < library.size(); ++q) {
      if (q % 16 == 15 && stopped()) return library;
      const Sums& Q = sums[q];
      if (B.homogeneous && Q.homogeneous && B.item_type == Q.item_type && B.rotated == Q.rotated) continue;
      for (int dir = 0; dir < 2; ++dir) {
        // The pair's sums are tested before a block is made of them.
        const Length width = dir == 0 ? Q.width + B.width : std::max(Q.width, B.width);
        const Length height = dir == 0 ? std::max(Q.height, B.height) : Q.height + B.height;
        const double profit = B.profit + Q.profit;
        const double weight = B.weight + Q.weight;
        const std::int32_t item_count = B.item_count + Q.item_count;
        if (weight > bin.maximum_weight || width > W || height > H) continue;
        if (limit != -1 && static_cast<std::int64_t>(ranked.size()) >= limit &&
            !ranks_below(*ranked.begin(), item_count, profit, width, height))
          continue;
        Block c;
        c.width = width;
        c.height = height;
        c.profit = profit;
        c.weight = weight;
        c.item_area = B.item_area + Q.item_area;
        c.item_count = item_count;
        // Merged contents, ascending.
        const Block& QB = library[q];
        std::size_t i = 0, k = 0;
        bool too_many = false;
        while (i < B.contents.size() || k < QB.contents.size()) {
          std::pair<std::int32_t, std::int32_t> e;
          if (k == QB.contents.size() || (i < B.contents.size() && B.contents[i].first < QB.contents[k].first)) {
            e = B.contents[i++];
          } else if (i == B.contents.size() || QB.contents[k].first < B.contents[i].first) {
            e = QB.contents[k++];
          } else {
            e = {B.contents[i].first, B.contents[i].second + QB.contents[k].second};
            ++i, ++k;
          }
          if (e.second > inst.item_type(static_cast<std::size_t>(e.first)).copies) too_many = true;
          c.contents.push_back(e);
        }
        if (too_many) continue;
        Key key = key_of(c);
        if (keys.count(key)) continue;
        c.items = B.items;
        for (BlockItem it : QB.items) {
          if (dir == 0) it.x += B.width;
          else it.y += B.height;
          c.items.push_back(it);
        }
        keys.insert(std::move(key));
        rank_block(ranked, keys, std::move(c), limit);
      }
    }
    sums.push_back(Sums{B.width, B.height, B.profit, B.weight, B.item_area, B.item_count, B.item_type, B.homogeneous,
                        B.rotated});
    library.push_back(std::move(B));
  }
  return library;
}

std::vector<BlockLibrary> build_block_libraries(const kit::rect::Instance& inst, std::int32_t limit,
                                                const BuildStop& stop) {
  std::vector<BlockLibrary> out;
  for (std::size_t b = 0; b < inst.number_of_bin_types(); ++b) {
    out.push_back(build_block_library(inst, b, limit, stop));
    if (stop && stop()) break;
  }
  return out;
}

}  // namespace native::ms

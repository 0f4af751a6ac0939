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

// a ranks below b.
bool ranks_below(const Block& a, const Block& b) {
  const bool a_single = a.item_count == 1;
  const bool b_single = b.item_count == 1;
  if (a_single != b_single) return b_single;
  const double da = density(a), db = density(b);
  if (da != db) return da < db;
  return a.item_count > b.item_count;
}

// What the pairing scan reads of a library block, side by side, so the scan
// over the library (every extracted block meets every block before it)
// stays in the cache instead of striding through whole blocks.
struct PairFacts {
  Length width = 0, height = 0;
  double profit = 0;
  double weight = 0;
  std::int64_t item_area = 0;
  std::int32_t item_count = 0;
  std::int32_t item_type = -1;
  bool homogeneous = false;
  bool rotated = false;
};

PairFacts facts_of(const Block& b) {
  return PairFacts{b.width, b.height, b.profit, b.weight, b.item_area, b.item_count, b.item_type, b.homogeneous, b.rotated};
}

// a ranks below a block of these measures that holds more than one item:
// ranks_below(a, b) without building b.
bool ranks_below_pair(const Block& a, double profit, Length width, Length height, std::int32_t item_count) {
  if (a.item_count == 1) return false;
  const double da = density(a), db = profit / static_cast<double>(width * height);
  if (da != db) return da < db;
  return a.item_count > item_count;
}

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
  BlockLibrary library;
  std::vector<PairFacts> facts;  // of the library's blocks, in order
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
      const PairFacts& F = facts[q];
      if (B.homogeneous && F.homogeneous && B.item_type == F.item_type && B.rotated == F.rotated) continue;
      for (int dir = 0; dir < 2; ++dir) {
        const Length width = dir == 0 ? F.width + B.width : std::max(F.width, B.width);
        const Length height = dir == 0 ? std::max(F.height, B.height) : F.height + B.height;
        const double profit = B.profit + F.profit;
        const double weight = B.weight + F.weight;
        const std::int32_t item_count = B.item_count + F.item_count;
        if (weight > bin.maximum_weight || width > W || height > H) continue;
        if (limit != -1 && static_cast<std::int64_t>(ranked.size()) >= limit &&
            !ranks_below_pair(*ranked.begin(), profit, width, height, item_count))
          continue;
        const Block& Q = library[q];
        Block c;
        c.width = width;
        c.height = height;
        c.profit = profit;
        c.weight = weight;
        c.item_area = B.item_area + F.item_area;
        c.item_count = item_count;
        // Merged contents, ascending.
        std::size_t i = 0, k = 0;
        bool too_many = false;
        while (i < B.contents.size() || k < Q.contents.size()) {
          std::pair<std::int32_t, std::int32_t> e;
          if (k == Q.contents.size() || (i < B.contents.size() && B.contents[i].first < Q.contents[k].first)) {
            e = B.contents[i++];
          } else if (i == B.contents.size() || Q.contents[k].first < B.contents[i].first) {
            e = Q.contents[k++];
          } else {
            e = {B.contents[i].first, B.contents[i].second + Q.contents[k].second};
            ++i, ++k;
          }
          if (e.second > inst.item_type(static_cast<std::size_t>(e.first)).copies) too_many = true;
          c.contents.push_back(e);
        }
        if (too_many) continue;
        Key key = key_of(c);
        if (keys.count(key)) continue;
        c.items = B.items;
        for (BlockItem it : Q.items) {
          if (dir == 0) it.x += B.width;
          else it.y += B.height;
          c.items.push_back(it);
        }
        keys.insert(std::move(key));
        rank_block(ranked, keys, std::move(c), limit);
      }
    }
    facts.push_back(facts_of(B));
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

// The block library of the maximal-spaces search: homogeneous grids first,
// ranked by profit density with one-copy blocks on top, then extraction of
// the best blocks with pairs of blocks built as they are extracted, all
// bounded by the block limit and ended early when the caller asks to stop.
// Pairing is the bulk of a large build (every extracted block against the
// library so far): a vector filter over flat columns of the library, with
// bounds per stretch of it, leaves the exact tests only the pairs that may
// pass them, in the same order, so the library is the one the plain walk
// builds.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_set>

#include "maximal_spaces.hpp"

namespace native::ms {
namespace {

using Contents = std::vector<std::pair<std::int32_t, std::int32_t>>;

// A block's identity in the library: its sides and contents. The set holds
// owned keys and is searched with views, so no key is copied to look one up.
struct Key {
  Length width = 0, height = 0;
  Contents contents;
};

struct KeyView {
  Length width = 0, height = 0;
  const Contents* contents = nullptr;
};

KeyView view_of(const Key& k) { return KeyView{k.width, k.height, &k.contents}; }

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const KeyView& k) const {
    std::uint64_t seed = 0;
    auto mix = [&](std::uint64_t v) { seed ^= v + 0x9e3779b9ULL + (seed << 6) + (seed >> 2); };
    mix(static_cast<std::uint64_t>(k.width));
    mix(static_cast<std::uint64_t>(k.height));
    for (const auto& [t, n] : *k.contents) {
      mix(static_cast<std::uint64_t>(t));
      mix(static_cast<std::uint64_t>(n));
    }
    return static_cast<std::size_t>(seed);
  }
  std::size_t operator()(const Key& k) const { return (*this)(view_of(k)); }
};

struct KeyEqual {
  using is_transparent = void;
  static bool same(const KeyView& a, const KeyView& b) {
    return a.width == b.width && a.height == b.height && *a.contents == *b.contents;
  }
  bool operator()(const Key& a, const Key& b) const { return same(view_of(a), view_of(b)); }
  bool operator()(const KeyView& a, const Key& b) const { return same(a, view_of(b)); }
  bool operator()(const Key& a, const KeyView& b) const { return same(view_of(a), b); }
};

using Keys = std::unordered_set<Key, KeyHash, KeyEqual>;

KeyView view_of(const Block& b) { return KeyView{b.width, b.height, &b.contents}; }

double density(const Block& b) { return b.profit / static_cast<double>(b.width * b.height); }

// A block in the ranking, with its density (computed once, as the ranking
// rule computes it) and, for a pair, where its items come from: they are made
// only if the block is extracted into the library, since most pairs made
// leave the ranking again. The ranking rule's fields come first, beside the
// tree node's links, so a walk down the ranking reads one cache line a node.
struct Ranked {
  double density = 0;
  std::int32_t item_count = 0;           // the block's
  std::int32_t first = -1, second = -1;  // library indices of a pair's blocks
  bool stacked = false;
  Block block;
};

// a ranks below a block of b_count items and density b_density.
bool ranks_below(const Ranked& a, std::int32_t b_count, double b_density) {
  const bool a_single = a.item_count == 1;
  const bool b_single = b_count == 1;
  if (a_single != b_single) return b_single;
  if (a.density != b_density) return a.density < b_density;
  return a.item_count > b_count;
}

struct RankLess {
  bool operator()(const Ranked& a, const Ranked& b) const { return ranks_below(a, b.item_count, b.density); }
};

using Ranking = std::multiset<Ranked, RankLess>;

// Ranks a block whose key is new (and now in `keys`); over the limit, the
// lowest block leaves, its key with it. Its node is kept in `spare` and
// reused for the next block.
void rank_block(Ranking& ranking, Keys& keys, Ranking::node_type& spare, Ranked entry, std::int64_t limit) {
  if (spare) {
    spare.value() = std::move(entry);
    ranking.insert(std::move(spare));
  } else {
    ranking.insert(std::move(entry));
  }
  if (limit != -1 && static_cast<std::int64_t>(ranking.size()) > limit) {
    spare = ranking.extract(ranking.begin());
    keys.erase(keys.find(view_of(spare.value().block)));
  }
}

// Library blocks paired per vector pass of the pairing walk: long enough for
// the loop, short enough that a rising rank threshold soon prunes more.
constexpr std::size_t kPairStretch = 128;
// Library blocks between two polls of the stop while the pairs are marked.
constexpr std::size_t kPollStretch = 1024;

// A homogeneous block's grid kind, type and orientation, as a double: equal
// kinds never pair.
double kind_of(const Block& b) { return 2.0 * b.item_type + (b.rotated ? 1.0 : 0.0); }

// The library's blocks as the pairing filter reads them, one column per sum,
// all doubles so that one vector loop tests a stretch of them. Sides are
// whole numbers below 2^50 (else the filter is not used), so they and their
// sums are exact.
// Each stretch of kPairStretch blocks (from index 0) also keeps its least
// width and height and its largest profit: bounds for all its pairs at once.
struct PairColumns {
  std::vector<double> width, height, profit, weight, kind;
  std::vector<double> least_width, least_height, most_profit;  // per stretch
  void push(const Block& b) {
    const auto w = static_cast<double>(b.width), h = static_cast<double>(b.height);
    if (width.size() % kPairStretch == 0) {
      least_width.push_back(w);
      least_height.push_back(h);
      most_profit.push_back(b.profit);
    }
    least_width.back() = std::min(least_width.back(), w);
    least_height.back() = std::min(least_height.back(), h);
    most_profit.back() = std::max(most_profit.back(), b.profit);
    width.push_back(w);
    height.push_back(h);
    profit.push_back(b.profit);
    weight.push_back(b.weight);
    kind.push_back(b.homogeneous ? kind_of(b) : -1.0);
  }
};

// The extracted block's side of the pair tests (kind -2 when it is no grid:
// it then pairs with every kind), the bin's bounds and the density floor.
struct PairProbe {
  double width = 0, height = 0, profit = 0, weight = 0, kind = -2;
  double bin_width = 0, bin_height = 0, maximum_weight = 0;
  double density_floor = 0;
};

// A lower bound on the profit density of every pair that still passes the
// ranking's threshold, or none when there is no usable one (ranking not full,
// its lowest block one copy or of an odd density). A pair passes only with a
// density dp = fl(profit / area) of at least the lowest block's dL; then
// profit >= area * dL / (1 + 2^-53), while fl(area * floor), with floor =
// fl(dL * (1 - 1e-9)), is below that by far: the filter keeps every such
// pair. The bounds on dL keep those products normal and finite.
std::optional<double> density_floor(const Ranking& ranking, std::int64_t limit) {
  if (limit == -1 || static_cast<std::int64_t>(ranking.size()) < limit || ranking.empty()) return std::nullopt;
  const Ranked& lowest = *ranking.begin();
  if (lowest.item_count == 1) return std::nullopt;
  const double d = lowest.density;
  if (!(d >= 1e-200 && d <= 1e100)) return std::nullopt;
  return d * (1.0 - 1e-9);
}

// No pair of the probe with a block of stretch `g` fits the bin or reaches
// the density floor: with its least sides and largest profit, a pair side by
// side is at least (least width + B's width) × max(least height, B's height),
// stacked alike, and its profit at most B's plus the largest. Exact passes
// need profit >= area * dL / (1 + 2^-53) (see density_floor); the bound
// compared with the floor's 1e-9 margin, rounding included, stays below that,
// so no stretch holding such a pair is skipped.
bool stretch_cannot_pair(const PairColumns& c, std::size_t g, const PairProbe& p) {
  const double lw = c.least_width[g], lh = c.least_height[g];
  const double profit = p.profit + c.most_profit[g];
  const double w0 = lw + p.width, h0 = std::max(lh, p.height);
  const double w1 = std::max(lw, p.width), h1 = lh + p.height;
  const bool side = w0 > p.bin_width || h0 > p.bin_height || profit < w0 * h0 * p.density_floor;
  const bool stacked = w1 > p.bin_width || h1 > p.bin_height || profit < w1 * h1 * p.density_floor;
  return side && stacked;
}

// Marks the pairs of the probe with library blocks [begin, end): 1 side by
// side, 2 stacked, their sum for both, 0 for none; a pair is marked when it
// is not of one grid kind and fits the bin's sides and weight and, with
// Floored, reaches the density floor. Written as chains of selects on doubles
// (the form g++ vectorises under trapping floating-point rules), with the
// tests' own operations, so each gives what the exact test gives.
//
// On x86-64 ELF builds with g++ or clang it is compiled twice, for AVX2 and
// for the base instruction set, and the loader picks the one the processor
// runs: twice the lanes. Both give the same marks (the same IEEE operations;
// no multiply feeds an add, so nothing is fused).
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define NATIVE_MS_MARK_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NATIVE_MS_MARK_CLONES
#endif
template <bool Floored>
NATIVE_MS_MARK_CLONES void mark_pairs(const PairColumns& c, std::size_t begin, std::size_t end, const PairProbe& p,
                double* __restrict mark) {
  const double* __restrict w = c.width.data() + begin;
  const double* __restrict h = c.height.data() + begin;
  const double* __restrict pf = c.profit.data() + begin;
  const double* __restrict wt = c.weight.data() + begin;
  const double* __restrict kd = c.kind.data() + begin;
  const double bw = p.width, bh = p.height, bp = p.profit, bwt = p.weight, bkind = p.kind;
  const double W = p.bin_width, H = p.bin_height, max_weight = p.maximum_weight, floor = p.density_floor;
  const std::size_t n = end - begin;
  for (std::size_t i = 0; i < n; ++i) {
    const double w0 = w[i] + bw, h0 = std::max(h[i], bh);
    const double w1 = std::max(w[i], bw), h1 = h[i] + bh;
    const double pairs = kd[i] != bkind ? 1.0 : 0.0;
    const double weighed = bwt + wt[i] > max_weight ? 0.0 : pairs;
    double side = w0 > W ? 0.0 : weighed;
    side = h0 > H ? 0.0 : side;
    double stacked = w1 > W ? 0.0 : 2.0 * weighed;
    stacked = h1 > H ? 0.0 : stacked;
    if constexpr (Floored) {
      const double profit = bp + pf[i];
      side = profit >= w0 * h0 * floor ? side : 0.0;
      stacked = profit >= w1 * h1 * floor ? stacked : 0.0;
    }
    mark[i] = side + stacked;
  }
}

// What one library build works on: the bin, the limit, the stop, the
// ranking of blocks not yet extracted with their keys, the library so far
// with its pairing columns, and scratch reused from pair to pair.
struct Build {
  Build(const kit::rect::Instance& instance, std::size_t bin_type, std::int64_t block_limit, const BuildStop& poll)
      : inst(instance),
        bin(instance.bin_type(bin_type)),
        W(bin.width),
        H(bin.height),
        limit(block_limit),
        stop(poll),
        exact_sides(W < (Length{1} << 50) && H < (Length{1} << 50)) {}

  const kit::rect::Instance& inst;
  const kit::rect::BinType& bin;
  Length W = 0, H = 0;
  std::int64_t limit = -1;
  const BuildStop& stop;
  Ranking ranking;
  Ranking::node_type spare;
  Keys keys;
  PairColumns columns;
  BlockLibrary library;
  std::vector<double> marks = std::vector<double>(kPairStretch);
  Contents merged;
  // The columns hold sides as doubles: exact below 2^50, so is every sum.
  bool exact_sides = false;

  // Asked once per grid row count, per extracted block and per 16 pairs: a
  // clock read is nothing beside the blocks made in between.
  bool stopped() const { return stop && stop(); }
  bool full() const { return limit != -1 && static_cast<std::int64_t>(ranking.size()) >= limit; }
};

// Ranks the homogeneous grids of every item type and orientation, nx × ny
// copies up to the bin's sides and the type's copies; false when the build
// was stopped.
bool rank_grids(Build& build) {
  const kit::rect::Instance& inst = build.inst;
  for (std::size_t t = 0; t < inst.number_of_item_types(); ++t) {
    const auto& it = inst.item_type(t);
    const std::int64_t c = it.copies;
    if (c <= 0) continue;
    for (int o = 0; o < (it.oriented ? 1 : 2); ++o) {
      const Length xs = o == 0 ? it.width : it.height;
      const Length ys = o == 0 ? it.height : it.width;
      const std::int64_t nmax = std::min<std::int64_t>(build.W / xs, c);
      if (nmax < 1) continue;
      for (std::int64_t nx = 1; nx <= nmax; ++nx) {
        if (build.stopped()) return false;
        const std::int64_t nymax = std::min<std::int64_t>(build.H / ys, c / nx);
        for (std::int64_t ny = 1; ny <= nymax; ++ny) {
          Ranked r;
          Block& b = r.block;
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
          if (b.weight > build.bin.maximum_weight) continue;
          r.density = density(b);
          r.item_count = b.item_count;
          // With the ranking full, a grid ranked below its lowest block would
          // be its new lowest and leave at once (its key with it): skip it.
          if (build.full() && RankLess{}(r, *build.ranking.begin())) continue;
          if (build.keys.contains(view_of(b))) continue;
          for (std::int64_t i = 0; i < nx; ++i)
            for (std::int64_t j = 0; j < ny; ++j)
              b.items.push_back(BlockItem{static_cast<std::int32_t>(t), i * xs, j * ys, o == 1});
          build.keys.insert(Key{b.width, b.height, b.contents});
          rank_block(build.ranking, build.keys, build.spare, std::move(r), build.limit);
        }
      }
    }
  }
  return true;
}

// A pair's items, made once it is extracted: its first block's, then its
// second's beside or above.
void make_pair_items(const BlockLibrary& library, Ranked& top) {
  Block& B = top.block;
  const Block& first = library[static_cast<std::size_t>(top.first)];
  const Block& second = library[static_cast<std::size_t>(top.second)];
  B.items.reserve(first.items.size() + second.items.size());
  B.items = first.items;
  for (BlockItem it : second.items) {
    if (top.stacked) it.y += first.height;
    else it.x += first.width;
    B.items.push_back(it);
  }
}

// One pair of the extracted block B (library index `self`) and library[q],
// dir 0 side by side, 1 stacked: the exact tests, then the block, ranked.
void try_pair(Build& build, const Block& B, std::int32_t self, std::size_t q, int dir) {
  const Block& QB = build.library[q];
  if (B.homogeneous && QB.homogeneous && B.item_type == QB.item_type && B.rotated == QB.rotated) return;
  // The pair's sums are tested before a block is made of them.
  const Length width = dir == 0 ? QB.width + B.width : std::max(QB.width, B.width);
  const Length height = dir == 0 ? std::max(QB.height, B.height) : QB.height + B.height;
  const double profit = B.profit + QB.profit;
  const double weight = B.weight + QB.weight;
  const std::int32_t item_count = B.item_count + QB.item_count;
  if (weight > build.bin.maximum_weight || width > build.W || height > build.H) return;
  const double pair_density = profit / static_cast<double>(width * height);
  if (build.full() && !ranks_below(*build.ranking.begin(), item_count, pair_density)) return;
  // Merged contents, ascending.
  Contents& merged = build.merged;
  merged.clear();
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
    if (e.second > build.inst.item_type(static_cast<std::size_t>(e.first)).copies) too_many = true;
    merged.push_back(e);
  }
  if (too_many) return;
  // One hash and one bucket walk for a new key (most are new).
  if (!build.keys.insert(Key{width, height, merged}).second) return;
  Ranked r;
  Block& c = r.block;
  c.width = width;
  c.height = height;
  c.profit = profit;
  c.weight = weight;
  c.item_area = B.item_area + QB.item_area;
  c.item_count = item_count;
  c.contents = merged;
  r.density = pair_density;
  r.item_count = item_count;
  r.first = self;
  r.second = static_cast<std::int32_t>(q);
  r.stacked = dir == 1;
  rank_block(build.ranking, build.keys, build.spare, std::move(r), build.limit);
}

// Pairs the extracted block B with the library so far, in library order;
// false when the build was stopped. The pairs of a stretch of the library
// are first marked by a vector loop over the library's columns (see
// PairColumns): the marks are a superset of the pairs the exact tests pass,
// so the exact walk visits only marked pairs, in the same order, and builds
// the same blocks. The rank threshold (the ranking's lowest block, once it
// is full) only rises while one block is paired: a pair below it when its
// stretch is marked stays below it.
bool pair_with_library(Build& build, const Block& B) {
  const BlockLibrary& library = build.library;
  const auto self = static_cast<std::int32_t>(library.size());
  PairProbe probe{};
  probe.width = static_cast<double>(B.width);
  probe.height = static_cast<double>(B.height);
  probe.profit = B.profit;
  probe.weight = B.weight;
  probe.kind = B.homogeneous ? kind_of(B) : -2.0;
  probe.bin_width = static_cast<double>(build.W);
  probe.bin_height = static_cast<double>(build.H);
  probe.maximum_weight = build.bin.maximum_weight;
  std::size_t tried = 0;
  for (std::size_t begin = 0, polled = 0; begin < library.size();) {
    if (begin >= polled) {
      if (build.stopped()) return false;
      polled = begin + kPollStretch;
    }
    // Stretches end on multiples of kPairStretch, where the columns keep
    // their bounds.
    const std::size_t end = std::min(library.size(), (begin / kPairStretch + 1) * kPairStretch);
    double* mark = build.marks.data();
    // Marked while the ranking is not full, a stretch has no threshold to
    // prune with; the first pair ranked after that fills it (B has just
    // left it), and the rest of the stretch is marked again with one.
    const bool was_full = build.full();
    std::size_t next = end;
    if (!build.exact_sides) {
      std::fill(mark, mark + (end - begin), 3.0);
    } else if (const std::optional<double> floor = density_floor(build.ranking, build.limit)) {
      probe.density_floor = *floor;
      if (stretch_cannot_pair(build.columns, begin / kPairStretch, probe)) {
        begin = end;
        continue;
      }
      mark_pairs<true>(build.columns, begin, end, probe, mark);
    } else {
      mark_pairs<false>(build.columns, begin, end, probe, mark);
    }
    for (std::size_t i = 0; i < end - begin; ++i) {
      // Most marks are 0 (all bits clear) once the ranking is full: skip
      // them eight at a time.
      if (i % 8 == 0 && i + 8 <= end - begin) {
        std::uint64_t any = 0;
        for (std::size_t j = 0; j < 8; ++j) any |= std::bit_cast<std::uint64_t>(mark[i + j]);
        if (any == 0) {
          i += 7;
          continue;
        }
      }
      if (mark[i] == 0.0) continue;
      if (++tried % 16 == 0 && build.stopped()) return false;
      if (mark[i] != 2.0) try_pair(build, B, self, begin + i, 0);
      if (mark[i] != 1.0) try_pair(build, B, self, begin + i, 1);
      if (build.exact_sides && !was_full && build.full()) {
        next = begin + i + 1;
        break;
      }
    }
    begin = next;
  }
  return true;
}

}  // namespace

BlockLibrary build_block_library(const kit::rect::Instance& inst, std::size_t bin_type, std::int32_t limit32,
                                 const BuildStop& stop) {
  const std::int64_t limit = limit32;
  if (limit == 0 || limit < -1) return {};
  Build build(inst, bin_type, limit, stop);
  // Room for the keys a build usually holds (about ten per block of the
  // limit): rehashing a large set costs more than the buckets.
  if (limit != -1) build.keys.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, 10000)) * 8);
  if (!rank_grids(build)) return {};
  // Extraction of the best block, while the library is below the limit,
  // each extracted block paired with the library so far before it joins.
  const bool many_types = inst.number_of_item_types() > 3;
  while (!build.ranking.empty()) {
    if (limit != -1 && static_cast<std::int64_t>(build.library.size()) >= limit) break;
    if (build.stopped()) return std::move(build.library);
    Ranked top = std::move(build.ranking.extract(std::prev(build.ranking.end())).value());
    Block& B = top.block;
    const bool keep = many_types || static_cast<double>(B.item_area) / static_cast<double>(B.width * B.height) == 1.0;
    if (!keep) continue;
    if (top.first != -1) make_pair_items(build.library, top);
    if (!pair_with_library(build, B)) return std::move(build.library);
    build.columns.push(B);
    build.library.push_back(std::move(B));
  }
  return std::move(build.library);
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

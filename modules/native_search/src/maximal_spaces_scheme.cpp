// The maximal-spaces branching scheme and its placement rules: reachable
// lengths, the maximal free spaces, the choice of space and anchor, contact
// and usable-area scores, greedy completion, and the search order.
//
// Every child is judged by a greedy completion, so the greedy step and the
// placement of a block carry the run time: per-block facts in one flat table,
// holder lists per item type for the blocks a placement rules out, each node's
// admissible position of every block (so leaving blocks are visited alone) and
// count of admissible blocks per shape, a greedy step that weighs shapes (each
// measured once, and only when a bound found without its contact reaches the
// best score, the powers of that bound taken once per shape and the bound held
// to the covered lengths of the space's sides; a small space's shapes bounded
// first by their keys, and only those that may still win by that bound
// bounded so; the powers' fractional parts bounded without a power taken;
// its blocks by profit × count factor under score bounds that spare most
// powers), spaces that remember a shape fitting them (and find
// another from the first shape low enough), the places in the lists of shapes
// by width and by height read from tables by length, placements that carry
// their sides for the contact profiles, reused scratch nodes and contact
// profiles, a placement's spaces tested against columns of their corners
// (the spaces it meets marked in one pass, each part of a split space tested
// against all spaces eight at a time), children that keep only their counts
// until expanded, and the greedy completions of a node's children worked out
// side by side when it is first expanded (the children then handed out from
// counts alone), reachable-length tables built again only when the copies
// left call for it, and, when the search offers a layer's next nodes
// (expand_ahead), their rebuilds, listings and children (each made and
// completed) worked out side by side in one step of the worker team, so that
// one wait for its helpers serves many nodes (a wide node's 32 completions
// alone left most helpers idle), the search's thread then only giving each
// child its id and parent. None of it changes a result: the
// same nodes, ids, scores and ties.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "maximal_spaces.hpp"

namespace native::ms {
namespace {

using Bits = std::vector<std::uint64_t>;

// Counts of copies left from `first` to `second` (a count at or below 0 reads as 0).
using CopyRange = std::pair<std::int64_t, std::int64_t>;

// Sets in `to` every bit l + e for which bit l of `from` is set, up to the
// last word (bits past the table are cleared by the caller).
void shift_into(const std::uint64_t* __restrict from, std::uint64_t* __restrict to, std::size_t words, std::size_t e) {
  const std::size_t ws = e / 64, bs = e % 64;
  if (ws >= words) return;
  if (bs == 0) {
    for (std::size_t w = ws; w < words; ++w) to[w] |= from[w - ws];
    return;
  }
  to[ws] |= from[0] << bs;
  for (std::size_t w = ws + 1; w < words; ++w) to[w] |= (from[w - ws] << bs) | (from[w - ws - 1] >> (64 - bs));
}

// Adds one copy of an item of extent e0 (and e1 when it may turn; e1 < 0:
// it may not) to the reachable set: every length l + e for a length l
// reached before the copy. `shifted` is scratch of the set's size. Returns
// whether a length was added.
bool add_copy(Bits& reach, Bits& shifted, std::int64_t e0, std::int64_t e1, std::size_t size) {
  const std::size_t words = reach.size();
  std::fill(shifted.begin(), shifted.end(), 0);
  if (e0 >= 0 && static_cast<std::size_t>(e0) < size) shift_into(reach.data(), shifted.data(), words, static_cast<std::size_t>(e0));
  if (e1 >= 0 && static_cast<std::size_t>(e1) < size) shift_into(reach.data(), shifted.data(), words, static_cast<std::size_t>(e1));
  const std::size_t extra = words * 64 - size;
  if (extra > 0) shifted.back() &= ~std::uint64_t{0} >> extra;  // no bits beyond the table
  std::uint64_t added = 0;
  for (std::size_t w = 0; w < words; ++w) {
    added |= shifted[w] & ~reach[w];
    reach[w] |= shifted[w];
  }
  return added != 0;
}

// The least length m > 0 of the set when every length from m up to the
// end of the table is in it; `size` (no such m) otherwise. A copy whose
// extents are all at least m then adds nothing: 0 + e is in the set, and
// so is l + e for every other l of the set (l ≥ m), or it is past the table.
std::size_t closed_from(const Bits& reach, std::size_t size) {
  std::size_t m = size;
  for (std::size_t w = 0; w < reach.size(); ++w) {
    const std::uint64_t bits = w == 0 ? reach[0] & ~std::uint64_t{1} : reach[w];
    if (bits != 0) {
      m = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      break;
    }
  }
  if (m >= size) return size;
  for (std::size_t l = m; l < size;) {
    const std::size_t w = l / 64, b = l % 64;
    const std::size_t span = std::min<std::size_t>(64 - b, size - l);
    const std::uint64_t want = (span == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << span) - 1)) << b;
    if ((reach[w] & want) != want) return size;
    l += span;
  }
  return m;
}

// With `same`, also gives per item type the range of copies left for which
// the table comes out the same (all else equal, and by induction over the
// types in order, whenever every type's copies left are in its range): the
// copies that added lengths and, when one more added nothing, any count
// above them too. Orders of many item types reach every length from some m
// on after their first few types; from then on a type whose extents are at
// least m is known to add nothing without shifting the set for it.
std::vector<Length> lengths_table(const kit::rect::Instance& inst, const std::vector<std::int32_t>* placed,
                                  std::size_t size, bool along_x, std::vector<CopyRange>* same = nullptr) {
  Bits reach((size + 63) / 64, 0), shifted(reach.size(), 0);
  reach[0] = 1;
  std::size_t closed = size;  // closed_from(reach, size), kept up to date as lengths are added
  if (same) same->assign(inst.number_of_item_types(), CopyRange{});
  for (std::size_t t = 0; t < inst.number_of_item_types(); ++t) {
    const auto& it = inst.item_type(t);
    std::int64_t copies = it.copies - (placed ? (*placed)[t] : 0);
    if (copies <= 0) continue;
    const Length e0 = along_x ? it.width : it.height;
    const Length e1 = along_x ? it.height : it.width;
    const auto at_least_closed = [closed](Length e) { return static_cast<std::size_t>(e) >= closed; };
    std::int64_t c = 0;
    if (!(closed < size && e0 >= 0 && at_least_closed(e0) && (it.oriented || (e1 >= 0 && at_least_closed(e1))))) {
      for (; c < copies; ++c)
        if (!add_copy(reach, shifted, e0, it.oriented ? -1 : e1, size)) break;  // further copies of this type change nothing
      if (c > 0) closed = closed_from(reach, size);
    }
    if (same) (*same)[t] = CopyRange{c, c < copies ? std::numeric_limits<std::int64_t>::max() : c};
  }
  std::vector<Length> r(size, 0);
  for (std::size_t c = 1; c < size; ++c)
    r[c] = (reach[c / 64] >> (c % 64)) & 1 ? static_cast<Length>(c) : r[c - 1];
  return r;
}

bool intersects(const Space& s, Length x, Length y, Length w, Length h) {
  return x < s.x + s.width && s.x < x + w && y < s.y + s.height && s.y < y + h;
}

// The plain form of adding a space, for spaces whose corners do not all fit
// 32 bits (see place_rectangle).
void add_space(std::vector<Space>& spaces, const Space& s) {
  if (s.width == 0 || s.height == 0) return;
  // The sides read once, and the four tests of a space joined without
  // branches: most spaces fail one of them at random. Four spaces are
  // tested per branch (a space is rarely inside another).
  const Length x = s.x, y = s.y, right = s.x + s.width, top = s.y + s.height;
  const auto holds = [&](const Space& p) {
    return (p.x <= x) & (p.y <= y) & (p.x + p.width >= right) & (p.y + p.height >= top);
  };
  const Space* p = spaces.data();
  const std::size_t n = spaces.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    if (holds(p[i]) | holds(p[i + 1]) | holds(p[i + 2]) | holds(p[i + 3])) return;
  for (; i < n; ++i)
    if (holds(p[i])) return;
  spaces.push_back(s);
}

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define NATIVE_MS_CORNER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NATIVE_MS_CORNER_CLONES
#endif

// Whether one of the spaces of the corner columns holds the rectangle from
// (x, y) to (right, top). The columns run to a multiple of 8, padded with
// corners that hold nothing (see place_rectangle), and eight spaces are
// tested at once with vector compares and no branch among them (a space is
// rarely inside another, so the loop mostly runs to the end). Compiled for
// AVX2 and for the base instruction set, as the loader picks.
NATIVE_MS_CORNER_CLONES bool any_holds(const std::int32_t* __restrict x0, const std::int32_t* __restrict y0,
                                       const std::int32_t* __restrict x1, const std::int32_t* __restrict y1,
                                       std::size_t padded, std::int32_t x, std::int32_t y, std::int32_t right,
                                       std::int32_t top) {
#if defined(__GNUC__) || defined(__clang__)
  // Four lanes a vector (the base instruction set's width), two vectors a
  // pass; a space misses the rectangle when one of its corners is past it,
  // each test a "greater than" (the compare every vector unit has).
  using Lanes = std::int32_t __attribute__((vector_size(16)));
  const Lanes vx = {x, x, x, x}, vy = {y, y, y, y};
  const Lanes vr = {right, right, right, right}, vt = {top, top, top, top};
  const auto misses = [&](std::size_t k) {
    Lanes a, b, c, d;
    std::memcpy(&a, x0 + k, sizeof a);
    std::memcpy(&b, y0 + k, sizeof b);
    std::memcpy(&c, x1 + k, sizeof c);
    std::memcpy(&d, y1 + k, sizeof d);
    return (a > vx) | (b > vy) | (vr > c) | (vt > d);
  };
  for (std::size_t i = 0; i < padded; i += 8) {
    const Lanes held = ~(misses(i) & misses(i + 4));
    std::uint64_t words[2];
    std::memcpy(words, &held, sizeof words);
    if ((words[0] | words[1]) != 0) return true;
  }
  return false;
#else
  std::int32_t any = 0;
  for (std::size_t i = 0; i < padded; ++i)
    any |= static_cast<std::int32_t>(x0[i] <= x) & static_cast<std::int32_t>(y0[i] <= y) &
           static_cast<std::int32_t>(x1[i] >= right) & static_cast<std::int32_t>(y1[i] >= top);
  return any != 0;
#endif
}

// Per space of the corner columns (padded as for any_holds) whether it meets
// the rectangle from (x, y) to (right, top): a bit per space in `bits`,
// which has a word per 64 spaces of the padding.
NATIVE_MS_CORNER_CLONES void meeting_bits(const std::int32_t* __restrict x0, const std::int32_t* __restrict y0,
                                          const std::int32_t* __restrict x1, const std::int32_t* __restrict y1,
                                          std::size_t padded, std::int32_t x, std::int32_t y, std::int32_t right,
                                          std::int32_t top, std::uint64_t* __restrict bits) {
  for (std::size_t i = 0; i < padded; i += 8) {
    std::uint64_t eight = 0;
    for (std::size_t j = 0; j < 8; ++j)
      eight |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(x < x1[i + j]) &
                                          static_cast<std::uint32_t>(x0[i + j] < right) &
                                          static_cast<std::uint32_t>(y < y1[i + j]) &
                                          static_cast<std::uint32_t>(y0[i + j] < top))
               << j;
    bits[i / 64] |= eight << (i % 64);
  }
}

bool fits_32_bits(Length v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The sizes of the tables along x and y: one entry per length up to the
// widest and the highest bin type.
std::pair<std::size_t, std::size_t> table_sizes(const kit::rect::Instance& inst) {
  Length wmax = 0, hmax = 0;
  for (std::size_t b = 0; b < inst.number_of_bin_types(); ++b) {
    wmax = std::max(wmax, inst.bin_type(b).width);
    hmax = std::max(hmax, inst.bin_type(b).height);
  }
  return {static_cast<std::size_t>(wmax) + 1, static_cast<std::size_t>(hmax) + 1};
}

}  // namespace

ReachableTables build_reachable_length_tables(const kit::rect::Instance& inst, const std::vector<std::int32_t>* placed) {
  const auto [x_size, y_size] = table_sizes(inst);
  return ReachableTables{lengths_table(inst, placed, x_size, true), lengths_table(inst, placed, y_size, false)};
}

Scheme::Scheme(const kit::rect::Instance& instance, const std::vector<BlockLibrary>& libraries, ReachableTables tables,
               Parameters parameters, std::function<bool()> end)
    : instance_(&instance),
      library_(&libraries.at(instance.bin_type_of_position(0))),
      params_(parameters),
      end_(std::move(end)) {
  take_reachable_tables(std::move(tables));
  // A placement without contact scores exactly 0 when the contact exponents
  // are positive; the greedy step can then skip it unscored.
  zero_contact_scores_zero_ = params_.early_contact > 0 && params_.late_contact > 0;
  knapsack_ = instance.objective() == kit::Objective::Knapsack;
  split_exponents();
  collect_block_facts();
  index_block_contents();
  group_blocks_by_shape();
  const std::vector<ShapeRef> refs = ranked_shape_refs();
  order_shapes_by_key(refs);
  order_shapes_by_width(refs);
  order_shapes_by_height(refs);
  fill_place_tables();
  fill_span_contacts();
  fill_shape_tolerances();
}

// The effective sheet sides are the longest reachable lengths within the
// first bin; the tables then serve the scheme's own workspace.
void Scheme::take_reachable_tables(ReachableTables tables) {
  const auto& bin = instance_->bin_type(instance_->bin_type_of_position(0));
  width_ = tables.rx[static_cast<std::size_t>(bin.width)];
  height_ = tables.ry[static_cast<std::size_t>(bin.height)];
  own_.tables.x = std::make_shared<const LengthTable>(LengthTable{std::move(tables.rx), {}});
  own_.tables.y = std::make_shared<const LengthTable>(LengthTable{std::move(tables.ry), {}});
}

// Per phase, the contact and usable-area exponents split into their whole
// parts (contact_floor_, usable_floor_) and the rests strictly between 0
// and 1 (contact_rest_, usable_rest_), and 0.5 to the contact exponent.
void Scheme::split_exponents() {
  const double contact_exponents[2] = {params_.late_contact, params_.early_contact};
  const double usable_exponents[2] = {params_.late_usable, params_.early_usable};
  for (int e = 0; e < 2; ++e) {
    const auto whole = [](double x) { return x >= 0 ? static_cast<int>(std::min(std::floor(x), 8.0)) : -1; };
    contact_floor_[e] = whole(contact_exponents[e]);
    usable_floor_[e] = whole(usable_exponents[e]);
    const auto rest = [](double x, int floor) {
      const double r = x - floor;
      return floor >= 0 && r > 0 && r < 1 ? r : 0.0;
    };
    contact_rest_[e] = rest(contact_exponents[e], contact_floor_[e]);
    usable_rest_[e] = rest(usable_exponents[e], usable_floor_[e]);
    half_contact_[e] = contact_exponents[e] >= 0 ? std::pow(0.5, contact_exponents[e]) : 1.0;
  }
}

// The flat record of each library block, the heaviest block's weight, and
// the distinct shapes' sides, numbered in the order the library first
// shows them.
void Scheme::collect_block_facts() {
  const std::size_t n = library_->size();
  facts_.resize(n);
  std::map<std::pair<Length, Length>, std::size_t> shape_ids;
  for (std::size_t b = 0; b < n; ++b) {
    const Block& block = (*library_)[b];
    BlockFacts& f = facts_[b];
    f.width = block.width;
    f.height = block.height;
    f.profit = block.profit;
    f.weight = block.weight;
    const auto [at, fresh] = shape_ids.try_emplace({block.width, block.height}, shape_ids.size());
    f.shape = static_cast<std::uint32_t>(at->second);
    const double count = static_cast<double>(block.item_count);
    f.count_factor[0] = std::pow(count, -params_.late_count);
    f.count_factor[1] = std::pow(count, -params_.early_count);
    heaviest_block_ = std::max(heaviest_block_, block.weight);
  }
  shapes_.resize(shape_ids.size());
  for (const auto& [sides, id] : shape_ids) {
    shapes_[id].width = sides.first;
    shapes_[id].height = sides.second;
  }
}

// What the blocks' contents give a placement: per item type its holders
// (largest count first), per block its hash word, and whether every block
// holds at most the copies of each of its item types.
void Scheme::index_block_contents() {
  const std::size_t n = library_->size();
  holders_.resize(instance_->number_of_item_types());
  for (std::size_t b = 0; b < n; ++b)
    for (const auto& [t, c] : (*library_)[b].contents)
      holders_[static_cast<std::size_t>(t)].emplace_back(static_cast<std::int32_t>(b), c);
  block_words_.resize(n);
  for (std::size_t b = 0; b < n; ++b)
    for (const auto& [t, c] : (*library_)[b].contents)
      block_words_[b] += copy_word(static_cast<std::size_t>(t)) * static_cast<std::uint64_t>(static_cast<std::int64_t>(c));
  for (std::size_t b = 0; b < n && blocks_fit_copies_; ++b)
    for (const auto& [t, c] : (*library_)[b].contents)
      if (c > instance_->item_type(static_cast<std::size_t>(t)).copies) blocks_fit_copies_ = false;
  for (auto& list : holders_)
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

// Per shape its blocks' count and first place in the groups; per phase the
// blocks grouped by shape, highest key (profit × count factor) first, with
// their keys and each shape's lowest key above 0.
void Scheme::group_blocks_by_shape() {
  const std::size_t n = library_->size();
  for (std::size_t b = 0; b < n; ++b) ++shapes_[facts_[b].shape].count;
  std::uint32_t first = 0;
  for (ShapeFacts& shape : shapes_) {
    shape.first = first;
    first += shape.count;
  }
  for (int e = 0; e < 2; ++e) {
    // A key that is not a number (a profit that is not; its score never
    // wins) sorts last.
    const auto key = [&](std::size_t b) {
      const double k = facts_[b].profit * facts_[b].count_factor[e];
      return std::isnan(k) ? -std::numeric_limits<double>::infinity() : k;
    };
    std::vector<std::int32_t> order(n);
    for (std::size_t b = 0; b < n; ++b) order[b] = static_cast<std::int32_t>(b);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      const std::uint32_t sa = facts_[static_cast<std::size_t>(a)].shape, sb = facts_[static_cast<std::size_t>(b)].shape;
      if (sa != sb) return sa < sb;
      return key(static_cast<std::size_t>(a)) > key(static_cast<std::size_t>(b));
    });
    group_[e] = order;
    group_key_[e].resize(n);
    lowest_key_[e].assign(shapes_.size(), std::numeric_limits<double>::infinity());
    for (std::size_t k = 0; k < n; ++k) {
      const double v = key(static_cast<std::size_t>(order[k]));
      group_key_[e][k] = v;
      double& low = lowest_key_[e][facts_[static_cast<std::size_t>(order[k])].shape];
      if (v > 0) low = std::min(low, v);
    }
  }
}

// One reference per shape, in shape order, with its group's highest key
// and its place by that key per phase.
std::vector<Scheme::ShapeRef> Scheme::ranked_shape_refs() const {
  std::vector<ShapeRef> refs(shapes_.size());
  for (std::size_t k = 0; k < shapes_.size(); ++k) {
    const ShapeFacts& d = shapes_[k];
    // A group's first key is its highest.
    refs[k] = ShapeRef{d.width, d.height, {group_key_[0][d.first], group_key_[1][d.first]},
                       static_cast<std::uint32_t>(k), {0, 0}};
  }
  for (int e = 0; e < 2; ++e) {
    std::vector<ShapeRef> by_key = refs;
    std::stable_sort(by_key.begin(), by_key.end(),
                     [e](const ShapeRef& a, const ShapeRef& b) { return a.key[e] > b.key[e]; });
    for (std::size_t k = 0; k < by_key.size(); ++k) refs[by_key[k].shape].rank[e] = static_cast<std::uint32_t>(k);
  }
  return refs;
}

// Per phase, the shapes by highest key, each shape's place in that list,
// and the list's runs' lowest sides.
void Scheme::order_shapes_by_key(const std::vector<ShapeRef>& refs) {
  static_assert(kChunk <= 8, "a run's live shapes are one byte");
  for (int e = 0; e < 2; ++e) {
    shape_rank_[e].resize(refs.size());
    for (std::size_t k = 0; k < refs.size(); ++k) shape_rank_[e][k] = refs[k].rank[e];
    shapes_by_key_[e] = refs;
    std::stable_sort(shapes_by_key_[e].begin(), shapes_by_key_[e].end(),
                     [e](const ShapeRef& a, const ShapeRef& b) { return a.rank[e] < b.rank[e]; });
  }
  for (int e = 0; e < 2; ++e) {
    const std::vector<ShapeRef>& by_key = shapes_by_key_[e];
    chunk_low_[e].assign(2 * ((by_key.size() + kChunk - 1) / kChunk), std::numeric_limits<Length>::max());
    for (std::size_t k = 0; k < by_key.size(); ++k) {
      Length* low = &chunk_low_[e][2 * (k / kChunk)];
      low[0] = std::min(low[0], by_key[k].width);
      low[1] = std::min(low[1], by_key[k].height);
    }
  }
}

// The shapes by width, each shape's place in that list, the lowest height
// of every prefix of it and of each of its runs.
void Scheme::order_shapes_by_width(const std::vector<ShapeRef>& refs) {
  shapes_by_width_ = refs;
  std::stable_sort(shapes_by_width_.begin(), shapes_by_width_.end(),
                   [](const ShapeRef& a, const ShapeRef& b) { return a.width < b.width; });
  width_rank_.resize(shapes_by_width_.size());
  for (std::size_t k = 0; k < shapes_by_width_.size(); ++k)
    width_rank_[shapes_by_width_[k].shape] = static_cast<std::uint32_t>(k);
  lowest_height_by_width_.resize(shapes_by_width_.size());
  for (std::size_t k = 0; k < shapes_by_width_.size(); ++k)
    lowest_height_by_width_[k] =
        k == 0 ? shapes_by_width_[0].height : std::min(lowest_height_by_width_[k - 1], shapes_by_width_[k].height);
  lowest_height_in_run_.assign((shapes_by_width_.size() + kWidthRun - 1) / kWidthRun, std::numeric_limits<Length>::max());
  for (std::size_t k = 0; k < shapes_by_width_.size(); ++k) {
    Length& low = lowest_height_in_run_[k / kWidthRun];
    low = std::min(low, shapes_by_width_[k].height);
  }
}

void Scheme::order_shapes_by_height(const std::vector<ShapeRef>& refs) {
  shapes_by_height_ = refs;
  std::stable_sort(shapes_by_height_.begin(), shapes_by_height_.end(),
                   [](const ShapeRef& a, const ShapeRef& b) { return a.height < b.height; });
}

// The places by length, filled in one walk along each list. A table has
// an entry per unit of length, so only sheets of at most kLengthTableLimit
// units get them (millimetres up to 65 m); in finer units (micrometres)
// or on larger sheets every place is found by halving, with the same
// answer.
void Scheme::fill_place_tables() {
  const auto at_least = [](const std::vector<ShapeRef>& list, Length ShapeRef::* side, Length most) {
    if (most < 0 || most > kLengthTableLimit) return std::vector<std::uint32_t>{};
    std::vector<std::uint32_t> table(static_cast<std::size_t>(most) + 2);
    std::size_t k = 0;
    for (std::size_t l = 0; l < table.size(); ++l) {
      while (k < list.size() && list[k].*side < static_cast<Length>(l)) ++k;
      table[l] = static_cast<std::uint32_t>(k);
    }
    return table;
  };
  width_at_least_ = at_least(shapes_by_width_, &ShapeRef::width, width_);
  height_at_least_ = at_least(shapes_by_height_, &ShapeRef::height, height_);
  if (height_ >= 0 && height_ <= kLengthTableLimit) first_low_enough_.resize(static_cast<std::size_t>(height_) + 1);
  for (std::size_t h = 0, k = lowest_height_by_width_.size(); h < first_low_enough_.size(); ++h) {
    // The first place is never later for a greater height.
    while (k > 0 && lowest_height_by_width_[k - 1] <= static_cast<Length>(h)) --k;
    first_low_enough_[h] = static_cast<std::uint32_t>(k);
  }
}

// The contact bounds of shapes that span a space's width, height or
// neither: the powers shape_bound takes, each taken once here, and the
// powers that turn a whole power of a lower contact bound into a bound of
// the real power (see shape_bound).
void Scheme::fill_span_contacts() {
  const double contact_exponents[2] = {params_.late_contact, params_.early_contact};
  for (int e = 0; e < 2; ++e) {
    span_contact_[e].assign(4 * shapes_.size(), 1.0);
    span_rest_[e].assign(4 * shapes_.size(), 1.0);
    for (std::size_t k = 0; k < shapes_.size(); ++k)
      for (int span = 0; span < 4; ++span) {
        const double most = span_most(shapes_[k].width, shapes_[k].height, (span & 2) != 0, (span & 1) != 0);
        const std::size_t at = 4 * k + static_cast<std::size_t>(span);
        span_contact_[e][at] = span == 0 ? half_contact_[e] : std::pow(most, contact_exponents[e]);
        if (contact_floor_[e] >= 0) span_rest_[e][at] = std::pow(most, contact_exponents[e] - contact_floor_[e]);
      }
  }
}

// Per phase, the tolerances of each shape's sides, as contact_length
// works them out.
void Scheme::fill_shape_tolerances() {
  const double tolerances[2] = {params_.late_tolerance, params_.early_tolerance};
  for (int e = 0; e < 2; ++e) {
    shape_tolerance_[e].resize(2 * shapes_.size());
    for (std::size_t k = 0; k < shapes_.size(); ++k) {
      shape_tolerance_[e][2 * k] = static_cast<Length>(std::trunc(static_cast<double>(shapes_[k].width) * tolerances[e]));
      shape_tolerance_[e][2 * k + 1] =
          static_cast<Length>(std::trunc(static_cast<double>(shapes_[k].height) * tolerances[e]));
    }
  }
}

// The most contact ratio a block of these sides can reach in a space whose
// width (span_x) or height (span_y) it spans: both sides' lengths along what
// it spans, one side's along the rest.
double Scheme::span_most(Length width, Length height, bool span_x, bool span_y) {
  return static_cast<double>(height * (span_x ? 2 : 1) + width * (span_y ? 2 : 1)) /
         static_cast<double>(2 * (width + height));
}

void Scheme::place_rectangle(std::vector<Space>& spaces, Length x, Length y, Length w, Length h) {
  SpaceCorners corners;
  place_rectangle(spaces, x, y, w, h, corners);
}

// Every space the rectangle meets leaves, and its parts beside the
// rectangle join unless a space already there holds them. The spaces are
// tested through `corners`, columns of their corners kept beside the list
// (32 bits each, so that a vector compare takes eight of them): each part
// is tested against every space. The list comes out in the order of the
// plain walk (a space leaving takes the place of the last one, parts go at
// the end). Corners that do not fit 32 bits take that walk itself.
void Scheme::place_rectangle(std::vector<Space>& spaces, Length x, Length y, Length w, Length h,
                             SpaceCorners& corners) {
  const Length right = x + w, top = y + h;
  bool narrow = fits_32_bits(x) && fits_32_bits(y) && fits_32_bits(right) && fits_32_bits(top);
  const std::size_t n = spaces.size();
  // Columns left by the last call on this list are read as they are.
  const bool kept = corners.reuse && corners.mirrored && corners.count == n;
  corners.reuse = false;
  corners.mirrored = false;
  if (!kept && corners.x0.size() < (n + 7) / 8 * 8) {
    corners.x0.resize((n + 7) / 8 * 8);
    corners.y0.resize(corners.x0.size());
    corners.x1.resize(corners.x0.size());
    corners.y1.resize(corners.x0.size());
  }
  for (std::size_t i = 0; i < n && narrow && !kept; ++i) {
    const Space& s = spaces[i];
    const Length r = s.x + s.width, t = s.y + s.height;
    narrow = fits_32_bits(s.x) && fits_32_bits(s.y) && fits_32_bits(r) && fits_32_bits(t);
    corners.x0[i] = static_cast<std::int32_t>(s.x);
    corners.y0[i] = static_cast<std::int32_t>(s.y);
    corners.x1[i] = static_cast<std::int32_t>(r);
    corners.y1[i] = static_cast<std::int32_t>(t);
  }
  if (!narrow) {
    std::size_t i = 0;
    while (i < spaces.size()) {
      const Space s = spaces[i];
      if (!intersects(s, x, y, w, h)) {
        ++i;
        continue;
      }
      spaces[i] = spaces.back();
      spaces.pop_back();
      // The parts left of the space keep its witness as a first guess.
      if (s.x < x) add_space(spaces, Space{s.x, s.y, x - s.x, s.height, s.witness});
      if (x + w < s.x + s.width) add_space(spaces, Space{x + w, s.y, s.x + s.width - (x + w), s.height, s.witness});
      if (s.y < y) add_space(spaces, Space{s.x, s.y, s.width, y - s.y, s.witness});
      if (y + h < s.y + s.height) add_space(spaces, Space{s.x, y + h, s.width, s.y + s.height - (y + h), s.witness});
    }
    return;
  }
  // Past the spaces the columns hold corners that hold nothing and meet
  // nothing (a space from the greatest x to the least: no part or
  // rectangle of positive width fits 32 bits and lies within it), up to a
  // multiple of 8.
  constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t>&x0 = corners.x0, &y0 = corners.y0, &x1 = corners.x1, &y1 = corners.y1;
  const auto clear = [&](std::size_t k) {
    x0[k] = kHigh;
    y0[k] = kHigh;
    x1[k] = kLow;
    y1[k] = kLow;
  };
  // Makes the block of 8 slots from `first` (a multiple of 8) padding.
  const auto open_block = [&](std::size_t first) {
    if (x0.size() < first + 8) {
      x0.resize(first + 8);
      y0.resize(first + 8);
      x1.resize(first + 8);
      y1.resize(first + 8);
    }
    for (std::size_t k = first; k < first + 8; ++k) clear(k);
  };
  if (n % 8 != 0) {
    for (std::size_t k = n; k % 8 != 0; ++k) clear(k);
  }
  std::size_t count = n;
  const auto x32 = static_cast<std::int32_t>(x), y32 = static_cast<std::int32_t>(y);
  const auto right32 = static_cast<std::int32_t>(right), top32 = static_cast<std::int32_t>(top);
  const auto add = [&](const Space& part, std::int32_t px0, std::int32_t py0, std::int32_t px1, std::int32_t py1) {
    if (part.width == 0 || part.height == 0) return;
    if (any_holds(x0.data(), y0.data(), x1.data(), y1.data(), (count + 7) / 8 * 8, px0, py0, px1, py1)) return;
    spaces.push_back(part);
    if (count % 8 == 0) open_block(count);
    if (count / 64 >= corners.meets.size()) corners.meets.push_back(0);
    x0[count] = px0;
    y0[count] = py0;
    x1[count] = px1;
    y1[count] = py1;
    ++count;
  };
  // The spaces that meet the rectangle, a bit each (their parts never meet
  // it): the walk goes from one to the next, a space moved into a slot
  // taking its bit along, as the plain walk meets them.
  std::vector<std::uint64_t>& meets = corners.meets;
  meets.assign((n + 7) / 8 * 8 / 64 + 1, 0);
  meeting_bits(x0.data(), y0.data(), x1.data(), y1.data(), (n + 7) / 8 * 8, x32, y32, right32, top32, meets.data());
  const auto bit = [&](std::size_t k) { return (meets[k / 64] >> (k % 64)) & 1; };
  std::size_t i = 0;
  for (;;) {
    std::size_t w = i / 64;
    if (w >= meets.size()) break;
    std::uint64_t word = meets[w] & (~std::uint64_t{0} << (i % 64));
    while (word == 0 && ++w < meets.size()) word = meets[w];
    if (word == 0) break;
    i = 64 * w + static_cast<std::size_t>(std::countr_zero(word));
    const std::int32_t sx0 = x0[i], sy0 = y0[i], sx1 = x1[i], sy1 = y1[i];
    const Space s = spaces[i];
    spaces[i] = spaces.back();
    spaces.pop_back();
    --count;
    x0[i] = x0[count];
    y0[i] = y0[count];
    x1[i] = x1[count];
    y1[i] = y1[count];
    clear(count);
    const std::uint64_t moved = bit(count);
    meets[i / 64] = (meets[i / 64] & ~(std::uint64_t{1} << (i % 64))) | (moved << (i % 64));
    meets[count / 64] &= ~(std::uint64_t{1} << (count % 64));
    // The parts left of the space keep its witness as a first guess.
    if (s.x < x) add(Space{s.x, s.y, x - s.x, s.height, s.witness}, sx0, sy0, x32, sy1);
    if (right < s.x + s.width) add(Space{right, s.y, s.x + s.width - right, s.height, s.witness}, right32, sy0, sx1, sy1);
    if (s.y < y) add(Space{s.x, s.y, s.width, y - s.y, s.witness}, sx0, sy0, sx1, y32);
    if (top < s.y + s.height) add(Space{s.x, top, s.width, s.y + s.height - top, s.witness}, sx0, top32, sx1, sy1);
  }
  corners.mirrored = true;
  corners.count = count;
}

std::size_t Scheme::first_width_at_least(Length l) const {
  if (l >= 0 && static_cast<std::size_t>(l) < width_at_least_.size()) return width_at_least_[static_cast<std::size_t>(l)];
  return static_cast<std::size_t>(
      std::partition_point(shapes_by_width_.begin(), shapes_by_width_.end(), [&](const ShapeRef& q) { return q.width < l; }) -
      shapes_by_width_.begin());
}

std::size_t Scheme::first_height_at_least(Length l) const {
  if (l >= 0 && static_cast<std::size_t>(l) < height_at_least_.size()) return height_at_least_[static_cast<std::size_t>(l)];
  return static_cast<std::size_t>(std::partition_point(shapes_by_height_.begin(), shapes_by_height_.end(),
                                                       [&](const ShapeRef& q) { return q.height < l; }) -
                                  shapes_by_height_.begin());
}

std::size_t Scheme::first_low_enough(Length h) const {
  if (h >= 0 && static_cast<std::size_t>(h) < first_low_enough_.size()) return first_low_enough_[static_cast<std::size_t>(h)];
  return static_cast<std::size_t>(std::partition_point(lowest_height_by_width_.begin(), lowest_height_by_width_.end(),
                                                       [&](Length low) { return low > h; }) -
                                  lowest_height_by_width_.begin());
}

// True when an admissible block fits the space. Most spaces keep fitting
// the shape that fitted them last (their witness); the others look among
// the shapes no wider than the space, by width, from the first whose height
// fits (where the lowest height so far first fits, read by height), and
// past a shape used up they pass over the runs of 16 shapes none of which
// is low enough for the space.
bool Scheme::fits_some_shape(const Node& node, Space& s) const {
  if (s.witness >= 0) {
    const std::size_t w = static_cast<std::size_t>(s.witness);
    if (node.shape_left[w] > 0 && shapes_[w].width <= s.width && shapes_[w].height <= s.height) return true;
  }
  const std::size_t first = first_low_enough(s.height);
  // The shapes left from `first` on, by width, until one is wider than the space.
  const std::vector<std::uint64_t>& live = node.alive_by_width;
  for (std::size_t word = first / 64; word < live.size(); ++word) {
    std::uint64_t bits = live[word];
    if (word == first / 64) bits &= ~std::uint64_t{0} << (first % 64);
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t k = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
      const ShapeRef& r = shapes_by_width_[k];
      if (r.width > s.width) {
        s.witness = -1;
        return false;
      }
      if (r.height <= s.height) {
        s.witness = static_cast<std::int32_t>(r.shape);
        return true;
      }
    }
  }
  s.witness = -1;
  return false;
}

// Drops the spaces no admissible block fits. The spaces left keep their
// order: whether a space stays depends on the space alone.
void Scheme::prune_spaces(Node& node, SpaceCorners* corners) const {
  const bool mirror = corners != nullptr && corners->mirrored && corners->count == node.spaces.size();
  std::size_t i = 0;
  while (i < node.spaces.size()) {
    if (fits_some_shape(node, node.spaces[i])) {
      ++i;
    } else {
      node.spaces[i] = node.spaces.back();
      node.spaces.pop_back();
      if (mirror) {
        // The columns follow: the last corners take the slot, and the last
        // slot becomes padding (holds nothing, meets nothing).
        const std::size_t last = node.spaces.size();
        corners->x0[i] = corners->x0[last];
        corners->y0[i] = corners->y0[last];
        corners->x1[i] = corners->x1[last];
        corners->y1[i] = corners->y1[last];
        corners->x0[last] = std::numeric_limits<std::int32_t>::max();
        corners->y0[last] = std::numeric_limits<std::int32_t>::max();
        corners->x1[last] = std::numeric_limits<std::int32_t>::min();
        corners->y1[last] = std::numeric_limits<std::int32_t>::min();
        corners->count = last;
      }
    }
  }
  if (corners != nullptr && !mirror) corners->mirrored = false;
}

Scheme::NodePtr Scheme::root() const {
  auto n = std::make_shared<Node>();
  n->id = next_id_++;
  n->placed_copies.assign(instance_->number_of_item_types(), 0);
  n->key_hash = 0;
  n->spaces = {Space{0, 0, width_, height_}};
  const auto& bin = instance_->bin_type(instance_->bin_type_of_position(0));
  for (const auto& d : bin.defects) place_rectangle(n->spaces, d.x, d.y, d.width, d.height);
  n->shape_left.assign(shapes_.size(), 0);
  for (std::size_t b = 0; b < library_->size(); ++b) {
    n->admissible.push_back(static_cast<std::int32_t>(b));
    n->positions.push_back(static_cast<std::int32_t>(b));
    ++n->shape_left[facts_[b].shape];
  }
  n->alive_by_width.assign((shapes_.size() + 63) / 64, 0);
  for (std::size_t k = 0; k < shapes_.size(); ++k)
    if (n->shape_left[shapes_by_width_[k].shape] > 0) n->alive_by_width[k / 64] |= std::uint64_t{1} << (k % 64);
  for (int e = 0; e < 2; ++e) {
    n->alive[e].assign((shapes_.size() + kChunk - 1) / kChunk, 0);
    for (std::size_t k = 0; k < shapes_.size(); ++k)
      if (n->shape_left[k] > 0) {
        const std::uint32_t rank = shape_rank_[e][k];
        n->alive[e][rank / kChunk] |= static_cast<std::uint8_t>(1u << (rank % kChunk));
      }
    n->alive_runs[e].assign((n->alive[e].size() + 63) / 64, 0);
    for (std::size_t c = 0; c < n->alive[e].size(); ++c)
      if (n->alive[e][c] != 0) n->alive_runs[e][c / 64] |= std::uint64_t{1} << (c % 64);
  }
  if (!bin.defects.empty()) prune_spaces(*n);
  return n;
}

bool Scheme::early(const Node& node) const {
  const double fill = static_cast<double>(node.item_area) / static_cast<double>(width_ * height_);
  return fill < params_.phase_threshold;
}

double Scheme::tolerance(const Node& node) const {
  return early(node) ? params_.early_tolerance : params_.late_tolerance;
}

int Scheme::choose_space(const Node& node, bool& right, bool& top) const {
  int chosen = -1;
  Length best_distance = 0;
  Length best_area = 0;
  int best_corner = 0;
  for (std::size_t i = 0; i < node.spaces.size(); ++i) {
    const Space& s = node.spaces[i];
    const Length rg = width_ - (s.x + s.width);
    const Length tg = height_ - (s.y + s.height);
    const Length distance = std::min(s.x, rg) + std::min(s.y, tg);
    const Length area = s.width * s.height;
    const int corner = (s.x > rg ? 2 : 0) + (s.y > tg ? 1 : 0);
    const bool take = chosen < 0 || distance < best_distance ||
                      (distance == best_distance && (area > best_area || (area == best_area && corner > best_corner)));
    if (take) {
      chosen = static_cast<int>(i);
      best_distance = distance;
      best_area = area;
      best_corner = corner;
      right = s.x > rg;
      top = s.y > tg;
    }
  }
  return chosen;
}

Scheme::Profile Scheme::contact_profile(const Node& node, const Space& s, double f) const {
  Profile p;
  contact_profile(node, s, f, p);
  return p;
}

// The profile written into `p`, whose lists keep their buffers.
void Scheme::contact_profile(const Node& node, const Space& s, double f, Profile& p) const {
  p.lefts.clear();
  p.rights.clear();
  p.bottoms.clear();
  p.tops.clear();
  p.space = s;
  p.tx = static_cast<Length>(std::trunc(static_cast<double>(s.width) * f));
  p.ty = static_cast<Length>(std::trunc(static_cast<double>(s.height) * f));
  p.left = s.x <= p.tx;
  p.bottom = s.y <= p.ty;
  p.right = width_ - (s.x + s.width) <= p.tx;
  p.top = height_ - (s.y + s.height) <= p.ty;
  // A placement touches the space only within the tolerances around it:
  // those clear of that box (most of them) are passed at once.
  const Length lo_x = s.x - std::max<Length>(p.tx, 0), hi_x = s.x + s.width + std::max<Length>(p.tx, 0);
  const Length lo_y = s.y - std::max<Length>(p.ty, 0), hi_y = s.y + s.height + std::max<Length>(p.ty, 0);
  for (const BlockPlacement& bp : node.placements) {
    const Length R = bp.x + bp.width, T = bp.y + bp.height;
    if (bp.x > hi_x || R < lo_x || bp.y > hi_y || T < lo_y) continue;
    const Length vf = std::max<Length>(0, bp.y - s.y), vt = std::min(s.height, T - s.y);
    const Length hf = std::max<Length>(0, bp.x - s.x), ht = std::min(s.width, R - s.x);
    if (std::llabs(R - s.x) <= p.tx && vf < vt) p.lefts.push_back({vf, vt, R});
    if (std::llabs(bp.x - (s.x + s.width)) <= p.tx && vf < vt) p.rights.push_back({vf, vt, bp.x});
    if (std::llabs(T - s.y) <= p.ty && hf < ht) p.bottoms.push_back({hf, ht, T});
    if (std::llabs(bp.y - (s.y + s.height)) <= p.ty && hf < ht) p.tops.push_back({hf, ht, bp.y});
  }
}

// True when no two sources of contact (the bin's edge, the placed blocks'
// sides) overlap along any side of the space: each side of a block then
// touches at most its own length, and no contact ratio exceeds 1.
bool Scheme::contact_at_most_one(const Profile& p) {
  const auto single = [](bool edge, const std::vector<Segment>& segments) {
    if (segments.empty()) return true;
    if (edge) return false;
    // Few segments meet a side: every pair is compared, without a copy.
    for (std::size_t k = 1; k < segments.size(); ++k)
      for (std::size_t j = 0; j < k; ++j)
        if (segments[k].from < segments[j].to && segments[j].from < segments[k].to) return false;
    return true;
  };
  return single(p.left, p.lefts) && single(p.right, p.rights) && single(p.bottom, p.bottoms) && single(p.top, p.tops);
}

Length Scheme::contact_length(const Profile& p, Length bw, Length bh, Length bx, Length by, double f) const {
  return contact_length(p, bw, bh, bx, by, static_cast<Length>(std::trunc(static_cast<double>(bw) * f)),
                        static_cast<Length>(std::trunc(static_cast<double>(bh) * f)));
}

// The contact length with the block's side tolerances given.
Length Scheme::contact_length(const Profile& p, Length bw, Length bh, Length bx, Length by, Length tw,
                              Length th) const {
  const Space& s = p.space;
  const Length v0 = by - s.y, v1 = by - s.y + bh;
  const Length u0 = bx - s.x, u1 = bx - s.x + bw;
  auto overlap = [](const Segment& g, Length a, Length z) {
    const Length o = std::min(g.to, z) - std::max(g.from, a);
    return o > 0 ? o : 0;
  };
  Length c = 0;
  if (p.left && std::llabs(bx - s.x) <= tw) c += bh;
  for (const Segment& g : p.lefts)
    if (std::llabs(bx - g.position) <= tw) c += overlap(g, v0, v1);
  if (p.right && std::llabs((bx + bw) - (s.x + s.width)) <= tw) c += bh;
  for (const Segment& g : p.rights)
    if (std::llabs((bx + bw) - g.position) <= tw) c += overlap(g, v0, v1);
  if (p.bottom && std::llabs(by - s.y) <= th) c += bw;
  for (const Segment& g : p.bottoms)
    if (std::llabs(by - g.position) <= th) c += overlap(g, u0, u1);
  if (p.top && std::llabs((by + bh) - (s.y + s.height)) <= th) c += bw;
  for (const Segment& g : p.tops)
    if (std::llabs((by + bh) - g.position) <= th) c += overlap(g, u0, u1);
  return c;
}

double Scheme::contact_ratio(const Profile& p, const Block& b, Length bx, Length by, double f) const {
  const Length c = contact_length(p, b.width, b.height, bx, by, f);
  return static_cast<double>(c) / static_cast<double>(2 * (b.width + b.height));
}

double Scheme::contact_ratio_at(const Node& node, const Space& space, const Block& block, Length x, Length y) const {
  const double f = tolerance(node);
  return contact_ratio(contact_profile(node, space, f), block, x, y, f);
}

double Scheme::PowMemo::operator()(double base, double exponent) {
  const auto b = std::bit_cast<std::uint64_t>(base), e = std::bit_cast<std::uint64_t>(exponent);
  const std::uint64_t h = (b ^ (e * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
  Entry& slot = slots_[static_cast<std::size_t>(h >> (64 - kBits))];
  if (slot.filled && slot.base == b && slot.exponent == e) return slot.value;
  slot = Entry{b, e, std::pow(base, exponent), true};
  return slot.value;
}

double Scheme::usable_area_ratio(const Tables& t, const Space& s, Length bw, Length bh) {
  const Length ux = bw + t.x->lengths[static_cast<std::size_t>(s.width - bw)];
  const Length uy = bh + t.y->lengths[static_cast<std::size_t>(s.height - bh)];
  return static_cast<double>(ux * uy) / static_cast<double>(s.width * s.height);
}

double Scheme::score(const Node& node, std::int32_t block, Length x, Length y, const Profile& p,
                     const Tables& t) const {
  const bool e = early(node);
  const double alpha = e ? params_.early_contact : params_.late_contact;
  const double beta = e ? params_.early_usable : params_.late_usable;
  const double f = e ? params_.early_tolerance : params_.late_tolerance;
  const BlockFacts& b = facts_[static_cast<std::size_t>(block)];
  const Length c = contact_length(p, b.width, b.height, x, y, f);
  const double contact = static_cast<double>(c) / static_cast<double>(2 * (b.width + b.height));
  return b.profit * std::pow(contact, alpha) * std::pow(usable_area_ratio(t, p.space, b.width, b.height), beta) *
         b.count_factor[e ? 1 : 0];
}

// Makes `tables` those for the copies left after `placed`. A table is built
// again only when some item type's copies left fall outside the range for
// which the last build is known to give the same table, so the tables'
// contents depend on `placed` alone, whatever was built before.
void Scheme::refresh_tables(Tables& tables, const std::vector<std::int32_t>& placed) const {
  const auto same = [&](const std::vector<CopyRange>& ranges) {
    if (ranges.empty()) return false;
    for (std::size_t t = 0; t < ranges.size(); ++t) {
      const std::int64_t left = std::max<std::int64_t>(0, instance_->item_type(t).copies - placed[t]);
      if (left < ranges[t].first || left > ranges[t].second) return false;
    }
    return true;
  };
  const auto [x_size, y_size] = table_sizes(*instance_);
  for (const bool along_x : {true, false}) {
    std::shared_ptr<const LengthTable>& table = along_x ? tables.x : tables.y;
    if (table && same(table->same)) continue;
    LengthTable fresh;
    fresh.lengths = lengths_table(*instance_, &placed, along_x ? x_size : y_size, along_x, &fresh.same);
    table = std::make_shared<const LengthTable>(std::move(fresh));
  }
}

std::vector<Candidate> Scheme::list_candidates(const Node& node_in) const { return list_candidates(node_in, own_); }

// The node's candidates with the tables of its copies left, which stay in
// `ws` for the completions of its children.
std::vector<Candidate> Scheme::list_candidates(const Node& node_in, Workspace& ws) const {
  const Node& node = built(node_in, ws);
  refresh_tables(ws.tables, node.placed_copies);
  std::vector<Candidate> out;
  bool right = false, top = false;
  const int chosen = choose_space(node, right, top);
  if (chosen < 0) return out;
  const Space& s = node.spaces[static_cast<std::size_t>(chosen)];
  const Profile p = contact_profile(node, s, tolerance(node));
  for (const std::int32_t bi : node.admissible) {
    const BlockFacts& b = facts_[static_cast<std::size_t>(bi)];
    if (b.width > s.width || b.height > s.height) continue;
    const Length x = s.x + (right ? s.width - b.width : 0);
    const Length y = s.y + (top ? s.height - b.height : 0);
    out.push_back(Candidate{bi, x, y, score(node, bi, x, y, p, ws.tables)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  return out;
}

// What one greedy step reads of its node and its chosen space, and its best
// placement so far: the first one, in admissible order, of the highest
// score above 0.
struct Scheme::Step {
  const Node& node;
  Workspace& ws;
  const Space& s;
  bool right = false, top = false;
  int phase = 0;
  double alpha = 0, beta = 0, f = 0;
  const Profile& p;  // the workspace's
  const std::vector<std::int32_t>& group;
  const std::vector<double>& key;
  // When no contact ratio can exceed 1: the covered length of the space's
  // side at the anchor across x, of the other side across x, of the side
  // at the anchor across y, and of the other side across y.
  Length cover[4] = {0, 0, 0, 0};
  Candidate best;
  double best_score = 0.0;
  std::int32_t best_position = 0;
  // What shape_bound reads of the scheme for this phase and of the step's
  // tables, read once per step rather than once per shape.
  const Length* tolerance = nullptr;     // shape_tolerance_[phase]
  const double* span_rest = nullptr;     // span_rest_[phase]
  const double* span_contact = nullptr;  // span_contact_[phase]
  int contact_floor = 0, usable_floor = 0;
  double contact_rest = 0, usable_rest = 0;
  const Length* rx = nullptr;  // the reachable lengths along x and y
  const Length* ry = nullptr;
  double area = 0;  // the space's, as usable_area_ratio divides by it
};

namespace {

// Bounds at or below this are not trusted (far from underflow, where
// relative margins fail): such blocks are weighed all the same.
constexpr double kTrusted = 1e-290;

}  // namespace

Candidate Scheme::best_candidate(const Node& node_in) const { return best_candidate(node_in, own_); }

// The best placement is the first one, in admissible order, of the highest
// score above 0. Scores are profit × contact^α × usable^β × count factor;
// contact and usable area depend on the block's shape only, so the step
// weighs shapes: those that fit the space and hold an admissible block,
// each measured once. The powers are what costs, so each shape first gets
// a cheap upper bound per unit of profit × count factor: with both ratios
// at most 1, whole powers not above the exponents bound the real powers,
// each times a bound of the power of the exponent's fractional part r,
// x^r ≤ 1 + r × (x − 1) for 0 < r < 1 (Bernoulli; a margin of 1e-9 covers
// the rounding of both sides). A shape's blocks are
// weighed from the highest profit × count factor down while their bound
// reaches the best score so far; the shape of the highest bound goes first,
// then every other one whose bound reaches the best score. An equal score
// wins only from an earlier admissible position, so the order of weighing
// does not change the result.
//
// When no contact ratio can exceed 1 (no two sources of contact overlap
// along a side of the space) and neither exponent is negative, a score
// never exceeds its block's profit × count factor (every other factor is
// at most 1, and rounding is monotone): shapes are then taken by their
// highest profit × count factor (weigh_shapes_by_key), and once that falls
// below the best score no later shape can win or tie. Many fitting shapes
// are then never measured. Small spaces, which few shapes fit, take them by
// width (weigh_fitting_shapes).
Candidate Scheme::best_candidate(const Node& node_in, Workspace& ws) const {
  const Node& node = built(node_in, ws);
  bool right = false, top = false;
  const int chosen = choose_space(node, right, top);
  if (chosen < 0) return Candidate{};
  const Space& s = node.spaces[static_cast<std::size_t>(chosen)];
  const bool e = early(node);
  const int phase = e ? 1 : 0;
  const double f = e ? params_.early_tolerance : params_.late_tolerance;
  contact_profile(node, s, f, ws.profile);
  Step step{node,
            ws,
            s,
            right,
            top,
            phase,
            e ? params_.early_contact : params_.late_contact,
            e ? params_.early_usable : params_.late_usable,
            f,
            ws.profile,
            group_[phase],
            group_key_[phase],
            {0, 0, 0, 0},
            Candidate{},
            0.0,
            0};
  step.tolerance = shape_tolerance_[phase].data();
  step.span_rest = span_rest_[phase].data();
  step.span_contact = span_contact_[phase].data();
  step.contact_floor = contact_floor_[phase];
  step.usable_floor = usable_floor_[phase];
  step.contact_rest = contact_rest_[phase];
  step.usable_rest = usable_rest_[phase];
  step.rx = ws.tables.x->lengths.data();
  step.ry = ws.tables.y->lengths.data();
  step.area = static_cast<double>(s.width * s.height);
  const std::size_t narrow = first_width_at_least(s.width + 1);
  const bool bounded = contact_floor_[phase] >= 0 && usable_floor_[phase] >= 0 && contact_at_most_one(step.p);
  if (bounded) {
    // No two sources of contact overlap along a side: a side's covered
    // length is its edge's or the sum of its segments'.
    const Profile& p = step.p;
    const auto covered = [](bool edge, const std::vector<Segment>& segments, Length extent) {
      if (edge) return extent;
      Length sum = 0;
      for (const Segment& g : segments) sum += g.to - g.from;
      return sum;
    };
    const Length left = covered(p.left, p.lefts, s.height), right_side = covered(p.right, p.rights, s.height);
    const Length bottom = covered(p.bottom, p.bottoms, s.width), top_side = covered(p.top, p.tops, s.width);
    step.cover[0] = right ? right_side : left;
    step.cover[1] = right ? left : right_side;
    step.cover[2] = top ? top_side : bottom;
    step.cover[3] = top ? bottom : top_side;
  }
  if (4 * narrow > shapes_.size() && bounded) {
    weigh_shapes_by_key(step);
  } else {
    weigh_fitting_shapes(step, narrow, bounded);
  }
  return step.best;
}

// A bound of every score of a shape that fits the step's space, found
// without measuring its contact, when no contact ratio can exceed 1 and
// neither exponent is negative. A block that spans neither the width nor
// the height of the space (within the tolerances) touches at most two of
// its sides' lengths: its contact ratio is at most 1/2, and its score at
// most its key × (1/2)^α for the contact exponent α (the powers of std::pow
// are monotone to within an ulp, which the margin of 1e-9 covers). Spanning
// one side allows up to 3 sides' lengths of contact, and both all 4: the
// bound then takes the power of that ratio, or a tighter one from what the
// sides can give: the block touches at most the covered length of each side
// it may meet (the two at its anchor, and the others it spans), and never
// more than its own extent along it. That lower ratio q is at most the one
// above (m), so q^α is at most q^⌊α⌋ × m^(α−⌊α⌋), the second power taken
// once per shape, or q^⌊α⌋ × (1 + r × (q − 1)) for r = α−⌊α⌋ when that is
// lower. Once the bound reaches the best score, the usable-area
// ratio (at most 1; two table reads) tightens it by its whole power and is
// kept in `usable` for the shape's measure (its fractional power bounded
// the same way).
inline double Scheme::shape_bound(const Step& step, const ShapeRef& r, double& usable) const {
  const Space& s = step.s;
  const Profile& p = step.p;
  const Length tw = step.tolerance[2 * r.shape], th = step.tolerance[2 * r.shape + 1];
  const bool span_x = s.width - r.width <= p.tx + tw, span_y = s.height - r.height <= p.ty + th;
  const std::size_t span = 4 * static_cast<std::size_t>(r.shape) + (span_x ? 2 : 0) + (span_y ? 1 : 0);
  // What the block can touch: on each side of the space that it may meet,
  // at most that side's covered length and its own extent along it.
  const Length reach = std::min(r.height, step.cover[0]) + (span_x ? std::min(r.height, step.cover[1]) : 0) +
                       std::min(r.width, step.cover[2]) + (span_y ? std::min(r.width, step.cover[3]) : 0);
  const double most = static_cast<double>(reach) / static_cast<double>(2 * (r.width + r.height));
  double power = std::min(step.span_rest[span], rest_bound(most, step.contact_rest));
  for (int m = 0; m < step.contact_floor; ++m) power *= most;
  double bound = r.key[step.phase] * (1.0 + 1e-9) * std::min(power, step.span_contact[span]);
  if (bound > kTrusted && bound < step.best_score) return bound;
  // usable_area_ratio's value, with the step's tables and area.
  const Length ux = r.width + step.rx[static_cast<std::size_t>(s.width - r.width)];
  const Length uy = r.height + step.ry[static_cast<std::size_t>(s.height - r.height)];
  usable = static_cast<double>(ux * uy) / step.area;
  bound *= rest_bound(usable, step.usable_rest);
  for (int m = 0; m < step.usable_floor; ++m) bound *= usable;
  return bound;
}

// Measures a shape that fits the step's space: where its blocks go, their
// contact and usable-area ratios and the bounds of their scores; false when
// it scores 0 everywhere.
bool Scheme::measure_shape(const Step& step, std::uint32_t shape, Option& o) const {
  const Space& s = step.s;
  const int phase = step.phase;
  const ShapeFacts& d = shapes_[shape];
  o.shape = shape;
  o.first = d.first;
  while (step.node.positions[static_cast<std::size_t>(step.group[o.first])] < 0) ++o.first;
  o.x = s.x + (step.right ? s.width - d.width : 0);
  o.y = s.y + (step.top ? s.height - d.height : 0);
  const Length c = contact_length(step.p, d.width, d.height, o.x, o.y, shape_tolerance_[phase][2 * shape],
                                  shape_tolerance_[phase][2 * shape + 1]);
  if (c == 0 && zero_contact_scores_zero_) return false;  // scores exactly 0
  o.contact = static_cast<double>(c) / static_cast<double>(2 * (d.width + d.height));
  if (o.usable < 0) o.usable = usable_area_ratio(step.ws.tables, s, d.width, d.height);
  o.factor = 0;
  o.bound = std::numeric_limits<double>::infinity();
  if (o.contact <= 1.0 && o.usable <= 1.0 && contact_floor_[phase] >= 0 && usable_floor_[phase] >= 0) {
    double factor = 1.0;
    for (int m = 0; m < contact_floor_[phase]; ++m) factor *= o.contact;
    for (int m = 0; m < usable_floor_[phase]; ++m) factor *= o.usable;
    factor *= rest_bound(o.contact, contact_rest_[phase]) * rest_bound(o.usable, usable_rest_[phase]);
    factor *= 1.0 + 1e-9;
    // A block of profit 0 or below never wins; when the lowest bound of
    // the other blocks is trusted, so are all.
    if (factor > kTrusted && lowest_key_[phase][shape] * factor > kTrusted) {
      o.factor = factor;
      o.bound = step.key[o.first] * factor;
    }
  }
  return true;
}

// Weighs the admissible blocks of a measured shape, from the highest profit ×
// count factor down while their bound reaches the best score.
void Scheme::weigh_shape(Step& step, const Option& o) const {
  const ShapeFacts& d = shapes_[o.shape];
  const double pc = step.ws.pow(o.contact, step.alpha), pu = step.ws.pow(o.usable, step.beta);
  for (std::uint32_t j = o.first, end = d.first + d.count; j < end; ++j) {
    const std::int32_t bi = step.group[j];
    const std::int32_t position = step.node.positions[static_cast<std::size_t>(bi)];
    if (position < 0) continue;
    if (o.factor > 0 && step.key[j] * o.factor < step.best_score) break;  // so are the rest of the group
    const BlockFacts& b = facts_[static_cast<std::size_t>(bi)];
    const double sc = b.profit * pc * pu * b.count_factor[step.phase];
    if (sc > step.best_score || (sc == step.best_score && step.best.block >= 0 && position < step.best_position)) {
      step.best_score = sc;
      step.best_position = position;
      step.best = Candidate{bi, o.x, o.y, 0.0};
    }
  }
}

// The shapes by their highest profit × count factor, while no contact ratio
// can exceed 1 (see best_candidate).
void Scheme::weigh_shapes_by_key(Step& step) const {
  const Space& s = step.s;
  const Profile& p = step.p;
  const int phase = step.phase;
  // Each shape met is weighed only when its bound (shape_bound) reaches the
  // best score.
  const auto visit = [&](const ShapeRef& r) {
    if (r.key[phase] < step.best_score) return;
    if (r.width > s.width || r.height > s.height) return;
    if (step.node.shape_left[r.shape] == 0) return;
    Option o;
    const double bound = shape_bound(step, r, o.usable);
    if (bound > kTrusted && bound < step.best_score) return;
    if (measure_shape(step, r.shape, o) && !(o.bound < step.best_score)) weigh_shape(step, o);
  };
  const std::vector<ShapeRef>& by_key = shapes_by_key_[phase];
  const double lone = half_contact_[phase] * (1.0 + 1e-9);
  const std::vector<Length>& chunk_low = chunk_low_[phase];
  const std::vector<std::uint8_t>& alive = step.node.alive[phase];
  // Only the shapes that still hold an admissible block are looked at (the
  // others weigh nothing, wherever the scan meets them); a run of shapes
  // none of which is left, or none of which fits the space, goes at once,
  // and the runs used up are passed by words.
  const std::vector<std::uint64_t>& runs = step.node.alive_runs[phase];
  for (std::size_t word = 0; word < runs.size(); ++word) {
    for (std::uint64_t left = runs[word]; left != 0; left &= left - 1) {
      const std::size_t c = 64 * word + static_cast<std::size_t>(std::countr_zero(left));
      if (chunk_low[2 * c] > s.width || chunk_low[2 * c + 1] > s.height) continue;
      for (unsigned live = alive[c]; live != 0; live &= live - 1) {
        const std::size_t visited = c * kChunk + static_cast<std::size_t>(std::countr_zero(live));
        const ShapeRef& r = by_key[visited];
        if (r.key[phase] < step.best_score) return;  // no later shape can win or tie
        if (r.width > s.width || r.height > s.height) continue;
        const double bound = r.key[phase] * lone;
        if (bound > kTrusted && bound < step.best_score) {
          // Only the shapes that span the space's width or height can still
          // win: those within twice the tolerance of it (a block's tolerance
          // is at most the space's).
          const Length slack_x = p.tx + std::max<Length>(p.tx, 0), slack_y = p.ty + std::max<Length>(p.ty, 0);
          for (auto q = shapes_by_width_.begin() + static_cast<std::ptrdiff_t>(first_width_at_least(s.width - slack_x));
               q != shapes_by_width_.end() && q->width <= s.width; ++q)
            if (q->rank[phase] >= visited) visit(*q);
          for (auto q = shapes_by_height_.begin() + static_cast<std::ptrdiff_t>(first_height_at_least(s.height - slack_y));
               q != shapes_by_height_.end() && q->height <= s.height; ++q)
            if (q->rank[phase] >= visited && q->width < s.width - slack_x) visit(*q);
          return;
        }
        visit(r);
      }
    }
  }
}

// The `narrow` shapes no wider than the space, by width: each that fits and
// holds an admissible block is measured, the one of the highest bound is
// weighed first, then every other whose bound reaches the best score.
// When no contact ratio can exceed 1 (`bounded`), each first gets a bound
// read from its key (times (1/2)^α when it cannot span the space), and
// only those whose bound reaches the best score get one from shape_bound;
// of those, the ones whose bound still reaches it are measured, from the
// highest bound down. Most of a small space's shapes then cost a compare,
// not a bound of their contact and usable area.
void Scheme::weigh_fitting_shapes(Step& step, std::size_t narrow, bool bounded) const {
  std::vector<Option>& options = step.ws.options;
  options.clear();
  // Calls `take` on each of the `narrow` shapes that fits the space and is
  // left, by width.
  const std::vector<std::uint64_t>& live = step.node.alive_by_width;
  const auto each_fitting = [&](const auto& take) {
    for (std::size_t word = 0; 64 * word < narrow; ++word)
      for (std::uint64_t bits = live[word]; bits != 0; bits &= bits - 1) {
        const std::size_t k = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
        if (k >= narrow) return;
        const ShapeRef& r = shapes_by_width_[k];
        if (r.height <= step.s.height) take(r);
      }
  };
  if (bounded) {
    // A first bound of each shape read from its key alone: a shape that
    // cannot span the space's width or height (within twice the tolerance
    // of it, as in weigh_shapes_by_key) scores at most its key × (1/2)^α,
    // any other at most its key.
    const Profile& p = step.p;
    const Length slack_x = p.tx + std::max<Length>(p.tx, 0), slack_y = p.ty + std::max<Length>(p.ty, 0);
    const Length span_width = step.s.width - slack_x, span_height = step.s.height - slack_y;
    const double lone = half_contact_[step.phase] * (1.0 + 1e-9);
    std::vector<Pending>& pending = step.ws.pending;
    pending.clear();
    std::size_t top = 0;
    each_fitting([&](const ShapeRef& r) {
      const bool spans = r.width >= span_width || r.height >= span_height;
      const double bound = spans ? r.key[step.phase] : r.key[step.phase] * lone;
      if (!pending.empty() && bound > pending[top].bound) top = pending.size();
      pending.push_back(Pending{bound, -1.0, static_cast<std::uint32_t>(&r - shapes_by_width_.data())});
    });
    // The shape of the highest first bound is weighed first. Each other
    // whose first bound reaches the best score then gets its bound from
    // shape_bound, and those whose bound still reaches it (or is not
    // trusted) are weighed from the highest bound down.
    if (pending.empty()) return;
    const auto weigh = [&](const Pending& u) {
      Option o;
      o.usable = u.usable;
      if (measure_shape(step, shapes_by_width_[u.place].shape, o) && !(o.bound < step.best_score)) weigh_shape(step, o);
    };
    const auto below = [&](double bound) { return bound > kTrusted && bound < step.best_score; };
    {
      Pending& u = pending[top];
      u.bound = shape_bound(step, shapes_by_width_[u.place], u.usable);
      if (!below(u.bound)) weigh(u);
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (k == top || below(pending[k].bound)) continue;
      Pending u = pending[k];
      u.bound = shape_bound(step, shapes_by_width_[u.place], u.usable);
      if (!below(u.bound)) pending[kept++] = u;
    }
    // A bound that is not a number sorts first (and is weighed).
    std::sort(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(kept),
              [](const Pending& a, const Pending& b) { return a.bound > b.bound || (std::isnan(a.bound) && !std::isnan(b.bound)); });
    for (std::size_t k = 0; k < kept; ++k)
      if (!below(pending[k].bound)) weigh(pending[k]);
    return;
  }
  std::size_t top_option = 0;
  each_fitting([&](const ShapeRef& r) {
    Option o;
    if (!measure_shape(step, r.shape, o)) return;
    if (options.empty() || o.bound > options[top_option].bound) top_option = options.size();
    options.push_back(o);
  });
  if (options.empty()) return;
  weigh_shape(step, options[top_option]);
  for (std::size_t k = 0; k < options.size(); ++k) {
    if (k == top_option || options[k].bound < step.best_score) continue;
    weigh_shape(step, options[k]);
  }
}

void Scheme::apply_candidate(Node& node, const Candidate& c) const {
  node.id = next_id_++;
  place_block(node, c, own_);
}

// Everything apply_candidate does but taking an id.
void Scheme::place_block(Node& node, const Candidate& c, Workspace& ws, bool continuing) const {
  ws.corners.reuse = continuing;
  const Block& b = (*library_)[static_cast<std::size_t>(c.block)];
  node.value += b.profit;  // no soft resources: nothing is deducted
  for (const auto& [t, n] : b.contents) node.placed_copies[static_cast<std::size_t>(t)] += n;
  node.key_hash += block_words_[static_cast<std::size_t>(c.block)];
  node.item_area += b.item_area;
  node.weight += b.weight;
  node.item_count += b.item_count;
  ++node.block_count;
  node.placements.push_back(BlockPlacement{c.block, c.x, c.y, b.width, b.height});
  const double max_weight = instance_->bin_type(instance_->bin_type_of_position(0)).maximum_weight;
  // Every admissible block fitted the copies left before this placement, and
  // only the item types of the placed block lost copies: a block no longer
  // fits when it holds more of one of them than is left. Those blocks are a
  // prefix of each type's holder list; gather the admissible positions of
  // them. When every block fitted the copies at the root, the blocks holding
  // more than were left before this placement are gone already: the walk
  // starts past them.
  auto& ranges = ws.ranges;
  ranges.clear();
  std::size_t reach = 0;
  for (const auto& [t, n] : b.contents) {
    const std::int64_t left = instance_->item_type(static_cast<std::size_t>(t)).copies -
                              node.placed_copies[static_cast<std::size_t>(t)];
    const auto& holders = holders_[static_cast<std::size_t>(t)];
    const auto more_than = [](std::int64_t copies) { return [copies](const auto& h) { return h.second > copies; }; };
    const auto from = blocks_fit_copies_ ? std::partition_point(holders.begin(), holders.end(), more_than(left + n))
                                         : holders.begin();
    const auto to = std::partition_point(from, holders.end(), more_than(left));
    ranges.emplace_back(holders.data() + (from - holders.begin()), holders.data() + (to - holders.begin()));
    reach += static_cast<std::size_t>(to - from);
  }
  const auto drop = [&](std::int32_t a) {
    node.positions[static_cast<std::size_t>(a)] = -1;
    const std::uint32_t shape = facts_[static_cast<std::size_t>(a)].shape;
    if (--node.shape_left[shape] == 0) {
      const std::uint32_t k = width_rank_[shape];
      node.alive_by_width[k / 64] &= ~(std::uint64_t{1} << (k % 64));
      for (int e = 0; e < 2; ++e) {
        const std::uint32_t rank = shape_rank_[e][shape];
        const std::size_t c = rank / kChunk;
        node.alive[e][c] &= static_cast<std::uint8_t>(~(1u << (rank % kChunk)));
        if (node.alive[e][c] == 0) node.alive_runs[e][c / 64] &= ~(std::uint64_t{1} << (c % 64));
      }
    }
  };
  // The weight test can only remove a block when the heaviest one would
  // exceed the bin's maximum (sums round monotonically).
  const bool weight_counts = !(node.weight + heaviest_block_ <= max_weight);
  // The admissible list loses its blocks as a walk from the front does it:
  // a block leaving takes the place of the last one, which is then looked at
  // in turn. The order of the list decides ties, so it must come out so.
  // Many blocks to look at (or the weight test) take the walk itself, the
  // leaving ones marked first (position -1); a few are cheaper to visit one
  // by one in order.
  std::vector<std::int32_t>& leaving = ws.leaving;
  leaving.clear();
  if (weight_counts || reach * 6 > node.admissible.size()) {
    for (const auto& [from, to] : ranges)
      for (auto it = from; it != to; ++it) node.positions[static_cast<std::size_t>(it->first)] = -1;
    std::size_t i = 0;
    while (i < node.admissible.size()) {
      const std::int32_t a = node.admissible[i];
      if (node.positions[static_cast<std::size_t>(a)] < 0 ||
          (weight_counts && node.weight + facts_[static_cast<std::size_t>(a)].weight > max_weight)) {
        drop(a);
        node.admissible[i] = node.admissible.back();
        node.admissible.pop_back();
      } else {
        ++i;
      }
    }
    for (std::size_t k = 0; k < node.admissible.size(); ++k)
      node.positions[static_cast<std::size_t>(node.admissible[k])] = static_cast<std::int32_t>(k);
  } else {
    for (const auto& [from, to] : ranges)
      for (auto it = from; it != to; ++it) {
        const std::int32_t position = node.positions[static_cast<std::size_t>(it->first)];
        if (position >= 0) leaving.push_back(position);
      }
  }
  if (!leaving.empty()) {
    // Only the positions that leave need a look: walking them upward, each
    // takes the last block that does not leave, and the leaving ones met at
    // the back on the way go at once.
    std::sort(leaving.begin(), leaving.end());
    leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
    std::vector<std::int32_t>& list = node.admissible;
    std::size_t size = list.size(), lo = 0, hi = leaving.size();
    for (; lo < hi; ++lo) {
      const std::size_t i = static_cast<std::size_t>(leaving[lo]);
      drop(list[i]);
      for (;;) {
        const std::size_t last = size - 1;
        --size;
        if (last == i) break;
        if (hi - 1 > lo && static_cast<std::size_t>(leaving[hi - 1]) == last) {
          drop(list[last]);
          --hi;
          continue;
        }
        list[i] = list[last];
        node.positions[static_cast<std::size_t>(list[i])] = static_cast<std::int32_t>(i);
        break;
      }
    }
    list.resize(size);
  }
  place_rectangle(node.spaces, c.x, c.y, b.width, b.height, ws.corners);
  prune_spaces(node, &ws.corners);
}

// Places the best candidate again and again until none is left; returns the
// blocks placed. With take_ids each placement takes an id, as
// apply_candidate does.
std::int64_t Scheme::complete_greedily(Node& node, Workspace& ws, bool take_ids) const {
  for (std::int64_t placed = 0;; ++placed) {
    const Candidate c = best_candidate(node, ws);
    if (c.block < 0) return placed;
    if (take_ids) node.id = next_id_++;
    // After its first placement, the spaces changed only by placing blocks.
    place_block(node, c, ws, placed > 0);
  }
}

// Copies a built node without its children.
void Scheme::take_counts(const Node& full, Node& child) {
  child.placed_copies = full.placed_copies;
  child.key_hash = full.key_hash;
  child.item_area = full.item_area;
  child.weight = full.weight;
  child.item_count = full.item_count;
  child.block_count = full.block_count;
  child.value = full.value;
}

void Scheme::copy_state(const Node& from, Node& to) {
  to.id = from.id;
  to.placements = from.placements;
  to.spaces = from.spaces;
  to.placed_copies = from.placed_copies;
  to.key_hash = from.key_hash;
  to.item_area = from.item_area;
  to.weight = from.weight;
  to.item_count = from.item_count;
  to.block_count = from.block_count;
  to.value = from.value;
  to.admissible = from.admissible;
  to.positions = from.positions;
  to.shape_left = from.shape_left;
  to.alive[0] = from.alive[0];
  to.alive[1] = from.alive[1];
  to.alive_runs[0] = from.alive_runs[0];
  to.alive_runs[1] = from.alive_runs[1];
  to.alive_by_width = from.alive_by_width;
  to.greedy_value = from.greedy_value;
}

// Rebuilds the placements, spaces and admissible list of a child from its
// parent: the parent's state with the child's placement applied, as when the
// child was made (without taking a new id).
const Scheme::Node& Scheme::built(const Node& node, Workspace& ws) const {
  if (!node.source) return node;
  const Node& parent = built(*node.source, ws);
  Node state;
  copy_state(parent, state);
  place_block(state, node.source_placement, ws);
  node.placements = std::move(state.placements);
  node.spaces = std::move(state.spaces);
  node.admissible = std::move(state.admissible);
  node.positions = std::move(state.positions);
  node.shape_left = std::move(state.shape_left);
  node.alive[0] = std::move(state.alive[0]);
  node.alive[1] = std::move(state.alive[1]);
  node.alive_runs[0] = std::move(state.alive_runs[0]);
  node.alive_runs[1] = std::move(state.alive_runs[1]);
  node.alive_by_width = std::move(state.alive_by_width);
  node.source.reset();
  return node;
}

double Scheme::greedy_completion_value(const Node& node) const {
  // The scratch node keeps its buffers from call to call: copying into it
  // allocates nothing once they are large enough.
  Node& copy = own_.scratch;
  copy_state(built(node, own_), copy);
  complete_greedily(copy, own_, true);
  return copy.value;
}

void Scheme::start_team() const {
  if (!team_) team_ = std::make_unique<kit::WorkerTeam>(kit::hardware_threads());
  while (helpers_.size() < kit::hardware_threads()) helpers_.push_back(std::make_unique<Workspace>());
}

// The greedy values of a freshly listed node's children, worked out side by
// side when there are enough of them to pay for it. Each helper makes a
// child on its own workspace and completes it with the tables the listing
// left in the scheme's own; a completion takes no id here: next_child takes
// the ids in order, one for the child and one per block its completion
// placed, so the ids, values and ties are those of completing the children
// one by one.
void Scheme::complete_children(const Node& parent) const {
  parent.completions.clear();
  const std::size_t n = parent.children.size();
  const std::size_t threads = std::min(n, kit::hardware_threads());
  if (n < kSideBySide || threads < 2) return;
  start_team();
  std::vector<std::pair<double, std::int64_t>> out(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  team_->run(
      [&](std::size_t w) {
        try {
          Workspace& ws = *helpers_[w];
          ws.tables = own_.tables;
          for (std::size_t a = next.fetch_add(1); a < n; a = next.fetch_add(1)) {
            if (failed.load(std::memory_order_relaxed) || (end_ && end_())) {
              failed = true;
              break;
            }
            Node& child = ws.child_scratch;
            copy_state(parent, child);
            place_block(child, parent.children[a], ws);
            const std::int64_t placed = complete_greedily(child, ws, false);
            out[a] = {child.value, placed};
          }
        } catch (...) {
          failed = true;
        }
      },
      threads);
  // A helper that failed (out of memory) or stopped leaves every child to
  // next_child.
  if (!failed) parent.completions = std::move(out);
}

std::size_t Scheme::ahead() const { return kit::hardware_threads() > 1 ? kAhead : 0; }

// One step spread over the helpers: each takes the nodes still to list,
// one at a time (rebuilt, listed with the tables of its own copies left; a
// helper keeps its last tables while they still hold), then makes and
// completes the children of the listed nodes, any helper any child, waiting
// only while a node is still being listed. Nothing here takes an id or
// touches the scheme's own workspace: next_child takes the ids when it hands
// the children out, and gives the scheme's own the node's tables, as
// listing the node there would have.
void Scheme::expand_ahead(std::span<const NodePtr> nodes) const {
  if (kit::hardware_threads() < 2) return;
  std::vector<const Node*>& todo = ahead_.nodes;
  todo.clear();
  try {
    for (const NodePtr& node : nodes) {
      if (!node || node->next_child != 0 || node->prepared) continue;
      // A parent rebuilt here is only read by the helpers.
      if (node->source) built(*node->source, own_);
      todo.push_back(node.get());
    }
    std::sort(todo.begin(), todo.end());
    todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
    if (todo.empty()) return;
    start_team();
    if (ahead_.capacity < todo.size()) {
      ahead_.items = std::make_unique<AheadItem[]>(todo.size());
      ahead_.capacity = todo.size();
    }
  } catch (...) {
    return;  // out of memory: next_child expands the nodes
  }
  const std::size_t count = todo.size(), threads = kit::hardware_threads();
  AheadItem* items = ahead_.items.get();
  for (std::size_t k = 0; k < count; ++k) {
    items[k].tables = Tables{};
    items[k].state.store(kWaiting, std::memory_order_relaxed);
    items[k].next.store(0, std::memory_order_relaxed);
    items[k].failed.store(false, std::memory_order_relaxed);
  }
  std::atomic<std::size_t> next_list{0};
  // Set once the end criterion answered true: no helper completes another
  // child, and every node's children are left to next_child.
  std::atomic<bool> halted{false};
  const auto list = [&](Workspace& ws) {
    for (std::size_t k = next_list.fetch_add(1); k < count; k = next_list.fetch_add(1)) {
      AheadItem& item = items[k];
      try {
        const Node& node = *todo[k];
        std::vector<Candidate> children = list_candidates(node, ws);
        // A wide knapsack node keeps only its best-scored children (see the header).
        if (children.size() > kWideChildren && wide_node(node)) children.resize(kWideChildren);
        node.completions.assign(children.size(), {});
        node.made.assign(children.size(), nullptr);
        node.children = std::move(children);
        item.tables = ws.tables;
        item.state.store(kListed, std::memory_order_release);
      } catch (...) {
        item.state.store(kFailed, std::memory_order_release);
      }
    }
  };
  const auto complete = [&](Workspace& ws) {
    for (bool waiting = true; waiting;) {
      waiting = false;
      for (std::size_t k = 0; k < count; ++k) {
        AheadItem& item = items[k];
        const char state = item.state.load(std::memory_order_acquire);
        if (state == kWaiting) waiting = true;
        if (state != kListed) continue;
        const Node& node = *todo[k];
        const std::size_t n = node.children.size();
        if (item.next.load(std::memory_order_relaxed) >= n) continue;
        if (ws.tables.x != item.tables.x) ws.tables.x = item.tables.x;
        if (ws.tables.y != item.tables.y) ws.tables.y = item.tables.y;
        for (std::size_t a = item.next.fetch_add(1); a < n; a = item.next.fetch_add(1)) {
          if (halted.load(std::memory_order_relaxed) || (end_ && end_())) {
            halted.store(true, std::memory_order_relaxed);
            break;
          }
          try {
            Node& full = ws.child_scratch;
            copy_state(node, full);
            place_block(full, node.children[a], ws);
            // The child as next_child hands it out, but for its id and parent.
            auto child = std::make_shared<Node>();
            child->source_placement = node.children[a];
            take_counts(full, *child);
            const std::int64_t placed = complete_greedily(full, ws, false);
            child->greedy_value = full.value;
            node.completions[a] = {full.value, placed};
            node.made[a] = std::move(child);
          } catch (...) {
            item.failed.store(true, std::memory_order_relaxed);
          }
        }
      }
      if (waiting) std::this_thread::yield();
    }
  };
  const std::function<void(std::size_t)> work = [&](std::size_t w) {
    list(*helpers_[w]);
    complete(*helpers_[w]);
  };
  if (count == 1) {
    // One node: listed here; its children side by side when there are enough.
    list(*helpers_[0]);
    const std::size_t n = todo[0]->children.size();
    if (items[0].state.load(std::memory_order_relaxed) == kListed && n >= kSideBySide)
      team_->run(work, std::min(n, threads));
    else
      complete(*helpers_[0]);
  } else {
    team_->run(work, threads);
  }
  for (std::size_t k = 0; k < count; ++k) {
    AheadItem& item = items[k];
    const Node& node = *todo[k];
    bool ready = item.state.load(std::memory_order_relaxed) == kListed;
    if (ready) {
      try {
        node.prepared = std::make_shared<const Tables>(item.tables);
      } catch (...) {
        ready = false;
      }
    }
    // A node not listed is expanded by next_child; one whose children were
    // not all made (a helper failed, or the search was stopped) has them made
    // and completed one by one.
    if (!ready || item.failed.load(std::memory_order_relaxed) || halted.load(std::memory_order_relaxed)) {
      node.completions.clear();
      node.made.clear();
    }
    item.tables = Tables{};
  }
}

Scheme::NodePtr Scheme::next_child(const NodePtr& parent_ptr) const {
  const Node& parent = built(*parent_ptr, own_);
  if (parent.next_child == 0) {
    if (parent.prepared) {
      // Listed ahead: its tables are those listing it here would leave.
      own_.tables = *parent.prepared;
      parent.prepared.reset();
    } else {
      parent.made.clear();
      parent.children = list_candidates(parent, own_);
      // A wide knapsack node keeps only its best-scored children (see the header).
      if (parent.children.size() > kWideChildren && wide_node(parent)) parent.children.resize(kWideChildren);
      complete_children(parent);
    }
  }
  const std::int64_t a = parent.next_child++;
  if (a >= static_cast<std::int64_t>(parent.children.size())) return nullptr;
  // The node handed out keeps its counts and values and a way back.
  if (static_cast<std::size_t>(a) < parent.made.size()) {
    // Made ahead: only its id and parent are missing.
    std::shared_ptr<Node> child = std::move(parent.made[static_cast<std::size_t>(a)]);
    child->id = next_id_++;
    child->source = parent_ptr;
    next_id_ += parent.completions[static_cast<std::size_t>(a)].second;
    if (static_cast<std::size_t>(a) + 1 == parent.made.size()) {
      parent.made = {};
      parent.completions = {};
    }
    return child;
  }
  const Candidate& c = parent.children[static_cast<std::size_t>(a)];
  auto child = std::make_shared<Node>();
  child->source = parent_ptr;
  child->source_placement = c;
  if (static_cast<std::size_t>(a) < parent.completions.size()) {
    // Its greedy value is known: the counts follow from the parent's and the
    // block's alone (as place_block adds them), so the child's spaces and
    // admissible list are not worked out here.
    const Block& b = (*library_)[static_cast<std::size_t>(c.block)];
    child->id = next_id_++;
    child->placed_copies = parent.placed_copies;
    for (const auto& [t, n] : b.contents) child->placed_copies[static_cast<std::size_t>(t)] += n;
    child->key_hash = parent.key_hash + block_words_[static_cast<std::size_t>(c.block)];
    child->item_area = parent.item_area + b.item_area;
    child->weight = parent.weight + b.weight;
    child->item_count = parent.item_count + b.item_count;
    child->block_count = parent.block_count + 1;
    child->value = parent.value + b.profit;
    const auto& [value, placed] = parent.completions[static_cast<std::size_t>(a)];
    child->greedy_value = value;
    next_id_ += placed;
    if (static_cast<std::size_t>(a) + 1 == parent.completions.size()) parent.completions = {};
    return child;
  }
  // Otherwise the child is made in full on a scratch node to find it.
  Node& full = own_.child_scratch;
  copy_state(parent, full);
  apply_candidate(full, c);
  child->id = full.id;
  take_counts(full, *child);
  child->greedy_value = greedy_completion_value(full);
  return child;
}

// True for a knapsack node whose copies left span more than kWideTypes item
// types; the scan stops at the first type past the threshold.
bool Scheme::wide_node(const Node& node) const {
  if (!knapsack_) return false;
  std::size_t left = 0;
  for (std::size_t t = 0; t < instance_->number_of_item_types(); ++t)
    if (instance_->item_type(t).copies > node.placed_copies[t] && ++left > kWideTypes) return true;
  return false;
}

bool Scheme::infertile(const NodePtr& node) const {
  return node->next_child > 0 && node->next_child >= static_cast<std::int64_t>(node->children.size());
}

void Scheme::check_objective(const char* signature) const {
  const kit::Objective o = instance_->objective();
  if (o == kit::Objective::Knapsack || o == kit::Objective::Feasibility) return;
  throw std::logic_error(std::string(signature) + ": Branching scheme 'rectangle::BranchingSchemeMaximalSpaces' " +
                         "does not support objective '" + std::string(kit::objective_name(o)) + "'.");
}

bool Scheme::better(const NodePtr& a, const NodePtr& b) const {
  check_objective(
      "bool packingsolver::rectangle::BranchingSchemeMaximalSpaces::better(const std::shared_ptr<Node>&, const "
      "std::shared_ptr<Node>&) const");
  return a->greedy_value > b->greedy_value;
}

bool Scheme::bound(const NodePtr&, const NodePtr& b) const {
  check_objective(
      "bool packingsolver::rectangle::BranchingSchemeMaximalSpaces::bound(const std::shared_ptr<Node>&, const "
      "std::shared_ptr<Node>&) const");
  return b->item_count == instance_->number_of_items();
}

bool Scheme::queue_less(const NodePtr& a, const NodePtr& b) const {
  if (a->block_count == 0) return true;
  if (b->block_count == 0) return false;
  if (a->greedy_value != b->greedy_value) return a->greedy_value > b->greedy_value;
  if (a->value != b->value) return a->value > b->value;
  return a->id > b->id;
}

std::uint64_t Scheme::copy_word(std::size_t item_type) {
  // splitmix64 of the type's index: well spread words, so that sums of
  // different counts rarely meet.
  std::uint64_t z = static_cast<std::uint64_t>(item_type) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

kit::rect::Solution Scheme::to_solution(const NodePtr& node) const {
  Node copy;
  copy_state(built(*node, own_), copy);
  complete_greedily(copy, own_, true);
  kit::rect::Solution s(*instance_);
  const std::size_t bin = s.add_bin(instance_->bin_type_of_position(0), 1);
  for (const BlockPlacement& p : copy.placements)
    for (const BlockItem& it : (*library_)[static_cast<std::size_t>(p.block)].items)
      s.add_item(bin, static_cast<std::size_t>(it.item_type), p.x + it.x, p.y + it.y, it.rotated);
  return s;
}

}  // namespace native::ms

// The maximal-spaces branching scheme and its placement rules: reachable
// lengths, the maximal free spaces, the choice of space and anchor, contact
// and usable-area scores, greedy completion, and the search order.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "maximal_spaces.hpp"

namespace native::ms {
namespace {

using Bits = std::vector<std::uint64_t>;

// Sets every bit l + e of `to` for which bit l of `from` is set (inside the table).
void shift_or(const Bits& from, Bits& to, std::size_t e, std::size_t size) {
  // Splits the shift into whole words (ws) and bits (bs). For e = 70 these are 1 and 6, so bit 60
  // of word 0 lands on bit 130, which is bit 2 of word 2 and comes in through the carry from the
  // lower word.
  const std::size_t words = from.size();
  const std::size_t ws = e / 64, bs = e % 64;
  for (std::size_t w = words; w-- > ws;) {
    std::uint64_t v = from[w - ws] << bs;
    // The bs test is needed because a shift by 64 bits is undefined in C++.
    if (bs != 0 && w - ws >= 1) v |= from[w - ws - 1] >> (64 - bs);
    to[w] |= v;
  }
  // Clear bits beyond the table.
  const std::size_t extra = words * 64 - size;
  // With size 70 there are two words and 58 extra bits, so the mask keeps the low 6 bits of the
  // last word. Stray bits would otherwise enter the equality test in lengths_table.
  if (extra > 0) to.back() &= ~std::uint64_t{0} >> extra;
}

// Subset sums as a bit set: bit l of `reach` says that some choice of remaining copies adds up to
// l. Entry c of the result is the largest such sum not above c. Two oriented copies of width 3 and
// size 8 give 0 0 0 3 3 3 6 6. A null `placed` counts all copies.
std::vector<Length> lengths_table(const kit::rect::Instance& inst, const std::vector<std::int32_t>* placed,
                                  std::size_t size, bool along_x) {
  Bits reach((size + 63) / 64, 0);
  reach[0] = 1;
  for (std::size_t t = 0; t < inst.number_of_item_types(); ++t) {
    const auto& it = inst.item_type(t);
    std::int64_t copies = it.copies - (placed ? (*placed)[t] : 0);
    if (copies <= 0) continue;
    const Length e0 = along_x ? it.width : it.height;
    const Length e1 = along_x ? it.height : it.width;
    for (std::int64_t c = 0; c < copies; ++c) {
      // Both shifts read `reach` and write `next`, so one copy adds either of its sides or
      // nothing, never both.
      Bits next = reach;
      if (static_cast<std::size_t>(e0) < size) shift_or(reach, next, static_cast<std::size_t>(e0), size);
      if (!it.oriented && static_cast<std::size_t>(e1) < size) shift_or(reach, next, static_cast<std::size_t>(e1), size);
      if (next == reach) break;  // further copies of this type change nothing
      reach = std::move(next);
    }
  }
  std::vector<Length> r(size, 0);
  for (std::size_t c = 1; c < size; ++c)
    r[c] = (reach[c / 64] >> (c % 64)) & 1 ? static_cast<Length>(c) : r[c - 1];
  return r;
}

// The comparisons are strict, so rectangles that only share an edge or a corner do not intersect.
bool intersects(const Space& s, Length x, Length y, Length w, Length h) {
  return x < s.x + s.width && s.x < x + w && y < s.y + s.height && s.y < y + h;
}

// Keeps `spaces` free of empty entries and of a new space that lies inside, or equals, a stored
// one. The test runs one way: stored spaces inside s stay.
void add_space(std::vector<Space>& spaces, const Space& s) {
  if (s.width == 0 || s.height == 0) return;
  for (const Space& p : spaces)
    if (p.x <= s.x && p.y <= s.y && p.x + p.width >= s.x + s.width && p.y + p.height >= s.y + s.height) return;
  spaces.push_back(s);
}

// A stretch of a placed block's edge along one side of a space. `from` and `to` are measured from
// the space's lower left corner, while `position` is the edge's coordinate in the bin.
struct Segment {
  Length from = 0, to = 0, position = 0;
};

}  // namespace

// The tables have one entry more than the largest bin side, so that the full side is itself a
// valid index.
ReachableTables build_reachable_length_tables(const kit::rect::Instance& inst, const std::vector<std::int32_t>* placed) {
  Length wmax = 0, hmax = 0;
  for (std::size_t b = 0; b < inst.number_of_bin_types(); ++b) {
    wmax = std::max(wmax, inst.bin_type(b).width);
    hmax = std::max(hmax, inst.bin_type(b).height);
  }
  return ReachableTables{lengths_table(inst, placed, static_cast<std::size_t>(wmax) + 1, true),
                         lengths_table(inst, placed, static_cast<std::size_t>(hmax) + 1, false)};
}

// What the sides of one space can touch, gathered once and used for every block scored there. The
// flags stand for bin borders within tolerance tx or ty, the segments for edges of placed blocks.
struct Scheme::Profile {
  bool left = false, bottom = false, right = false, top = false;
  Space space;
  Length tx = 0, ty = 0;
  std::vector<Segment> lefts, rights, bottoms, tops;
};

// Keeps pointers to the instance and to the library of the first bin position's type, so both must
// outlive the scheme. A missing library makes at() throw.
Scheme::Scheme(const kit::rect::Instance& instance, const std::vector<BlockLibrary>& libraries, ReachableTables tables,
               Parameters parameters)
    : instance_(&instance),
      library_(&libraries.at(instance.bin_type_of_position(0))),
      params_(parameters),
      tables_(std::move(tables)) {
  const auto& bin = instance.bin_type(instance.bin_type_of_position(0));
  // Shrinks the bin to the largest reachable lengths: with width 10 and two oriented items of
  // width 4 as the only items, width_ is 8. Spaces and border distances are measured in this
  // smaller bin.
  width_ = tables_.rx[static_cast<std::size_t>(bin.width)];
  height_ = tables_.ry[static_cast<std::size_t>(bin.height)];
}

// Replaces each space the rectangle cuts by up to four full-length strips around it, which may
// overlap. A 4 x 3 rectangle in the corner of a 10 x 8 space leaves 6 x 8 on the right and 10 x 5
// above.
void Scheme::place_rectangle(std::vector<Space>& spaces, Length x, Length y, Length w, Length h) {
  std::size_t i = 0;
  while (i < spaces.size()) {
    const Space s = spaces[i];
    if (!intersects(s, x, y, w, h)) {
      ++i;
      continue;
    }
    // The cut space must go before its strips are added, or add_space would find them inside it
    // and drop them. The last space moves into slot i, so i stays put and that space is tested
    // next.
    spaces[i] = spaces.back();
    spaces.pop_back();
    if (s.x < x) add_space(spaces, Space{s.x, s.y, x - s.x, s.height});
    if (x + w < s.x + s.width) add_space(spaces, Space{x + w, s.y, s.x + s.width - (x + w), s.height});
    if (s.y < y) add_space(spaces, Space{s.x, s.y, s.width, y - s.y});
    if (y + h < s.y + s.height) add_space(spaces, Space{s.x, y + h, s.width, s.y + s.height - (y + h)});
  }
}

// Drops spaces that hold no admissible block, swapping in the last one, so the order of the spaces
// changes. The admissible list has to be up to date before the call.
void Scheme::prune_spaces(Node& node) const {
  std::size_t i = 0;
  while (i < node.spaces.size()) {
    const Space& s = node.spaces[i];
    bool fits = false;
    for (const std::int32_t b : node.admissible) {
      const Block& block = (*library_)[static_cast<std::size_t>(b)];
      if (block.width <= s.width && block.height <= s.height) {
        fits = true;
        break;
      }
    }
    if (fits) {
      ++i;
    } else {
      node.spaces[i] = node.spaces.back();
      node.spaces.pop_back();
    }
  }
}

Scheme::NodePtr Scheme::root() const {
  auto n = std::make_shared<Node>();
  n->id = next_id_++;
  n->placed_copies.assign(instance_->number_of_item_types(), 0);
  n->spaces = {Space{0, 0, width_, height_}};
  const auto& bin = instance_->bin_type(instance_->bin_type_of_position(0));
  // Defects are cut out of the free space just like placed blocks, but leave no placement behind,
  // so they give no contact segments.
  for (const auto& d : bin.defects) place_rectangle(n->spaces, d.x, d.y, d.width, d.height);
  for (std::size_t b = 0; b < library_->size(); ++b) n->admissible.push_back(static_cast<std::int32_t>(b));
  if (!bin.defects.empty()) prune_spaces(*n);
  return n;
}

// Fill is the placed item area over the area of the shrunken bin. It decides which set of
// tolerances and exponents applies.
bool Scheme::early(const Node& node) const {
  const double fill = static_cast<double>(node.item_area) / static_cast<double>(width_ * height_);
  return fill < params_.phase_threshold;
}

double Scheme::tolerance(const Node& node) const {
  return early(node) ? params_.early_tolerance : params_.late_tolerance;
}

// Takes the space with the smallest summed distance to its nearest vertical and horizontal
// borders, then the larger area, then the higher corner number (right counts 2, top 1). In a bin
// of width 10, a space from 6 to 10 has gaps 6 and 0, so it is anchored right. Equal gaps anchor
// left or bottom. Without spaces it returns -1 and leaves right and top as they were.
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

// Tolerances grow with the space: f = 0.02 and width 100 give tx = 2. A placed block counts on a
// side when its facing edge is within tolerance and its clipped extent along that side has
// positive length.
Scheme::Profile Scheme::contact_profile(const Node& node, const Space& s, double f) const {
  Profile p;
  p.space = s;
  p.tx = static_cast<Length>(std::trunc(static_cast<double>(s.width) * f));
  p.ty = static_cast<Length>(std::trunc(static_cast<double>(s.height) * f));
  p.left = s.x <= p.tx;
  p.bottom = s.y <= p.ty;
  p.right = width_ - (s.x + s.width) <= p.tx;
  p.top = height_ - (s.y + s.height) <= p.ty;
  for (const BlockPlacement& bp : node.placements) {
    const Block& b = (*library_)[static_cast<std::size_t>(bp.block)];
    const Length R = bp.x + b.width, T = bp.y + b.height;
    const Length vf = std::max<Length>(0, bp.y - s.y), vt = std::min(s.height, T - s.y);
    const Length hf = std::max<Length>(0, bp.x - s.x), ht = std::min(s.width, R - s.x);
    if (std::llabs(R - s.x) <= p.tx && vf < vt) p.lefts.push_back({vf, vt, R});
    if (std::llabs(bp.x - (s.x + s.width)) <= p.tx && vf < vt) p.rights.push_back({vf, vt, bp.x});
    if (std::llabs(T - s.y) <= p.ty && hf < ht) p.bottoms.push_back({hf, ht, T});
    if (std::llabs(bp.y - (s.y + s.height)) <= p.ty && hf < ht) p.tops.push_back({hf, ht, bp.y});
  }
  return p;
}

// Sums the touched lengths on the four sides and divides by the block's perimeter. A 4 x 2 block
// in the bin's corner, with no neighbours and a larger space, touches 2 + 4 of 12, so the ratio is
// 0.5. Here the tolerance scales with the block, a second test after that of the profile.
double Scheme::contact_ratio(const Profile& p, const Block& b, Length bx, Length by, double f) const {
  const Length bw = b.width, bh = b.height;
  const Length tw = static_cast<Length>(std::trunc(static_cast<double>(bw) * f));
  const Length th = static_cast<Length>(std::trunc(static_cast<double>(bh) * f));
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
  return static_cast<double>(c) / static_cast<double>(2 * (bw + bh));
}

double Scheme::contact_ratio_at(const Node& node, const Space& space, const Block& block, Length x, Length y) const {
  const double f = tolerance(node);
  return contact_ratio(contact_profile(node, space, f), block, x, y, f);
}

// Share of the space that the block and the reachable lengths beside it can still use. With width
// 10, block width 4 and rx[6] = 5, the usable width is 9. The block must fit the space, or the
// table index would be negative.
double Scheme::usable_area_ratio(const Space& s, const Block& b) const {
  const Length ux = b.width + tables_.rx[static_cast<std::size_t>(s.width - b.width)];
  const Length uy = b.height + tables_.ry[static_cast<std::size_t>(s.height - b.height)];
  return static_cast<double>(ux * uy) / static_cast<double>(s.width * s.height);
}

// A product, so a factor of zero makes the whole score zero. With a positive gamma, blocks of many
// items lose: 4 items at gamma 0.5 halve the score.
double Scheme::score(const Node& node, const Block& b, Length x, Length y, const Profile& p) const {
  const bool e = early(node);
  const double alpha = e ? params_.early_contact : params_.late_contact;
  const double beta = e ? params_.early_usable : params_.late_usable;
  const double gamma = e ? params_.early_count : params_.late_count;
  const double f = e ? params_.early_tolerance : params_.late_tolerance;
  return b.profit * std::pow(contact_ratio(p, b, x, y, f), alpha) * std::pow(usable_area_ratio(p.space, b), beta) *
         std::pow(static_cast<double>(b.item_count), -gamma);
}

std::vector<Candidate> Scheme::list_candidates(const Node& node) const {
  // Recomputes the lengths from the copies this node has left. tables_ belongs to the scheme, not
  // to the node, and best_candidate does not rebuild it, so greedy completions score with the
  // tables of the node listed last.
  tables_ = build_reachable_length_tables(*instance_, &node.placed_copies);
  std::vector<Candidate> out;
  bool right = false, top = false;
  const int chosen = choose_space(node, right, top);
  if (chosen < 0) return out;
  const Space& s = node.spaces[static_cast<std::size_t>(chosen)];
  const Profile p = contact_profile(node, s, tolerance(node));
  for (const std::int32_t bi : node.admissible) {
    const Block& b = (*library_)[static_cast<std::size_t>(bi)];
    if (b.width > s.width || b.height > s.height) continue;
    // The block goes flush into the corner of the space that choose_space picked.
    const Length x = s.x + (right ? s.width - b.width : 0);
    const Length y = s.y + (top ? s.height - b.height : 0);
    out.push_back(Candidate{bi, x, y, score(node, b, x, y, p)});
  }
  // The stable sort keeps blocks of equal score in the order of the admissible list, which makes
  // the branching order repeatable.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  return out;
}

// Same choice of space and anchor as list_candidates, but without sorting or new tables. Only
// scores above zero count, and the first of equal scores wins. If nothing qualifies, the default
// candidate is returned, which complete_greedily recognises by its negative block.
Candidate Scheme::best_candidate(const Node& node) const {
  Candidate best;
  bool right = false, top = false;
  const int chosen = choose_space(node, right, top);
  if (chosen < 0) return best;
  const Space& s = node.spaces[static_cast<std::size_t>(chosen)];
  const Profile p = contact_profile(node, s, tolerance(node));
  double best_score = 0.0;
  for (const std::int32_t bi : node.admissible) {
    const Block& b = (*library_)[static_cast<std::size_t>(bi)];
    if (b.width > s.width || b.height > s.height) continue;
    const Length x = s.x + (right ? s.width - b.width : 0);
    const Length y = s.y + (top ? s.height - b.height : 0);
    const double sc = score(node, b, x, y, p);
    if (sc > best_score) {
      best_score = sc;
      best = Candidate{bi, x, y, 0.0};
    }
  }
  return best;
}

// Turns the node into its own successor. The order matters: counters first, since the admissible
// filter reads them, then the filter, then the cut of the spaces, and last the pruning, which
// needs the filtered blocks.
void Scheme::apply_candidate(Node& node, const Candidate& c) const {
  const Block& b = (*library_)[static_cast<std::size_t>(c.block)];
  node.id = next_id_++;
  node.value += b.profit;  // no soft resources: nothing is deducted
  for (const auto& [t, n] : b.contents) node.placed_copies[static_cast<std::size_t>(t)] += n;
  node.item_area += b.item_area;
  node.weight += b.weight;
  node.item_count += b.item_count;
  ++node.block_count;
  node.placements.push_back(BlockPlacement{c.block, c.x, c.y});
  const double max_weight = instance_->bin_type(instance_->bin_type_of_position(0)).maximum_weight;
  std::size_t i = 0;
  while (i < node.admissible.size()) {
    const Block& a = (*library_)[static_cast<std::size_t>(node.admissible[i])];
    // A block goes once its weight or any of its item types would exceed the limit. Copies only
    // get used up along a branch, so a block dropped for lack of copies need not return.
    bool remove = node.weight + a.weight > max_weight;
    for (const auto& [t, n] : a.contents)
      if (node.placed_copies[static_cast<std::size_t>(t)] + n > instance_->item_type(static_cast<std::size_t>(t)).copies)
        remove = true;
    if (remove) {
      node.admissible[i] = node.admissible.back();
      node.admissible.pop_back();
    } else {
      ++i;
    }
  }
  place_rectangle(node.spaces, c.x, c.y, b.width, b.height);
  prune_spaces(node);
}

// Fills one space after another until no space is left or the chosen one offers no block with a
// positive score.
void Scheme::complete_greedily(Node& node) const {
  for (;;) {
    const Candidate c = best_candidate(node);
    if (c.block < 0) return;
    apply_candidate(node, c);
  }
}

// Profit of the node's blocks plus those the greedy completion adds. It works on a copy, so the
// node keeps its own state.
double Scheme::greedy_completion_value(const Node& node) const {
  Node copy = node;
  copy.children.clear();
  complete_greedily(copy);
  return copy.value;
}

// Lists the candidates on the first call and then hands out one child per call, best score first.
// With three candidates the fourth call returns null. The new child is valued by its greedy
// completion right away, as better and queue_less compare that value.
Scheme::NodePtr Scheme::next_child(const NodePtr& parent) const {
  if (parent->next_child == 0) parent->children = list_candidates(*parent);
  const std::int64_t a = parent->next_child++;
  if (a >= static_cast<std::int64_t>(parent->children.size())) return nullptr;
  auto child = std::make_shared<Node>(*parent);
  // The copy carries the parent's candidates and counter. Both are reset so that the child lists
  // its own on its first expansion.
  child->children.clear();
  child->next_child = 0;
  apply_candidate(*child, parent->children[static_cast<std::size_t>(a)]);
  child->greedy_value = greedy_completion_value(*child);
  return child;
}

// The first test tells a node not yet expanded, whose list is still empty, from one that has run
// out of candidates.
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

// Cuts b once its placed blocks hold all items of the instance. The first node plays no part, and
// items added by greedy completion do not count.
bool Scheme::bound(const NodePtr&, const NodePtr& b) const {
  check_objective(
      "bool packingsolver::rectangle::BranchingSchemeMaximalSpaces::bound(const std::shared_ptr<Node>&, const "
      "std::shared_ptr<Node>&) const");
  return b->item_count == instance_->number_of_items();
}

bool Scheme::queue_less(const NodePtr& a, const NodePtr& b) const {
  if (a->block_count == 0) return true;
  if (b->block_count == 0) return false;
  // Higher greedy value first, then higher profit already placed, then the newer node, because ids
  // grow with each applied block.
  if (a->greedy_value != b->greedy_value) return a->greedy_value > b->greedy_value;
  if (a->value != b->value) return a->value > b->value;
  return a->id > b->id;
}

// Mixes only the copies placed per item type, in type order, so nodes with the same items at
// different positions get the same hash.
std::size_t Scheme::hash(const NodePtr& node) const {
  std::uint64_t seed = 0;
  for (const std::int32_t c : node->placed_copies)
    seed ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(c)) + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
  return static_cast<std::size_t>(seed);
}

// Completes a copy greedily, then unfolds each block into its items. An item at (2, 3) in a block
// at (4, 0) lands at (6, 3).
kit::rect::Solution Scheme::to_solution(const NodePtr& node) const {
  Node copy = *node;
  complete_greedily(copy);
  kit::rect::Solution s(*instance_);
  const std::size_t bin = s.add_bin(instance_->bin_type_of_position(0), 1);
  for (const BlockPlacement& p : copy.placements)
    for (const BlockItem& it : (*library_)[static_cast<std::size_t>(p.block)].items)
      s.add_item(bin, static_cast<std::size_t>(it.item_type), p.x + it.x, p.y + it.y, it.rotated);
  return s;
}

}  // namespace native::ms

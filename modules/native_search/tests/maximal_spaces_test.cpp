// The maximal-spaces search: its block library, space updates, contact
// scores, the greedy step and placements against their plain rules, and runs
// through the flat interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "maximal_spaces.hpp"
#include "native_search/rect_native.h"
#include "packing_kit/beam_search.hpp"
#include "packing_kit/rect_instance.hpp"
#include "../../packing_kit/tests/golden_support.hpp"

namespace native::ms {
namespace {

kit::rect::Instance square_order(std::int64_t copies, kit::rect::Length bin = 25) {
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  b.add_bin_type(bin, bin);
  b.set_item_type_copies(b.add_item_type(10, 10, false), copies);
  return b.build();
}

std::vector<std::pair<Length, Length>> sizes(const BlockLibrary& lib) {
  std::vector<std::pair<Length, Length>> out;
  for (const Block& b : lib) out.emplace_back(b.width, b.height);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MaximalSpacesLibrary, GridsOfASquareItem) {
  using Sizes = std::vector<std::pair<Length, Length>>;
  EXPECT_EQ(sizes(build_block_library(square_order(4), 0, 1000)), (Sizes{{10, 10}, {10, 20}, {20, 10}, {20, 20}}));
  EXPECT_EQ(sizes(build_block_library(square_order(3), 0, 1000)), (Sizes{{10, 10}, {10, 20}, {20, 10}}));
  const BlockLibrary one = build_block_library(square_order(4), 0, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].item_count, 1);
  EXPECT_TRUE(build_block_library(square_order(4), 0, 0).empty());
  EXPECT_TRUE(build_block_library(square_order(4), 0, -5).empty());
  EXPECT_EQ(build_block_library(square_order(4), 0, -1).size(), 4u);
}

TEST(MaximalSpacesLibrary, AStopEndsTheBuildAndANeverStopChangesNothing) {
  const kit::rect::Instance many = square_order(400, 250);
  int asked = 0;
  const BuildStop at_once = [&asked] {
    ++asked;
    return true;
  };
  EXPECT_TRUE(build_block_library(many, 0, 1000, at_once).empty());
  EXPECT_EQ(asked, 1);
  // Stopped while blocks are extracted: fewer blocks than a full build.
  const BlockLibrary full = build_block_library(many, 0, 1000);
  int polls = 0;
  const BuildStop later = [&polls] { return ++polls > 40; };
  const BlockLibrary partial = build_block_library(many, 0, 1000, later);
  EXPECT_LT(partial.size(), full.size());
  EXPECT_EQ(sizes(build_block_library(many, 0, 1000, [] { return false; })), sizes(full));
  EXPECT_EQ(build_block_libraries(many, 1000, at_once).size(), 1u);
}

// The reachable-length tables against a plain subset walk, one copy at a
// time with both orientations read from the lengths reached before it: sides
// across word boundaries, turning and fixed items, copies already placed, and
// a set that reaches every length from some m on (3, then 2) before later
// types, some of them shorter than m.
TEST(MaximalSpacesScheme, ReachableLengthsMatchAPlainSubsetWalk) {
  struct Item {
    Length w, h;
    bool oriented;
    std::int64_t copies;
    std::int32_t placed;
  };
  const std::vector<std::pair<std::pair<Length, Length>, std::vector<Item>>> cases = {
      {{300, 130}, {{70, 13, false, 3, 0}, {129, 64, true, 2, 1}, {5, 200, false, 1, 0}}},
      {{200, 200}, {{64, 65, false, 4, 2}, {127, 1, true, 1, 0}, {31, 97, false, 5, 5}}},
      {{65, 64}, {{64, 64, false, 2, 0}, {1, 63, true, 3, 0}}},
      {{40, 40},
       {{3, 5, false, 20, 0},
        {4, 4, false, 1, 0},
        {10, 12, false, 1, 0},
        {45, 41, false, 1, 0},
        {2, 30, false, 1, 0},
        {2, 2, true, 2, 0},
        {1, 1, false, 1, 1}}},
      {{130, 90}, {{7, 9, false, 30, 0}, {11, 13, true, 2, 0}, {5, 6, false, 1, 0}, {3, 4, true, 1, 0}}},
  };
  for (const auto& [bin, items] : cases) {
    kit::rect::InstanceBuilder b;
    b.set_objective(kit::Objective::Knapsack);
    b.add_bin_type(bin.first, bin.second);
    std::vector<std::int32_t> placed;
    for (const Item& it : items) {
      b.set_item_type_copies(b.add_item_type(it.w, it.h, it.oriented), it.copies);
      placed.push_back(it.placed);
    }
    const kit::rect::Instance inst = b.build();
    const ReachableTables tables = build_reachable_length_tables(inst, &placed);
    for (const bool along_x : {true, false}) {
      const std::size_t size = static_cast<std::size_t>(along_x ? bin.first : bin.second) + 1;
      std::vector<bool> reached(size, false);
      reached[0] = true;
      for (const Item& it : items)
        for (std::int64_t c = it.placed; c < it.copies; ++c) {
          std::vector<bool> next = reached;
          for (std::size_t l = 0; l < size; ++l) {
            if (!reached[l]) continue;
            for (const Length e : {along_x ? it.w : it.h, along_x ? it.h : it.w}) {
              if (l + static_cast<std::size_t>(e) < size) next[l + static_cast<std::size_t>(e)] = true;
              if (it.oriented) break;
            }
          }
          reached = next;
        }
      const std::vector<Length>& table = along_x ? tables.rx : tables.ry;
      ASSERT_EQ(table.size(), size);
      Length best = 0;
      for (std::size_t l = 0; l < size; ++l) {
        if (reached[l]) best = static_cast<Length>(l);
        EXPECT_EQ(table[l], best) << "bin " << bin.first << "x" << bin.second << (along_x ? " x " : " y ") << l;
      }
    }
  }
}

// A small knapsack order whose reachable lengths change from node to node
// (sides that sum to many lengths, a few copies each, one type turnable).
kit::rect::Instance small_changing_order() {
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  b.add_bin_type(100, 100);
  b.set_item_type_copies(b.add_item_type(37, 23, false), 3);
  b.set_item_type_copies(b.add_item_type(19, 41, false), 2);
  b.set_item_type_copies(b.add_item_type(11, 13, true), 4);
  b.set_item_type_copies(b.add_item_type(29, 7, false), 1);
  return b.build();
}

// The tables are built again only when the copies left call for it: a
// node listed after its descendants (more copies left than the last build
// saw) scores as on a scheme that lists it first.
TEST(MaximalSpacesScheme, ListingsAfterOtherNodesMatchAFreshScheme) {
  const kit::rect::Instance inst = small_changing_order();
  const auto libraries = build_block_libraries(inst, 1000);
  const auto same = [](const std::vector<Candidate>& x, const std::vector<Candidate>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (x[k].block != y[k].block || x[k].x != y[k].x || x[k].y != y[k].y || x[k].score != y[k].score) return false;
    return true;
  };
  const Scheme walked(inst, libraries, build_reachable_length_tables(inst), Parameters{});
  std::vector<Scheme::NodePtr> path{walked.root()};
  for (int depth = 0; depth < 4; ++depth) {
    Scheme::NodePtr child = walked.next_child(path.back());
    if (!child) break;
    path.push_back(child);
  }
  ASSERT_GE(path.size(), 2u) << path.size();
  // Back up the path, each node listed right after a deeper one.
  for (std::size_t k = path.size(); k-- > 0;) {
    const Scheme fresh(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    Scheme::NodePtr node = fresh.root();
    for (std::size_t d = 0; d < k; ++d) node = fresh.next_child(node);
    const std::vector<Candidate> expected = fresh.list_candidates(*node);
    EXPECT_TRUE(same(walked.list_candidates(*path[k]), expected)) << "depth " << k;
  }
}

TEST(MaximalSpacesScheme, SpaceUpdates) {
  std::vector<Space> spaces{{0, 0, 100, 100}};
  Scheme::place_rectangle(spaces, 0, 0, 10, 10);
  std::sort(spaces.begin(), spaces.end(), [](const Space& a, const Space& b) { return a.x < b.x; });
  EXPECT_EQ(spaces, (std::vector<Space>{{0, 10, 100, 90}, {10, 0, 90, 100}}));

  std::vector<Space> middle{{0, 0, 100, 100}};
  Scheme::place_rectangle(middle, 40, 40, 20, 20);
  EXPECT_EQ(middle.size(), 4u);
  std::vector<Space> corner{{0, 0, 100, 100}};
  Scheme::place_rectangle(corner, 0, 0, 20, 20);
  EXPECT_EQ(corner.size(), 2u);
}

// The plain rule of a placement on the spaces: every space the rectangle
// meets leaves (the last space takes its place), and each of its parts
// beside the rectangle joins at the end unless a space then in the list
// holds it.
void place_plainly(std::vector<Space>& spaces, Length x, Length y, Length w, Length h) {
  const auto add = [&](const Space& part) {
    if (part.width == 0 || part.height == 0) return;
    for (const Space& p : spaces)
      if (p.x <= part.x && p.y <= part.y && p.x + p.width >= part.x + part.width &&
          p.y + p.height >= part.y + part.height)
        return;
    spaces.push_back(part);
  };
  for (std::size_t i = 0; i < spaces.size();) {
    const Space s = spaces[i];
    if (!(x < s.x + s.width && s.x < x + w && y < s.y + s.height && s.y < y + h)) {
      ++i;
      continue;
    }
    spaces[i] = spaces.back();
    spaces.pop_back();
    if (s.x < x) add(Space{s.x, s.y, x - s.x, s.height});
    if (x + w < s.x + s.width) add(Space{x + w, s.y, s.x + s.width - (x + w), s.height});
    if (s.y < y) add(Space{s.x, s.y, s.width, y - s.y});
    if (y + h < s.y + s.height) add(Space{s.x, y + h, s.width, s.y + s.height - (y + h)});
  }
}

// Placements of small rectangles at random on a sheet, one columns buffer
// reused across sheets (as a workspace reuses it): the spaces come out as
// the plain rule gives them, in its order, whether the corners fit 32 bits
// (sheet at the origin) or not (the same sheet shifted far out), and
// whether the columns are filled again for each placement or (within a
// sheet, on every other one) kept from the one before.
TEST(MaximalSpacesScheme, SpaceUpdatesFollowThePlainRule) {
  for (const Length shift : {Length{0}, Length{1} << 40}) {
    Scheme::SpaceCorners corners;
    std::uint64_t seed = 12345;
    const auto next = [&](Length below) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<Length>((seed >> 33) % static_cast<std::uint64_t>(below));
    };
    for (int sheet = 0; sheet < 20; ++sheet) {
      std::vector<Space> spaces{{shift, shift, 1000, 800}}, plain = spaces;
      std::size_t most = 0;
      for (int k = 0; k < 60; ++k) {
        const Length w = 20 + next(120), h = 20 + next(120);
        const Length x = shift + next(1000 - w), y = shift + next(800 - h);
        corners.reuse = k % 2 == 1;
        Scheme::place_rectangle(spaces, x, y, w, h, corners);
        place_plainly(plain, x, y, w, h);
        ASSERT_EQ(spaces, plain) << "sheet " << sheet << " rectangle " << k;
        most = std::max(most, spaces.size());
      }
      EXPECT_GT(most, 16u);  // the columns ran past a few blocks of 8
    }
  }
}

TEST(MaximalSpacesScheme, ContactRatios) {
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  b.add_bin_type(100, 100);
  b.set_item_type_copies(b.add_item_type(50, 100, true), 2);
  b.set_item_type_copies(b.add_item_type(10, 10, true), 100);
  const kit::rect::Instance inst = b.build();
  const auto libraries = build_block_libraries(inst, 1000);
  const Scheme scheme(inst, libraries, build_reachable_length_tables(inst), Parameters{});
  EXPECT_EQ(scheme.effective_width(), 100);
  const auto root = scheme.root();
  Block tall;
  tall.width = 50;
  tall.height = 100;
  EXPECT_DOUBLE_EQ(scheme.contact_ratio_at(*root, root->spaces[0], tall, 0, 0), 2.0 / 3.0);
  Block small;
  small.width = 10;
  small.height = 10;
  EXPECT_DOUBLE_EQ(scheme.contact_ratio_at(*root, root->spaces[0], small, 0, 0), 0.5);
}

// A node's children get their greedy values side by side at its first
// expansion; the children handed out must be those of completing them one by
// one: the same ids (one per child and one per block its completion placed,
// taken in order) and the same greedy values, on the root and one layer down.
TEST(MaximalSpacesScheme, ChildrenCompletedSideBySideMatchOneByOne) {
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  b.add_bin_type(500, 300);
  const kit::rect::Length sides[][2] = {{70, 40}, {55, 35}, {90, 25}, {40, 40}, {65, 50}, {30, 20}};
  for (int t = 0; t < 6; ++t) {
    const auto id = b.add_item_type(sides[t][0], sides[t][1], t % 2 == 0);
    b.set_item_type_copies(id, 4 + t);
    b.set_item_type_profit(id, static_cast<double>(sides[t][0] * sides[t][1]) * (1.0 + 0.1 * t));
  }
  const kit::rect::Instance inst = b.build();
  const auto libraries = build_block_libraries(inst, 200);
  const Scheme searched(inst, libraries, build_reachable_length_tables(inst), Parameters{});
  const Scheme stepped(inst, libraries, build_reachable_length_tables(inst), Parameters{});

  struct Made {
    std::uint64_t id;
    double greedy;
    std::int32_t items;
    bool operator==(const Made&) const = default;
  };
  // The children of `node` one by one on `stepped`; `first` keeps the first of them, built.
  const auto one_by_one = [&](const Scheme::Node& node, std::optional<Scheme::Node>* first) {
    std::vector<Made> out;
    for (const Candidate& c : stepped.list_candidates(node)) {
      Scheme::Node child = node;
      child.children.clear();
      child.next_child = 0;
      stepped.apply_candidate(child, c);
      out.push_back(Made{static_cast<std::uint64_t>(child.id), stepped.greedy_completion_value(child), child.item_count});
      if (first != nullptr && !*first) *first = child;
    }
    return out;
  };
  const auto searched_children = [&](const Scheme::NodePtr& node, Scheme::NodePtr* first) {
    std::vector<Made> out;
    while (Scheme::NodePtr child = searched.next_child(node)) {
      out.push_back(Made{searched.creation_id(child), child->greedy_value, child->item_count});
      if (first != nullptr && !*first) *first = child;
    }
    return out;
  };

  const Scheme::NodePtr root = searched.root();
  const Scheme::NodePtr stepped_root = stepped.root();
  Scheme::NodePtr first;
  std::optional<Scheme::Node> stepped_first;
  const std::vector<Made> layer = searched_children(root, &first);
  ASSERT_GE(layer.size(), 8u);  // enough children to be completed side by side
  EXPECT_EQ(layer, one_by_one(*stepped_root, &stepped_first));
  ASSERT_TRUE(first && stepped_first);
  const std::vector<Made> below = searched_children(first, nullptr);
  ASSERT_GE(below.size(), 8u);
  EXPECT_EQ(below, one_by_one(*stepped_first, nullptr));
}

// One copy each of `types` item types of varied sizes, profit = area.
kit::rect::Instance many_types(int types, kit::Objective objective) {
  kit::rect::InstanceBuilder b;
  b.set_objective(objective);
  b.add_bin_type(600, 600);
  for (int t = 0; t < types; ++t) {
    const kit::rect::Length w = 20 + (t * 7) % 41, h = 15 + (t * 13) % 37;
    const auto id = b.add_item_type(w, h, false);
    b.set_item_type_copies(id, 1);
    b.set_item_type_profit(id, static_cast<double>(w * h));
  }
  return b.build();
}

// The placements of every child next_child hands out for `node`.
std::vector<std::tuple<std::int32_t, Length, Length>> handed_out(const Scheme& scheme, const Scheme::NodePtr& node,
                                                                 Scheme::NodePtr* first = nullptr) {
  std::vector<std::tuple<std::int32_t, Length, Length>> out;
  while (Scheme::NodePtr child = scheme.next_child(node)) {
    out.emplace_back(child->source_placement.block, child->source_placement.x, child->source_placement.y);
    if (first != nullptr && !*first) *first = child;
  }
  EXPECT_TRUE(scheme.infertile(node));
  return out;
}

std::vector<std::tuple<std::int32_t, Length, Length>> leading(const std::vector<Candidate>& candidates,
                                                              std::size_t count) {
  std::vector<std::tuple<std::int32_t, Length, Length>> out;
  for (std::size_t i = 0; i < std::min(count, candidates.size()); ++i)
    out.emplace_back(candidates[i].block, candidates[i].x, candidates[i].y);
  return out;
}

// A knapsack node whose copies left span more than kWideTypes item types gets
// exactly its kWideChildren best-scored children, in score order; at the
// threshold, and in a feasibility search, every candidate has its child.
TEST(MaximalSpacesScheme, WideKnapsackNodesGetOnlyTheirBestChildren) {
  struct Row {
    int types;
    kit::Objective objective;
    bool cut;
  };
  const int wide = static_cast<int>(Scheme::kWideTypes);
  const Row rows[] = {
      {wide + 1, kit::Objective::Knapsack, true},
      {wide + 40, kit::Objective::Knapsack, true},
      {wide, kit::Objective::Knapsack, false},
      {wide + 1, kit::Objective::Feasibility, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.types);
    const kit::rect::Instance inst = many_types(row.types, row.objective);
    const auto libraries = build_block_libraries(inst, 400);
    const Scheme scheme(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    const Scheme::NodePtr root = scheme.root();
    const std::vector<Candidate> all = scheme.list_candidates(*root);
    ASSERT_GT(all.size(), Scheme::kWideChildren);  // enough candidates for a cut to show
    for (std::size_t i = 1; i < all.size(); ++i) ASSERT_GE(all[i - 1].score, all[i].score);
    EXPECT_EQ(handed_out(scheme, root), leading(all, row.cut ? Scheme::kWideChildren : all.size()));
  }
}

// The count is of types with copies left: one more than the threshold at the
// root, at most the threshold in a child (every block holds at least one
// item, and each type has one copy), whose own children are then all made.
TEST(MaximalSpacesScheme, ANodeBackAtTheThresholdGetsEveryChild) {
  const kit::rect::Instance inst = many_types(static_cast<int>(Scheme::kWideTypes) + 1, kit::Objective::Knapsack);
  const auto libraries = build_block_libraries(inst, 400);
  const Scheme scheme(inst, libraries, build_reachable_length_tables(inst), Parameters{});
  Scheme::NodePtr first;
  EXPECT_EQ(handed_out(scheme, scheme.root(), &first).size(), Scheme::kWideChildren);
  ASSERT_TRUE(first);
  const std::vector<Candidate> all = scheme.list_candidates(*first);
  ASSERT_GT(all.size(), Scheme::kWideChildren);
  EXPECT_EQ(handed_out(scheme, first), leading(all, all.size()));
}

// The scheme as the search sees it without expand_ahead: every node is
// listed and its children completed when its first child is asked for.
struct OneByOne {
  using NodePtr = Scheme::NodePtr;
  const Scheme& s;
  NodePtr root() const { return s.root(); }
  NodePtr next_child(const NodePtr& n) const { return s.next_child(n); }
  bool leaf(const NodePtr& n) const { return s.leaf(n); }
  bool better(const NodePtr& a, const NodePtr& b) const { return s.better(a, b); }
  bool bound(const NodePtr& a, const NodePtr& b) const { return s.bound(a, b); }
  bool queue_less(const NodePtr& a, const NodePtr& b) const { return s.queue_less(a, b); }
  std::uint64_t creation_id(const NodePtr& n) const { return s.creation_id(n); }
  std::size_t hash(const NodePtr& n) const { return s.hash(n); }
  bool same_key(const NodePtr& a, const NodePtr& b) const { return s.same_key(a, b); }
  bool dominates(const NodePtr& a, const NodePtr& b) const { return s.dominates(a, b); }
};

// `types` item types of 1 to 3 copies, sides 30 to 90, random profits, on
// a 600 x 600 sheet: far more than fits, so a fill starts with more than
// kWideTypes types left (wide nodes) and ends with fewer.
kit::rect::Instance wide_order(int types, kit::Objective objective, std::uint64_t seed) {
  kit::golden::SplitMix rng{seed};
  kit::rect::InstanceBuilder b;
  b.set_objective(objective);
  b.add_bin_type(600, 600);
  for (int t = 0; t < types; ++t) {
    const Length w = rng.in(30, 90), h = rng.in(30, 90);
    const auto id = b.add_item_type(w, h, t % 3 == 0);
    b.set_item_type_copies(id, rng.in(1, 3));
    b.set_item_type_profit(id, static_cast<double>(rng.in(w * h / 2, 2 * w * h)));
  }
  return b.build();
}

// The search's result and its path: children made, iterations, the best
// node's id and values, and the fill to_solution makes of it (it completes
// the node with the tables of the node listed last).
struct Searched {
  std::uint64_t nodes, iterations;
  bool complete;
  std::uint64_t best_id;
  double best_greedy, best_value;
  std::vector<std::tuple<std::size_t, Length, Length, bool>> fill;
  bool operator==(const Searched&) const = default;
};

template <class S>
Searched search(const S& driven, const Scheme& scheme, std::uint64_t width, std::int64_t max_nodes) {
  kit::tree::BeamParameters<S> bp;
  bp.minimum_size_of_the_queue = 1;
  bp.maximum_size_of_the_queue = width;
  bp.growth_factor = 2;
  bp.maximum_number_of_nodes = max_nodes;
  bp.global_history = true;
  const auto out = kit::tree::iterative_beam_search(driven, bp);
  const Scheme::NodePtr& best = out.pool.front();
  Searched r{out.number_of_nodes, out.iterations, out.complete, scheme.creation_id(best), best->greedy_value,
             best->value, {}};
  const kit::rect::Solution solution = scheme.to_solution(best);
  for (const auto& bin : solution.bins())
    for (const auto& it : bin.items) r.fill.emplace_back(it.item_type, it.x, it.y, it.rotated);
  return r;
}

// The search works out the expansions of a layer's next nodes side by side
// (expand_ahead) when the machine has several threads; it must make the same
// children, ids, best and fill as expanding each node when its turn comes,
// also when a node budget ends it inside a layer with nodes prepared ahead.
TEST(MaximalSpacesSearch, ExpansionsWorkedOutAheadMatchOneByOne) {
  struct Row {
    int types;
    kit::Objective objective;
    std::uint64_t seed, width;
    std::int64_t max_nodes;
  };
  const Row rows[] = {
      {150, kit::Objective::Knapsack, 1, 8, 3000},
      {150, kit::Objective::Knapsack, 2, 16, 1500},
      {40, kit::Objective::Knapsack, 3, 4, -1},
      {120, kit::Objective::Feasibility, 4, 4, 700},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seed);
    const kit::rect::Instance inst = wide_order(row.types, row.objective, row.seed);
    const auto libraries = build_block_libraries(inst, 400);
    const Scheme ahead(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    const Scheme plain(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    const Searched expected = search(OneByOne{plain}, plain, row.width, row.max_nodes);
    EXPECT_GT(expected.fill.size(), 0u);
    EXPECT_EQ(search(ahead, ahead, row.width, row.max_nodes), expected);
  }
}

// Nodes prepared ahead may be expanded in another order, or not at all, and
// next to nodes never prepared: each hands out what it would have, and the
// scheme's later fills read the tables of the node whose children were last
// asked for first. On a wide order, and on a small one whose reachable
// lengths change from node to node.
TEST(MaximalSpacesScheme, NodesPreparedAheadMatchInAnyOrder) {
  const kit::rect::Instance orders[] = {wide_order(130, kit::Objective::Knapsack, 5), small_changing_order()};
  struct Made {
    std::uint64_t id;
    double greedy;
    bool operator==(const Made&) const = default;
  };
  const auto children = [](const Scheme& s, const Scheme::NodePtr& n) {
    std::vector<Scheme::NodePtr> out;
    while (Scheme::NodePtr c = s.next_child(n)) out.push_back(c);
    return out;
  };
  const auto made = [](const Scheme& s, const std::vector<Scheme::NodePtr>& nodes) {
    std::vector<Made> out;
    for (const auto& n : nodes) out.push_back(Made{s.creation_id(n), n->greedy_value});
    return out;
  };
  const auto fill = [](const Scheme& s, const Scheme::NodePtr& n) {
    std::vector<std::tuple<std::size_t, Length, Length, bool>> out;
    const kit::rect::Solution solution = s.to_solution(n);
    for (const auto& it : solution.bins().at(0).items) out.emplace_back(it.item_type, it.x, it.y, it.rotated);
    return out;
  };
  for (const kit::rect::Instance& inst : orders) {
    SCOPED_TRACE(inst.number_of_item_types());
    const auto libraries = build_block_libraries(inst, 400);
    const Scheme ahead(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    const Scheme plain(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    const std::vector<Scheme::NodePtr> a1 = children(ahead, ahead.root()), p1 = children(plain, plain.root());
    ASSERT_EQ(made(ahead, a1), made(plain, p1));
    ASSERT_GE(a1.size(), 6u);
    // Prepared: all but 0 and 2, the last never expanded; expanded: 1, 2
    // (not prepared), 4, 0, then the others up to the last but one.
    std::vector<Scheme::NodePtr> prepared;
    std::vector<std::size_t> expanded{1, 2, 4, 0};
    for (std::size_t k = a1.size(); k-- > 0;) {
      if (k != 0 && k != 2) prepared.push_back(a1[k]);
      if (k != 0 && k != 1 && k != 2 && k != 4 && k + 1 != a1.size()) expanded.push_back(k);
    }
    ahead.expand_ahead(prepared);
    EXPECT_EQ(fill(ahead, a1[3]), fill(plain, p1[3]));  // the root's tables still
    for (const std::size_t k : expanded) {
      SCOPED_TRACE(k);
      const std::vector<Scheme::NodePtr> a2 = children(ahead, a1[k]), p2 = children(plain, p1[k]);
      ASSERT_EQ(made(ahead, a2), made(plain, p2));
      if (!a2.empty()) {
        EXPECT_EQ(fill(ahead, a2.back()), fill(plain, p2.back()));
      }
      EXPECT_EQ(fill(ahead, a1.back()), fill(plain, p1.back()));
    }
  }
}

// A stop while helpers complete children side by side leaves the children
// they did not make to next_child, which hands out the same children, ids
// and values as a scheme never stopped; the helpers stop polling once one
// answer said stop, instead of completing every child.
TEST(MaximalSpacesScheme, AStopLeavesTheChildrenToNextChildUnchanged) {
  if (kit::hardware_threads() < 2) GTEST_SKIP() << "no helpers on one hardware thread";
  const kit::rect::Instance inst = wide_order(130, kit::Objective::Knapsack, 5);
  const auto libraries = build_block_libraries(inst, 400);
  std::atomic<std::uint64_t> asked{0};
  const Scheme stopped(inst, libraries, build_reachable_length_tables(inst), Parameters{}, [&asked] {
    asked.fetch_add(1);
    return true;
  });
  const Scheme plain(inst, libraries, build_reachable_length_tables(inst), Parameters{});
  const auto children = [](const Scheme& s, const Scheme::NodePtr& n) {
    std::vector<Scheme::NodePtr> out;
    while (Scheme::NodePtr c = s.next_child(n)) out.push_back(c);
    return out;
  };
  const auto made = [](const Scheme& s, const std::vector<Scheme::NodePtr>& nodes) {
    std::vector<std::pair<std::uint64_t, double>> out;
    for (const auto& n : nodes) out.emplace_back(s.creation_id(n), n->greedy_value);
    return out;
  };
  const std::vector<Scheme::NodePtr> s1 = children(stopped, stopped.root()), p1 = children(plain, plain.root());
  ASSERT_EQ(made(stopped, s1), made(plain, p1));
  ASSERT_GE(s1.size(), 6u);
  stopped.expand_ahead(s1);
  EXPECT_GT(asked.load(), 0u);
  std::size_t grandchildren = 0;
  for (std::size_t k = 0; k < s1.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<Scheme::NodePtr> s2 = children(stopped, s1[k]), p2 = children(plain, p1[k]);
    ASSERT_EQ(made(stopped, s2), made(plain, p2));
    grandchildren += s2.size();
  }
  EXPECT_LT(asked.load(), s1.size() + grandchildren);
}

// The greedy step, the admissible list and the spaces kept after a placement
// follow the plain rules on random orders: the step takes the first listed
// candidate when it scores above 0; a placement drops the blocks that no
// longer fit the copies left, each taking the place of the last one as a walk
// from the front does; and it keeps, in order, the spaces some admissible
// block fits; the placement records its block's sides. Random and greedy
// children lead the walk so that many states are met. Adds the steps taken to `steps`.
void walk_against_the_plain_rules(const kit::rect::Instance& inst, std::int32_t limit, kit::golden::SplitMix& rng,
                                  int order, int& steps) {
  {
    const auto libraries = build_block_libraries(inst, limit);
    const BlockLibrary& library = libraries[0];
    const Scheme scheme(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    Scheme::Node node = *scheme.root();
    while (true) {
      ++steps;
      const std::vector<Candidate> listed = scheme.list_candidates(node);  // also refreshes the length tables
      const Candidate best = scheme.best_candidate(node);
      if (!listed.empty() && listed[0].score > 0) {
        EXPECT_EQ(best.block, listed[0].block) << "order " << order;
        EXPECT_EQ(best.x, listed[0].x);
        EXPECT_EQ(best.y, listed[0].y);
      } else {
        EXPECT_EQ(best.block, -1) << "order " << order;
      }
      if (listed.empty()) break;
      // The greedy choice half of the time, so completions' states come too.
      const Candidate& c = best.block >= 0 && rng.in(0, 1) == 0
                               ? listed[0]
                               : listed[static_cast<std::size_t>(rng.in(0, static_cast<std::int64_t>(listed.size()) - 1))];
      const Block& placed = library[static_cast<std::size_t>(c.block)];

      std::vector<std::int32_t> copies = node.placed_copies;
      for (const auto& [t, n] : placed.contents) copies[static_cast<std::size_t>(t)] += n;
      const auto fits_copies = [&](std::int32_t block) {
        for (const auto& [t, n] : library[static_cast<std::size_t>(block)].contents)
          if (n > inst.item_type(static_cast<std::size_t>(t)).copies - copies[static_cast<std::size_t>(t)]) return false;
        return true;
      };
      std::vector<std::int32_t> admissible = node.admissible;
      for (std::size_t i = 0; i < admissible.size();) {
        if (fits_copies(admissible[i])) {
          ++i;
        } else {
          admissible[i] = admissible.back();
          admissible.pop_back();
        }
      }
      std::vector<Space> spaces = node.spaces;
      Scheme::place_rectangle(spaces, c.x, c.y, placed.width, placed.height);
      for (std::size_t i = 0; i < spaces.size();) {
        const bool fits = std::any_of(admissible.begin(), admissible.end(), [&](std::int32_t a) {
          const Block& k = library[static_cast<std::size_t>(a)];
          return k.width <= spaces[i].width && k.height <= spaces[i].height;
        });
        if (fits) {
          ++i;
        } else {
          spaces[i] = spaces.back();
          spaces.pop_back();
        }
      }

      scheme.apply_candidate(node, c);
      // The placement keeps its block's sides, which the contact profiles read.
      ASSERT_EQ(node.placements.back().block, c.block);
      ASSERT_EQ(node.placements.back().width, placed.width);
      ASSERT_EQ(node.placements.back().height, placed.height);
      ASSERT_EQ(node.admissible, admissible) << "order " << order;
      ASSERT_EQ(node.spaces, spaces) << "order " << order;
      for (std::size_t i = 0; i < node.admissible.size(); ++i)
        ASSERT_EQ(node.positions[static_cast<std::size_t>(node.admissible[i])], static_cast<std::int32_t>(i));
      ASSERT_EQ(std::count_if(node.positions.begin(), node.positions.end(), [](std::int32_t p) { return p >= 0; }),
                static_cast<std::ptrdiff_t>(node.admissible.size()));
    }
  }
}

// The contact ratio as its rule reads: the lengths along which the block's
// sides touch the bin's edges and the placed blocks' sides, each within the
// tolerances of the space's and the block's sides, every placement looked at.
double plain_contact_ratio(const Scheme& scheme, const Scheme::Node& node, const Space& s, Length bw, Length bh,
                           Length bx, Length by) {
  const Parameters params;
  const Length W = scheme.effective_width(), H = scheme.effective_height();
  const bool early = static_cast<double>(node.item_area) / static_cast<double>(W * H) < params.phase_threshold;
  const double f = early ? params.early_tolerance : params.late_tolerance;
  const auto trunc = [f](Length v) { return static_cast<Length>(std::trunc(static_cast<double>(v) * f)); };
  const Length tx = trunc(s.width), ty = trunc(s.height), tw = trunc(bw), th = trunc(bh);
  const auto overlap = [](Length from, Length to, Length a, Length z) { return std::max<Length>(0, std::min(to, z) - std::max(from, a)); };
  const Length v0 = by - s.y, v1 = v0 + bh, u0 = bx - s.x, u1 = u0 + bw;
  Length c = 0;
  if (s.x <= tx && std::llabs(bx - s.x) <= tw) c += bh;
  if (W - (s.x + s.width) <= tx && std::llabs(bx + bw - (s.x + s.width)) <= tw) c += bh;
  if (s.y <= ty && std::llabs(by - s.y) <= th) c += bw;
  if (H - (s.y + s.height) <= ty && std::llabs(by + bh - (s.y + s.height)) <= th) c += bw;
  for (const BlockPlacement& p : node.placements) {
    const Length R = p.x + p.width, T = p.y + p.height;
    const Length vf = std::max<Length>(0, p.y - s.y), vt = std::min(s.height, T - s.y);
    const Length hf = std::max<Length>(0, p.x - s.x), ht = std::min(s.width, R - s.x);
    if (vf < vt && std::llabs(R - s.x) <= tx && std::llabs(bx - R) <= tw) c += overlap(vf, vt, v0, v1);
    if (vf < vt && std::llabs(p.x - (s.x + s.width)) <= tx && std::llabs(bx + bw - p.x) <= tw) c += overlap(vf, vt, v0, v1);
    if (hf < ht && std::llabs(T - s.y) <= ty && std::llabs(by - T) <= th) c += overlap(hf, ht, u0, u1);
    if (hf < ht && std::llabs(p.y - (s.y + s.height)) <= ty && std::llabs(by + bh - p.y) <= th) c += overlap(hf, ht, u0, u1);
  }
  return static_cast<double>(c) / static_cast<double>(2 * (bw + bh));
}

// Contact ratios on the sheets of random cut lists (sides on a grid of 25
// in half of them, so that blocks often meet within the tolerances), filled
// block by block: every admissible block in each corner of every space
// scores the contact its plain rule gives.
TEST(MaximalSpacesScheme, ContactRatiosFollowThePlainRule) {
  kit::golden::SplitMix rng{13};
  int touching = 0;
  for (int order = 0; order < 12; ++order) {
    const bool grid = order % 2 == 0;
    kit::rect::InstanceBuilder b;
    b.set_objective(kit::Objective::Knapsack);
    b.add_bin_type(grid ? 25 * rng.in(16, 28) : rng.in(400, 700), grid ? 25 * rng.in(12, 20) : rng.in(300, 500));
    for (std::int64_t t = rng.in(30, 60); t > 0; --t) {
      const Length w = grid ? 25 * rng.in(1, 6) : rng.in(20, 150), h = grid ? 25 * rng.in(1, 6) : rng.in(20, 150);
      b.set_item_type_copies(b.add_item_type(w, h, rng.in(0, 2) == 0), rng.in(1, 2));
    }
    const kit::rect::Instance inst = b.build();
    const auto libraries = build_block_libraries(inst, 400);
    const BlockLibrary& library = libraries[0];
    const Scheme scheme(inst, libraries, build_reachable_length_tables(inst), Parameters{});
    Scheme::Node node = *scheme.root();
    for (;;) {
      for (const Space& s : node.spaces)
        for (const std::int32_t a : node.admissible) {
          const Block& k = library[static_cast<std::size_t>(a)];
          if (k.width > s.width || k.height > s.height) continue;
          for (const auto& [x, y] : {std::pair{s.x, s.y}, std::pair{s.x + s.width - k.width, s.y},
                                     std::pair{s.x, s.y + s.height - k.height},
                                     std::pair{s.x + s.width - k.width, s.y + s.height - k.height}}) {
            const double expected = plain_contact_ratio(scheme, node, s, k.width, k.height, x, y);
            ASSERT_EQ(scheme.contact_ratio_at(node, s, k, x, y), expected) << "order " << order;
            if (expected > 0.5) ++touching;
          }
        }
      const std::vector<Candidate> listed = scheme.list_candidates(node);
      if (listed.empty()) break;
      scheme.apply_candidate(node, listed[static_cast<std::size_t>(rng.in(0, std::min<std::int64_t>(3, static_cast<std::int64_t>(listed.size()) - 1)))]);
    }
  }
  EXPECT_GT(touching, 1000);
}

// Small orders: equal item sizes make ties, a few defects make spaces no
// block fits.
TEST(MaximalSpacesScheme, StepsAndPlacementsFollowThePlainRules) {
  kit::golden::SplitMix rng{7};
  int steps = 0;
  for (int order = 0; order < 200; ++order) {
    kit::rect::InstanceBuilder b;
    b.set_objective(kit::Objective::Knapsack);
    const Length bw = rng.in(60, 200), bh = rng.in(60, 200);
    const auto bin = b.add_bin_type(bw, bh);
    for (std::int64_t d = rng.in(0, 2); d > 0; --d) {
      const Length w = rng.in(1, bw / 5), h = rng.in(1, bh / 5);
      b.add_defect(bin, rng.in(0, bw - w), rng.in(0, bh - h), w, h);
    }
    const std::int64_t types = rng.in(2, 12);
    std::vector<std::pair<Length, Length>> sides;
    for (std::int64_t t = 0; t < types; ++t) {
      if (!sides.empty() && rng.in(0, 3) == 0) {
        sides.push_back(sides[static_cast<std::size_t>(rng.in(0, static_cast<std::int64_t>(sides.size()) - 1))]);
      } else {
        sides.emplace_back(rng.in(5, 50), rng.in(5, 50));
      }
      const auto [w, h] = sides.back();
      const auto id = b.add_item_type(w, h, rng.in(0, 1) == 0);
      b.set_item_type_copies(id, rng.in(1, 6));
      b.set_item_type_profit(id, rng.in(0, 1) == 0 ? static_cast<double>(w * h) : static_cast<double>(rng.in(1, 3 * w * h)));
    }
    const std::int32_t limits[] = {20, 100, 400};
    const std::int32_t limit = limits[rng.in(0, 2)];
    walk_against_the_plain_rules(b.build(), limit, rng, order, steps);
  }
  EXPECT_GT(steps, 1000);
}

// Cut lists: many item types of one copy each, small against the sheet and
// priced by their area (keys close together), so that the step's bounds
// decide which of many shapes it measures. In the second half the sheet and
// the sides are multiples of 25, so that blocks often span their space and
// the sides of a space are covered in part (the bounds before measuring read
// both). The last orders are drawn in a unit 250 times finer, so that the
// sheet is too long for the step's tables of places by length and every
// place is found by halving.
TEST(MaximalSpacesScheme, CutListStepsFollowThePlainRules) {
  kit::golden::SplitMix rng{11};
  int steps = 0;
  for (int order = 0; order < 28; ++order) {
    const bool grid = order >= 12 && order < 24;
    const Length unit = order >= 24 ? 250 : 1;
    kit::rect::InstanceBuilder b;
    b.set_objective(kit::Objective::Knapsack);
    if (grid) {
      b.add_bin_type(25 * rng.in(16, 28), 25 * rng.in(12, 20));
    } else {
      b.add_bin_type(unit * rng.in(400, 700), unit * rng.in(300, 500));
    }
    for (std::int64_t t = rng.in(60, 120); t > 0; --t) {
      const Length w = grid ? 25 * rng.in(1, 6) : unit * rng.in(20, 150), h = grid ? 25 * rng.in(1, 6) : unit * rng.in(20, 150);
      const auto id = b.add_item_type(w, h, rng.in(0, 2) == 0);
      b.set_item_type_copies(id, 1);
      b.set_item_type_profit(id, static_cast<double>(w * h) * (1.0 + 0.01 * static_cast<double>(rng.in(0, 5))));
    }
    walk_against_the_plain_rules(b.build(), 1024, rng, order, steps);
  }
  EXPECT_GT(steps, 200);
}

KpSearchRequest request(int32_t strategy) {
  KpSearchRequest r{};
  r.strategy = strategy;
  r.queue_size = 16;
  r.maximal_spaces_queue_size = 16;
  r.block_limit = 1000;
  return r;
}

TEST(MaximalSpacesSearch, FillsALargeSheetThroughTheFlatInterface) {
  const NativeRectItem items[] = {{31, 17, 30, 0, 31.0 * 17}, {23, 29, 30, 0, 23.0 * 29}, {47, 11, 20, 0, 47.0 * 11}};
  NativeRectInstance* h = create_one_sheet_instance(200, 150, items, 3, 0, 1);
  ASSERT_NE(h, nullptr);
  KpSearchStats stats{};
  NativeRectResult* result = run_knapsack_search(h, nullptr, nullptr, &stats, request(0));
  ASSERT_NE(result, nullptr) << rect_native_last_error();
  EXPECT_EQ(stats.mode_mask, 2u);  // large bin: maximal spaces, no skyline run
  EXPECT_EQ(stats.direction_mask, 0u);
  EXPECT_GT(stats.block_library_size, 0u);
  std::vector<NativeRectPlacement> pattern(pattern_set_count(result));
  ASSERT_EQ(copy_pattern_set(result, pattern.data(), pattern.size()), 0);
  // A valid fill covering most of the sheet.
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  b.add_bin_type(200, 150);
  for (const auto& it : items) b.set_item_type_copies(b.add_item_type(it.width, it.height, false), it.copies);
  const kit::rect::Instance inst = b.build();
  kit::rect::Solution s(inst);
  const auto bin = s.add_bin(0, 1);
  std::int64_t area = 0;
  for (const auto& p : pattern) {
    s.add_item(bin, static_cast<std::size_t>(p.item_type), p.x, p.y, p.rotated != 0);
    area += items[p.item_type].width * items[p.item_type].height;
  }
  EXPECT_TRUE(s.feasible());
  EXPECT_GT(area, 200 * 150 * 8 / 10);
  free_pattern_set(result);

  // Node budget: 100 with none used ends after 100 children made.
  KpSearchRequest limited = request(1);
  limited.node_limit = 100;
  result = run_knapsack_search(h, nullptr, nullptr, &stats, limited);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(stats.nodes_expanded, 100u);
  EXPECT_EQ(stats.status, 2u);
  free_pattern_set(result);
  free_native_instance(h);
}

bool stop_now(void*) { return true; }

TEST(MaximalSpacesSearch, AStopBeforeTheLibraryIsBuiltEndsTheCall) {
  const NativeRectItem items[] = {{31, 17, 30, 0, 31.0 * 17}, {23, 29, 30, 0, 23.0 * 29}};
  NativeRectInstance* h = create_one_sheet_instance(200, 150, items, 2, 0, 1);
  ASSERT_NE(h, nullptr);
  KpSearchStats stats{};
  NativeRectResult* result = run_knapsack_search(h, stop_now, nullptr, &stats, request(1));
  ASSERT_NE(result, nullptr) << rect_native_last_error();
  EXPECT_EQ(stats.status, 3u);
  EXPECT_EQ(stats.mode_mask, 2u);
  EXPECT_EQ(stats.nodes_expanded, 0u);
  EXPECT_EQ(stats.block_library_size, 0u);  // the library build itself was cut short
  EXPECT_EQ(pattern_set_count(result), 0u);
  free_pattern_set(result);
  free_native_instance(h);
}

TEST(MaximalSpacesSearch, RefusesLeftoversWithTheSchemeText) {
  const NativeRectItem it{10, 10, 4, 0, 1.0};
  NativeRectInstance* h = create_one_sheet_instance(100, 100, &it, 1, 1, 1);
  KpSearchStats stats{};
  EXPECT_EQ(run_knapsack_search(h, nullptr, nullptr, &stats, request(1)), nullptr);
  EXPECT_EQ(std::string(rect_native_last_error()),
            "bool packingsolver::rectangle::BranchingSchemeMaximalSpaces::bound(const std::shared_ptr<Node>&, const "
            "std::shared_ptr<Node>&) const: Branching scheme 'rectangle::BranchingSchemeMaximalSpaces' does not "
            "support objective 'BinPackingWithLeftovers'.");
  free_native_instance(h);
}

TEST(MaximalSpacesSearch, NothingFitsGivesAnEmptyFill) {
  const NativeRectItem it{150, 150, 2, 0, 1.0};
  NativeRectInstance* h = create_one_sheet_instance(100, 100, &it, 1, 0, 1);
  KpSearchStats stats{};
  NativeRectResult* result = run_knapsack_search(h, nullptr, nullptr, &stats, request(1));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(pattern_set_count(result), 0u);
  EXPECT_EQ(stats.mode_mask, 2u);
  free_pattern_set(result);
  free_native_instance(h);
}

}  // namespace
}  // namespace native::ms

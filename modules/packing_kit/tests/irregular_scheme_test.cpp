// The polygon instance reader and the polygon scheme under the second beam
// search: documents the reader must accept or refuse, exact layouts in every
// direction (checked here pair by pair with the geometry library's exact
// clearance test), outer approximations, fixed items, finite guides,
// layers expanded on several threads, and every child of random descents
// over random shapes checked the same way, as the scheme accepts a point
// outside the no-fit pieces without that test when the spacing is positive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "nesting_geometry/collision.hpp"
#include "packing_kit/beam_search.hpp"
#include "packing_kit/irregular_scheme.hpp"

namespace kit::irregular {
namespace {

using nlohmann::json;

json ring_json(const std::vector<Point>& ring) {
  json out = json::array();
  for (const Point& p : ring) out.push_back({{"x", p.x}, {"y", p.y}});
  return out;
}

std::vector<Point> square(Length s) { return {{0, 0}, {s, 0}, {s, s}, {0, s}}; }
std::vector<Point> l_shape() { return {{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}}; }
std::vector<Point> triangle() { return {{0, 0}, {40, 0}, {0, 30}}; }

json rotations(std::initializer_list<int> angles) {
  json out = json::array();
  for (int a : angles) out.push_back({{"start", a}, {"end", a}, {"mirror", false}});
  return out;
}

json document(Length w, Length h, std::int64_t bins, Length item_spacing, Length bin_spacing, json items) {
  return json{{"objective", "bin-packing-with-leftovers"},
              {"parameters", {{"item_item_minimum_spacing", item_spacing}}},
              {"bin_types", json::array({{{"type", "rectangle"}, {"width", w}, {"height", h}, {"copies", bins},
                                          {"cost", 0}, {"item_bin_minimum_spacing", bin_spacing}}})},
              {"item_types", std::move(items)}};
}

json item(const std::vector<Point>& ring, std::int64_t copies, json rot) {
  return json{{"type", "polygon"}, {"copies", copies}, {"vertices", ring_json(ring)}, {"holes", json::array()},
              {"allowed_rotations", std::move(rot)}};
}

Instance read(const json& doc) {
  InstanceBuilder b;
  b.read_json(doc);
  return b.build();
}

// Every item inside its bin with the bin spacing and every pair of items that
// are not both fixed at least the item spacing apart, exactly.
void expect_valid(const Instance& inst, const Solution& s, std::size_t fixed_in_first_bin = 0) {
  for (std::size_t b = 0; b < s.bins().size(); ++b) {
    const SolutionBin& bin = s.bins()[b];
    const BinType& type = inst.bin_type(bin.bin_type);
    std::vector<nesting::PreparedPolygon> shapes;
    std::vector<Point> at;
    for (const SolutionItem& it : bin.items) {
      std::vector<Point> ring;
      for (const Point& p : inst.item_type(it.item_type).ring) ring.push_back(rotate_point(p, it.rotation));
      for (const Point& p : ring) {
        EXPECT_GE(p.x + it.x, type.item_bin_spacing);
        EXPECT_LE(p.x + it.x, type.width - type.item_bin_spacing);
        EXPECT_GE(p.y + it.y, type.item_bin_spacing);
        EXPECT_LE(p.y + it.y, type.height - type.item_bin_spacing);
      }
      auto prepared = nesting::prepare_polygon(nesting::IntegerPolygon{"p", ring});
      ASSERT_TRUE(prepared.has_value());
      shapes.push_back(*prepared);
      at.push_back(Point{it.x, it.y});
    }
    for (std::size_t i = 0; i < shapes.size(); ++i)
      for (std::size_t k = i + 1; k < shapes.size(); ++k) {
        if (b == 0 && k < fixed_in_first_bin) continue;
        const auto clear = nesting::placed_polygons_keep_clearance(shapes[i], at[i], shapes[k], at[k],
                                                                   static_cast<std::uint64_t>(inst.item_item_spacing()));
        ASSERT_TRUE(clear.has_value());
        EXPECT_TRUE(*clear) << "bin " << b << " items " << i << " and " << k;
      }
  }
}

BranchingScheme::NodePtr search(const BranchingScheme& scheme, std::uint64_t width = 16) {
  tree::BeamParameters<BranchingScheme> p;
  p.minimum_size_of_the_queue = width;
  p.maximum_size_of_the_queue = width;
  return tree::iterative_beam_search_2(scheme, p).pool.front();
}

TEST(KitIrregularInstance, ReadsTheDocumentWithItsDefaults) {
  json doc = document(200, 100, 3, 2, 1, json::array({item(l_shape(), 4, rotations({0, 90, 180, 270})), item(triangle(), 0, json())}));
  doc["unknown"] = 1;
  doc["item_types"][1].erase("allowed_rotations");
  const Instance inst = read(doc);
  EXPECT_EQ(inst.objective(), Objective::BinPackingWithLeftovers);
  EXPECT_EQ(inst.item_item_spacing(), 2);
  EXPECT_EQ(inst.number_of_bins(), 3u);
  EXPECT_EQ(inst.number_of_items(), 4);
  EXPECT_DOUBLE_EQ(inst.bin_type(0).cost, 20000.0);  // cost 0 → the area
  EXPECT_DOUBLE_EQ(inst.item_type(0).profit, 2000.0);
  EXPECT_EQ(inst.item_type(0).rotations.size(), 4u);
  EXPECT_EQ(inst.item_type(1).rotations, std::vector<Rotation>{Rotation{}});
}

TEST(KitIrregularInstance, AcceptsClockwiseRingsAndRotationRanges) {
  std::vector<Point> cw = square(10);
  std::reverse(cw.begin(), cw.end());
  json doc = document(100, 100, 1, 0, 0, json::array({item(cw, 1, json::array({{{"start", 0}, {"end", 270}}}))}));
  const Instance inst = read(doc);
  EXPECT_EQ(inst.item_type(0).rotations.size(), 4u);
  EXPECT_EQ(inst.item_type(0).area_twice, 200u);
}

TEST(KitIrregularInstance, RefusesWhatItCannotPlace) {
  struct Case {
    const char* name;
    json doc;
    const char* text;
  };
  json objective = document(100, 100, 1, 0, 0, json::array());
  objective["objective"] = "open-dimension-x";
  const Case cases[] = {
      {"objective", objective, "unsupported irregular objective 'open-dimension-x'"},
      {"two vertices", document(100, 100, 1, 0, 0, json::array({item({{0, 0}, {5, 5}}, 1, json())})),
       "invalid polygon item type 0"},
      {"zero area", document(100, 100, 1, 0, 0, json::array({item({{0, 0}, {5, 5}, {10, 10}}, 1, json())})),
       "invalid polygon item type 0"},
      {"angle", document(100, 100, 1, 0, 0, json::array({item(square(5), 1, rotations({45}))})),
       "unsupported rotation angle 45"},
  };
  for (const Case& c : cases) {
    try {
      read(c.doc);
      ADD_FAILURE() << c.name;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;
    }
  }
  json fixed = document(100, 100, 1, 0, 0, json::array({item(square(5), 1, json())}));
  fixed["bin_types"][0]["fixed_items"] = json::array({{{"item_type_id", 3}, {"bl_corner", {{"x", 0}, {"y", 0}}}, {"angle", 0}}});
  EXPECT_THROW(read(fixed), std::invalid_argument);
}

TEST(KitIrregularScheme, EveryDirectionAndGuideGivesAnExactCompleteLayout) {
  const Instance inst = read(document(
      150, 100, 4, 2, 1,
      json::array({item(l_shape(), 4, rotations({0, 90, 180, 270})), item(triangle(), 5, rotations({0, 180})),
                   item(square(25), 3, rotations({0}))})));
  for (std::uint32_t direction = 0; direction < 8; ++direction) {
    for (std::uint16_t guide : {0, 1, 2, 3}) {
      const BranchingScheme scheme(inst, {guide, direction, 0.0});
      const auto best = search(scheme, 4);
      const Solution s = scheme.to_solution(best);
      EXPECT_TRUE(s.feasible()) << direction << " " << guide;
      EXPECT_EQ(s.number_of_items(), inst.number_of_items());
      EXPECT_EQ(static_cast<std::int64_t>(s.bins().size()), best->bins);
      expect_valid(inst, s);
    }
  }
}

TEST(KitIrregularScheme, SquaresTileTheBinWithoutGaps) {
  // 16 squares of 25 fill a 100 × 100 bin exactly: the placement must find
  // the corners between neighbours (crossings of two no-fit polygons).
  const Instance inst = read(document(100, 100, 2, 0, 0, json::array({item(square(25), 16, rotations({0}))})));
  const BranchingScheme scheme(inst, {0, 0, 0.0});
  const Solution s = scheme.to_solution(search(scheme, 1));
  EXPECT_EQ(s.number_of_items(), 16);
  EXPECT_EQ(s.number_of_bins(), 1);
  expect_valid(inst, s);
}

TEST(KitIrregularScheme, OuterApproximationsStayExactlyValid) {
  // The hull of the L exceeds it by 80 % of its area: kept exact under a
  // ratio of 0.2; the shallow notch of the second shape is filled.
  const std::vector<Point> shallow{{0, 0}, {50, 0}, {50, 20}, {26, 20}, {25, 19}, {24, 20}, {0, 20}};
  const Instance inst = read(document(120, 90, 3, 3, 2,
                                      json::array({item(l_shape(), 3, rotations({0, 90, 180, 270})),
                                                   item(shallow, 4, rotations({0, 90}))})));
  for (std::uint32_t direction : {0u, 3u, 6u}) {
    const BranchingScheme scheme(inst, {1, direction, 0.2});
    const Solution s = scheme.to_solution(search(scheme, 8));
    EXPECT_EQ(s.number_of_items(), inst.number_of_items());
    expect_valid(inst, s);
  }
}

TEST(KitIrregularScheme, FixedItemsStayAndRootCountsTheirBins) {
  json doc = document(100, 100, 1, 2, 0, json::array({item(l_shape(), 3, rotations({0, 90, 180, 270})), item(square(30), 2, rotations({0}))}));
  doc["bin_types"].push_back(doc["bin_types"][0]);
  // The second bin holds an L turned by 180 degrees: its ring spans
  // [-60, 0]², so its reference point is the far corner.
  doc["bin_types"][1]["copies_min"] = 1;
  doc["bin_types"][1]["fixed_items"] = json::array(
      {{{"item_type_id", 0}, {"bl_corner", {{"x", 100}, {"y", 100}}}, {"angle", 180}, {"mirror", false}},
       {{"item_type_id", 1}, {"bl_corner", {{"x", 0}, {"y", 0}}}, {"angle", 0}, {"mirror", false}}});
  const Instance inst = read(doc);
  EXPECT_EQ(inst.number_of_fixed_items(), 2);
  for (std::uint32_t direction : {0u, 5u}) {
    const BranchingScheme scheme(inst, {0, direction, 0.0});
    const auto root = scheme.root();
    EXPECT_EQ(root->placed_items, 2);
    EXPECT_EQ(root->bins, 2);
    EXPECT_TRUE(std::isfinite(root->guide));
    const Solution s = scheme.to_solution(search(scheme, 8));
    EXPECT_EQ(s.number_of_items(), 5);
    ASSERT_EQ(s.bins().size(), 2u);
    const auto& kept = s.bins()[1].items;
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept[0].item_type, 0u);
    EXPECT_EQ(kept[0].x, 100);
    EXPECT_EQ(kept[0].y, 100);
    EXPECT_EQ(kept[0].rotation.angle, 180);
    EXPECT_EQ(kept[1].x, 0);
    expect_valid(inst, s);
  }
}

TEST(KitIrregularScheme, GuidesStayFiniteWithoutCopiesAndAtTheRoot) {
  const Instance inst = read(document(100, 100, 1, 0, 0, json::array({item(square(10), 0, json())})));
  for (std::uint16_t guide = 0; guide <= 5; ++guide) {
    const BranchingScheme scheme(inst, {guide, 0, 0.0});
    EXPECT_TRUE(std::isfinite(scheme.root()->guide)) << guide;
    EXPECT_TRUE(scheme.children(scheme.root()).empty());
  }
  EXPECT_THROW(BranchingScheme(inst, {6, 0, 0.0}), std::invalid_argument);
  EXPECT_THROW(BranchingScheme(inst, {0, 8, 0.0}), std::invalid_argument);
}

TEST(KitIrregularScheme, EqualCallsGiveEqualChildren) {
  const Instance inst = read(document(120, 80, 2, 2, 0,
                                      json::array({item(l_shape(), 2, rotations({0, 90, 180, 270})), item(triangle(), 2, rotations({0, 90}))})));
  const BranchingScheme scheme(inst, {1, 4, 0.0});
  const auto root = scheme.root();
  const auto first = scheme.children(scheme.children(root).front());
  const auto second = scheme.children(scheme.children(root).front());
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i]->variant, second[i]->variant);
    EXPECT_EQ(first[i]->position, second[i]->position);
    EXPECT_EQ(first[i]->guide, second[i]->guide);
  }
  EXPECT_GT(scheme.nfp_hits(), 0u);
}

// The stop probe: while it answers false a node's children are those of a
// scheme without one; once it answers true an expansion that must build a
// pair's no-fit lists gives no children, and nothing half built stays
// behind for the expansions after it.
TEST(KitIrregularScheme, AStopProbeEndsOnlyExpansionsThatBuildNoFitLists) {
  const Instance inst = read(document(120, 80, 2, 2, 0,
                                      json::array({item(l_shape(), 2, rotations({0, 90, 180, 270})), item(triangle(), 2, rotations({0, 90}))})));
  auto same = [](const std::vector<BranchingScheme::NodePtr>& a, const std::vector<BranchingScheme::NodePtr>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i]->variant, b[i]->variant);
      EXPECT_EQ(a[i]->position, b[i]->position);
      EXPECT_EQ(a[i]->guide, b[i]->guide);
    }
  };
  const BranchingScheme plain(inst, {0, 0, 0.0});
  const auto plain_first = plain.children(plain.root());
  const auto expected = plain.children(plain_first.front());
  ASSERT_FALSE(expected.empty());

  struct Probe {
    std::atomic<int> asked{0};
    std::atomic<bool> answer{true};
    static bool test(void* self) {
      auto& p = *static_cast<Probe*>(self);
      p.asked.fetch_add(1);
      return p.answer.load();
    }
  } probe;
  const BranchingScheme scheme(inst, {0, 0, 0.0});
  scheme.set_stop_probe({&Probe::test, &probe});
  // The root's bin is empty: no list is needed, the probe is not asked.
  const auto first = scheme.children(scheme.root());
  same(first, plain_first);
  EXPECT_EQ(probe.asked.load(), 0);
  EXPECT_TRUE(scheme.children(first.front()).empty());
  EXPECT_GT(probe.asked.load(), 0);
  probe.answer = false;
  same(scheme.children(first.front()), expected);
  scheme.set_stop_probe({});
  same(scheme.children(first.front()), expected);
}

// A star-shaped ring around (r, r) with `corners` corners, every other one
// pulled in to `inner` of the radius (1: no dents).
std::vector<Point> random_ring(std::mt19937_64& rng, int corners, Length r, double inner) {
  std::vector<Point> ring;
  for (int k = 0; k < corners; ++k) {
    const double a = 2.0 * 3.14159265358979 * (k + 0.1 + 0.8 * std::uniform_real_distribution<double>(0, 1)(rng)) / corners;
    const double radius = (k % 2 == 1 ? inner : 1.0) * static_cast<double>(r) * std::uniform_real_distribution<double>(0.8, 1)(rng);
    ring.push_back({r + std::lround(radius * std::cos(a)), r + std::lround(radius * std::sin(a))});
  }
  return ring;
}

// With a positive item spacing the scheme passes the exact clearance test
// of a point outside every no-fit piece: every child of random descents
// over random convex, concave and rectangular shapes (touching at exactly
// the spacing along straight sides), with and without outer approximations
// and in every direction, keeps the spacing by the exact test.
TEST(KitIrregularScheme, EveryChildOfRandomDescentsKeepsTheSpacingExactly) {
  std::mt19937_64 rng(47);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  for (int round = 0; round < 100; ++round) {
    json items = json::array();
    const int types = static_cast<int>(pick(2, 4));
    for (int t = 0; t < types; ++t) {
      std::vector<Point> ring;
      switch (pick(0, 3)) {
        case 0: ring = {{0, 0}, {pick(8, 40), 0}, {pick(8, 40), pick(8, 40)}, {0, pick(8, 40)}}; break;
        case 1: ring = square(pick(8, 30)); break;
        case 2: ring = random_ring(rng, static_cast<int>(pick(3, 8)), pick(6, 20), 1.0); break;
        default: ring = random_ring(rng, 2 * static_cast<int>(pick(3, 5)), pick(8, 22), 0.45); break;
      }
      if (!nesting::prepare_polygon(nesting::IntegerPolygon{"r", ring})) ring = square(10);
      items.push_back(item(ring, pick(1, 4), pick(0, 1) ? rotations({0, 90, 180, 270}) : rotations({0, 180})));
    }
    const Instance inst = read(document(pick(60, 120), pick(50, 100), 6, pick(1, 4), pick(0, 2), items));
    const BranchingScheme scheme(inst, {static_cast<std::uint16_t>(pick(0, 3)), static_cast<std::uint32_t>(pick(0, 7)),
                                        pick(0, 1) ? 0.0 : 0.3});
    SCOPED_TRACE(testing::Message() << "round " << round);
    auto node = scheme.root();
    for (auto children = scheme.children(node); !children.empty(); children = scheme.children(node)) {
      for (const auto& child : children) expect_valid(inst, scheme.to_solution(child));
      if (testing::Test::HasFailure()) return;
      node = children[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(children.size()) - 1))];
    }
    EXPECT_EQ(node->placed_items, inst.number_of_items());
  }
}

// The node in the same state with no points handed down from its parent,
// so that its children come from searches that start from scratch.
BranchingScheme::NodePtr without_hint(const BranchingScheme::NodePtr& node) {
  auto copy = std::make_shared<BranchingScheme::Node>();
  copy->parent = node->parent;
  copy->id = node->id;
  copy->variant = node->variant;
  copy->item_type = node->item_type;
  copy->position = node->position;
  copy->current_bin = node->current_bin;
  copy->bins = node->bins;
  copy->placed_items = node->placed_items;
  copy->copies = node->copies;
  copy->placed_area = node->placed_area;
  copy->profit = node->profit;
  copy->closed_area = node->closed_area;
  copy->closed_placed_area = node->closed_placed_area;
  copy->front = node->front;
  copy->top = node->top;
  copy->guide = node->guide;
  return copy;
}

// A child's points come from its parent's: kept when the new item leaves
// them feasible, else searched again from them, with the earlier items'
// candidates before the point and the edges known to bring nothing left
// out, and the earlier items' edges that end before the point crossed only
// with the later items' edges. Along random descents over random shapes
// (with and without item spacing, outer approximations, every direction),
// every point searched again equals the point a search from scratch finds.
// A kept point may differ: a new item can make a candidate before it that
// was feasible but no candidate before.
TEST(KitIrregularScheme, PointsSearchedAgainEqualSearchesFromScratch) {
  std::mt19937_64 rng(53);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  std::size_t searched_again = 0;
  for (int round = 0; round < 60; ++round) {
    json items = json::array();
    const int types = static_cast<int>(pick(2, 4));
    for (int t = 0; t < types; ++t) {
      std::vector<Point> ring;
      switch (pick(0, 2)) {
        case 0: ring = {{0, 0}, {pick(8, 40), 0}, {pick(8, 40), pick(8, 40)}, {0, pick(8, 40)}}; break;
        case 1: ring = random_ring(rng, static_cast<int>(pick(3, 8)), pick(6, 20), 1.0); break;
        default: ring = random_ring(rng, 2 * static_cast<int>(pick(3, 5)), pick(8, 22), 0.45); break;
      }
      if (!nesting::prepare_polygon(nesting::IntegerPolygon{"r", ring})) ring = square(10);
      items.push_back(item(ring, pick(2, 6), pick(0, 1) ? rotations({0, 90, 180, 270}) : rotations({0, 180})));
    }
    const Length width = pick(80, 140), height = pick(60, 120), spacing = pick(0, 3), bin_spacing = pick(0, 2);
    const Instance inst = read(document(width, height, 8, spacing, bin_spacing, items));
    const auto guide = static_cast<std::uint16_t>(pick(0, 3));
    const auto direction = static_cast<std::uint32_t>(pick(0, 7));
    const BranchingScheme scheme(inst, {guide, direction, pick(0, 1) ? 0.0 : 0.3});
    SCOPED_TRACE(testing::Message() << "round " << round);
    auto node = scheme.root();
    std::vector<BranchingScheme::NodePtr> siblings;  // the node's parent's children
    for (auto children = scheme.children(node); !children.empty(); children = scheme.children(node)) {
      const auto plain = scheme.children(without_hint(node));
      ASSERT_EQ(children.size(), plain.size()) << "after " << node->placed_items << " items";
      for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& c = *children[i];
        EXPECT_EQ(c.variant, plain[i]->variant);
        EXPECT_EQ(c.current_bin, plain[i]->current_bin);
        // The parent's point for the variant in the same bin, if any.
        const bool kept = c.current_bin == node->current_bin &&
                          std::any_of(siblings.begin(), siblings.end(), [&](const auto& s) {
                            return s->variant == c.variant && s->current_bin == c.current_bin && s->position == c.position;
                          });
        if (!kept) {
          EXPECT_EQ(c.position, plain[i]->position) << "variant " << c.variant;
          ++searched_again;
        }
      }
      if (testing::Test::HasFailure()) return;
      siblings = children;
      node = children[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(children.size()) - 1))];
    }
  }
  EXPECT_GT(searched_again, 1000u);
}

// Every layer of more than one node expanded on several threads gives the
// layout of the one-thread search, in every direction and under the guides
// whose ties the creation ids break.
TEST(KitIrregularScheme, LayersOnSeveralThreadsGiveTheOneThreadLayout) {
  const Instance inst = read(document(200, 100, 4, 2, 1,
                                      json::array({item(l_shape(), 6, rotations({0, 90, 180, 270})),
                                                   item(triangle(), 8, rotations({0, 90, 180})), item(square(30), 5, json())})));
  for (const std::uint32_t direction : {0u, 3u, 6u})
    for (const std::uint16_t guide : {0, 1, 2}) {
      auto layout = [&](std::size_t threads) {
        const BranchingScheme scheme(inst, {guide, direction, 0.05});
        tree::BeamParameters<BranchingScheme> p;
        p.minimum_size_of_the_queue = 12;
        p.maximum_size_of_the_queue = 12;
        p.threads = threads;
        p.parallel_children = 1;
        const auto out = tree::iterative_beam_search_2(scheme, p);
        return std::pair{scheme.to_solution(out.pool.front()), out.number_of_nodes};
      };
      const auto [one, one_nodes] = layout(1);
      const auto [many, many_nodes] = layout(4);
      SCOPED_TRACE(testing::Message() << "direction " << direction << " guide " << guide);
      EXPECT_EQ(one_nodes, many_nodes);
      ASSERT_EQ(one.bins().size(), many.bins().size());
      for (std::size_t b = 0; b < one.bins().size(); ++b) {
        const auto& x = one.bins()[b].items;
        const auto& y = many.bins()[b].items;
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
          EXPECT_EQ(x[i].item_type, y[i].item_type);
          EXPECT_EQ(x[i].rotation, y[i].rotation);
          EXPECT_EQ(x[i].x, y[i].x);
          EXPECT_EQ(x[i].y, y[i].y);
        }
      }
    }
}

}  // namespace
}  // namespace kit::irregular

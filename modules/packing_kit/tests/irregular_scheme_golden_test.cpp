// Recorded results of the polygon scheme on fixed orders: a fingerprint of
// every child made along a walk down the tree (variant, reference point,
// guide, front and top) and of the layout and counters of a beam search, per
// guide, direction and approximation ratio. The scheme is deterministic, so
// any change of these numbers is a change of behaviour; work on its speed
// must leave them exactly as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/irregular_scheme.hpp"
#include "golden_support.hpp"

namespace kit::irregular {
namespace {

using golden::Fnv;
using golden::SplitMix;

// Profiles, convex and star-shaped concave rings of the sizes the solver
// meets, on integer points only (no floating point in the rings).
std::vector<Point> shape(SplitMix& rng, int kind) {
  const Length w = rng.in(40, 160), h = rng.in(40, 160);
  const Length t = std::max<Length>(w / 3, 8), u = std::max<Length>(h / 3, 8);
  switch (kind % 6) {
    case 0: return {{0, 0}, {w, 0}, {w, h}, {0, h}};
    case 1: return {{0, 0}, {w, 0}, {w, u}, {t, u}, {t, h}, {0, h}};
    case 2: return {{0, 0}, {w, 0}, {w, h}, {w - t / 2, h}, {w - t / 2, u}, {t / 2, u}, {t / 2, h}, {0, h}};
    case 3: return {{0, 0}, {w, 0}, {0, h}};
    case 4: return {{w / 4, 0}, {w - w / 4, 0}, {w, h / 2}, {w - w / 4, h}, {w / 4, h}, {0, h / 2}};
    default: {
      // A star of 12 points with radii between half and all of the half-size,
      // on a fixed table of directions scaled in integers.
      static constexpr int kCos[12] = {1000, 866, 500, 0, -500, -866, -1000, -866, -500, 0, 500, 866};
      static constexpr int kSin[12] = {0, 500, 866, 1000, 866, 500, 0, -500, -866, -1000, -866, -500};
      std::vector<Point> ring;
      for (int i = 0; i < 12; ++i) {
        const Length k = rng.in(500, 1000);
        ring.push_back(Point{w / 2 + (w / 2) * k * kCos[i] / 1'000'000, h / 2 + (h / 2) * k * kSin[i] / 1'000'000});
      }
      return ring;
    }
  }
}

struct Order {
  Length width, height;
  std::int64_t bins;
  int types;
  int copies;
  Length item_spacing, bin_spacing;
  bool quarter_turns;
  Objective objective;
  std::uint64_t seed;
};

Instance make_instance(const Order& o) {
  SplitMix rng{o.seed};
  InstanceBuilder b;
  b.set_objective(o.objective);
  b.set_item_item_spacing(o.item_spacing);
  const BinTypeId bin = b.add_bin_type(o.width, o.height);
  b.set_bin_type_copies(bin, o.bins);
  b.set_item_bin_spacing(bin, o.bin_spacing);
  for (int i = 0; i < o.types; ++i) {
    std::vector<Rotation> rotations{{0, false}, {180, false}};
    if (o.quarter_turns) rotations = {{0, false}, {90, false}, {180, false}, {270, false}};
    const ItemTypeId j = b.add_item_type(shape(rng, i + static_cast<int>(o.seed)), rotations);
    b.set_item_type_copies(j, 1 + static_cast<std::int64_t>(rng.next() % static_cast<std::uint64_t>(o.copies)));
  }
  return b.build();
}

void mix_node(Fnv& f, const BranchingScheme::Node& n) {
  f.mix_signed(n.variant);
  f.mix_signed(n.position.x);
  f.mix_signed(n.position.y);
  f.mix_signed(n.current_bin);
  f.mix_signed(n.front);
  f.mix_signed(n.top);
  f.mix_double(n.guide);
}

// Every child of every node on a walk that takes child (depth × 7) mod
// count at each depth, down to a leaf.
std::uint64_t walk(const BranchingScheme& scheme) {
  Fnv f;
  auto node = scheme.root();
  for (std::size_t depth = 0;; ++depth) {
    const auto children = scheme.children(node);
    f.mix(children.size());
    if (children.empty()) break;
    for (const auto& c : children) mix_node(f, *c);
    node = children[(depth * 7) % children.size()];
  }
  return f.h;
}

std::uint64_t beam(const BranchingScheme& scheme, std::uint64_t width) {
  tree::BeamParameters<BranchingScheme> p;
  p.minimum_size_of_the_queue = width;
  p.maximum_size_of_the_queue = width;
  const auto out = tree::iterative_beam_search_2(scheme, p);
  Fnv f;
  f.mix(out.number_of_nodes);
  const Solution s = scheme.to_solution(out.pool.front());
  for (const SolutionBin& bin : s.bins()) {
    f.mix(bin.bin_type);
    f.mix(bin.items.size());
    for (const SolutionItem& it : bin.items) {
      f.mix(it.item_type);
      f.mix_signed(it.x);
      f.mix_signed(it.y);
      f.mix_signed(it.rotation.angle);
    }
  }
  return f.h;
}

struct Case {
  Order order;
  BranchingSchemeParameters parameters;
  std::uint64_t width;
  std::uint64_t walk;
  std::uint64_t beam;
};

TEST(KitIrregularGolden, ChildrenAndLayoutsStayAsRecorded) {
  const Order small{.width = 500, .height = 350, .bins = 6, .types = 8, .copies = 4, .item_spacing = 2,
                    .bin_spacing = 1, .quarter_turns = true, .objective = Objective::BinPackingWithLeftovers,
                    .seed = 11};
  const Order mixed{.width = 600, .height = 400, .bins = 12, .types = 12, .copies = 5, .item_spacing = 3,
                    .bin_spacing = 2, .quarter_turns = false, .objective = Objective::BinPacking, .seed = 23};
  const Order knapsack{.width = 500, .height = 350, .bins = 1, .types = 8, .copies = 4, .item_spacing = 2,
                       .bin_spacing = 0, .quarter_turns = true, .objective = Objective::Knapsack, .seed = 37};
  const Order tight{.width = 300, .height = 300, .bins = 20, .types = 8, .copies = 6, .item_spacing = 0,
                    .bin_spacing = 0, .quarter_turns = true, .objective = Objective::BinPackingWithLeftovers,
                    .seed = 41};
  const std::vector<Case> cases = {
      {.order = small, .parameters = {.guide_id = 0, .direction = 0, .approximation_ratio = 0.0}, .width = 8,
       .walk = 0x3c73bc57dbd671e4ULL, .beam = 0xf3bceffb15e9a0ddULL},
      {.order = small, .parameters = {.guide_id = 1, .direction = 3, .approximation_ratio = 0.05}, .width = 8,
       .walk = 0xe9314c8d8e948fc1ULL, .beam = 0x6f108c69b62f909bULL},
      {.order = small, .parameters = {.guide_id = 2, .direction = 6, .approximation_ratio = 0.0}, .width = 4,
       .walk = 0xbd0839014cf63f95ULL, .beam = 0x811948ff52c257c1ULL},
      {.order = mixed, .parameters = {.guide_id = 3, .direction = 1, .approximation_ratio = 0.2}, .width = 8,
       .walk = 0xedc9474106a969eeULL, .beam = 0x4e9da57f73a3d5c9ULL},
      {.order = mixed, .parameters = {.guide_id = 0, .direction = 5, .approximation_ratio = 0.0}, .width = 4,
       .walk = 0x915ec671f09eafa9ULL, .beam = 0x031900603f87e524ULL},
      {.order = knapsack, .parameters = {.guide_id = 4, .direction = 0, .approximation_ratio = 0.0}, .width = 8,
       .walk = 0x57c10ba3ad773e7aULL, .beam = 0x84c0088e0e2ba778ULL},
      {.order = knapsack, .parameters = {.guide_id = 5, .direction = 7, .approximation_ratio = 0.05}, .width = 4,
       .walk = 0x3dba4260657d2454ULL, .beam = 0x65296393807e76ddULL},
      {.order = tight, .parameters = {.guide_id = 0, .direction = 2, .approximation_ratio = 0.0}, .width = 8,
       .walk = 0xa7e76a53742853aaULL, .beam = 0x88da6362ee5ebf56ULL},
      {.order = tight, .parameters = {.guide_id = 1, .direction = 4, .approximation_ratio = 0.0}, .width = 16,
       .walk = 0x8ff141d8cb6e6919ULL, .beam = 0x0cf7c68423fb6399ULL},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Instance inst = make_instance(c.order);
    const BranchingScheme scheme(inst, c.parameters);
    const std::uint64_t w = walk(scheme), b = beam(scheme, c.width);
    EXPECT_EQ(w, c.walk) << "case " << i << std::hex << ": walk 0x" << w;
    EXPECT_EQ(b, c.beam) << "case " << i << std::hex << ": beam 0x" << b;
  }
}

}  // namespace
}  // namespace kit::irregular

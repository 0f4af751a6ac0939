// Objective order, layout fingerprint and container density order.
#include <gtest/gtest.h>

#include "packing_box_refined/objective.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using O = BoxOrientation;

// The three numbers are the origin. The orientation is the same for all boxes, so fingerprints
// built from these differ only by id, copy and position.
BoxPlacement at(std::string id, std::uint64_t copy, std::uint64_t x, std::uint64_t y = 0, std::uint64_t z = 0) {
  return BoxPlacement{ItemRef{std::move(id), copy}, O::Xyz, Dimensions{x, y, z}};
}

// Validity is set by hand, so the comparisons depend on the given metrics alone and no real
// packing is needed.
BoxResult valid_with(PackingMetrics m) {
  BoxResult r;
  r.metrics = m;
  r.validation.valid = true;
  return r;
}

TEST(LayoutFingerprint, EmptyLayoutHashesSixteenZeroBytes) {
  // The exact value is pinned, so a change in what is hashed, or in how, fails here even if equal
  // layouts still hash alike.
  EXPECT_EQ(hash_box_layout(BoxResult{}), 0x88201fb960ff6465ULL);
}

TEST(LayoutFingerprint, IgnoresCopyNumbersAndOrder) {
  BoxResult a;
  a.containers = {PackedContainer{"k", 0, {at("a", 0, 0), at("a", 1, 5)}}, PackedContainer{"k", 1, {at("b", 0, 0)}}};
  BoxResult b;
  // Compared with the first layout, the containers are listed in reverse, one has copy index 3
  // instead of 1, and the two boxes of type a have exchanged origins 0 and 5.
  b.containers = {PackedContainer{"k", 3, {at("b", 0, 0)}}, PackedContainer{"k", 0, {at("a", 0, 5), at("a", 1, 0)}}};
  EXPECT_EQ(hash_box_layout(a), hash_box_layout(b));
  BoxResult moved = b;
  // Container 1 is the one with the two a boxes, so their origins become 0 and 6 instead of 0 and
  // 5.
  moved.containers[1].placements[0].origin.x = 6;
  EXPECT_NE(hash_box_layout(a), hash_box_layout(moved));
  // Copy numbers do count for unplaced items: the same type left out as copy 0 or as copy 1 gives
  // two fingerprints.
  BoxResult u1 = a;
  u1.unplaced = {ItemRef{"c", 0}};
  BoxResult u2 = a;
  u2.unplaced = {ItemRef{"c", 1}};
  EXPECT_NE(hash_box_layout(u1), hash_box_layout(u2));
}

TEST(ObjectiveKey, InvalidLayoutsAreWorstAndOrderIsLexicographic) {
  BoxResult invalid = valid_with({});
  invalid.validation.valid = false;
  invalid.metrics.packed_items = 50;
  // The 50 packed items do not help, because an invalid layout gets the worst key whatever its
  // metrics say.
  EXPECT_EQ(box_objective_key(invalid), worst_box_objective_key());
  const BoxResult empty = valid_with({});  // cost 0 beats the worst key's maximum
  EXPECT_TRUE(box_layout_better(invalid, empty));
  EXPECT_FALSE(box_layout_better(empty, invalid));

  PackingMetrics base;
  base.packed_items = 3;
  base.packed_volume = 30;
  base.cost_micros = 10;
  base.used_containers = 1;
  base.unused_volume = 5;
  base.guaranteed_free_volume = 4;
  base.occupied_extent_volume = 9;
  const BoxResult ref = valid_with(base);
  // The order is strict, so a layout never replaces an equal one.
  EXPECT_FALSE(box_layout_better(ref, ref));
  struct Case {
    const char* what;
    void (*change)(PackingMetrics&);
    bool better;
  };
  // Some cases worsen a later field to show which comes first: 4 items win at cost 99 against 10,
  // and cost 9 wins with 5 containers against 1. In the entrance case the set value 3 stands in
  // for the guaranteed volume, so 3 meets the base's 4 and loses, and the 99 is ignored.
  const Case cases[] = {
      {"more items", [](PackingMetrics& m) { m.packed_items = 4; m.cost_micros = 99; }, true},
      {"more volume", [](PackingMetrics& m) { m.packed_volume = 31; }, true},
      {"cheaper", [](PackingMetrics& m) { m.cost_micros = 9; m.used_containers = 5; }, true},
      {"more containers", [](PackingMetrics& m) { m.used_containers = 2; }, false},
      {"less unused", [](PackingMetrics& m) { m.unused_volume = 4; }, true},
      {"more guaranteed free", [](PackingMetrics& m) { m.guaranteed_free_volume = 5; }, true},
      {"entrance free wins over guaranteed", [](PackingMetrics& m) { m.entrance_free_volume = 3; m.guaranteed_free_volume = 99; }, false},
      {"larger extent", [](PackingMetrics& m) { m.occupied_extent_volume = 10; }, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the base, so changes do not add up.
    PackingMetrics m = base;
    c.change(m);
    EXPECT_EQ(box_layout_better(ref, valid_with(m)), c.better) << c.what;
  }
}

TEST(ContainerDensity, MoreVolumePerCostFirst) {
  const BoxProject p = refined_fixture::project({refined_fixture::item("a", {2, 2, 2}, 4)},
                                                {refined_fixture::container("cheap", {9, 9, 9}, 5, 10),
                                                 refined_fixture::container("dear", {9, 9, 9}, 5, 20)});
  const auto one_cheap = container_density_key(p, PackedContainer{"cheap", 0, {at("a", 0, 0)}});
  const auto two_dear = container_density_key(p, PackedContainer{"dear", 0, {at("a", 1, 0), at("a", 2, 2)}});
  const auto two_cheap = container_density_key(p, PackedContainer{"cheap", 1, {at("a", 1, 0), at("a", 2, 2)}});
  // The key pairs the volume of the packed boxes, 2 x 2 x 2 = 8, with the container's cost of 10.
  // The container's own volume of 729 plays no part.
  EXPECT_EQ(one_cheap, (std::pair<std::uint64_t, std::uint64_t>{8, 10}));
  // At the same cost, 16/10 comes before 8/10.
  EXPECT_TRUE(container_density_before(two_cheap, one_cheap));
  // Equal ratio (8/10 and 16/20): the larger packed volume first.
  EXPECT_TRUE(container_density_before(two_dear, one_cheap));
  // The tie-break holds in one direction only, as a sort needs of its comparison.
  EXPECT_FALSE(container_density_before(one_cheap, two_dear));
}

}  // namespace
}  // namespace nesting

// The dense fill of one container and the container-by-container build:
// the fills are valid layouts (checked by the independent box validator),
// the beam finds fills that taking the largest box first misses, limits of
// weight, count and work hold, and equal inputs give equal fills.
#include <gtest/gtest.h>

#include <numeric>

#include "packing_box/validation.hpp"
#include "dense_fill.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;
using refined_fixture::project;

constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;

std::uint64_t fill_volume(const BoxProject& order, const std::vector<DenseFillPlacement>& fill) {
  std::uint64_t v = 0;
  for (const DenseFillPlacement& p : fill) {
    const Dimensions& d = order.items[p.item].dimensions;
    v += d.x * d.y * d.z;
  }
  return v;
}

// The build as a layout of the order, for the validator; copies numbered in
// the order the build uses them.
BoxResult as_layout(const BoxProject& order, const std::vector<DenseContainer>& built) {
  std::vector<PackedContainer> containers;
  std::vector<std::uint64_t> next_copy(order.items.size(), 0);
  std::vector<std::uint64_t> next_container(order.containers.size(), 0);
  for (const DenseContainer& d : built) {
    PackedContainer c{order.containers[d.type].id, next_container[d.type]++, {}};
    for (const DenseFillPlacement& p : d.placements) {
      c.placements.push_back(BoxPlacement{ItemRef{order.items[p.item].id, next_copy[p.item]++}, p.orientation, p.origin});
    }
    containers.push_back(std::move(c));
  }
  std::vector<ItemRef> unplaced;
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    for (std::uint64_t k = next_copy[i]; k < order.items[i].quantity; ++k) unplaced.push_back({order.items[i].id, k});
  }
  return finalize_box_layout(order, std::move(containers), std::move(unplaced), "dense");
}

std::vector<std::uint64_t> all_of(const BoxProject& order) {
  std::vector<std::uint64_t> a;
  for (const BoxItem& i : order.items) a.push_back(i.quantity);
  return a;
}

// A mixed order of many sizes in a 10-unit cube, as the search meets them.
BoxProject mixed_order(std::uint64_t seed, std::uint64_t types) {
  std::vector<BoxItem> items;
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return 1 + x % 10;
  };
  for (std::uint64_t i = 0; i < types; ++i) {
    items.push_back(item("b" + std::to_string(i), {next(), next(), next()}, 1 + i % 2,
                         {BoxOrientation::Xyz, BoxOrientation::Yxz}));
  }
  return project(std::move(items), {container("bin", {10, 10, 10}, 200)});
}

TEST(DenseFill, BeamFindsTheTilingThatTheLargestBoxSpoils) {
  // A 6-cube leaves no room for any 5-cube beside it; eight 5-cubes fill the
  // container exactly.
  const BoxProject order = project({item("big", {6, 6, 6}, 1), item("cube", {5, 5, 5}, 8)}, {container("bin", {10, 10, 10})});
  for (const std::uint64_t width : {1, 4}) {
    std::uint64_t work = kPlenty;
    const auto fill = dense_fill_container(order, 0, all_of(order), width, false, 0, work);
    EXPECT_EQ(fill_volume(order, fill), 1000u) << "width " << width;
  }
  // Led by the largest box, the container holds the 6-cube alone.
  std::uint64_t work = kPlenty;
  const auto led = dense_fill_container(order, 0, all_of(order), 4, true, 0, work);
  ASSERT_FALSE(led.empty());
  EXPECT_EQ(led.front().item, 0u);
  EXPECT_EQ(fill_volume(order, led), 216u);
}

TEST(DenseFill, KeepsWithinAvailableCountsAndWeight) {
  BoxProject order = project({item("a", {2, 2, 2}, 3, {BoxOrientation::Xyz}, 400), item("b", {1, 1, 1}, 50, {BoxOrientation::Xyz}, 1)},
                             {container("bin", {4, 4, 4}, 10, 1000, 1000)});
  std::uint64_t work = kPlenty;
  const auto fill = dense_fill_container(order, 0, {2, 5}, 4, false, 0, work);
  std::uint64_t weight = 0;
  std::vector<std::uint64_t> count(2, 0);
  for (const DenseFillPlacement& p : fill) {
    ++count[p.item];
    weight += order.items[p.item].weight_grams;
  }
  EXPECT_LE(count[0], 2u);
  EXPECT_LE(count[1], 5u);
  EXPECT_LE(weight, 1000u);
  EXPECT_EQ(count[0], 2u);  // the most volume: both large boxes and every small one
  EXPECT_EQ(count[1], 5u);
}

TEST(DenseBuild, PacksMixedOrdersIntoValidLayouts) {
  for (const std::uint64_t seed : {1, 2, 3}) {
    const BoxProject order = mixed_order(seed, 30);
    for (const auto& [largest_first, variation] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{false, 7}}) {
      std::uint64_t work = kPlenty;
      const auto built = dense_build(order, all_of(order), {order.containers[0].quantity}, 200, 4, largest_first, variation, work);
      ASSERT_TRUE(built) << "seed " << seed;
      const BoxResult layout = as_layout(order, *built);
      EXPECT_TRUE(layout.validation.valid) << "seed " << seed;
      EXPECT_TRUE(layout.complete) << "seed " << seed;
      // Equal inputs, equal layouts.
      std::uint64_t again_work = kPlenty;
      const auto again = dense_build(order, all_of(order), {order.containers[0].quantity}, 200, 4, largest_first, variation, again_work);
      ASSERT_TRUE(again);
      ASSERT_EQ(again->size(), built->size());
      for (std::size_t c = 0; c < built->size(); ++c) EXPECT_EQ((*again)[c].placements, (*built)[c].placements);
      EXPECT_EQ(again_work, work);
    }
  }
}

TEST(DenseBuild, HonoursSupportRules) {
  BoxProject order = mixed_order(4, 30);
  order.support = SupportFullBase{};
  std::uint64_t work = kPlenty;
  const auto built = dense_build(order, all_of(order), {order.containers[0].quantity}, 200, 2, false, 0, work);
  ASSERT_TRUE(built);
  EXPECT_TRUE(as_layout(order, *built).validation.valid);
}

TEST(DenseBuild, FailsWhenTheLimitOrTheWorkRunsOut) {
  const BoxProject order = mixed_order(5, 30);
  std::uint64_t work = kPlenty;
  const auto built = dense_build(order, all_of(order), {order.containers[0].quantity}, 200, 2, false, 0, work);
  ASSERT_TRUE(built);
  ASSERT_GE(built->size(), 2u);
  struct Case {
    std::uint64_t limit;
    std::uint64_t free_copies;
    std::uint64_t work;
  };
  for (const Case c : {Case{built->size() - 1, 200, kPlenty}, Case{200, built->size() - 1, kPlenty}, Case{200, 200, 1000}}) {
    std::uint64_t w = c.work;
    EXPECT_FALSE(dense_build(order, all_of(order), {c.free_copies}, c.limit, 2, false, 0, w))
        << c.limit << " " << c.free_copies << " " << c.work;
  }
  // A fill stopped by the work cap is still a valid (smaller) fill.
  std::uint64_t little = 200;
  const auto partial = dense_fill_container(order, 0, all_of(order), 4, false, 0, little);
  EXPECT_TRUE(as_layout(order, {DenseContainer{0, partial}}).validation.valid);
}

}  // namespace
}  // namespace nesting

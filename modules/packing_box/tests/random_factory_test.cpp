// The box Random Factory: reproducible orders, the option limits, the four
// scenarios' type counts, sizes and quantities, and the default entrance.
#include <gtest/gtest.h>

#include <numeric>

#include "packing_box/project_checks.hpp"
#include "packing_box/random_factory.hpp"

namespace nesting {
namespace {

// Leaving `types` empty lets the factory choose the number of types, which is not the same as
// passing 0. The seed is part of the generated project ID, so changing its default of 7 breaks the
// ID checks below.
RandomOptions options(BoxRandomPreset scenario, std::uint64_t count, std::optional<std::uint64_t> types = std::nullopt,
                      Dimensions container = {1000, 800, 600}, std::uint32_t seed = 7) {
  RandomOptions o;
  o.scenario = scenario;
  o.item_count = count;
  o.type_count = types;
  o.container = container;
  o.seed = seed;
  return o;
}

std::uint64_t total(const BoxProject& p) {
  // The typed zero makes accumulate add in 64 bits; a plain 0 would make the running sum an int.
  return std::accumulate(p.items.begin(), p.items.end(), std::uint64_t{0},
                         [](std::uint64_t s, const BoxItem& i) { return s + i.quantity; });
}

TEST(RandomBoxFactory, SameOptionsGiveTheSameValidOrder) {
  for (const BoxRandomPreset scenario :
       {BoxRandomPreset::Legacy, BoxRandomPreset::Mixed, BoxRandomPreset::Repeated, BoxRandomPreset::SmallParcels}) {
    const RandomOptions o = options(scenario, 40, std::nullopt, {1000, 800, 600}, 0);
    const auto first = generate_random_box_project(o);
    const auto second = generate_random_box_project(o);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, *second);
    EXPECT_TRUE(validate_box_project(*first).valid);
    // However the boxes are divided among types, the quantities must add up to the requested
    // count.
    EXPECT_EQ(total(*first), 40U);
  }
}

TEST(RandomBoxFactory, SeedZeroStartsTheSequenceAtOne) {
  // State 1, then one step: upper 32 bits of 1 * a + c.
  const auto p = generate_random_box_project(options(BoxRandomPreset::Legacy, 1, std::nullopt, {300, 300, 300}, 0));
  ASSERT_TRUE(p.has_value());
  // The sum fits in 64 bits. Its upper half is 1,817,669,548, whose remainder by 100 is 48, so the
  // first box is 108 mm long.
  const std::uint64_t state = 6364136223846793005ULL + 1442695040888963407ULL;
  EXPECT_EQ(p->items[0].dimensions.x, 60 + (state >> 32) % 100);
  // The ID keeps the seed as given, 0, although the sequence starts from state 1. Legacy IDs hold
  // just seed and box count.
  EXPECT_EQ(p->id, "packing-0-1");
}

TEST(RandomBoxFactory, OptionLimits) {
  const std::string range =
      "Random Factory requires a positive exact integer box count and container dimensions of 100..20000 mm";
  const std::string legacy = "Legacy factory supports at most 128 unique boxes; choose a new scenario";
  const std::string sku = "SKU count must be 1..128 and no larger than the box count";
  // Each row breaks a single rule, so the expected message does not depend on the order of the
  // checks. Legacy refuses even a small type count of 2, and an explicit 0 types is an error where
  // an empty value is not.
  const struct {
    RandomOptions o;
    std::string error;
  } cases[] = {
      {options(BoxRandomPreset::Mixed, 10, std::nullopt, {99, 500, 500}), range},
      {options(BoxRandomPreset::Mixed, 10, std::nullopt, {500, 20001, 500}), range},
      {options(BoxRandomPreset::Mixed, 0), range},
      {options(BoxRandomPreset::Legacy, 129), legacy},
      {options(BoxRandomPreset::Legacy, 10, 2), legacy},
      {options(BoxRandomPreset::Mixed, 10, 11), sku},
      {options(BoxRandomPreset::Mixed, 200, 129), sku},
      {options(BoxRandomPreset::Repeated, 10, 0), sku},
  };
  for (const auto& c : cases) {
    const auto p = generate_random_box_project(c.o);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), c.error);
  }
}

TEST(RandomBoxFactory, LegacyMakesOneTypePerBoxWithoutDefaultEntrance) {
  const auto p = generate_random_box_project(options(BoxRandomPreset::Legacy, 128));
  ASSERT_TRUE(p.has_value()) << p.error();
  ASSERT_EQ(p->items.size(), 128U);
  EXPECT_EQ(p->items.front().id, "box-1");
  EXPECT_EQ(p->items.back().id, "box-128");
  EXPECT_EQ(p->items.back().label, "Box 128");
  for (const BoxItem& i : p->items) EXPECT_EQ(i.quantity, 1U);
  // The other scenarios fill in a default entrance; Legacy leaves it empty.
  EXPECT_FALSE(p->entrance.has_value());
  // One container per box, so the supply cannot run out even if each box needs its own.
  EXPECT_EQ(p->containers[0].quantity, 128U);
}

TEST(RandomBoxFactory, ScenarioTypeCountsAndQuantities) {
  const auto ten = generate_random_box_project(options(BoxRandomPreset::Mixed, 10));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->items.size(), 10U);
  // Ten types for ten boxes leaves exactly one copy each.
  for (const BoxItem& i : ten->items) EXPECT_EQ(i.quantity, 1U);
  // Comparing the optional with a value also fails when it is empty, so no separate presence check
  // is needed.
  EXPECT_EQ(ten->entrance, EntranceFace::XMax);
  // The parts after the scenario are seed, box count and type count.
  EXPECT_EQ(ten->id, "packing-mixed-7-10-10");
  EXPECT_EQ(ten->items[2].orientations, (std::vector<BoxOrientation>{BoxOrientation::Xyz, BoxOrientation::Yxz}));

  const auto hundred = generate_random_box_project(options(BoxRandomPreset::SmallParcels, 100));
  ASSERT_TRUE(hundred.has_value());
  EXPECT_EQ(hundred->items.size(), 32U);
  EXPECT_EQ(total(*hundred), 100U);
  // A quarter of the 100 boxes, unlike the one container per box of Legacy.
  EXPECT_EQ(hundred->containers[0].quantity, 25U);
  EXPECT_EQ(hundred->id, "packing-parcels-7-100-32");

  const auto proportional = generate_random_box_project(options(BoxRandomPreset::Mixed, 10000, 8));
  ASSERT_TRUE(proportional.has_value());
  EXPECT_EQ(total(*proportional), 10000U);
  // An even split would be 10000 / 8 = 1250 each. Quantities may vary, but none may drop below 60%
  // of that share.
  for (const BoxItem& i : proportional->items) EXPECT_GE(i.quantity, 750U);
}

TEST(RandomBoxFactory, RepeatedSizesSnapToTheTwentiethGrid) {
  const auto p = generate_random_box_project(options(BoxRandomPreset::Repeated, 64, std::nullopt, {1000, 1000, 1000}));
  ASSERT_TRUE(p.has_value());
  for (const BoxItem& i : p->items) {
    // A twentieth of the 1000 mm side is 50 mm, so the bounds below are 3 and 8 grid steps.
    EXPECT_EQ(i.dimensions.x % 50, 0U);
    EXPECT_GE(i.dimensions.x, 150U);
    EXPECT_LE(i.dimensions.x, 400U);
    // Weight is volume / 5000 in integer division, at least 100 grams. A 150 mm cube gives
    // 3,375,000 / 5000 = 675; the minimum matters only below 500,000 cubic mm.
    EXPECT_EQ(i.weight_grams, std::max<std::uint64_t>(100, i.dimensions.x * i.dimensions.y * i.dimensions.z / 5000));
  }
}

TEST(RandomBoxFactory, GivenEntranceIsKept) {
  RandomOptions o = options(BoxRandomPreset::Repeated, 20);
  o.entrance = EntranceFace::YMin;
  const auto p = generate_random_box_project(o);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->entrance, EntranceFace::YMin);
  // The default container holds 1000 * 800 * 600 = 480,000,000 cubic mm, and the capacity is a
  // thousandth of that in grams.
  EXPECT_EQ(p->containers[0].max_weight_grams, 480000U);
}

}  // namespace
}  // namespace nesting

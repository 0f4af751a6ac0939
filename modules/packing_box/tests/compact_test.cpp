// Mirroring for the entrance and compaction away from it: single boxes,
// stacks that move as one, neighbours that do not join, blocked groups, the
// sweep cap, stops, and rebuilding a finished result.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "box_fixture.hpp"
#include "packing_box/compact.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

using box_fixture::at;
using box_fixture::container;
using box_fixture::item;

constexpr auto Xyz = BoxOrientation::Xyz;

BoxProject order(std::optional<EntranceFace> entrance, std::vector<BoxItem> items) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "order";
  p.entrance = entrance;
  p.support = SupportFullBase{};
  p.items = std::move(items);
  p.containers = {container("c", {10, 10, 10}, 1)};
  return p;
}

std::vector<Dimensions> origins(const std::vector<PackedContainer>& containers) {
  std::vector<Dimensions> out;
  for (const BoxPlacement& p : containers[0].placements) out.push_back(p.origin);
  return out;
}

std::vector<Dimensions> compacted(const BoxProject& p, std::vector<BoxPlacement> placements) {
  std::vector<PackedContainer> containers{PackedContainer{"c", 0, std::move(placements)}};
  EXPECT_TRUE(compact_box_layout(p, containers, {}).has_value());
  return origins(containers);
}

TEST(CompactBoxLayout, WithoutEntranceNothingMoves) {
  const BoxProject p = order(std::nullopt, {item("b", "", {2, 2, 2}, 2, 0, {Xyz})});
  EXPECT_EQ(compacted(p, {at("b", 0, Xyz, 5, 5, 0), at("b", 1, Xyz, 1, 7, 0)}),
            (std::vector<Dimensions>{{5, 5, 0}, {1, 7, 0}}));
}

TEST(CompactBoxLayout, SingleBoxesGoToTheBackCorner) {
  EXPECT_EQ(compacted(order(EntranceFace::XMax, {item("b", "", {2, 2, 2}, 1, 0, {Xyz})}), {at("b", 0, Xyz, 5, 3, 0)}),
            (std::vector<Dimensions>{{0, 0, 0}}));
  // x_min: the back wall is x = 10.
  EXPECT_EQ(compacted(order(EntranceFace::XMin, {item("b", "", {2, 2, 2}, 1, 0, {Xyz})}), {at("b", 0, Xyz, 3, 0, 0)}),
            (std::vector<Dimensions>{{8, 0, 0}}));
  // y_min: back wall y = 10, then sideways toward x = 0.
  EXPECT_EQ(compacted(order(EntranceFace::YMin, {item("b", "", {2, 2, 2}, 1, 0, {Xyz})}), {at("b", 0, Xyz, 4, 3, 0)}),
            (std::vector<Dimensions>{{0, 8, 0}}));
}

TEST(CompactBoxLayout, AStackMovesAsOneAndANeighbourDoesNotJoin) {
  // Lower box at x 4, upper box resting on it at x 5; a neighbour at the same
  // height beside them (y 6..8) is its own group and moves by itself.
  const BoxProject p = order(EntranceFace::XMax, {item("b", "", {2, 2, 2}, 3, 0, {Xyz})});
  EXPECT_EQ(compacted(p, {at("b", 0, Xyz, 4, 0, 0), at("b", 1, Xyz, 5, 0, 2), at("b", 2, Xyz, 6, 6, 0)}),
            (std::vector<Dimensions>{{0, 0, 0}, {1, 0, 2}, {0, 2, 0}}));
}

TEST(CompactBoxLayout, ABlockedGroupMovesOnlyUpToTheBlocker) {
  // The blocker's stack (a 4-wide box carrying a box that reaches y 0..3)
  // cannot move along x; the small box behind it stops 3 short.
  const BoxProject p = order(EntranceFace::XMax, {item("wide", "", {2, 10, 2}, 1, 0, {Xyz}),
                                                  item("b", "", {2, 2, 2}, 1, 0, {Xyz})});
  EXPECT_EQ(compacted(p, {at("wide", 0, Xyz, 0, 0, 0), at("b", 0, Xyz, 5, 4, 0)}),
            (std::vector<Dimensions>{{0, 0, 0}, {2, 0, 0}}));
  const BoxProject q = order(EntranceFace::XMax, {item("wide", "", {2, 2, 2}, 1, 0, {Xyz}),
                                                  item("b", "", {2, 2, 2}, 1, 0, {Xyz})});
  // The first box sits at x 2 in front of nothing: both reach the wall.
  EXPECT_EQ(compacted(q, {at("wide", 0, Xyz, 2, 0, 0), at("b", 0, Xyz, 7, 0, 0)}),
            (std::vector<Dimensions>{{0, 0, 0}, {2, 0, 0}}));
}

TEST(CompactBoxLayout, StopsAreReported) {
  const BoxProject p = order(EntranceFace::XMax, {item("b", "", {2, 2, 2}, 1, 0, {Xyz})});
  std::vector<PackedContainer> containers{PackedContainer{"c", 0, {at("b", 0, Xyz, 5, 3, 0)}}};
  const auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto result = compact_box_layout(p, containers, BoxStopContext{flag, std::nullopt});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Packing interrupted");
  EXPECT_EQ(origins(containers), (std::vector<Dimensions>{{5, 3, 0}}));
}

TEST(MirrorEntranceLayout, FlipsOnlyTheLowEntrances) {
  const std::vector<BoxPlacement> placed = {at("b", 0, BoxOrientation::Yxz, 1, 2, 0)};  // extent 3 x 2 x 1
  const auto mirrored = [&](std::optional<EntranceFace> face) {
    const BoxProject p = order(face, {item("b", "", {2, 3, 1}, 1, 0, {Xyz, BoxOrientation::Yxz})});
    std::vector<PackedContainer> containers{PackedContainer{"c", 0, placed}};
    mirror_entrance_layout(p, containers);
    return origins(containers)[0];
  };
  EXPECT_EQ(mirrored(EntranceFace::XMin), (Dimensions{6, 2, 0}));
  EXPECT_EQ(mirrored(EntranceFace::YMin), (Dimensions{1, 6, 0}));
  EXPECT_EQ(mirrored(EntranceFace::XMax), (Dimensions{1, 2, 0}));
  EXPECT_EQ(mirrored(std::nullopt), (Dimensions{1, 2, 0}));
}

TEST(CompactAndFinalize, KeepsAlgorithmAndUnplacedAndRefusesInvalidInput) {
  const BoxProject p = order(EntranceFace::XMax, {item("b", "", {2, 2, 2}, 2, 0, {Xyz})});
  const BoxResult input =
      finalize_box_layout(p, {PackedContainer{"c", 0, {at("b", 0, Xyz, 5, 3, 0)}}}, {{"b", 1}}, "native_box_tree");
  ASSERT_TRUE(input.validation.valid);
  const auto rebuilt = compact_and_finalize(p, input, {});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  EXPECT_EQ(rebuilt->algorithm, "native_box_tree");
  EXPECT_EQ(rebuilt->unplaced, (std::vector<ItemRef>{{"b", 1}}));
  EXPECT_EQ(rebuilt->containers[0].placements[0].origin, (Dimensions{0, 0, 0}));
  EXPECT_TRUE(rebuilt->validation.valid);

  BoxResult broken = input;
  broken.complete = true;
  const auto refused = compact_and_finalize(p, broken, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Incorrect completion flag");
}

}  // namespace
}  // namespace nesting

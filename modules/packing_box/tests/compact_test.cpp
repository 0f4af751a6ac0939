// Mirroring for the entrance and compaction away from it: single boxes,
// stacks that move as one, neighbours that do not join, blocked groups, the
// sweep cap, stops, and rebuilding a finished result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "box_fixture.hpp"
#include "packing_box/compact.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/program.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

using box_fixture::at;
using box_fixture::container;
using box_fixture::item;

constexpr auto Xyz = BoxOrientation::Xyz;

// The single container type is a 10 x 10 x 10 cube with one copy, small enough to follow the
// coordinates below by hand. A null entrance leaves the project without a back wall to push boxes
// toward.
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

// Reads the first container only, which must exist. Placement order is kept, so expected lists
// line up with the placed boxes index by index.
std::vector<Dimensions> origins(const std::vector<PackedContainer>& containers) {
  std::vector<Dimensions> out;
  for (const BoxPlacement& p : containers[0].placements) out.push_back(p.origin);
  return out;
}

// compact_box_layout edits the vector in place, so the new origins are read back from the same
// vector. The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns
// a value.
std::vector<Dimensions> compacted(const BoxProject& p, std::vector<BoxPlacement> placements) {
  std::vector<PackedContainer> containers{PackedContainer{"c", 0, std::move(placements)}};
  EXPECT_TRUE(compact_box_layout(p, containers, {}).has_value());
  return origins(containers);
}

// Both boxes have free space toward x = 0 and y = 0, so unchanged origins show that a missing
// entrance, and not a blocked path, keeps them in place.
TEST(CompactBoxLayout, WithoutEntranceNothingMoves) {
  const BoxProject p = order(std::nullopt, {item("b", "", {2, 2, 2}, 2, 0, {Xyz})});
  EXPECT_EQ(compacted(p, {at("b", 0, Xyz, 5, 5, 0), at("b", 1, Xyz, 1, 7, 0)}),
            (std::vector<Dimensions>{{5, 5, 0}, {1, 7, 0}}));
}

// With the entrance at x_max the back wall is x = 0: the box slides 5 along x, then 3 sideways
// along y. For the low entrances the far face must touch the wall, so a 2-wide box ends at 10 - 2
// = 8.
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
  // The stack's lowest x is 4, so both of its boxes shift by 4 and keep their offset of 1. The
  // neighbour slides from x 6 to 0, since nothing shares its y range, and then sideways from y 6
  // to 2, where the lower box stops it.
  EXPECT_EQ(compacted(p, {at("b", 0, Xyz, 4, 0, 0), at("b", 1, Xyz, 5, 0, 2), at("b", 2, Xyz, 6, 6, 0)}),
            (std::vector<Dimensions>{{0, 0, 0}, {1, 0, 2}, {0, 2, 0}}));
}

TEST(CompactBoxLayout, ABlockedGroupMovesOnlyUpToTheBlocker) {
  // The blocker's stack (a 4-wide box carrying a box that reaches y 0..3)
  // cannot move along x; the small box behind it stops 3 short.
  const BoxProject p = order(EntranceFace::XMax, {item("wide", "", {2, 10, 2}, 1, 0, {Xyz}),
                                                  item("b", "", {2, 2, 2}, 1, 0, {Xyz})});
  // The wide box already touches x = 0 and ends at x 2, so the small box moves 5 - 2 = 3 along x.
  // Side by side they no longer overlap in x, which leaves the small box free to slide from y 4 to
  // 0.
  EXPECT_EQ(compacted(p, {at("wide", 0, Xyz, 0, 0, 0), at("b", 0, Xyz, 5, 4, 0)}),
            (std::vector<Dimensions>{{0, 0, 0}, {2, 0, 0}}));
  // Here the box nearer the wall has to move first. It goes from x 2 to 0, and the one behind it
  // then slides from x 7 until it meets the first box's face at x 2.
  const BoxProject q = order(EntranceFace::XMax, {item("wide", "", {2, 2, 2}, 1, 0, {Xyz}),
                                                  item("b", "", {2, 2, 2}, 1, 0, {Xyz})});
  // The first box sits at x 2 in front of nothing: both reach the wall.
  EXPECT_EQ(compacted(q, {at("wide", 0, Xyz, 2, 0, 0), at("b", 0, Xyz, 7, 0, 0)}),
            (std::vector<Dimensions>{{0, 0, 0}, {2, 0, 0}}));
}

// Compaction as plainly as it can be written: every box against every other
// box of the container, groups by repeated merging. The fast version must
// move every box to the same place.
std::vector<PackedContainer> reference_compaction(const BoxProject& p, std::vector<PackedContainer> containers) {
  // The project must have an entrance, as it is dereferenced without a check. The sizes of the
  // first container type are used for every packed container, so the project should have just one
  // type.
  const EntranceFace face = *p.entrance;
  const int along = (face == EntranceFace::XMax || face == EntranceFace::XMin) ? 0 : 1;
  const Dimensions c = p.containers[0].dimensions;
  // Axis numbers are 0 for x, 1 for y and 2 for z, which lets the same loops serve movement along
  // either horizontal axis.
  const auto lo = [](const BoxBounds& b, int a) { return a == 0 ? b.x0 : a == 1 ? b.y0 : b.z0; };
  const auto hi = [](const BoxBounds& b, int a) { return a == 0 ? b.x1 : a == 1 ? b.y1 : b.z1; };
  for (PackedContainer& pc : containers) {
    std::vector<BoxBounds> boxes;
    std::vector<Dimensions> sizes;
    for (const BoxPlacement& pl : pc.placements) {
      const BoxItem& item = *std::find_if(p.items.begin(), p.items.end(), [&](const BoxItem& i) { return i.id == pl.item.item_id; });
      const Dimensions d = oriented_size(item.dimensions, pl.orientation);
      Dimensions o = pl.origin;
      // Low entrances are mirrored so that the back wall lies at coordinate 0 in every case, and
      // movement is then always a subtraction. In a container 10 long, a 2-long box at x 3 becomes
      // 10 - 2 - 3 = 5.
      if (face == EntranceFace::XMin) o.x = c.x - d.x - o.x;
      if (face == EntranceFace::YMin) o.y = c.y - d.y - o.y;
      boxes.push_back({o.x, o.y, o.z, o.x + d.x, o.y + d.y, o.z + d.z});
      sizes.push_back(d);
    }
    const std::size_t n = boxes.size();
    std::vector<std::size_t> group(n);
    for (std::size_t i = 0; i < n; ++i) group[i] = i;
    // Each box starts as its own group. Passes repeat until none merges anything, so a chain of
    // boxes resting on one another ends up under one id, whatever order the boxes are listed in.
    for (bool merged = true; merged;) {
      merged = false;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          const BoxBounds &a = boxes[i], &b = boxes[j];
          // Box b rests on a when a's top is at b's bottom and their footprints share area. The
          // strict comparisons keep out boxes that meet only along an edge or stand side by side.
          const bool joined = a.z1 == b.z0 && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
          if (joined && group[i] != group[j]) {
            const std::size_t keep = std::min(group[i], group[j]), drop = std::max(group[i], group[j]);
            for (std::size_t& g : group) g = g == drop ? keep : g;
            merged = true;
          }
        }
      }
    }
    // A move along one axis can open a path along the other, so both are swept again, at most four
    // times. The loop ends early once a whole sweep moves nothing.
    for (int sweep = 0; sweep < 4; ++sweep) {
      bool moved = false;
      for (const int axis : {along, 1 - along}) {
        std::vector<std::pair<std::uint64_t, std::size_t>> order;  // (lowest coordinate, group id)
        for (std::size_t g = 0; g < n; ++g) {
          std::uint64_t low = ~std::uint64_t{0};
          for (std::size_t i = 0; i < n; ++i) {
            if (group[i] == g) low = std::min(low, lo(boxes[i], axis));
          }
          // Ids that were merged away have no boxes, keep the maximum value as their low, and are
          // left out here.
          if (low != ~std::uint64_t{0}) order.emplace_back(low, g);
        }
        // Groups nearest the wall go first, so those behind them can close up in the same pass.
        // Equal coordinates stay in group id order, which makes the result repeatable.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [low, g] : order) {
          std::uint64_t shift = ~std::uint64_t{0};
          for (std::size_t b = 0; b < n; ++b) {
            if (group[b] != g) continue;
            // The shift starts at the maximum value and is cut down by each box's distance to the
            // wall, so no coordinate can go below 0.
            shift = std::min(shift, lo(boxes[b], axis));
            for (std::size_t o = 0; o < n; ++o) {
              // Only boxes of other groups that end at or before this box's near face can block
              // it. This also keeps the unsigned gap computed below from wrapping.
              if (group[o] == g || hi(boxes[o], axis) > lo(boxes[b], axis)) continue;
              bool across = true;
              // A box blocks only if it overlaps in both of the other axes. Faces that merely
              // touch do not count, so boxes can slide past each other.
              for (int other = 0; other < 3; ++other) {
                if (other != axis) across = across && lo(boxes[b], other) < hi(boxes[o], other) && lo(boxes[o], other) < hi(boxes[b], other);
              }
              if (across) shift = std::min(shift, lo(boxes[b], axis) - hi(boxes[o], axis));
            }
          }
          if (shift == 0) continue;
          for (std::size_t b = 0; b < n; ++b) {
            if (group[b] != g) continue;
            // The whole group moves by the same amount and its z values stay as they are, so its
            // boxes keep resting on each other. Updating in place lets later groups see the new
            // positions.
            if (axis == 0) { boxes[b].x0 -= shift; boxes[b].x1 -= shift; } else { boxes[b].y0 -= shift; boxes[b].y1 -= shift; }
          }
          moved = true;
        }
      }
      if (!moved) break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      Dimensions o{boxes[i].x0, boxes[i].y0, boxes[i].z0};
      // Mirroring is its own inverse, so the same formula leads back to the container's real
      // coordinates.
      if (face == EntranceFace::XMin) o.x = c.x - sizes[i].x - o.x;
      if (face == EntranceFace::YMin) o.y = c.y - sizes[i].y - o.y;
      pc.placements[i].origin = o;
    }
  }
  return containers;
}

TEST(CompactBoxLayout, MovesEveryBoxWhereThePlainVersionDoes) {
  int compared = 0;
  for (std::uint32_t seed = 0; seed < 6; ++seed) {
    RandomOptions options;
    options.scenario = seed % 2 == 0 ? BoxRandomPreset::SmallParcels : BoxRandomPreset::Mixed;
    options.item_count = 120;
    options.type_count = 8;
    options.container = Dimensions{600, 500, 400};
    options.seed = seed;
    auto generated = generate_random_box_project(options);
    ASSERT_TRUE(generated.has_value());
    BoxProject loose = *generated;
    // Decoding without an entrance gives a layout that has not been pushed toward any wall, so the
    // compaction below has gaps to close. The four entrances are then applied to copies of the
    // same project.
    loose.entrance.reset();
    loose.support = seed % 3 == 0 ? SupportPolicy{SupportNone{}} : SupportPolicy{SupportFullBase{}};
    BoxProgram program = identity_box_program(loose);
    program.placement_rule = static_cast<std::uint8_t>(seed * 5 % 12);
    const auto decoded = decode_box_program(loose, BoxDecodeParameters{program, {}});
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    for (const EntranceFace face : {EntranceFace::XMax, EntranceFace::XMin, EntranceFace::YMax, EntranceFace::YMin}) {
      BoxProject p = loose;
      p.entrance = face;
      std::vector<PackedContainer> fast = decoded->containers;
      ASSERT_TRUE(compact_box_layout(p, fast, {}).has_value());
      EXPECT_EQ(fast, reference_compaction(p, decoded->containers)) << "seed " << seed;
      // Compaction must also leave a layout that passes validation, including the support rule the
      // boxes were packed under.
      EXPECT_TRUE(finalize_box_layout(p, fast, decoded->unplaced, "extreme_points").validation.valid);
      ++compared;
    }
  }
  // Six seeds times four entrances. The count makes the test fail if a loop is ever cut down
  // without notice.
  EXPECT_EQ(compared, 24);
}

TEST(CompactBoxLayout, StopsAreReported) {
  const BoxProject p = order(EntranceFace::XMax, {item("b", "", {2, 2, 2}, 1, 0, {Xyz})});
  std::vector<PackedContainer> containers{PackedContainer{"c", 0, {at("b", 0, Xyz, 5, 3, 0)}}};
  // The flag is raised before the call, so the stop must be noticed even for one box. The origins
  // checked at the end show that the caller's layout is left as it was.
  const auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto result = compact_box_layout(p, containers, StopToken{flag, std::nullopt});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Packing interrupted");
  EXPECT_EQ(result.error().kind, BoxPackingError::Kind::Interrupted);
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
  // Turned, the box is 3 x 2 x 1 at (1, 2, 0). For x_min the new x is 10 - 3 - 1 = 6, and for
  // y_min the new y is 10 - 2 - 2 = 6. Using the unturned size would give 7 and 5 instead.
  EXPECT_EQ(mirrored(EntranceFace::XMin), (Dimensions{6, 2, 0}));
  EXPECT_EQ(mirrored(EntranceFace::YMin), (Dimensions{1, 6, 0}));
  EXPECT_EQ(mirrored(EntranceFace::XMax), (Dimensions{1, 2, 0}));
  EXPECT_EQ(mirrored(std::nullopt), (Dimensions{1, 2, 0}));
}

TEST(CompactAndFinalize, KeepsAlgorithmAndUnplacedAndRefusesInvalidInput) {
  const BoxProject p = order(EntranceFace::XMax, {item("b", "", {2, 2, 2}, 2, 0, {Xyz})});
  // One of the two copies is placed and the other is listed as unplaced, so the input is valid but
  // not complete.
  const BoxResult input =
      finalize_box_layout(p, {PackedContainer{"c", 0, {at("b", 0, Xyz, 5, 3, 0)}}}, {{"b", 1}}, "native_box_tree");
  ASSERT_TRUE(input.validation.valid);
  const auto rebuilt = compact_and_finalize(p, input, {});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
  EXPECT_EQ(rebuilt->algorithm, "native_box_tree");
  EXPECT_EQ(rebuilt->unplaced, (std::vector<ItemRef>{{"b", 1}}));
  EXPECT_EQ(rebuilt->containers[0].placements[0].origin, (Dimensions{0, 0, 0}));
  EXPECT_TRUE(rebuilt->validation.valid);

  // Claiming completeness contradicts the unplaced copy. The input has to be refused with the
  // validator's message, not quietly rebuilt with a corrected flag.
  BoxResult broken = input;
  broken.complete = true;
  const auto refused = compact_and_finalize(p, broken, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Incorrect completion flag");
}

}  // namespace
}  // namespace nesting

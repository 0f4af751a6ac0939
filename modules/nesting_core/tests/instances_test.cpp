// Part instance expansion, default order and orientation candidates.
#include <gtest/gtest.h>

#include "nesting_core/instances.hpp"

namespace nesting {
namespace {

// Checks how part types become instances and in which orientations an instance may lie on a stock
// sheet. Expansion turns a type and its quantity into numbered instances, ordering wraps these
// into decode items with a default directive and rotation, and orientation_candidates filters the
// two turns by material, grain and rotation for one stock type. The last test pins the error texts
// word for word.
PartType part(std::string id, std::uint64_t w, std::uint64_t h, std::uint32_t q) {
  PartType p;
  p.id = std::move(id);
  p.width = w;
  p.height = h;
  p.quantity = q;
  return p;
}

TEST(Instances, ExpandsIdsLabelsAndSkipsZeroQuantity) {
  NestingProjectWire project;
  project.parts = {part("door", 10, 20, 3), part("none", 5, 5, 0)};
  project.parts[0].label = "Door";
  auto inst = expand_part_instances(project);
  ASSERT_EQ(inst.size(), 3u);
  EXPECT_EQ(inst[0].id, "door#1");
  EXPECT_EQ(inst[2].id, "door#3");
  EXPECT_EQ(inst[0].label, "Door");
  // An empty label falls back to the part type's id, without the instance number.
  project.parts[0].label = "";
  EXPECT_EQ(expand_part_instances(project)[0].label, "door");
}

TEST(Instances, DefaultOrderFallsBackToIdBytes) {
  NestingProjectWire project;
  // long and big both have area 150, so area alone cannot put long first. a and p are the same
  // size, which leaves the id to decide, compared as text: p#10 comes before p#2 because '1' sorts
  // below '2'.
  project.parts = {part("p", 10, 10, 12), part("big", 30, 5, 1), part("long", 50, 3, 1), part("a", 10, 10, 1)};
  auto items = ordered_part_instances(project);
  std::vector<std::string> ids;
  for (auto& i : items) ids.push_back(i.instance.id);
  std::vector<std::string> expected = {"long#1", "big#1", "a#1", "p#1", "p#10", "p#11", "p#12",
                                       "p#2",    "p#3",   "p#4", "p#5", "p#6",  "p#7",  "p#8", "p#9"};
  EXPECT_EQ(ids, expected);
  EXPECT_TRUE(std::holds_alternative<NoDirective>(items[0].directive));
  EXPECT_EQ(items[0].rotation, RotationChoice::Free);
}

TEST(Instances, OrientationCandidates) {
  PartInstance inst;
  inst.width = 10;
  inst.height = 20;
  inst.rotation_allowed = true;
  StockSheetType stock;
  struct Case {
    const char* name;
    std::optional<std::string> part_material, stock_material;
    bool rotation_allowed;
    std::uint64_t w, h;
    GrainDirection part_grain, stock_grain;
    RotationChoice choice;
    std::vector<Orientation> expected;
  };
  using G = GrainDirection;
  using R = RotationChoice;
  // A part's material must match the stock's, but a part without one lies on oak as well. With
  // both grains set, only the turn that lines them up stays: AlongWidth on AlongHeight turns 10 x
  // 20 into 20 x 10. A square then still counts as rotated and is refused when rotation is not
  // allowed, while without grain its two turns are the same and one is listed.
  std::vector<Case> cases = {
      {"free both", {}, {}, true, 10, 20, G::None, G::None, R::Free, {{10, 20, false}, {20, 10, true}}},
      {"free no rotation", {}, {}, false, 10, 20, G::None, G::None, R::Free, {{10, 20, false}}},
      {"rotated not allowed", {}, {}, false, 10, 20, G::None, G::None, R::Rotated, {}},
      {"square free", {}, {}, true, 10, 10, G::None, G::None, R::Free, {{10, 10, false}}},
      {"material mismatch", "oak", {}, true, 10, 20, G::None, G::None, R::Free, {}},
      {"material match", "oak", "oak", true, 10, 20, G::None, G::None, R::Upright, {{10, 20, false}}},
      {"no part material", {}, "oak", true, 10, 20, G::None, G::None, R::Upright, {{10, 20, false}}},
      {"grain across", {}, {}, true, 10, 20, G::AlongWidth, G::AlongHeight, R::Free, {{20, 10, true}}},
      {"grain square across", {}, {}, true, 10, 10, G::AlongWidth, G::AlongHeight, R::Free, {{10, 10, true}}},
      {"grain square across fixed", {}, {}, false, 10, 10, G::AlongWidth, G::AlongHeight, R::Free, {}},
      {"grain square with", {}, {}, true, 10, 10, G::AlongHeight, G::AlongHeight, R::Free, {{10, 10, false}}},
      {"grain with", {}, {}, true, 10, 20, G::AlongWidth, G::AlongWidth, R::Free, {{10, 20, false}}},
      {"stock grain none", {}, {}, true, 10, 20, G::AlongWidth, G::None, R::Free, {{10, 20, false}, {20, 10, true}}},
  };
  // One instance and one stock are reused, so each case must set every field that the table
  // varies, or a material or grain would carry over from the case before.
  for (const Case& c : cases) {
    inst.material_id = c.part_material;
    stock.material_id = c.stock_material;
    inst.rotation_allowed = c.rotation_allowed;
    inst.width = c.w;
    inst.height = c.h;
    inst.grain_direction = c.part_grain;
    stock.grain_direction = c.stock_grain;
    EXPECT_EQ(orientation_candidates(inst, stock, c.choice), c.expected) << c.name;
  }
}

TEST(Instances, DisplayTexts) {
  EXPECT_EQ(describe(DecoderError::invalid_packing_program({"decoder stopped before completion"})),
            "invalid packing program: decoder stopped before completion");
  EXPECT_EQ(describe(DecoderError::invalid_project({"a", "b"})), "invalid project: a; b");
  EXPECT_EQ(describe(DecoderError::unplaceable("door#2")),
            "part door#2 cannot be placed on available stock");
  EXPECT_EQ(describe(DecoderError::overflow("padding part door#2 width")),
            "integer overflow while padding part door#2 width");
  EXPECT_EQ(describe(DecoderError::invalid_layout({"x"})), "decoder generated an invalid layout: x");
}

}  // namespace
}  // namespace nesting

// Native states and their identities, the native instance document with its
// spacing margin, and native placements read back as validated layouts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "native/instance.hpp"
#include "native/native_state.hpp"
#include "native_fixtures.hpp"
#include "nesting_common/siphash.hpp"

namespace nesting::poly_refined {
namespace {

using test::placed;

// Sheet number and stock instance both start out as the index, so a test that cares about one of
// them overwrites it afterwards.
IrregularSheetLayout sheet(u64 index, std::vector<PolygonPlacement> placements) {
  IrregularSheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id = "S";
  s.width = 1000;
  s.height = 1000;
  s.placements = std::move(placements);
  return s;
}

// Fills just a few fields of a state. The placed-item count and the mode come from the caller and
// are not derived from the sheets, so a test can set them apart from the placements and see which
// one a key depends on.
IrregularNativeState state_of(SheetList sheets, std::uint32_t placed_items, std::int32_t mode,
                              std::vector<u64> history = {}) {
  auto layout = std::make_shared<EvaluatedIrregularLayout>();
  layout->result.sheets = std::move(sheets);
  IrregularNativeState s;
  s.validated = layout;
  s.native.summary.placed_items = placed_items;
  s.native.mode = mode;
  s.history = std::make_shared<const std::vector<u64>>(std::move(history));
  return s;
}

TEST(NativeStateKeys, SignatureIgnoresNumberingIdsAndSheetOrder) {
  const IrregularSheetLayout a = sheet(0, {placed("sq#1", "sq", 0, {0, 0}), placed("sq#2", "sq", 0, {100, 0})});
  const IrregularSheetLayout b = sheet(1, {placed("tri#1", "tri", 1, {5, 5}, 2)});
  // The same two squares as in the first sheet, at the same positions but listed the other way
  // round, with other instance ids and another sheet number. Stock instance, material and order id
  // are changed next, and none of this may reach the signature.
  IrregularSheetLayout a_renamed = sheet(7, {placed("sq#9", "sq", 7, {100, 0}), placed("sq#4", "sq", 7, {0, 0})});
  a_renamed.stock_instance_index = 3;
  a_renamed.material_id = "steel";
  a_renamed.placements[0].order_id = "o1";
  const IrregularNativeState base = state_of({a, b}, 3, 0);
  const IrregularNativeState same = state_of({b, a_renamed}, 3, 0);
  EXPECT_EQ(irregular_native_placement_signature(base), irregular_native_placement_signature(same));
  EXPECT_EQ(irregular_native_fingerprint(base), irregular_native_fingerprint(same));
  // Another mode: the same signature, another fingerprint.
  const IrregularNativeState moded = state_of({a, b}, 3, 8);
  EXPECT_EQ(irregular_native_placement_signature(base), irregular_native_placement_signature(moded));
  EXPECT_NE(irregular_native_fingerprint(base), irregular_native_fingerprint(moded));
  // A repeated sheet counts twice; a moved part changes the key.
  EXPECT_NE(irregular_native_placement_signature(base), irregular_native_placement_signature(state_of({a, a, b}, 3, 0)));
  // One unit along x on a single part is enough to change the signature, so positions are not
  // rounded into coarser steps.
  IrregularSheetLayout moved = a;
  moved.placements[1].translation.x = 101;
  EXPECT_NE(irregular_native_placement_signature(base), irregular_native_placement_signature(state_of({moved, b}, 3, 0)));
}

TEST(NativeStateKeys, EmptyStatesAndSheetsHashTheirCounts) {
  // No sheets, yet a placed count of 5: the fingerprint expected below can get its 5 only from the
  // summary, not from counting placements.
  const IrregularNativeState empty = state_of({}, 5, 3, {42});
  SipHasher13 h;
  // With no sheets, the sheet count 0 is the single word hashed. The mask then clears the top
  // byte, which other keys use for a tag.
  h.write_u64(0);
  const u64 signature = h.finish() & 0x00FFFFFFFFFFFFFFULL;
  EXPECT_EQ(irregular_native_placement_signature(empty), signature);
  // Count and mode are mixed in by exclusive or on top of the signature. Mode 0 multiplies to 0
  // and leaves the value unchanged, while 3 here does not.
  EXPECT_EQ(irregular_native_fingerprint(empty), signature ^ std::rotl(u64{5}, 37) ^ (u64{3} * 0x9E3779B97F4A7C15ULL));
  std::vector<u64> keys;
  irregular_native_learning_context(empty, keys);
  // Without sheets there are no sheet keys: the history word 42 goes in untouched, then the mode
  // with tag 0xC1 in its top byte.
  EXPECT_EQ(keys, (std::vector<u64>{42, 3 | 0xC100000000000000ULL}));
  // An empty placement list also hashes just its count 0, so its low 56 bits equal the empty
  // signature and the tag 0xD1 is what tells the two keys apart.
  EXPECT_EQ(native_bin_content_key({}), signature | 0xD100000000000000ULL);
  EXPECT_TRUE(native_bin_key(sheet(0, {})).items.empty());
}

TEST(NativeStateKeys, LearningContextHoldsTwoKeysPerSheetThenHistoryAndMode) {
  const IrregularNativeState s = state_of(
      {sheet(0, {placed("a#1", "a", 0, {0, 0})}), sheet(1, {placed("b#1", "b", 1, {0, 0})})}, 2, 9, {7, 8, 9});
  // The vector starts with one word to show that the call appends and does not clear what the
  // caller already holds.
  std::vector<u64> keys{1};
  irregular_native_learning_context(s, keys);
  ASSERT_EQ(keys.size(), 1u + 2 * 2 + 3 + 1);
  // The keys are grouped by kind, not by sheet: both content keys (0xD1) come first, then both
  // position-dependent sheet keys (0xD2).
  EXPECT_EQ(keys[1] >> 56, 0xD1u);
  EXPECT_EQ(keys[2] >> 56, 0xD1u);
  EXPECT_EQ(keys[3] >> 56, 0xD2u);
  EXPECT_EQ(keys[4] >> 56, 0xD2u);
  EXPECT_EQ((std::vector<u64>(keys.begin() + 5, keys.begin() + 8)), (std::vector<u64>{7, 8, 9}));
  EXPECT_EQ(keys.back(), 9 | 0xC100000000000000ULL);
  // The content key ignores positions; the sheet key does not.
  const auto moved = sheet(0, {placed("a#1", "a", 0, {50, 0})});
  EXPECT_EQ(native_bin_content_key(moved.placements), keys[1]);
}

TEST(NativeStateKeys, BinKeyItemsSortByTypeOrientationThenSignedPosition) {
  // Among the parts of type a, orientation 0 gives -5 then 3, and -9 comes last because its
  // orientation is 1. Compared as unsigned numbers, -5 would land after 3.
  const NativeBinKey key = native_bin_key(sheet(0, {placed("b#1", "b", 0, {0, 0}), placed("a#1", "a", 0, {3, 0}),
                                                    placed("a#2", "a", 0, {-5, 0}), placed("ab#1", "ab", 0, {0, 0}),
                                                    placed("a#3", "a", 0, {-9, 0}, 1)}));
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const NativeBinKeyItem& i : key.items) got.emplace_back(i.part_type_id, i.x);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"a", -5}, {"a", 3}, {"a", -9}, {"ab", 0}, {"b", 0}}));
}

TEST(NativeStateKeys, ClonesShareTheImmutableParts) {
  IrregularNativeState s = state_of({sheet(0, {placed("a#1", "a", 0, {0, 0})})}, 1, 2, {5});
  s.layout.order = {0, 1};
  // Equal pointers show that layout and history are shared, not copied, so changing either through
  // one state would show in its clones.
  IrregularNativeState c = irregular_native_clone_state(s);
  EXPECT_EQ(c.validated.get(), s.validated.get());
  EXPECT_EQ(c.history.get(), s.history.get());
  EXPECT_EQ(c.layout.order, s.layout.order);
  EXPECT_EQ(irregular_native_fingerprint(c), irregular_native_fingerprint(s));
}

TEST(NativeStateKeys, PlacedSheetListsAndResidualSheets) {
  SheetList sheets{sheet(0, {placed("a#1", "a", 0, {0, 0})}), sheet(1, {}), sheet(2, {placed("b#1", "b", 2, {0, 0})})};
  PlacedBinsSet seen;
  // The return value says whether the key was already there: false on first insertion, true on the
  // repeat.
  EXPECT_FALSE(insert_placed_bins_key(seen, sheets));
  EXPECT_TRUE(insert_placed_bins_key(seen, sheets));
  // Unlike the placement signature, this key does depend on the stock instance index, so the
  // renumbered list counts as new.
  SheetList renumbered = sheets;
  renumbered[0].stock_instance_index = 9;
  EXPECT_FALSE(insert_placed_bins_key(seen, renumbered));
  IrregularSolveResult layout;
  layout.sheets = sheets;
  // Sheet 0 holds the named part and drops out, while the empty sheet 1 stays in the list.
  EXPECT_EQ(residual_sheet_indices(layout, {"a#1"}), (std::vector<u64>{1, 2}));
  EXPECT_EQ(residual_sheet_indices(layout, {}), (std::vector<u64>{0, 1, 2}));
  EXPECT_EQ(native_bin_item_total({0, 2}, layout), 2u);
  retain_nonempty_bins(layout.sheets);
  ASSERT_EQ(layout.sheets.size(), 2u);
  // Dropping the empty sheet does not renumber the rest: the last one keeps index 2 although it
  // now stands at position 1.
  EXPECT_EQ(layout.sheets[1].sheet_index, 2u);
}

// ---- Instance document ----

IrregularNestingProject slanted(std::uint32_t quantity) {
  // Kerf 3 and clearance 1 give an item spacing of 3 in the cases below, so the two are not added
  // up.
  IrregularNestingProject p;
  p.id = "slanted";
  p.kerf = 3;
  p.item_item_clearance = 1;
  p.item_boundary_clearance = 2;
  p.stock = {test::bare_stock("S", 2000, 1000, 1000)};
  p.parts = {test::part("t", test::triangle_ring(60, 40), quantity, {{0, 0}, {1, 90000}})};
  return p;
}

TEST(NativeInstanceDocument, SpacingMarginFromTwentyFiveInstances) {
  struct Case {
    IrregularNestingProject project;
    u64 item_spacing;
    u64 bin_spacing;
  };
  IrregularNestingProject axis_parallel = slanted(25);
  axis_parallel.parts[0].geometry = test::rectangle_ring(60, 40);
  IrregularNestingProject no_clearance = slanted(25);
  no_clearance.kerf = 0;
  no_clearance.item_item_clearance = 0;
  // At 25 slanted parts the item spacing grows from 3 to 5 and the border spacing from 2 to 3.
  // Rectangles get no margin at the same count, and neither do slanted parts with zero item
  // spacing, whose border spacing also stays at 2.
  const Case cases[] = {{slanted(24), 3, 2}, {slanted(25), 5, 3}, {axis_parallel, 3, 2}, {no_clearance, 0, 2}};
  for (const Case& c : cases) {
    auto document = build_native_instance_json(c.project);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ((*document)["parameters"]["item_item_minimum_spacing"], c.item_spacing);
    EXPECT_EQ((*document)["bin_types"][0]["item_bin_minimum_spacing"], c.bin_spacing);
  }
  // Equal documents give equal texts.
  EXPECT_EQ(native_instance_text(*build_native_instance_json(slanted(25))),
            native_instance_text(*build_native_instance_json(slanted(25))));
}

TEST(NativeInstanceDocument, SubInstanceBinsCarryTheirFixedItems) {
  // Four copies go in so that the reduction to one is visible. The minimum is 0 for a bin without
  // fixed items and 1 once it holds one, which forces that bin into the solution.
  const nlohmann::json bin{{"type", "rectangle"}, {"width", 100}, {"height", 50}, {"copies", 4}};
  const nlohmann::json empty = native_sub_instance_bin(bin, {});
  EXPECT_EQ(empty["copies"], 1);
  EXPECT_EQ(empty["copies_min"], 0);
  EXPECT_TRUE(empty["fixed_items"].empty());
  const nlohmann::json one = native_sub_instance_bin(bin, {NativeFixedItem{2, -4, 7, -45}});
  EXPECT_EQ(one["copies_min"], 1);
  EXPECT_EQ(one["fixed_items"][0],
            (nlohmann::json{{"item_type_id", 2}, {"bl_corner", {{"x", -4}, {"y", 7}}}, {"angle", -45}, {"mirror", false}}));
  EXPECT_EQ(one["width"], 100);
}

// ---- Placements to layouts ----

TEST(NativeCertificate, RecordsOutsideTheBinsOrNotFiniteGiveNoLayout) {
  const IrregularNestingProject project = test::squares(2, 100);
  const NativePolygonPlacement good{0, 0, 0.0, 0.0, 0.0, 0, 0};
  const NativePolygonPlacement second{0, 0, 200.0, 0.0, 0.0, 0, 0};
  auto layout = native_patterns_to_certificate(project, 1, {good, second});
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->sheets.size(), 1u);
  EXPECT_TRUE(layout->validation.valid);
  NativePolygonPlacement out_of_range = second;
  // Bin indices start at 0, so with three bins the value 3 is the first one out of range.
  out_of_range.bin = 3;
  EXPECT_FALSE(native_patterns_to_certificate(project, 3, {good, out_of_range}).has_value());
  NativePolygonPlacement nan = second;
  nan.angle = std::nan("");
  EXPECT_FALSE(native_patterns_to_certificate(project, 1, {good, nan}).has_value());
  NativePolygonPlacement mirrored = second;
  // The flag alone is enough for refusal, although a mirrored square has the same outline.
  mirrored.mirror = 1;
  EXPECT_FALSE(native_patterns_to_certificate(project, 1, {good, mirrored}).has_value());
  NativePolygonPlacement overlapping = second;
  // This record is well formed, so it is the overlap with the first square that leaves no layout.
  overlapping.x = 50.0;
  EXPECT_FALSE(native_patterns_to_certificate(project, 1, {good, overlapping}).has_value());
}

}  // namespace
}  // namespace nesting::poly_refined

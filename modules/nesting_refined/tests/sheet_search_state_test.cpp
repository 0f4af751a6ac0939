// Identities of sheet search states: what a sheet signature, the plan
// fingerprint, the learning keys and the distance see and ignore, and the
// objective order the sheet search compares by.
#include "sheet_search/sheet_search_state.hpp"

#include <gtest/gtest.h>

#include "layout/hashing.hpp"

namespace nesting::rect_refined {
namespace {

Placement place(std::string type, std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                bool rotated = false) {
  Placement p;
  p.part_instance_id = std::move(id);
  p.part_type_id = std::move(type);
  p.label = p.part_instance_id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = rotated;
  return p;
}

SheetLayout sheet(std::vector<Placement> placements, std::string stock = "s", std::uint64_t w = 100,
                  std::uint64_t h = 100) {
  SheetLayout s;
  s.stock_type_id = std::move(stock);
  s.width = w;
  s.height = h;
  s.placements = std::move(placements);
  return s;
}

SheetSearchState state_of(std::vector<SheetLayout> sheets) {
  CandidateLayout c;
  c.sheets = std::move(sheets);
  SheetSearchState s;
  s.layout = std::make_shared<const CandidateLayout>(std::move(c));
  s.prices = std::make_shared<const std::vector<double>>(std::vector<double>{1.0});
  return s;
}

const SheetLayout kA = sheet({place("A", "A#1", 0, 0, 10, 20), place("B", "B#1", 10, 0, 5, 5)});
const SheetLayout kB = sheet({place("A", "A#2", 0, 0, 10, 20)});

TEST(SheetSignature, IgnoresOrderIdentitiesAndTheSheetButNotPositions) {
  const std::uint64_t base = sheet_signature(kA.placements);
  // Placement order and instance ids / labels do not count.
  std::vector<Placement> swapped = {place("B", "B#9", 10, 0, 5, 5), place("A", "A#7", 0, 0, 10, 20)};
  EXPECT_EQ(sheet_signature(swapped), base);
  // Another stock type or size does not count either.
  EXPECT_EQ(sheet_signature(sheet(kA.placements, "other", 5, 5).placements), base);
  // One unit of movement, another size, a rotation or another type does.
  std::vector<Placement> moved = kA.placements;
  moved[1].x += 1;
  EXPECT_NE(sheet_signature(moved), base);
  std::vector<Placement> turned = kA.placements;
  turned[1].rotated = true;
  EXPECT_NE(sheet_signature(turned), base);
  std::vector<Placement> retyped = kA.placements;
  retyped[1].part_type_id = "C";
  EXPECT_NE(sheet_signature(retyped), base);
}

TEST(SheetSearchFingerprint, DependsOnlyOnTheMultisetOfSheets) {
  const SheetSearchState ab = state_of({kA, kB});
  const SheetSearchState ba = state_of({kB, kA});
  EXPECT_EQ(sheet_search_fingerprint(ab), sheet_search_fingerprint(ba));
  EXPECT_EQ(sheet_search_distance(ab, ba), 0u);
  EXPECT_NE(sheet_search_fingerprint(ab), sheet_search_fingerprint(state_of({kA, kA})));
  // No sheets: the hash of the empty list, eight zero bytes.
  SipHasher13 empty;
  empty.write_u64(0);
  EXPECT_EQ(sheet_search_fingerprint(state_of({})), empty.finish());
  EXPECT_EQ(sheet_search_fingerprint(SheetSearchState{}), empty.finish());
}

TEST(SheetSearchDistance, CountsPlacementsOnUnmatchedSheets) {
  const SheetSearchState ab = state_of({kA, kB});
  const SheetSearchState aa = state_of({kA, kA});
  const SheetSearchState none = state_of({});
  // a = {A, B}, b = {A, A}: B is unmatched (1 placement).
  EXPECT_EQ(sheet_search_distance(ab, aa), 1u);
  // a = {A, A}, b = {A, B}: the second A finds no partner (2 placements).
  EXPECT_EQ(sheet_search_distance(aa, ab), 2u);
  EXPECT_EQ(sheet_search_distance(ab, none), 3u);
  EXPECT_EQ(sheet_search_distance(none, ab), 0u);
}

TEST(SheetKeys, ContentKeyCountsTypesAndTopBytesMarkTheFamily) {
  const std::uint64_t content = sheet_content_key(kA.placements);
  EXPECT_EQ(content >> 56, 0xD1u);
  // The same types and counts at other positions give the same content key.
  std::vector<Placement> moved = kA.placements;
  moved[0].x = 50;
  EXPECT_EQ(sheet_content_key(moved), content);
  EXPECT_NE(sheet_content_key(kB.placements), content);

  const auto guided = refined::OperatorKind::guided();
  const std::uint64_t four = sheet_action_key(guided, 3, 1, 10, 4);
  EXPECT_EQ(four >> 56, 0xD2u);
  EXPECT_EQ(sheet_action_key(guided, 3, 1, 10, 9), four);
  EXPECT_NE(sheet_action_key(guided, 3, 1, 10, 3), four);
  EXPECT_NE(sheet_action_key(refined::OperatorKind::adapter(221), 3, 1, 10, 4),
            sheet_action_key(refined::OperatorKind::adapter(222), 3, 1, 10, 4));
  EXPECT_NE(sheet_action_key(guided, 3, 0, 10, 4), four);
}

TEST(SheetKeys, LearningContextListsContentKeysThenSignatures) {
  std::vector<std::uint64_t> keys{42};
  sheet_search_collect_sheet_keys(state_of({kA, kB}), keys);
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{42, sheet_content_key(kA.placements), sheet_content_key(kB.placements),
                                              sheet_signature(kA.placements), sheet_signature(kB.placements)}));
  std::vector<std::uint64_t> none;
  sheet_search_collect_sheet_keys(state_of({}), none);
  EXPECT_TRUE(none.empty());
}

TEST(SheetSearchState, CloneSharesLayoutAndPricesAndCopiesTheRest) {
  SheetSearchState s = state_of({kA});
  s.plan_key = SheetPlanKey{{1, 2}, {0}, {7}, 1};
  s.layout_state.order = {0, 1};
  const long before = s.layout.use_count();
  const SheetSearchState copy = sheet_search_clone_state(s);
  EXPECT_EQ(copy.layout.get(), s.layout.get());
  EXPECT_EQ(copy.prices.get(), s.prices.get());
  EXPECT_EQ(s.layout.use_count(), before + 1);
  EXPECT_EQ(copy.plan_key, s.plan_key);
  EXPECT_EQ(copy.layout_state, s.layout_state);
}

TEST(SheetSearchObjectiveCmp, StrictValidFirstThenPlacedParts) {
  LayoutObjective a;
  a.valid = true;
  a.placed_part_count = 3;
  a.material_cost_micros = 100;
  LayoutObjective b = a;
  EXPECT_FALSE(sheet_search_objective_cmp(a, b));
  EXPECT_FALSE(sheet_search_objective_cmp(b, a));
  LayoutObjective invalid = a;
  invalid.valid = false;
  invalid.placed_part_count = 99;
  EXPECT_TRUE(sheet_search_objective_cmp(a, invalid));
  EXPECT_FALSE(sheet_search_objective_cmp(invalid, a));
  b.placed_part_count = 4;
  b.material_cost_micros = 1000000;
  EXPECT_TRUE(sheet_search_objective_cmp(b, a));
}

}  // namespace
}  // namespace nesting::rect_refined

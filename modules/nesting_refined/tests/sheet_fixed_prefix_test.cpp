// The fixed-prefix search: the cut that leaves a prefix (crossing and kerf
// rules), the refusals before any native work, and a real native search
// behind a prefix whose rebuilt plan keeps the prefix and passes the
// independent validator.
#include "sheet_search/sheet_fixed_prefix.hpp"

#include <gtest/gtest.h>

#include "nesting_core/validation.hpp"
#include "sheet_search/sheet_refill.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Instance ids follow the type#number form, so place("A", 2, ...) yields "A#2". The numbers used
// for one type must be distinct and lie within its quantity when the placements go through the
// plan evaluation.
Placement place(std::string type, int n, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_instance_id = type + "#" + std::to_string(n);
  // The move comes after the id has been built from type; the label then copies the field, since
  // the argument may be empty by now.
  p.part_type_id = std::move(type);
  p.label = p.part_type_id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

// Stock id and size must match the project's stock("s", 100, 100), because a plan naming an
// unknown stock is refused.
SheetLayout sheet_of(std::vector<Placement> placements) {
  SheetLayout s;
  s.stock_type_id = "s";
  s.width = 100;
  s.height = 100;
  s.placements = std::move(placements);
  return s;
}

// Keeps the order of the records, so a comparison with the result checks the order of the prefix
// as well as its contents.
std::vector<std::int64_t> xs(const NativePlacements& records) {
  std::vector<std::int64_t> out;
  for (const auto& r : records) out.push_back(r.x);
  return out;
}

TEST(FindFixedPrefix, CutRules) {
  struct Case {
    const char* name;
    std::uint64_t kerf;
    std::vector<Placement> placements;
    // Empty when no prefix may be found; otherwise the x of each kept record, in order.
    std::optional<std::vector<std::int64_t>> prefix_x;
  };
  // In the two-column case both x = 50 and x = 75 are clean cuts; 75 wins and keeps the parts at
  // 0, 0, 50 and 50. In the crossed case D (40 to 100) crosses 60 and B (25 to 50) crosses 40,
  // which leaves 25. With kerf 5 a part ending at 45 reaches exactly 50 and passes, while one
  // ending at 46 reaches 51 and spoils the cut.
  const std::vector<Case> cases = {
      {"single column", 0, {place("A", 1, 0, 0, 20, 50), place("A", 2, 0, 50, 20, 50)}, std::nullopt},
      {"two columns: the rightmost clean cut",
       0,
       {place("A", 1, 0, 0, 50, 50), place("A", 2, 0, 50, 50, 50), place("B", 1, 50, 0, 25, 50),
        place("B", 2, 75, 0, 25, 50), place("B", 3, 50, 50, 25, 50), place("B", 4, 75, 50, 25, 50)},
       std::vector<std::int64_t>{0, 0, 50, 50}},
      {"crossed cuts are skipped",
       0,
       {place("A", 1, 0, 0, 25, 100), place("B", 1, 25, 0, 25, 50), place("C", 1, 60, 0, 40, 50),
        place("D", 1, 40, 50, 60, 50)},
       std::vector<std::int64_t>{0}},
      {"kerf band ending at the cut", 5, {place("A", 1, 0, 0, 45, 50), place("B", 1, 50, 0, 25, 50)},
       std::vector<std::int64_t>{0}},
      {"kerf band crossing the cut", 5, {place("A", 1, 0, 0, 46, 50), place("B", 1, 50, 0, 25, 50)}, std::nullopt},
      {"unknown part type", 0, {place("A", 1, 0, 0, 50, 50), place("Z", 1, 50, 0, 25, 50)}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases rely on these type ids, not on the part sizes: several placements are deliberately
    // of another size, such as the 20-wide A, and the cut follows the placement's own width.
    auto p = project({stock("s", 100, 100)},
                     {part("A", 50, 50, 4), part("B", 25, 50, 4), part("C", 40, 50), part("D", 60, 50)});
    p.kerf = c.kerf;
    SheetFixture f = sheet_fixture(std::move(p));
    ASSERT_TRUE(f.sheets) << c.name;
    const auto prefix = find_fixed_prefix(*f.sheets, c.placements, {0, 1, 2, 3});
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(prefix.has_value(), c.prefix_x.has_value()) << c.name;
    if (prefix) {
      EXPECT_EQ(xs(*prefix), *c.prefix_x) << c.name;
    }
  }
}

TEST(FindFixedPrefix, NativeCoordinatesItemsAndRotation) {
  // The margins move the native origin, so sheet position (10, 10) becomes native (0, 0).
  auto p = project({stock("s", 120, 110, 0, Margins{10, 0, 10, 0})}, {part("A", 50, 50, 2), part("B", 50, 25, 2, true)});
  SheetFixture f = sheet_fixture(std::move(p));
  ASSERT_TRUE(f.sheets);
  // The 50x25 part turned on its side occupies 25x50 from x = 60, exactly where A ends (10 + 50),
  // so the cut falls there and only A is kept.
  Placement rotated = place("B", 1, 60, 10, 25, 50);
  rotated.rotated = true;
  // The order {1, 0} is reversed on purpose: a record's item type is the position in this list,
  // not the project's part index.
  const auto prefix = find_fixed_prefix(*f.sheets, {place("A", 1, 10, 10, 50, 50), rotated}, {1, 0});
  ASSERT_TRUE(prefix);
  ASSERT_EQ(prefix->size(), 1u);
  EXPECT_EQ((*prefix)[0].x, 0);
  EXPECT_EQ((*prefix)[0].y, 0);
  EXPECT_EQ((*prefix)[0].item_type, 1);  // A is the second active type
  EXPECT_EQ((*prefix)[0].rotated, 0u);
  // A placement inside the margin cannot be expressed.
  EXPECT_FALSE(find_fixed_prefix(*f.sheets, {place("A", 1, 0, 10, 50, 50), rotated}, {1, 0}));
  // A part type missing from the active types neither.
  EXPECT_FALSE(find_fixed_prefix(*f.sheets, {place("A", 1, 10, 10, 50, 50), rotated}, {1}));
}

struct PrefixRun {
  SheetFixture f;
  SheetSearchState state;
  PlacementPools pools;
  std::vector<std::size_t> active;
  NativeInstance instance;
};

// Returns early with whatever was built so far, so a test must check state.layout and instance
// before using them. The placements have to cover every part of the project, as an incomplete plan
// is refused.
PrefixRun prefix_run(NestingProjectWire p, std::vector<Placement> placements) {
  PrefixRun r{sheet_fixture(std::move(p)), {}, {}, {}, nullptr};
  if (!r.f.sheets) return r;
  auto s = evaluate_sheet_plan(*r.f.sheets, {sheet_of(std::move(placements))}, r.f.sheets->base_prices());
  if (!s) return r;
  r.state = std::move(*s);
  r.pools = placement_pools_of(*r.f.sheets, r.state.layout->sheets[0]);
  r.active = active_part_types(r.pools);
  // The native items are built from the same active list and pools that the tests later hand to
  // the search, which keeps the item positions of both in step.
  const auto items = native_items_from_pools(r.active, r.f.sheets->items(), r.pools, *r.state.prices);
  auto instance = create_native_single_sheet_instance(100, 100, items, kLeftoversObjective);
  if (instance) r.instance = std::move(*instance);
  return r;
}

TEST(SearchFixedPrefix, RebuildsTheTailBehindTheKeptPrefix) {
  PrefixRun r = prefix_run(project({stock("s", 100, 100)}, {part("A", 50, 50, 2), part("B", 25, 50, 3)}),
                           {place("A", 1, 0, 0, 50, 50), place("A", 2, 0, 50, 50, 50), place("B", 1, 50, 0, 25, 50),
                            place("B", 2, 50, 50, 25, 50), place("B", 3, 75, 0, 25, 50)});
  ASSERT_TRUE(r.state.layout);
  ASSERT_TRUE(r.instance);
  // An arbitrary key, set so that the test can see it carried over to the rebuilt state.
  r.state.plan_key = SheetPlanKey{{2, 3}, {0}, {}, 1};
  // Reads the counters afresh at each call, so later checks see the current counts.
  const auto c = [&] { return read_counters(*r.f.sheets); };
  // The rightmost clean cut is x = 75: four placements stay and only B#3 is left for the native
  // search.
  auto best = search_fixed_prefix(*r.f.sheets, r.state, 0, *r.instance, r.active, r.pools, std::nullopt);
  ASSERT_TRUE(best) << last_native_failure(*r.f.sheets).value_or("");
  EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *best->layout).valid);
  EXPECT_EQ(best->plan_key, r.state.plan_key);
  ASSERT_EQ(best->layout->sheets.size(), 1u);
  const auto& rebuilt = best->layout->sheets[0].placements;
  EXPECT_EQ(rebuilt.size(), 5u);
  // The prefix (the left column and the B column at x = 50) stays where it was.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NE(std::find(rebuilt.begin(), rebuilt.end(), r.state.layout->sheets[0].placements[i]), rebuilt.end()) << i;
  EXPECT_EQ(c().native_prefix_calls, 1u);
  EXPECT_EQ(c().native_prefix_complete, 1u);
  // A prefix search is also counted as a knapsack call.
  EXPECT_EQ(c().native_knapsack_calls, 1u);
  EXPECT_EQ(Probe::allowance(*r.f.sheets, AllowanceKind::FixedPrefix).used.load(), 1u);
  // This entry starts at 4, as the refusal test below reads it, and one search takes one.
  EXPECT_EQ(Probe::native_budget(*r.f.sheets).lock()->remaining[2], 3u);
  // The quick profile allows one fixed-prefix search.
  EXPECT_FALSE(search_fixed_prefix(*r.f.sheets, r.state, 0, *r.instance, r.active, r.pools, std::nullopt));
  // The refused second call must not have reached the native search.
  EXPECT_EQ(c().native_prefix_calls, 1u);
}

TEST(SearchFixedPrefix, RefusesBeforeAnyNativeWork) {
  // A 10-wide column and nine 10x10 squares right of the only cut.
  std::vector<Placement> placements{place("A", 1, 0, 0, 10, 100)};
  // The squares stand at y = 0 to 80 and end at 90, inside the sheet; ids B#1 to B#9 use up the
  // quantity of nine.
  for (int i = 0; i < 9; ++i) placements.push_back(place("B", i + 1, 10, static_cast<std::uint64_t>(10 * i), 10, 10));
  PrefixRun r = prefix_run(project({stock("s", 100, 100)}, {part("A", 10, 100), part("B", 10, 10, 9)}), placements);
  ASSERT_TRUE(r.state.layout);
  ASSERT_TRUE(r.instance);
  EXPECT_FALSE(search_fixed_prefix(*r.f.sheets, r.state, 0, *r.instance, r.active, r.pools, std::nullopt));
  // The plan has a single sheet, so index 1 is out of range.
  EXPECT_FALSE(search_fixed_prefix(*r.f.sheets, r.state, 1, *r.instance, r.active, r.pools, std::nullopt));
  // Neither refusal may use up the allowance or the native budget, or a later valid search would
  // be denied.
  EXPECT_EQ(Probe::allowance(*r.f.sheets, AllowanceKind::FixedPrefix).used.load(), 0u);
  EXPECT_EQ(Probe::native_budget(*r.f.sheets).lock()->remaining[2], 4u);
  EXPECT_EQ(read_counters(*r.f.sheets).native_prefix_calls, 0u);
}

}  // namespace
}  // namespace nesting::rect_refined

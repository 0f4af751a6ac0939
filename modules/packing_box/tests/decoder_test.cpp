// The extreme-point decoder: copy numbering and program fit, where copies go
// under each placement rule and entrance, container opening, weight and
// quantity limits, support rules at a candidate position, stops, and the
// order of unplaced copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "box_fixture.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/program.hpp"

namespace nesting {
namespace {

using box_fixture::container;
using box_fixture::item;

// With this as the only allowed orientation a box cannot be turned, so those tests depend on
// position alone.
constexpr auto Xyz = BoxOrientation::Xyz;

// Builds a project around the given items and containers. The three header values are the ones the
// project check accepts, so a test that wants a refusal changes a field afterwards. Unless told
// otherwise there is no entrance and a box needs its whole base carried.
BoxProject order(std::vector<BoxItem> items, std::vector<ContainerType> containers,
                 std::optional<EntranceFace> entrance = std::nullopt, SupportPolicy support = SupportFullBase{}) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "order";
  p.entrance = entrance;
  p.support = support;
  p.items = std::move(items);
  p.containers = std::move(containers);
  return p;
}

// Decodes through the one-shot overload, with neither a stop flag nor a deadline. EXPECT does not
// leave the function, so after a failure the caller goes on with an empty BoxResult, and indexing
// its containers is only valid once their count has been checked.
BoxResult decode_ok(const BoxProject& p, const BoxProgram& program) {
  auto result = decode_box_program(p, BoxDecodeParameters{program, {}});
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? *result : BoxResult{};
}

// Keeps the order of the placements, which the position tests rely on: entry i is the i-th box put
// into this container.
std::vector<Dimensions> origins(const PackedContainer& c) {
  std::vector<Dimensions> out;
  for (const BoxPlacement& p : c.placements) out.push_back(p.origin);
  return out;
}

TEST(BoxProgram, CopiesAreNumberedByItemTypeThenCopy) {
  const BoxProject p = order({item("a", "", {1, 1, 1}, 2, 0, {Xyz}), item("b", "", {1, 1, 1}, 3, 0, {Xyz})},
                             {container("c", {10, 10, 10})});
  // The place in this list is the number that copy_order uses: a has 0 and 1, b has 2 to 4, so
  // number 3 means copy 1 of b.
  EXPECT_EQ(expand_box_copies(p), (std::vector<ItemRef>{{"a", 0}, {"a", 1}, {"b", 0}, {"b", 1}, {"b", 2}}));
  const BoxProgram identity = identity_box_program(p);
  EXPECT_EQ(identity.copy_order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(identity.orientation_choices, std::vector<std::uint64_t>(5, 0));
  EXPECT_EQ(identity.container_order, std::vector<std::uint64_t>{0});
  EXPECT_EQ(identity.placement_rule, 0);
  // The two counts are the lengths to match: five copies for copy_order and orientation_choices,
  // one entry for container_order.
  EXPECT_TRUE(box_program_fits(identity, 5, 1));
}

TEST(BoxProgram, UnfitProgramsAreRefused) {
  const BoxProject p = order({item("a", "", {1, 1, 1}, 3, 0, {Xyz})}, {container("c", {10, 10, 10})});
  const BoxProgram identity = identity_box_program(p);
  // The empty list counts as a permutation of zero elements, so nothing to order is not an error.
  EXPECT_TRUE(check_program_permutation({}, 0));
  // Each change breaks one rule for three copies and one container: a repeated number, a number
  // past 2, a list too long, a list too short, an unknown container, too few orientation choices,
  // and a rule above the highest.
  const std::vector<std::function<void(BoxProgram&)>> changes = {
      [](BoxProgram& q) { q.copy_order = {0, 1, 1}; },
      [](BoxProgram& q) { q.copy_order = {0, 1, 3}; },
      [](BoxProgram& q) { q.copy_order = {0, 1, 2, 0}; },
      [](BoxProgram& q) { q.copy_order = {0, 1}; },
      [](BoxProgram& q) { q.container_order = {1}; },
      [](BoxProgram& q) { q.orientation_choices = {0, 0}; },
      [](BoxProgram& q) { q.placement_rule = 12; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Starts again from the identity program, so each refusal is caused by one change and not by
    // those before it.
    BoxProgram program = identity;
    changes[i](program);
    const auto result = decode_box_program(p, BoxDecodeParameters{program, {}});
    ASSERT_FALSE(result.has_value()) << i;
    EXPECT_EQ(result.error().message, "Invalid packing program") << i;
    EXPECT_EQ(result.error().kind, BoxPackingError::Kind::Failed) << i;
  }
  // Rules run from 0 to 11. Together with the refused 12 above, this pins both sides of the upper
  // bound.
  BoxProgram last_rule = identity;
  last_rule.placement_rule = 11;
  EXPECT_TRUE(decode_box_program(p, BoxDecodeParameters{last_rule, {}}).has_value());
}

// Two faults are planted, an empty orientation list and a wrong unit. Both must show up in one
// message, joined by "; ", with the project's own fault ahead of the item's.
TEST(DecodeBoxProgram, InvalidProjectGivesItsJoinedMessages) {
  BoxProject p = order({item("a", "", {1, 1, 1}, 1, 0, {})}, {container("c", {10, 10, 10})});
  p.unit = "cm";
  const auto result = decode_box_program(p, BoxDecodeParameters{identity_box_program(p), {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Only schema 1 / box_3d / mm is supported; Item a requires unique allowed orientations");
}

TEST(DecodeBoxProgram, UnreadableMemoryAllowanceRefusesTheOrder) {
  const char* before = std::getenv("VELTRIX_PACKING_MEMORY_MIB");
  // Copies the text, because the pointer from getenv may no longer be valid once setenv changes
  // the variable. An empty optional records that the variable was not set at all, which differs
  // from being set to an empty text.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("VELTRIX_PACKING_MEMORY_MIB", "0", 1);
  const BoxProject p = order({item("a", "", {1, 1, 1}, 1, 0, {Xyz})}, {container("c", {10, 10, 10})});
  const auto prepared = prepare_box_project(p);
  // The environment belongs to the whole process, so it is put back before the first ASSERT. A
  // failing ASSERT returns from the test at once and would leave the allowance at 0 for the tests
  // that follow.
  if (saved) {
    setenv("VELTRIX_PACKING_MEMORY_MIB", saved->c_str(), 1);
  } else {
    unsetenv("VELTRIX_PACKING_MEMORY_MIB");
  }
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "VELTRIX_PACKING_MEMORY_MIB is outside the supported byte range");
}

// Five cubes of side 2 use up the 10 units along Y, at y = 0, 2, 4, 6 and 8. The sixth could rest
// on top of the row at z = 2, but the expected place is the floor at x = 2: without an entrance,
// staying low counts before staying near x = 0.
TEST(DecodeBoxProgram, WithoutEntranceARowAlongYComesFirst) {
  const BoxProject p = order({item("cube", "", {2, 2, 2}, 6, 0, {Xyz})}, {container("c", {10, 10, 10}, 1)});
  const BoxResult r = decode_ok(p, identity_box_program(p));
  ASSERT_EQ(r.containers.size(), 1U);
  EXPECT_EQ(origins(r.containers[0]),
            (std::vector<Dimensions>{{0, 0, 0}, {0, 2, 0}, {0, 4, 0}, {0, 6, 0}, {0, 8, 0}, {2, 0, 0}}));
  EXPECT_EQ(r.algorithm, "extreme_points");
  EXPECT_TRUE(r.validation.valid);
}

// The entrance is at the high end of X, so the back wall is x = 0. One layer against it holds 5 x
// 5 = 25 cubes; the 26th is the first that has to move forward, to x = 2.
TEST(DecodeBoxProgram, WithEntranceTheBackWallIsFilledFirst) {
  const BoxProject p =
      order({item("cube", "", {2, 2, 2}, 26, 0, {Xyz})}, {container("c", {10, 10, 10}, 1)}, EntranceFace::XMax);
  const BoxResult r = decode_ok(p, identity_box_program(p));
  ASSERT_EQ(r.containers.size(), 1U);
  const auto placed = origins(r.containers[0]);
  ASSERT_EQ(placed.size(), 26U);
  // The sixth cube starts a second row on top of the first. In the test without an entrance the
  // same cube went to {2, 0, 0}.
  EXPECT_EQ(placed[5], (Dimensions{0, 0, 2}));
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(placed[i].x, 0U) << i;
  EXPECT_EQ(placed[25].x, 2U);
}

TEST(DecodeBoxProgram, CopiesThatFitNowhereAreUnplacedAndLaterCopiesGoOn) {
  // One container copy holds one big box; the heavy box exceeds every limit.
  const BoxProject p = order({item("big", "", {10, 10, 10}, 2, 1, {Xyz}), item("heavy", "", {1, 1, 1}, 1, 50, {Xyz}),
                              item("late", "", {1, 1, 1}, 1, 1, {Xyz})},
                             {container("c", {10, 10, 10}, 1, 5'000'000, 20), container("d", {2, 2, 2}, 1, 1, 20)});
  const BoxResult r = decode_ok(p, identity_box_program(p));
  // The first big box fills c completely and d is too small for the second. The heavy box weighs
  // 50 against a limit of 20 in both containers. Neither failure ends the decode.
  EXPECT_EQ(r.unplaced, (std::vector<ItemRef>{{"big", 1}, {"heavy", 0}}));
  ASSERT_EQ(r.containers.size(), 2U);
  EXPECT_EQ(r.containers[1].container_id, "d");
  // c has no room left, so the late box opens d, although the two copies tried just before it
  // found no place.
  EXPECT_EQ(r.containers[1].placements[0].item, (ItemRef{"late", 0}));
  EXPECT_FALSE(r.complete);
}

TEST(DecodeBoxProgram, UnplacedCopiesAreSortedWhateverTheProgramOrder) {
  const BoxProject p = order({item("b", "", {10, 10, 10}, 3, 0, {Xyz}), item("a", "", {10, 10, 10}, 2, 0, {Xyz})},
                             {container("c", {10, 10, 10}, 1)});
  BoxProgram program = identity_box_program(p);
  // Numbers 0 to 2 are the copies of b, 3 and 4 those of a. Copy 1 of a therefore comes first and
  // fills the only container; the others fail in the order b 2, b 0, a 0, b 1. The result lists
  // them by item id and then copy, which also differs from the project's item order, where b
  // stands before a.
  program.copy_order = {4, 2, 0, 3, 1};
  const BoxResult r = decode_ok(p, program);
  EXPECT_EQ(r.containers[0].placements[0].item, (ItemRef{"a", 1}));
  EXPECT_EQ(r.unplaced, (std::vector<ItemRef>{{"a", 0}, {"b", 0}, {"b", 1}, {"b", 2}}));
}

// A 10x10x8 box fills most of the first container, a 10x10x5 one opens the
// second; a small box then scores better in the second (more free space
// above it) but fits in the first too.
TEST(DecodeBoxProgram, BestFitSearchesAllOpenContainersFirstFitTakesTheFirst) {
  const BoxProject p = order({item("tall", "", {10, 10, 8}, 1, 0, {Xyz}), item("low", "", {10, 10, 5}, 1, 0, {Xyz}),
                              item("small", "", {2, 2, 2}, 1, 0, {Xyz})},
                             {container("c", {10, 10, 10}, 2)});
  // The identity program uses rule 0, which compares places across both open containers. The low
  // box cannot join the tall one, since 8 + 5 is more than 10, so two containers are open when the
  // small box is tried.
  BoxProgram program = identity_box_program(p);
  const BoxResult best = decode_ok(p, program);
  ASSERT_EQ(best.containers.size(), 2U);
  EXPECT_EQ(best.containers[1].placements.back().item.item_id, "small");
  // Only the rule changes. The small box fits exactly between z = 8 and z = 10 of the first
  // container, and rule 6 takes that place without preferring the better one in the second.
  program.placement_rule = 6;
  const BoxResult first = decode_ok(p, program);
  ASSERT_EQ(first.containers.size(), 2U);
  EXPECT_EQ(first.containers[0].placements.back().item.item_id, "small");
}

// Two boxes 8 high cannot share a container 10 high, so both containers end up in the same state.
// The small box then scores the same in either, and the earlier one must win for the result to be
// repeatable.
TEST(DecodeBoxProgram, EqualKeysGoToTheEarlierContainer) {
  const BoxProject p = order({item("tall", "", {10, 10, 8}, 2, 0, {Xyz}), item("small", "", {2, 2, 2}, 1, 0, {Xyz})},
                             {container("c", {10, 10, 10}, 2)});
  const BoxResult r = decode_ok(p, identity_box_program(p));
  ASSERT_EQ(r.containers.size(), 2U);
  EXPECT_EQ(r.containers[0].placements.size(), 2U);
}

// One box and the turn it must end up with. The order of allowed matters: choice, taken modulo its
// length, is the position of the turn tried first.
struct OrientationCase {
  const char* name;
  std::vector<BoxOrientation> allowed;
  Dimensions size;
  std::uint64_t choice;
  std::uint8_t rule;
  BoxOrientation expected;
};

TEST(DecodeBoxProgram, OrientationOfTheFirstCopy) {
  // Turning 6 x 2 x 2 by Zyx gives 2 x 2 x 6, so its top is at 6 where Xyz stays at 2. That is why
  // rule 4 overrides the first-tried turn and rule 1 does not. In the cube case choice 3 of six
  // turns starts at position 3, which is Yzx.
  const OrientationCase cases[] = {
      // Orientation-first keeps the first-tried turn wherever it fits.
      {"orientation_first", {BoxOrientation::Zyx, Xyz}, {6, 2, 2}, 0, 1, BoxOrientation::Zyx},
      // Otherwise the turn only breaks ties: the lower top wins.
      {"orientation_last", {BoxOrientation::Zyx, Xyz}, {6, 2, 2}, 0, 4, Xyz},
      // Choice 7 of three orientations starts at position 1.
      {"choice_modulo", {Xyz, BoxOrientation::Zyx, BoxOrientation::Xzy}, {6, 2, 2}, 7, 0, BoxOrientation::Zyx},
      // A cube: every turn has the same size, the first tried is kept.
      {"cube", {Xyz, BoxOrientation::Yxz, BoxOrientation::Zyx, BoxOrientation::Yzx, BoxOrientation::Xzy,
                BoxOrientation::Zxy}, {3, 3, 3}, 3, 3, BoxOrientation::Yzx},
  };
  for (const OrientationCase& c : cases) {
    const BoxProject p = order({item("box", "", c.size, 1, 0, c.allowed)}, {container("c", {10, 10, 10})});
    BoxProgram program = identity_box_program(p);
    // One entry is enough because the project has a single copy; any other length would make the
    // program unfit.
    program.orientation_choices = {c.choice};
    program.placement_rule = c.rule;
    const BoxResult r = decode_ok(p, program);
    ASSERT_EQ(r.containers.size(), 1U) << c.name;
    EXPECT_EQ(r.containers[0].placements[0].orientation, c.expected) << c.name;
  }
}

// The floor of a 6 x 4 container is covered by a 4x4x4 box and a 2x4x2 box;
// a 6x4x1 lid can only go on top of the first, where it rests on 16 of its
// 24 square units.
TEST(PlaceBoxInContainer, SupportRuleDecidesAPartlyCarriedPosition) {
  struct Case {
    SupportPolicy policy;
    bool placed;
  };
  // 16 of 24 square units is about 67 percent: enough for a limit of 50, too little for 75 and for
  // a full base.
  const Case cases[] = {{SupportFullBase{}, false}, {SupportNone{}, true}, {SupportPartialBase{50}, true},
                        {SupportPartialBase{75}, false}};
  for (const Case& c : cases) {
    const BoxProject p = order({item("block", "", {4, 4, 4}, 1, 0, {Xyz}), item("step", "", {2, 4, 2}, 1, 0, {Xyz}),
                                item("lid", "", {6, 4, 1}, 1, 0, {Xyz})},
                               {container("c", {6, 4, 10})}, std::nullopt, c.policy);
    const auto prepared = prepare_box_project(p);
    ASSERT_TRUE(prepared.has_value());
    OpenContainer open = open_box_container(*prepared, 0, 0);
    // The two lower boxes are committed at given positions instead of being searched for, so the
    // lid meets the same layout under each support rule.
    commit_box_placement(*prepared, 0, {"block", 0}, PlacementCandidate{{}, 0, 0, 0, 0}, open);
    commit_box_placement(*prepared, 1, {"step", 0}, PlacementCandidate{{}, 4, 0, 0, 0}, open);
    // The search only proposes a place; nothing is added to the container until the candidate is
    // committed. When no position qualifies, the orientation of the returned candidate is
    // kNoPlacement and its coordinates mean nothing.
    const PlacementCandidate lid = place_box_in_container(*prepared, 2, 0, open, 0, {});
    EXPECT_EQ(lid.orientation != kNoPlacement, c.placed) << c.policy.index();
    if (c.placed) {
      EXPECT_EQ((Dimensions{lid.x, lid.y, lid.z}), (Dimensions{0, 0, 4}));
    }
  }
}

// The container keeps a point only while the project's least box (2 x 3 x 1
// here, the smallest extents of the two items) fits there; each recorded
// blocked size really overlaps a placed box at its point.
TEST(PlaceBoxInContainer, KeepsOnlyPointsWhereTheLeastBoxFits) {
  const BoxProject p = order({item("slab", "", {4, 3, 2}, 4, 0, {Xyz}), item("rod", "", {2, 6, 1}, 4, 0, {Xyz})},
                             {container("c", {10, 9, 6}, 1)}, std::nullopt, SupportNone{});
  const auto prepared = prepare_box_project(p);
  ASSERT_TRUE(prepared.has_value());
  // The minimum is taken for each axis on its own: 2 and 1 come from the rod, 3 from the slab. No
  // item has this size; it is a lower bound for both.
  EXPECT_EQ(prepared->least_size(), (Dimensions{2, 3, 1}));
  OpenContainer open = open_box_container(*prepared, 0, 0);
  // Even copies are slabs and odd ones rods, and copy / 2 counts within each type. Three of each
  // are used, within the four the order has.
  for (int copy = 0; copy < 6; ++copy) {
    const std::size_t type = copy % 2;
    // Search and commit must alternate, since a commit changes the points that the next search
    // starts from.
    const PlacementCandidate c = place_box_in_container(*prepared, type, 0, open, 0, {});
    ASSERT_NE(c.orientation, kNoPlacement);
    commit_box_placement(*prepared, type, {type == 0 ? "slab" : "rod", static_cast<std::uint64_t>(copy / 2)}, c, open);
    // Entry i of memo belongs to point i, so the two lists must grow and shrink together, and the
    // points must still be sorted after each commit.
    ASSERT_EQ(open.points.size(), open.memo.size());
    ASSERT_TRUE(std::is_sorted(open.points.begin(), open.points.end()));
    // Tells whether a box of size d at q overlaps a placed one. The comparisons are strict, so
    // touching faces do not count: beside a box that ends at x = 4, a point at x = 4 is free.
    const auto meets_a_box = [&](const ExtremePoint& q, const Dimensions& d) {
      return std::any_of(open.bounds.begin(), open.bounds.end(), [&](const BoxBounds& b) {
        return q.x < b.x1 && b.x0 < q.x + d.x && q.y < b.y1 && b.y0 < q.y + d.y && q.z < b.z1 && b.z0 < q.z + d.z;
      });
    };
    for (std::size_t i = 0; i < open.points.size(); ++i) {
      const ExtremePoint& q = open.points[i];
      // Leaves room for the least box inside the 10 x 9 x 6 container, so no kept point lies
      // beyond x = 8, y = 6 or z = 5.
      EXPECT_LE(q.x + 2, 10U);
      EXPECT_LE(q.y + 3, 9U);
      EXPECT_LE(q.z + 1, 6U);
      EXPECT_FALSE(meets_a_box(q, {2, 3, 1})) << q.x << "," << q.y << "," << q.z;
      // kNotBlocked marks a point with no recorded size, so there is nothing to test for it.
      if (open.memo[i].blocked != kNotBlocked) {
        EXPECT_TRUE(meets_a_box(q, open.memo[i].blocked));
      }
    }
  }
  // Six boxes on a 10 x 9 floor leave points; a full container keeps none.
  EXPECT_FALSE(open.points.empty());
}

TEST(DecodeBoxProgram, StopFlagOrPassedDeadlineInterrupts) {
  const BoxProject p = order({item("cube", "", {2, 2, 2}, 20, 0, {Xyz})}, {container("c", {10, 10, 10}, 1)},
                             EntranceFace::XMax);
  const auto prepared = prepare_box_project(p);
  ASSERT_TRUE(prepared.has_value());
  // The flag is already set before the decode starts, so the outcome does not depend on timing
  // between threads.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto flagged = decode_box_program(*prepared, {identity_box_program(p), StopToken{flag, std::nullopt}});
  ASSERT_FALSE(flagged.has_value());
  EXPECT_EQ(flagged.error().message, "Packing interrupted");
  EXPECT_EQ(flagged.error().kind, BoxPackingError::Kind::Interrupted);
  // No flag this time: the deadline alone must stop the decode. The steady clock never runs
  // backwards, so the deadline has been reached by the time the decoder looks at it.
  const auto late = decode_box_program(
      *prepared, {identity_box_program(p), StopToken{nullptr, std::chrono::steady_clock::now()}});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message, "Packing interrupted");
  EXPECT_EQ(late.error().kind, BoxPackingError::Kind::Interrupted);
  // The same prepared project decodes normally once the flag is cleared, so the two interrupted
  // runs left nothing behind in it.
  flag->store(false);
  EXPECT_TRUE(decode_box_program(*prepared, {identity_box_program(p), StopToken{flag, std::nullopt}}).has_value());
}

// One prepared project is read by four threads at once, and each result must equal the one decoded
// beforehand on a single thread. State kept in the prepared project between decodes could show up
// here as a difference.
TEST(DecodeBoxProgram, ConcurrentDecodesOfOnePreparedOrderAgree) {
  const BoxProject p = order({item("a", "", {3, 2, 2}, 40, 1, {Xyz, BoxOrientation::Zyx}),
                              item("b", "", {2, 2, 1}, 40, 1, {Xyz})},
                             {container("c", {10, 8, 6}, 4)}, EntranceFace::YMin);
  const auto prepared = prepare_box_project(p);
  ASSERT_TRUE(prepared.has_value());
  BoxProgram program = identity_box_program(p);
  std::reverse(program.copy_order.begin(), program.copy_order.end());
  const auto expected = decode_box_program(*prepared, {program, {}});
  ASSERT_TRUE(expected.has_value()) << expected.error().message;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. An element stays empty if none of its decodes succeeds, which the check after
  // the join reports.
  std::vector<std::optional<BoxResult>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value, because the loop variable changes while the threads are
    // already running.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        auto r = decode_box_program(*prepared, {program, {}});
        if (r) results[t] = std::move(*r);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, *expected);
  }
}

TEST(DecodeBoxProgram, PreparedAndOneShotDecodesAgreeAndValidate) {
  const BoxProject p = box_fixture::project();
  const auto prepared = prepare_box_project(p);
  ASSERT_TRUE(prepared.has_value());
  // Goes through all twelve rules with a mixed copy order. Preparing the project once and reusing
  // it must give the same result as preparing it anew for each decode, and all five copies must
  // find a place under each rule.
  for (std::uint8_t rule = 0; rule < 12; ++rule) {
    BoxProgram program = identity_box_program(p);
    program.placement_rule = rule;
    program.copy_order = {4, 0, 3, 1, 2};
    const auto once = decode_box_program(p, {program, {}});
    const auto again = decode_box_program(*prepared, {program, {}});
    ASSERT_TRUE(once.has_value()) << once.error().message;
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*once, *again);
    EXPECT_TRUE(once->validation.valid);
    // The rule is turned into an int for the message because a std::uint8_t would be printed as a
    // character.
    EXPECT_TRUE(once->complete) << int{rule};
  }
}

}  // namespace
}  // namespace nesting

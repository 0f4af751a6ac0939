// The sheet search problem's shared memories and limits: profile limits,
// the native work budget, allowances, the fill result cache with its
// eviction order, the remembered prices and the failure record.
#include "sheet_search/sheet_search_problem.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Builds a problem straight from a layout problem, with no deadline and no baseline layout. The
// two zeros are the flip entries, one for each of the project's two part types; a project with
// another number of types would need another list. `baseline_sheets` is the n from which the
// expected limits below are worked out.
std::unique_ptr<SheetSearchProblem> bare_problem(const LayoutProblem& layout, SolveProfile profile,
                                                 std::uint64_t baseline_sheets) {
  return make_sheet_search_problem(layout, items_of(layout.project()), {0, 0}, 100, 100, profile, baseline_sheets,
                                   std::nullopt);
}

// Pins the budget arithmetic as a table, so a change to a limit formula has to be repeated here.
// Small baselines fall back on a floor set by the profile: Quick with n = 0 still gets r = 4,
// while n = 7 lifts r to 7.
TEST(SheetSearchProblem, LimitsFollowProfileAndBaseline) {
  auto layout = make_problem(sheet_project());
  ASSERT_TRUE(layout);
  struct Case {
    SolveProfile profile;
    std::uint64_t sheets;
    std::uint64_t r, kind1, kind4, total;
  };
  // r = max(n, 4) / max(2 n1, 8) / max(4 n1, 12); total = c + n + 3 r with c = 4 / 6 / 8.
  const std::vector<Case> cases = {
      {SolveProfile::Quick, 0, 4, 2, 2, 4 + 0 + 12},
      {SolveProfile::Standard, 0, 8, 2, 4, 6 + 0 + 24},
      {SolveProfile::Strong, 0, 12, 2, 6, 8 + 0 + 36},
      {SolveProfile::Quick, 7, 7, 9, 2, 4 + 7 + 21},
      {SolveProfile::Standard, 5, 10, 7, 4, 6 + 5 + 30},
      {SolveProfile::Strong, 5, 20, 7, 6, 8 + 5 + 60},
  };
  for (const Case& c : cases) {
    auto p = bare_problem(*layout, c.profile, c.sheets);
    const NativeBudget b = native_budget_reading(*p);
    // Kinds 0, 2 and 3 share r, kind 1 is n + 2 and kind 4 depends on the profile alone. The total
    // is the sum of the five: Standard with n = 5 gives 10 + 7 + 10 + 10 + 4 = 41, the same as 6 +
    // 5 + 30.
    EXPECT_EQ(b.remaining, (std::array<std::uint64_t, 5>{c.r, c.kind1, c.r, c.r, c.kind4})) << c.sheets;
    EXPECT_EQ(b.total_limit, c.total);
    EXPECT_EQ(b.used, 0u);
    EXPECT_EQ(Probe::allowance(*p, AllowanceKind::ObstacleRefill).limit, c.r);
    EXPECT_EQ(Probe::allowance(*p, AllowanceKind::GroupRefill).limit, c.r);
  }
  auto strong = bare_problem(*layout, SolveProfile::Strong, 1);
  EXPECT_EQ(strong->settings().native_queue_size, 1024u);
  EXPECT_EQ(strong->settings().worker_count, 6u);
  EXPECT_EQ(Probe::allowance(*strong, AllowanceKind::FixedPrefix).limit, 2u);
  EXPECT_EQ(Probe::allowance(*strong, AllowanceKind::SeedInstance).limit, 30u);
  // Base prices: (width x height)^1.1.
  EXPECT_DOUBLE_EQ(strong->base_prices()[0], std::pow(2500.0, 1.1));
  // Indexes follow the order of the project's part types, and an unknown id gives an empty result,
  // not an index past the end.
  EXPECT_EQ(strong->part_type_index("B"), 1u);
  EXPECT_FALSE(strong->part_type_index("C"));
}

TEST(NativeBudget, ClaimsKindAndTotalTogetherOrNothing) {
  auto layout = make_problem(sheet_project());
  ASSERT_TRUE(layout);
  auto p = bare_problem(*layout, SolveProfile::Quick, 0);  // r = 4, total 16
  // Raises the Fill kind from 4 to 5 by hand. The total of 16 has room for the 6 asked next, so
  // the refusal can come from the kind alone.
  Probe::native_budget(*p).lock()->remaining[0] = 5;
  EXPECT_FALSE(consume_native_budget(*p, BudgetKind::Fill, 6));
  // A refused claim takes nothing, neither from the kind nor from the total; a partial deduction
  // would lose work that was never done.
  EXPECT_EQ(Probe::native_budget(*p).lock()->remaining[0], 5u);
  EXPECT_EQ(Probe::native_budget(*p).lock()->used, 0u);
  EXPECT_TRUE(consume_native_budget(*p, BudgetKind::Fill, 0));
  EXPECT_TRUE(consume_native_budget(*p, BudgetKind::Fill, 5));
  EXPECT_EQ(Probe::native_budget(*p).lock()->remaining[0], 0u);
  EXPECT_EQ(Probe::native_budget(*p).lock()->used, 5u);
  // The kind has room but the total does not.
  Probe::native_budget(*p).lock()->remaining[3] = 100;
  // 5 of 16 are used, so 12 would reach 17 and is refused although the kind holds 100. The 11
  // claimed next land exactly on 16, which is allowed.
  EXPECT_FALSE(consume_native_budget(*p, BudgetKind::Repair, 12));
  EXPECT_EQ(Probe::native_budget(*p).lock()->remaining[3], 100u);
  EXPECT_TRUE(consume_native_budget(*p, BudgetKind::Repair, 11));
  EXPECT_EQ(Probe::native_budget(*p).lock()->used, 16u);
  // A claim of zero succeeds even with the total spent.
  EXPECT_TRUE(consume_native_budget(*p, BudgetKind::Repair, 0));
}

TEST(Allowance, GrantsUpToItsLimit) {
  Allowance a;
  a.limit = 2;
  EXPECT_TRUE(claim_allowance(a));
  EXPECT_TRUE(claim_allowance(a));
  EXPECT_FALSE(claim_allowance(a));
  // The refused third claim leaves the count at the limit, so `used` can be read as the number of
  // grants.
  EXPECT_EQ(a.used.load(), 2u);
  Allowance none;
  EXPECT_FALSE(claim_allowance(none));
}

// Splitting the work among workers must neither create nor lose any. With Strong and n = 5 the
// total is 73, which four workers split as 19 + 18 + 18 + 18.
TEST(WorkerShare, SharesOfBudgetsAndAllowancesAddUpToTheWhole) {
  auto layout = make_problem(sheet_project());
  ASSERT_TRUE(layout);
  const auto whole = bare_problem(*layout, SolveProfile::Strong, 5);
  const NativeBudget all = Probe::native_budget(*whole).with([](const NativeBudget& b) { return b; });
  // 40 workers outnumber several of the limits, such as the 6 of kind 4, so some workers get a
  // share of zero and the sums must still match.
  for (const std::uint64_t workers : {1u, 4u, 6u, 40u}) {
    NativeBudget sum;
    std::array<std::uint64_t, kAllowanceKinds> allowances{};
    std::uint64_t smallest_total = UINT64_MAX, largest_total = 0;
    for (std::uint64_t w = 0; w < workers; ++w) {
      // A fresh problem for each worker, because `keep_worker_share` cuts down the budget of the
      // problem it is given; reusing one would take a share of a share.
      auto own = bare_problem(*layout, SolveProfile::Strong, 5);
      keep_worker_share(*own, w, workers);
      const NativeBudget b = Probe::native_budget(*own).with([](const NativeBudget& x) { return x; });
      for (std::size_t k = 0; k < b.remaining.size(); ++k) sum.remaining[k] += b.remaining[k];
      sum.total_limit += b.total_limit;
      EXPECT_EQ(b.used, 0u);
      smallest_total = std::min(smallest_total, b.total_limit);
      largest_total = std::max(largest_total, b.total_limit);
      for (std::size_t k = 0; k < kAllowanceKinds; ++k)
        allowances[k] += Probe::allowance(*own, static_cast<AllowanceKind>(k)).limit;
    }
    EXPECT_EQ(sum.remaining, all.remaining) << workers << " workers";
    EXPECT_EQ(sum.total_limit, all.total_limit) << workers << " workers";
    // The sums alone would also hold if one worker got everything; this bound forces an even
    // split, with the remainder spread one unit at a time.
    EXPECT_LE(largest_total - smallest_total, 1u) << workers << " workers";
    for (std::size_t k = 0; k < kAllowanceKinds; ++k)
      EXPECT_EQ(allowances[k], Probe::allowance(*whole, static_cast<AllowanceKind>(k)).limit)
          << workers << " workers, allowance " << k;
  }
}

// Requests that differ only in the first part count and the first price, so a cache miss below can
// be traced to one of those two.
FillRequestFingerprint fingerprint(std::uint32_t n, double price = 1.0) {
  FillRequestFingerprint f;
  f.part_counts = {n, 1};
  f.prices = {price, 2.0};
  f.skyline_queue_size = 64;
  f.maximal_spaces_queue_size = 8;
  f.block_limit = 1024;
  f.sheets_to_fill = 1;
  return f;
}

TEST(FillResultCache, LeastRecentlyUsedOf256) {
  auto layout = make_problem(sheet_project());
  ASSERT_TRUE(layout);
  auto p = bare_problem(*layout, SolveProfile::Quick, 1);
  for (std::uint32_t i = 0; i < 256; ++i)
    store_fill_result(*p, fingerprint(i), std::make_shared<const NativeFillResult>());
  // A hit on the oldest moves it to the newest end and saves it.
  ASSERT_TRUE(find_fill_result(*p, fingerprint(0)));
  // The 257th entry. After the hit, the order from oldest to newest is 1, 2, ... 255, 0, so
  // request 1 is dropped.
  store_fill_result(*p, fingerprint(256), std::make_shared<const NativeFillResult>());
  EXPECT_TRUE(find_fill_result(*p, fingerprint(0)));
  EXPECT_FALSE(find_fill_result(*p, fingerprint(1)));
  EXPECT_TRUE(find_fill_result(*p, fingerprint(2)));
  EXPECT_EQ(Probe::fill_results(*p).lock()->size(), 256u);
  // One price bit (0.0 against -0.0) is another request.
  store_fill_result(*p, fingerprint(500, 0.0), std::make_shared<const NativeFillResult>());
  EXPECT_TRUE(find_fill_result(*p, fingerprint(500, 0.0)));
  // As doubles 0.0 and -0.0 compare equal, so a plain `==` on the prices would wrongly find the
  // stored entry here.
  EXPECT_FALSE(find_fill_result(*p, fingerprint(500, -0.0)));
  EXPECT_NE(construction_fingerprint(fingerprint(500, 0.0)), construction_fingerprint(fingerprint(500, -0.0)));
  FillRequestFingerprint learned = fingerprint(500, 0.0);
  // The flag belongs to the request's identity: the same counts and prices miss once it is set.
  learned.learned_prices = true;
  EXPECT_FALSE(find_fill_result(*p, learned));
  // The stripe follows from the construction fingerprint modulo 16, so equal requests meet on the
  // same stripe.
  EXPECT_EQ(&fill_stripe(*p, learned), &Probe::fill_stripes(*p)[construction_fingerprint(learned) % 16]);
}

// The x position is the one thing that varies, so each x stands for a distinct plan.
SheetLayout one_part_sheet(std::uint64_t x) {
  Placement pl;
  pl.part_type_id = "A";
  pl.x = x;
  pl.width = 50;
  pl.height = 50;
  SheetLayout s;
  s.placements = {pl};
  return s;
}

TEST(RememberedFills, ReplaceMatchingAndKeep128) {
  auto layout = make_problem(sheet_project());
  ASSERT_TRUE(layout);
  auto p = bare_problem(*layout, SolveProfile::Quick, 1);
  const SheetPlanKey key{{1, 0}, {0}, {}, 1};
  // Fills the memory to its limit of 128, with the plan number as the first price so that a later
  // replacement shows.
  for (std::uint64_t i = 0; i < 128; ++i) remember_fill_prices(*p, {one_part_sheet(i)}, key, {double(i), 1.0});
  // Replacing an entry moves it to the newest end without dropping another.
  remember_fill_prices(*p, {one_part_sheet(0)}, key, {99.0, 1.0});
  EXPECT_EQ(Probe::remembered_fills(*p).lock()->size(), 128u);
  EXPECT_EQ((*find_remembered_prices(*p, {one_part_sheet(0)}, key))[0], 99.0);
  // The 129th distinct entry drops the oldest (now plan 1).
  remember_fill_prices(*p, {one_part_sheet(500)}, key, {5.0, 1.0});
  EXPECT_EQ(Probe::remembered_fills(*p).lock()->size(), 128u);
  EXPECT_FALSE(find_remembered_prices(*p, {one_part_sheet(1)}, key));
  EXPECT_TRUE(find_remembered_prices(*p, {one_part_sheet(2)}, key));
  // Another key for the same plan is another entry.
  SheetPlanKey other = key;
  // The layout is unchanged and still remembered under `key`; the differing sheet count alone
  // makes the lookup miss.
  other.sheets_to_fill = 2;
  EXPECT_FALSE(find_remembered_prices(*p, {one_part_sheet(2)}, other));
}

// Only the newest text survives, while the counter grows with each failure. Before the first one
// there is no text at all.
TEST(NativeFailureRecord, KeepsTheLastTextAndCounts) {
  auto layout = make_problem(sheet_project());
  ASSERT_TRUE(layout);
  auto p = bare_problem(*layout, SolveProfile::Quick, 1);
  EXPECT_FALSE(last_native_failure(*p));
  record_native_failure(*p, "first");
  record_native_failure(*p, "second");
  EXPECT_EQ(last_native_failure(*p), "second");
  EXPECT_EQ(read_counters(*p).native_subproblem_errors, 2u);
}

TEST(SheetSearchStop, FollowsTheLayoutProblemAndItsOwnDeadline) {
  StopFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto layout = make_problem(sheet_project(), true, nullptr, cancel);
  ASSERT_TRUE(layout);
  auto open = bare_problem(*layout, SolveProfile::Quick, 1);
  EXPECT_FALSE(sheet_search_should_stop(*open));
  auto past = make_sheet_search_problem(*layout, items_of(layout->project()), {0, 0}, 100, 100, SolveProfile::Quick, 1,
                                        BudgetClock::now() - std::chrono::seconds(1));
  // The cancel flag is still down here, so the deadline one second in the past is what stops this
  // problem.
  EXPECT_TRUE(sheet_search_should_stop(*past));
  cancel->store(true);
  // `open` has no deadline and was built before the flag was raised, so the flag must be read at
  // each call, not once at construction.
  EXPECT_TRUE(sheet_search_should_stop(*open));
}

}  // namespace
}  // namespace nesting::rect_refined

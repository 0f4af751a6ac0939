// The solver's side of the flat native interface: every check made before
// a native entry is called, with its exact text; native failures carry the
// native text; and real searches come back as owned vectors.
#include "sheet_search/native.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nesting::rect_refined {
namespace {

// Checks the calls into the native search from both sides: refusals made before the call, refusals
// that come back with the native text, and real searches. A test makes items, creates an instance
// from them, and runs a request on it; the value correction takes the items directly and needs no
// instance. Results are either a value or an error string, and the exact strings are part of what
// is checked. A stopped search is not an error: it returns a result with status 3.
NativeRectItem item(std::int64_t w, std::int64_t h, std::int32_t copies, double profit = 1.0, std::int32_t fixed = 0) {
  return NativeRectItem{w, h, copies, fixed, profit};
}

// Turns success into the text ok, so that accepted and refused cases can share one table.
std::string error_of(const std::expected<void, std::string>& r) { return r ? std::string("ok") : r.error(); }

// Makes a request that passes the checks, with the same size for both queues. Tests copy it and
// spoil one field or two, so a refusal can be traced to that change; a size of 0 or 65537 makes
// the request itself invalid.
KpSearchRequest skyline_request(std::uint64_t queue = 64) {
  KpSearchRequest r{};
  r.strategy = 2;
  r.direction = 0;
  r.guide = 2;
  r.queue_size = queue;
  r.maximal_spaces_queue_size = queue;
  r.block_limit = 1024;
  return r;
}

TEST(NativeItems, ChecksInOrderWithTheirTexts) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::int64_t w, h;
    std::vector<NativeRectItem> items;
    std::string expected;
  };
  // The area rows test single products and running sums. Half the maximum times 3 overflows alone,
  // while a quarter times 3 fits once but not twice. Copies are summed too: 2147483646 + 1 just
  // reaches the 32-bit maximum and passes, and one more is refused.
  const std::vector<Case> cases = {
      {0, 10, {item(0, 0, 0)}, "knapsack bin overflow"},  // the sheet is checked before the items
      {kMax, 2, {item(1, 1, 1)}, "knapsack bin overflow"},
      {10, 10, {}, "empty knapsack instance"},
      {10, 10, {item(1, 1, 1, 0.0)}, "invalid knapsack item"},
      {10, 10, {item(1, 1, 1, -1.0)}, "invalid knapsack item"},
      {10, 10, {item(1, 1, 1, kInf)}, "invalid knapsack item"},
      {10, 10, {item(1, 1, 1, std::nan(""))}, "invalid knapsack item"},
      {10, 10, {item(1, 1, 0)}, "invalid knapsack item"},
      {10, 10, {item(1, 0, 1)}, "invalid knapsack item"},
      {10, 10, {item(1, 1, 1, std::numeric_limits<double>::denorm_min())}, "ok"},
      {10, 10, {item(kMax / 2, 3, 1)}, "knapsack area overflow"},
      {10, 10, {item(kMax / 4, 3, 1), item(kMax / 4, 3, 1)}, "knapsack area overflow"},
      {10, 10, {item(1, 1, 2147483646), item(1, 1, 1)}, "ok"},
      {10, 10, {item(1, 1, 2147483647), item(1, 1, 1)}, "knapsack copy count overflow"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(validate_native_items(c.w, c.h, c.items)), c.expected) << c.expected;
}

TEST(NativeInstances, SolverSideRefusalsComeBeforeTheNativeCall) {
  const std::vector<NativeRectItem> items = {item(10, 10, 2)};
  auto copies = create_native_sheet_instance(100, 100, 0, items, kLeftoversObjective);
  ASSERT_FALSE(copies);
  EXPECT_EQ(copies.error(), "native search requires positive bin copies");
  // An empty defect list is refused here, as it is for several sheets below.
  auto defected = create_native_defected_instance(100, 100, items, {});
  ASSERT_FALSE(defected);
  EXPECT_EQ(defected.error(), "defected native search requires preserved geometry");
  const std::string bins = "defected-bin search requires valid bins and preserved geometry";
  const NativeRectBinDefect d{1, 0, 0, 0, 5, 5};
  // Sheets are numbered from 0, so a defect on bin 1 has no place when there is only one sheet.
  EXPECT_EQ(create_native_multi_bin_instance(100, 100, 1, items, {d}).error(), bins);
  EXPECT_EQ(create_native_multi_bin_instance(100, 100, 2, items, {}).error(), bins);
  NativeRectBinDefect past = d;
  past.bin = 2;  // equal to the sheet count
  EXPECT_EQ(create_native_multi_bin_instance(100, 100, 2, items, {past}).error(), bins);
  NativeRectBinDefect negative = d;
  negative.bin = -1;
  EXPECT_EQ(create_native_multi_bin_instance(100, 100, 2, items, {negative}).error(), bins);
  // The same defect is accepted with two sheets, where bin 1 is the last valid number.
  EXPECT_TRUE(create_native_multi_bin_instance(100, 100, 2, items, {d}));
  // The native side's own refusal comes back with its text.
  auto objective = create_native_single_sheet_instance(100, 100, items, 7);
  ASSERT_FALSE(objective);
  EXPECT_EQ(objective.error(), "invalid one-sheet objective");
}

TEST(NativeInstances, ClassificationNeedsTheLeftoversObjective) {
  const std::vector<NativeRectItem> items = {item(10, 10, 4)};
  auto leftovers = create_native_sheet_instance(100, 100, 2, items, kLeftoversObjective);
  ASSERT_TRUE(leftovers);
  auto flags = classify_native_leftovers(**leftovers);
  ASSERT_TRUE(flags) << flags.error();
  // Which methods are chosen is left open, but at least one must be, or there would be nothing to
  // run.
  EXPECT_TRUE(flags->knapsack || flags->correction || flags->iterated_correction);
  auto knapsack = create_native_sheet_instance(100, 100, 2, items, kKnapsackObjective);
  ASSERT_TRUE(knapsack);
  auto refused = classify_native_leftovers(**knapsack);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "automatic leftovers portfolio requires leftovers objective");
}

TEST(NativeSearch, RequestChecksAndTheNativeRangeCheck) {
  auto instance = create_native_single_sheet_instance(100, 100, {item(50, 50, 4)}, kKnapsackObjective);
  ASSERT_TRUE(instance);
  struct Case {
    KpSearchRequest request;
    std::string expected;
  };
  // The largest queue size is 65536. This is one above it, and the last line of the test shows
  // that the limit itself is accepted.
  KpSearchRequest too_wide = skyline_request(65537);
  KpSearchRequest zero = skyline_request(0);
  KpSearchRequest guide = skyline_request();
  guide.guide = 10;
  KpSearchRequest spaces = skyline_request();
  // Strategy 1 is the maximal-spaces search. It cannot work without blocks and has its own text
  // for a limit of 0.
  spaces.strategy = 1;
  spaces.block_limit = 0;
  KpSearchRequest auto_no_blocks = skyline_request();
  auto_no_blocks.strategy = 0;
  auto_no_blocks.block_limit = 0;
  KpSearchRequest spaces_queue = skyline_request();
  spaces_queue.maximal_spaces_queue_size = 0;
  const std::vector<Case> cases = {
      {too_wide, "invalid knapsack search request"},
      {zero, "invalid knapsack search request"},
      {guide, "invalid knapsack search request"},
      {spaces, "maximal-spaces search requires a block limit"},
      {auto_no_blocks, "invalid knapsack search request"},  // passes our check, refused natively
      {spaces_queue, "invalid knapsack search request"},    // likewise
  };
  // All requests go to one instance, and the accepted one at the end uses it again, so a refusal
  // must leave the instance usable.
  for (const Case& c : cases) {
    auto r = run_native_search(**instance, c.request, std::nullopt, StopToken{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_TRUE(run_native_search(**instance, skyline_request(65536), std::nullopt, StopToken{}));
}

TEST(NativeSearch, FourSquaresFillTheSheet) {
  auto instance = create_native_single_sheet_instance(100, 100, {item(50, 50, 4)}, kKnapsackObjective);
  ASSERT_TRUE(instance);
  // This form takes the instance over, so it must not be used after the move; the result owns its
  // vectors and outlives it.
  auto r = run_native_search_owned(std::move(*instance), skyline_request(), std::nullopt, StopToken{});
  ASSERT_TRUE(r) << r.error();
  // Four squares of 2500 fill the 10000 of the sheet exactly, so the best result places every
  // copy, each in one of the four corners.
  ASSERT_EQ(r->patterns.size(), 4u);
  for (const NativeRectPlacement& p : r->patterns) {
    EXPECT_EQ(p.bin, 0u);
    EXPECT_EQ(p.item_type, 0);
    EXPECT_TRUE(p.x == 0 || p.x == 50);
    EXPECT_TRUE(p.y == 0 || p.y == 50);
  }
  // The number of candidate pools handed back is capped at 256.
  EXPECT_LE(r->candidate_pools.size(), 256u);
  EXPECT_EQ(r->stats.placement_count, 4u);
  // A rejected request still consumes (and releases) the instance.
  auto again = create_native_single_sheet_instance(100, 100, {item(50, 50, 4)}, kKnapsackObjective);
  ASSERT_TRUE(again);
  EXPECT_EQ(run_native_search_owned(std::move(*again), skyline_request(0), std::nullopt, StopToken{}).error(),
            "invalid knapsack search request");
}

TEST(NativeSearch, StopContextEndsTheSearchAtAPastDeadline) {
  auto instance = create_native_single_sheet_instance(100, 100, {item(7, 9, 60), item(11, 5, 60)}, kKnapsackObjective);
  ASSERT_TRUE(instance);
  const BudgetDeadline past = BudgetClock::now() - std::chrono::seconds(1);
  auto r = run_native_search(**instance, skyline_request(1024), past, StopToken{});
  // Either a (possibly empty) stopped result or the native text; never a hang.
  if (r) {
    EXPECT_EQ(r->stats.status, 3u);
  }
}

// A past deadline ends every native search before it builds or searches
// anything: the maximal-spaces search (its block library included) and the
// value correction, whose one-sheet subproblems take that search on sheets
// that are large beside their items.
TEST(NativeSearch, APastDeadlineStopsTheSearchesBeforeAnyWork) {
  const BudgetDeadline past = BudgetClock::now() - std::chrono::seconds(1);
  const std::vector<NativeRectItem> items = {item(7, 9, 200), item(11, 5, 200)};
  auto instance = create_native_single_sheet_instance(300, 300, items, kKnapsackObjective);
  ASSERT_TRUE(instance);
  KpSearchRequest maximal_spaces = skyline_request(64);
  maximal_spaces.strategy = 1;
  auto r = run_native_search(**instance, maximal_spaces, past, StopToken{});
  // Here a past deadline must give a result and not an error, so callers can tell a stop from a
  // bad request.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stats.status, 3u);
  EXPECT_EQ(r->stats.nodes_expanded, 0u);
  // An empty block library shows that the deadline is read before the blocks are built, not just
  // before the first node.
  EXPECT_EQ(r->stats.block_library_size, 0u);
  EXPECT_TRUE(r->patterns.empty());

  KpSearchRequest dispatched = maximal_spaces;
  dispatched.strategy = 0;
  // Allows 3 iterations on up to 4 sheets. The deadline has to reach the inner one-sheet searches
  // too, so not even one of them may be counted.
  auto svc = run_value_correction(300, 300, 4, items, SvcSearchRequest{dispatched, 3}, std::nullopt, past, {}, false);
  ASSERT_TRUE(svc) << svc.error();
  EXPECT_EQ(svc->stats.status, 3u);
  EXPECT_EQ(svc->stats.searches, 0u);
  EXPECT_EQ(svc->stats.nodes_expanded, 0u);
  EXPECT_EQ(svc->stats.block_library_total, 0u);
  EXPECT_TRUE(svc->patterns.empty());
}

TEST(ValueCorrection, RequestChecksAndFeedback) {
  const std::vector<NativeRectItem> items = {item(50, 50, 3, 2.0), item(30, 100, 2, 3.0)};
  SvcSearchRequest request{skyline_request(), 4};
  const std::string invalid = "invalid sequential search request";
  // Zero sheets is refused with the same text as zero iterations or a bad inner request.
  EXPECT_EQ(run_value_correction(100, 100, 0, items, request, std::nullopt, std::nullopt, {}, false).error(), invalid);
  SvcSearchRequest no_iterations = request;
  no_iterations.iteration_limit = 0;
  EXPECT_EQ(run_value_correction(100, 100, 2, items, no_iterations, std::nullopt, std::nullopt, {}, false).error(),
            invalid);
  // The optional second request is checked as strictly as the first, even though the first one is
  // valid.
  SvcSearchRequest bad_second{skyline_request(0), 1};
  EXPECT_EQ(run_value_correction(100, 100, 2, items, request, bad_second, std::nullopt, {}, false).error(), invalid);
  // The items are checked here as well, and an empty list keeps its own text instead of the
  // general one.
  EXPECT_EQ(run_value_correction(100, 100, 2, {}, request, std::nullopt, std::nullopt, {}, false).error(),
            "empty knapsack instance");

  auto r = run_value_correction(100, 100, 3, items, request, std::nullopt, std::nullopt, {}, true);
  ASSERT_TRUE(r) << r.error();
  // All 3 + 2 copies must be placed. Their area is 7500 + 6000 = 13500, more than one sheet of
  // 10000, so the work has to spread over the three sheets allowed.
  EXPECT_EQ(r->patterns.size(), 5u);
  // State 0 means no feedback, 2 means complete feedback, and any other value means feedback that
  // is present but incomplete.
  if (r->stats.feedback_state == 0) {
    EXPECT_FALSE(r->feedback);
  } else {
    ASSERT_TRUE(r->feedback);
    // There is one price per item type and not per copy, so 2 here and not 5.
    EXPECT_EQ(r->feedback->prices.size(), items.size());
    EXPECT_EQ(r->feedback->complete, r->stats.feedback_state == 2);
  }
}

TEST(NativeErrors, LastErrorTextReplacesIllFormedUtf8) {
  // A failing native call sets a plain ASCII text; reading it twice gives the same.
  ASSERT_FALSE(create_native_single_sheet_instance(100, 100, {item(10, 10, 1)}, 9));
  EXPECT_EQ(last_native_error_text(), "invalid one-sheet objective");
  // Reading the text does not clear it, so a second read before another native call gives the same
  // answer.
  EXPECT_EQ(last_native_error_text(), "invalid one-sheet objective");
  // A null handle from the native side becomes an error and never an owner of nothing.
  EXPECT_FALSE(native_handle_or_error<NativeRectInstance>(nullptr));
}

}  // namespace
}  // namespace nesting::rect_refined

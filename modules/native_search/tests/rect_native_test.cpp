// The flat rectangle interface: instance entries, searches, fixed prefixes,
// result buffers and the sequential value correction entry, with their
// failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "native_search/rect_native.h"
#include "rect_internal.hpp"

namespace {

// Copying the text into a string makes the checks compare characters rather than pointers, and a
// value already taken stays put when a later call fails.
std::string last_error() { return rect_native_last_error(); }

// The defaults give a valid item that is not fixed and has profit 1, so a call spells out just the
// values its test depends on.
NativeRectItem item(int64_t w, int64_t h, int32_t copies, int32_t fixed = 0, double profit = 1.0) {
  return NativeRectItem{w, h, copies, fixed, profit};
}

// Value initialisation zeroes the fields not set here, such as guide, direction, node_limit and
// width_schedule. The width goes into both queue sizes, so a test that edits queue_size alone
// leaves the other at 8.
KpSearchRequest request(int32_t strategy = 0, uint64_t width = 8) {
  KpSearchRequest r{};
  r.strategy = strategy;
  r.queue_size = width;
  r.maximal_spaces_queue_size = width;
  r.block_limit = 10000;
  return r;
}

// Owns one instance and frees it at the end of the scope, also when an ASSERT leaves the test
// early. It must not be copied, because both copies would free the same pointer.
struct Handle {
  NativeRectInstance* h;
  ~Handle() { free_native_instance(h); }
};

TEST(RectNativeInstance, CreateEntriesRefuseBadInputWithTheirTexts) {
  const NativeRectItem good = item(10, 10, 1);
  // The first two entries break the copy count and the height, the other four the profit: zero,
  // negative, infinite and not a number.
  for (const NativeRectItem bad : {item(10, 10, 0), item(10, -1, 1), item(10, 10, 1, 0, 0.0),
                                   item(10, 10, 1, 0, -1.0), item(10, 10, 1, 0, 1.0 / 0.0),
                                   item(10, 10, 1, 0, std::nan(""))}) {
    // The bad item comes second, so the check has to go through the whole list and not stop at the
    // first entry.
    const NativeRectItem list[] = {good, bad};
    EXPECT_EQ(create_one_sheet_instance(100, 100, list, 2, 0, 1), nullptr);
    EXPECT_EQ(last_error(), "invalid knapsack item");
  }
  EXPECT_EQ(create_one_sheet_instance(100, 100, &good, 1, 2, 1), nullptr);
  EXPECT_EQ(last_error(), "invalid one-sheet objective");
  // Both the null list and objective 2 are wrong here. The expected text shows that the list is
  // checked before the objective.
  EXPECT_EQ(create_one_sheet_instance(100, 100, nullptr, 1, 2, 1), nullptr);
  EXPECT_EQ(last_error(), "invalid native search instance");

  // 90 + 10 = 100 ends exactly on the sheet edge and is accepted; starting at 91 ends at 101 and
  // is refused.
  const NativeRectDefect edge{90, 0, 10, 10};
  Handle ok{create_defected_instance(100, 100, &good, 1, &edge, 1)};
  EXPECT_NE(ok.h, nullptr);
  const NativeRectDefect beyond{91, 0, 10, 10};
  EXPECT_EQ(create_defected_instance(100, 100, &good, 1, &beyond, 1), nullptr);
  EXPECT_EQ(last_error(), "invalid native defect geometry");

  const NativeRectBinDefect bd{1, 0, 0, 0, 5, 5};
  // These counts lie just outside the accepted range of 2 to 1024. With a count of 1 the defect's
  // bin index 1 is out of range too, yet the count is what gets reported.
  for (uint32_t count : {1u, 1025u}) {
    EXPECT_EQ(create_multi_bin_defected_instance(100, 100, count, &good, 1, &bd, 1), nullptr);
    EXPECT_EQ(last_error(), "invalid multi-bin defected instance");
  }
  for (uint32_t count : {2u, 1024u}) {
    Handle h{create_multi_bin_defected_instance(100, 100, count, &good, 1, &bd, 1)};
    EXPECT_NE(h.h, nullptr) << count;
  }
  // Bin indices start at 0, so two bins allow 0 and 1, and 2 is the first one refused.
  const NativeRectBinDefect out_of_range{2, 0, 0, 0, 5, 5};
  EXPECT_EQ(create_multi_bin_defected_instance(100, 100, 2, &good, 1, &out_of_range, 1), nullptr);
  EXPECT_EQ(last_error(), "invalid multi-bin defect geometry");
}

TEST(RectNativeInstance, ErrorTextIsPerThreadAndSurvivesSuccess) {
  const NativeRectItem good = item(10, 10, 1);
  EXPECT_EQ(create_one_sheet_instance(0, 100, &good, 1, 0, 1), nullptr);
  Handle h{create_one_sheet_instance(100, 100, &good, 1, 0, 1)};
  // The successful call just before did not clear the text. Callers must therefore judge success
  // by the returned value and read the text only after a failure.
  EXPECT_EQ(last_error(), "invalid native search instance");
  std::string other = "unset";
  // Joining first makes it safe to read the string here. The starting value "unset" proves that
  // the empty text really came from the new thread.
  std::thread([&] { other = last_error(); }).join();
  EXPECT_EQ(other, "");
}

TEST(RectNativeInstance, LeftoversPortfolioClassification) {
  const NativeRectItem small = item(10, 10, 4);
  const NativeRectItem mid = item(30, 30, 4);
  Handle two_small{create_one_sheet_instance(100, 100, &small, 1, 1, 2)};
  EXPECT_EQ(classify_leftovers_portfolio(two_small.h), 3u);
  Handle two_mid{create_one_sheet_instance(100, 100, &mid, 1, 1, 2)};
  // Only the item size differs from the instance before it, and that alone moves the class from 3
  // to 5.
  EXPECT_EQ(classify_leftovers_portfolio(two_mid.h), 5u);
  Handle one{create_one_sheet_instance(100, 100, &mid, 1, 1, 1)};
  EXPECT_EQ(classify_leftovers_portfolio(one.h), 1u);
  Handle knapsack{create_one_sheet_instance(100, 100, &mid, 1, 0, 1)};
  // Zero is the failure value, given here because the objective is 0 and not 1, so it comes with
  // an error text.
  EXPECT_EQ(classify_leftovers_portfolio(knapsack.h), 0u);
  EXPECT_EQ(last_error(), "automatic leftovers portfolio requires leftovers objective");
}

TEST(RectNativeSearch, RequestChecksLeaveTheStatsUntouched) {
  const NativeRectItem it = item(10, 10, 4);
  Handle h{create_one_sheet_instance(40, 40, &it, 1, 0, 1)};
  struct Case {
    KpSearchRequest r;
    bool ok;
  };
  std::vector<Case> cases;
  // Each case starts from the same valid request and changes one field, so a refusal can only come
  // from that field. The parameter is auto because every lambda has its own type.
  auto with = [](auto edit) {
    KpSearchRequest r = request(2);
    edit(r);
    return r;
  };
  // The pairs sit on both sides of each limit: queue_size is accepted up to 65536 and block_limit
  // up to 1000000, while zero is refused for both.
  cases.push_back({with([](KpSearchRequest& r) { r.queue_size = 65536; }), true});
  cases.push_back({with([](KpSearchRequest& r) { r.queue_size = 65537; }), false});
  cases.push_back({with([](KpSearchRequest& r) { r.queue_size = 0; }), false});
  cases.push_back({with([](KpSearchRequest& r) { r.block_limit = 1000000; }), true});
  cases.push_back({with([](KpSearchRequest& r) { r.block_limit = 1000001; }), false});
  cases.push_back({with([](KpSearchRequest& r) { r.block_limit = 0; }), false});
  cases.push_back({with([](KpSearchRequest& r) { r.guide = 10; }), false});
  for (const Case& c : cases) {
    KpSearchStats stats{};
    // A marker value that a refused call must leave alone; a call that cleared the stats before
    // checking the request would lose it.
    stats.guide = 77;
    NativeRectResult* result = run_knapsack_search(h.h, nullptr, nullptr, &stats, c.r);
    EXPECT_EQ(result != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_EQ(last_error(), "invalid knapsack search request");
      EXPECT_EQ(stats.guide, 77u);
    }
    // For the refused cases the result is null, which the free function has to accept.
    free_pattern_set(result);
  }
}

TEST(RectNativeSearch, DispatcherRunsTheExpectedPortfolios) {
  const NativeRectItem items[] = {item(30, 20, 3), item(25, 15, 2)};
  struct Case {
    const char* name;
    NativeRectInstance* handle;
    KpSearchRequest r;
    // Bit d stands for direction d, so 3 means directions 0 and 1, and 4 means direction 2 alone.
    // Read the same way, guide mask 15 is bits 0 to 3 and 48 is bits 4 and 5.
    uint32_t direction_mask, guide_mask;
  };
  const NativeRectBinDefect bd{0, 0, 0, 0, 5, 5};
  // The table holds plain pointers, so the loop has to free each instance itself once its checks
  // are done.
  Case cases[] = {
      {"one-bin leftovers", create_one_sheet_instance(100, 60, items, 2, 1, 1), request(0), 3, 15},
      {"strategy 7 is automatic", create_one_sheet_instance(100, 60, items, 2, 1, 1), request(7), 3, 15},
      {"several bins", create_multi_bin_defected_instance(100, 60, 2, items, 2, &bd, 1), request(0), 4, 3},
      {"narrow tall knapsack", create_one_sheet_instance(100, 1000, items, 2, 0, 1), request(0), 2, 48},
  };
  for (Case& c : cases) {
    KpSearchStats stats{};
    NativeRectResult* result = run_knapsack_search(c.handle, nullptr, nullptr, &stats, c.r);
    ASSERT_NE(result, nullptr) << c.name << ": " << last_error();
    EXPECT_EQ(stats.direction_mask, c.direction_mask) << c.name;
    EXPECT_EQ(stats.guide_mask, c.guide_mask) << c.name;
    EXPECT_EQ(stats.mode_mask, 4u) << c.name;
    EXPECT_EQ(stats.placement_count, pattern_set_count(result)) << c.name;
    free_pattern_set(result);
    free_native_instance(c.handle);
  }
}

TEST(RectNativeSearch, SkylineDirectionAndScheduleChecks) {
  const NativeRectItem it = item(10, 10, 20);
  Handle h{create_one_sheet_instance(50, 50, &it, 1, 0, 1)};
  KpSearchRequest r = request(2);
  r.direction = 5;
  KpSearchStats stats{};
  NativeRectResult* result = run_knapsack_search(h.h, nullptr, nullptr, &stats, r);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(stats.direction_mask, 1u << 5);
  // The sheet has room for 25 squares of 10 by 10, so all 20 copies must be placed.
  EXPECT_EQ(stats.placement_count, 20u);
  free_pattern_set(result);

  // A parallel portfolio of four runs fails once, after every run ended.
  Handle leftovers{create_one_sheet_instance(50, 50, &it, 1, 1, 1)};
  // Starting from a new request also drops direction 5 from the search above.
  r = request(0);
  r.width_schedule = 3;
  EXPECT_EQ(run_knapsack_search(leftovers.h, nullptr, nullptr, &stats, r), nullptr);
  EXPECT_EQ(last_error(), "invalid native width schedule");
}

// The argument is ignored, which is why the tests can pass null as the context next to it.
bool stop_now(void*) { return true; }

TEST(RectNativeSearch, NodeBudgetAndStop) {
  const NativeRectItem items[] = {item(13, 7, 9), item(9, 11, 9)};
  Handle h{create_one_sheet_instance(60, 60, items, 2, 1, 1)};
  KpSearchRequest r = request(0, 64);
  r.node_limit = 5;
  KpSearchStats stats{};
  NativeRectResult* result = run_knapsack_search(h.h, nullptr, nullptr, &stats, r);
  ASSERT_NE(result, nullptr);
  // Running out of nodes is not a failure: the call still returns a result, which must be freed,
  // and status 2 tells the caller why it ended.
  EXPECT_EQ(stats.status, 2u);
  EXPECT_LE(stats.nodes_expanded, 5u);
  free_pattern_set(result);

  // The stats are passed in again without a reset, so status 3 has to replace the 2 left by the
  // previous run.
  result = run_knapsack_search(h.h, stop_now, nullptr, &stats, request(0));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(stats.status, 3u);
  free_pattern_set(result);
}

TEST(RectNativeResult, BuffersAndRepeatedBins) {
  const NativeRectItem it = item(10, 10, 4);
  Handle h{create_one_sheet_instance(20, 20, &it, 1, 0, 1)};
  KpSearchStats stats{};
  NativeRectResult* result = run_knapsack_search(h.h, nullptr, nullptr, &stats, request(2));
  ASSERT_NE(result, nullptr);
  const uint64_t n = pattern_set_count(result);
  ASSERT_EQ(n, 4u);
  // Two spare entries show that a buffer larger than needed is accepted; only one that is too
  // short, here n - 1, is refused.
  std::vector<NativeRectPlacement> buffer(n + 2);
  EXPECT_EQ(copy_pattern_set(result, buffer.data(), n - 1), -1);
  EXPECT_EQ(last_error(), "pattern buffer too small");
  EXPECT_EQ(copy_pattern_set(result, buffer.data(), n + 2), 0);
  const uint64_t candidates = candidate_set_count(result);
  // An index equal to the count is one past the last candidate. The count query answers it with 0,
  // while the copy fails and sets a text.
  EXPECT_EQ(candidate_set_item_count(result, candidates), 0u);
  EXPECT_EQ(copy_candidate_set_item(result, candidates, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(last_error(), "invalid native candidate buffer");
  free_pattern_set(result);
  free_pattern_set(nullptr);

  // A bin standing for two copies is reported twice, at positions 0 and 1.
  kit::rect::InstanceBuilder b;
  b.set_bin_type_copies(b.add_bin_type(20, 20), 2);
  b.add_item_type(5, 5, false);
  const kit::rect::Instance inst = b.build();
  kit::rect::Solution s(inst);
  // The inner call opens one bin of type 0 that stands for two copies, and its return value tells
  // add_item where to put the single item.
  s.add_item(s.add_bin(0, 2), 0, 0, 0, false);
  const auto placements = native::make_rect_placements(s, false);
  ASSERT_EQ(placements.size(), 2u);
  EXPECT_EQ(placements[0].bin, 0u);
  EXPECT_EQ(placements[1].bin, 1u);
}

TEST(RectNativeFixedPrefix, KeepsFixedItemsAndChecksTheReplay) {
  const NativeRectItem it = item(30, 20, 6);
  Handle leftovers{create_one_sheet_instance(100, 60, &it, 1, 1, 1)};
  // The second placement is rotated, so the 30 by 20 item covers x 70 to 90 and y 10 to 40, inside
  // the 100 by 60 sheet and clear of the first.
  const NativeRectPlacement fixed[] = {{0, 0, 0, 0, 0, 0}, {0, 0, 70, 10, 1, 0}};
  KpSearchStats stats{};
  NativeRectResult* result = run_fixed_prefix_search(leftovers.h, fixed, 2, nullptr, nullptr, &stats, request(0));
  ASSERT_NE(result, nullptr) << last_error();
  std::vector<NativeRectPlacement> pattern(pattern_set_count(result));
  copy_pattern_set(result, pattern.data(), pattern.size());
  // Matching by position and rotation keeps the check independent of the order in which the search
  // reports its placements.
  for (const NativeRectPlacement& f : fixed) {
    EXPECT_TRUE(std::any_of(pattern.begin(), pattern.end(), [&](const NativeRectPlacement& p) {
      return p.x == f.x && p.y == f.y && p.rotated == f.rotated;
    }));
  }
  free_pattern_set(result);

  struct Case {
    NativeRectPlacement p;
    int32_t strategy;
    const char* text;
  };
  // In order: a rotation value that is neither 0 nor 1, an index beyond the single entry, an item
  // reaching x = 120 on a sheet 100 wide, and a strategy this entry does not take.
  const Case cases[] = {
      {{0, 0, 0, 0, 2, 0}, 0, "fixed items changed while replaying native root"},
      {{1, 0, 0, 0, 0, 0}, 0, "invalid fixed-prefix placement"},
      {{0, 0, 90, 0, 0, 0}, 0, "fixed items do not form a native root"},
      {{0, 0, 0, 0, 0, 0}, 1, "invalid fixed-prefix search request"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_fixed_prefix_search(leftovers.h, &c.p, 1, nullptr, nullptr, &stats, request(c.strategy)), nullptr);
    EXPECT_EQ(last_error(), c.text);
  }
  Handle knapsack{create_one_sheet_instance(100, 60, &it, 1, 0, 1)};
  EXPECT_EQ(run_fixed_prefix_search(knapsack.h, fixed, 1, nullptr, nullptr, &stats, request(0)), nullptr);
  EXPECT_EQ(last_error(), "fixed-prefix search requires one leftovers bin");
}

TEST(RectNativeSvc, OneIterationAndFeedback) {
  const NativeRectItem items[] = {item(50, 50, 8), item(30, 20, 5)};
  SskSolveStats stats{};
  NativeRectResult* result =
      rp_ssk_solve(100, 100, 10, items, 2, 0, request(0), 1, request(0), 0, nullptr, nullptr, &stats);
  ASSERT_NE(result, nullptr) << last_error();
  EXPECT_EQ(stats.iterations, 1u);
  EXPECT_EQ(stats.feedback_state, 2u);
  EXPECT_EQ(candidate_set_count(result), 1u);
  // The items cover 8 * 2500 + 5 * 600 = 23000, more than two sheets of 10000 can hold, so three
  // bins is the least possible.
  EXPECT_EQ(stats.bin_count, 3u);
  std::vector<double> prices(2);
  std::vector<NativeRectPlacement> placements(stats.feedback_placement_count);
  // There is one price per item type, so a capacity of 1 is too small for two types even though
  // the placement buffer fits.
  EXPECT_EQ(copy_svc_feedback(result, prices.data(), 1, placements.data(), placements.size()), -1);
  EXPECT_EQ(last_error(), "invalid SVC feedback buffer");
  EXPECT_EQ(copy_svc_feedback(result, prices.data(), 2, placements.data(), placements.size()), 0);
  for (double p : prices) EXPECT_GT(p, 0);
  free_pattern_set(result);
}

TEST(RectNativeSvc, AStopAtOnceGivesTheInterruptedFeedback) {
  const NativeRectItem items[] = {item(50, 50, 8, 0, 4.0)};
  SskSolveStats stats{};
  NativeRectResult* result =
      rp_ssk_solve(100, 100, 10, items, 1, 1, request(0), 5, request(0), 0, stop_now, nullptr, &stats);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(stats.status, 3u);
  // The stop is seen before the first search, so the feedback checked below cannot come from a
  // search result.
  EXPECT_EQ(stats.searches, 0u);
  EXPECT_EQ(stats.feedback_state, 1u);
  EXPECT_EQ(stats.placement_count, 0u);
  double price = 0;
  // With no placements to copy, a null buffer of size 0 is valid.
  EXPECT_EQ(copy_svc_feedback(result, &price, 1, nullptr, 0), 0);
  // The sum is 500000 + 2 = 500002. Half of the item's profit of 4 is the small part, which the
  // default profit of 1 would have made 0.5.
  EXPECT_DOUBLE_EQ(price, 0.5 * 100 * 10000.0 + 0.5 * 4.0);
  free_pattern_set(result);

  // Zero iterations are refused, whereas the calls above asked for 1 and 5.
  EXPECT_EQ(rp_ssk_solve(100, 100, 10, items, 1, 0, request(0), 0, request(0), 0, nullptr, nullptr, &stats), nullptr);
  EXPECT_EQ(last_error(), "invalid sequential single-knapsack request");
  const NativeRectItem bad = item(0, 5, 1);
  EXPECT_EQ(rp_ssk_solve(100, 100, 10, &bad, 1, 0, request(0), 1, request(0), 0, nullptr, nullptr, &stats), nullptr);
  EXPECT_EQ(last_error(), "invalid sequential item");
}

}  // namespace

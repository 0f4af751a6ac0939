// A stop ends every rectangle search entry at once: with a stop callback
// that answers true from its k-th call on, no node is expanded or child made
// without a call answered false before it, the entry asks only a few times
// more after the first true answer (it does not go on to the next search,
// sheet or pass), and it still returns its best layout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "native_search/rect_native.h"

namespace {

// Answers true from the k-th call on; counts the calls.
struct KthCall {
  std::uint64_t k = 1;
  std::atomic<std::uint64_t> calls{0};
  static bool ask(void* context) {
    auto& s = *static_cast<KthCall*>(context);
    return ++s.calls >= s.k;
  }
  std::uint64_t after_first_true() const { return calls.load() < k ? 0 : calls.load() - k; }
};

// Sixty item types of furniture-like proportions on a 2800 x 2070 sheet
// (large enough that the automatic knapsack takes the skyline portfolio).
std::vector<NativeRectItem> items(int32_t copies) {
  std::vector<NativeRectItem> out;
  for (int64_t t = 0; t < 60; ++t) {
    const int64_t w = 400 + (t * 137) % 1000;
    const int64_t h = 300 + (t * 211) % 700;
    out.push_back(NativeRectItem{w, h, copies, static_cast<int32_t>(t % 3 == 0), static_cast<double>(w * h)});
  }
  return out;
}

KpSearchRequest request(int32_t strategy, uint64_t width) {
  KpSearchRequest r{};
  r.strategy = strategy;
  r.queue_size = width;
  r.maximal_spaces_queue_size = width;
  r.block_limit = 1024;
  return r;
}

struct Outcome {
  std::uint64_t nodes = 0;
  std::uint64_t searches = 0;  // value correction: one-sheet subproblems solved
  std::uint32_t status = 0;
  std::uint64_t placements = 0;
};

enum class Entry { Portfolio, Skyline, MaximalSpaces, ValueCorrection };

Outcome run(Entry entry, KthCall& stop) {
  Outcome o;
  NativeRectResult* result = nullptr;
  if (entry == Entry::ValueCorrection) {
    const std::vector<NativeRectItem> list = items(4);
    SskSolveStats stats{};
    const KpSearchRequest r = request(0, 16);
    result = rp_ssk_solve(2800, 2070, 240, list.data(), list.size(), 0, r, 8, r, 0, &KthCall::ask, &stop, &stats);
    o.nodes = stats.nodes_expanded;
    o.searches = stats.searches;
    o.status = stats.status;
  } else {
    const std::vector<NativeRectItem> list = items(2);
    NativeRectInstance* h = create_one_sheet_instance(2800, 2070, list.data(), list.size(), 0, 1);
    EXPECT_NE(h, nullptr);
    const int32_t strategy = entry == Entry::Portfolio ? 0 : entry == Entry::Skyline ? 2 : 1;
    KpSearchStats stats{};
    result = run_knapsack_search(h, &KthCall::ask, &stop, &stats, request(strategy, 64));
    free_native_instance(h);
    o.nodes = stats.nodes_expanded;
    o.status = stats.status;
  }
  EXPECT_NE(result, nullptr) << rect_native_last_error();
  o.placements = pattern_set_count(result);
  free_pattern_set(result);
  return o;
}

TEST(RectNativeStop, AStopEndsEveryEntryWithinAFewCalls) {
  struct Case {
    Entry entry;
    const char* name;
  };
  for (const Case c : {Case{Entry::Portfolio, "portfolio"}, Case{Entry::Skyline, "skyline"},
                       Case{Entry::MaximalSpaces, "maximal spaces"}, Case{Entry::ValueCorrection, "value correction"}}) {
    for (const std::uint64_t k : {1u, 2u, 40u, 400u}) {
      SCOPED_TRACE(std::string(c.name) + ", true from call " + std::to_string(k));
      KthCall stop;
      stop.k = k;
      const Outcome o = run(c.entry, stop);
      ASSERT_GE(stop.calls.load(), k) << "the search ended before the stop: make the order larger";
      EXPECT_EQ(o.status, 3u);
      // Every node or child is preceded by a call answered false.
      EXPECT_LT(o.nodes, k);
      // Parallel portfolio runs ask once each after the stop; nothing else goes on.
      EXPECT_LE(stop.after_first_true(), 8u);
      if (c.entry == Entry::ValueCorrection) {
        EXPECT_LE(o.searches, k);
      }
      // Past its first polls a skyline search has a layout to give back (the
      // maximal-spaces search may still be building its blocks, and value
      // correction gives only complete passes).
      if (k >= 40 && (c.entry == Entry::Portfolio || c.entry == Entry::Skyline)) {
        EXPECT_GT(o.placements, 0u);
      }
    }
  }
}

}  // namespace

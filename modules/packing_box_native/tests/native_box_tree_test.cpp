// Running the native box tree search on box orders: admission, the import of
// packings as validated results (container copies, entrance mirroring), the
// support callback, stops and their reasons, the exact load limit, running out
// of memory, and the independent validator on generated orders.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packing_box/validation.hpp"
#include "packing_box_native/native_box_tree.hpp"

namespace nesting {
namespace {

using O = BoxOrientation;

// Builds a millimetre order whose fixed fields pass admission, so a refusal in a test comes from
// its items or containers. Without further arguments there is no support rule and no entrance.
BoxProject order(std::vector<BoxItem> items, std::vector<ContainerType> containers, SupportPolicy support = SupportNone{},
                 std::optional<EntranceFace> entrance = std::nullopt) {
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

// By default a box may not be turned and weighs 10, little against the default container limit of
// 1000000, so neither matters unless a test says so.
BoxItem item(std::string id, Dimensions size, std::uint64_t quantity, std::uint64_t weight = 10,
             std::vector<O> orientations = {O::Xyz}) {
  return BoxItem{std::move(id), "", size, quantity, weight, std::move(orientations)};
}

ContainerType container(std::string id, Dimensions size, std::uint64_t quantity, std::uint64_t max_weight = 1000000) {
  return ContainerType{std::move(id), size, quantity, 1000, max_weight};
}

// Keeps the return value and everything the sink received side by side, so a test can compare the
// reported count with the results really delivered.
struct Outcome {
  std::expected<NativeBoxTreeStats, std::string> stats;
  std::vector<BoxResult> candidates;
};

// Mode comes before queue here, but run_native_box_tree takes the queue first. Both are integers,
// so the compiler would not notice a swap.
Outcome run(const BoxProject& project, std::int32_t mode = 0, std::uint64_t queue = 8, std::uint64_t max_containers = 100,
        std::uint64_t max_expansions = 100000, const StopToken& stop = {}) {
  Outcome r;
  r.stats = run_native_box_tree(project, queue, mode, max_containers, max_expansions, stop,
                                [&](BoxResult result) { r.candidates.push_back(std::move(result)); });
  return r;
}

TEST(NativeBoxTree, NoExpansionsMeansNoSearch) {
  // The last argument allows 0 expansions. That is a valid run, so it returns untouched default
  // counters instead of an error.
  const Outcome r = run(order({item("a", {1, 1, 1}, 2)}, {container("c", {5, 5, 5}, 1)}), 0, 8, 10, 0);
  ASSERT_TRUE(r.stats.has_value());
  EXPECT_EQ(*r.stats, NativeBoxTreeStats{});
  EXPECT_TRUE(r.candidates.empty());
}

TEST(NativeBoxTree, AdmissionRefusesInvalidOrdersAndQuantitiesBeyondThirtyTwoBits) {
  // A width of 0 breaks the order itself, and the run hands back the admission text without
  // calling the sink.
  const Outcome invalid = run(order({item("a", {0, 1, 1}, 1)}, {container("c", {5, 5, 5}, 1)}));
  ASSERT_FALSE(invalid.stats.has_value());
  EXPECT_EQ(invalid.stats.error(), "Item a has invalid dimensions, quantity or weight");

  // 2147483648 is 2^31, one more than the largest signed 32-bit value. The order is otherwise
  // valid, so the refusal concerns only the width of the native counters.
  const Outcome many = run(order({item("a", {1, 1, 1}, 1)}, {container("c", {5, 5, 5}, 2147483648ULL)}));
  ASSERT_FALSE(many.stats.has_value());
  EXPECT_EQ(many.stats.error(), "Native quantity exceeds signed 32-bit geometry range");
}

TEST(NativeBoxTree, CompletePackingsBecomeValidatedResults) {
  // The volumes are 4 x 125 + 2 x 250 = 1000, exactly one container of side 10. The second copy
  // leaves room for looser packings, which are valid candidates too.
  const BoxProject p = order({item("a", {5, 5, 5}, 4), item("b", {10, 5, 5}, 2, 20, {O::Xyz, O::Yxz})},
                             {container("c", {10, 10, 10}, 2)}, SupportFullBase{});
  // All six modes must solve the order, since each fills the container in its own way.
  for (std::int32_t mode = 0; mode < 6; ++mode) {
    const Outcome r = run(p, mode);
    ASSERT_TRUE(r.stats.has_value()) << r.stats.error();
    ASSERT_FALSE(r.candidates.empty()) << "mode " << mode;
    EXPECT_EQ(r.stats->candidates, r.candidates.size());
    EXPECT_EQ(r.stats->stop_reason, NativeBoxStopReason::Finished);
    EXPECT_FALSE(r.stats->stopped);
    EXPECT_GT(r.stats->expanded_nodes, 0U);
    EXPECT_GE(r.stats->children, r.stats->expanded_nodes);
    for (const BoxResult& c : r.candidates) {
      EXPECT_EQ(c.algorithm, "native_box_tree");
      EXPECT_TRUE(c.complete);
      EXPECT_TRUE(c.validation.valid);
      EXPECT_EQ(c.metrics.packed_items, 6U);
    }
    // The first candidate delivered is already the tight one; later ones are not held to this.
    EXPECT_EQ(r.candidates.front().containers.size(), 1U) << "the volume fits one container exactly";
  }
}

TEST(NativeBoxTree, NoCandidateWhenEveryPackingNeedsMoreContainers) {
  // Each box fills a container, so three are needed and the order has three. The run's own limit
  // of 2 is what rules the packing out, and finding nothing is still a success.
  const Outcome r = run(order({item("a", {5, 5, 5}, 3)}, {container("c", {5, 5, 5}, 3)}), 0, 8, 2);
  ASSERT_TRUE(r.stats.has_value()) << r.stats.error();
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_EQ(r.stats->candidates, 0U);
}

TEST(NativeBoxTree, EmptyContainerCopiesAreDroppedFromTheLayout) {
  // The small container takes the small box; the large box needs the large
  // container, so the second small copy stays empty and is dropped.
  const BoxProject p = order({item("small", {5, 5, 5}, 1), item("large", {10, 10, 10}, 1)},
                             {container("s", {5, 5, 5}, 2), container("l", {10, 10, 10}, 1)});
  const Outcome r = run(p);
  ASSERT_TRUE(r.stats.has_value()) << r.stats.error();
  ASSERT_FALSE(r.candidates.empty());
  const auto& containers = r.candidates.front().containers;
  // Three copies stand in the sequence s, s, l and the middle one is empty. The copy index counts
  // within a type, so the large container is copy 0 although it was third in line.
  ASSERT_EQ(containers.size(), 2U);
  EXPECT_EQ(containers[0].container_id, "s");
  EXPECT_EQ(containers[0].copy_index, 0U);
  EXPECT_EQ(containers[1].container_id, "l");
  EXPECT_EQ(containers[1].copy_index, 0U);
}

TEST(NativeBoxTree, EntranceAtTheLowEndMirrorsOrigins) {
  struct Case {
    EntranceFace entrance;
    std::uint64_t x, y;
  };
  // The search puts the first box at the origin. An entrance at the low end flips that axis: with
  // XMin, x becomes 30 - 0 - 10 = 20, and with YMin, y becomes 20 - 0 - 10 = 10. XMax already lies
  // opposite the origin and changes nothing.
  for (const Case c : {Case{EntranceFace::XMin, 20, 0}, Case{EntranceFace::XMax, 0, 0}, Case{EntranceFace::YMin, 0, 10}}) {
    const Outcome r = run(order({item("a", {10, 10, 10}, 1)}, {container("c", {30, 20, 10}, 1)}, SupportNone{}, c.entrance), 0);
    ASSERT_TRUE(r.stats.has_value()) << r.stats.error();
    ASSERT_FALSE(r.candidates.empty());
    const Dimensions origin = r.candidates.front().containers[0].placements[0].origin;
    EXPECT_EQ(origin.x, c.x);
    EXPECT_EQ(origin.y, c.y);
  }
}

TEST(NativeBoxTree, SupportCallbackAnswersTheOrdersRuleOnTheBoxesBelow) {
  const BoxProject p = order({item("a", {10, 10, 10}, 2)}, {container("c", {10, 10, 20}, 1)}, SupportFullBase{});
  const StopToken stop;
  // The context only points to the order and the token, so both must outlive it.
  NativeBoxCallbackContext context{&p, &stop, std::nullopt};
  using veltrix_box_native::Placement;
  // The last record is the box being judged and those before it are already in the container. This
  // one stands on the floor at z 0 and needs nothing below.
  const Placement floor[] = {{0, 0, 0, 0, 0, 0, 0}};
  EXPECT_TRUE(native_box_support_check(&context, floor, 1));
  // The same box at z 10 has nothing under it. Below, with a box from z 0 to 10 in front of it in
  // the array, its base is fully carried and the answer turns to true.
  const Placement floating[] = {{0, 0, 10, 0, 0, 0, 0}};
  EXPECT_FALSE(native_box_support_check(&context, floating, 1));
  const Placement stacked[] = {{0, 0, 0, 0, 0, 0, 0}, {0, 0, 10, 0, 0, 0, 0}};
  EXPECT_TRUE(native_box_support_check(&context, stacked, 2));
  // A record that cannot be matched to the order is answered with false, just like a missing
  // support. An empty array is refused too, as it holds no box to judge.
  const Placement malformed[] = {{0, 0, 0, 0, 3, 0, 0}};
  EXPECT_FALSE(native_box_support_check(&context, malformed, 1));
  EXPECT_FALSE(native_box_support_check(&context, floor, 0));

  auto flag = std::make_shared<std::atomic<bool>>(true);
  const StopToken stopped{flag, std::nullopt};
  NativeBoxCallbackContext refusing{&p, &stopped, std::nullopt};
  // This placement was accepted above, so the refusal comes from the stop alone. The context
  // records the reason, which tells the run that the false answer was not about support.
  EXPECT_FALSE(native_box_support_check(&refusing, floor, 1));
  EXPECT_EQ(refusing.observed_stop, NativeBoxStopReason::UserStop);
}

TEST(NativeBoxTree, AUserStopDuringTheSearchEndsItWithoutError) {
  // A wide search over many boxes; another thread sets the stop flag while
  // it runs. The run returns its counters, stopped by the user.
  std::vector<BoxItem> items;
  // Six types with 30 copies each make 180 boxes of mixed sizes; type 2, for example, is 5 x 6 x 5
  // with weight 3.
  for (std::uint64_t i = 0; i < 6; ++i) items.push_back(item("t" + std::to_string(i), {3 + i, 4 + i % 3, 5}, 30, 1 + i));
  const BoxProject p = order(std::move(items), {container("c", {60, 60, 60}, 10)});
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::vector<BoxResult> found;
  std::thread stopper([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag->store(true);
  });
  // A queue of 5000 and a budget of 100000000 expansions keep the search busy well beyond the 50
  // ms wait, so the flag ends it and not the budget.
  const auto stats = run_native_box_tree(p, 5000, 0, 10, 100000000, StopToken{flag, std::nullopt},
                                         [&](BoxResult r) { found.push_back(std::move(r)); });
  // The join has to come before the first ASSERT: a failed one returns from the test, and
  // destroying a thread that is still joinable ends the process.
  stopper.join();
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_TRUE(stats->stopped);
  EXPECT_EQ(stats->stop_reason, NativeBoxStopReason::UserStop);
  // Candidates delivered before the stop stay valid and are counted.
  EXPECT_EQ(stats->candidates, found.size());
  EXPECT_LT(stats->expanded_nodes, 100000000U);
}

TEST(NativeBoxTree, TheStopReasonSeparatesUserStopTimeLimitAndFinish) {
  const BoxProject p = order({item("a", {5, 5, 5}, 4)}, {container("c", {10, 10, 10}, 2)});
  // A deadline one second ago has expired before the search starts, so no waiting is needed; the
  // one an hour ahead is never reached.
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto future = std::chrono::steady_clock::now() + std::chrono::hours(1);
  auto set = std::make_shared<std::atomic<bool>>(true);
  auto clear = std::make_shared<std::atomic<bool>>(false);
  struct Case {
    StopToken stop;
    NativeBoxStopReason reason;
    bool stopped;
  };
  // The last case has both a set flag and an expired deadline: the user's stop takes precedence.
  // The first has both present but neither triggered, and must not be taken for a stop.
  const Case cases[] = {
      {{clear, future}, NativeBoxStopReason::Finished, false},
      {{nullptr, past}, NativeBoxStopReason::TimeLimit, true},
      {{set, std::nullopt}, NativeBoxStopReason::UserStop, true},
      {{set, past}, NativeBoxStopReason::UserStop, true},
  };
  for (const Case& c : cases) {
    const Outcome r = run(p, 0, 8, 10, 100000, c.stop);
    ASSERT_TRUE(r.stats.has_value()) << r.stats.error();
    EXPECT_EQ(r.stats->stop_reason, c.reason);
    EXPECT_EQ(r.stats->stopped, c.stopped);
  }
  // A search that has finished stays finished even when a stop arrives
  // before the run returns: the sink sets the flag on the last candidate of
  // a run that expands everything in one step.
  auto late = std::make_shared<std::atomic<bool>>(false);
  const BoxProject single = order({item("a", {5, 5, 5}, 1)}, {container("c", {5, 5, 5}, 1)});
  // The budget of one expansion covers the root, whose only child completes the order. The sink
  // then sets the flag while the result is being delivered.
  const auto stats = run_native_box_tree(single, 8, 0, 10, 1, StopToken{late, std::nullopt},
                                         [&](BoxResult) { late->store(true); });
  ASSERT_TRUE(stats.has_value()) << stats.error();
  // The two fields answer different questions: stopped tells whether a stop was present at the
  // end, the reason tells what ended the search. Here they differ, so neither can be derived from
  // the other.
  EXPECT_TRUE(stats->stopped);
  EXPECT_EQ(stats->stop_reason, NativeBoxStopReason::Finished);
}

TEST(NativeBoxTree, ALoadOneGramOverTheLimitNeverFailsTheRun) {
  // Two boxes of 500000000 g and 500000001 g exceed a 10^9 g container by
  // one gram (one part in 10^9): they must go to separate containers, and no
  // candidate may fail validation.
  const BoxProject p = order({item("a", {5, 5, 5}, 1, 500000000), item("b", {5, 5, 5}, 1, 500000001)},
                             {container("c", {10, 10, 10}, 2, 1000000000)});
  // By size both boxes would fit one container easily, so only the load of 1000000001 against
  // 1000000000 forces the second one. Every mode has to see that difference of one.
  for (std::int32_t mode = 0; mode < 6; ++mode) {
    const Outcome r = run(p, mode);
    ASSERT_TRUE(r.stats.has_value()) << r.stats.error();
    ASSERT_FALSE(r.candidates.empty());
    for (const BoxResult& c : r.candidates) {
      EXPECT_TRUE(c.validation.valid);
      EXPECT_EQ(c.containers.size(), 2U);
    }
  }
}

// Current virtual size of this process in bytes.
std::uint64_t virtual_size() {
  // The first number in statm is the total size of the address space in pages, the quantity that
  // RLIMIT_AS limits.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(NativeBoxTreeDeathTest, RunningOutOfMemoryFailsTheRunNotTheProcess) {
  // In this style the child runs the test program anew instead of continuing from a bare fork,
  // which matters because earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process whose address space is capped a little above its
  // current size, a wide search over many boxes cannot get its memory: the
  // run must return the out-of-memory text and the process go on.
  const auto body = [] {
    std::vector<BoxItem> items;
    // Twelve types with 400 copies are 4800 boxes, each with six orientations, so every expansion
    // yields many children to store.
    for (std::uint64_t i = 0; i < 12; ++i) items.push_back(item("t" + std::to_string(i), {3U + i % 4U, 4U + i % 3U, 2U + i % 5U}, 400, 1, {O::Xyz, O::Yxz, O::Zyx, O::Yzx, O::Xzy, O::Zxy}));
    const BoxProject p = order(std::move(items), {container("c", {200, 200, 200}, 10)});
    // The allowance is 48 MiB above what is mapped now. The limit is set after the order is built,
    // so the shortage hits the search and not the setup.
    const rlimit limit{virtual_size() + (48ULL << 20), RLIM_INFINITY};
    // Exit code 2 means that the limit could not be set, 1 that the run gave another result, 0
    // that the expected text came back.
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    // A queue of 100000000 drops practically nothing, so memory grows with every level until an
    // allocation fails.
    const auto stats = run_native_box_tree(p, 100000000, 0, 100, 100000000, StopToken{}, [](BoxResult) {});
    // _Exit leaves without running destructors or exit handlers, so the code reported depends only
    // on the comparison.
    std::_Exit(!stats.has_value() && stats.error() == "Native box search ran out of memory" ? 0 : 1);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

// xorshift64* draws for the generated orders.
struct Draws {
  // The state must not be 0: shifting and xoring zero gives zero forever.
  std::uint64_t x;
  std::uint64_t next() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    // The product is only returned and never stored, so the state itself advances by the three
    // shifts alone.
    return x * 0x2545f4914f6cdd1dULL;
  }
  // Both ends are included: in(5, 40) is 5 plus a remainder from 0 to 35. hi must not be below lo.
  std::uint64_t in(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

TEST(NativeBoxTree, EveryCandidateOfGeneratedOrdersPassesTheIndependentValidator) {
  const O all[] = {O::Xyz, O::Yxz, O::Zyx, O::Yzx, O::Xzy, O::Zxy};
  const SupportPolicy supports[] = {SupportFullBase{}, SupportNone{}, SupportPartialBase{60}};
  const std::optional<EntranceFace> entrances[] = {std::nullopt, EntranceFace::XMin, EntranceFace::YMin, EntranceFace::XMax};
  // The fixed start value repeats the orders from run to run, so the number in a failure message
  // leads back to its order. An added draw shifts everything generated after it.
  Draws draws{0x9e3779b97f4a7c15ULL};
  std::uint64_t total_candidates = 0;
  for (int n = 0; n < 24; ++n) {
    std::vector<BoxItem> items;
    const std::uint64_t types = draws.in(1, 4);
    for (std::uint64_t t = 0; t < types; ++t) {
      std::vector<O> orientations;
      for (const O o : all) {
        // Each orientation is kept with a chance of one in three. Often none is left, and since a
        // box needs at least one, the next line then draws a single one.
        if (draws.in(0, 2) == 0) orientations.push_back(o);
      }
      if (orientations.empty()) orientations.push_back(all[draws.in(0, 5)]);
      items.push_back(item("i" + std::to_string(t), {draws.in(5, 40), draws.in(5, 40), draws.in(5, 40)}, draws.in(1, 6),
                           draws.in(0, 300), orientations));
    }
    // No side exceeds 40 and the shortest side of the large container is 45, so every box fits in
    // any orientation; its load limit of at least 800 also exceeds the heaviest box, 300. An order
    // can thus be hard, but no single box is impossible.
    std::vector<ContainerType> containers = {container("big", {60, 50, 45}, 6, draws.in(800, 3000))};
    if (draws.in(0, 1) == 1) containers.push_back(container("small", {40, 40, 40}, 3, 1000000));
    // Support, entrance and mode repeat with periods 3, 4 and 6, so the 24 orders run through 12
    // combinations twice.
    const BoxProject p = order(std::move(items), std::move(containers), supports[n % 3], entrances[n % 4]);
    const std::int32_t mode = static_cast<std::int32_t>(n % 6);
    // The small queue and budget keep the test short, and an order may end without a candidate.
    // That is why only the total over all orders is required to be positive.
    const Outcome r = run(p, mode, 16, 8, 4000);
    ASSERT_TRUE(r.stats.has_value()) << "order " << n << ": " << r.stats.error();
    for (const BoxResult& c : r.candidates) {
      // The result carries a verdict from the run already; it is checked again from the order and
      // the layout, so a wrong verdict would be noticed.
      const ValidationReport check = validate_box_result(p, c, true);
      EXPECT_TRUE(check.valid) << "order " << n << ": " << (check.errors.empty() ? "" : check.errors[0]);
    }
    total_candidates += r.candidates.size();
  }
  EXPECT_GT(total_candidates, 0U);
}

}  // namespace
}  // namespace nesting

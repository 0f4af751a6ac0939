// The flat native interface: creation failures as last-error texts, the
// rotation mask, context mixing, taking and exporting states, the insertion
// callback's records, and the per-thread last error.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "packing_box_native/native_box_api.hpp"

namespace veltrix_box_native {
namespace {

// Each callback call adds one entry to seen, and answer is what the callback returns, so a test
// can switch from accepting to refusing between two searches.
struct Calls {
  std::vector<std::vector<Placement>> seen;
  bool answer = true;
};

// user_data has to be the Calls object given when the root was created. The records are copied
// out, so the test does not depend on how long the caller's array lives.
bool record_calls(void* user_data, const Placement* placements, std::size_t count) {
  auto& calls = *static_cast<Calls*>(user_data);
  calls.seen.emplace_back(placements, placements + count);
  return calls.answer;
}

// The default mask has only bit 0 set, which leaves a box in rotation 0.
NativeBoxItem item(std::int64_t x, std::int64_t y, std::int64_t z, std::int32_t copies, std::uint32_t mask = 1) {
  return NativeBoxItem{x, y, z, 0, copies, mask};
}
// The parameters put copies before cost, while the record stores cost before copies. A call that
// sets the cost must therefore give the copies too, as in bin(5, 5, 5, 1, 0) for cost 0.
NativeBoxBin bin(std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t copies = 1, std::int64_t cost = 100) {
  return NativeBoxBin{x, y, z, 1000, cost, copies};
}

// Owns every handle passed to keep and frees it when the test ends, also after a failed assertion.
// A handle must not be freed by hand as well. Null may be kept, because both free functions accept
// it.
struct Handles {
  std::vector<NativeBoxState*> states;
  std::vector<NativeBoxChildren*> sets;
  ~Handles() {
    for (auto* s : states) free_native_box_result(s);
    for (auto* s : sets) free_box_children(s);
  }
  // emplace_back returns the new element, so keep can wrap a call and still hand on its result.
  NativeBoxState* keep(NativeBoxState* s) { return states.emplace_back(s); }
  NativeBoxChildren* keep(NativeBoxChildren* s) { return sets.emplace_back(s); }
};

TEST(NativeBoxApi, InvalidRecordsReturnNullWithTheBuilderMessage) {
  struct Case {
    NativeBoxItem item;
    NativeBoxBin bin;
    // Only the end of the message is compared; what stands before it is left open.
    std::string expected_end;
  };
  const Case cases[] = {
      {item(1, 1, 1, 0), bin(5, 5, 5), ": item 'copies' must be > 0 (or == -1); copies: 0."},
      {item(1, -3, 1, 1), bin(5, 5, 5), ": item 'y' must be > 0; y: -3."},
      {item(1, 1, 1, 1), bin(5, 5, 0), ": bin 'z' must be > 0; z: 0."},
      {item(1, 1, 1, 1), bin(5, 5, 5, 1, 0), ": bin 'cost' must be > 0 (or == -1); cost: 0.000000."},
  };
  for (const Case& c : cases) {
    // Creation reports failure by a null handle, and the text is then read separately. Each case
    // has exactly one bad value, so the message can only come from that one.
    EXPECT_EQ(create_box_root_state(&c.item, 1, &c.bin, 1, 0, nullptr, nullptr), nullptr);
    const std::string error = box_native_last_error();
    // The sizes are unsigned: a shorter message would make the subtraction below wrap around, so
    // the length is asserted first.
    ASSERT_GE(error.size(), c.expected_end.size());
    EXPECT_EQ(error.substr(error.size() - c.expected_end.size()), c.expected_end);
  }
}

TEST(NativeBoxApi, AMaskWithoutKnownRotationsAllowsRotationZeroOnly) {
  Handles h;
  // Bit 7 lies past the rotations 0 to 5. The box has three different sides and fits the bin in
  // every rotation, so any further rotation allowed by mistake would show up as a second child.
  const NativeBoxItem items[] = {item(1, 2, 3, 1, 1U << 7)};
  const NativeBoxBin bins[] = {bin(5, 5, 5)};
  NativeBoxState* root = h.keep(create_box_root_state(items, 1, bins, 1, 2, nullptr, nullptr));
  ASSERT_NE(root, nullptr);
  std::uint64_t counter = 0;
  // Parents are passed as an array with its length; for one parent the address of its handle is
  // enough. The two tens are the queue size and the bin limit, both too large to drop anything
  // here.
  NativeBoxChildren* set = h.keep(run_box_frontier_search(&root, 1, 10, 10, &counter));
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(box_children_count(set), 1U);
  EXPECT_EQ(counter, 1U);
  NativeBoxState* c = h.keep(take_box_child(set, 0));
  Placement out[1] = {};
  ASSERT_EQ(export_box_state(c, out, 1), 0);
  EXPECT_EQ(out[0].rotation, 0);
  EXPECT_EQ(out[0].bin_pos, 0);
  EXPECT_EQ(out[0].item_type_id, 0);
}

TEST(NativeBoxApi, StatesOfTwoContextsCannotBeExpandedTogether) {
  Handles h;
  const NativeBoxItem items[] = {item(1, 1, 1, 1)};
  const NativeBoxBin bins[] = {bin(5, 5, 5)};
  // Equal input does not make equal contexts: each call that creates a root starts its own, and
  // states descend from exactly one.
  NativeBoxState* states[] = {h.keep(create_box_root_state(items, 1, bins, 1, 0, nullptr, nullptr)),
                              h.keep(create_box_root_state(items, 1, bins, 1, 0, nullptr, nullptr))};
  std::uint64_t counter = 0;
  EXPECT_EQ(run_box_frontier_search(states, 2, 10, 10, &counter), nullptr);
  EXPECT_STREQ(box_native_last_error(), "Mixed native contexts");
}

TEST(NativeBoxApi, TakingAndExportingStates) {
  Handles h;
  const NativeBoxItem items[] = {item(2, 2, 2, 2)};
  // The bin holds two cubes of side 2 stacked exactly, so each step has one possible child and the
  // results can be checked by index.
  const NativeBoxBin bins[] = {bin(2, 2, 4)};
  NativeBoxState* root = h.keep(create_box_root_state(items, 1, bins, 1, 0, nullptr, nullptr));
  Placement buffer[2] = {};
  // Export returns 0 for success, not a number of boxes. A root has no boxes, so even a capacity
  // of 0 is enough.
  EXPECT_EQ(export_box_state(root, buffer, 0), 0);
  EXPECT_EQ(box_state_item_count(root), 0);

  std::uint64_t counter = 0;
  NativeBoxChildren* first = h.keep(run_box_frontier_search(&root, 1, 10, 10, &counter));
  ASSERT_EQ(box_children_count(first), 1U);
  // The set has one child, so index 1 is just past the end. It yields null and an error text
  // instead of a handle.
  EXPECT_EQ(take_box_child(first, 1), nullptr);
  EXPECT_NE(std::string(box_native_last_error()), "");
  // Taking moves the child out of the set, so it is freed on its own and not together with the
  // set.
  NativeBoxState* one = h.keep(take_box_child(first, 0));
  EXPECT_EQ(take_box_child(first, 0), nullptr) << "a slot is taken once";
  NativeBoxChildren* second = h.keep(run_box_frontier_search(&one, 1, 10, 10, &counter));
  NativeBoxState* two = h.keep(take_box_child(second, 0));
  ASSERT_EQ(box_state_item_count(two), 2);

  // Any write to the small buffer would overwrite the -7. Two boxes do not fit a capacity of 1,
  // and the call must fail before it copies the first of them.
  const Placement sentinel{-7, -7, -7, -7, -7, -7, 0};
  Placement small[1] = {sentinel};
  EXPECT_EQ(export_box_state(two, small, 1), -1);
  EXPECT_STREQ(box_native_last_error(), "Small native export buffer");
  EXPECT_EQ(small[0].x, -7);
  ASSERT_EQ(export_box_state(two, buffer, 2), 0);
  // Mode 0 stacks along Z: placement order, container axes.
  EXPECT_EQ((std::vector<std::int64_t>{buffer[0].x, buffer[0].y, buffer[0].z}), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ((std::vector<std::int64_t>{buffer[1].x, buffer[1].y, buffer[1].z}), (std::vector<std::int64_t>{0, 0, 2}));
  // Freeing null does nothing, which lets cleanup code run after a failed call without a check.
  free_box_children(nullptr);
  free_native_box_result(nullptr);
}

TEST(NativeBoxApi, CallbackGetsTheBoxesOfTheBinOnlyAboveTheFloor) {
  Handles h;
  Calls calls;
  const NativeBoxItem items[] = {item(2, 2, 2, 2)};
  const NativeBoxBin bins[] = {bin(2, 2, 4)};
  // The callback and its data are given once, for the root. The second search below starts from a
  // child and still reaches the same callback.
  NativeBoxState* root = h.keep(create_box_root_state(items, 1, bins, 1, 0, &record_calls, &calls));
  std::uint64_t counter = 0;
  NativeBoxChildren* first = h.keep(run_box_frontier_search(&root, 1, 10, 10, &counter));
  // The bin is empty at this step, so the only insertion is reported with the candidate alone.
  ASSERT_EQ(calls.seen.size(), 1U);
  EXPECT_EQ(calls.seen[0].size(), 1U);
  NativeBoxState* one = h.keep(take_box_child(first, 0));
  h.keep(run_box_frontier_search(&one, 1, 10, 10, &counter));
  ASSERT_EQ(calls.seen.size(), 2U);
  ASSERT_EQ(calls.seen[1].size(), 2U);
  EXPECT_EQ(calls.seen[1][0].z, 0) << "the box already in the bin comes first";
  EXPECT_EQ(calls.seen[1][1].z, 2) << "the candidate comes last";
  EXPECT_EQ(box_rejected_insertions(one), 0U);

  // A refusing callback leaves no child and counts the refusal.
  calls.answer = false;
  // Expanding does not use up a state, so the same parent is searched again. Its one insertion is
  // refused this time, which leaves an empty set rather than null: a refusal is not an error.
  NativeBoxChildren* none = h.keep(run_box_frontier_search(&one, 1, 10, 10, &counter));
  EXPECT_EQ(box_children_count(none), 0U);
  EXPECT_EQ(box_rejected_insertions(one), 1U);
}

TEST(NativeBoxApi, TheLastErrorIsKeptPerThread) {
  std::uint64_t counter = 0;
  const NativeBoxItem items[] = {item(1, 1, 1, 1)};
  const NativeBoxBin bins[] = {bin(5, 5, 5)};
  NativeBoxState* a = create_box_root_state(items, 1, bins, 1, 0, nullptr, nullptr);
  NativeBoxState* b = create_box_root_state(items, 1, bins, 1, 0, nullptr, nullptr);
  NativeBoxState* mixed[] = {a, b};
  // The failure puts a text into this thread's last error, which the other thread must neither see
  // nor change.
  ASSERT_EQ(run_box_frontier_search(mixed, 2, 1, 1, &counter), nullptr);
  std::string other;
  // The new thread reads first, to show that it starts with an empty text, and then causes a
  // failure of its own with a box of width 0. The join comes before other is read, so capturing by
  // reference is enough.
  std::thread([&] {
    other = box_native_last_error();
    const NativeBoxItem bad = item(0, 1, 1, 1);
    (void)create_box_root_state(&bad, 1, bins, 1, 0, nullptr, nullptr);
  }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(box_native_last_error(), "Mixed native contexts");
  free_native_box_result(a);
  free_native_box_result(b);
}

}  // namespace
}  // namespace veltrix_box_native

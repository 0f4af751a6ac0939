// The flat, handle-based interface of the native box tree search: plain
// fixed-layout records in, opaque handles out, explicit frees, and a per-thread
// last-error text. No exception and no native object crosses it: every entry
// that can fail catches everything, keeps the text as the calling thread's
// last error and returns null (or -1 for the export).
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrix_box_native {

// One box type, in item type order (40 bytes).
struct NativeBoxItem {
  std::int64_t x;
  std::int64_t y;
  std::int64_t z;
  std::int64_t weight;          // grams per copy
  std::int32_t copies;
  std::uint32_t rotation_mask;  // bit r (0..5) set: rotation r allowed
};
static_assert(sizeof(NativeBoxItem) == 40);

// One container type, in container type order (48 bytes).
struct NativeBoxBin {
  std::int64_t x;
  std::int64_t y;
  std::int64_t z;
  std::int64_t maximum_weight;  // grams
  std::int64_t cost;            // millionths
  std::int64_t copies;          // the low 32 bits are read as a signed count
};
static_assert(sizeof(NativeBoxBin) == 48);

// One placed box in the container's own axes (40 bytes); distinct from the
// placement records of the result documents.
struct Placement {
  std::int64_t x;
  std::int64_t y;
  std::int64_t z;
  std::int32_t bin_pos;  // index into the bins expanded copy by copy
  std::int32_t item_type_id;
  std::int32_t rotation;  // 0..5 = xyz, yxz, zyx, yzx, xzy, zxy
  std::int32_t reserved;
};
static_assert(sizeof(Placement) == 40);

// Asked once per geometrically possible insertion: the boxes already in the
// candidate's bin (newest first, only when the candidate is above the floor),
// then the candidate itself last. Returning false refuses the insertion.
using NativeBoxInsertionCallback = bool (*)(void* user_data, const Placement* placements, std::size_t count);

struct NativeBoxState;     // a context and one node of its search
struct NativeBoxChildren;  // a context and the children of one frontier step

// Search modes 0..5: guide = mode % 2; new bins pack along Z (0, 1), X (2, 3)
// or Y (4, 5).
extern "C" {
NativeBoxState* create_box_root_state(const NativeBoxItem* items, std::size_t item_count, const NativeBoxBin* bins,
                                      std::size_t bin_count, std::int32_t mode, NativeBoxInsertionCallback callback,
                                      void* user_data);
NativeBoxChildren* run_box_frontier_search(NativeBoxState* const* states, std::size_t state_count, std::uint64_t queue_size,
                                           std::int32_t max_bins, std::uint64_t* children_counter);
std::uint64_t box_children_count(const NativeBoxChildren* set);
NativeBoxState* take_box_child(NativeBoxChildren* set, std::uint64_t index);
std::int64_t box_state_item_count(const NativeBoxState* state);
std::uint64_t box_rejected_insertions(const NativeBoxState* state);
int export_box_state(const NativeBoxState* state, Placement* buffer, std::size_t capacity);
void free_box_children(NativeBoxChildren* set);
void free_native_box_result(NativeBoxState* state);
const char* box_native_last_error();
}

// Last-error text stored when an entry runs out of memory.
inline constexpr const char* kNativeBoxOutOfMemory = "Native box search ran out of memory";

}  // namespace veltrix_box_native

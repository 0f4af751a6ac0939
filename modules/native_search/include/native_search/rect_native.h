/* The flat interface of the native rectangle searches: plain functions,
 * fixed-layout records and opaque handles, so that the solver side never
 * touches the search kit's objects.
 *
 * Conventions of every entry:
 * - No exception leaves an entry. A failure stores its text in the calling
 *   thread's error text (rect_native_last_error) and returns the entry's
 *   failure value: null for handles and results, -1 for copy entries, 0 for
 *   classify_leftovers_portfolio. Success never clears the error text.
 * - Handles belong to the native layer and are released only by the matching
 *   free entry; free entries accept null.
 * - Long searches take a stop callback with its context (null: never stop);
 *   it may be called from several threads at once.
 * - Searches on one instance handle hold its mutex for their whole run.
 * - Results are read through count and copy calls; copy calls check the
 *   caller's capacity.
 * - Searches recycle their memory: the skyline search's nodes and their
 *   buffers come from a pool of blocks kept for that search, and every
 *   beam's layers and history table keep their storage from layer to layer.
 *   A search's memory therefore stays at its peak until it ends; results do
 *   not depend on it.
 * Records are little-endian wire formats: field order, widths and offsets are
 * binding. Lengths are signed 64-bit in the caller's unit, never scaled. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*native_stop_fn)(void* context);

/* One item type. fixed_orientation 0: may be turned by 90 degrees. */
typedef struct NativeRectItem {
  int64_t width;
  int64_t height;
  int32_t copies;
  int32_t fixed_orientation;
  double profit;
} NativeRectItem;

/* A defect of the single bin; x, y: lower-left corner. */
typedef struct NativeRectDefect {
  int64_t x;
  int64_t y;
  int64_t width;
  int64_t height;
} NativeRectDefect;

/* A defect of bin `bin` of a multi-bin instance. */
typedef struct NativeRectBinDefect {
  int32_t bin;
  int32_t padding;
  int64_t x;
  int64_t y;
  int64_t width;
  int64_t height;
} NativeRectBinDefect;

/* strategy 1: maximal-spaces search; 2: one skyline search; other: automatic. */
typedef struct KpSearchRequest {
  int32_t strategy;
  int32_t direction;
  uint32_t guide;
  uint32_t padding;
  uint64_t queue_size;
  uint64_t maximal_spaces_queue_size;
  uint64_t node_limit; /* 0: none */
  int32_t width_schedule;
  int32_t padding2;
  uint64_t block_limit;
} KpSearchRequest;

typedef struct KpSearchStats {
  uint64_t nodes_expanded;
  uint64_t requested_width;
  uint64_t largest_width;
  uint64_t largest_completed_width;
  int32_t strategy;
  int32_t direction;
  uint32_t guide;
  uint32_t placement_count;
  uint32_t status; /* 3 stopped, 2 node budget, 1 complete, 0 */
  uint32_t mode_mask;
  uint32_t direction_mask;
  uint32_t guide_mask;
  uint64_t block_library_size;
} KpSearchStats;

/* bin: the running bin position, or the bin type index on multi-bin handles. */
typedef struct NativeRectPlacement {
  uint32_t bin;
  int32_t item_type;
  int64_t x;
  int64_t y;
  uint32_t rotated;
  uint32_t reserved;
} NativeRectPlacement;

typedef struct SskSolveStats {
  uint64_t searches;
  uint64_t nodes_expanded;
  uint64_t iterations;
  uint64_t largest_width;
  uint64_t largest_completed_width;
  uint32_t status;
  uint32_t mode_mask;
  uint32_t direction_mask;
  uint32_t guide_mask;
  uint32_t placement_count;
  uint32_t bin_count;
  uint32_t feedback_state;
  uint32_t feedback_placement_count;
  uint64_t block_library_total;
  uint64_t opening_request_uses;
} SskSolveStats;

typedef struct NativeRectInstance NativeRectInstance;
typedef struct NativeRectResult NativeRectResult;

const char* rect_native_last_error(void);

NativeRectInstance* create_one_sheet_instance(int64_t bin_width, int64_t bin_height, const NativeRectItem* items,
                                              uint64_t item_count, uint32_t objective, int32_t bin_copies);
NativeRectInstance* create_defected_instance(int64_t bin_width, int64_t bin_height, const NativeRectItem* items,
                                             uint64_t item_count, const NativeRectDefect* defects,
                                             uint64_t defect_count);
NativeRectInstance* create_multi_bin_defected_instance(int64_t bin_width, int64_t bin_height, uint32_t bin_count,
                                                       const NativeRectItem* items, uint64_t item_count,
                                                       const NativeRectBinDefect* defects, uint64_t defect_count);
uint32_t classify_leftovers_portfolio(const NativeRectInstance* instance);
void free_native_instance(NativeRectInstance* instance);

NativeRectResult* run_knapsack_search(NativeRectInstance* instance, native_stop_fn stop, void* stop_context,
                                      KpSearchStats* stats, KpSearchRequest request);
NativeRectResult* run_fixed_prefix_search(NativeRectInstance* instance, const NativeRectPlacement* placements,
                                          uint64_t count, native_stop_fn stop, void* stop_context,
                                          KpSearchStats* stats, KpSearchRequest request);
/* Sequential value correction over `sheet_copies` sheets. Once a pass has
 * placed every item on n sheets, later passes may use at most n - 1 sheets
 * (the items they leave out rise in price), and the run ends when the best
 * layout reaches the area bound (kit header value_correction.hpp, step 7).
 * Limited passes whose sheets have nearly exactly the room their pieces
 * need (at most 1% to spare) use the kit's tight packer (tight_fill.hpp,
 * polling the stop callback): a sheet whose pattern wastes more than the
 * pass can spare is filled by it (at most 50,000 nodes, step 3a), and a pass
 * that leaves items out has its (at most three) sheets of most free area
 * that together have room for them packed again with them (at most 200,000
 * nodes); when that succeeds the layout is complete on n - 1 sheets (step
 * 8). The request's
 * node limit does not count the packer's nodes. */
NativeRectResult* rp_ssk_solve(int64_t sheet_width, int64_t sheet_height, int32_t sheet_copies,
                               const NativeRectItem* items, uint64_t item_count, int32_t seed_prices,
                               KpSearchRequest request, uint64_t max_iterations, KpSearchRequest opening_request,
                               uint64_t opening_searches, native_stop_fn stop, void* stop_context,
                               SskSolveStats* stats);

/* Every item copy packed into at most `sheet_copies` sheets by the kit's
 * tight packer (tight_fill.hpp), the sheets' free area the only waste
 * allowed: at most `restarts` runs of at most `node_limit` nodes each (the
 * packer's search is complete but heavy-tailed, so short runs from other
 * first branches find far more packings than one long run). Even runs sweep
 * the sheet along y, odd runs the transposed sheet; runs from the third on
 * try the shapes in a seeded near-area order. The first run that packs
 * every copy gives the pattern (bin: the running sheet position); when none
 * does, or the stop callback held (it is asked before every batch of runs
 * and by the packer's work within one), the pattern is empty. Up to
 * `threads` runs go at once (0 or 1: one after another); the pattern is the
 * same either way, and does not depend on the time taken unless the
 * callback stops the search. */
NativeRectResult* rp_tight_pack(int64_t sheet_width, int64_t sheet_height, int32_t sheet_copies,
                                const NativeRectItem* items, uint64_t item_count, uint64_t node_limit,
                                uint64_t restarts, uint32_t threads, native_stop_fn stop, void* stop_context);

/* Every item copy packed into at most `sheet_copies` sheets by the kit's
 * overlap-repairing packer (overlap_pack.hpp): from a first fit, one sheet
 * fewer at a time, a guided local search pushes out the overlap of parts
 * put on the other sheets. At most `restarts` runs (seeds 1, 2, ...) of at
 * most `move_limit` moves each; the first run that packs every copy gives
 * the pattern (bin: the running sheet position); when none does, or the
 * stop callback held (asked before every batch of runs and every few
 * hundred moves within one), the pattern is empty. Up to `threads` runs go
 * at once (0 or 1: one after another); the pattern is the same either way,
 * and does not depend on the time taken unless the callback stops the
 * search. */
NativeRectResult* rp_overlap_pack(int64_t sheet_width, int64_t sheet_height, int32_t sheet_copies,
                                  const NativeRectItem* items, uint64_t item_count, uint64_t move_limit,
                                  uint64_t restarts, uint32_t threads, native_stop_fn stop, void* stop_context);

uint64_t pattern_set_count(const NativeRectResult* result);
int32_t copy_pattern_set(const NativeRectResult* result, NativeRectPlacement* buffer, uint64_t capacity);
uint64_t candidate_set_count(const NativeRectResult* result);
uint64_t candidate_set_item_count(const NativeRectResult* result, uint64_t index);
int32_t copy_candidate_set_item(const NativeRectResult* result, uint64_t index, NativeRectPlacement* buffer,
                                uint64_t capacity);
int32_t copy_svc_feedback(const NativeRectResult* result, double* prices, uint64_t price_count,
                          NativeRectPlacement* placements, uint64_t placement_count);
void free_pattern_set(NativeRectResult* result);

#ifdef __cplusplus
}
#endif

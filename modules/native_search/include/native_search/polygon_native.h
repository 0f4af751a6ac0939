/* The flat interface of the native polygon searches: contexts built from a
 * polygon instance document, immutable search states handed out as opaque
 * handles, child sets, and the searches that expand states into children or
 * complete layouts.
 *
 * Conventions (as for the rectangle entries of rect_native.h, with the
 * polygon unit's own error text):
 * - No exception leaves an entry. A failure stores its text in the calling
 *   thread's polygon error text (polygon_native_last_error; the rectangle
 *   unit keeps its own) and returns null, -1, or 0 for
 *   classify_polygon_portfolio. Success never clears the text. A failure
 *   that carries no text stores "unknown native polygon exception".
 * - Every returned handle is new and is released by its free entry; free
 *   entries accept null. A context lives as long as any context handle,
 *   state or child set made from it: freeing the context handle first is
 *   allowed, and states may be used and freed on any thread (their
 *   reference counts are atomic). A child set must not be used by two
 *   threads at once.
 * - Each context has one mutex, held by the entries that use its search
 *   schemes (root, guide change, export, the searches); summaries, prefixes,
 *   traces and child access take no lock.
 * - Geometry mode: a number 0..31; mode >> 3 is the guide (0..3), mode & 7
 *   the direction (bit 0 swaps the axes, bit 1 negates x, bit 2 negates y).
 * - Stop callbacks may be called from several threads at once.
 * Records are little-endian wire formats: field order, widths and offsets are
 * binding. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "native_search/rect_native.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One placed item. bin: the bin's position in the exported solution (one
 * number per bin entry) or, in patterns, one number per bin copy. x, y: the
 * translation of the item's turned ring origin in the bin's usable frame;
 * angle: whole degrees as the instance lists them. */
typedef struct NativePolygonPlacement {
  uint32_t bin;
  int32_t item_type;
  double x;
  double y;
  double angle;
  uint32_t mirror;
  uint32_t padding; /* never written */
} NativePolygonPlacement;

/* inserted_item_type: the lowest item type whose placed count differs from
 * the parent's, all bits set for a root. variant: the placed variant's
 * index, all bits set for a root. x, y: the last insertion point in the
 * search frame. */
typedef struct NativePolygonSummary {
  uint32_t placed_items;
  uint32_t bins;
  uint32_t inserted_item_type;
  uint32_t variant;
  uint8_t reserved[16];
  double x;
  double y;
} NativePolygonSummary;

/* queue_size 1..2^31-1; node_budget 0 (none) or more; iteration_limit
 * 1..2^31-1; approximation_ratio finite in [0, 0.2]. */
typedef struct IpSearchRequest {
  int64_t queue_size;
  int64_t node_budget;
  int64_t iteration_limit;
  double approximation_ratio;
} IpSearchRequest;

/* stop_state: 0 not stopped, 1 node budget exhausted, 2 the stop callback
 * asked to stop. */
typedef struct IpSearchStats {
  uint64_t nodes_expanded;
  uint64_t width_started;
  uint64_t width_completed;
  uint64_t tree_searches;
  uint64_t svc_iterations;
  int32_t stop_state;
  uint32_t direction_mask;
  uint32_t guide_mask;
  int32_t best_bins;
} IpSearchStats;

typedef struct NativePolygonContext NativePolygonContext;
typedef struct IState IState;
typedef struct IChildSet IChildSet;
typedef struct IPatternBatch IPatternBatch;

const char* polygon_native_last_error(void);

/* Contexts and states. */
NativePolygonContext* create_polygon_context(const char* text, uint64_t length, double approximation_ratio);
void free_polygon_context(NativePolygonContext* context);
/* 1 for at most one bin position; else (ratio > 16 ? 2 : 4) + (mean copies
 * <= ratio ? 1 : 0), ratio = largest bin area / mean item area; 0 on failure. */
uint32_t classify_polygon_portfolio(const NativePolygonContext* context);
IState* polygon_root_state(NativePolygonContext* context, uint32_t mode);
IState* polygon_state_with_guide(const IState* state, uint32_t guide);
IState* polygon_state_prefix(const IState* state, int32_t depth);
void polygon_state_summary(NativePolygonSummary* summary, const IState* state);
int32_t export_polygon_trace(const IState* state, NativePolygonSummary* records, uint64_t capacity);
int32_t export_polygon_state(const IState* state, NativePolygonPlacement* records, uint64_t capacity);
void free_polygon_state(IState* state);

/* Child sets. */
uint64_t polygon_children_count(const IChildSet* children);
IState* take_polygon_child(IChildSet* children, uint64_t index);
void free_polygon_children(IChildSet* children);

/* One layer of the frontier: every child of every state, those within the
 * bin limit, the best `width` open ones in order, then every complete one. */
IChildSet* run_polygon_frontier_search(IState* const* states, uint64_t count, int32_t bin_limit, uint64_t width);

/* Completions of one state by one beam pass: up to max_children (1..256)
 * complete layouts within max_bins bins. */
IChildSet* run_polygon_candidate_search(const IState* state, IpSearchRequest request, int32_t max_bins,
                                        native_stop_fn stop, void* stop_context, IpSearchStats* stats,
                                        uint64_t max_children);

/* Sequential value correction over the context's instance: up to
 * max_patterns (1..256) layouts and the last prices. price_count 0 starts
 * from the default prices; otherwise exactly one finite positive price per
 * item type. */
IPatternBatch* run_polygon_sequential_search(NativePolygonContext* context, IpSearchRequest request,
                                             native_stop_fn stop, void* stop_context, IpSearchStats* stats,
                                             uint64_t max_patterns, const double* initial_prices,
                                             uint64_t price_count);

/* Pattern batches: no lock, no error text; indices below the pattern count. */
uint64_t polygon_batch_price_count(const IPatternBatch* batch);
void copy_polygon_batch_prices(const IPatternBatch* batch, double* prices);
uint8_t polygon_batch_prices_complete(const IPatternBatch* batch);
uint64_t polygon_batch_pattern_count(const IPatternBatch* batch);
uint64_t polygon_pattern_placement_count(const IPatternBatch* batch, uint64_t index);
int32_t polygon_pattern_bin_count(const IPatternBatch* batch, uint64_t index);
void copy_polygon_pattern(const IPatternBatch* batch, uint64_t index, NativePolygonPlacement* records);
void free_polygon_batch(IPatternBatch* batch);

#ifdef __cplusplus
}
#endif

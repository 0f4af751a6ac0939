// The wire layout of the flat interface's records, checked at compile time.
#include <cstddef>

#include "native_search/rect_native.h"

// Compilation stops as soon as a record of the flat interface changes its total size or one of the
// checked fields moves. Nothing here runs; including the two public headers is enough for the
// asserts to be evaluated. Code that reads these records by byte offset depends on the same
// numbers, so editing one here means changing the binary interface on both sides.
static_assert(sizeof(NativeRectItem) == 32 && offsetof(NativeRectItem, profit) == 24);
static_assert(sizeof(NativeRectDefect) == 32);
static_assert(sizeof(NativeRectBinDefect) == 40 && offsetof(NativeRectBinDefect, x) == 8);
static_assert(sizeof(KpSearchRequest) == 56 && offsetof(KpSearchRequest, queue_size) == 16 &&
              offsetof(KpSearchRequest, width_schedule) == 40 && offsetof(KpSearchRequest, block_limit) == 48);
static_assert(sizeof(KpSearchStats) == 72 && offsetof(KpSearchStats, strategy) == 32 &&
              offsetof(KpSearchStats, block_library_size) == 64);
static_assert(sizeof(NativeRectPlacement) == 32 && offsetof(NativeRectPlacement, rotated) == 24);
static_assert(sizeof(SskSolveStats) == 88 && offsetof(SskSolveStats, status) == 40 &&
              offsetof(SskSolveStats, block_library_total) == 72 && offsetof(SskSolveStats, opening_request_uses) == 80);

#include "native_search/polygon_native.h"

static_assert(sizeof(NativePolygonPlacement) == 40 && offsetof(NativePolygonPlacement, x) == 8 &&
              offsetof(NativePolygonPlacement, angle) == 24 && offsetof(NativePolygonPlacement, mirror) == 32);
static_assert(sizeof(NativePolygonSummary) == 48 && offsetof(NativePolygonSummary, variant) == 12 &&
              offsetof(NativePolygonSummary, reserved) == 16 && offsetof(NativePolygonSummary, x) == 32 &&
              offsetof(NativePolygonSummary, y) == 40);
static_assert(sizeof(IpSearchRequest) == 32 && offsetof(IpSearchRequest, approximation_ratio) == 24);
// The four checked fields sit 4 bytes apart from offset 40, and the last one ends the record: 52 +
// 4 = 56, which leaves no room for tail padding.
static_assert(sizeof(IpSearchStats) == 56 && offsetof(IpSearchStats, stop_state) == 40 &&
              offsetof(IpSearchStats, direction_mask) == 44 && offsetof(IpSearchStats, guide_mask) == 48 &&
              offsetof(IpSearchStats, best_bins) == 52);

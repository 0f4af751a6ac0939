// The wire layout of the flat interface's records, checked at compile time.
#include <cstddef>

#include "native_search/rect_native.h"

// The build stops when a size or a checked offset moves, so whoever changes a record must change
// its users on the other side of the interface too.
static_assert(sizeof(NativeRectItem) == 32 && offsetof(NativeRectItem, profit) == 24);
static_assert(sizeof(NativeRectDefect) == 32);
static_assert(sizeof(NativeRectBinDefect) == 40 && offsetof(NativeRectBinDefect, x) == 8);
// Size alone would not notice two fields of equal width trading places, so some offsets are pinned
// as well.
static_assert(sizeof(KpSearchRequest) == 56 && offsetof(KpSearchRequest, queue_size) == 16 &&
              offsetof(KpSearchRequest, width_schedule) == 40 && offsetof(KpSearchRequest, block_limit) == 48);
static_assert(sizeof(KpSearchStats) == 72 && offsetof(KpSearchStats, strategy) == 32 &&
              offsetof(KpSearchStats, block_library_size) == 64);
static_assert(sizeof(NativeRectPlacement) == 32 && offsetof(NativeRectPlacement, rotated) == 24);
static_assert(sizeof(SskSolveStats) == 88 && offsetof(SskSolveStats, status) == 40 &&
              offsetof(SskSolveStats, block_library_total) == 72 && offsetof(SskSolveStats, opening_request_uses) == 80);

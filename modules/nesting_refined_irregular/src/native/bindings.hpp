// The polygon solver's side of the flat native polygon interface: shared
// contexts and search states, the root, guide, export and trace calls, the
// candidate (tree), frontier and sequential searches, and the stop test that
// the native searches poll. Buffers the native side writes are sized from
// the state summary or the native counts and zero-filled first; every native
// failure becomes the calling thread's native error text as a value. Nothing
// here decides what to search: callers choose modes, limits and requests.
//
// Ownership: a context and every state are held by shared pointers. The kit
// keeps a context's data alive while any state, child set or batch made from
// it lives, so dropping the creator's context reference never invalidates a
// state; a state's handle is freed by whichever thread drops its last
// reference.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native_search/polygon_native.h"
#include "layout/search_activity.hpp"
#include "nesting_common/stop.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting::poly_refined {

template <class T>
using NativeOutcome = std::expected<T, std::string>;

// A native polygon context; released when the last holder drops it.
using NativeContext = std::shared_ptr<NativePolygonContext>;

// The summary of a native state, read once when its handle is wrapped; also
// the record of one step of an insertion trace.
using NativeStateSummary = NativePolygonSummary;
using NativeTraceStep = NativePolygonSummary;

// One native search state shared between threads. `mode` is the geometry
// mode the caller stated (guide in bits 3-4, variant in bits 0-2).
struct NativePolygonState {
  std::shared_ptr<IState> holder;
  NativeStateSummary summary{};
  std::int32_t mode = 0;
  const IState* handle() const { return holder.get(); }
};

struct NativeChildStates {
  std::vector<NativePolygonState> children;  // in native order
  IpSearchStats stats{};
};

struct NativePattern {
  std::vector<NativePolygonPlacement> placements;
  IpSearchStats stats{};  // the batch statistics (the same in every pattern)
  std::int32_t bin_count = 0;
};

struct NativePatternBatch {
  std::vector<NativePattern> patterns;  // in the native batch's order
  std::vector<double> prices;           // one per item type
  IpSearchStats stats{};
  std::uint8_t flag = 0;                // the native side's "prices complete" mark
};

struct NativePortfolioFlags {
  bool ratio_reaches_mean_copies = false;  // bit 0
  bool ratio_above_16 = false;             // bit 1
  bool ratio_at_most_16 = false;           // bit 2
  bool operator==(const NativePortfolioFlags&) const = default;
};

// What stops a native search: the shutdown flag of the native problem's own
// threads (may be null), the solve's stop token (cancel flag and layout
// deadline) and a further deadline of the native problem. Tested afresh on
// every call, in that order.
struct NativeStopSource {
  std::shared_ptr<const std::atomic<bool>> shutdown;
  StopToken token;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Where the searches run under this source are marked while they run; may be null.
  std::shared_ptr<SearchActivityBoard> activity;
};
bool native_stop_requested(const NativeStopSource& stop);
// The callback handed to native searches; `context` is a const NativeStopSource*.
bool native_should_stop(void* context);

// The calling thread's last native polygon error text, ill-formed UTF-8
// replaced by U+FFFD.
std::string last_native_polygon_error();

// "empty native polygon instance" for an empty text; "invalid polygon
// approximation ratio" unless the ratio is finite and within [0, 0.2];
// otherwise the native side's text when it cannot build the context.
[[nodiscard]] NativeOutcome<NativeContext> create_native_polygon_instance(std::string_view document, double ratio);
[[nodiscard]] NativeOutcome<NativeContext> create_exact_native_polygon_instance(std::string_view document);

[[nodiscard]] NativeOutcome<NativePortfolioFlags> classify_native_portfolio(const NativeContext& context);

// Takes ownership of `handle` (null gives the last native error).
[[nodiscard]] NativeOutcome<NativePolygonState> wrap_native_polygon_state(IState* handle, std::int32_t mode);
[[nodiscard]] NativeOutcome<NativePolygonState> native_root_state(const NativeContext& context, std::int32_t mode);
// "invalid native guide" above 3, before any native call; the new mode is
// guide * 8 + (mode & 7).
[[nodiscard]] NativeOutcome<NativePolygonState> native_state_with_guide(const NativePolygonState& state,
                                                                        std::uint32_t guide);

[[nodiscard]] NativeOutcome<std::vector<NativePolygonPlacement>> export_native_placements(
    const NativePolygonState& state);
[[nodiscard]] NativeOutcome<std::vector<NativeTraceStep>> export_native_trace(const NativePolygonState& state);
// SipHash-1-3 (zero key) over mode and the step's fields, top byte 0xC2.
std::uint64_t native_trace_learning_key(const NativeTraceStep& step, std::int32_t mode);

// The request of a tree search from a state.
IpSearchRequest native_tree_request(std::uint64_t queue_size, double fraction = 0.0);

// One tree search from `state` (released by the caller when it drops its
// copy): complete children within `bin_limit` bins, at most `child_limit`.
// "stopped" without a native call when the stop source already holds. The
// children are wrapped with the parent's mode.
[[nodiscard]] NativeOutcome<NativeChildStates> native_candidate_search(const NativePolygonState& state,
                                                                       IpSearchRequest request, std::int32_t bin_limit,
                                                                       const NativeStopSource& stop,
                                                                       std::uint64_t child_limit);

// The next layer of a frontier; the children take the first state's mode.
// "empty native frontier" for an empty layer.
[[nodiscard]] NativeOutcome<std::vector<NativePolygonState>> run_native_frontier_search(
    std::span<const NativePolygonState> layer, std::int32_t bin_limit, std::uint64_t width);

// One sequential value correction run on the context; `prices` may be empty.
// "invalid native polygon candidate bin count" when a pattern reports a
// negative bin count (nothing of the batch is returned then).
[[nodiscard]] NativeOutcome<NativePatternBatch> read_native_pattern_batch(const NativeContext& context,
                                                                          IpSearchRequest request,
                                                                          const NativeStopSource& stop,
                                                                          std::span<const double> prices,
                                                                          std::uint64_t pattern_limit = 32);

struct SplitPatterns {
  std::vector<std::vector<NativePolygonPlacement>> placements;  // last pattern first
  IpSearchStats stats{};
};
// Moves the batch's prices into `prices` and its patterns out, last first.
SplitPatterns split_native_pattern_batch(std::vector<double>& prices, NativePatternBatch batch);

// The given count, or the placements of the sheets before `bin`.
std::uint64_t placements_before_bin(std::optional<std::uint64_t> given, const IrregularSolveResult& layout,
                                    std::uint64_t bin);
// With tag 1: the sheet at `bin` holds at least 9 placements; false otherwise.
bool bin_holds_more_than_8(std::uint8_t tag, std::uint64_t bin, const IrregularSolveResult& layout);

}  // namespace nesting::poly_refined

// What the polygon entries of the flat interface share inside the native
// layer: the objects behind the handles, the search control with its stop
// test, the error text, and the conversion of kit solutions into placement
// records.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "native_search/polygon_native.h"
#include "packing_kit/irregular_scheme.hpp"

namespace native::polygon {

using kit::irregular::BranchingScheme;
using NodePtr = BranchingScheme::NodePtr;

inline constexpr std::uint32_t kModes = 32;

// Shared by every handle made from one create_polygon_context call.
struct Context {
  explicit Context(kit::irregular::Instance inst, double ratio) : instance(std::move(inst)), approximation_ratio(ratio) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    for (std::size_t slot = kModes; slot-- > 0;) schemes[slot].reset();
  }

  const kit::irregular::Instance instance;
  std::array<std::unique_ptr<BranchingScheme>, kModes> schemes;  // filled on first use, under the mutex
  std::mutex mutex;
  const double approximation_ratio;
};

// The scheme of a mode, built when its slot is empty; the caller holds the
// context mutex. Throws "invalid polygon geometry mode" above 31.
const BranchingScheme& scheme_for_mode(Context& context, std::uint32_t mode);

// The catch-all of the polygon entries: the current exception's text, or
// "unknown native polygon exception", becomes the thread's polygon error text.
void set_polygon_native_error() noexcept;

// The control of one search entry call.
struct SearchControl {
  IpSearchRequest request{};
  native_stop_fn stop = nullptr;
  void* stop_context = nullptr;
  IpSearchStats stats{};
};

// The stop test of the polygon searches: a set stop state, the callback, the
// exhausted node budget (the last two set the state to 2 and 1).
bool search_should_stop(SearchControl& control);

// Throws "invalid polygon search request" for fields out of range.
void check_search_request(const IpSearchRequest& request);

// A pattern: records with one bin number per bin copy, and the bin count.
struct Pattern {
  std::vector<NativePolygonPlacement> placements;
  std::uint32_t bins = 0;
};

NativePolygonPlacement make_placement(std::uint32_t bin, const kit::irregular::SolutionItem& item);

// Writes a record into a caller's buffer field by field: the padding is
// never written.
inline void write_placement(const NativePolygonPlacement& from, NativePolygonPlacement& to) {
  to.bin = from.bin;
  to.item_type = from.item_type;
  to.x = from.x;
  to.y = from.y;
  to.angle = from.angle;
  to.mirror = from.mirror;
}
Pattern pattern_from_solution(const kit::irregular::Solution& solution);

// The best node the searches found, and the tree search of one scheme from a
// start node (see polygon_search.cpp).
NodePtr run_irregular_tree(const BranchingScheme& scheme, const NodePtr& start, std::int32_t max_bins,
                           SearchControl& control, std::vector<NodePtr>* children, std::uint64_t limit);

// The knapsack subproblem of the value-correction search: the sub-instance
// searched from its root under every guide and direction of its objective
// (in parallel tasks without a node budget), the best solution kept.
kit::irregular::SolutionPool irregular_subproblem(const kit::irregular::Instance& instance, SearchControl& control);

// The sequential candidate search of run_polygon_sequential_search with its
// price rule chosen: `aim_below_best` as in the kit's value correction (the
// flat entry passes the polygon family's default). Null with the polygon
// error text set on failure, like the entry.
IPatternBatch* run_sequential_search(NativePolygonContext* handle, IpSearchRequest request, native_stop_fn stop,
                                     void* stop_context, IpSearchStats* stats, std::uint64_t max_patterns,
                                     const double* initial_prices, std::uint64_t price_count, bool aim_below_best);

}  // namespace native::polygon

struct NativePolygonContext {
  std::shared_ptr<native::polygon::Context> context;
};

struct IState {
  std::shared_ptr<native::polygon::Context> context;
  native::polygon::NodePtr node;
  std::uint32_t mode = 0;
};

struct IChildSet {
  std::shared_ptr<native::polygon::Context> context;
  std::uint32_t mode = 0;
  std::vector<native::polygon::NodePtr> nodes;  // a taken slot is null
};

struct IPatternBatch {
  std::vector<native::polygon::Pattern> patterns;
  std::vector<double> prices;
  bool prices_complete = false;
};

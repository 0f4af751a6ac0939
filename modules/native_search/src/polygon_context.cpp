// The polygon unit's error text, contexts, states, summaries, exports, child
// sets, the search control's stop test, patterns, and the frontier search.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "error_text.hpp"
#include "polygon_internal.hpp"

namespace native::polygon {
namespace {

// Each thread has its own error text, so a failure has to be read on the thread that made the
// failing call. The calls here store text only when they fail and do not clear it on success, so
// the return value, not the text, tells whether a call failed.
std::string& error_text() {
  thread_local std::string text;
  return text;
}

constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

void check_mode(std::uint32_t mode) {
  if (mode >= kModes) throw std::invalid_argument("invalid polygon geometry mode");
}

// The inserted type is not read from the node: it is the first index at which the copy counts
// differ from the parent's. Parent copies {2, 0, 1} and node copies {2, 1, 1} give type 1. A node
// without a parent, or with equal counts, keeps kAllBits. Both vectors need the same length, as
// only the node's own size bounds the loop.
NativePolygonSummary summary_of(const NodePtr& node) {
  NativePolygonSummary s{};
  s.placed_items = static_cast<std::uint32_t>(node->placed_items);
  s.bins = static_cast<std::uint32_t>(static_cast<std::uint64_t>(node->bins));
  s.inserted_item_type = kAllBits;
  if (node->parent) {
    const auto& mine = node->copies;
    const auto& theirs = node->parent->copies;
    for (std::size_t j = 0; j < mine.size(); ++j) {
      if (mine[j] != theirs[j]) {
        s.inserted_item_type = static_cast<std::uint32_t>(j);
        break;
      }
    }
  }
  s.variant = static_cast<std::uint32_t>(static_cast<std::uint64_t>(node->variant));
  s.x = static_cast<double>(node->position.x);
  s.y = static_cast<double>(node->position.y);
  return s;
}

}  // namespace

// Call this only from inside a catch block, since it works on the exception being handled at that
// moment.
void set_polygon_native_error() noexcept {
  store_current_exception_text(error_text(), "unknown native polygon exception");
}

// Builds the scheme for a mode on first use and keeps it in the context, so later calls get the
// same object. The call may write to the slot, so the entry points here hold the context mutex
// around it. If construction throws, the slot stays empty and the next call tries again.
const BranchingScheme& scheme_for_mode(Context& context, std::uint32_t mode) {
  check_mode(mode);
  auto& slot = context.schemes[mode];
  if (!slot) {
    kit::irregular::BranchingSchemeParameters p;
    // The low three bits of the mode are the direction and the rest is the guide: mode 21 is guide
    // 2, direction 5.
    p.guide_id = static_cast<std::uint16_t>(mode >> 3);
    p.direction = mode & 7;
    p.approximation_ratio = context.approximation_ratio;
    slot = std::make_unique<BranchingScheme>(context.instance, p);
  }
  return *slot;
}

// The stop state latches: once it is nonzero, later calls return true without running the callback
// again. The callback is asked before the budget is tested, so when both would stop the search,
// state 2 is recorded rather than 1.
bool search_should_stop(SearchControl& control) {
  if (control.stats.stop_state != 0) return true;
  if (control.stop != nullptr && control.stop(control.stop_context)) {
    control.stats.stop_state = 2;
    return true;
  }
  // A budget of 0 means no limit. With a budget of 100 the search stops once 100 nodes are
  // expanded. The cast relies on a budget that is not negative, which check_search_request
  // enforces.
  if (control.request.node_budget != 0 &&
      control.stats.nodes_expanded >= static_cast<std::uint64_t>(control.request.node_budget)) {
    control.stats.stop_state = 1;
    return true;
  }
  return false;
}

void check_search_request(const IpSearchRequest& r) {
  constexpr std::int64_t kMax32 = 2147483647;
  const bool ok = r.queue_size >= 1 && r.queue_size <= kMax32 && r.node_budget >= 0 && r.iteration_limit >= 1 &&
                  r.iteration_limit <= kMax32 && std::isfinite(r.approximation_ratio) &&
                  r.approximation_ratio >= 0 && r.approximation_ratio <= 0.2;
  if (!ok) throw std::invalid_argument("invalid polygon search request");
}

NativePolygonPlacement make_placement(std::uint32_t bin, const kit::irregular::SolutionItem& item) {
  NativePolygonPlacement p{};
  p.bin = bin;
  p.item_type = static_cast<std::int32_t>(item.item_type);
  p.x = static_cast<double>(item.x);
  p.y = static_cast<double>(item.y);
  p.angle = static_cast<double>(item.rotation.angle);
  p.mirror = item.rotation.mirror ? 1u : 0u;
  return p;
}

// Bins with several copies are written out in full, each copy under its own number. Two solution
// bins with copies 2 and 1 become bins 0, 1 and 2, with the first bin's items listed twice, and
// the pattern's bin count is 3.
Pattern pattern_from_solution(const kit::irregular::Solution& solution) {
  Pattern pattern;
  std::uint32_t counter = 0;
  for (const auto& bin : solution.bins()) {
    for (std::int64_t c = 0; c < bin.copies; ++c) {
      for (const auto& item : bin.items) pattern.placements.push_back(make_placement(counter, item));
      ++counter;
    }
  }
  pattern.bins = counter;
  return pattern;
}

}  // namespace native::polygon

using namespace native::polygon;

extern "C" {

// The pointer refers to the calling thread's own string, so copy the text before another failure
// on that thread replaces it.
const char* polygon_native_last_error(void) { return native::polygon::error_text().c_str(); }

NativePolygonContext* create_polygon_context(const char* text, uint64_t length, double approximation_ratio) {
  try {
    if (text == nullptr || length == 0) throw std::invalid_argument("empty polygon instance");
    if (!std::isfinite(approximation_ratio) || approximation_ratio < 0 || approximation_ratio > 0.2)
      throw std::invalid_argument("invalid polygon approximation ratio");
    // The flags make malformed text throw, which the catch below turns into a null result, and
    // make comments in the JSON a parse error.
    const nlohmann::json document = nlohmann::json::parse(text, text + length, nullptr, true, false);
    kit::irregular::InstanceBuilder builder;
    builder.read_json(document);
    auto handle = std::make_unique<NativePolygonContext>();
    // The context is shared: states and child sets hold their own references, so they stay usable
    // after the handle is freed.
    handle->context = std::make_shared<Context>(builder.build(), approximation_ratio);
    return handle.release();
  } catch (...) {
    set_polygon_native_error();
    return nullptr;
  }
}

void free_polygon_context(NativePolygonContext* context) { delete context; }

// Returns 0 on error, 1 for at most one bin whatever the objective, and otherwise 2 to 5. The base
// is 2 when the largest bin holds more than 16 average item areas, else 4; one is added when the
// mean copies per type do not exceed that ratio. Bin area 100, mean item area 5 and 30 items of 3
// types give ratio 20 and mean 10, hence 3.
uint32_t classify_polygon_portfolio(const NativePolygonContext* handle) {
  try {
    if (handle == nullptr) throw std::invalid_argument("invalid polygon portfolio session");
    const kit::irregular::Instance& inst = handle->context->instance;
    if (inst.number_of_bins() <= 1) return 1;
    if (inst.objective() != kit::Objective::BinPackingWithLeftovers)
      throw std::invalid_argument("unsupported polygon portfolio objective");
    const double largest = inst.largest_bin_area();
    const double mean_item_area = inst.total_item_area() / static_cast<double>(inst.number_of_items());
    const double ratio = largest / mean_item_area;
    const double mean_copies =
        static_cast<double>(inst.number_of_items()) / static_cast<double>(inst.number_of_item_types());
    // Comparisons with NaN are false, so this case, such as zero divided by zero, is settled
    // before the tests below.
    if (std::isnan(ratio)) return 4 + 1;
    std::uint32_t result = ratio > 16 ? 2 : 4;
    if (std::isnan(mean_copies) || mean_copies <= ratio) result += 1;
    return result;
  } catch (...) {
    set_polygon_native_error();
    return 0;
  }
}

IState* polygon_root_state(NativePolygonContext* handle, uint32_t mode) {
  try {
    if (handle == nullptr) throw std::invalid_argument("invalid polygon context");
    std::shared_ptr<Context> context = handle->context;
    std::lock_guard<std::mutex> lock(context->mutex);
    const BranchingScheme& scheme = scheme_for_mode(*context, mode);
    auto state = std::make_unique<IState>();
    state->node = scheme.root();
    state->context = std::move(context);
    state->mode = mode;
    return state.release();
  } catch (...) {
    set_polygon_native_error();
    return nullptr;
  }
}

// The new state shares the same node and keeps the direction, changing only the guide: mode 13
// with guide 2 becomes 16 + 5 = 21. The input state is left as it was, and both must be freed.
IState* polygon_state_with_guide(const IState* state, uint32_t guide) {
  try {
    if (state == nullptr) throw std::invalid_argument("invalid polygon state");
    if (guide > 3) throw std::invalid_argument("invalid native guide");
    const std::uint32_t mode = guide * 8 + (state->mode & 7);
    {
      std::lock_guard<std::mutex> lock(state->context->mutex);
      // The result is dropped on purpose: the call checks the mode and builds its scheme now, so a
      // failure shows up here and not at a later use.
      scheme_for_mode(*state->context, mode);
    }
    return new IState{state->context, state->node, mode};
  } catch (...) {
    set_polygon_native_error();
    return nullptr;
  }
}

IState* polygon_state_prefix(const IState* state, int32_t depth) {
  try {
    if (state == nullptr || depth < 0 || depth > state->node->placed_items)
      throw std::invalid_argument("invalid polygon prefix depth");
    NodePtr node = state->node;
    // Never past the root: a depth below the fixed items gives the root.
    while (node->placed_items > depth && node->parent) node = node->parent;
    return new IState{state->context, std::move(node), state->mode};
  } catch (...) {
    set_polygon_native_error();
    return nullptr;
  }
}

void polygon_state_summary(NativePolygonSummary* summary, const IState* state) {
  if (summary == nullptr || state == nullptr) return;
  *summary = summary_of(state->node);
}

// Capacity counts records, not bytes. The walk runs from the newest node back to the root, and
// indexing by placed items puts the records in insertion order. The root has no parent and gets no
// record, so if it already holds 2 items, records 0 and 1 are left untouched.
int32_t export_polygon_trace(const IState* state, NativePolygonSummary* records, uint64_t capacity) {
  try {
    if (state == nullptr || capacity < static_cast<std::uint64_t>(state->node->placed_items) ||
        (records == nullptr && state->node->placed_items > 0))
      throw std::invalid_argument("trace buffer too small");
    for (const BranchingScheme::Node* n = state->node.get(); n != nullptr && n->parent; n = n->parent.get()) {
      // The node's own summary, without taking a new reference.
      const NodePtr alias(NodePtr(), n);
      records[n->placed_items - 1] = summary_of(alias);
    }
    return 0;
  } catch (...) {
    set_polygon_native_error();
    return -1;
  }
}

int32_t export_polygon_state(const IState* state, NativePolygonPlacement* records, uint64_t capacity) {
  try {
    if (state == nullptr || capacity < static_cast<std::uint64_t>(state->node->placed_items) ||
        (records == nullptr && state->node->placed_items > 0))
      throw std::invalid_argument("polygon buffer too small");
    std::lock_guard<std::mutex> lock(state->context->mutex);
    const BranchingScheme& scheme = scheme_for_mode(*state->context, state->mode);
    const kit::irregular::Solution solution = scheme.to_solution(state->node);
    std::uint64_t written = 0;
    const auto& bins = solution.bins();
    for (std::size_t b = 0; b < bins.size(); ++b) {
      for (const auto& item : bins[b].items) {
        // Capacity was checked against the node's count, but the solution is rebuilt separately,
        // so each write is checked again. A mismatch fails the call, possibly after some records
        // have been filled.
        if (written >= capacity) throw std::runtime_error("polygon count mismatch");
        write_placement(make_placement(static_cast<std::uint32_t>(b), item), records[written++]);
      }
    }
    if (written != static_cast<std::uint64_t>(state->node->placed_items)) throw std::runtime_error("polygon count mismatch");
    return 0;
  } catch (...) {
    set_polygon_native_error();
    return -1;
  }
}

void free_polygon_state(IState* state) { delete state; }

uint64_t polygon_children_count(const IChildSet* children) { return children ? children->nodes.size() : 0; }

// Taking a child moves it into a new state and leaves its slot empty. The other indices and the
// reported count do not change, and taking the same index twice fails.
IState* take_polygon_child(IChildSet* children, uint64_t index) {
  try {
    if (children == nullptr || index >= children->nodes.size() || !children->nodes[index])
      throw std::invalid_argument("invalid polygon child index");
    auto state = std::make_unique<IState>();
    state->context = children->context;
    state->mode = children->mode;
    state->node = std::move(children->nodes[index]);
    children->nodes[index].reset();
    return state.release();
  } catch (...) {
    set_polygon_native_error();
    return nullptr;
  }
}

void free_polygon_children(IChildSet* children) { delete children; }

// Expands one layer of a beam search. The states must share context, mode and number of placed
// items, so that one scheme can rank all their children. They are only read, and the caller still
// owns them.
IChildSet* run_polygon_frontier_search(IState* const* states, uint64_t count, int32_t bin_limit, uint64_t width) {
  try {
    if (states == nullptr || count == 0 || width == 0 || states[0] == nullptr)
      throw std::invalid_argument("empty native layer or zero width");
    std::shared_ptr<Context> context = states[0]->context;
    const std::uint32_t mode = states[0]->mode;
    std::lock_guard<std::mutex> lock(context->mutex);
    const BranchingScheme& scheme = scheme_for_mode(*context, mode);
    const std::int64_t items = context->instance.number_of_items();
    std::vector<NodePtr> open, complete;
    for (uint64_t i = 0; i < count; ++i) {
      const IState* s = states[i];
      if (s == nullptr || s->context != context || s->mode != mode ||
          s->node->placed_items != states[0]->node->placed_items)
        throw std::invalid_argument("incompatible native frontier states");
      for (NodePtr& child : scheme.children(s->node)) {
        if (child->bins > static_cast<std::int64_t>(bin_limit)) continue;
        (child->placed_items == items ? complete : open).push_back(std::move(child));
      }
    }
    // Width limits only the unfinished children; complete ones are all kept, after the ranked
    // ones. With width 2, 5 open and 3 complete children the set holds 5 nodes. The minimum keeps
    // the sort's middle iterator inside the vector when fewer children than the width exist.
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(width, open.size()));
    const auto first = [&](const NodePtr& a, const NodePtr& b) { return scheme.ordered_before(a, b); };
    std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(keep), open.end(), first);
    open.resize(keep);
    auto set = std::make_unique<IChildSet>();
    set->context = context;
    set->mode = mode;
    set->nodes = std::move(open);
    for (NodePtr& c : complete) set->nodes.push_back(std::move(c));
    return set.release();
  } catch (...) {
    set_polygon_native_error();
    return nullptr;
  }
}

}  // extern "C"

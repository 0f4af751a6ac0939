// The polygon tree search: one beam pass of the kit's second beam search from
// a start node, restricted to completions within a bin limit, with the
// complete nodes it meets collected as improving completions and as a
// deterministic reservoir sample; the candidate search entry over it; and
// the knapsack subproblem of the value-correction search, run under several
// guides and directions.
#include <algorithm>
#include <atomic>
#include <exception>
#include <span>
#include <stdexcept>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/task_runner.hpp"
#include "polygon_internal.hpp"

namespace native::polygon {
namespace {

struct Reservoir {
  std::uint64_t capacity = 0;
  std::uint64_t seen = 0;
  std::vector<NodePtr> nodes;

  static std::uint64_t splitmix64(std::uint64_t n) {
    std::uint64_t z = n + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  void offer(const NodePtr& node) {
    const std::uint64_t n = ++seen;
    if (nodes.size() < capacity) {
      nodes.push_back(node);
      return;
    }
    const std::uint64_t j = splitmix64(n) % n;
    if (j < capacity) nodes[static_cast<std::size_t>(j)] = node;
  }
};

// The irregular scheme restricted to completions of one node. A layer's
// nodes may be expanded on several threads (the scheme's lanes); the
// complete children reach the reservoir in the one-thread order all the
// same, as the search reports each expansion on its own thread.
class PrefixScheme {
 public:
  using NodePtr = polygon::NodePtr;
  using Lane = BranchingScheme::Lane;

  PrefixScheme(const BranchingScheme& scheme, NodePtr prefix, std::int32_t max_bins, Reservoir* reservoir)
      : s_(scheme), prefix_(std::move(prefix)), max_bins_(max_bins), reservoir_(reservoir) {}

  NodePtr root() const { return prefix_; }
  std::vector<NodePtr> children(const NodePtr& node) const {
    std::vector<NodePtr> out = s_.children(node);
    std::erase_if(out, [&](const NodePtr& c) { return c->bins > static_cast<std::int64_t>(max_bins_); });
    return out;
  }
  Lane make_lane() const { return s_.make_lane(); }
  void children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane, std::uint64_t first_id) const {
    const std::size_t before = out.size();
    s_.children(node, out, lane, first_id);
    const auto kept = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(),
                                     [&](const NodePtr& c) { return c->bins > static_cast<std::int64_t>(max_bins_); });
    out.erase(kept, out.end());
  }
  std::uint64_t most_children() const { return s_.most_children(); }
  std::uint64_t take_ids(std::uint64_t count) const { return s_.take_ids(count); }
  void expanded(const NodePtr&, std::span<const NodePtr> made) const {
    if (reservoir_ != nullptr && reservoir_->capacity > 0)
      for (const NodePtr& c : made)
        if (s_.leaf(c)) reservoir_->offer(c);
  }
  bool leaf(const NodePtr& n) const { return s_.leaf(n); }
  bool better(const NodePtr& a, const NodePtr& b) const { return s_.better(a, b); }
  bool bound(const NodePtr& a, const NodePtr& b) const { return s_.bound(a, b); }
  bool queue_less(const NodePtr& a, const NodePtr& b) const { return s_.queue_less(a, b); }
  std::uint64_t creation_id(const NodePtr& n) const { return s_.creation_id(n); }
  std::size_t hash(const NodePtr& n) const { return s_.hash(n); }
  bool same_key(const NodePtr& a, const NodePtr& b) const { return s_.same_key(a, b); }
  bool dominates(const NodePtr& a, const NodePtr& b) const { return s_.dominates(a, b); }

 private:
  const BranchingScheme& s_;
  NodePtr prefix_;
  std::int32_t max_bins_;
  Reservoir* reservoir_;
};

// The stop probe that the scheme asks inside an expansion (the no-fit
// lists of a large pair take long to build): the search's stop callback
// alone, which only reads flags and the clock and so may be asked from the
// lanes too. The node budget is left to the search's own test between
// expansions, so a budgeted search ends exactly where it did. Remembers
// that it answered true, since the search may then end without asking its
// own test again (the stopped expansion left its layer without children).
struct ExpansionProbe {
  native_stop_fn stop = nullptr;
  void* stop_context = nullptr;
  std::atomic<bool> fired{false};

  static bool test(void* self) {
    auto& probe = *static_cast<ExpansionProbe*>(self);
    if (probe.fired.load(std::memory_order_relaxed)) return true;
    if (!probe.stop(probe.stop_context)) return false;
    probe.fired.store(true, std::memory_order_relaxed);
    return true;
  }
};

// Hands the probe to the scheme for one search and takes it back on every
// way out.
class ProbeScope {
 public:
  ProbeScope(const BranchingScheme& scheme, ExpansionProbe& probe) : scheme_(scheme) {
    if (probe.stop != nullptr) scheme_.set_stop_probe({&ExpansionProbe::test, &probe});
  }
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;
  ~ProbeScope() { scheme_.set_stop_probe({}); }

 private:
  const BranchingScheme& scheme_;
};

}  // namespace

NodePtr run_irregular_tree(const BranchingScheme& scheme, const NodePtr& start, std::int32_t max_bins,
                           SearchControl& control, std::vector<NodePtr>* children, std::uint64_t limit) {
  if (search_should_stop(control)) return start;
  Reservoir reservoir;
  std::uint64_t callback_limit = 0;
  if (children != nullptr) {
    reservoir.capacity = limit > 1 ? limit / 2 : 0;
    callback_limit = limit - reservoir.capacity;
  }
  const PrefixScheme prefix(scheme, start, max_bins, children != nullptr ? &reservoir : nullptr);
  const std::uint64_t queue = static_cast<std::uint64_t>(control.request.queue_size);
  kit::tree::BeamParameters<PrefixScheme> p;
  p.solution_pool_size = 1;
  p.growth_factor = 1.5;
  p.minimum_size_of_the_queue = queue;
  p.maximum_size_of_the_queue = queue;
  std::uint64_t remaining = 0;
  if (control.request.node_budget != 0) {
    remaining = static_cast<std::uint64_t>(control.request.node_budget) - control.stats.nodes_expanded;
    p.maximum_number_of_nodes = static_cast<std::int64_t>(remaining - 1);
  }
  p.end = [&control] { return search_should_stop(control); };
  if (children != nullptr) {
    const std::int64_t items = scheme.instance().number_of_items();
    p.new_solution_callback = [&, items, callback_limit](const kit::tree::BeamOutput<PrefixScheme>& out) {
      const NodePtr& best = out.pool.front();
      if (best && best->placed_items == items && children->size() < callback_limit) children->push_back(best);
    };
  }
  ExpansionProbe probe;
  probe.stop = control.stop;
  probe.stop_context = control.stop_context;
  const auto out = [&] {
    const ProbeScope scope(scheme, probe);
    return kit::tree::iterative_beam_search_2(prefix, p);
  }();
  if (probe.fired.load(std::memory_order_relaxed) && control.stats.stop_state == 0) control.stats.stop_state = 2;
  if (children != nullptr)
    for (const NodePtr& n : reservoir.nodes) {
      if (children->size() >= limit) break;
      children->push_back(n);
    }
  control.stats.nodes_expanded += out.number_of_nodes;
  control.stats.width_started = queue;
  control.stats.tree_searches += 1;
  control.stats.direction_mask |= 1u << scheme.direction();
  control.stats.guide_mask |= 1u << scheme.guide();
  if (control.request.node_budget != 0 && out.number_of_nodes >= remaining) {
    if (control.stats.stop_state == 0) control.stats.stop_state = 1;
  } else if (control.stats.stop_state == 0) {
    control.stats.width_completed = queue;
  }
  return out.pool.front();
}

}  // namespace native::polygon

using namespace native::polygon;

extern "C" {

IChildSet* run_polygon_candidate_search(const IState* state, IpSearchRequest request, int32_t max_bins,
                                        native_stop_fn stop, void* stop_context, IpSearchStats* stats,
                                        uint64_t max_children) {
  try {
    check_search_request(request);
    if (state == nullptr || stats == nullptr || max_children == 0 || max_children > 256 || max_bins < 1)
      throw std::invalid_argument("invalid polygon candidate search");
    std::shared_ptr<Context> context = state->context;
    std::lock_guard<std::mutex> lock(context->mutex);
    const BranchingScheme& scheme = scheme_for_mode(*context, state->mode);
    SearchControl control;
    control.request = request;
    control.stop = stop;
    control.stop_context = stop_context;
    std::vector<NodePtr> children;
    const NodePtr best = run_irregular_tree(scheme, state->node, max_bins, control, &children, max_children);
    if (best && best->placed_items == context->instance.number_of_items()) {
      if (children.size() >= max_children) children.back() = best;
      else children.push_back(best);
    }
    control.stats.best_bins = best ? static_cast<std::int32_t>(static_cast<std::uint32_t>(best->bins)) : 0;
    auto set = std::make_unique<IChildSet>();
    set->context = context;
    set->mode = state->mode;
    set->nodes = std::move(children);
    *stats = control.stats;
    return set.release();
  } catch (...) {
    set_polygon_native_error();
    return nullptr;
  }
}

}  // extern "C"

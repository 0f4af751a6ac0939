// The polygon knapsack subproblem, the sequential candidate search over the
// kit's value-correction loop (under the polygon family's price rule, see
// irregular_svc.hpp; the internal entry takes either rule), and the pattern
// batches it returns.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

#include "packing_kit/irregular_svc.hpp"
#include "packing_kit/task_runner.hpp"
#include "polygon_internal.hpp"

namespace native::polygon {
namespace {

using kit::irregular::Instance;
using kit::irregular::Solution;
using kit::irregular::SolutionPool;

constexpr const char* kTreeComment = "refined-native-tree";

struct Pair {
  std::uint16_t guide;
  std::uint32_t direction;
};

// The guide is the outer loop, so a knapsack instance yields 8 pairs, (4,0), (4,4), (4,3), (4,7),
// then the same directions for guide 5, and other objectives yield 16. The order counts: under a
// node budget the earlier pairs spend it first, and solutions enter the pool in this order.
std::vector<Pair> subproblem_pairs(const Instance& instance) {
  const bool knapsack = instance.objective() == kit::Objective::Knapsack;
  const std::vector<std::uint16_t> guides = knapsack ? std::vector<std::uint16_t>{4, 5} : std::vector<std::uint16_t>{0, 1, 2, 3};
  const std::vector<std::uint32_t> directions = knapsack ? std::vector<std::uint32_t>{0, 4, 3, 7} : std::vector<std::uint32_t>{0, 4, 1, 5};
  std::vector<Pair> pairs;
  for (const std::uint16_t g : guides)
    for (const std::uint32_t d : directions) pairs.push_back(Pair{g, d});
  return pairs;
}

// The tree search takes its bin limit as a signed 32-bit number, so a larger bin count is clamped
// rather than wrapped to a negative limit that would drop every child.
std::int32_t bin_positions(const Instance& instance) {
  return static_cast<std::int32_t>(std::min<std::size_t>(instance.number_of_bins(), std::numeric_limits<std::int32_t>::max()));
}

// The scheme is built per call instead of taken from the context, so parallel pairs do not share
// the stop probe that run_irregular_tree sets on its scheme. If the search is already stopped, the
// root comes back and its solution is returned.
Solution search_pair(const Instance& instance, const Pair& pair, SearchControl& control) {
  const BranchingScheme scheme(instance, {pair.guide, pair.direction, control.request.approximation_ratio});
  const NodePtr best = run_irregular_tree(scheme, scheme.root(), bin_positions(instance), control, nullptr, 0);
  return scheme.to_solution(best);
}

// Work counters add up, while widths keep the largest value of any search. A zero stop state does
// not clear one set earlier; among several nonzero states the last merged wins.
void merge_stats(IpSearchStats& into, const IpSearchStats& from) {
  into.nodes_expanded += from.nodes_expanded;
  into.tree_searches += from.tree_searches;
  into.width_started = std::max(into.width_started, from.width_started);
  into.width_completed = std::max(into.width_completed, from.width_completed);
  into.direction_mask |= from.direction_mask;
  into.guide_mask |= from.guide_mask;
  if (from.stop_state != 0) into.stop_state = from.stop_state;
}

}  // namespace

SolutionPool irregular_subproblem(const Instance& instance, SearchControl& control) {
  SolutionPool pool(instance, 1);
  const std::vector<Pair> pairs = subproblem_pairs(instance);
  // With a budget the pairs run one after another on the shared control, since each gets what the
  // earlier ones left: of 1000 nodes, a first pair that expands 300 leaves 700 for the second. The
  // count also carries over from one subproblem to the next.
  if (control.request.node_budget != 0) {
    for (const Pair& pair : pairs) {
      if (search_should_stop(control)) break;
      pool.add(search_pair(instance, pair, control), kTreeComment);
    }
    return pool;
  }
  struct Slot {
    SearchControl control;
    std::optional<Solution> solution;
    std::exception_ptr failure;
  };
  // Sized once before the tasks take references into it; growing it later would leave them
  // dangling. Each task writes to its own slot, so no lock is needed.
  std::vector<Slot> slots(pairs.size());
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    slots[i].control.request = control.request;
    slots[i].control.stop = control.stop;
    slots[i].control.stop_context = control.stop_context;
    // The index is captured by value because the loop variable changes and ends before the tasks
    // run.
    tasks.push_back([&, i] {
      try {
        slots[i].solution.emplace(search_pair(instance, pairs[i], slots[i].control));
      } catch (...) {
        // Kept in the slot so that the calling thread can rethrow it after the tasks are done.
        slots[i].failure = std::current_exception();
      }
    });
  }
  kit::run_portfolio_tasks(tasks, true);
  // Walking the slots in pair order makes the pool's insertion order, and the choice of which
  // failure is rethrown, independent of which task finished first.
  for (Slot& slot : slots) {
    if (slot.failure) std::rethrow_exception(slot.failure);
    merge_stats(control.stats, slot.control.stats);
    if (slot.solution) pool.add(*slot.solution, kTreeComment);
  }
  return pool;
}

IPatternBatch* run_sequential_search(NativePolygonContext* handle, IpSearchRequest request, native_stop_fn stop,
                                     void* stop_context, IpSearchStats* stats, std::uint64_t max_patterns,
                                     const double* initial_prices, std::uint64_t price_count, bool aim_below_best) {
  try {
    check_search_request(request);
    if (handle == nullptr || stats == nullptr || max_patterns == 0 || max_patterns > 256)
      throw std::invalid_argument("invalid polygon sequential candidate search");
    auto batch = std::make_unique<IPatternBatch>();
    // This copy keeps the context alive for the whole call. It is declared before the lock, so the
    // mutex is released before the context can be destroyed.
    std::shared_ptr<Context> context = handle->context;
    // Held until the search ends, so other searches on this context wait. The mutex is not
    // recursive: a stop callback must not start a search on the same context.
    std::lock_guard<std::mutex> lock(context->mutex);
    const Instance& instance = context->instance;
    SearchControl control;
    control.request = request;
    control.stop = stop;
    control.stop_context = stop_context;

    kit::irregular::SvcParameters params;
    params.maximum_number_of_iterations = static_cast<std::uint64_t>(request.iteration_limit);
    params.aim_below_best = aim_below_best;
    params.end = [&control] { return search_should_stop(control); };
    // A zero count means no starting prices, whatever the pointer is; otherwise there must be
    // exactly one price per item type.
    if (price_count != 0) {
      if (initial_prices == nullptr || price_count != instance.number_of_item_types())
        throw std::invalid_argument("invalid polygon SVC prices");
      params.initial_prices.emplace(initial_prices, initial_prices + price_count);
    }
    IPatternBatch& out = *batch;
    // Each report overwrites the prices, so the batch ends with the last ones. Infeasible layouts
    // still update prices but add no pattern, and once max_patterns is reached further layouts are
    // dropped.
    params.price_report = [&](const Solution& layout, const std::vector<double>& prices, bool completed) {
      out.prices = prices;
      out.prices_complete = completed;
      if (layout.feasible() && out.patterns.size() < max_patterns) out.patterns.push_back(pattern_from_solution(layout));
    };
    // All subproblems share one control, so node counts and the stop state build up over the
    // iterations, and the loop's own end test sees them.
    const kit::irregular::SvcOutput result = kit::irregular::sequential_value_correction(
        instance, [&control](const Instance& sub) { return irregular_subproblem(sub, control); }, params);

    const Solution& best = result.pool.best();
    Pattern best_pattern = pattern_from_solution(best);
    control.stats.svc_iterations = result.number_of_iterations;
    control.stats.best_bins = static_cast<std::int32_t>(best_pattern.bins);
    if (best.feasible()) {
      // The best layout goes last. In a full batch it replaces the last reported one: with a limit
      // of 4 and 4 reports, index 3 is overwritten. The limit is at least 1, so back() exists.
      // Duplicates of a reported layout are not removed.
      if (out.patterns.size() >= max_patterns) out.patterns.back() = std::move(best_pattern);
      else out.patterns.push_back(std::move(best_pattern));
    }
    *stats = control.stats;
    // Ownership passes to the caller, who returns the batch through free_polygon_batch.
    return batch.release();
  } catch (...) {
    // No exception may cross the C interface. On this path the caller's stats are left unwritten
    // and the partial batch is freed.
    set_polygon_native_error();
    return nullptr;
  }
}

}  // namespace native::polygon

using namespace native::polygon;

extern "C" {

IPatternBatch* run_polygon_sequential_search(NativePolygonContext* handle, IpSearchRequest request,
                                             native_stop_fn stop, void* stop_context, IpSearchStats* stats,
                                             uint64_t max_patterns, const double* initial_prices,
                                             uint64_t price_count) {
  return run_sequential_search(handle, request, stop, stop_context, stats, max_patterns, initial_prices, price_count,
                               kit::irregular::SvcFamily::kAimsBelowBest);
}

uint64_t polygon_batch_price_count(const IPatternBatch* batch) { return batch ? batch->prices.size() : 0; }

// The buffer must hold polygon_batch_price_count doubles; with no prices it is left untouched.
void copy_polygon_batch_prices(const IPatternBatch* batch, double* prices) {
  if (batch == nullptr || prices == nullptr || batch->prices.empty()) return;
  std::memcpy(prices, batch->prices.data(), batch->prices.size() * sizeof(double));
}

// Reflects the last price report, and is 0 for a null batch or when no report came.
uint8_t polygon_batch_prices_complete(const IPatternBatch* batch) { return batch && batch->prices_complete ? 1 : 0; }

uint64_t polygon_batch_pattern_count(const IPatternBatch* batch) { return batch ? batch->patterns.size() : 0; }

// An index beyond the patterns reads as an empty pattern.
uint64_t polygon_pattern_placement_count(const IPatternBatch* batch, uint64_t index) {
  if (batch == nullptr || index >= batch->patterns.size()) return 0;
  return batch->patterns[index].placements.size();
}

int32_t polygon_pattern_bin_count(const IPatternBatch* batch, uint64_t index) {
  if (batch == nullptr || index >= batch->patterns.size()) return 0;
  return static_cast<int32_t>(batch->patterns[index].bins);
}

// The caller provides room for polygon_pattern_placement_count records of the same index; a bad
// index writes nothing.
void copy_polygon_pattern(const IPatternBatch* batch, uint64_t index, NativePolygonPlacement* records) {
  if (batch == nullptr || records == nullptr || index >= batch->patterns.size()) return;
  const auto& placements = batch->patterns[index].placements;
  for (std::size_t i = 0; i < placements.size(); ++i) write_placement(placements[i], records[i]);
}

// Null is accepted, as delete ignores it.
void free_polygon_batch(IPatternBatch* batch) { delete batch; }

}  // extern "C"

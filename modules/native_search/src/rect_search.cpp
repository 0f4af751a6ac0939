// The rectangle searches behind the flat interface: the accumulator and its
// statistics, skyline runs and portfolios over the kit's beam search, the
// dispatcher, the knapsack and fixed-prefix entries, and the result buffers.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/skyline_scheme.hpp"
#include "packing_kit/task_runner.hpp"
#include "maximal_spaces.hpp"
#include "rect_internal.hpp"

namespace native {

using kit::rect::Instance;
using kit::rect::SkylineParameters;
using kit::rect::SkylineScheme;
using kit::rect::Solution;

// The search entries check a request, lock the handle and give a fresh accumulator to the
// dispatcher, which picks a maximal-spaces search, one skyline run or a portfolio of skyline runs.
// Each run takes its remaining node budget from the nodes already counted there, then adds its own
// counters, flags and best solution. The accumulator finally becomes a statistics record and a
// heap result holding the best pattern and the pooled candidates. The caller copies these out and
// ends with free_pattern_set. Exceptions become the thread's error text plus a null or -1 return.
void SearchAccumulator::offer(const Solution& solution) {
  // The comparison is strict, so of two equally good solutions the one offered first stays and the
  // order of merging matters.
  if (best < solution) best = solution;
}

// Node counts add up, widths and the library size take the maximum, masks and flags are or-ed. The
// pools are left alone here; run_skyline_portfolio moves the candidates over itself after each
// merge.
void SearchAccumulator::merge(SearchAccumulator& other) {
  offer(other.best);
  nodes_expanded += other.nodes_expanded;
  largest_width = std::max(largest_width, other.largest_width);
  largest_completed_width = std::max(largest_completed_width, other.largest_completed_width);
  block_library_size = std::max(block_library_size, other.block_library_size);
  mode_mask |= other.mode_mask;
  direction_mask |= other.direction_mask;
  guide_mask |= other.guide_mask;
  stopped = stopped || other.stopped;
  node_limit_reached = node_limit_reached || other.node_limit_reached;
  complete = complete || other.complete;
}

void fill_search_stats(const SearchAccumulator& acc, const KpSearchRequest& request, std::uint32_t placement_count,
                       KpSearchStats& stats) {
  stats.nodes_expanded = acc.nodes_expanded;
  stats.requested_width = request.queue_size;
  stats.largest_width = acc.largest_width;
  stats.largest_completed_width = acc.largest_completed_width;
  // Strategy, direction and guide repeat the request; the masks further down tell what was really
  // run, which differs when the dispatcher chooses.
  stats.strategy = request.strategy;
  stats.direction = request.direction;
  stats.guide = request.guide;
  stats.placement_count = placement_count;
  // The order of the tests is a priority: a stop hides a spent node budget, and both hide
  // completion. A portfolio in which one run completed and another was stopped reports 3.
  stats.status = acc.stopped ? 3 : acc.node_limit_reached ? 2 : acc.complete ? 1 : 0;
  stats.mode_mask = acc.mode_mask;
  stats.direction_mask = acc.direction_mask;
  stats.guide_mask = acc.guide_mask;
  stats.block_library_size = acc.block_library_size;
}

// The result multiplies a beam width that starts at 1. For a queue size of 4096, schedule 0 goes
// from 1 straight to 4096, schedule 1 doubles (1, 2, 4 and so on), and schedule 2 takes 1, 64,
// 4096.
double native_width_growth(std::int32_t width_schedule, std::uint64_t queue_size) {
  switch (width_schedule) {
    case 0: return static_cast<double>(queue_size);
    case 1: return 2.0;
    case 2: return 64.0;
    default: throw std::invalid_argument("invalid native width schedule");
  }
}

void run_skyline(const Instance& instance, const KpSearchRequest& request, std::int32_t direction,
                 std::uint32_t guide, const Stop& stop, SearchAccumulator& acc, const Solution* fixed) {
  // This test also protects the unsigned subtraction for the node maximum below, which would wrap
  // around if the earlier runs had already used up the limit.
  if (request.node_limit != 0 && acc.nodes_expanded >= request.node_limit) {
    acc.node_limit_reached = true;
    return;
  }
  SkylineParameters sp;
  sp.guide_id = guide;
  // Any direction other than 0 and 1 is run as 2.
  sp.direction = direction == 0 ? 0 : direction == 1 ? 1 : 2;
  sp.staircase = false;
  sp.spare_a = 0;
  sp.spare_b = 1;
  if (fixed != nullptr && !fixed->bins().empty())
    for (const auto& it : fixed->bins().front().items)
      sp.fixed_items.push_back(kit::rect::FixedItem{it.item_type, it.x, it.y, it.rotated});
  const SkylineScheme scheme(instance, std::move(sp));
  // Every node of this search is made and dropped on this thread.
  const auto hold = scheme.hold_pool();

  kit::tree::BeamParameters<SkylineScheme> bp;
  bp.solution_pool_size = 1;
  bp.global_history = false;
  bp.minimum_size_of_the_queue = 1;
  bp.maximum_size_of_the_queue = request.queue_size;
  bp.growth_factor = native_width_growth(request.width_schedule, request.queue_size);
  // Earlier runs on the same accumulator reduce the budget: with a limit of 1000 and 400 nodes
  // expanded, this run gets 599. A limit of 0 in the request means no limit.
  bp.maximum_number_of_nodes =
      request.node_limit == 0 ? -1 : static_cast<std::int64_t>(request.node_limit - acc.nodes_expanded - 1);
  // Besides ending the search, the callback records that the caller asked for it, which the budget
  // and width bookkeeping after the search depends on.
  bp.end = [&] {
    if (!stop.ask()) return false;
    acc.stopped = true;
    return true;
  };
  // Most new bests are partial fills, one per layer of the first narrow
  // iteration: building and checking each cost time quadratic in the order's
  // size. Only a node that places every copy can give a feasible solution,
  // so only those are built and checked.
  bp.new_solution_callback = [&](const kit::tree::BeamOutput<SkylineScheme>& out) {
    // The cheap tests come first: a full pool or a node that is not feasible never pays for
    // building a solution. The built solution is then checked once more before it is kept.
    if (acc.pool.size() >= kPoolCap || !scheme.feasible(out.pool.front())) return;
    Solution s = scheme.to_solution(out.pool.front());
    if (s.feasible()) acc.pool.push_back(std::move(s));
  };
  const auto out = kit::tree::iterative_beam_search_2(scheme, bp);

  // Guides from 31 upwards share the top bit, because shifting a 32-bit value by 32 or more is
  // undefined.
  acc.guide_mask |= 1u << std::min<std::uint32_t>(guide, 31);
  acc.mode_mask |= 4;
  if (direction >= 0 && direction < 32) acc.direction_mask |= 1u << direction;
  acc.offer(scheme.to_solution(out.pool.front()));
  acc.nodes_expanded += out.number_of_nodes;
  acc.largest_width = std::max(acc.largest_width, out.maximum_size_of_the_queue);
  // Must follow the addition to nodes_expanded, since the limit applies to the total of all runs
  // on this accumulator. A run that completed does not count as cut off, even if the total has
  // reached the limit.
  const bool hit_budget = request.node_limit != 0 && !out.complete && acc.nodes_expanded >= request.node_limit;
  if (hit_budget && !acc.stopped) acc.node_limit_reached = true;
  // Only a run that neither the caller nor the budget cut short may raise the completed width.
  if (!acc.stopped && !hit_budget) acc.largest_completed_width = std::max(acc.largest_completed_width, out.maximum_size_of_the_queue);
  if (out.complete) acc.complete = true;
}

void run_skyline_portfolio(const Instance& instance, const KpSearchRequest& request,
                           const std::vector<std::int32_t>& directions, const std::vector<std::uint16_t>& guides,
                           const Stop& stop, SearchAccumulator& acc, const Solution* fixed) {
  // With a node limit the runs must go one after another on the shared accumulator, as that is how
  // they share one budget. Tasks with accumulators of their own would each start from zero and
  // spend the full limit. Width schedule 1 takes this path as well.
  if (request.width_schedule == 1 || request.node_limit != 0) {
    for (const std::uint16_t guide : guides)
      for (const std::int32_t direction : directions) {
        run_skyline(instance, request, direction, guide, stop, acc, fixed);
        if (acc.stopped || acc.node_limit_reached) return;
      }
    return;
  }
  struct Task {
    std::int32_t direction;
    std::uint16_t guide;
  };
  std::vector<Task> plan;
  // Guides form the outer loop: guides {0, 1} with directions {0, 1} give (0,0), (1,0), (0,1),
  // (1,1) as direction and guide. Merging follows this order.
  for (const std::uint16_t guide : guides)
    for (const std::int32_t direction : directions) plan.push_back(Task{direction, guide});
  // One accumulator and one failure slot per task, so tasks write to no common state and need no
  // lock. Both vectors get their full size before any task refers to them.
  std::vector<SearchAccumulator> accumulators(plan.size(), SearchAccumulator(instance));
  std::vector<std::exception_ptr> failures(plan.size());
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // The index is captured by value because the loop variable is gone when the task runs;
    // everything else is captured by reference and has to outlive the run below.
    tasks.push_back([&, i] {
      try {
        run_skyline(instance, request, plan[i].direction, plan[i].guide, stop, accumulators[i], fixed);
      } catch (...) {
        // The exception is parked so that it does not leave the task, and is thrown again on the
        // calling thread afterwards.
        failures[i] = std::current_exception();
      }
    });
  }
  kit::run_portfolio_tasks(tasks, true);
  // The first failure in plan order wins, whichever task failed first in time. Nothing has been
  // merged yet, so acc is unchanged in that case.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  bool pool_full = false;
  for (SearchAccumulator& task : accumulators) {
    // Merging goes on after the pool is full, because the counters, flags and best solution of the
    // later tasks still count.
    acc.merge(task);
    for (Solution& s : task.pool) {
      if (pool_full || acc.pool.size() >= kPoolCap) {
        pool_full = true;
        break;
      }
      acc.pool.push_back(std::move(s));
    }
  }
}

void run_maximal_spaces_search(const Instance& instance, const KpSearchRequest& request, const Stop& stop,
                               SearchAccumulator& acc) {
  if (request.node_limit != 0 && acc.nodes_expanded >= request.node_limit) {
    acc.node_limit_reached = true;
    return;
  }
  // Only the low 32 bits of the block limit count, read as a signed value.
  const auto limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(request.block_limit & 0xffffffffu));
  // The library build alone may take longer than the caller's time: it
  // polls the same stop as the search, and a stopped build ends the call.
  const ms::BuildStop build_stop = [&] {
    if (!stop.ask()) return false;
    acc.stopped = true;
    return true;
  };
  const std::vector<ms::BlockLibrary> libraries = ms::build_block_libraries(instance, limit, build_stop);
  // After a stopped build the libraries are not used: the mode bit is set, no nodes are added and
  // the best solution stays as it was.
  if (acc.stopped) {
    acc.mode_mask |= 2;
    return;
  }
  // The callback given to the scheme only asks; it is bp.end that records the stop in the
  // accumulator.
  const ms::Scheme scheme(instance, libraries, ms::build_reachable_length_tables(instance), ms::Parameters{},
                          [&stop] { return stop.ask(); });
  kit::tree::BeamParameters<ms::Scheme> bp;
  bp.growth_factor = native_width_growth(request.width_schedule, request.maximal_spaces_queue_size);
  bp.minimum_size_of_the_queue = 1;
  bp.maximum_size_of_the_queue = request.maximal_spaces_queue_size;
  bp.maximum_number_of_nodes =
      request.node_limit == 0 ? -1 : static_cast<std::int64_t>(request.node_limit - acc.nodes_expanded - 1);
  bp.global_history = true;
  bp.end = [&] {
    if (!stop.ask()) return false;
    acc.stopped = true;
    return true;
  };
  const auto out = kit::tree::iterative_beam_search(scheme, bp);
  acc.mode_mask |= 2;
  acc.offer(scheme.to_solution(out.pool.front()));
  acc.nodes_expanded += out.number_of_nodes;
  acc.largest_width = std::max(acc.largest_width, out.maximum_size_of_the_queue);
  // The size reported is that of the library for the bin type at the first position, not a sum
  // over all bin types.
  acc.block_library_size =
      std::max<std::uint64_t>(acc.block_library_size, libraries[instance.bin_type_of_position(0)].size());
  const bool hit = request.node_limit != 0 && !out.complete && acc.nodes_expanded >= request.node_limit;
  if (hit && !acc.stopped) acc.node_limit_reached = true;
  if (!acc.stopped && !hit) acc.largest_completed_width = std::max(acc.largest_completed_width, out.maximum_size_of_the_queue);
  if (out.complete) acc.complete = true;
}

// Strategy 1 forces the maximal-spaces search and strategy 2 a single skyline run with the
// request's own direction and guide. Any other value lets the objective and the shape of the
// instance decide.
void dispatch_knapsack_search(const Instance& instance, const KpSearchRequest& request, const Stop& stop,
                              SearchAccumulator& acc, const Solution* fixed) {
  if (request.strategy == 1) {
    if (fixed != nullptr) throw std::invalid_argument("maximal-spaces search cannot retain fixed items");
    run_maximal_spaces_search(instance, request, stop, acc);
    return;
  }
  if (request.strategy == 2) {
    run_skyline(instance, request, request.direction, request.guide, stop, acc, fixed);
    return;
  }
  if (instance.objective() == kit::Objective::Knapsack) {
    // Both counts include copies, so the sums below turn into averages per item and per bin, not
    // per type.
    const double n = static_cast<double>(instance.number_of_items());
    const double m = static_cast<double>(instance.number_of_bins());
    double item_w = 0, item_h = 0, bin_w = 0, bin_h = 0;
    for (std::size_t j = 0; j < instance.number_of_item_types(); ++j) {
      const auto& it = instance.item_type(j);
      item_w += static_cast<double>(it.copies) * static_cast<double>(it.width);
      item_h += static_cast<double>(it.copies) * static_cast<double>(it.height);
    }
    for (std::size_t b = 0; b < instance.number_of_bin_types(); ++b) {
      const auto& bt = instance.bin_type(b);
      bin_w += static_cast<double>(bt.copies) * static_cast<double>(bt.width);
      bin_h += static_cast<double>(bt.copies) * static_cast<double>(bt.height);
    }
    item_w /= n;
    item_h /= n;
    bin_w /= m;
    bin_h /= m;
    std::vector<std::int32_t> directions;
    // A direction is tried only when the average bin side is at most four average item sides. For
    // bins of 1000 x 300 and items averaging 100 x 100, the height ratio 3 admits direction 0 and
    // the width ratio 10 rules out direction 1. Bins of 1000 x 1000 admit neither and go to the
    // maximal-spaces search.
    if (bin_h / item_h <= 4) directions.push_back(0);
    if (bin_w / item_w <= 4) directions.push_back(1);
    if (directions.empty()) {
      // No fixed items can get lost here: the fixed-prefix entry accepts only the leftovers
      // objective, and the knapsack entry passes none.
      run_maximal_spaces_search(instance, request, stop, acc);
      return;
    }
    run_skyline_portfolio(instance, request, directions, {4, 5}, stop, acc, fixed);
    return;
  }
  // Several bin types leave direction 2 as the only choice; a single type gets both 0 and 1.
  const std::vector<std::int32_t> directions =
      instance.number_of_bin_types() == 1 ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{2};
  run_skyline_portfolio(instance, request, directions, {0, 1}, stop, acc, fixed);
  // A single bin gets a second round with two more guides, unless the first was stopped or ran out
  // of nodes. Both rounds report into the same accumulator, so a node limit covers them together.
  if (!acc.stopped && !acc.node_limit_reached && instance.number_of_bins() == 1)
    run_skyline_portfolio(instance, request, {0, 1}, {2, 3}, stop, acc, fixed);
}

// A bin with several copies is written out once per copy. Three copies at the start of the
// solution yield positions 0, 1 and 2 with the same items; with report_bin_type all three carry
// the same type number instead.
std::vector<NativeRectPlacement> make_rect_placements(const Solution& solution, bool report_bin_type) {
  std::vector<NativeRectPlacement> out;
  std::uint32_t position = 0;
  for (const auto& bin : solution.bins()) {
    for (std::int64_t c = 0; c < bin.copies; ++c) {
      for (const auto& it : bin.items) {
        NativeRectPlacement p{};
        p.bin = report_bin_type ? static_cast<std::uint32_t>(bin.bin_type) : position;
        p.item_type = static_cast<std::int32_t>(it.item_type);
        p.x = it.x;
        p.y = it.y;
        p.rotated = it.rotated ? 1 : 0;
        out.push_back(p);
      }
      // Advances for each copy, even one without items, so the numbers match the bins and not just
      // the filled ones.
      ++position;
    }
  }
  return out;
}

// The caller owns the returned object. Until release the smart pointer frees it if converting a
// solution throws. The feedback members keep their defaults.
NativeRectResult* build_rect_result(const SearchAccumulator& acc, bool report_bin_type) {
  auto result = std::make_unique<NativeRectResult>();
  result->pattern = make_rect_placements(acc.best, report_bin_type);
  for (const Solution& s : acc.pool) result->candidates.push_back(make_rect_placements(s, report_bin_type));
  return result.release();
}

namespace {

// Both sizes are checked whatever the strategy, because the dispatcher may choose either kind of
// search on its own.
bool queue_sizes_ok(const KpSearchRequest& r) {
  return r.queue_size >= 1 && r.queue_size <= 65536 && r.maximal_spaces_queue_size >= 1 &&
         r.maximal_spaces_queue_size <= 65536;
}

bool block_limit_ok(const KpSearchRequest& r) { return r.block_limit >= 1 && r.block_limit <= 1'000'000; }

}  // namespace
}  // namespace native

extern "C" {

NativeRectResult* run_knapsack_search(NativeRectInstance* handle, native_stop_fn stop, void* stop_context,
                                      KpSearchStats* stats, KpSearchRequest request) {
  try {
    if (handle == nullptr || stats == nullptr || !native::queue_sizes_ok(request) || request.guide > 9 ||
        !native::block_limit_ok(request))
      throw std::invalid_argument("invalid knapsack search request");
    // Held until the entry returns, so searches on one handle run one after another. The stop
    // callback is called under this lock and must not start a search on the same handle.
    std::lock_guard<std::mutex> lock(handle->mutex);
    native::SearchAccumulator acc(handle->instance);
    native::dispatch_knapsack_search(handle->instance, request, native::Stop{stop, stop_context}, acc, nullptr);
    std::unique_ptr<NativeRectResult> result(native::build_rect_result(acc, handle->report_bin_type));
    // The record is filled locally and copied out last, so the caller's statistics stay untouched
    // when anything before that throws.
    KpSearchStats filled{};
    native::fill_search_stats(acc, request, static_cast<std::uint32_t>(result->pattern.size()), filled);
    *stats = filled;
    return result.release();
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

NativeRectResult* run_fixed_prefix_search(NativeRectInstance* handle, const NativeRectPlacement* placements,
                                          uint64_t count, native_stop_fn stop, void* stop_context,
                                          KpSearchStats* stats, KpSearchRequest request) {
  try {
    if (handle == nullptr || stats == nullptr || placements == nullptr || count == 0 ||
        !native::queue_sizes_ok(request) || request.strategy == 1 || !native::block_limit_ok(request))
      throw std::invalid_argument("invalid fixed-prefix search request");
    std::lock_guard<std::mutex> lock(handle->mutex);
    const kit::rect::Instance& inst = handle->instance;
    // The replay below works with bin 0 only, hence exactly one bin.
    if (inst.objective() != kit::Objective::BinPackingWithLeftovers || inst.number_of_bins() != 1)
      throw std::invalid_argument("fixed-prefix search requires one leftovers bin");
    kit::rect::SolutionBuilder builder(inst);
    builder.add_bin(0, 1);
    for (uint64_t i = 0; i < count; ++i) {
      const NativeRectPlacement& p = placements[i];
      // The type index is checked before it reaches the builder; the sign test must precede the
      // cast, which would turn a negative number into a huge one.
      if (p.bin != 0 || p.item_type < 0 || static_cast<std::size_t>(p.item_type) >= inst.number_of_item_types())
        throw std::invalid_argument("invalid fixed-prefix placement");
      builder.add_item(0, static_cast<std::size_t>(p.item_type), p.x, p.y, p.rotated != 0);
    }
    const kit::rect::Solution fixed = builder.build();

    kit::rect::SkylineParameters sp;
    for (const auto& it : fixed.bins().front().items)
      sp.fixed_items.push_back(kit::rect::FixedItem{it.item_type, it.x, it.y, it.rotated});
    // A trial scheme replays the fixed items before any search: its root must hold exactly the
    // placements the caller gave, otherwise the search would start from a different prefix.
    const kit::rect::SkylineScheme scheme(inst, std::move(sp));
    std::vector<NativeRectPlacement> root = native::make_rect_placements(scheme.to_solution(scheme.root()), false);
    // Equal sizes are also what lets the loop below index both lists with one counter.
    if (root.size() != count) throw std::runtime_error("fixed items do not form a native root");
    std::vector<NativeRectPlacement> given(placements, placements + count);
    // The rotation flag is compared as a number and the replayed side holds 0 or 1, so the caller
    // has to pass exactly these values.
    auto key = [](const NativeRectPlacement& p) { return std::make_tuple(p.bin, p.item_type, p.x, p.y, p.rotated); };
    auto by_key = [&](const NativeRectPlacement& a, const NativeRectPlacement& b) { return key(a) < key(b); };
    // The root may list the items in another order. Sorting both sides by the full key compares
    // them as multisets, so repeated placements must match in number too.
    std::sort(root.begin(), root.end(), by_key);
    std::sort(given.begin(), given.end(), by_key);
    for (std::size_t i = 0; i < root.size(); ++i)
      if (key(root[i]) != key(given[i])) throw std::runtime_error("fixed items changed while replaying native root");

    native::SearchAccumulator acc(inst);
    native::dispatch_knapsack_search(inst, request, native::Stop{stop, stop_context}, acc, &fixed);
    std::unique_ptr<NativeRectResult> result(native::build_rect_result(acc, handle->report_bin_type));
    KpSearchStats filled{};
    native::fill_search_stats(acc, request, static_cast<std::uint32_t>(result->pattern.size()), filled);
    *stats = filled;
    return result.release();
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

// A null result counts as empty, the same answer as for a search that placed nothing.
uint64_t pattern_set_count(const NativeRectResult* result) { return result ? result->pattern.size() : 0; }

int32_t copy_pattern_set(const NativeRectResult* result, NativeRectPlacement* buffer, uint64_t capacity) {
  try {
    // Capacity counts records, not bytes. A short buffer is refused as a whole and nothing is
    // copied.
    if (result == nullptr || capacity < result->pattern.size()) throw std::invalid_argument("pattern buffer too small");
    // The copy is skipped for an empty pattern, so the buffer may then be null, which memcpy would
    // not allow even for zero bytes.
    if (!result->pattern.empty())
      std::memcpy(buffer, result->pattern.data(), result->pattern.size() * sizeof(NativeRectPlacement));
    return 0;
  } catch (...) {
    native::set_rect_native_error();
    return -1;
  }
}

uint64_t candidate_set_count(const NativeRectResult* result) { return result ? result->candidates.size() : 0; }

// Returns 0 for a null result or an index past the end as well as for an empty candidate;
// copy_candidate_set_item tells these apart by failing on the first two.
uint64_t candidate_set_item_count(const NativeRectResult* result, uint64_t index) {
  if (result == nullptr || index >= result->candidates.size()) return 0;
  return result->candidates[index].size();
}

int32_t copy_candidate_set_item(const NativeRectResult* result, uint64_t index, NativeRectPlacement* buffer,
                                uint64_t capacity) {
  try {
    // The index is tested before the candidate's size is read, so the order of these conditions
    // matters.
    if (result == nullptr || index >= result->candidates.size() || capacity < result->candidates[index].size())
      throw std::invalid_argument("invalid native candidate buffer");
    const auto& c = result->candidates[index];
    if (!c.empty()) std::memcpy(buffer, c.data(), c.size() * sizeof(NativeRectPlacement));
    return 0;
  } catch (...) {
    native::set_rect_native_error();
    return -1;
  }
}

// Null is accepted. Placements already copied out stay valid, since the copy entries hand over
// values and no pointers into the result.
void free_pattern_set(NativeRectResult* result) { delete result; }

}  // extern "C"

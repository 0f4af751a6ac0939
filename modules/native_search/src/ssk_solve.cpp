// The sequential value correction entry of the flat interface: its own
// leftovers instance, one-sheet subproblems through the knapsack dispatcher
// with a node budget shared by the call, the refill of limited passes by the
// tight packer, the price feedback and the candidate layouts.
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "packing_kit/rect_svc.hpp"
#include "packing_kit/tight_fill.hpp"
#include "rect_internal.hpp"

namespace native {
namespace {

// Passes limited below the best layout (value_correction.hpp, steps 3a and
// 8) use the tight packer when the sheets have nearly exactly the room their
// pieces need (at most 1% of it to spare; with more, the packer mostly runs
// out of nodes and only takes time from the passes): a sheet whose pattern
// wastes more than the pass can spare is filled by the packer within 50,000
// nodes, and a pass that leaves pieces out has at most three of its sheets
// packed again within 200,000 nodes (a few tenths of a second; enough for
// three sheets of about eight pieces each).
constexpr double kTightSpare = 0.01;
constexpr std::uint64_t kTightFillNodes = 50000;
constexpr std::uint64_t kRefillSheets = 3;
constexpr std::uint64_t kRefillNodes = 200000;

// State that one call shares among its subproblem searches, the tight packers and the end
// criterion of the value correction. The counters add up over the whole call, and nodes_expanded
// is also the amount already drawn from the node budget, so each call needs a fresh context.
struct SskSearchContext {
  KpSearchRequest request{};
  std::uint64_t max_iterations = 0;
  KpSearchRequest opening_request{};
  // The opening request serves knapsack subproblems while fewer than this many searches have run.
  // Searches of other objectives count too, so a leftovers search in that stretch uses up one of
  // the places.
  std::uint64_t opening_searches = 0;
  Stop stop;
  std::uint64_t searches = 0;
  std::uint64_t opening_request_uses = 0;
  std::uint64_t nodes_expanded = 0;
  std::uint64_t largest_width = 0;
  std::uint64_t largest_completed_width = 0;
  std::uint64_t block_library_total = 0;
  std::uint32_t mode_mask = 0;
  std::uint32_t direction_mask = 0;
  std::uint32_t guide_mask = 0;
  bool stopped = false;
  bool node_limit_reached = false;

  // The answer latches: once the caller has asked to stop or the node budget is spent, it stays
  // true and the stop function is not asked again from here. The value correction and both packers
  // poll it, so a spent search budget ends their work as well.
  bool should_stop() {
    if (stopped || node_limit_reached) return true;
    if (stop.ask()) {
      stopped = true;
      return true;
    }
    return false;
  }
};

// What the price reports leave behind. Candidates pile up over the passes, while placements,
// prices and state describe the latest report alone. State is 0 before a report, 1 after a pass
// that was cut short and 2 after a completed one.
struct SvcFeedback {
  std::vector<std::vector<NativeRectPlacement>> candidates;
  std::vector<NativeRectPlacement> placements;
  std::vector<double> prices;
  std::uint32_t state = 0;
};

bool sizes_ok(const KpSearchRequest& r) {
  return r.queue_size >= 1 && r.queue_size <= 65536 && r.maximal_spaces_queue_size >= 1 &&
         r.maximal_spaces_queue_size <= 65536;
}

// Solves one subproblem with a private copy of the request, so the changes made here do not reach
// the next call. It takes its node limit from what the earlier searches left over and adds its own
// figures to the context afterwards.
kit::rect::SolutionPool solve_one_sheet_subproblem(const kit::rect::Instance& sub, SskSearchContext& c) {
  KpSearchRequest request = c.request;
  if (sub.objective() == kit::Objective::Knapsack && c.searches < c.opening_searches) {
    request = c.opening_request;
    ++c.opening_request_uses;
  } else if (sub.objective() == kit::Objective::BinPackingWithLeftovers) {
    // A leftovers subproblem runs with strategy 0 whatever strategy the caller asked for; the
    // other settings of the main request stay.
    request.strategy = 0;
  }
  kit::rect::SolutionPool pool(sub);
  // A limit of 0 means that no budget is kept. Otherwise the budget covers the call, not the
  // single search: with a limit of 1000 and 700 nodes expanded so far, this search gets 300.
  if (request.node_limit != 0) {
    if (c.nodes_expanded >= request.node_limit) {
      c.node_limit_reached = true;
      return pool;
    }
    // The test above leaves at least one node here, so the unsigned subtraction cannot wrap and
    // cannot give 0, which would read as no budget.
    request.node_limit -= c.nodes_expanded;
  }
  SearchAccumulator acc(sub);
  dispatch_knapsack_search(sub, request, c.stop, acc, nullptr);
  ++c.searches;
  c.nodes_expanded += acc.nodes_expanded;
  c.block_library_total += acc.block_library_size;
  c.largest_width = std::max(c.largest_width, acc.largest_width);
  c.largest_completed_width = std::max(c.largest_completed_width, acc.largest_completed_width);
  c.mode_mask |= acc.mode_mask;
  c.direction_mask |= acc.direction_mask;
  c.guide_mask |= acc.guide_mask;
  // The flags are joined with the earlier ones, so a later search that ends normally does not
  // clear a stop.
  c.stopped = c.stopped || acc.stopped;
  c.node_limit_reached = c.node_limit_reached || acc.node_limit_reached;
  pool.add(acc.best, "native-one-sheet");
  return pool;
}

}  // namespace
}  // namespace native

extern "C" {

// Returns a result that the caller owns, or null with the error recorded. The stats are written
// only on success, and the catch-all keeps exceptions from crossing the C interface.
NativeRectResult* rp_ssk_solve(int64_t sheet_width, int64_t sheet_height, int32_t sheet_copies,
                               const NativeRectItem* items, uint64_t item_count, int32_t seed_prices,
                               KpSearchRequest request, uint64_t max_iterations, KpSearchRequest opening_request,
                               uint64_t opening_searches, native_stop_fn stop, void* stop_context,
                               SskSolveStats* stats) {
  try {
    // The shift refuses iteration counts of 2^63 and more, which a signed 64-bit count cannot
    // hold. The opening request is checked only when opening_searches is not 0, since otherwise it
    // is not used.
    if (items == nullptr || item_count == 0 || sheet_width < 1 || sheet_height < 1 || sheet_copies < 1 ||
        stats == nullptr || max_iterations == 0 || (max_iterations >> 63) != 0 || !native::sizes_ok(request) ||
        (opening_searches != 0 && (!native::sizes_ok(opening_request) || opening_request.guide > 9)))
      throw std::invalid_argument("invalid sequential single-knapsack request");
    kit::rect::InstanceBuilder b = native::sheet_builder(kit::Objective::BinPackingWithLeftovers, sheet_width,
                                                         sheet_height, sheet_copies, items, item_count,
                                                         "invalid sequential item");
    std::vector<double> profits;
    for (uint64_t i = 0; i < item_count; ++i) profits.push_back(items[i].profit);
    const kit::rect::Instance inst = b.build();

    native::SskSearchContext context;
    context.request = request;
    context.max_iterations = max_iterations;
    context.opening_request = opening_request;
    context.opening_searches = opening_searches;
    context.stop = native::Stop{stop, stop_context};
    native::SvcFeedback feedback;

    kit::rect::SvcParameters params;
    params.maximum_number_of_iterations = max_iterations;
    if (seed_prices != 0) params.initial_prices = profits;
    params.end = [&] { return context.should_stop(); };
    params.tight_spare = native::kTightSpare;
    // Nodes spent by this packer and by the refill packer below are not added to nodes_expanded;
    // each call has its own fixed limit instead.
    params.tight_fill = [&](const kit::rect::Instance& sheet, double waste) {
      kit::rect::TightFillParameters tight;
      tight.node_limit = native::kTightFillNodes;
      tight.fill_waste = static_cast<kit::rect::Area>(waste);
      tight.end = [&] { return context.should_stop(); };
      return kit::rect::tight_fill(sheet, tight);
    };
    params.refill_bins = native::kRefillSheets;
    params.refill_packer = [&](const kit::rect::Instance& sheets) {
      kit::rect::TightFillParameters tight;
      tight.node_limit = native::kRefillNodes;
      tight.end = [&] { return context.should_stop(); };
      return kit::rect::tight_fill(sheets, tight);
    };
    // Every report replaces the feedback, even one of an unfinished pass, but only completed,
    // feasible layouts become candidates, and only up to kPoolCap of them. The candidate is copied
    // before the placements are moved into the feedback; the other order would store an empty one.
    params.price_report = [&](const kit::rect::Solution& layout, const std::vector<double>& prices, bool completed) {
      std::vector<NativeRectPlacement> placements = native::make_rect_placements(layout, false);
      if (completed && layout.feasible() && feedback.candidates.size() < native::kPoolCap)
        feedback.candidates.push_back(placements);
      feedback.placements = std::move(placements);
      feedback.prices = prices;
      feedback.state = completed ? 2 : 1;
    };
    const kit::rect::SvcOutput out = kit::rect::sequential_value_correction(
        inst, [&](const kit::rect::Instance& sub) { return native::solve_one_sheet_subproblem(sub, context); }, params);

    // The unique_ptr frees the result if a later step throws; ownership passes to the caller only
    // at the release.
    auto result = std::make_unique<NativeRectResult>();
    result->pattern = native::make_rect_placements(out.pool.best(), false);
    result->candidates = std::move(feedback.candidates);
    result->feedback_placements = std::move(feedback.placements);
    result->feedback_prices = std::move(feedback.prices);
    result->feedback_state = feedback.state;

    SskSolveStats s{};
    s.searches = context.searches;
    s.nodes_expanded = context.nodes_expanded;
    s.iterations = out.number_of_iterations;
    s.largest_width = context.largest_width;
    s.largest_completed_width = context.largest_completed_width;
    // A stop outranks a spent node budget when both happened. Reaching max_iterations has no code
    // of its own and reports 0.
    s.status = context.stopped ? 3 : context.node_limit_reached ? 2 : 0;
    s.mode_mask = context.mode_mask;
    s.direction_mask = context.direction_mask;
    s.guide_mask = context.guide_mask;
    s.placement_count = static_cast<uint32_t>(result->pattern.size());
    s.bin_count = static_cast<uint32_t>(out.pool.best().number_of_bins());
    s.feedback_state = result->feedback_state;
    // The count is read from the result because the vector in feedback has been moved from by now.
    s.feedback_placement_count = static_cast<uint32_t>(result->feedback_placements.size());
    s.block_library_total = context.block_library_total;
    s.opening_request_uses = context.opening_request_uses;
    *stats = s;
    return result.release();
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

// Both counts must equal the stored sizes exactly; a mismatch returns -1 before either buffer is
// touched.
int32_t copy_svc_feedback(const NativeRectResult* result, double* prices, uint64_t price_count,
                          NativeRectPlacement* placements, uint64_t placement_count) {
  try {
    if (result == nullptr || price_count != result->feedback_prices.size() ||
        placement_count != result->feedback_placements.size())
      throw std::invalid_argument("invalid SVC feedback buffer");
    // An empty part is skipped, so its buffer may be null; memcpy must not be given a null pointer
    // even for zero bytes.
    if (price_count != 0) std::memcpy(prices, result->feedback_prices.data(), price_count * sizeof(double));
    if (placement_count != 0)
      std::memcpy(placements, result->feedback_placements.data(), placement_count * sizeof(NativeRectPlacement));
    return 0;
  } catch (...) {
    native::set_rect_native_error();
    return -1;
  }
}

}  // extern "C"

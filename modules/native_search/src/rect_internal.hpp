// What the rectangle entries of the flat interface share inside the native
// layer: the objects behind the handles, the search accumulator, the runs and
// the dispatcher, and the conversion of kit solutions into placement records.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native_search/rect_native.h"
#include "packing_kit/rect_solution.hpp"

struct NativeRectInstance {
  kit::rect::Instance instance;
  std::mutex mutex;  // held by every search on the handle for its whole run
  bool report_bin_type = false;
};

struct NativeRectResult {
  std::vector<NativeRectPlacement> pattern;
  std::vector<std::vector<NativeRectPlacement>> candidates;
  std::vector<NativeRectPlacement> feedback_placements;
  std::vector<double> feedback_prices;
  std::uint32_t feedback_state = 0;
};

namespace native {

inline constexpr std::size_t kPoolCap = 256;

// Everything the runs of one request report into.
struct SearchAccumulator {
  explicit SearchAccumulator(const kit::rect::Instance& instance) : best(instance) {}
  kit::rect::Solution best;
  std::vector<kit::rect::Solution> pool;
  std::uint64_t nodes_expanded = 0;
  std::uint64_t largest_width = 0;
  std::uint64_t largest_completed_width = 0;
  std::uint64_t block_library_size = 0;
  bool complete = false;
  bool node_limit_reached = false;
  bool stopped = false;
  std::uint32_t mode_mask = 0;
  std::uint32_t direction_mask = 0;
  std::uint32_t guide_mask = 0;

  // Takes the solution when it is strictly better than the current best.
  void offer(const kit::rect::Solution& solution);
  // Adds another accumulator's counters, flags, best and pool (pool up to the cap).
  void merge(SearchAccumulator& other);
};

struct Stop {
  native_stop_fn callback = nullptr;
  void* context = nullptr;
  bool ask() const { return callback != nullptr && callback(context); }
};

// The catch-all of every rectangle entry: the current exception's text, or
// "native knapsack error", becomes the thread's error text.
void set_rect_native_error() noexcept;
void set_rect_native_error(const std::string& text) noexcept;

// An item record is usable: positive size and copies, finite positive profit.
bool item_record_ok(const NativeRectItem& item);

// Adds the item records to a builder, each with its copies and profit; an
// unusable record throws `message`. Transposed: width and height swap (the
// items of a packing on the transposed sheet).
void add_items(kit::rect::InstanceBuilder& b, const NativeRectItem* items, std::uint64_t count, const char* message,
               bool transposed = false);

// A builder with the objective, one sheet type of `copies` copies and the
// item records (added as add_items does); transposed: the sheet's sides swap
// too. The sheet type is type 0.
kit::rect::InstanceBuilder sheet_builder(kit::Objective objective, std::int64_t width, std::int64_t height,
                                         std::int64_t copies, const NativeRectItem* items, std::uint64_t count,
                                         const char* message, bool transposed = false);

void fill_search_stats(const SearchAccumulator& acc, const KpSearchRequest& request, std::uint32_t placement_count,
                       KpSearchStats& stats);

double native_width_growth(std::int32_t width_schedule, std::uint64_t queue_size);

void run_skyline(const kit::rect::Instance& instance, const KpSearchRequest& request, std::int32_t direction,
                 std::uint32_t guide, const Stop& stop, SearchAccumulator& acc,
                 const kit::rect::Solution* fixed);
void run_skyline_portfolio(const kit::rect::Instance& instance, const KpSearchRequest& request,
                           const std::vector<std::int32_t>& directions, const std::vector<std::uint16_t>& guides,
                           const Stop& stop, SearchAccumulator& acc, const kit::rect::Solution* fixed);
void run_maximal_spaces_search(const kit::rect::Instance& instance, const KpSearchRequest& request, const Stop& stop,
                               SearchAccumulator& acc);
void dispatch_knapsack_search(const kit::rect::Instance& instance, const KpSearchRequest& request, const Stop& stop,
                              SearchAccumulator& acc, const kit::rect::Solution* fixed);

std::vector<NativeRectPlacement> make_rect_placements(const kit::rect::Solution& solution, bool report_bin_type);
NativeRectResult* build_rect_result(const SearchAccumulator& acc, bool report_bin_type);

}  // namespace native

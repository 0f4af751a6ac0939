// The packing entries of the flat interface that pack every copy into a
// given number of sheets: restarts of the kit's tight packer (alternating
// the sweep direction, the transposed sheet, and the order of the shapes)
// and of the overlap-repairing packer (other seeds), several at once on
// threads; the first complete packing in run order, mapped back to the
// sheet as given.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "packing_kit/overlap_pack.hpp"
#include "packing_kit/task_runner.hpp"
#include "packing_kit/tight_fill.hpp"
#include "rect_internal.hpp"

namespace native {
namespace {

kit::rect::Instance sheets_instance(std::int64_t width, std::int64_t height, std::int32_t copies,
                                    const NativeRectItem* items, std::uint64_t count, bool transposed) {
  return sheet_builder(kit::Objective::BinPacking, width, height, copies, items, count, "invalid tight packing item",
                       transposed)
      .build();
}

// The placements of a packing of the transposed sheet on the sheet itself:
// x and y swap; a turned item stays turned.
std::vector<NativeRectPlacement> transposed_back(std::vector<NativeRectPlacement> placements) {
  for (NativeRectPlacement& p : placements) std::swap(p.x, p.y);
  return placements;
}

// A packing request names items, a sheet, at least one copy of it and a
// positive limit per run; else `message` is thrown.
void check_request(int64_t width, int64_t height, int32_t copies, const NativeRectItem* items, uint64_t count,
                   uint64_t run_limit, const char* message) {
  if (items == nullptr || count == 0 || width < 1 || height < 1 || copies < 1 || run_limit == 0)
    throw std::invalid_argument(message);
}

using Placements = std::vector<NativeRectPlacement>;
// One run: its number and the end criterion it polls; its packing, or none.
using PackingRun = std::function<std::optional<Placements>(std::uint64_t run, const std::function<bool()>& end)>;

// The first packing in run order of runs 0 .. restarts - 1, `threads` at
// once (kit::first_in_run_order); each run polls `halt` through its end
// criterion, and a stopped search starts no further batch.
NativeRectResult* first_packing_in_run_order(std::uint64_t restarts, std::uint32_t threads, const Stop& halt,
                                             const PackingRun& pack) {
  auto result = std::make_unique<NativeRectResult>();
  std::atomic<bool> stopped = false;
  const std::function<bool()> end = [&] {
    if (!stopped.load(std::memory_order_relaxed) && halt.ask()) stopped = true;
    return stopped.load(std::memory_order_relaxed);
  };
  std::optional<Placements> packed = kit::first_in_run_order<Placements>(
      restarts, threads, end, [&](std::uint64_t run) { return pack(run, end); });
  if (packed) result->pattern = std::move(*packed);
  return result.release();
}

}  // namespace
}  // namespace native

extern "C" {

NativeRectResult* rp_tight_pack(int64_t sheet_width, int64_t sheet_height, int32_t sheet_copies,
                                const NativeRectItem* items, uint64_t item_count, uint64_t node_limit,
                                uint64_t restarts, uint32_t threads, native_stop_fn stop, void* stop_context) {
  try {
    native::check_request(sheet_width, sheet_height, sheet_copies, items, item_count, node_limit,
                          "invalid tight packing request");
    const kit::rect::Instance plain =
        native::sheets_instance(sheet_width, sheet_height, sheet_copies, items, item_count, false);
    const kit::rect::Instance turned =
        native::sheets_instance(sheet_width, sheet_height, sheet_copies, items, item_count, true);
    return native::first_packing_in_run_order(
        restarts, threads, native::Stop{stop, stop_context},
        [&](uint64_t run, const std::function<bool()>& end) -> std::optional<native::Placements> {
          kit::rect::TightFillParameters tight;
          tight.node_limit = node_limit;
          tight.order_seed = run / 2;
          tight.end = end;
          const bool transposed = run % 2 == 1;
          const std::optional<kit::rect::Solution> packed = kit::rect::tight_fill(transposed ? turned : plain, tight);
          if (!packed) return std::nullopt;
          native::Placements placements = native::make_rect_placements(*packed, false);
          return transposed ? native::transposed_back(std::move(placements)) : placements;
        });
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

NativeRectResult* rp_overlap_pack(int64_t sheet_width, int64_t sheet_height, int32_t sheet_copies,
                                  const NativeRectItem* items, uint64_t item_count, uint64_t move_limit,
                                  uint64_t restarts, uint32_t threads, native_stop_fn stop, void* stop_context) {
  try {
    native::check_request(sheet_width, sheet_height, sheet_copies, items, item_count, move_limit,
                          "invalid overlap packing request");
    const kit::rect::Instance instance =
        native::sheets_instance(sheet_width, sheet_height, sheet_copies, items, item_count, false);
    return native::first_packing_in_run_order(
        restarts, threads, native::Stop{stop, stop_context},
        [&](uint64_t run, const std::function<bool()>& end) -> std::optional<native::Placements> {
          kit::rect::OverlapPackParameters overlap;
          overlap.move_limit = move_limit;
          overlap.seed = run + 1;
          overlap.end = end;
          const std::optional<kit::rect::Solution> packed = kit::rect::overlap_pack(instance, overlap);
          if (!packed) return std::nullopt;
          return native::make_rect_placements(*packed, false);
        });
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

}  // extern "C"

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

// Runs 0 .. restarts - 1 go in batches of `threads` at once; the first run
// of a batch (in run order) that packs everything gives the pattern, exactly
// the run that one thread going through them in order would have stopped
// at. A stopped search starts no further batch; a run that throws packs
// nothing.
NativeRectResult* first_packing_in_run_order(std::uint64_t restarts, std::uint32_t threads, const Stop& halt,
                                             const PackingRun& pack) {
  auto result = std::make_unique<NativeRectResult>();
  std::atomic<bool> stopped = false;
  const std::function<bool()> end = [&] {
    if (!stopped.load(std::memory_order_relaxed) && halt.ask()) stopped = true;
    return stopped.load(std::memory_order_relaxed);
  };
  const std::uint64_t width = std::max<std::uint64_t>(threads, 1);
  for (std::uint64_t first = 0; first < restarts && !stopped; first += width) {
    if (halt.ask()) break;
    const std::uint64_t count = std::min(width, restarts - first);
    std::vector<std::optional<Placements>> packed(count);
    std::vector<std::function<void()>> tasks;
    for (std::uint64_t k = 0; k < count; ++k)
      tasks.push_back([&, k] {
        try {
          packed[k] = pack(first + k, end);
        } catch (...) {
          packed[k].reset();
        }
      });
    if (count == 1) tasks.front()();
    else kit::run_bounded_tasks(tasks, static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k) {
      if (!packed[k]) continue;
      result->pattern = std::move(*packed[k]);
      return result.release();
    }
  }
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

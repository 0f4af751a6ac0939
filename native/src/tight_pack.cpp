// The tight packing entry of the flat interface: restarts of the kit's
// tight packer over a few sheets, several at once on threads, alternating
// the sweep direction (the transposed sheet) and the order of the shapes;
// the first complete packing in run order, mapped back to the sheet as given.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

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

}  // namespace
}  // namespace native

extern "C" {

NativeRectResult* rp_tight_pack(int64_t sheet_width, int64_t sheet_height, int32_t sheet_copies,
                                const NativeRectItem* items, uint64_t item_count, uint64_t node_limit,
                                uint64_t restarts, uint32_t threads, native_stop_fn stop, void* stop_context) {
  try {
    if (items == nullptr || item_count == 0 || sheet_width < 1 || sheet_height < 1 || sheet_copies < 1 ||
        node_limit == 0)
      throw std::invalid_argument("invalid tight packing request");
    const native::Stop halt{stop, stop_context};
    const kit::rect::Instance plain =
        native::sheets_instance(sheet_width, sheet_height, sheet_copies, items, item_count, false);
    const kit::rect::Instance turned =
        native::sheets_instance(sheet_width, sheet_height, sheet_copies, items, item_count, true);
    auto result = std::make_unique<NativeRectResult>();
    std::atomic<bool> stopped = false;
    // Runs go in batches of `threads` at once; the first run of a batch (in
    // run order) that packs everything wins, exactly the run that one
    // thread going through them in order would have stopped at.
    const uint64_t width = std::max<uint64_t>(threads, 1);
    for (uint64_t first = 0; first < restarts && !stopped; first += width) {
      if (halt.ask()) break;  // a stopped search starts no further run
      const uint64_t count = std::min(width, restarts - first);
      std::vector<std::optional<kit::rect::Solution>> packed(count);
      std::vector<std::function<void()>> tasks;
      for (uint64_t k = 0; k < count; ++k)
        tasks.push_back([&, k] {
          try {
            const uint64_t run = first + k;
            kit::rect::TightFillParameters tight;
            tight.node_limit = node_limit;
            tight.order_seed = run / 2;
            tight.end = [&] {
              if (!stopped.load(std::memory_order_relaxed) && halt.ask()) stopped = true;
              return stopped.load(std::memory_order_relaxed);
            };
            packed[k] = kit::rect::tight_fill(run % 2 == 1 ? turned : plain, tight);
          } catch (...) {
            packed[k].reset();  // a run that fails packs nothing
          }
        });
      if (count == 1) tasks.front()();
      else kit::run_bounded_tasks(tasks, static_cast<std::size_t>(count));
      for (uint64_t k = 0; k < count; ++k) {
        if (!packed[k]) continue;
        std::vector<NativeRectPlacement> placements = native::make_rect_placements(*packed[k], false);
        result->pattern = (first + k) % 2 == 1 ? native::transposed_back(std::move(placements)) : std::move(placements);
        return result.release();
      }
    }
    return result.release();
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

}  // extern "C"

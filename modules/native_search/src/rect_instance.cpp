// The per-thread error text and the instance entries of the flat interface.
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "error_text.hpp"
#include "rect_internal.hpp"

namespace native {
namespace {

// Caller records are checked and turned into kit instances, each wrapped in a heap handle that
// goes back through free_native_instance. The three create entries differ in their bins and
// defects but share the item checks and the wrapping. An exception is caught at the entry, stored
// as text for the calling thread and turned into a null handle, or into 0 by the classifier. The
// text must therefore be read on the thread that saw the failure. Success does not clear older
// text, so only the return value tells whether a call failed.
std::string& error_text() {
  thread_local std::string text;
  return text;
}

}  // namespace

void set_rect_native_error() noexcept { store_current_exception_text(error_text(), "native knapsack error"); }

// The finiteness test is there for infinity, which would pass the comparison with zero; a NaN
// fails both.
bool item_record_ok(const NativeRectItem& item) {
  return item.width > 0 && item.height > 0 && item.copies > 0 && std::isfinite(item.profit) && item.profit > 0;
}

void set_rect_native_error(const std::string& text) noexcept { store_error_text(error_text(), text); }

void add_items(kit::rect::InstanceBuilder& b, const NativeRectItem* items, std::uint64_t count, const char* message,
               bool transposed) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const NativeRectItem& item = items[i];
    // Records before the bad one are already in the builder, so a builder must be dropped once
    // this throws.
    if (!item_record_ok(item)) throw std::invalid_argument(message);
    // Only the sides swap; the orientation flag keeps its meaning on the transposed sheet.
    const auto id = transposed ? b.add_item_type(item.height, item.width, item.fixed_orientation != 0)
                               : b.add_item_type(item.width, item.height, item.fixed_orientation != 0);
    b.set_item_type_copies(id, item.copies);
    b.set_item_type_profit(id, item.profit);
  }
}

kit::rect::InstanceBuilder sheet_builder(kit::Objective objective, std::int64_t width, std::int64_t height,
                                         std::int64_t copies, const NativeRectItem* items, std::uint64_t count,
                                         const char* message, bool transposed) {
  kit::rect::InstanceBuilder b;
  b.set_objective(objective);
  b.set_bin_type_copies(transposed ? b.add_bin_type(height, width) : b.add_bin_type(width, height), copies);
  add_items(b, items, count, message, transposed);
  return b;
}

namespace {

using kit::Objective;
using kit::rect::InstanceBuilder;

bool defect_ok(std::int64_t bin_w, std::int64_t bin_h, std::int64_t x, std::int64_t y, std::int64_t w,
               std::int64_t h) {
  // Subtracting from the bin side avoids the overflow that x + w could hit with huge input. With
  // bin_w 100 and w 30, x may go up to 70; with w 120 the bound is -20, which no x >= 0 meets.
  return x >= 0 && y >= 0 && w > 0 && h > 0 && x <= bin_w - w && y <= bin_h - h;
}

NativeRectInstance* wrap(InstanceBuilder& b, bool report_bin_type) {
  // The smart pointer frees the handle if build throws; ownership passes to the caller only at
  // release.
  auto handle = std::make_unique<NativeRectInstance>();
  handle->instance = b.build();
  handle->report_bin_type = report_bin_type;
  return handle.release();
}

}  // namespace
}  // namespace native

extern "C" {

// The pointer refers to this thread's own string, so copy the text before another failing call on
// the thread replaces it.
const char* rect_native_last_error(void) { return native::error_text().c_str(); }

NativeRectInstance* create_one_sheet_instance(int64_t bin_width, int64_t bin_height, const NativeRectItem* items,
                                              uint64_t item_count, uint32_t objective, int32_t bin_copies) {
  try {
    if (items == nullptr || item_count == 0 || bin_width <= 0 || bin_height <= 0 || bin_copies <= 0)
      throw std::invalid_argument("invalid native search instance");
    if (objective > 1) throw std::invalid_argument("invalid one-sheet objective");
    kit::rect::InstanceBuilder b =
        native::sheet_builder(objective == 0 ? kit::Objective::Knapsack : kit::Objective::BinPackingWithLeftovers,
                              bin_width, bin_height, bin_copies, items, item_count, "invalid knapsack item");
    return native::wrap(b, false);
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

NativeRectInstance* create_defected_instance(int64_t bin_width, int64_t bin_height, const NativeRectItem* items,
                                             uint64_t item_count, const NativeRectDefect* defects,
                                             uint64_t defect_count) {
  try {
    if (items == nullptr || defects == nullptr || item_count == 0 || defect_count == 0 || bin_width <= 0 ||
        bin_height <= 0)
      throw std::invalid_argument("invalid defected native instance");
    kit::rect::InstanceBuilder b = native::sheet_builder(kit::Objective::BinPackingWithLeftovers, bin_width, bin_height,
                                                         1, items, item_count, "invalid defected native item");
    const kit::rect::BinTypeId bin = 0;
    for (uint64_t i = 0; i < defect_count; ++i) {
      const NativeRectDefect& d = defects[i];
      // Each defect is checked against the sheet before it reaches the builder, and one bad defect
      // rejects the whole instance.
      if (!native::defect_ok(bin_width, bin_height, d.x, d.y, d.width, d.height))
        throw std::invalid_argument("invalid native defect geometry");
      b.add_defect(bin, d.x, d.y, d.width, d.height);
    }
    return native::wrap(b, false);
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

NativeRectInstance* create_multi_bin_defected_instance(int64_t bin_width, int64_t bin_height, uint32_t bin_count,
                                                       const NativeRectItem* items, uint64_t item_count,
                                                       const NativeRectBinDefect* defects, uint64_t defect_count) {
  try {
    if (bin_width <= 0 || bin_height <= 0 || bin_count < 2 || bin_count > 1024 || items == nullptr ||
        defects == nullptr || item_count == 0 || defect_count == 0)
      throw std::invalid_argument("invalid multi-bin defected instance");
    kit::rect::InstanceBuilder b;
    b.set_objective(kit::Objective::BinPackingWithLeftovers);
    // Every bin becomes a type of its own with one copy, so that a defect can belong to a single
    // bin and the caller's bin index can serve as the type id below.
    for (uint32_t i = 0; i < bin_count; ++i) b.set_bin_type_copies(b.add_bin_type(bin_width, bin_height), 1);
    native::add_items(b, items, item_count, "invalid multi-bin item");
    for (uint64_t i = 0; i < defect_count; ++i) {
      const NativeRectBinDefect& d = defects[i];
      if (d.bin < 0 || static_cast<uint32_t>(d.bin) >= bin_count ||
          !native::defect_ok(bin_width, bin_height, d.x, d.y, d.width, d.height))
        throw std::invalid_argument("invalid multi-bin defect geometry");
      b.add_defect(static_cast<std::size_t>(d.bin), d.x, d.y, d.width, d.height);
      // A bin with a defect gets a minimum of one copy. Several defects in the same bin just set
      // the same minimum again.
      b.set_bin_type_copies_min(static_cast<std::size_t>(d.bin), 1);
    }
    // Placements report the bin type here, which is the caller's bin index, not the position in
    // the solution.
    return native::wrap(b, true);
  } catch (...) {
    native::set_rect_native_error();
    return nullptr;
  }
}

// Returns 0 on failure, 1 for at most one bin, and otherwise 2 or 4, plus 1 when the area ratio
// reaches the average number of copies per item type. With a largest bin of 10000 and a mean item
// area of 500 the ratio is 20, which gives 2; 30 items of 3 types average 10 copies, and 20 >= 10
// makes it 3.
uint32_t classify_leftovers_portfolio(const NativeRectInstance* handle) {
  try {
    if (handle == nullptr) throw std::invalid_argument("invalid native search instance");
    const kit::rect::Instance& inst = handle->instance;
    if (inst.objective() != kit::Objective::BinPackingWithLeftovers)
      throw std::invalid_argument("automatic leftovers portfolio requires leftovers objective");
    if (inst.number_of_bins() <= 1) return 1;
    double item_area = 0;
    // Areas are weighted by copies, because the mean is taken over items and not over item types.
    for (std::size_t j = 0; j < inst.number_of_item_types(); ++j)
      item_area += static_cast<double>(inst.item_type(j).area()) * static_cast<double>(inst.item_type(j).copies);
    const double mean_item_area = item_area / static_cast<double>(inst.number_of_items());
    double largest_bin_area = 0;
    for (std::size_t b = 0; b < inst.number_of_bin_types(); ++b)
      largest_bin_area = std::max(largest_bin_area, static_cast<double>(inst.bin_type(b).area()));
    // Ratios beyond 32 bits are clamped: they keep exactly one of 2 and 4 set.
    const double raw = std::trunc(largest_bin_area / mean_item_area);
    const std::int32_t ratio = raw >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(raw);
    std::uint32_t result = ratio <= 16 ? 4 : 2;
    if (static_cast<double>(ratio) >=
        static_cast<double>(inst.number_of_items()) / static_cast<double>(inst.number_of_item_types()))
      result += 1;
    return result;
  } catch (...) {
    native::set_rect_native_error();
    return 0;
  }
}

// Null is accepted. No search may still be running on the handle, since its mutex is destroyed
// with it.
void free_native_instance(NativeRectInstance* instance) { delete instance; }

}  // extern "C"

// Model helpers of the layout construction.
#include "layout/model_helpers.hpp"

#include <algorithm>


namespace nesting::rect_refined {

// Looks up usable stock regions by type id and finds placements that a layout lacks, by linear
// search throughout. The area sum goes through the id lookup, and any_placement_missing asks
// next_missing_placement for a first hit in each list until one turns up.
std::optional<UsableRegion> usable_region_of_stock(std::span<const StockSheetType> stock,
                                                   std::string_view stock_type_id) {
  auto it = std::find_if(stock.begin(), stock.end(), [&](const StockSheetType& s) { return s.id == stock_type_id; });
  if (it == stock.end()) return std::nullopt;
  return usable_region(*it);
}

u128 sum_usable_stock_area(std::span<const SheetLayout> sheets, const NestingProjectWire& project) {
  u128 total = 0;
  // A sheet whose lookup gives no region adds nothing; widening before the multiplication makes
  // the product 128 bits wide.
  for (const SheetLayout& sheet : sheets)
    if (const auto region = usable_region_of_stock(project.stock, sheet.stock_type_id))
      total += static_cast<u128>(region->width) * region->height;
  return total;
}

bool next_missing_placement(std::span<const Placement> stream, std::size_t& cursor, const CandidateLayout& layout) {
  while (cursor < stream.size()) {
    // The cursor moves before the test, so after true the missing placement is stream[cursor - 1]
    // and the next call resumes behind it.
    const Placement& p = stream[cursor++];
    const bool present = std::any_of(layout.sheets.begin(), layout.sheets.end(), [&](const SheetLayout& sheet) {
      return std::find(sheet.placements.begin(), sheet.placements.end(), p) != sheet.placements.end();
    });
    if (!present) return true;
  }
  return false;
}

bool any_placement_missing(std::span<const std::vector<Placement>> lists, const CandidateLayout& layout) {
  for (const std::vector<Placement>& list : lists) {
    std::size_t cursor = 0;
    if (next_missing_placement(list, cursor, layout)) return true;
  }
  return false;
}

}  // namespace nesting::rect_refined

// Model helpers of the layout construction.
#include "layout/model_helpers.hpp"

#include <algorithm>

#include "nesting_common/checked.hpp"
#include "layout/evaluation.hpp"

namespace nesting::rect_refined {

LayoutObjective layout_state_objective(const LayoutProblem& problem, const LayoutState& state) {
  return layout_problem_evaluate(problem, state).objective;
}

std::optional<UsableRegion> usable_region_of_stock(std::span<const StockSheetType> stock,
                                                   std::string_view stock_type_id) {
  auto it = std::find_if(stock.begin(), stock.end(), [&](const StockSheetType& s) { return s.id == stock_type_id; });
  if (it == stock.end()) return std::nullopt;
  const auto horizontal = checked_add(it->margins.left, it->margins.right);
  const auto vertical = checked_add(it->margins.top, it->margins.bottom);
  if (!horizontal || !vertical || *horizontal > it->width || *vertical > it->height) return std::nullopt;
  return UsableRegion{it->margins.left, it->margins.top, it->width - *horizontal, it->height - *vertical};
}

u128 sum_usable_stock_area(std::span<const SheetLayout> sheets, const NestingProjectWire& project) {
  u128 total = 0;
  for (const SheetLayout& sheet : sheets)
    if (const auto region = usable_region_of_stock(project.stock, sheet.stock_type_id))
      total += static_cast<u128>(region->width) * region->height;
  return total;
}

std::optional<Placement> filter_parts_by_extent(std::span<const Placement> stream, std::size_t& cursor, bool axis,
                                                std::uint64_t limit) {
  while (cursor < stream.size()) {
    const Placement& p = stream[cursor++];
    const std::uint64_t far = axis ? saturating_add(p.y, p.height) : saturating_add(p.x, p.width);
    if (far <= limit) return p;
  }
  return std::nullopt;
}

Extents placement_extents(std::span<const Placement> placements, bool axis) {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  for (const Placement& p : placements) {
    x = std::max(x, saturating_add(p.x, p.width));
    y = std::max(y, saturating_add(p.y, p.height));
  }
  Extents e;
  e.area = static_cast<u128>(x) * y;
  e.first = axis ? y : x;
  e.second = axis ? x : y;
  return e;
}

bool next_missing_placement(std::span<const Placement> stream, std::size_t& cursor, const CandidateLayout& layout) {
  while (cursor < stream.size()) {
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

bool move_part_next_to(std::vector<std::uint64_t>& order, std::uint64_t part, std::uint64_t partner, bool before) {
  if (part == partner) return false;
  if (std::find(order.begin(), order.end(), part) == order.end() ||
      std::find(order.begin(), order.end(), partner) == order.end())
    return false;
  const std::vector<std::uint64_t> original = order;
  order.erase(std::find(order.begin(), order.end(), part));
  auto at = std::find(order.begin(), order.end(), partner);
  if (!before) ++at;
  order.insert(at, part);
  return order != original;
}

void record_max_by_key(std::map<std::pair<std::uint64_t, std::uint8_t>, std::int64_t>& values,
                       std::pair<std::uint64_t, std::uint8_t> key, std::int64_t value) {
  auto [it, inserted] = values.try_emplace(key, value);
  if (!inserted) it->second = std::max(it->second, value);
}

}  // namespace nesting::rect_refined

// Validation and preparation of a rectangle project for decoding.
#include "nesting_core/prepared.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "instance_support.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_core/usable_region.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {

namespace {

StockArea stock_area(const StockSheetType& stock, std::uint64_t kerf) {
  StockArea area;
  area.area = saturating_mul(stock.width, stock.height);
  // Stock without a cost is keyed by its area, so a free 100x50 sheet gets 5000 and larger free
  // sheets rank as dearer.
  area.cost_key = stock.cost_micros != 0 ? stock.cost_micros : area.area;
  const auto region = usable_region(stock);
  // If no usable region remains, margins_fit and the fields below keep their defaults.
  if (!region) return area;
  area.margins_fit = true;
  area.x0 = region->x;
  area.y0 = region->y;
  // One kerf is added because the last part in a row needs none behind it. A region 103 wide with
  // kerf 3 becomes 106 and holds two 50-wide parts padded to 53.
  area.width_with_kerf = checked_add(region->width, kerf);
  area.height_with_kerf = checked_add(region->height, kerf);
  return area;
}

}  // namespace

std::expected<PreparedNestingProject, DecoderError> prepare_nesting_project(const NestingProjectWire& project) {
  // The validation checks the instance limit without expanding anything.
  ValidationReport report = validate_nesting_project(project);
  if (!report.errors.empty()) return std::unexpected(DecoderError::invalid_project(std::move(report.errors)));

  static std::atomic<std::uint64_t> serials{0};
  PreparedNestingProject prepared;
  // Serials start at 1. Only their uniqueness matters, so relaxed ordering is enough when several
  // threads prepare projects.
  prepared.serial_ = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  prepared.project_ = project;
  prepared.instances_ = expand_part_instances(prepared.project_);
  // Both lists hold positions into instances_, so it must be filled first and not be reordered
  // later.
  prepared.by_id_ = detail::positions_by_id(prepared.instances_);
  prepared.default_order_ = detail::default_order_positions(prepared.instances_);
  prepared.stock_areas_.reserve(project.stock.size());
  for (const StockSheetType& stock : project.stock) prepared.stock_areas_.push_back(stock_area(stock, project.kerf));
  return prepared;
}

}  // namespace nesting

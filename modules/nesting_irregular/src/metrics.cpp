// Metrics of a polygon layout. Every sum and product is checked; an overflow
// is an error naming what was being computed, never a wrapped value.
#include "nesting_irregular/metrics.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_common/lookup.hpp"
#include "nesting_common/text.hpp"

namespace nesting {

namespace {

// Adds up what a layout buys, places and cuts, and derives waste and utilization from the totals.
// Both public overloads end in metrics_of; they differ in whether the geometry is prepared on the
// spot or taken from a prepared project. There the counts come first, then one pass over sheets
// and their placements gathers the totals, and the derived figures are set once those totals have
// been compared. The first failure ends the calculation, so no partly filled metrics are returned.
IrregularMetricError metric_error(IrregularMetricError::Kind kind, std::string detail = {}) {
  IrregularMetricError error;
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}

// Wraps the error so that a function returning std::expected can return it directly. The context
// has to read on after the word "while" in describe.
std::unexpected<IrregularMetricError> overflow(std::string_view context) {
  return std::unexpected(metric_error(IrregularMetricError::Kind::Overflow, std::string(context)));
}

// On failure the sum already holds the wrapped value, so a caller must give it up, as metrics_of
// does by returning.
bool add_u128(u128& sum, u128 value) { return !__builtin_add_overflow(sum, value, &sum); }

std::expected<IrregularSolveMetrics, IrregularMetricError> metrics_of(const IrregularNestingProject& project,
                                                                      const PreparedIrregularGeometry& prepared,
                                                                      const std::vector<IrregularSheetLayout>& sheets);

}  // namespace

// The detail field changes meaning with the kind: a type id for the unknown types, a phrase for an
// overflow. A geometry error takes its text from the nested error, or is empty if there is none.
std::string describe(const IrregularMetricError& error) {
  using Kind = IrregularMetricError::Kind;
  switch (error.kind) {
    case Kind::Geometry:
      return error.geometry ? describe(*error.geometry) : std::string();
    case Kind::UnknownStockType:
      return message("unknown stock type: ", error.detail);
    case Kind::UnknownPartType:
      return message("unknown part type: ", error.detail);
    case Kind::Overflow:
      return message("irregular metric overflow while ", error.detail);
    case Kind::PlacedAreaExceedsPurchased:
      return "placed polygon area exceeds purchased sheet area";
  }
  return {};
}

// A failure to prepare the project is passed on inside the metric error, so its cause is kept.
std::expected<IrregularSolveMetrics, IrregularMetricError> compute_irregular_metrics(
    const IrregularNestingProject& project, const std::vector<IrregularSheetLayout>& sheets) {
  auto prepared = prepare_irregular_geometry(project);
  if (!prepared) {
    IrregularMetricError error;
    error.kind = IrregularMetricError::Kind::Geometry;
    error.geometry = std::move(prepared.error());
    return std::unexpected(std::move(error));
  }
  return metrics_of(project, *prepared, sheets);
}

// Skips the preparation step; project and geometry come from the same object, which meets the
// condition metrics_of sets.
std::expected<IrregularSolveMetrics, IrregularMetricError> compute_irregular_metrics(
    const PreparedIrregularProject& prepared, const std::vector<IrregularSheetLayout>& sheets) {
  return metrics_of(prepared.project(), prepared.geometry(), sheets);
}

namespace {

// `prepared` is the geometry of `project`.
std::expected<IrregularSolveMetrics, IrregularMetricError> metrics_of(const IrregularNestingProject& project,
                                                                      const PreparedIrregularGeometry& prepared,
                                                                      const std::vector<IrregularSheetLayout>& sheets) {
  using Kind = IrregularMetricError::Kind;
  IrregularSolveMetrics metrics;
  // Requested parts are counted from the project and placed parts from the sheets. The two are not
  // compared here, so an incomplete layout still gets its metrics.
  for (const IrregularPartType& part : project.parts) {
    const auto sum = checked_add(metrics.requested_part_count, part.quantity);
    if (!sum) return overflow("counting requested parts");
    metrics.requested_part_count = *sum;
  }
  for (const IrregularSheetLayout& sheet : sheets) {
    const auto sum = checked_add(metrics.placed_part_count, sheet.placements.size());
    if (!sum) return overflow("counting placed parts");
    metrics.placed_part_count = *sum;
  }
  // Without sheets just the requested count is filled in, and the other fields keep their initial
  // values.
  if (sheets.empty()) {
    IrregularSolveMetrics empty;
    empty.requested_part_count = metrics.requested_part_count;
    return empty;
  }

  // Sheets and placements name their types by id; the first type with the
  // id in project order is theirs.
  const auto stock_by_id = index_first_by_id(project.stock, &StockSheetType::id);
  const auto part_by_id = index_first_by_id(prepared.parts, &PreparedPartType::part_id);
  u128 purchased = 0;
  u128 placed = 0;
  std::uint64_t cost = 0;
  std::uint64_t contour = 0;
  for (const IrregularSheetLayout& sheet : sheets) {
    const StockSheetType* stock = find_first_by_id(stock_by_id, sheet.stock_type_id);
    if (stock == nullptr) return std::unexpected(metric_error(Kind::UnknownStockType, sheet.stock_type_id));

    // The sheet area is doubled because polygon areas are doubled too; a sheet of 100 by 50 counts
    // as 10000. Leaving out the factor would spoil the comparison, the waste and the utilization.
    u128 sheet_area = 0;
    if (__builtin_mul_overflow(static_cast<u128>(stock->width), static_cast<u128>(stock->height), &sheet_area) ||
        __builtin_mul_overflow(sheet_area, u128{2}, &sheet_area))
      return overflow("measuring purchased sheets");
    if (!add_u128(purchased, sheet_area)) return overflow("summing purchased area");
    const auto new_cost = checked_add(cost, stock->cost_micros);
    if (!new_cost) return overflow("summing material cost");
    cost = *new_cost;

    for (const PolygonPlacement& placement : sheet.placements) {
      const PreparedPartType* part = find_first_by_id(part_by_id, placement.part_type_id);
      if (part == nullptr) return std::unexpected(metric_error(Kind::UnknownPartType, placement.part_type_id));
      if (!add_u128(placed, doubled_polygon_area(part->normalized.polygon)))
        return overflow("summing placed polygon area");
      // A type without orientations is reported as unknown, which also keeps front() below from
      // being called on an empty vector.
      if (part->orientations.empty())
        return std::unexpected(metric_error(Kind::UnknownPartType, placement.part_type_id));
      // The length comes from the type's first orientation, whichever orientation the placement
      // uses.
      const auto new_contour = checked_add(contour, part->orientations.front().contour_length);
      if (!new_contour) return overflow("summing contour length");
      contour = *new_contour;
    }
  }

  // Has to come before the subtraction below, which is unsigned and would wrap to a huge waste
  // area.
  if (placed > purchased) return std::unexpected(metric_error(Kind::PlacedAreaExceedsPurchased));
  metrics.used_sheet_count = sheets.size();
  metrics.purchased_area_twice = purchased;
  metrics.placed_part_area_twice = placed;
  metrics.waste_area_twice = purchased - placed;
  metrics.material_cost_micros = cost;
  // Sheets with a zero side can leave the purchased area at zero; utilization then keeps its
  // initial value instead of being divided by zero.
  if (purchased != 0) {
    u128 scaled = 0;
    // Scales before dividing, since the plain quotient would round down to 0 for a sheet that is
    // not full. With 2500 placed of 10000 purchased the result is 250000 ppm, or 25 percent.
    if (__builtin_mul_overflow(placed, u128{1'000'000}, &scaled)) return overflow("calculating utilization");
    const u128 ppm = scaled / purchased;
    if (ppm > std::numeric_limits<std::uint64_t>::max()) return overflow("converting utilization");
    metrics.utilization_ppm = static_cast<std::uint64_t>(ppm);
  }
  metrics.estimated_contour_length = contour;
  // One pierce is counted for each placed part.
  metrics.pierce_count = metrics.placed_part_count;
  return metrics;
}

}  // namespace

}  // namespace nesting

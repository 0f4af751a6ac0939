// The independent validator of a polygon layout. It trusts nothing the
// producer computed: instances, shapes, usable regions and metrics are all
// rebuilt from the project. An unusable part of the result only switches off
// the checks that depend on it, so every other fault is still reported.
#include "nesting_irregular/result_validation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "grain.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_common/text.hpp"
#include "nesting_types/validation_report.hpp"
#include "nesting_geometry/collision.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/prepared_geometry.hpp"
#include "nesting_irregular/project_validation.hpp"
#include "prepared_internal.hpp"

namespace nesting {

namespace {

constexpr std::uint64_t kSafeLimit = static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT);

// Inclusive rectangle in which every vertex of a placed part must lie.
struct UsableRegion {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool contains(const Point& p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
};

// The usable region of a stock type, or the text saying why it has none.
std::expected<UsableRegion, std::string_view> usable_region(const StockSheetType& stock, std::uint64_t clearance) {
  const auto left = checked_add(stock.margins.left, clearance);
  if (!left) return std::unexpected("left boundary clearance overflows");
  const auto top = checked_add(stock.margins.top, clearance);
  if (!top) return std::unexpected("top boundary clearance overflows");
  auto right = checked_sub(stock.width, stock.margins.right);
  if (right) right = checked_sub(*right, clearance);
  if (!right) return std::unexpected("right boundary clearance leaves no usable region");
  auto bottom = checked_sub(stock.height, stock.margins.bottom);
  if (bottom) bottom = checked_sub(*bottom, clearance);
  if (!bottom) return std::unexpected("bottom boundary clearance leaves no usable region");
  if (*left >= *right || *top >= *bottom) return std::unexpected("boundary clearance leaves no positive usable region");
  if (*left > static_cast<std::uint64_t>(kI64Max)) return std::unexpected("left boundary exceeds i64");
  if (*top > static_cast<std::uint64_t>(kI64Max)) return std::unexpected("top boundary exceeds i64");
  if (*right > static_cast<std::uint64_t>(kI64Max)) return std::unexpected("right boundary exceeds i64");
  if (*bottom > static_cast<std::uint64_t>(kI64Max)) return std::unexpected("bottom boundary exceeds i64");
  if (*left > kSafeLimit || *top > kSafeLimit || *right > kSafeLimit || *bottom > kSafeLimit)
    return std::unexpected("usable stock boundary exceeds the safe coordinate range");
  return UsableRegion{static_cast<std::int64_t>(*left), static_cast<std::int64_t>(*top),
                      static_cast<std::int64_t>(*right), static_cast<std::int64_t>(*bottom)};
}

// A shape kept for the pair test: the prepared orientation and where it lies.
struct KeptShape {
  std::string_view instance_id;
  const PreparedPolygon* prepared = nullptr;
  Point offset;
  BoundingBox bounds;  // of the placed shape
};

// Pairs (i < j) whose bounding boxes come closer than the clearance (or
// overlap with positive area when no clearance is demanded), in (i, j)
// order. Any other pair is clear: every point of one part lies at least the
// clearance away from every point of the other along one axis.
std::vector<std::pair<std::size_t, std::size_t>> close_pairs(const std::vector<KeptShape>& shapes,
                                                             std::uint64_t clearance) {
  const auto far_apart = [clearance](std::int64_t low_max, std::int64_t high_min) {
    const __int128 gap = static_cast<__int128>(high_min) - low_max;
    return clearance == 0 ? gap >= 0 : gap >= static_cast<__int128>(clearance);
  };
  std::vector<std::size_t> by_left(shapes.size());
  for (std::size_t i = 0; i < by_left.size(); ++i) by_left[i] = i;
  std::stable_sort(by_left.begin(), by_left.end(),
                   [&](std::size_t a, std::size_t b) { return shapes[a].bounds.min_x < shapes[b].bounds.min_x; });
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t k = 0; k < by_left.size(); ++k) {
    const BoundingBox& a = shapes[by_left[k]].bounds;
    for (std::size_t m = k + 1; m < by_left.size(); ++m) {
      const BoundingBox& b = shapes[by_left[m]].bounds;
      if (far_apart(a.max_x, b.min_x)) break;  // so is every later shape
      if (far_apart(a.max_y, b.min_y) || far_apart(b.max_y, a.min_y)) continue;
      pairs.emplace_back(std::min(by_left[k], by_left[m]), std::max(by_left[k], by_left[m]));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// What the checks of a layout start from, all derived from the project: its
// validation messages, its part instances and either its prepared geometry
// or the error that preparing it gave.
struct ProjectBasis {
  const IrregularNestingProject& project;
  std::vector<std::string> project_errors;
  const std::vector<IrregularPartInstance>& instances;
  const PreparedIrregularProject* prepared = nullptr;  // null when preparation failed
  std::optional<IrregularGeometryError> geometry_error;  // set when prepared is null
};

// 1. The result's header against the project.
void check_header(const IrregularNestingProject& project, const IrregularSolveResult& result,
                  std::vector<std::string>& errors) {
  if (result.schema_version != kIrregularSchemaVersion)
    errors.push_back(message("unsupported result schema version ", result.schema_version, "; expected ",
                             kIrregularSchemaVersion));
  if (result.problem_family != ProblemFamily::Sheet2d)
    errors.emplace_back("irregular result requires problem_family sheet_2d");
  if (result.geometry_mode != GeometryMode::Irregular)
    errors.emplace_back("irregular result requires geometry_mode irregular");
  if (result.geometry_version != kIrregularGeometryVersion)
    errors.push_back(message("unsupported result geometry version ", result.geometry_version, "; expected ",
                             kIrregularGeometryVersion));
  if (result.project_id != project.id)
    errors.push_back(message("result project id ", result.project_id, " does not match ", project.id));
}

// The checks of a layout's sheets and placements (2.-4.) and its totals
// (5.), with what they gather on the way: the sheets seen, the stock used
// and the part instances placed.
class SheetChecks {
 public:
  SheetChecks(const IrregularNestingProject& project, const std::vector<IrregularPartInstance>& instances,
              const PreparedIrregularGeometry* prepared, std::vector<std::string>& errors)
      : project_(project),
        instances_(instances),
        prepared_(prepared),
        errors_(errors),
        pair_clearance_(std::max(project.kerf, project.item_item_clearance)) {
    instance_by_id_.reserve(instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) instance_by_id_[instances[i].id] = i;
    for (const StockSheetType& stock : project.stock) stock_by_id_[stock.id] = &stock;
  }

  // 2.-4. A sheet, its placements and the pairs on it.
  void check_sheet(const IrregularSheetLayout& sheet) {
    const StockSheetType* stock = sheet_stock(sheet);
    if (stock == nullptr) return;
    const auto region = usable_region(*stock, project_.item_boundary_clearance);
    if (!region) errors_.push_back(message("stock ", stock->id, ": ", region.error()));
    std::vector<KeptShape> kept;
    for (const PolygonPlacement& placement : sheet.placements) {
      if (auto shape = check_placement(sheet, *stock, region ? &*region : nullptr, placement))
        kept.push_back(*shape);
    }
    check_pairs(sheet, kept);
  }

  // 5. Stock counts and the part instances missing or reported unplaced.
  void check_totals(const IrregularSolveResult& result) {
    for (const std::string_view stock_id : stock_use_order_) {
      const StockSheetType& stock = *stock_by_id_.find(stock_id)->second;
      const std::uint64_t used = sheets_per_stock_[stock_id];
      if (stock.available_quantity && *stock.available_quantity < used)
        errors_.push_back(message("stock ", stock.id, " uses ", used, " sheets but only ", *stock.available_quantity,
                                  " are available"));
    }
    for (const IrregularPartInstance& instance : instances_)
      if (!placed_.contains(instance.id)) errors_.push_back(message("part instance ", instance.id, " is missing"));
    for (const std::string& id : result.unplaced_part_ids)
      errors_.push_back(message("part instance ", id, " is reported as unplaced"));
  }

 private:
  // The sheet's own fields against its stock type; the stock type, or null
  // when the sheet names none the project has.
  const StockSheetType* sheet_stock(const IrregularSheetLayout& sheet) {
    if (!sheet_indices_.insert(sheet.sheet_index).second)
      errors_.push_back(message("duplicate sheet index: ", sheet.sheet_index));
    if (sheet.placements.empty()) errors_.push_back(message("sheet ", sheet.sheet_index, " contains no placements"));
    if (!stock_instances_.insert(message(sheet.stock_type_id, "#", sheet.stock_instance_index)).second)
      errors_.push_back(message("duplicate stock instance ", sheet.stock_type_id, "#", sheet.stock_instance_index));
    const auto stock_it = stock_by_id_.find(sheet.stock_type_id);
    if (stock_it == stock_by_id_.end()) {
      errors_.push_back(message("unknown stock type: ", sheet.stock_type_id));
      return nullptr;
    }
    const StockSheetType& stock = *stock_it->second;
    if (sheets_per_stock_[stock.id]++ == 0) stock_use_order_.push_back(stock.id);
    if (stock.available_quantity && sheet.stock_instance_index >= *stock.available_quantity)
      errors_.push_back(message("stock instance ", stock.id, "#", sheet.stock_instance_index,
                                " exceeds the available index range"));
    if (sheet.width != stock.width || sheet.height != stock.height)
      errors_.push_back(message("sheet ", sheet.sheet_index, " dimensions do not match stock ", stock.id));
    if (!same_text(sheet.material_id, stock.material_id))
      errors_.push_back(message("sheet ", sheet.sheet_index, " material does not match stock ", stock.id));
    if (!same_text(sheet.source_remnant_id, stock.source_remnant_id))
      errors_.push_back(message("sheet ", sheet.sheet_index, " remnant source does not match stock ", stock.id));
    return &stock;
  }

  // One placement against its part instance, its stock and the usable
  // region (null: the stock has none); its placed shape for the pair test,
  // or none when it has no usable shape.
  std::optional<KeptShape> check_placement(const IrregularSheetLayout& sheet, const StockSheetType& stock,
                                           const UsableRegion* region, const PolygonPlacement& placement) {
    const std::string& id = placement.part_instance_id;
    if (placement.sheet_index != sheet.sheet_index)
      errors_.push_back(
          message("part instance ", id, " references sheet ", placement.sheet_index, ", expected ", sheet.sheet_index));
    if (!placed_.insert(id).second) errors_.push_back(message("part instance ", id, " is placed more than once"));
    const auto instance_it = instance_by_id_.find(id);
    if (instance_it == instance_by_id_.end()) {
      errors_.push_back(message("unknown part instance: ", id));
      return std::nullopt;
    }
    const IrregularPartInstance& instance = instances_[instance_it->second];
    if (placement.part_type_id != instance.part_type_id)
      errors_.push_back(message("part instance ", id, " has incorrect part type ", placement.part_type_id));
    if (!same_text(placement.order_id, instance.order_id))
      errors_.push_back(message("part instance ", id, " does not preserve order metadata"));
    if (instance.material_id && stock.material_id != instance.material_id)
      errors_.push_back(message("part instance ", id, " material is incompatible with stock ", stock.id));
    if (!prepared_) return std::nullopt;

    const PreparedOrientation* orientation =
        find_prepared_orientation(prepared_->parts[instance.part_type_index], placement.orientation_id);
    if (orientation == nullptr) {
      errors_.push_back(message("part instance ", id, " uses forbidden orientation id ", placement.orientation_id));
      return std::nullopt;
    }
    const GrainDirection grain = irregular_detail::turned_grain(instance.grain_direction, orientation->quarter_turns);
    if (grain != GrainDirection::None && stock.grain_direction != GrainDirection::None &&
        grain != stock.grain_direction)
      errors_.push_back(message("part instance ", id, " violates grain direction on stock ", stock.id));

    const auto shape =
        orient_and_translate_polygon(orientation->polygon, 0, placement.translation.x, placement.translation.y);
    if (!shape) {
      errors_.push_back(message("part instance ", id, " transform overflows"));
      return std::nullopt;
    }
    const bool in_range = std::ranges::all_of(shape->points, [](const Point& p) {
      return p.x >= -SAFE_COORDINATE_LIMIT && p.x <= SAFE_COORDINATE_LIMIT && p.y >= -SAFE_COORDINATE_LIMIT &&
             p.y <= SAFE_COORDINATE_LIMIT;
    });
    if (!in_range) {
      errors_.push_back(message("part instance ", id, " transform exceeds the safe coordinate range"));
      return std::nullopt;
    }
    if (region && !std::ranges::all_of(shape->points, [&](const Point& p) { return region->contains(p); }))
      errors_.push_back(message("part instance ", id, " lies outside the usable region of sheet ", sheet.sheet_index));

    // Every moved coordinate is inside the safe range, so the moved bounds are too.
    const BoundingBox& b = orientation->bounds;
    const Point& t = placement.translation;
    return KeptShape{id, orientation->prepared.get(), t,
                     BoundingBox{b.min_x + t.x, b.min_y + t.y, b.max_x + t.x, b.max_y + t.y}};
  }

  // The exact test runs on the prepared collision data moved by the
  // placements' translations: the same shapes as the moved rings, without
  // validating and triangulating them again for every pair.
  void check_pairs(const IrregularSheetLayout& sheet, const std::vector<KeptShape>& kept) {
    for (const auto& [i, j] : close_pairs(kept, pair_clearance_)) {
      const auto clear = placed_polygons_keep_clearance(*kept[i].prepared, kept[i].offset, *kept[j].prepared,
                                                        kept[j].offset, pair_clearance_);
      if (!clear) {
        errors_.push_back(message("cannot validate part instances ", kept[i].instance_id, " and ",
                                  kept[j].instance_id, " on sheet ", sheet.sheet_index, ": ",
                                  describe(clear.error())));
      } else if (!*clear) {
        errors_.push_back(message("part instances ", kept[i].instance_id, " and ", kept[j].instance_id,
                                  " overlap or violate required spacing on sheet ", sheet.sheet_index));
      }
    }
  }

  const IrregularNestingProject& project_;
  const std::vector<IrregularPartInstance>& instances_;
  const PreparedIrregularGeometry* prepared_;
  std::vector<std::string>& errors_;
  const std::uint64_t pair_clearance_;
  std::unordered_map<std::string_view, std::size_t> instance_by_id_;
  std::unordered_map<std::string_view, const StockSheetType*> stock_by_id_;
  std::unordered_set<std::uint64_t> sheet_indices_;
  std::unordered_set<std::string> stock_instances_;
  std::unordered_map<std::string_view, std::uint64_t> sheets_per_stock_;
  std::vector<std::string_view> stock_use_order_;
  std::unordered_set<std::string_view> placed_;
};

// The metrics computed anew against the result's. Without prepared
// geometry they fail as compute_irregular_metrics does on this project,
// with the error of preparing it.
void check_metrics(ProjectBasis& basis, const IrregularSolveResult& result, std::vector<std::string>& errors) {
  std::expected<IrregularSolveMetrics, IrregularMetricError> metrics;
  if (basis.prepared != nullptr) {
    metrics = compute_irregular_metrics(*basis.prepared, result.sheets);
  } else {
    IrregularMetricError error;
    error.kind = IrregularMetricError::Kind::Geometry;
    error.geometry = std::move(basis.geometry_error);
    metrics = std::unexpected(std::move(error));
  }
  if (!metrics) {
    errors.push_back(message("cannot independently calculate metrics: ", describe(metrics.error())));
  } else if (!(*metrics == result.metrics)) {
    errors.emplace_back("result metrics do not match independently calculated metrics");
  }
}

ValidationReport check_layout(ProjectBasis basis, const IrregularSolveResult& result) {
  const PreparedIrregularGeometry* prepared = basis.prepared ? &basis.prepared->geometry() : nullptr;
  std::vector<std::string> errors = std::move(basis.project_errors);
  check_header(basis.project, result, errors);
  if (prepared == nullptr && errors.empty()) errors.push_back(describe(*basis.geometry_error));
  SheetChecks sheets(basis.project, basis.instances, prepared, errors);
  for (const IrregularSheetLayout& sheet : result.sheets) sheets.check_sheet(sheet);
  sheets.check_totals(result);
  check_metrics(basis, result, errors);
  return validation_report(std::move(errors));
}

}  // namespace

ValidationReport validate_irregular_result(const IrregularNestingProject& project,
                                           const IrregularSolveResult& result) {
  ValidationReport project_report = validate_irregular_project(project);

  // A project over the instance limit cannot be expanded safely; its own
  // message already makes the result invalid.
  std::uint64_t requested = 0;
  for (const IrregularPartType& part : project.parts) requested = saturating_add(requested, part.quantity);
  if (requested > kMaxPartInstances) return ValidationReport{false, std::move(project_report.errors)};

  if (project_report.valid) {
    auto prepared = irregular_detail::prepare_validated_project(project);
    if (prepared) return validate_irregular_result(*prepared, result);
    const std::vector<IrregularPartInstance> instances = expand_irregular_part_instances(project);
    return check_layout({project, {}, instances, nullptr, std::move(prepared.error())}, result);
  }
  // An invalid project cannot be prepared; its messages stand first.
  IrregularGeometryError error = IrregularGeometryError::invalid_project(project_report.errors);
  const std::vector<IrregularPartInstance> instances = expand_irregular_part_instances(project);
  return check_layout({project, std::move(project_report.errors), instances, nullptr, std::move(error)}, result);
}

ValidationReport validate_irregular_result(const PreparedIrregularProject& prepared,
                                           const IrregularSolveResult& result) {
  return check_layout({prepared.project(), {}, prepared.instances(), &prepared, std::nullopt}, result);
}

}  // namespace nesting

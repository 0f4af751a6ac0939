// Input validation of a polygon nesting project. Every check runs in a fixed
// order and appends its message; nothing stops early, so the report lists
// all faults of the order at once.
#include "nesting_irregular/project_validation.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "grain.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/utf8.hpp"
#include "nesting_types/validation_report.hpp"
#include "nesting_geometry/normalize.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/prepared_geometry.hpp"

namespace nesting {

namespace {

using utf8::is_blank;

// Collects the faults of a project as readable messages in one shared list.
// validate_irregular_project runs the header, stock, import and part checks over it, then limits
// the total number of copies and turns the list into a report. The checks do not rely on each
// other having passed, so each guards its own arithmetic against values that an earlier one has
// already reported. Only the test whether a part fits a sheet waits for a usable ring and
// faultless orientations.
constexpr std::uint64_t kSafeLimit = static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT);

void check_header(const IrregularNestingProject& project, std::vector<std::string>& errors) {
  if (project.schema_version != kIrregularSchemaVersion)
    errors.push_back(message("unsupported project schema version ", project.schema_version, "; expected ",
                             kIrregularSchemaVersion));
  if (project.problem_family != ProblemFamily::Sheet2d)
    errors.emplace_back("irregular nesting requires problem_family sheet_2d");
  if (project.geometry_mode != GeometryMode::Irregular)
    errors.emplace_back("irregular nesting requires geometry_mode irregular");
  if (project.geometry_version != kIrregularGeometryVersion)
    errors.push_back(message("unsupported geometry version ", project.geometry_version, "; expected ",
                             kIrregularGeometryVersion));
  if (is_blank(project.id)) errors.emplace_back("project id must not be empty");
  if (is_blank(project.unit)) errors.emplace_back("project unit must not be empty");
  if (project.stock.empty()) errors.emplace_back("project must define at least one stock sheet type");
  if (project.parts.empty()) errors.emplace_back("project must define at least one irregular part type");
  if (project.machine.require_guillotine)
    errors.emplace_back("guillotine cutting is not supported for irregular projects");
  if (project.machine.allow_common_line)
    errors.emplace_back("common-line cutting is not supported for irregular projects");
  if (project.machine.cut_speed_units_per_minute == std::uint64_t{0})
    errors.emplace_back("machine cut speed must be positive when configured");

  // One table gives the five lengths the same test and wording. A value equal to the limit is
  // accepted.
  const std::pair<const char*, std::uint64_t> limited[] = {
      {"kerf", project.kerf},
      {"item-item clearance", project.item_item_clearance},
      {"item-boundary clearance", project.item_boundary_clearance},
      {"minimum reusable width", project.minimum_reusable_width},
      {"minimum reusable height", project.minimum_reusable_height},
  };
  for (const auto& [label, value] : limited)
    if (value > kSafeLimit)
      errors.push_back(message(label, " ", value, " exceeds the safe geometry limit ", kSafeLimit));
}

// Both comparisons are strict, so some positive length must remain: on a width of 1000, margins
// 400 and 599 pass and 400 and 600 do not. A sum that overflows counts as leaving nothing.
bool margins_leave_usable_region(const StockSheetType& stock) {
  const auto horizontal = checked_add(stock.margins.left, stock.margins.right);
  const auto vertical = checked_add(stock.margins.top, stock.margins.bottom);
  return horizontal && vertical && *horizontal < stock.width && *vertical < stock.height;
}

void check_stock(const IrregularNestingProject& project, std::vector<std::string>& errors) {
  // The views point into the ids of the project, which outlives the set. Blank ids are not
  // entered, so two of them are reported as empty twice and not as duplicates.
  std::set<std::string_view> seen;
  for (const StockSheetType& stock : project.stock) {
    if (is_blank(stock.id)) {
      errors.emplace_back("stock sheet id must not be empty");
    } else if (!seen.insert(stock.id).second) {
      errors.push_back(message("duplicate stock sheet id: ", stock.id));
    }
    if (stock.width == 0 || stock.height == 0)
      errors.push_back(message("stock ", stock.id, " must have positive dimensions"));
    if (stock.width > kSafeLimit || stock.height > kSafeLimit)
      errors.push_back(message("stock ", stock.id, " dimensions exceed the safe geometry limit ", kSafeLimit));
    // An unset quantity is not equal to 0 and passes; only an explicit 0 is a fault.
    if (stock.available_quantity == std::uint32_t{0})
      errors.push_back(message("stock ", stock.id, " has zero available quantity"));
    if (stock.material_id && stock.material_id->empty())
      errors.push_back(message("stock ", stock.id, " has an empty material id"));
    if (stock.source_remnant_id && stock.source_remnant_id->empty())
      errors.push_back(message("stock ", stock.id, " has an empty remnant source id"));
    // A material id that is set but empty passes here, as it has its own message above.
    if (stock.source_remnant_id && !stock.material_id)
      errors.push_back(message("remnant-backed stock ", stock.id, " must define a material id"));
    // A sheet with a zero side fails this test as well, since no sum is below 0, and so gets two
    // messages.
    if (!margins_leave_usable_region(stock))
      errors.push_back(message("stock ", stock.id, " margins leave no positive usable region"));
  }
}

void check_imports(const IrregularNestingProject& project, std::vector<std::string>& errors) {
  // Messages name an import by its position, counted from 0.
  for (std::size_t i = 0; i < project.imports.size(); ++i) {
    const GeometryImportRecord& record = project.imports[i];
    if (record.geometry_version != kIrregularGeometryVersion)
      errors.push_back(message("import ", i, " uses geometry version ", record.geometry_version, ", expected ",
                               kIrregularGeometryVersion));
    if (record.coordinate_scale.numerator == 0 || record.coordinate_scale.denominator == 0)
      errors.push_back(message("import ", i, " has an invalid coordinate scale"));
    // The set is new for each import: an identifier may return in another import but not within
    // the same one.
    std::set<std::string_view> identifiers;
    for (const std::string& identifier : record.source_identifiers) {
      if (is_blank(identifier)) {
        errors.push_back(message("import ", i, " contains an empty source identifier"));
      } else if (!identifiers.insert(identifier).second) {
        errors.push_back(message("import ", i, " repeats source identifier ", identifier));
      }
    }
    // Runs after the loop above because it needs the full set of identifiers. Blank ones were
    // never entered, so a warning with a blank source is reported as unknown.
    for (const ImportedPolygonWarnings& warnings : record.polygon_warnings)
      if (!identifiers.contains(warnings.source_id))
        errors.push_back(message("import ", i, " warnings reference unknown source ", warnings.source_id));
  }
}

// Asked per orientation, because the grain comparison depends on the quarter turns. A sheet type
// with quantity 0 is no candidate, while an unset quantity does not rule it out.
bool stock_is_compatible(const IrregularPartType& part, const StockSheetType& stock, std::uint8_t quarter_turns) {
  if (stock.available_quantity == std::uint32_t{0}) return false;
  // The rule is one-sided: a part without a material accepts any sheet, but a part with one
  // refuses a sheet that names none.
  if (part.material_id && stock.material_id != part.material_id) return false;
  // The part's grain is taken for the given turn and the sheet's as it stands. None on either side
  // matches everything.
  const GrainDirection grain = irregular_detail::turned_grain(part.grain_direction, quarter_turns);
  return grain == GrainDirection::None || stock.grain_direction == GrainDirection::None ||
         grain == stock.grain_direction;
}

// Usable length of one sheet side after both margins and the boundary
// clearance on each side; nothing when it would go below zero or overflow.
std::optional<std::uint64_t> usable_length(std::uint64_t length, std::uint64_t margin_a, std::uint64_t margin_b,
                                           std::uint64_t clearance) {
  // With length 1000, margins 10 and 20 and clearance 5, doubled is 10 and 960 remains. Each
  // subtraction runs only if the one before it left a value, so the unsigned length cannot wrap.
  const auto doubled = checked_mul(clearance, 2);
  if (!doubled) return std::nullopt;
  auto rest = checked_sub(length, margin_a);
  if (rest) rest = checked_sub(*rest, margin_b);
  if (rest) rest = checked_sub(*rest, *doubled);
  return rest;
}

// True as soon as one allowed orientation fits one compatible sheet type. The part is tested alone
// and by its bounding box, so a pass says nothing about how many copies a sheet holds.
bool part_fits_some_stock(const IrregularNestingProject& project, const IrregularPartType& part,
                          const IntegerPolygon& ring) {
  for (const OrientationSpec& orientation : part.allowed_orientations) {
    const auto turns = quarter_turns_for_angle(orientation.angle_mdeg);
    if (!turns) continue;
    const auto turned = orient_and_translate_polygon(ring, *turns, 0, 0);
    // A ring that cannot be turned only rules out this orientation; the others are still tried.
    if (!turned || turned->points.empty()) continue;
    // 128-bit values hold the full difference of two 64-bit coordinates and also the unsigned
    // lengths they are compared with below, so neither overflows nor changes sign.
    __int128 min_x = turned->points.front().x, max_x = min_x;
    __int128 min_y = turned->points.front().y, max_y = min_y;
    for (const Point& p : turned->points) {
      min_x = std::min<__int128>(min_x, p.x);
      max_x = std::max<__int128>(max_x, p.x);
      min_y = std::min<__int128>(min_y, p.y);
      max_y = std::max<__int128>(max_y, p.y);
    }
    const __int128 w = max_x - min_x;
    const __int128 h = max_y - min_y;
    for (const StockSheetType& stock : project.stock) {
      if (!stock_is_compatible(part, stock, *turns)) continue;
      const auto usable_w =
          usable_length(stock.width, stock.margins.left, stock.margins.right, project.item_boundary_clearance);
      const auto usable_h =
          usable_length(stock.height, stock.margins.top, stock.margins.bottom, project.item_boundary_clearance);
      // Without this test a sheet whose margins and clearance exceed a side would be dereferenced
      // as an empty optional. Such a sheet is passed over and the next one tried.
      if (!usable_w || !usable_h) continue;
      // Equality counts as fitting: a part 960 wide fits a usable width of 960.
      if (w <= static_cast<__int128>(*usable_w) && h <= static_cast<__int128>(*usable_h)) return true;
    }
  }
  return false;
}

void check_parts(const IrregularNestingProject& project, std::vector<std::string>& errors) {
  std::set<std::string_view> seen;
  for (const IrregularPartType& part : project.parts) {
    if (is_blank(part.id)) {
      errors.emplace_back("part type id must not be empty");
    } else if (!seen.insert(part.id).second) {
      errors.push_back(message("duplicate part type id: ", part.id));
    }
    if (part.quantity == 0) errors.push_back(message("part ", part.id, " must have a positive quantity"));
    if (part.material_id && part.material_id->empty())
      errors.push_back(message("part ", part.id, " has an empty material id"));

    // Stays empty when the geometry is a rectangle or normalisation fails, which later switches
    // off the fit test for this part.
    std::optional<IntegerPolygon> normalized;
    if (std::holds_alternative<RectangleGeometry>(part.geometry)) {
      errors.push_back(message("irregular part ", part.id, " must use polygon geometry"));
    } else {
      // std::get throws if the variant holds something else, so rectangles have to be handled
      // first.
      const auto& polygon = std::get<PolygonGeometry>(part.geometry);
      if (!polygon.holes.empty())
        errors.push_back(message("part ", part.id, " contains holes, which are not supported in schema version ",
                                 kIrregularSchemaVersion));
      // The outer ring is checked even when holes were reported, so both faults appear in one
      // report.
      auto result = normalize_polygon(IntegerPolygon{part.id, polygon.outer});
      if (result) {
        normalized = std::move(result->polygon);
      } else {
        errors.push_back(message("part ", part.id, ": ", describe(result.error())));
      }
    }

    if (part.allowed_orientations.empty()) {
      errors.push_back(message("part ", part.id, " must define at least one allowed orientation"));
      // Nothing below applies to an empty list, and the fit test would only add a second message
      // for the same fault.
      continue;
    }
    bool orientations_ok = true;
    // Ids and angles are kept apart because either may repeat alone: ids 1 and 2 both at 90000
    // break the angle rule but not the id rule.
    std::set<std::uint16_t> ids;
    std::set<std::int32_t> angles;
    for (const OrientationSpec& orientation : part.allowed_orientations) {
      if (!ids.insert(orientation.id).second) {
        errors.push_back(message("part ", part.id, " repeats orientation id ", orientation.id));
        orientations_ok = false;
      }
      if (!angles.insert(orientation.angle_mdeg).second) {
        errors.push_back(message("part ", part.id, " repeats orientation angle ", orientation.angle_mdeg));
        orientations_ok = false;
      }
      if (!quarter_turns_for_angle(orientation.angle_mdeg)) {
        errors.push_back(message("part ", part.id, " uses unsupported orientation angle ", orientation.angle_mdeg,
                                 " millidegrees"));
        orientations_ok = false;
      }
    }
    // Tested only on sound input, so that one fault does not bring a misleading second message. An
    // angle of 45000, for instance, is reported as unsupported and the part is not also called too
    // large.
    if (normalized && orientations_ok && !part_fits_some_stock(project, part, *normalized))
      errors.push_back(message("part ", part.id, " cannot fit any compatible stock sheet in an allowed orientation"));
  }
}

}  // namespace

// The order of the calls is the order of the messages in the report. The project is only read, and
// faults are returned in the report rather than thrown.
ValidationReport validate_irregular_project(const IrregularNestingProject& project) {
  std::vector<std::string> errors;
  check_header(project, errors);
  check_stock(project, errors);
  check_imports(project, errors);
  check_parts(project, errors);

  // Every consumer expands one instance per requested copy; refuse requests
  // that would exhaust memory before anyone expands them.
  std::uint64_t requested = 0;
  // The sum stays at the largest value instead of wrapping, since a wrapped total could look small
  // enough to pass the limit.
  for (const IrregularPartType& part : project.parts) requested = saturating_add(requested, part.quantity);
  // Must run before the report is built, because the error list is moved away there.
  check_part_instance_limit(requested, errors);
  return validation_report(std::move(errors));
}

}  // namespace nesting

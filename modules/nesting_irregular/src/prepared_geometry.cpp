// Preparation of a polygon project's part geometry: the project is validated
// first, then every part type's outer ring is normalised once and turned,
// measured and prepared for collision tests once per allowed orientation.
#include "nesting_irregular/prepared_geometry.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nesting_common/text.hpp"
#include "nesting_irregular/project_validation.hpp"
#include "prepared_internal.hpp"

namespace nesting {

// Turns validated part rings into the per-orientation data that collision tests need, or into an
// error that says which step failed. prepare_irregular_geometry validates and hands over to
// prepare_validated_geometry, which normalises each ring once and calls
// prepare_irregular_orientation for each allowed angle. The first failure ends the whole
// preparation, so a returned geometry is complete and in project order. The error factories fill
// only the fields their kind uses, and describe reads them back by kind.
IrregularGeometryError IrregularGeometryError::invalid_project(std::vector<std::string> messages) {
  IrregularGeometryError error;
  error.kind = Kind::InvalidProject;
  error.messages = std::move(messages);
  return error;
}

IrregularGeometryError IrregularGeometryError::invalid_geometry(std::string part_id, PolygonNormalizationError inner) {
  IrregularGeometryError error;
  error.kind = Kind::InvalidGeometry;
  error.detail = std::move(part_id);
  error.normalization = std::move(inner);
  return error;
}

IrregularGeometryError IrregularGeometryError::invalid_collision_geometry(std::string part_id, PolygonError inner) {
  IrregularGeometryError error;
  error.kind = Kind::InvalidCollisionGeometry;
  error.detail = std::move(part_id);
  error.polygon = std::move(inner);
  return error;
}

// Here detail is not a part id but a phrase that completes "overflow while", such as "rotating a
// part".
IrregularGeometryError IrregularGeometryError::overflow(std::string context) {
  IrregularGeometryError error;
  error.kind = Kind::Overflow;
  error.detail = std::move(context);
  return error;
}

// The nested errors are optional and are tested before use; a missing one leaves the text after
// the colon empty.
std::string describe(const IrregularGeometryError& error) {
  using Kind = IrregularGeometryError::Kind;
  switch (error.kind) {
    case Kind::InvalidProject:
      return message("invalid irregular project: ", join_messages(error.messages));
    case Kind::InvalidGeometry:
      return message("invalid geometry for part ", error.detail, ": ",
                     error.normalization ? describe(*error.normalization) : std::string());
    case Kind::InvalidCollisionGeometry:
      return message("invalid collision geometry for part ", error.detail, ": ",
                     error.polygon ? describe(*error.polygon) : std::string());
    case Kind::Overflow:
      return message("irregular geometry overflow while ", error.detail);
  }
  return {};
}

// Only these four exact values count. Nothing is reduced modulo a full turn, so 360000 and -90000
// give nothing, while 270000 gives 3. Validation uses the same function, so both agree on which
// angles exist.
std::optional<std::uint8_t> quarter_turns_for_angle(std::int32_t angle_mdeg) {
  switch (angle_mdeg) {
    case 0:
      return 0;
    case 90000:
      return 1;
    case 180000:
      return 2;
    case 270000:
      return 3;
    default:
      return std::nullopt;
  }
}

// Bounds, contour length, collision data and area are all measured on the turned ring, so they
// belong to this orientation and not to the normalised ring. The angle is checked again because
// this function can be called without a validated project.
std::expected<PreparedOrientation, IrregularGeometryError> prepare_irregular_orientation(
    const NormalizedPolygon& normalized, const OrientationSpec& orientation) {
  const auto turns = quarter_turns_for_angle(orientation.angle_mdeg);
  if (!turns)
    return std::unexpected(IrregularGeometryError::invalid_project(
        {message("unsupported orientation angle ", orientation.angle_mdeg)}));
  auto turned = orient_and_translate_polygon(normalized.polygon, *turns, 0, 0);
  if (!turned) return std::unexpected(IrregularGeometryError::overflow("rotating a part"));
  // Bounds need at least one point, so an empty ring is refused before point_bounds sees it.
  if (turned->points.empty())
    return std::unexpected(IrregularGeometryError::invalid_project({"prepared polygon has no bounds"}));

  PreparedOrientation out;
  out.bounds = point_bounds(turned->points);
  const auto length = polygon_contour_length(*turned);
  if (!length) return std::unexpected(IrregularGeometryError::overflow("measuring a part"));
  out.contour_length = *length;
  auto prepared = prepare_polygon(*turned);
  if (!prepared)
    return std::unexpected(IrregularGeometryError::invalid_collision_geometry(turned->id, prepared.error()));
  // Copies of the orientation share this one immutable polygon instead of duplicating the
  // collision data.
  out.prepared = std::make_shared<const PreparedPolygon>(std::move(*prepared));
  out.area_twice = doubled_polygon_area(*turned);
  // The ring is moved out only now, after the last step that reads it.
  out.polygon = std::move(*turned);
  out.angle_mdeg = orientation.angle_mdeg;
  out.orientation_id = orientation.id;
  out.quarter_turns = *turns;
  return out;
}

std::expected<PreparedIrregularGeometry, IrregularGeometryError> prepare_irregular_geometry(
    const IrregularNestingProject& project) {
  ValidationReport report = validate_irregular_project(project);
  if (!report.valid) return std::unexpected(IrregularGeometryError::invalid_project(std::move(report.errors)));
  return irregular_detail::prepare_validated_geometry(project);
}

std::expected<PreparedIrregularGeometry, IrregularGeometryError> irregular_detail::prepare_validated_geometry(
    const IrregularNestingProject& project) {
  PreparedIrregularGeometry geometry;
  geometry.parts.reserve(project.parts.size());
  for (std::size_t index = 0; index < project.parts.size(); ++index) {
    const IrregularPartType& part = project.parts[index];
    const auto* polygon = std::get_if<PolygonGeometry>(&part.geometry);
    // The variant may hold another geometry, for which get_if gives null; the test keeps the
    // dereference below valid.
    if (polygon == nullptr)
      return std::unexpected(IrregularGeometryError::invalid_project(
          {message("irregular part ", part.id, " must use polygon geometry")}));
    auto normalized = normalize_polygon(IntegerPolygon{part.id, polygon->outer});
    if (!normalized) return std::unexpected(IrregularGeometryError::invalid_geometry(part.id, normalized.error()));

    PreparedPartType prepared;
    prepared.part_id = part.id;
    // Equals the position in project.parts and in geometry.parts alike, because a failing part
    // returns an error and is never skipped.
    prepared.part_type_index = index;
    prepared.orientations.reserve(part.allowed_orientations.size());
    for (const OrientationSpec& orientation : part.allowed_orientations) {
      auto entry = prepare_irregular_orientation(*normalized, orientation);
      if (!entry) return std::unexpected(std::move(entry.error()));
      prepared.orientations.push_back(std::move(*entry));
    }
    // Must follow the loop, as each orientation is turned from this normalised ring.
    prepared.normalized = std::move(*normalized);
    geometry.parts.push_back(std::move(prepared));
  }
  return geometry;
}

// The pointer leads into part.orientations and lasts only as long as that vector is neither
// changed nor destroyed. An unknown id gives null, so callers must test the result. Should an id
// occur twice, the first entry wins; validation refuses such parts.
const PreparedOrientation* find_prepared_orientation(const PreparedPartType& part, std::uint16_t orientation_id) {
  for (const PreparedOrientation& orientation : part.orientations)
    if (orientation.orientation_id == orientation_id) return &orientation;
  return nullptr;
}

}  // namespace nesting

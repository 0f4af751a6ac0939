// Prepared part geometry of a polygon project: for every part type its
// normalised outer ring and, per allowed orientation, the ring turned into
// that orientation with its bounding box, doubled area, contour length and
// shared collision data. Every later polygon stage takes its part shapes
// from here, so a part type has one canonical shape per orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/bounding_box.hpp"
#include "nesting_geometry/normalize.hpp"
#include "nesting_geometry/polygon.hpp"

namespace nesting {

// The project schema version and geometry version that preparation supports.
inline constexpr std::uint32_t kIrregularSchemaVersion = 2;
inline constexpr std::uint32_t kIrregularGeometryVersion = 1;

struct PreparedOrientation {
  // The normalised ring turned counter-clockwise by quarter_turns about the
  // origin and not moved back; a placement's translation moves this ring.
  IntegerPolygon polygon;
  BoundingBox bounds;
  unsigned __int128 area_twice = 0;
  // Collision data, shared by every copy of the prepared geometry.
  std::shared_ptr<const PreparedPolygon> prepared;
  std::uint64_t contour_length = 0;
  std::int32_t angle_mdeg = 0;
  std::uint16_t orientation_id = 0;
  std::uint8_t quarter_turns = 0;
};

struct PreparedPartType {
  std::string part_id;
  NormalizedPolygon normalized;  // its polygon id is the part id
  std::vector<PreparedOrientation> orientations;  // allowed_orientations order
  std::size_t part_type_index = 0;
};

struct PreparedIrregularGeometry {
  std::vector<PreparedPartType> parts;  // project order, quantity 0 included
  std::pair<std::uint32_t, std::uint32_t> version_stamp{kIrregularSchemaVersion, kIrregularGeometryVersion};
};

struct IrregularGeometryError {
  enum class Kind : std::uint8_t { InvalidProject = 0, InvalidGeometry = 1, InvalidCollisionGeometry = 2, Overflow = 3 };
  Kind kind = Kind::InvalidProject;
  std::vector<std::string> messages;             // InvalidProject
  std::string detail;                            // InvalidGeometry, InvalidCollisionGeometry: part id; Overflow: context
  std::optional<PolygonNormalizationError> normalization;  // InvalidGeometry
  std::optional<PolygonError> polygon;           // InvalidCollisionGeometry
  bool operator==(const IrregularGeometryError&) const = default;

  static IrregularGeometryError invalid_project(std::vector<std::string> messages);
  static IrregularGeometryError invalid_geometry(std::string part_id, PolygonNormalizationError error);
  static IrregularGeometryError invalid_collision_geometry(std::string part_id, PolygonError error);
  static IrregularGeometryError overflow(std::string context);
};

// "invalid irregular project: {}" (messages joined by "; "),
// "invalid geometry for part {}: {}", "invalid collision geometry for part {}: {}"
// or "irregular geometry overflow while {}".
std::string describe(const IrregularGeometryError& error);

// 0, 1, 2, 3 for 0, 90000, 180000, 270000 millidegrees; nothing otherwise.
std::optional<std::uint8_t> quarter_turns_for_angle(std::int32_t angle_mdeg);

// Validates the project, then prepares every part type and orientation; the
// first error ends the preparation.
[[nodiscard]] std::expected<PreparedIrregularGeometry, IrregularGeometryError> prepare_irregular_geometry(
    const IrregularNestingProject& project);

// One orientation of a normalised ring; `normalized.polygon.id` is the part id.
[[nodiscard]] std::expected<PreparedOrientation, IrregularGeometryError> prepare_irregular_orientation(
    const NormalizedPolygon& normalized, const OrientationSpec& orientation);

// The prepared orientation of a part type with the given id, if allowed.
const PreparedOrientation* find_prepared_orientation(const PreparedPartType& part, std::uint16_t orientation_id);

}  // namespace nesting

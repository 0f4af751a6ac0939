// Expansion of a polygon project's part types into part instances, and the
// order key a decoder ranks an instance by.
#include "nesting_irregular/instances.hpp"

#include <algorithm>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/prepared_geometry.hpp"

namespace nesting {

// Turns part types into single instances and derives counts and ranking keys from them. Each
// instance carries the position of its type in project.parts, and instance_order_key uses that
// position to index the prepared parts, so the geometry must come from the same project in the
// same order. Copies are numbered from 1, so a type "A" with quantity 2 gives "A#1" and "A#2", and
// quantity 0 gives nothing.
std::vector<IrregularPartInstance> expand_irregular_part_instances(const IrregularNestingProject& project) {
  std::vector<IrregularPartInstance> instances;
  for (std::size_t index = 0; index < project.parts.size(); ++index) {
    const IrregularPartType& part = project.parts[index];
    IrregularPartInstance base;
    base.part_type_id = part.id;
    base.material_id = part.material_id;
    base.label = part.label.empty() ? part.id : part.label;
    for (const OrientationSpec& orientation : part.allowed_orientations)
      base.orientation_ids.push_back(orientation.id);
    base.order_id = part.order_id;
    base.part_type_index = index;
    base.grain_direction = part.grain_direction;
    for (std::uint64_t copy = 1; copy <= part.quantity; ++copy) {
      IrregularPartInstance instance = base;
      instance.id = part.id + "#" + std::to_string(copy);
      instances.push_back(std::move(instance));
    }
  }
  return instances;
}

// Counts without building the instances. The sum saturates and is then capped at the 32-bit
// maximum. A project without parts gives 1, although its expansion is empty, so the result is not
// the length of that list.
std::uint32_t part_instance_count(const IrregularNestingProject& project) {
  std::uint64_t total = 0;
  for (const IrregularPartType& part : project.parts) total = saturating_add(total, part.quantity);
  total = std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max());
  return total == 0 ? 1 : static_cast<std::uint32_t>(total);
}

// Returns nothing when the index is past the instances or the instance's type is past the prepared
// parts.
std::optional<InstanceOrderKey> instance_order_key(const std::vector<IrregularPartInstance>& instances,
                                                   const PreparedIrregularGeometry& prepared, std::size_t index) {
  if (index >= instances.size()) return std::nullopt;
  const IrregularPartInstance& instance = instances[index];
  if (instance.part_type_index >= prepared.parts.size()) return std::nullopt;
  const std::vector<Point>& ring = prepared.parts[instance.part_type_index].normalized.polygon.points;

  InstanceOrderKey key;
  key.doubled_area = doubled_polygon_area(prepared.parts[instance.part_type_index].normalized.polygon);
  // A ring without points has no box, so max_side keeps its initial value.
  if (!ring.empty()) {
    const BoundingBox box = point_bounds(ring);
    // Coordinates of opposite sign can lie further apart than a signed 64-bit value can hold.
    const __int128 width = static_cast<__int128>(box.max_x) - box.min_x;
    const __int128 height = static_cast<__int128>(box.max_y) - box.min_y;
    const __int128 side = std::max(width, height);
    key.max_side = side > static_cast<__int128>(kU64Max) ? kU64Max : static_cast<std::uint64_t>(side);
  }
  key.part_type_id = instance.part_type_id;
  key.instance_id = instance.id;
  return key;
}

}  // namespace nesting

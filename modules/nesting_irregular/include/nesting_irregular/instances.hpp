// Part instances of a polygon project: one record per requested copy of a
// part type, in project order, as every polygon stage places and names them,
// and the key by which a decoder ranks an instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

struct PreparedIrregularGeometry;

// One copy of a part type; id is "{part type id}#{n}", n counted from 1.
struct IrregularPartInstance {
  std::string id;
  std::string part_type_id;
  std::optional<std::string> material_id;
  std::string label;  // the part type's label, or its id when the label is empty
  std::vector<std::uint16_t> orientation_ids;  // allowed orientation ids, project order
  std::optional<std::string> order_id;
  std::size_t part_type_index = 0;  // position in the project's part list
  GrainDirection grain_direction = GrainDirection::None;
  bool operator==(const IrregularPartInstance&) const = default;
};

// What a decoder's initial order ranks an instance by.
struct InstanceOrderKey {
  unsigned __int128 doubled_area = 0;  // of the part type's normalised ring
  std::string part_type_id;
  std::uint64_t max_side = 0;  // larger side of that ring's bounding box
  std::string instance_id;
  bool operator==(const InstanceOrderKey&) const = default;
};

// Every part type in project order, each expanded into `quantity` copies.
// Part types with quantity 0 contribute nothing but keep their index.
std::vector<IrregularPartInstance> expand_irregular_part_instances(const IrregularNestingProject& project);

// Number of instances the project expands to, at least 1 (saturating).
std::uint32_t part_instance_count(const IrregularNestingProject& project);

// Order key of instances[index]; nothing when the index is out of range for
// `instances` or the instance's part type index is not one of `prepared`.
std::optional<InstanceOrderKey> instance_order_key(const std::vector<IrregularPartInstance>& instances,
                                                   const PreparedIrregularGeometry& prepared,
                                                   std::size_t index);

}  // namespace nesting

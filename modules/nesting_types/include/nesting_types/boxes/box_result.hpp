// One packing of a box project: the containers used with the item copies
// placed in them (position and turn), the copies left out, the measures of
// the layout and the outcome of its independent check. Plain records; the
// JSON forms live with the result formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"

#include "nesting_types/validation_report.hpp"

namespace nesting {

// One copy of an item type: the type's id and the copy number (from 0).
struct ItemRef {
  std::string item_id;
  std::uint64_t copy_index = 0;
  bool operator==(const ItemRef&) const = default;
};

// A placed item copy: turned by `orientation`, its lowest corner at `origin`
// in container coordinates (millimetres).
struct BoxPlacement {
  ItemRef item;
  BoxOrientation orientation = BoxOrientation::Xyz;
  Dimensions origin;
  bool operator==(const BoxPlacement&) const = default;
};

// One used container: the container type's id, which copy of it, and the
// copies packed in it.
struct PackedContainer {
  std::string container_id;
  std::uint64_t copy_index = 0;
  std::vector<BoxPlacement> placements;
  bool operator==(const PackedContainer&) const = default;
};

// Measures of a box layout. Volumes in cubic millimetres, weight in grams,
// cost in micros, utilisation in parts per million.
struct PackingMetrics {
  std::uint64_t packed_items = 0;
  std::uint64_t requested_items = 0;
  std::uint64_t used_containers = 0;
  std::uint64_t cost_micros = 0;
  std::uint64_t packed_volume = 0;
  std::uint64_t container_volume = 0;
  std::uint64_t unused_volume = 0;
  std::uint64_t guaranteed_free_volume = 0;
  // Present exactly when the project names an entrance face.
  std::optional<std::uint64_t> entrance_free_volume;
  std::uint64_t occupied_extent_volume = 0;
  std::uint64_t packed_weight_grams = 0;
  std::uint64_t utilization_ppm = 0;
  bool operator==(const PackingMetrics&) const = default;
};

// Outcome of the independent check of a box layout.
struct BoxResult {
  std::uint32_t schema_version = 0;
  std::string problem_family;  // free text ("box_3d" for every produced result)
  std::string project_id;
  std::string algorithm;  // "extreme_points", "native_box_tree", "packingsolver_box", "veltrix_refined_box"
  bool complete = false;
  std::vector<PackedContainer> containers;
  std::vector<ItemRef> unplaced;
  PackingMetrics metrics;
  ValidationReport validation;
  bool operator==(const BoxResult&) const = default;
};

}  // namespace nesting

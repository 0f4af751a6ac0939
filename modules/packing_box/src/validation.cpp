// Metrics of a box layout and its independent validation. The validator
// rebuilds everything from the project and the placed geometry: container
// and box copies, orientations, bounds with carry checks, weights, overlaps
// between the boxes of each container, base support by the union of contact
// areas, accounting of every requested copy, the completion flag and the
// published metrics.
#include "packing_box/validation.hpp"

#include "box_tree.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "nesting_common/checked.hpp"
#include "nesting_common/lookup.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box/support.hpp"

namespace nesting {

namespace {

std::uint64_t total_quantity(const BoxProject& project) {
  std::uint64_t total = 0;
  for (const BoxItem& item : project.items) total = saturating_add(total, item.quantity);
  return total;
}

// A copy of an item or container type as one word: copy index times the
// type count plus the type's position. Only copies below their type's
// quantity (at most 2^53 - 1 in a valid project) are keyed, and there are at
// most 128 types, so the key never wraps.
std::uint64_t copy_key(std::uint64_t copy_index, std::size_t type_position, std::size_t type_count) {
  return copy_index * type_count + type_position;
}

// The smallest index i of a box that overlaps some later box j > i with
// positive volume: the point where a front-to-back pairwise check stops.
// That is the smallest index of any box with an overlap partner at all (a
// partner below it would itself be smaller), so each box in turn asks the
// tree for any other box meeting it.
std::optional<std::size_t> first_overlapping_box(const std::vector<BoxBounds>& boxes,
                                                 const box_tree::BoxTree& tree) {
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (tree.any_meeting(boxes[i], [&](std::size_t j) { return j != i; })) return i;
  }
  return std::nullopt;
}

// Area of the union of rectangles (points covered twice count once), by
// vertical slabs between consecutive x edges with merged y intervals.
u128 union_area(const std::vector<ContactRect>& rects) {
  if (rects.empty()) return 0;
  std::vector<std::uint64_t> xs;
  xs.reserve(rects.size() * 2);
  for (const ContactRect& r : rects) {
    xs.push_back(r.x_lo);
    xs.push_back(r.x_hi);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  u128 area = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (std::size_t s = 0; s + 1 < xs.size(); ++s) {
    const std::uint64_t left = xs[s];
    const std::uint64_t right = xs[s + 1];
    spans.clear();
    for (const ContactRect& r : rects) {
      if (r.x_lo <= left && r.x_hi >= right) spans.emplace_back(r.y_lo, r.y_hi);
    }
    if (spans.empty()) continue;
    std::sort(spans.begin(), spans.end());
    std::uint64_t covered = 0;
    std::uint64_t lo = spans.front().first;
    std::uint64_t hi = spans.front().second;
    for (std::size_t k = 1; k < spans.size(); ++k) {
      if (spans[k].first > hi) {
        covered += hi - lo;
        lo = spans[k].first;
        hi = spans[k].second;
      } else {
        hi = std::max(hi, spans[k].second);
      }
    }
    covered += hi - lo;
    area += u128{covered} * u128{right - left};
  }
  return area;
}

// supported * 100 / base in double precision, fixed notation with one digit
// after the point, correctly rounded.
std::string support_percentage_text(u128 supported, u128 base) {
  const double percent = static_cast<double>(supported) * 100.0 / static_cast<double>(base);
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 1);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("0.0");
}

// The support message of one box of a container, or none when supported.
// The boxes whose tops carry box i are those meeting the unit-thin slab just
// below its base with their top exactly at its base height; the tree finds
// them without scanning the whole layer.
std::optional<std::string> support_failure(const SupportPolicy& policy, const PackedContainer& container,
                                           const std::vector<BoxBounds>& boxes, std::size_t i,
                                           const box_tree::BoxTree& tree) {
  const BoxBounds& box = boxes[i];
  std::vector<ContactRect> contacts;
  const BoxBounds below_base{box.x0, box.y0, box.z0 - 1, box.x1, box.y1, box.z0};
  tree.any_meeting(below_base, [&](std::size_t k) {
    const BoxBounds& below = boxes[k];
    if (below.z1 != box.z0) return false;
    const ContactRect r{std::max(box.x0, below.x0), std::min(box.x1, below.x1), std::max(box.y0, below.y0),
                        std::min(box.y1, below.y1)};
    if (r.x_lo < r.x_hi && r.y_lo < r.y_hi) contacts.push_back(r);
    return false;
  });
  const u128 supported = union_area(contacts);
  const u128 base = u128{box.x1 - box.x0} * u128{box.y1 - box.y0};
  if (std::holds_alternative<SupportFullBase>(policy)) {
    if (supported >= base) return std::nullopt;
    return std::string("Item base is not fully supported");
  }
  const unsigned minimum = std::get<SupportPartialBase>(policy).minimum_area_percent;
  const bool centre_inside = center_inside_support_hull(box.x0, box.y0, box.x1, box.y1, contacts);
  if (centre_inside && compare_products(supported, u128{100}, base, u128{minimum}) >= 0) return std::nullopt;
  return "Container " + container.container_id + " copy " + std::to_string(saturating_add(container.copy_index, 1)) +
         ", box at (" + std::to_string(box.x0) + "," + std::to_string(box.y0) + "," + std::to_string(box.z0) +
         "): support " + support_percentage_text(supported, base) + "% (minimum " + std::to_string(minimum) +
         "%), center inside support polygon: " + (centre_inside ? "true" : "false");
}

}  // namespace

PackingMetrics compute_packing_metrics(const BoxProject& project, const std::vector<PackedContainer>& containers) {
  const auto items = index_first_by_id(project.items, &BoxItem::id);
  const auto container_types = index_first_by_id(project.containers, &ContainerType::id);
  PackingMetrics m;
  m.requested_items = total_quantity(project);
  m.used_containers = containers.size();
  std::uint64_t entrance_free = 0;

  for (const PackedContainer& container : containers) {
    const ContainerType* type = find_first_by_id(container_types, container.container_id);
    if (type == nullptr) continue;
    const std::uint64_t cx = type->dimensions.x;
    const std::uint64_t cy = type->dimensions.y;
    const std::uint64_t cz = type->dimensions.z;
    m.cost_micros = saturating_add(m.cost_micros, type->cost_micros);
    m.container_volume = saturating_add(m.container_volume, saturating_volume(type->dimensions));

    std::uint64_t max_x = 0, max_y = 0, max_z = 0;
    std::uint64_t min_x = cx, min_y = cy, min_z = cz;
    for (const BoxPlacement& placement : container.placements) {
      const BoxItem* item = find_first_by_id(items, placement.item.item_id);
      if (item == nullptr) continue;
      const Dimensions extent = oriented_size(item->dimensions, placement.orientation);
      const Dimensions& o = placement.origin;
      m.packed_items = saturating_add(m.packed_items, 1);
      m.packed_volume = saturating_add(m.packed_volume, saturating_volume(item->dimensions));
      m.packed_weight_grams = saturating_add(m.packed_weight_grams, item->weight_grams);
      max_x = std::max(max_x, saturating_add(o.x, extent.x));
      max_y = std::max(max_y, saturating_add(o.y, extent.y));
      max_z = std::max(max_z, saturating_add(o.z, extent.z));
      min_x = std::min(min_x, o.x);
      min_y = std::min(min_y, o.y);
      min_z = std::min(min_z, o.z);
    }

    const std::uint64_t slab_x = saturating_mul(saturating_mul(cy, cz), saturating_sub(cx, max_x));
    const std::uint64_t slab_y = saturating_mul(saturating_mul(cx, cz), saturating_sub(cy, max_y));
    const std::uint64_t slab_z = saturating_mul(saturating_mul(cx, cy), saturating_sub(cz, max_z));
    m.guaranteed_free_volume = saturating_add(m.guaranteed_free_volume, std::max({slab_x, slab_y, slab_z}));

    if (project.entrance) {
      std::uint64_t free_slab = 0;
      switch (*project.entrance) {
        case EntranceFace::XMax: free_slab = saturating_mul(saturating_sub(cx, max_x), saturating_mul(cy, cz)); break;
        case EntranceFace::XMin: free_slab = saturating_mul(min_x, saturating_mul(cy, cz)); break;
        case EntranceFace::YMax: free_slab = saturating_mul(saturating_sub(cy, max_y), saturating_mul(cx, cz)); break;
        case EntranceFace::YMin: free_slab = saturating_mul(min_y, saturating_mul(cx, cz)); break;
      }
      entrance_free = saturating_add(entrance_free, free_slab);
      const std::uint64_t extent = saturating_mul(
          saturating_mul(saturating_sub(max_x, min_x), saturating_sub(max_y, min_y)), saturating_sub(max_z, min_z));
      m.occupied_extent_volume = saturating_add(m.occupied_extent_volume, extent);
    } else {
      m.occupied_extent_volume =
          saturating_add(m.occupied_extent_volume, saturating_mul(saturating_mul(max_x, max_y), max_z));
    }
  }

  m.unused_volume = saturating_sub(m.container_volume, m.packed_volume);
  if (m.container_volume != 0) {
    const u128 ppm = u128{m.packed_volume} * 1000000U / u128{m.container_volume};
    m.utilization_ppm = ppm > u128{kU64Max} ? kU64Max : static_cast<std::uint64_t>(ppm);
  }
  if (project.entrance) m.entrance_free_volume = entrance_free;
  return m;
}

ValidationReport validate_box_result(const BoxProject& project, const BoxResult& result, bool enforce_support) {
  ValidationReport project_report = validate_box_project(project);
  if (!project_report.valid) return project_report;

  ValidationReport report;
  std::vector<std::string>& errors = report.errors;
  if (result.schema_version != 1 || result.problem_family != "box_3d" || result.project_id != project.id) {
    errors.emplace_back("Result provenance/version mismatch");
  }

  // Size guard before anything is built: more containers or references than
  // requested copies cannot be a layout of this order.
  const std::uint64_t requested = total_quantity(project);
  std::optional<std::uint64_t> references = result.unplaced.size();
  for (const PackedContainer& container : result.containers) {
    if (references) references = checked_add(*references, container.placements.size());
  }
  if (result.containers.size() > requested || !references || *references > requested) {
    report.errors = {"Result exceeds requested box quantities"};
    report.valid = false;
    return report;
  }

  const auto items = index_first_by_id(project.items, &BoxItem::id);
  const auto container_types = index_first_by_id(project.containers, &ContainerType::id);
  std::unordered_set<std::uint64_t> used_containers;
  std::unordered_set<std::uint64_t> accounted_boxes;
  accounted_boxes.reserve(*references);
  const std::size_t item_count = project.items.size();
  const std::size_t container_count = project.containers.size();
  const auto item_position = [&](const BoxItem* item) { return static_cast<std::size_t>(item - project.items.data()); };
  const auto container_position = [&](const ContainerType* type) {
    return static_cast<std::size_t>(type - project.containers.data());
  };
  const bool check_support = enforce_support && !std::holds_alternative<SupportNone>(project.support);

  for (const PackedContainer& container : result.containers) {
    const ContainerType* type = find_first_by_id(container_types, container.container_id);
    if (type == nullptr) {
      errors.emplace_back("Unknown container");
      continue;
    }
    const bool container_ok = container.copy_index < type->quantity &&
                        used_containers.insert(copy_key(container.copy_index, container_position(type), container_count)).second;
    if (!container_ok || container.placements.empty()) {
      errors.emplace_back("Unavailable, duplicate or empty container");
    }

    std::vector<BoxBounds> boxes;
    boxes.reserve(container.placements.size());
    std::uint64_t load = 0;
    for (const BoxPlacement& placement : container.placements) {
      const BoxItem* item = find_first_by_id(items, placement.item.item_id);
      if (item == nullptr) {
        errors.emplace_back("Unknown packed item");
        continue;
      }
      if (placement.item.copy_index >= item->quantity ||
          !accounted_boxes.insert(copy_key(placement.item.copy_index, item_position(item), item_count)).second) {
        errors.emplace_back("Duplicate or unavailable item copy");
      }
      if (std::find(item->orientations.begin(), item->orientations.end(), placement.orientation) ==
          item->orientations.end()) {
        errors.emplace_back("Forbidden item orientation");
      }
      const Dimensions extent = oriented_size(item->dimensions, placement.orientation);
      const Dimensions& o = placement.origin;
      const auto x1 = checked_add(o.x, extent.x);
      const auto y1 = checked_add(o.y, extent.y);
      const auto z1 = checked_add(o.z, extent.z);
      if (!x1 || !y1 || !z1) {
        errors.emplace_back("Placement coordinate overflow");
        continue;
      }
      if (*x1 > type->dimensions.x || *y1 > type->dimensions.y || *z1 > type->dimensions.z) {
        errors.emplace_back("Item outside container");
        continue;
      }
      boxes.push_back(BoxBounds{o.x, o.y, o.z, *x1, *y1, *z1});
      load = saturating_add(load, item->weight_grams);
    }
    if (load > type->max_weight_grams) errors.emplace_back("Container weight limit exceeded");

    // Boxes are checked in list order: box i against every later box, then
    // its support. The first overlap ends the whole report.
    const box_tree::BoxTree tree(boxes);
    const std::optional<std::size_t> overlap_at = first_overlapping_box(boxes, tree);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (overlap_at == i) {
        errors.emplace_back("Positive-volume overlap");
        report.valid = false;
        return report;
      }
      if (check_support && boxes[i].z0 > 0) {
        if (auto message = support_failure(project.support, container, boxes, i, tree)) {
          errors.push_back(std::move(*message));
        }
      }
    }
  }

  for (const ItemRef& ref : result.unplaced) {
    const BoxItem* item = find_first_by_id(items, ref.item_id);
    if (item == nullptr || ref.copy_index >= item->quantity ||
        !accounted_boxes.insert(copy_key(ref.copy_index, item_position(item), item_count)).second) {
      errors.emplace_back("Invalid or duplicate unplaced item");
    }
  }
  if (accounted_boxes.size() != requested) {
    errors.emplace_back("Result does not account for every requested item");
  }
  if (result.complete != result.unplaced.empty()) errors.emplace_back("Incorrect completion flag");
  if (errors.empty() && compute_packing_metrics(project, result.containers) != result.metrics) {
    errors.emplace_back("Published metrics differ from independent recomputation");
  }

  report.valid = errors.empty();
  return report;
}

BoxResult finalize_box_layout(const BoxProject& project, std::vector<PackedContainer> containers,
                              std::vector<ItemRef> unplaced, std::string algorithm) {
  BoxResult result;
  result.schema_version = 1;
  result.problem_family = "box_3d";
  result.project_id = project.id;
  result.algorithm = std::move(algorithm);
  result.complete = unplaced.empty();
  result.containers = std::move(containers);
  result.unplaced = std::move(unplaced);
  result.metrics = compute_packing_metrics(project, result.containers);
  result.validation = validate_box_result(project, result, true);
  return result;
}

}  // namespace nesting

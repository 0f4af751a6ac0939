// Entrance mirroring and compaction away from the entrance. Compaction works
// in a frame where the entrance lies at the high end of its axis, so moving
// away from it means moving toward 0; boxes resting on one another form one
// group that moves as a whole, so no support relation is lost.
#include "packing_box/compact.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "box_tree.hpp"
#include "nesting_common/lookup.hpp"
#include "nesting_common/text.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/validation.hpp"

namespace nesting {

namespace {

constexpr const char* kInterrupted = "Packing interrupted";

// Lower and upper coordinate of a box along an axis (0 x, 1 y, 2 z).
std::uint64_t& lower(BoxBounds& b, int axis) { return axis == 0 ? b.x0 : axis == 1 ? b.y0 : b.z0; }
std::uint64_t& upper(BoxBounds& b, int axis) { return axis == 0 ? b.x1 : axis == 1 ? b.y1 : b.z1; }
std::uint64_t lower(const BoxBounds& b, int axis) { return axis == 0 ? b.x0 : axis == 1 ? b.y0 : b.z0; }
std::uint64_t upper(const BoxBounds& b, int axis) { return axis == 0 ? b.x1 : axis == 1 ? b.y1 : b.z1; }

// Positive-length overlap of two boxes on both axes other than `axis`.
bool overlaps_across(const BoxBounds& a, const BoxBounds& b, int axis) {
  for (int other = 0; other < 3; ++other) {
    if (other == axis) continue;
    if (!(lower(a, other) < upper(b, other) && lower(b, other) < upper(a, other))) return false;
  }
  return true;
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The load groups of a container: connected sets of boxes where one rests on
// another (top at the other's bottom, footprints overlapping with positive
// area), each an ascending list of box indices, listed by smallest index.
// The boxes resting on box i meet the unit-thin slab just above its top.
std::expected<std::vector<std::vector<std::size_t>>, std::string> load_groups(const std::vector<BoxBounds>& boxes,
                                                                              const BoxStopContext& stop) {
  std::vector<std::size_t> parent(boxes.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const box_tree::BoxTree tree(boxes);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (stop_requested(stop)) return std::unexpected(std::string(kInterrupted));
    const BoxBounds& box = boxes[i];
    const BoxBounds above_top{box.x0, box.y0, box.z1, box.x1, box.y1, box.z1 + 1};
    tree.any_meeting(above_top, [&](std::size_t j) {
      if (boxes[j].z0 == box.z1) {
        const std::size_t a = find_root(parent, i);
        const std::size_t b = find_root(parent, j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
      return false;
    });
  }
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of(boxes.size(), boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::size_t root = find_root(parent, i);
    if (group_of[root] == boxes.size()) {
      group_of[root] = groups.size();
      groups.emplace_back();
    }
    groups[group_of[root]].push_back(i);
  }
  return groups;
}

// One pass along `axis`: every group, nearest the wall first, moves toward 0
// until it meets a box of another group or the wall. Returns whether anything
// moved.
std::expected<bool, std::string> compaction_pass(std::vector<BoxBounds>& boxes,
                                                 const std::vector<std::vector<std::size_t>>& groups,
                                                 const std::vector<std::size_t>& group_of, int axis,
                                                 const BoxStopContext& stop) {
  std::vector<std::pair<std::uint64_t, std::size_t>> order;  // (smallest lower coordinate, group)
  order.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::uint64_t low = lower(boxes[groups[g].front()], axis);
    for (const std::size_t b : groups[g]) low = std::min(low, lower(boxes[b], axis));
    order.emplace_back(low, g);  // groups are listed by smallest box index
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool moved = false;
  for (const auto& [low, g] : order) {
    if (stop_requested(stop)) return std::unexpected(std::string(kInterrupted));
    std::uint64_t shift = lower(boxes[groups[g].front()], axis);
    for (const std::size_t b : groups[g]) shift = std::min(shift, lower(boxes[b], axis));
    for (const std::size_t b : groups[g]) {
      const BoxBounds& box = boxes[b];
      for (std::size_t o = 0; o < boxes.size(); ++o) {
        if (o % 64 == 0 && stop_requested(stop)) return std::unexpected(std::string(kInterrupted));
        if (group_of[o] == g) continue;
        const BoxBounds& other = boxes[o];
        if (upper(other, axis) <= lower(box, axis) && overlaps_across(box, other, axis)) {
          shift = std::min(shift, lower(box, axis) - upper(other, axis));
        }
      }
    }
    if (shift > 0) {
      for (const std::size_t b : groups[g]) {
        lower(boxes[b], axis) -= shift;
        upper(boxes[b], axis) -= shift;
      }
      moved = true;
    }
  }
  return moved;
}

}  // namespace

void mirror_entrance_layout(const BoxProject& project, std::vector<PackedContainer>& containers) {
  if (!project.entrance || (*project.entrance != EntranceFace::XMin && *project.entrance != EntranceFace::YMin)) return;
  const bool along_x = *project.entrance == EntranceFace::XMin;
  const auto items = index_first_by_id(project.items, &BoxItem::id);
  const auto types = index_first_by_id(project.containers, &ContainerType::id);
  for (PackedContainer& container : containers) {
    const ContainerType* type = find_first_by_id(types, container.container_id);
    for (BoxPlacement& placement : container.placements) {
      const BoxItem* item = find_first_by_id(items, placement.item.item_id);
      const Dimensions size = oriented_size(item->dimensions, placement.orientation);
      if (along_x) {
        placement.origin.x = type->dimensions.x - size.x - placement.origin.x;
      } else {
        placement.origin.y = type->dimensions.y - size.y - placement.origin.y;
      }
    }
  }
}

std::expected<void, std::string> compact_box_layout(const BoxProject& project, std::vector<PackedContainer>& containers,
                                                    const BoxStopContext& stop) {
  if (!project.entrance) return {};
  const EntranceFace face = *project.entrance;
  const int entrance_axis = (face == EntranceFace::XMax || face == EntranceFace::XMin) ? 0 : 1;
  const int side_axis = 1 - entrance_axis;
  const auto items = index_first_by_id(project.items, &BoxItem::id);
  const auto types = index_first_by_id(project.containers, &ContainerType::id);

  for (PackedContainer& container : containers) {
    if (stop_requested(stop)) return std::unexpected(std::string(kInterrupted));
    const ContainerType* type = find_first_by_id(types, container.container_id);
    const Dimensions& c = type->dimensions;
    // Bounds in the working frame, where the entrance is at the high end.
    std::vector<BoxBounds> boxes;
    std::vector<Dimensions> sizes;
    boxes.reserve(container.placements.size());
    sizes.reserve(container.placements.size());
    for (const BoxPlacement& placement : container.placements) {
      const BoxItem* item = find_first_by_id(items, placement.item.item_id);
      const Dimensions size = oriented_size(item->dimensions, placement.orientation);
      Dimensions o = placement.origin;
      if (face == EntranceFace::XMin) o.x = c.x - size.x - o.x;
      if (face == EntranceFace::YMin) o.y = c.y - size.y - o.y;
      boxes.push_back(BoxBounds{o.x, o.y, o.z, o.x + size.x, o.y + size.y, o.z + size.z});
      sizes.push_back(size);
    }

    auto groups = load_groups(boxes, stop);
    if (!groups) return std::unexpected(std::move(groups.error()));
    std::vector<std::size_t> group_of(boxes.size());
    for (std::size_t g = 0; g < groups->size(); ++g) {
      for (const std::size_t b : (*groups)[g]) group_of[b] = g;
    }

    for (int sweep = 0; sweep < 4; ++sweep) {
      auto along = compaction_pass(boxes, *groups, group_of, entrance_axis, stop);
      if (!along) return std::unexpected(std::move(along.error()));
      auto across = compaction_pass(boxes, *groups, group_of, side_axis, stop);
      if (!across) return std::unexpected(std::move(across.error()));
      if (!*along && !*across) break;
    }

    for (std::size_t i = 0; i < boxes.size(); ++i) {
      Dimensions o{boxes[i].x0, boxes[i].y0, boxes[i].z0};
      if (face == EntranceFace::XMin) o.x = c.x - sizes[i].x - o.x;
      if (face == EntranceFace::YMin) o.y = c.y - sizes[i].y - o.y;
      container.placements[i].origin = o;
    }
  }
  return {};
}

std::expected<BoxResult, std::string> compact_and_finalize(const BoxProject& project, const BoxResult& result,
                                                           const BoxStopContext& stop) {
  const ValidationReport input = validate_box_result(project, result, true);
  if (!input.valid) return std::unexpected(join_messages(input.errors));
  std::vector<PackedContainer> containers = result.containers;
  if (auto compacted = compact_box_layout(project, containers, stop); !compacted) {
    return std::unexpected(std::move(compacted.error()));
  }
  BoxResult rebuilt = finalize_box_layout(project, std::move(containers), result.unplaced, result.algorithm);
  if (!rebuilt.validation.valid) return std::unexpected(join_messages(rebuilt.validation.errors));
  return rebuilt;
}

}  // namespace nesting

// Entrance mirroring and compaction away from the entrance. Compaction works
// in a frame where the entrance lies at the high end of its axis, so moving
// away from it means moving toward 0; boxes resting on one another form one
// group that moves as a whole, so no support relation is lost. The search for
// the nearest blocking box looks only at boxes that share a grid cell across
// the moving axis, instead of at every box of the container.
#include "packing_box/compact.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "box_tree.hpp"
#include "nesting_common/lookup.hpp"
#include "nesting_common/text.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/validation.hpp"

namespace nesting {

namespace {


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
std::expected<std::vector<std::vector<std::size_t>>, BoxPackingError> load_groups(const std::vector<BoxBounds>& boxes,
                                                                              const StopToken& stop) {
  std::vector<std::size_t> parent(boxes.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const box_tree::BoxTree tree(boxes);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (stop_requested(stop)) return std::unexpected(BoxPackingError::interrupted());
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

// Boxes that overlap a box across `axis` (on both other axes) share a cell of
// a grid over those two axes, and moving along `axis` never changes which
// cells a box meets: the grid is built once per pass and each box looks only
// at the boxes of its own cells. Cells are at least the median box extent so
// a box meets few of them.
class AcrossGrid {
 public:
  AcrossGrid(const std::vector<BoxBounds>& boxes, int axis) : first_(axis == 0 ? 1 : 0), second_(axis == 2 ? 1 : 2) {
    std::uint64_t span_first = 1, span_second = 1;
    std::vector<std::uint64_t> ext_first, ext_second;
    for (const BoxBounds& b : boxes) {
      span_first = std::max(span_first, upper(b, first_));
      span_second = std::max(span_second, upper(b, second_));
      ext_first.push_back(upper(b, first_) - lower(b, first_));
      ext_second.push_back(upper(b, second_) - lower(b, second_));
    }
    cell_first_ = std::max(median(ext_first), (span_first + kCells - 1) / kCells);
    cell_second_ = std::max(median(ext_second), (span_second + kCells - 1) / kCells);
    count_first_ = span_first / cell_first_ + 1;
    count_second_ = span_second / cell_second_ + 1;
    // Compressed lists: count the boxes per cell, then fill.
    start_.assign(static_cast<std::size_t>(count_first_ * count_second_ + 1), 0);
    for_cells(boxes, [&](std::size_t, std::size_t cell) { ++start_[cell + 1]; });
    for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    members_.resize(start_.back());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for_cells(boxes, [&](std::size_t box, std::size_t cell) { members_[fill[cell]++] = box; });
  }

  // Calls visit(o) for every box sharing a cell with `b` (a box sharing
  // several is visited once per cell).
  template <typename Visit>
  void near(const BoxBounds& b, Visit&& visit) const {
    const auto [f0, f1, s0, s1] = range(b);
    for (std::uint64_t f = f0; f <= f1; ++f) {
      for (std::uint64_t g = s0; g <= s1; ++g) {
        const std::size_t cell = static_cast<std::size_t>(f * count_second_ + g);
        for (std::size_t k = start_[cell]; k < start_[cell + 1]; ++k) visit(members_[k]);
      }
    }
  }

 private:
  static constexpr std::uint64_t kCells = 64;

  static std::uint64_t median(std::vector<std::uint64_t>& values) {
    if (values.empty()) return 1;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return std::max<std::uint64_t>(1, values[values.size() / 2]);
  }

  std::array<std::uint64_t, 4> range(const BoxBounds& b) const {
    return {lower(b, first_) / cell_first_, (upper(b, first_) - 1) / cell_first_, lower(b, second_) / cell_second_,
            (upper(b, second_) - 1) / cell_second_};
  }

  template <typename Each>
  void for_cells(const std::vector<BoxBounds>& boxes, Each&& each) const {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const auto [f0, f1, s0, s1] = range(boxes[i]);
      for (std::uint64_t f = f0; f <= f1; ++f) {
        for (std::uint64_t g = s0; g <= s1; ++g) each(i, static_cast<std::size_t>(f * count_second_ + g));
      }
    }
  }

  int first_;
  int second_;
  std::uint64_t cell_first_ = 1, cell_second_ = 1;
  std::uint64_t count_first_ = 1, count_second_ = 1;
  std::vector<std::size_t> start_;
  std::vector<std::size_t> members_;
};

// One pass along `axis`: every group, nearest the wall first, moves toward 0
// until it meets a box of another group or the wall. Returns whether anything
// moved.
std::expected<bool, BoxPackingError> compaction_pass(std::vector<BoxBounds>& boxes,
                                                 const std::vector<std::vector<std::size_t>>& groups,
                                                 const std::vector<std::size_t>& group_of, int axis,
                                                 const StopToken& stop) {
  std::vector<std::pair<std::uint64_t, std::size_t>> order;  // (smallest lower coordinate, group)
  order.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::uint64_t low = lower(boxes[groups[g].front()], axis);
    for (const std::size_t b : groups[g]) low = std::min(low, lower(boxes[b], axis));
    order.emplace_back(low, g);  // groups are listed by smallest box index
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const AcrossGrid grid(boxes, axis);
  bool moved = false;
  std::uint64_t scanned = 0;
  bool stopped = false;
  for (const auto& [low, g] : order) {
    if (stop_requested(stop)) return std::unexpected(BoxPackingError::interrupted());
    std::uint64_t shift = lower(boxes[groups[g].front()], axis);
    for (const std::size_t b : groups[g]) shift = std::min(shift, lower(boxes[b], axis));
    for (const std::size_t b : groups[g]) {
      const BoxBounds& box = boxes[b];
      grid.near(box, [&](std::size_t o) {
        if (++scanned % 64 == 0 && !stopped) stopped = stop_requested(stop);
        if (group_of[o] == g) return;
        const BoxBounds& other = boxes[o];
        if (upper(other, axis) <= lower(box, axis) && overlaps_across(box, other, axis)) {
          shift = std::min(shift, lower(box, axis) - upper(other, axis));
        }
      });
      if (stopped) return std::unexpected(BoxPackingError::interrupted());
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

std::expected<void, BoxPackingError> compact_box_layout(const BoxProject& project, std::vector<PackedContainer>& containers,
                                                    const StopToken& stop) {
  if (!project.entrance) return {};
  const EntranceFace face = *project.entrance;
  const int entrance_axis = (face == EntranceFace::XMax || face == EntranceFace::XMin) ? 0 : 1;
  const int side_axis = 1 - entrance_axis;
  const auto items = index_first_by_id(project.items, &BoxItem::id);
  const auto types = index_first_by_id(project.containers, &ContainerType::id);

  for (PackedContainer& container : containers) {
    if (stop_requested(stop)) return std::unexpected(BoxPackingError::interrupted());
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

std::expected<BoxResult, BoxPackingError> compact_and_finalize(const BoxProject& project, const BoxResult& result,
                                                           const StopToken& stop) {
  const ValidationReport input = validate_box_result(project, result, true);
  if (!input.valid) return std::unexpected(BoxPackingError::failed(join_messages(input.errors)));
  std::vector<PackedContainer> containers = result.containers;
  if (auto compacted = compact_box_layout(project, containers, stop); !compacted) {
    return std::unexpected(std::move(compacted.error()));
  }
  BoxResult rebuilt = finalize_box_layout(project, std::move(containers), result.unplaced, result.algorithm);
  if (!rebuilt.validation.valid) return std::unexpected(BoxPackingError::failed(join_messages(rebuilt.validation.errors)));
  return rebuilt;
}

}  // namespace nesting

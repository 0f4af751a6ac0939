// The extreme-point decoder. Each copy searches the extreme points of the
// open containers; at every point each distinct oriented size is ranked by
// its placement key first, and only a candidate that would become the best
// is tested for overlap and support, through the container's grid index, so
// the cost of one copy does not follow the number of boxes already placed.
// A container with few points scans them in (x, y, z) order and ends once
// the keys' bound at the current x passes the best key. Past
// kGridPointCount the points move into a grid with a pyramid of coarser
// nodes over it (see PointGrid); the search takes the nodes in order of the
// key at their least corner, a bound on every key below them, and ends at
// the first node that cannot beat the best candidate, so it reads only the
// points near the winning one. Either way the winner is the least (key,
// point) pair. A point is dropped once the project's least box cannot go
// there (outside the container or meeting a placed box), and under
// full-base support a point whose own spot no box top carries waits aside
// until one does: no copy fits at either, so neither changes a result. Each
// point remembers a size found to overlap there and, under full-base
// support, a base size found uncarried, so larger sizes skip those tests.
#include "packing_box/decoder.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_common/text.hpp"
#include "packing_box/compact.hpp"
#include "packing_box/program.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validation.hpp"

namespace nesting {

namespace {

constexpr std::uint32_t kNone = ~std::uint32_t{0};
constexpr std::uint64_t kMaxCellsPerAxis = 32;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// ---- Grid index

struct CellRange {
  std::uint64_t x0, x1, y0, y1, z0, z1;  // inclusive cell ranges
};

// Cells met by a non-empty region inside the container.
CellRange cells_of(const BoxGridIndex& index, const BoxBounds& r) {
  return {std::min(r.x0 / index.cell.x, index.count.x - 1), std::min((r.x1 - 1) / index.cell.x, index.count.x - 1),
          std::min(r.y0 / index.cell.y, index.count.y - 1), std::min((r.y1 - 1) / index.cell.y, index.count.y - 1),
          std::min(r.z0 / index.cell.z, index.count.z - 1), std::min((r.z1 - 1) / index.cell.z, index.count.z - 1)};
}

std::size_t cell_id(const BoxGridIndex& index, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  return static_cast<std::size_t>((z * index.count.y + y) * index.count.x + x);
}

void index_insert(BoxGridIndex& index, std::uint32_t box, const BoxBounds& b) {
  if (index.heads.empty()) index.heads.assign(static_cast<std::size_t>(index.count.x * index.count.y * index.count.z), kNone);
  const CellRange c = cells_of(index, b);
  for (std::uint64_t z = c.z0; z <= c.z1; ++z) {
    for (std::uint64_t y = c.y0; y <= c.y1; ++y) {
      for (std::uint64_t x = c.x0; x <= c.x1; ++x) {
        std::uint32_t& head = index.heads[cell_id(index, x, y, z)];
        index.entries.push_back({box, head});
        head = static_cast<std::uint32_t>(index.entries.size() - 1);
      }
    }
  }
  index.seen.push_back(0);
}

// Calls visit(box) once for every box meeting the region until it returns true.
template <typename Visit>
bool index_any(const BoxGridIndex& index, const std::vector<BoxBounds>& boxes, const BoxBounds& region, Visit&& visit) {
  if (index.heads.empty()) return false;
  if (++index.query == 0) {
    std::fill(index.seen.begin(), index.seen.end(), 0);
    index.query = 1;
  }
  const std::uint32_t query = index.query;
  const CellRange c = cells_of(index, region);
  for (std::uint64_t z = c.z0; z <= c.z1; ++z) {
    for (std::uint64_t y = c.y0; y <= c.y1; ++y) {
      for (std::uint64_t x = c.x0; x <= c.x1; ++x) {
        for (std::uint32_t e = index.heads[cell_id(index, x, y, z)]; e != kNone; e = index.entries[e][1]) {
          const std::uint32_t box = index.entries[e][0];
          if (index.seen[box] == query) continue;
          index.seen[box] = query;
          if (meets(boxes[box], region) && visit(box)) return true;
        }
      }
    }
  }
  return false;
}

// ---- Keys

Dimensions oriented(const BoxItem& item, std::uint8_t code) {
  return oriented_size(item.dimensions, static_cast<BoxOrientation>(code));
}

PlacementKey placement_key(const OpenContainer& container, const Dimensions& c, std::optional<EntranceFace> entrance,
                           std::uint8_t rule, std::uint64_t trial, const ExtremePoint& p, const Dimensions& size) {
  const std::uint64_t x1 = p.x + size.x, y1 = p.y + size.y, z1 = p.z + size.z;
  const std::uint64_t ex = std::max(container.extent_x, x1);
  const std::uint64_t ey = std::max(container.extent_y, y1);
  const std::uint64_t ez = std::max(container.extent_z, z1);
  const std::uint64_t v = saturating_mul(saturating_mul(ex, ey), ez);
  const int scoring = rule % 3;
  std::array<std::uint64_t, 5> k{};
  if (entrance && (*entrance == EntranceFace::XMax || *entrance == EntranceFace::XMin)) {
    if (scoring == 0) k = {ex, v, p.z, p.y, z1};
    else if (scoring == 1) k = {ex, p.z, v, p.y, z1};
    else k = {ex, ez, ey, p.z, p.y};
  } else if (entrance) {
    if (scoring == 0) k = {ey, v, p.z, p.x, z1};
    else if (scoring == 1) k = {ey, p.z, v, p.x, z1};
    else k = {ey, ez, ex, p.z, p.x};
  } else {
    if (scoring == 0) {
      const std::uint64_t f = std::max({saturating_mul(saturating_mul(c.x - ex, c.y), c.z),
                                        saturating_mul(saturating_mul(c.y - ey, c.x), c.z),
                                        saturating_mul(saturating_mul(c.z - ez, c.x), c.y)});
      k = {~f, v, p.z, p.x, p.y};
    } else if (scoring == 1) {
      k = {p.z, v, p.x, p.y, z1};
    } else {
      k = {ex, ez, ey, p.z, p.y};
    }
  }
  if (rule % 6 < 3) return {trial, k[0], k[1], k[2], k[3], k[4], 0};
  return {0, k[0], k[1], k[2], k[3], k[4], trial};
}

// ---- Extreme points

// The smallest box any copy of the project can occupy at p: every oriented
// size is at least `least` on each axis, so a point where that box leaves the
// container or meets a placed box can take no copy, now or later.
BoxBounds least_box(const ExtremePoint& p, const Dimensions& least) {
  return {p.x, p.y, p.z, p.x + least.x, p.y + least.y, p.z + least.z};
}

// Whether a box of `size` reaches at least as far as `least` on every axis.
bool covers(const Dimensions& size, const Dimensions& least) {
  return least.x <= size.x && least.y <= size.y && least.z <= size.z;
}

std::uint64_t tops_at(const OpenContainer& container, std::uint64_t z) {
  const auto it = container.tops.find(z);
  return it == container.tops.end() ? 0 : it->second;
}

bool point_usable(const OpenContainer& container, const Dimensions& c, const Dimensions& least, const ExtremePoint& p) {
  if (p.x + least.x > c.x || p.y + least.y > c.y || p.z + least.z > c.z) return false;
  return !index_any(container.index, container.bounds, least_box(p, least), [](std::uint32_t) { return true; });
}

// Whether some box's top, at the point's height, covers the unit square at
// the point (always on the floor). Under full-base support a box's base
// there includes that square, so no copy stands at a point without it.
bool spot_carried(const OpenContainer& container, const ExtremePoint& p) {
  if (p.z == 0) return true;
  const BoxBounds spot{p.x, p.y, p.z - 1, p.x + 1, p.y + 1, p.z};
  return index_any(container.index, container.bounds, spot,
                   [&](std::uint32_t k) { return container.bounds[k].z1 == p.z; });
}

// ---- Extreme point grid

std::size_t node_id(const Dimensions& count, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  return static_cast<std::size_t>((z * count.y + y) * count.x + x);
}

void grid_init(PointGrid& grid, const Dimensions& cells) {
  Dimensions d = cells;
  for (;;) {
    grid.counts.push_back(d);
    grid.levels.emplace_back(static_cast<std::size_t>(d.x * d.y * d.z));
    if (d.x == 1 && d.y == 1 && d.z == 1) break;
    d = Dimensions{(d.x + 1) / 2, (d.y + 1) / 2, (d.z + 1) / 2};
  }
  grid.cells.resize(grid.levels.front().size());
}

ExtremePoint least_corner(const ExtremePoint& a, const ExtremePoint& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

// The cell of a coordinate along one axis.
std::uint64_t cell_at(std::uint64_t v, std::uint64_t cell, std::uint64_t count) { return std::min(v / cell, count - 1); }

// Files a new point (known to be absent) and updates the nodes above it.
void grid_insert(PointGrid& grid, const BoxGridIndex& index, const ExtremePoint& p) {
  std::uint64_t x = cell_at(p.x, index.cell.x, index.count.x);
  std::uint64_t y = cell_at(p.y, index.cell.y, index.count.y);
  std::uint64_t z = cell_at(p.z, index.cell.z, index.count.z);
  grid.cells[node_id(grid.counts[0], x, y, z)].push_back(PointEntry{p, PointMemo{}});
  for (std::size_t level = 0; level < grid.levels.size(); ++level, x /= 2, y /= 2, z /= 2) {
    PointGrid::Node& node = grid.levels[level][node_id(grid.counts[level], x, y, z)];
    node.least = node.points == 0 ? p : least_corner(node.least, p);
    node.blocked = kNotBlocked;  // nothing is known at the new point
    ++node.points;
  }
}

bool grid_contains(const PointGrid& grid, const BoxGridIndex& index, const ExtremePoint& p) {
  const std::vector<PointEntry>& cell =
      grid.cells[node_id(grid.counts[0], cell_at(p.x, index.cell.x, index.count.x),
                         cell_at(p.y, index.cell.y, index.count.y), cell_at(p.z, index.cell.z, index.count.z))];
  return std::any_of(cell.begin(), cell.end(), [&](const PointEntry& e) { return e.point == p; });
}

Dimensions largest(const Dimensions& a, const Dimensions& b) {
  return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

// Recomputes one node from its cell's points (level 0) or from its children.
void refresh_node(PointGrid& grid, std::size_t level, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  PointGrid::Node merged;
  merged.blocked = Dimensions{0, 0, 0};
  const auto join = [&](const ExtremePoint& least, const Dimensions& blocked, std::uint32_t points) {
    if (points == 0) return;
    merged.least = merged.points == 0 ? least : least_corner(merged.least, least);
    merged.blocked = largest(merged.blocked, blocked);
    merged.points += points;
  };
  if (level == 0) {
    for (const PointEntry& e : grid.cells[node_id(grid.counts[0], x, y, z)]) join(e.point, e.memo.blocked, 1);
  } else {
    const Dimensions& below = grid.counts[level - 1];
    for (std::uint64_t cz = 2 * z; cz <= std::min(2 * z + 1, below.z - 1); ++cz) {
      for (std::uint64_t cy = 2 * y; cy <= std::min(2 * y + 1, below.y - 1); ++cy) {
        for (std::uint64_t cx = 2 * x; cx <= std::min(2 * x + 1, below.x - 1); ++cx) {
          const PointGrid::Node& child = grid.levels[level - 1][node_id(below, cx, cy, cz)];
          join(child.least, child.blocked, child.points);
        }
      }
    }
  }
  if (merged.points == 0) merged.blocked = kNotBlocked;
  grid.levels[level][node_id(grid.counts[level], x, y, z)] = merged;
}

// Refreshes the nodes above one cell after its memos changed.
void refresh_path(PointGrid& grid, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  for (std::size_t level = 0; level < grid.levels.size(); ++level, x /= 2, y /= 2, z /= 2) {
    refresh_node(grid, level, x, y, z);
  }
}

// Files listed points with their memos into a fresh grid over the box
// index's cells, empties the lists and computes every node.
void grid_build(PointGrid& grid, const BoxGridIndex& index, std::vector<ExtremePoint>& points,
                std::vector<PointMemo>& memo) {
  grid_init(grid, index.count);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ExtremePoint& p = points[i];
    grid.cells[node_id(grid.counts[0], cell_at(p.x, index.cell.x, index.count.x), cell_at(p.y, index.cell.y, index.count.y),
                       cell_at(p.z, index.cell.z, index.count.z))]
        .push_back(PointEntry{p, memo[i]});
  }
  points = {};
  memo = {};
  for (std::size_t level = 0; level < grid.levels.size(); ++level) {
    const Dimensions& n = grid.counts[level];
    for (std::uint64_t z = 0; z < n.z; ++z) {
      for (std::uint64_t y = 0; y < n.y; ++y) {
        for (std::uint64_t x = 0; x < n.x; ++x) refresh_node(grid, level, x, y, z);
      }
    }
  }
}

// Drops every point whose least box meets `b` and refreshes the nodes above
// the cells it touched. Such points have b.x0 - least.x < x < b.x1 and the
// same on the other axes.
void grid_drop_met(PointGrid& grid, const BoxGridIndex& index, const BoxBounds& b, const Dimensions& least) {
  const auto low = [](std::uint64_t b0, std::uint64_t l) { return b0 >= l ? b0 - l + 1 : 0; };
  const ExtremePoint from{low(b.x0, least.x), low(b.y0, least.y), low(b.z0, least.z)};
  const ExtremePoint to{b.x1 - 1, b.y1 - 1, b.z1 - 1};
  std::uint64_t x0 = cell_at(from.x, index.cell.x, index.count.x), x1 = cell_at(to.x, index.cell.x, index.count.x);
  std::uint64_t y0 = cell_at(from.y, index.cell.y, index.count.y), y1 = cell_at(to.y, index.cell.y, index.count.y);
  std::uint64_t z0 = cell_at(from.z, index.cell.z, index.count.z), z1 = cell_at(to.z, index.cell.z, index.count.z);
  for (std::uint64_t z = z0; z <= z1; ++z) {
    for (std::uint64_t y = y0; y <= y1; ++y) {
      for (std::uint64_t x = x0; x <= x1; ++x) {
        const std::size_t id = node_id(grid.counts[0], x, y, z);
        std::vector<PointEntry>& cell = grid.cells[id];
        const auto dropped = std::erase_if(cell, [&](const PointEntry& e) {
          const ExtremePoint& p = e.point;
          return from.x <= p.x && p.x <= to.x && from.y <= p.y && p.y <= to.y && from.z <= p.z && p.z <= to.z;
        });
        if (dropped != 0) refresh_node(grid, 0, x, y, z);
      }
    }
  }
  // Each coarser node over the touched cells is rebuilt from its children.
  for (std::size_t level = 1; level < grid.levels.size(); ++level) {
    x0 /= 2, x1 /= 2, y0 /= 2, y1 /= 2, z0 /= 2, z1 /= 2;
    for (std::uint64_t z = z0; z <= z1; ++z) {
      for (std::uint64_t y = y0; y <= y1; ++y) {
        for (std::uint64_t x = x0; x <= x1; ++x) refresh_node(grid, level, x, y, z);
      }
    }
  }
}

// Per (item type, first orientation) slot, the open containers that may still
// take such a copy: a container leaves a slot's set when it fails the weight
// or volume filter or its search settles on no placement, and rejoins every
// slot when it changes. A copy then visits only these containers, in opening
// order, instead of every open container, with the same outcome.
class LiveContainers {
 public:
  explicit LiveContainers(std::size_t slots) : bits_(slots) {}

  // The set of a slot; a slot met for the first time holds every container.
  std::vector<std::uint64_t>& bits(std::size_t slot, std::size_t open) {
    std::vector<std::uint64_t>& set = bits_[slot];
    if (set.empty() && open > 0) {
      used_.push_back(slot);
      set.assign((open + 63) / 64, ~std::uint64_t{0});
      if (open % 64 != 0) set.back() = (std::uint64_t{1} << (open % 64)) - 1;
    } else if (set.empty()) {
      used_.push_back(slot);
      set.push_back(0);
    }
    return set;
  }

  // Container k (new or changed) may take copies of every slot again.
  void mark(std::size_t k) {
    for (const std::size_t slot : used_) {
      std::vector<std::uint64_t>& set = bits_[slot];
      if (set.size() <= k / 64) set.resize(k / 64 + 1, 0);
      set[k / 64] |= std::uint64_t{1} << (k % 64);
    }
  }

 private:
  std::vector<std::vector<std::uint64_t>> bits_;
  std::vector<std::size_t> used_;  // slots whose set exists
};

}  // namespace

std::expected<PreparedBoxProject, std::string> prepare_box_project(const BoxProject& project) {
  const ValidationReport report = validate_box_project(project);
  if (!report.valid) return std::unexpected(join_messages(report.errors));
  if (auto memory = check_packing_memory(project); !memory) return std::unexpected(std::move(memory.error()));
  PreparedBoxProject prepared;
  prepared.project_ = project;
  prepared.copies_ = expand_box_copies(project);
  prepared.copy_types_.reserve(prepared.copies_.size());
  // Grid cells the size of a typical box: the smallest side of the median
  // copy. Much finer cells would list every box in many cells, much coarser
  // ones many boxes per cell.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sides;  // (smallest side, copies)
  for (std::size_t t = 0; t < project.items.size(); ++t) {
    const Dimensions& d = project.items[t].dimensions;
    sides.emplace_back(std::min({d.x, d.y, d.z}), project.items[t].quantity);
    for (std::uint64_t c = 0; c < project.items[t].quantity; ++c) prepared.copy_types_.push_back(static_cast<std::uint32_t>(t));
  }
  Dimensions least{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
  for (const BoxItem& item : project.items) {
    for (const BoxOrientation o : item.orientations) {
      const Dimensions d = oriented_size(item.dimensions, o);
      least = Dimensions{std::min(least.x, d.x), std::min(least.y, d.y), std::min(least.z, d.z)};
    }
  }
  prepared.least_size_ = project.items.empty() ? Dimensions{1, 1, 1} : least;
  std::sort(sides.begin(), sides.end());
  std::uint64_t typical = 1;
  for (std::uint64_t seen = 0; const auto& [side, copies] : sides) {
    seen += copies;
    typical = side;
    if (2 * seen >= prepared.copy_types_.size()) break;
  }
  for (const ContainerType& type : project.containers) {
    const Dimensions& c = type.dimensions;
    prepared.index_cells_.push_back(Dimensions{std::max(typical, ceil_div(c.x, kMaxCellsPerAxis)),
                                               std::max(typical, ceil_div(c.y, kMaxCellsPerAxis)),
                                               std::max(typical, ceil_div(c.z, kMaxCellsPerAxis))});
  }
  return prepared;
}

OpenContainer open_box_container(const PreparedBoxProject& prepared, std::size_t type_index, std::uint64_t copy_index) {
  OpenContainer container;
  container.type_index = type_index;
  container.copy_index = copy_index;
  const Dimensions& c = prepared.project().containers[type_index].dimensions;
  const Dimensions& cell = prepared.index_cells()[type_index];
  container.index.cell = cell;
  container.index.count = Dimensions{ceil_div(c.x, cell.x), ceil_div(c.y, cell.y), ceil_div(c.z, cell.z)};
  return container;
}

namespace {

// One distinct oriented size of a copy: its place in the copy's orientation
// order (from the chosen start), its orientation code and its size.
struct Trial {
  std::uint64_t index;
  std::uint8_t code;
  Dimensions size;
};

// The item's orientations from `start` on, each size once (the first
// orientation giving it).
struct Trials {
  std::array<Trial, 6> items{};
  std::size_t count = 0;
};

Trials distinct_trials(const BoxItem& item, std::size_t start) {
  const std::size_t n = item.orientations.size();
  Trials trials;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t code = static_cast<std::uint8_t>(item.orientations[(start + i) % n]);
    const Dimensions size = oriented(item, code);
    bool repeated = false;
    for (std::size_t t = 0; t < trials.count; ++t) repeated = repeated || trials.items[t].size == size;
    if (!repeated) trials.items[trials.count++] = Trial{i, code, size};
  }
  return trials;
}

// The search of one container for a copy's best placement: the candidate
// test at a point, and the two ways of reading the points (a plain scan of
// few points, best-first over the grid of many). The scans return false
// when a stop was asked for.
class PlacementSearch {
 public:
  PlacementSearch(const BoxProject& project, OpenContainer& container, const Trials& trials,
                  std::uint8_t placement_rule)
      : project_(project),
        container_(container),
        c_(project.containers[container.type_index].dimensions),
        trials_(trials),
        placement_rule_(placement_rule),
        check_support_(!std::holds_alternative<SupportNone>(project.support)),
        full_base_(std::holds_alternative<SupportFullBase>(project.support)),
        orientation_first_(placement_rule % 6 < 3) {}

  const PlacementCandidate& best() const { return best_; }

  // Few points, sorted by (x, y, z): a plain scan. Every part of a key
  // grows with px, py and pz: the key at (px, 0, 0) bounds the keys of
  // this point and of all later ones. Once no trial's bound is below the
  // best key, no later candidate can win (an equal key keeps the earlier
  // point).
  bool scan_points(const StopToken& stop) {
    std::uint64_t bounded_x = ~std::uint64_t{0};
    for (std::size_t i = 0; i < container_.points.size(); ++i) {
      const ExtremePoint& p = container_.points[i];
      if (stop_requested(stop)) return false;
      if (best_.orientation != kNoPlacement && p.x != bounded_x) {
        bounded_x = p.x;
        if (!open_beyond(p.x)) break;
      }
      try_point(p, container_.memo[i], 0, trials_.count);
    }
    return true;
  }

  // Best-first over the grid's nodes, least bound first (ties by corner):
  // once the next node's bound cannot beat the best, no later one can
  // either. Orientation-first keys lead with the trial index, so each
  // trial gets a search of its own, in order, until one places the copy:
  // a node's bound then follows that one size instead of the least of all.
  bool search_grid(const StopToken& stop) {
    const std::size_t passes = orientation_first_ ? trials_.count : 1;
    for (std::size_t pass = 0; pass < passes && best_.orientation == kNoPlacement; ++pass) {
      const std::size_t first = orientation_first_ ? pass : 0;
      const std::size_t last = orientation_first_ ? pass + 1 : trials_.count;
      if (!search_grid_pass(stop, first, last)) return false;
    }
    return true;
  }

 private:
  PlacementKey key_of(std::size_t t, const ExtremePoint& p, const Dimensions& size) const {
    return placement_key(container_, c_, project_.entrance, placement_rule_, trials_.items[t].index, p, size);
  }

  // Whether a candidate (key, point) would replace the best: a smaller key,
  // or an equal key at a point earlier in (x, y, z) order. The winner is the
  // least (key, point) pair whatever order the points are read in.
  bool beats_best(const PlacementKey& key, const ExtremePoint& p) const {
    if (best_.orientation == kNoPlacement) return true;
    const auto order = key <=> best_.key;
    return order < 0 || (order == 0 && p < ExtremePoint{best_.x, best_.y, best_.z});
  }

  // Whether some trial's key at (x, 0, 0), a bound on every key at x and
  // beyond, is below the best key.
  bool open_beyond(std::uint64_t x) const {
    for (std::size_t t = 0; t < trials_.count; ++t) {
      const Dimensions& size = trials_.items[t].size;
      if (x + size.x > c_.x || size.y > c_.y || size.z > c_.z) continue;
      if (key_of(t, ExtremePoint{x, 0, 0}, size) < best_.key) return true;
    }
    return false;
  }

  // Tries trials [first, last) at one point; true when the point learnt a
  // new blocked size.
  bool try_point(const ExtremePoint& p, PointMemo& memo, std::size_t first, std::size_t last) {
    bool learnt = false;
    for (std::size_t t = first; t < last; ++t) {
      const Dimensions& size = trials_.items[t].size;
      if (p.x + size.x > c_.x || p.y + size.y > c_.y || p.z + size.z > c_.z) continue;
      // Orientation-first keys lead with the trial index: a later trial
      // cannot beat a best found under an earlier one.
      if (orientation_first_ && best_.orientation != kNoPlacement && trials_.items[t].index > best_.key[0]) break;
      if (covers(size, memo.blocked)) continue;  // overlaps, as before
      if (full_base_ && p.z > 0 && covers(size, memo.bare) && memo.bare_tops == tops_at(container_, p.z)) {
        continue;  // not carried, as before
      }
      const PlacementKey key = key_of(t, p, size);
      if (!beats_best(key, p)) continue;
      const BoxBounds region{p.x, p.y, p.z, p.x + size.x, p.y + size.y, p.z + size.z};
      std::uint32_t blocker = kNone;
      if (index_any(container_.index, container_.bounds, region, [&](std::uint32_t b) {
            blocker = b;
            return true;
          })) {
        learnt = learn_blocked(p, memo, container_.bounds[blocker]) || learnt;
        continue;
      }
      if (check_support_ && p.z > 0 && !carried(p, region)) {
        if (full_base_) {
          memo.bare = size;
          memo.bare_tops = tops_at(container_, p.z);
        }
        continue;
      }
      best_ = PlacementCandidate{key, p.x, p.y, p.z, trials_.items[t].code};
    }
    return learnt;
  }

  // Every size reaching past the blocker's near faces meets it too: the
  // point remembers the least such size; true when it is new.
  static bool learn_blocked(const ExtremePoint& p, PointMemo& memo, const BoxBounds& b) {
    const Dimensions reach{b.x0 > p.x ? b.x0 - p.x + 1 : 1, b.y0 > p.y ? b.y0 - p.y + 1 : 1,
                           b.z0 > p.z ? b.z0 - p.z + 1 : 1};
    if (saturating_volume(reach) >= saturating_volume(memo.blocked)) return false;
    memo.blocked = reach;
    return true;
  }

  // Whether the boxes below carry a base at p: those meeting the unit-thin
  // slab just below it (the support test keeps those whose top is at the
  // base height).
  bool carried(const ExtremePoint& p, const BoxBounds& region) {
    below_.clear();
    const BoxBounds slab{p.x, p.y, p.z - 1, region.x1, region.y1, p.z};
    index_any(container_.index, container_.bounds, slab, [&](std::uint32_t b) {
      below_.push_back(container_.bounds[b]);
      return false;
    });
    return evaluate_base_support(project_.support, Dimensions{p.x, p.y, p.z},
                                 Dimensions{region.x1, region.y1, region.z1}, below_);
  }

  // The least key of trials [first, last) at a point at or beyond `corner`
  // on every axis, among those that fit there and are not known to overlap
  // (`blocked`); false when there is none.
  bool bound_at(const ExtremePoint& corner, const Dimensions& blocked, std::size_t first, std::size_t last,
                PlacementKey& bound) const {
    bool any = false;
    for (std::size_t t = first; t < last; ++t) {
      const Dimensions& size = trials_.items[t].size;
      if (corner.x + size.x > c_.x || corner.y + size.y > c_.y || corner.z + size.z > c_.z) continue;
      if (covers(size, blocked)) continue;
      const PlacementKey key = key_of(t, corner, size);
      if (!any || key < bound) bound = key;
      any = true;
    }
    return any;
  }

  // The heap order of pending nodes: least bound on top, ties by corner. A
  // function object, so the heap operations inline it.
  struct Later {
    bool operator()(const PointGrid::Pending& a, const PointGrid::Pending& b) const {
      const auto order = a.bound <=> b.bound;
      return order != 0 ? order > 0 : b.least < a.least;
    }
  };

  // Queues a grid node whose bound may beat the best.
  void push_node(std::size_t level, std::uint64_t x, std::uint64_t y, std::uint64_t z, std::size_t first,
                 std::size_t last) {
    PointGrid& grid = container_.grid;
    const PointGrid::Node& node = grid.levels[level][node_id(grid.counts[level], x, y, z)];
    if (node.points == 0) return;
    PlacementKey bound{};
    if (!bound_at(node.least, node.blocked, first, last, bound) || !beats_best(bound, node.least)) return;
    grid.pending.push_back(PointGrid::Pending{bound, node.least, static_cast<std::uint32_t>(level),
                                              static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                              static_cast<std::uint32_t>(z)});
    std::push_heap(grid.pending.begin(), grid.pending.end(), Later{});
  }

  // One best-first search over the grid for trials [first, last).
  bool search_grid_pass(const StopToken& stop, std::size_t first, std::size_t last) {
    PointGrid& grid = container_.grid;
    std::vector<PointGrid::Pending>& pending = grid.pending;
    pending.clear();
    push_node(grid.levels.size() - 1, 0, 0, 0, first, last);
    while (!pending.empty()) {
      std::pop_heap(pending.begin(), pending.end(), Later{});
      const PointGrid::Pending next = pending.back();
      pending.pop_back();
      if (!beats_best(next.bound, next.least)) break;
      if (next.level > 0) {
        const Dimensions& below_count = grid.counts[next.level - 1];
        const std::uint64_t x0 = 2 * std::uint64_t{next.x}, y0 = 2 * std::uint64_t{next.y},
                            z0 = 2 * std::uint64_t{next.z};
        for (std::uint64_t z = z0; z <= std::min(z0 + 1, below_count.z - 1); ++z) {
          for (std::uint64_t y = y0; y <= std::min(y0 + 1, below_count.y - 1); ++y) {
            for (std::uint64_t x = x0; x <= std::min(x0 + 1, below_count.x - 1); ++x)
              push_node(next.level - 1, x, y, z, first, last);
          }
        }
        continue;
      }
      if (stop_requested(stop)) return false;
      bool learnt = false;  // a point's blocked size changed
      for (PointEntry& entry : grid.cells[node_id(grid.counts[0], next.x, next.y, next.z)]) {
        learnt = try_point(entry.point, entry.memo, first, last) || learnt;
      }
      if (learnt) refresh_path(grid, next.x, next.y, next.z);
    }
    return true;
  }

  const BoxProject& project_;
  OpenContainer& container_;
  const Dimensions& c_;
  const Trials& trials_;
  const std::uint8_t placement_rule_;
  const bool check_support_;
  const bool full_base_;
  const bool orientation_first_;
  std::vector<BoxBounds> below_;  // the boxes under a base being tested
  PlacementCandidate best_;
};

}  // namespace

PlacementCandidate place_box_in_container(const PreparedBoxProject& prepared, std::size_t item_index,
                                          std::uint64_t orientation_choice, OpenContainer& container,
                                          std::uint8_t placement_rule, const StopToken& stop) {
  const BoxProject& project = prepared.project();
  const BoxItem& item = project.items[item_index];
  const std::size_t start = static_cast<std::size_t>(orientation_choice % item.orientations.size());
  const std::size_t slot = item_index * 6 + start;
  if (!container.cache_stamp.empty() && container.cache_stamp[slot] == container.generation) return container.cache[slot];

  const Trials trials = distinct_trials(item, start);
  PlacementSearch search(project, container, trials, placement_rule);
  const bool finished = container.grid.levels.empty() ? search.scan_points(stop) : search.search_grid(stop);
  if (!finished) return PlacementCandidate{};
  if (stop_requested(stop)) return search.best();
  // The answer holds until the container changes (its generation moves on).
  if (container.cache_stamp.empty()) {
    container.cache_stamp.assign(project.items.size() * 6, 0);
    container.cache.resize(project.items.size() * 6);
  }
  container.cache_stamp[slot] = container.generation;
  container.cache[slot] = search.best();
  return search.best();
}

void commit_box_placement(const PreparedBoxProject& prepared, std::size_t item_index, const ItemRef& copy,
                          const PlacementCandidate& candidate, OpenContainer& container) {
  const BoxProject& project = prepared.project();
  const BoxItem& item = project.items[item_index];
  const Dimensions size = oriented(item, candidate.orientation);
  const std::uint64_t px = candidate.x, py = candidate.y, pz = candidate.z;
  const BoxBounds b{px, py, pz, px + size.x, py + size.y, pz + size.z};
  container.placements.push_back(BoxPlacement{copy, static_cast<BoxOrientation>(candidate.orientation), {px, py, pz}});
  container.bounds.push_back(b);
  index_insert(container.index, static_cast<std::uint32_t>(container.bounds.size() - 1), b);
  container.extent_x = std::max(container.extent_x, b.x1);
  container.extent_y = std::max(container.extent_y, b.y1);
  container.extent_z = std::max(container.extent_z, b.z1);
  const bool full_base = std::holds_alternative<SupportFullBase>(project.support);
  if (full_base) ++container.tops[b.z1];

  const Dimensions& least = prepared.least_size();
  const Dimensions& c = project.containers[container.type_index].dimensions;
  std::vector<ExtremePoint>& points = container.points;
  std::vector<PointMemo>& memo = container.memo;
  const bool listed = container.grid.levels.empty();
  if (listed) {
    // Points whose smallest box meets the new box: sorted by x, they lie
    // among the points with b.x0 - least.x < x < b.x1.
    const auto from = static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), ExtremePoint{b.x0 >= least.x ? b.x0 - least.x + 1 : 0, 0, 0}) -
        points.begin());
    const auto to =
        static_cast<std::size_t>(std::lower_bound(points.begin() + static_cast<std::ptrdiff_t>(from), points.end(),
                                                  ExtremePoint{b.x1, 0, 0}) - points.begin());
    std::size_t kept = from;
    for (std::size_t i = from; i < to; ++i) {
      const BoxBounds r = least_box(points[i], least);
      if (r.y0 < b.y1 && b.y0 < r.y1 && r.z0 < b.z1 && b.z0 < r.z1) continue;
      points[kept] = points[i];
      memo[kept++] = memo[i];
    }
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(kept), points.begin() + static_cast<std::ptrdiff_t>(to));
    memo.erase(memo.begin() + static_cast<std::ptrdiff_t>(kept), memo.begin() + static_cast<std::ptrdiff_t>(to));
  } else {
    grid_drop_met(container.grid, container.index, b, least);
  }
  // Adds a usable point that is not filed yet.
  const auto file_point = [&](const ExtremePoint& p) {
    if (listed) {
      const auto at = std::lower_bound(points.begin(), points.end(), p);
      memo.insert(memo.begin() + (at - points.begin()), PointMemo{});
      points.insert(at, p);
    } else {
      grid_insert(container.grid, container.index, p);
    }
  };
  const ExtremePoint fresh[6] = {{b.x1, py, pz}, {px, b.y1, pz}, {px, py, b.z1},
                                 {b.x1, py, 0},  {px, b.y1, 0},  {0, 0, b.z1}};
  for (const ExtremePoint& p : fresh) {
    if (listed) {
      if (std::binary_search(points.begin(), points.end(), p)) continue;
    } else if (grid_contains(container.grid, container.index, p)) {
      continue;
    }
    if (full_base && p.z > 0 && container.floating.contains({p.z, p.x, p.y})) continue;
    if (!point_usable(container, c, least, p)) continue;
    // The point on the new box's top stands on that top.
    if (full_base && p != fresh[2] && !spot_carried(container, p)) {
      container.floating.insert({p.z, p.x, p.y});
      continue;
    }
    file_point(p);
  }
  if (full_base) {
    // Floating points whose spot the new box's top now carries.
    for (auto it = container.floating.lower_bound({b.z1, b.x0, 0});
         it != container.floating.end() && (*it)[0] == b.z1 && (*it)[1] < b.x1;) {
      const ExtremePoint p{(*it)[1], (*it)[2], (*it)[0]};
      if (p.y < b.y0 || b.y1 <= p.y) {
        ++it;
        continue;
      }
      it = container.floating.erase(it);
      if (point_usable(container, c, least, p)) file_point(p);
    }
  }
  if (listed && points.size() > kGridPointCount) grid_build(container.grid, container.index, points, memo);

  ++container.generation;
  container.loaded_weight = saturating_add(container.loaded_weight, item.weight_grams);
  container.used_volume = saturating_add(container.used_volume, saturating_volume(size));
}

std::vector<PackedContainer> collect_packed_containers(const PreparedBoxProject& prepared,
                                                       std::vector<OpenContainer> containers) {
  std::vector<PackedContainer> packed;
  packed.reserve(containers.size());
  for (OpenContainer& container : containers) {
    packed.push_back(PackedContainer{prepared.project().containers[container.type_index].id, container.copy_index,
                                     std::move(container.placements)});
  }
  return packed;
}

std::expected<BoxResult, BoxPackingError> decode_box_program(const PreparedBoxProject& prepared,
                                                              const BoxDecodeParameters& parameters) {
  const BoxProject& project = prepared.project();
  const BoxProgram& program = parameters.program;
  const StopToken& stop = parameters.stop;
  if (!box_program_fits(program, prepared.copies().size(), project.containers.size())) {
    return std::unexpected(BoxPackingError::failed("Invalid packing program"));
  }
  const bool first_fit = program.placement_rule >= 6;
  std::vector<std::uint64_t> opened(project.containers.size(), 0);
  std::vector<OpenContainer> open;
  std::vector<ItemRef> unplaced;
  LiveContainers live_containers(project.items.size() * 6);
  std::vector<std::uint64_t> container_volumes;
  for (const ContainerType& type : project.containers) container_volumes.push_back(saturating_volume(type.dimensions));

  for (const std::uint64_t copy_id : program.copy_order) {
    if (stop_requested(stop)) return std::unexpected(BoxPackingError::interrupted());
    const ItemRef& copy = prepared.copies()[copy_id];
    const std::size_t item_index = prepared.copy_types()[copy_id];
    const BoxItem& item = project.items[item_index];
    const std::uint64_t choice = program.orientation_choices[copy_id];
    const std::uint64_t volume = saturating_volume(item.dimensions);

    PlacementCandidate best;
    std::size_t best_container = 0;
    const std::size_t slot = item_index * 6 + static_cast<std::size_t>(choice % item.orientations.size());
    std::vector<std::uint64_t>& live = live_containers.bits(slot, open.size());
    for (std::size_t word = 0; word < live.size() && !(first_fit && best.orientation != kNoPlacement); ++word) {
      for (std::uint64_t bits = live[word]; bits != 0; bits &= bits - 1) {
        const std::size_t k = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        OpenContainer& container = open[k];
        const ContainerType& type = project.containers[container.type_index];
        if (saturating_add(container.loaded_weight, item.weight_grams) > type.max_weight_grams ||
            volume > saturating_sub(container_volumes[container.type_index], container.used_volume)) {
          live[word] &= ~(std::uint64_t{1} << (k % 64));
          continue;
        }
        const PlacementCandidate candidate =
            place_box_in_container(prepared, item_index, choice, container, program.placement_rule, stop);
        if (candidate.orientation == kNoPlacement) {
          // A settled answer (cached, so not cut short by a stop) holds
          // until the container changes.
          if (container.cache_stamp[slot] == container.generation) live[word] &= ~(std::uint64_t{1} << (k % 64));
          continue;
        }
        if (best.orientation == kNoPlacement || candidate.key < best.key) {
          best = candidate;
          best_container = k;
        }
        if (first_fit) break;
      }
    }
    if (best.orientation == kNoPlacement) {
      for (const std::uint64_t t : program.container_order) {
        const ContainerType& type = project.containers[t];
        if (opened[t] >= type.quantity || type.max_weight_grams < item.weight_grams) continue;
        OpenContainer fresh = open_box_container(prepared, t, opened[t]);
        const PlacementCandidate candidate =
            place_box_in_container(prepared, item_index, choice, fresh, program.placement_rule, stop);
        if (candidate.orientation == kNoPlacement) continue;
        ++opened[t];
        open.push_back(std::move(fresh));
        live_containers.mark(open.size() - 1);
        best = candidate;
        best_container = open.size() - 1;
        break;
      }
    }
    if (stop_requested(stop)) return std::unexpected(BoxPackingError::interrupted());
    if (best.orientation == kNoPlacement) {
      unplaced.push_back(copy);
    } else {
      commit_box_placement(prepared, item_index, copy, best, open[best_container]);
      live_containers.mark(best_container);
    }
  }

  std::sort(unplaced.begin(), unplaced.end(), [](const ItemRef& a, const ItemRef& b) {
    return a.item_id != b.item_id ? a.item_id < b.item_id : a.copy_index < b.copy_index;
  });
  std::vector<PackedContainer> containers = collect_packed_containers(prepared, std::move(open));
  mirror_entrance_layout(project, containers);
  if (auto compacted = compact_box_layout(project, containers, stop); !compacted) {
    return std::unexpected(std::move(compacted.error()));
  }
  BoxResult result = finalize_box_layout(project, std::move(containers), std::move(unplaced), "extreme_points");
  if (!result.validation.valid) return std::unexpected(BoxPackingError::failed(join_messages(result.validation.errors)));
  return result;
}

std::expected<BoxResult, BoxPackingError> decode_box_program(const BoxProject& project,
                                                              const BoxDecodeParameters& parameters) {
  auto prepared = prepare_box_project(project);
  if (!prepared) return std::unexpected(BoxPackingError::failed(std::move(prepared.error())));
  return decode_box_program(*prepared, parameters);
}

}  // namespace nesting

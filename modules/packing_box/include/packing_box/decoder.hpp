// The extreme-point decoder: turns a packing program into a finished,
// independently validated layout. Copies are placed one at a time in program
// order, each at the best extreme point of the containers opened so far or in
// a newly opened container, under the support rule, weight limits and
// container quantities; the layout is then mirrored for the entrance,
// compacted away from it, measured and validated ("extreme_points").
//
// A project is admitted once by prepare_box_project (project checks and the
// memory allowance) and can then be decoded any number of times, from any
// number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "nesting_types/boxes/box_program.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "packing_box/error.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/stop.hpp"

namespace nesting {

class PreparedBoxProject;

// Validates the project (its messages joined with "; ") and checks the
// memory allowance (its message), then prepares the copy list.
[[nodiscard]] std::expected<PreparedBoxProject, std::string> prepare_box_project(const BoxProject& project);

class PreparedBoxProject {
 public:
  const BoxProject& project() const { return project_; }
  // Every copy in copy-id order, and the item type index of each.
  const std::vector<ItemRef>& copies() const { return copies_; }
  const std::vector<std::uint32_t>& copy_types() const { return copy_types_; }
  // Grid cell size of the decoder's spatial index per container type: the
  // smallest side of the median copy, and at least 1/32 of the container.
  const std::vector<Dimensions>& index_cells() const { return index_cells_; }
  // The smallest extent of any allowed orientation of any item, per axis: a
  // copy placed at a point covers at least this box.
  const Dimensions& least_size() const { return least_size_; }

 private:
  PreparedBoxProject() = default;
  friend std::expected<PreparedBoxProject, std::string> prepare_box_project(const BoxProject&);

  BoxProject project_;
  std::vector<ItemRef> copies_;
  std::vector<std::uint32_t> copy_types_;
  std::vector<Dimensions> index_cells_;
  Dimensions least_size_{1, 1, 1};
};

// What one decode is asked to do: the program and when to stop.
struct BoxDecodeParameters {
  BoxProgram program;
  StopToken stop;
};

// Decodes the program. Errors: a stop (Interrupted, "Packing interrupted";
// never a partial layout), or a failure with the admission messages (project
// overload only), "Invalid packing program", or the joined messages of a
// layout the validator rejects. Copies that fit nowhere are listed as
// unplaced; that is no error.
[[nodiscard]] std::expected<BoxResult, BoxPackingError> decode_box_program(const PreparedBoxProject& prepared,
                                                                           const BoxDecodeParameters& parameters);
[[nodiscard]] std::expected<BoxResult, BoxPackingError> decode_box_program(const BoxProject& project,
                                                                           const BoxDecodeParameters& parameters);

// ---- The decoder's working state, for callers that place boxes themselves.

// Ranking of a candidate position: seven words, smaller is better.
using PlacementKey = std::array<std::uint64_t, 7>;

inline constexpr std::uint8_t kNoPlacement = 255;

struct PlacementCandidate {
  PlacementKey key{};
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t z = 0;
  std::uint8_t orientation = kNoPlacement;  // orientation code; kNoPlacement: none
  bool operator==(const PlacementCandidate&) const = default;
};

struct ExtremePoint {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t z = 0;
  auto operator<=>(const ExtremePoint&) const = default;
};

// A uniform grid over one container listing, per cell, the boxes that meet
// it; overlap and support queries visit only the cells of the region asked.
struct BoxGridIndex {
  Dimensions cell;   // cell size per axis
  Dimensions count;  // cells per axis (at most 32 each)
  std::vector<std::uint32_t> heads;  // first entry per cell, allocated on first insert
  std::vector<std::array<std::uint32_t, 2>> entries;  // (box index, next entry)
  mutable std::vector<std::uint32_t> seen;  // per box: last query that reported it
  mutable std::uint32_t query = 0;
};

inline constexpr Dimensions kNotBlocked{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};

// What the searches of a container learnt at one extreme point.
struct PointMemo {
  // A size known to overlap a placed box there: every size at least as large
  // on each axis overlaps too, and boxes are never removed, so this holds
  // for the container's life.
  Dimensions blocked = kNotBlocked;
  // Under full-base support: a size whose base is not fully carried there
  // while `bare_tops` boxes have their top at the point's height; every size
  // at least as large is not carried either, until a box's top joins them.
  Dimensions bare = kNotBlocked;
  std::uint64_t bare_tops = 0;
};

// An extreme point with what earlier searches learnt there.
struct PointEntry {
  ExtremePoint point;
  PointMemo memo;
};

// The extreme points of a container that holds many, filed by the cells of
// its box index, under a pyramid of coarser nodes (each joins up to
// 2 x 2 x 2 nodes of the level below, up to one root). Every node counts the
// points below it and keeps their least corner, the per-axis minimum, and
// the sizes known to overlap at all of them. Every part of a placement key
// grows with the point's coordinates, so the key at a node's least corner
// bounds the keys of all its points: a search visits nodes in order of that
// bound and stops at the first one that cannot beat the best found, which
// keeps the work per copy near the points that can win instead of every
// point of the container.
struct PointGrid {
  struct Node {
    ExtremePoint least;  // meaningful while points > 0
    // The per-axis maximum of the points' blocked sizes: a size at least
    // this large on every axis is known to overlap at every point below.
    Dimensions blocked = kNotBlocked;
    std::uint32_t points = 0;
  };
  // A node waiting in a search, with the bound of its keys.
  struct Pending {
    PlacementKey bound;
    ExtremePoint least;
    std::uint32_t level, x, y, z;
  };
  std::vector<Dimensions> counts;              // nodes per axis, per level; level 0: the cells
  std::vector<std::vector<Node>> levels;       // per level, x fastest
  std::vector<std::vector<PointEntry>> cells;  // per cell, in no particular order
  std::vector<Pending> pending;                // the search queue, kept between searches
};

// A container holding more extreme points than this files them in a
// PointGrid; below it a plain scan of the sorted list costs less than the
// grid's upkeep (most containers of a many-container order stay below).
inline constexpr std::size_t kGridPointCount = 64;

// One opened container copy while decoding.
struct OpenContainer {
  std::vector<BoxPlacement> placements;
  std::vector<BoxBounds> bounds;  // same order as placements
  // The extreme points, no duplicates. A point is dropped once the project's
  // least box (PreparedBoxProject::least_size) placed there would leave the
  // container or meet a placed box: no copy fits there. They lie in
  // `points`, sorted ascending by (x, y, z), with what earlier searches
  // learnt at each in `memo` (same order), until they first outnumber
  // kGridPointCount; from then on in `grid`, and both lists stay empty.
  std::vector<ExtremePoint> points{ExtremePoint{}};
  std::vector<PointMemo> memo{PointMemo{}};
  PointGrid grid;
  // Under full-base support: the points whose own spot (the unit square at
  // the point) no box's top carries, as (z, x, y), kept out of `points` and
  // `grid`. No copy can stand there; a point rejoins the others when a box
  // whose top comes to carry its spot is placed.
  std::set<std::array<std::uint64_t, 3>> floating;
  // Under full-base support: the number of boxes whose top lies at each height.
  std::unordered_map<std::uint64_t, std::uint64_t> tops;
  // Per (item type, start position): the last search result, valid while
  // cache_stamp matches the container's generation.
  std::vector<PlacementCandidate> cache;
  std::vector<std::uint64_t> cache_stamp;
  std::uint64_t generation = 1;
  std::size_t type_index = 0;
  std::uint64_t copy_index = 0;
  std::uint64_t loaded_weight = 0;
  std::uint64_t used_volume = 0;
  std::uint64_t extent_x = 0;
  std::uint64_t extent_y = 0;
  std::uint64_t extent_z = 0;
  BoxGridIndex index;
};

// A fresh container of the given type: one extreme point at the corner.
OpenContainer open_box_container(const PreparedBoxProject& prepared, std::size_t type_index, std::uint64_t copy_index);

// The best position for one copy of item type `item_index` (first
// orientation tried: `orientation_choice` modulo the allowed count) in the
// container under the program's placement rule, or kNoPlacement. Writes the
// container's cache unless a stop was seen.
PlacementCandidate place_box_in_container(const PreparedBoxProject& prepared, std::size_t item_index,
                                          std::uint64_t orientation_choice, OpenContainer& container,
                                          std::uint8_t placement_rule, const StopToken& stop);

// Places the copy at the candidate: placement, bounds, extents, new extreme
// points, weight and volume; empties the cache.
void commit_box_placement(const PreparedBoxProject& prepared, std::size_t item_index, const ItemRef& copy,
                          const PlacementCandidate& candidate, OpenContainer& container);

// The open containers, in opening order, as packed containers.
std::vector<PackedContainer> collect_packed_containers(const PreparedBoxProject& prepared,
                                                       std::vector<OpenContainer> containers);

}  // namespace nesting

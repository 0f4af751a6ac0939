// The candidate geometry cache: construction with the inner-fit table, and
// the get-or-insert lookups of convex no-fit polygons and contact point sets.
// All arithmetic is checked; an overflow names what was being computed.
#include "nesting_irregular/candidate_cache.hpp"

#include <algorithm>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_geometry/convex.hpp"

namespace nesting {

// The factories below fill the aggregate by position: kind, detail, index, orientation id, polygon
// error. Fields that a kind does not use stay empty or 0, and describe reads only those its kind
// fills, so a change to the field order must be carried through all of them.
CandidateCacheError CandidateCacheError::version_mismatch() { return {Kind::VersionMismatch, {}, 0, 0, {}}; }
// The text is a part id, or the words "part count" when the two part lists differ in length;
// describe appends it unchanged.
CandidateCacheError CandidateCacheError::prepared_geometry_mismatch(std::string part) {
  return {Kind::PreparedGeometryMismatch, std::move(part), 0, 0, {}};
}
CandidateCacheError CandidateCacheError::non_convex_part(std::string part_id) {
  return {Kind::NonConvexPart, std::move(part_id), 0, 0, {}};
}
CandidateCacheError CandidateCacheError::unknown_part_type_index(std::uint64_t index) {
  return {Kind::UnknownPartTypeIndex, {}, index, 0, {}};
}
CandidateCacheError CandidateCacheError::unknown_orientation(std::uint64_t part_type_index,
                                                             std::uint16_t orientation_id) {
  return {Kind::UnknownOrientation, {}, part_type_index, orientation_id, {}};
}
// The context completes the sentence "candidate geometry overflow while ...", so callers pass a
// phrase such as "adding left boundary clearance", without a capital or full stop.
CandidateCacheError CandidateCacheError::overflow(std::string context) {
  return {Kind::Overflow, std::move(context), 0, 0, {}};
}
CandidateCacheError CandidateCacheError::geometry(PolygonError error) {
  return {Kind::Geometry, {}, 0, 0, std::move(error)};
}
CandidateCacheError CandidateCacheError::invariant_failed() { return {Kind::InvariantFailed, {}, 0, 0, {}}; }

std::string describe(const CandidateCacheError& error) {
  using K = CandidateCacheError::Kind;
  switch (error.kind) {
    case K::VersionMismatch: return "candidate geometry version mismatch";
    case K::PreparedGeometryMismatch: return "prepared geometry does not match part " + error.detail;
    case K::NonConvexPart: return "convex candidate cache requires convex part " + error.detail;
    case K::UnknownPartTypeIndex: return "unknown part type index " + std::to_string(error.index);
    case K::UnknownOrientation:
      return "unknown orientation " + std::to_string(error.orientation_id) + " for part type index " +
             std::to_string(error.index);
    case K::Overflow: return "candidate geometry overflow while " + error.detail;
    case K::Geometry:
      // The polygon error is optional; without one the message is the prefix alone, and no empty
      // optional is read.
      return "candidate geometry error: " + (error.polygon ? describe(*error.polygon) : std::string());
    case K::InvariantFailed: return "candidate geometry cache invariant failed";
  }
  // Reached only when kind holds a value outside the cases above, since each of them returns.
  return "candidate geometry cache invariant failed";
}

namespace {

// Gives the range of translations that keep an orientation's bounding box inside the sheet after
// margins and clearance. With width 1000, left and right margins of 10, clearance 5 and a box from
// 0 to 100, the usable span is 15 to 985, so X may run from 15 to 885.
std::expected<InnerFitEntry, CandidateCacheError> inner_fit_entry(const StockSheetType& stock, const BoundingBox& bounds,
                                                                  std::uint64_t clearance) {
  const auto left = checked_add(stock.margins.left, clearance);
  if (!left) return std::unexpected(CandidateCacheError::overflow("adding left boundary clearance"));
  const auto top = checked_add(stock.margins.top, clearance);
  if (!top) return std::unexpected(CandidateCacheError::overflow("adding top boundary clearance"));
  // These values are unsigned, so each comparison must come before the matching subtraction below,
  // which would otherwise wrap to a huge boundary. A sheet whose margin and clearance exceed its
  // size is an ordinary outcome here and gives a default entry, not an error.
  if (stock.margins.right > stock.width || stock.width - stock.margins.right < clearance ||
      stock.margins.bottom > stock.height || stock.height - stock.margins.bottom < clearance)
    return InnerFitEntry{};
  const std::uint64_t right = stock.width - stock.margins.right - clearance;
  const std::uint64_t bottom = stock.height - stock.margins.bottom - clearance;
  // The four boundaries are checked before the casts below; a value above the signed maximum would
  // turn negative and move the range.
  if (*left > static_cast<std::uint64_t>(kI64Max))
    return std::unexpected(CandidateCacheError::overflow("converting usable left boundary"));
  if (*top > static_cast<std::uint64_t>(kI64Max))
    return std::unexpected(CandidateCacheError::overflow("converting usable top boundary"));
  if (right > static_cast<std::uint64_t>(kI64Max))
    return std::unexpected(CandidateCacheError::overflow("converting usable right boundary"));
  if (bottom > static_cast<std::uint64_t>(kI64Max))
    return std::unexpected(CandidateCacheError::overflow("converting usable bottom boundary"));
  InnerFitEntry entry;
  // The smallest translation puts the box's minimum on the near boundary, and the largest, further
  // down, puts its maximum on the far one. The builtin returns true on overflow, so the entry is
  // used only when all four calls return false.
  if (__builtin_sub_overflow(static_cast<std::int64_t>(*left), bounds.min_x, &entry.min_x))
    return std::unexpected(CandidateCacheError::overflow("calculating inner-fit minimum X"));
  if (__builtin_sub_overflow(static_cast<std::int64_t>(*top), bounds.min_y, &entry.min_y))
    return std::unexpected(CandidateCacheError::overflow("calculating inner-fit minimum Y"));
  if (__builtin_sub_overflow(static_cast<std::int64_t>(right), bounds.max_x, &entry.max_x))
    return std::unexpected(CandidateCacheError::overflow("calculating inner-fit maximum X"));
  if (__builtin_sub_overflow(static_cast<std::int64_t>(bottom), bounds.max_y, &entry.max_y))
    return std::unexpected(CandidateCacheError::overflow("calculating inner-fit maximum Y"));
  // Equality counts as fitting: a part that fills the usable span exactly has one position.
  // Margins that overlap without exceeding the sheet end here too. With width 100 and margins of
  // 60 on both sides, left is 60 and right is 40, so the minimum lies above the maximum.
  entry.fits = entry.min_x <= entry.max_x && entry.min_y <= entry.max_y;
  return entry;
}

// Index checks of a pair request, fixed part first.
std::expected<std::pair<const PreparedOrientation*, const PreparedOrientation*>, CandidateCacheError> pair_orientations(
    const std::vector<PreparedPartType>& parts, std::size_t fixed_part, std::uint16_t fixed_orientation,
    std::size_t moving_part, std::uint16_t moving_orientation) {
  // The index is tested before it is used, and the fixed part is judged completely before the
  // moving one, so a request that is wrong on both sides reports the fixed side.
  if (fixed_part >= parts.size()) return std::unexpected(CandidateCacheError::unknown_part_type_index(fixed_part));
  const PreparedOrientation* fixed = find_prepared_orientation(parts[fixed_part], fixed_orientation);
  if (fixed == nullptr) return std::unexpected(CandidateCacheError::unknown_orientation(fixed_part, fixed_orientation));
  if (moving_part >= parts.size()) return std::unexpected(CandidateCacheError::unknown_part_type_index(moving_part));
  const PreparedOrientation* moving = find_prepared_orientation(parts[moving_part], moving_orientation);
  if (moving == nullptr)
    return std::unexpected(CandidateCacheError::unknown_orientation(moving_part, moving_orientation));
  // The pointers refer to elements of `parts`, so they hold only while that vector is left
  // unchanged.
  return std::pair{fixed, moving};
}

// Both helpers return true on success, the reverse of the builtins they wrap; `out` may be used
// only after a true result.
bool add_i64(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool sub_i64(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_sub_overflow(a, b, &out); }

// Builds offsets of the moving part relative to the fixed one at which they are likely to touch at
// the given spacing: each vertex pair aligned and then shifted by the spacing, plus eight
// positions that line up the bounding boxes. The offsets are only proposals, since no collision is
// tested here.
std::expected<std::vector<Point>, CandidateCacheError> contact_points(const PreparedOrientation& fixed,
                                                                      const PreparedOrientation& moving,
                                                                      std::uint64_t spacing) {
  using E = CandidateCacheError;
  if (spacing > static_cast<std::uint64_t>(kI64Max))
    return std::unexpected(E::overflow("converting collision contact spacing"));
  const std::int64_t s = static_cast<std::int64_t>(spacing);
  std::vector<Point> offsets;
  // With no spacing the eight shifts would all be the same point, so a single zero offset stands
  // for them.
  if (s == 0) {
    offsets = {{0, 0}};
  } else {
    // Four shifts along the axes and four diagonal ones. A diagonal shift moves by the spacing on
    // both axes, so it separates the two vertices by more than the spacing.
    offsets = {{s, 0}, {-s, 0}, {0, s}, {0, -s}, {s, s}, {s, -s}, {-s, s}, {-s, -s}};
  }
  std::vector<Point> points;
  // The extra 8 holds the box contacts appended after the vertex loops.
  points.reserve(fixed.polygon.points.size() * moving.polygon.points.size() * offsets.size() + 8);
  for (Point p : fixed.polygon.points) {
    for (Point q : moving.polygon.points) {
      Point d;
      if (!sub_i64(p.x, q.x, d.x)) return std::unexpected(E::overflow("aligning contact vertices in X"));
      if (!sub_i64(p.y, q.y, d.y)) return std::unexpected(E::overflow("aligning contact vertices in Y"));
      for (Point o : offsets) {
        Point e;
        if (!add_i64(d.x, o.x, e.x)) return std::unexpected(E::overflow("offsetting contact in X"));
        if (!add_i64(d.y, o.y, e.y)) return std::unexpected(E::overflow("offsetting contact in Y"));
        points.push_back(e);
      }
    }
  }
  const BoundingBox& f = fixed.bounds;
  const BoundingBox& m = moving.bounds;
  std::int64_t right, left, bottom, top, t;
  // The second step reads `t` only if the first succeeded, because `||` stops at the first
  // failure. For a fixed box from 0 to 10, a moving box from 0 to 4 and spacing 2, right is 10 + 2
  // - 0 = 12 and left is 0 - 2 - 4 = -6.
  if (!add_i64(f.max_x, s, t) || !sub_i64(t, m.min_x, right)) return std::unexpected(E::overflow("building right contact"));
  if (!sub_i64(f.min_x, s, t) || !sub_i64(t, m.max_x, left)) return std::unexpected(E::overflow("building left contact"));
  if (!add_i64(f.max_y, s, t) || !sub_i64(t, m.min_y, bottom))
    return std::unexpected(E::overflow("building bottom contact"));
  if (!sub_i64(f.min_y, s, t) || !sub_i64(t, m.max_y, top)) return std::unexpected(E::overflow("building top contact"));
  // Differences of bounds that lie within the coordinate limit cannot overflow.
  const std::int64_t top_aligned = f.min_y - m.min_y, bottom_aligned = f.max_y - m.max_y;
  const std::int64_t left_aligned = f.min_x - m.min_x, right_aligned = f.max_x - m.max_x;
  // The moving box stands beside the fixed one with tops or bottoms level, or above or below it
  // with left or right sides level.
  for (Point p : {Point{left, top_aligned}, Point{left, bottom_aligned}, Point{right, top_aligned},
                  Point{right, bottom_aligned}, Point{left_aligned, top}, Point{right_aligned, top},
                  Point{left_aligned, bottom}, Point{right_aligned, bottom}})
    points.push_back(p);
  // std::unique removes only neighbours, so the sort must come first. It also makes the stored
  // order independent of the order in which vertices were paired.
  std::sort(points.begin(), points.end(), [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

}  // namespace

// Checks that the prepared geometry belongs to this project, then fills the inner-fit table in
// full. Pair geometry is left to the lookups below, which compute it on first request.
std::expected<CandidateGeometryCache, CandidateCacheError> build_candidate_geometry_cache(
    const IrregularNestingProject& project, const PreparedIrregularGeometry& prepared) {
  if (prepared.version_stamp != CacheVersionStamp{kIrregularSchemaVersion, kIrregularGeometryVersion})
    return std::unexpected(CandidateCacheError::version_mismatch());
  if (prepared.parts.size() != project.parts.size())
    return std::unexpected(CandidateCacheError::prepared_geometry_mismatch("part count"));
  // Parts are addressed by position from here on, so the ids must agree index by index, not merely
  // as sets. The size check above keeps the second subscript in range.
  for (std::size_t i = 0; i < project.parts.size(); ++i)
    if (project.parts[i].id != prepared.parts[i].part_id)
      return std::unexpected(CandidateCacheError::prepared_geometry_mismatch(project.parts[i].id));

  CandidateGeometryCache cache;
  // One distance covers both kerf and clearance: the larger, not the sum, so 3 and 5 give 5. The
  // decoder derives its own spacing by the same rule, and the two must agree or candidates would
  // be built for a different gap than the collision test demands.
  cache.contact_spacing_ = std::max(project.kerf, project.item_item_clearance);
  cache.boundary_clearance_ = project.item_boundary_clearance;
  // One entry is made for each combination of stock type, part type and orientation, including
  // those that do not fit. A single overflow fails the whole build.
  for (std::size_t stock_index = 0; stock_index < project.stock.size(); ++stock_index) {
    for (const PreparedPartType& part : prepared.parts) {
      for (const PreparedOrientation& orientation : part.orientations) {
        auto entry = inner_fit_entry(project.stock[stock_index], orientation.bounds, cache.boundary_clearance_);
        if (!entry) return std::unexpected(entry.error());
        const InnerFitKey key{cache.version_stamp_, stock_index, part.part_type_index, orientation.orientation_id,
                              cache.boundary_clearance_};
        cache.inner_fit_entries_.emplace(key, InnerFitRecord{key, *entry});
      }
    }
  }
  // The pair lookups read this copy, so they need no access to `prepared` later.
  cache.prepared_part_types_ = prepared.parts;
  return cache;
}

// An empty result means that the combination is not in the table, which differs from an entry
// whose `fits` is false. The key is formed from the cache's own stamp and clearance, exactly as
// when the table was built.
std::optional<InnerFitEntry> find_inner_fit_entry(const CandidateGeometryCache& cache, std::size_t stock_type_index,
                                                  std::size_t part_type_index, std::uint16_t orientation_id) {
  const InnerFitKey key{cache.version_stamp_, stock_type_index, part_type_index, orientation_id,
                        cache.boundary_clearance_};
  const auto it = cache.inner_fit_entries_.find(key);
  if (it == cache.inner_fit_entries_.end()) return std::nullopt;
  return it->second.entry;
}

// Returns a pointer into the cache, so the cache must outlive its use. The key is ordered: the
// same two parts with fixed and moving exchanged make a separate entry.
std::expected<const IntegerPolygon*, CandidateCacheError> cached_convex_no_fit_polygon(
    CandidateGeometryCache& cache, std::size_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
    std::size_t moving_part_type_index, std::uint16_t moving_orientation_id) {
  const PairGeometryKey key{cache.version_stamp_,   fixed_part_type_index, fixed_orientation_id,
                            moving_part_type_index, moving_orientation_id, cache.contact_spacing_};
  if (const auto it = cache.nfp_entries_.find(key); it != cache.nfp_entries_.end()) {
    cache.nfp_cache_hits_ = saturating_add(cache.nfp_cache_hits_, 1);
    return &it->second.polygon;
  }
  // The miss is counted before the request is checked. A failed request stores nothing, so
  // repeating it counts another miss.
  cache.nfp_cache_misses_ = saturating_add(cache.nfp_cache_misses_, 1);
  auto pair = pair_orientations(cache.prepared_part_types_, fixed_part_type_index, fixed_orientation_id,
                                moving_part_type_index, moving_orientation_id);
  if (!pair) return std::unexpected(pair.error());
  // The spacing goes into the polygon itself, so its outline already describes positions at the
  // required distance, not bare contact.
  auto nfp = convex_no_fit_polygon(pair->first->polygon, pair->second->polygon, cache.contact_spacing_);
  if (!nfp) return std::unexpected(CandidateCacheError::geometry(nfp.error()));
  cache.nfp_entries_.emplace(key, NoFitPolygonRecord{key, std::move(*nfp)});
  // Looked up again so that the returned address is that of the stored record, not of the local
  // value that was moved from.
  const auto it = cache.nfp_entries_.find(key);
  if (it == cache.nfp_entries_.end()) return std::unexpected(CandidateCacheError::invariant_failed());
  return &it->second.polygon;
}

// Despite its name this is a get-or-insert lookup with the same rules as the no-fit one, but its
// own map and counters. It works from vertices and boxes alone, so it also serves parts that are
// not convex.
std::expected<const ContactPolygon*, CandidateCacheError> build_contact_polygon(
    CandidateGeometryCache& cache, std::size_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
    std::size_t moving_part_type_index, std::uint16_t moving_orientation_id) {
  const PairGeometryKey key{cache.version_stamp_,   fixed_part_type_index, fixed_orientation_id,
                            moving_part_type_index, moving_orientation_id, cache.contact_spacing_};
  if (const auto it = cache.contact_entries_.find(key); it != cache.contact_entries_.end()) {
    cache.contact_cache_hits_ = saturating_add(cache.contact_cache_hits_, 1);
    return &it->second;
  }
  cache.contact_cache_misses_ = saturating_add(cache.contact_cache_misses_, 1);
  auto pair = pair_orientations(cache.prepared_part_types_, fixed_part_type_index, fixed_orientation_id,
                                moving_part_type_index, moving_orientation_id);
  if (!pair) return std::unexpected(pair.error());
  auto points = contact_points(*pair->first, *pair->second, cache.contact_spacing_);
  if (!points) return std::unexpected(points.error());
  cache.contact_entries_.emplace(key, ContactPolygon{key, std::move(*points)});
  const auto it = cache.contact_entries_.find(key);
  if (it == cache.contact_entries_.end()) return std::unexpected(CandidateCacheError::invariant_failed());
  return &it->second;
}

}  // namespace nesting

// The candidate geometry cache of one polygon calculation: it checks the
// prepared part geometry against the project once, holds the inner-fit
// rectangle of every part orientation on every stock type, and keeps the
// convex no-fit polygons and contact point sets of pairs of part
// orientations, each computed on first request. Placement loops ask the same
// pair questions again and again; this is where the answers live.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/prepared_geometry.hpp"
#include "nesting_types/polygons/irregular_project.hpp"

namespace nesting {

struct CandidateCacheError {
  enum class Kind : std::uint8_t {
    VersionMismatch = 0,
    PreparedGeometryMismatch = 1,
    NonConvexPart = 2,
    UnknownPartTypeIndex = 3,
    UnknownOrientation = 4,
    Overflow = 5,
    Geometry = 6,
    InvariantFailed = 7,
  };
  Kind kind = Kind::VersionMismatch;
  std::string detail;          // PreparedGeometryMismatch, NonConvexPart: part id or text; Overflow: context
  std::uint64_t index = 0;     // UnknownPartTypeIndex, UnknownOrientation: part type index
  std::uint16_t orientation_id = 0;  // UnknownOrientation
  std::optional<PolygonError> polygon;  // Geometry
  bool operator==(const CandidateCacheError&) const = default;

  static CandidateCacheError version_mismatch();
  static CandidateCacheError prepared_geometry_mismatch(std::string part);
  static CandidateCacheError non_convex_part(std::string part_id);
  static CandidateCacheError unknown_part_type_index(std::uint64_t index);
  static CandidateCacheError unknown_orientation(std::uint64_t part_type_index, std::uint16_t orientation_id);
  static CandidateCacheError overflow(std::string context);
  static CandidateCacheError geometry(PolygonError error);
  static CandidateCacheError invariant_failed();
};

// "candidate geometry version mismatch", "prepared geometry does not match part {}",
// "convex candidate cache requires convex part {}", "unknown part type index {}",
// "unknown orientation {} for part type index {}", "candidate geometry overflow while {}",
// "candidate geometry error: {}" or "candidate geometry cache invariant failed".
std::string describe(const CandidateCacheError& error);

// Closed range of translations that keep a part orientation's bounding box
// inside a stock type's usable region; the coordinates mean nothing when
// `fits` is false.
struct InnerFitEntry {
  bool fits = false;
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
  bool operator==(const InnerFitEntry&) const = default;
};

using CacheVersionStamp = std::pair<std::uint32_t, std::uint32_t>;

struct InnerFitKey {
  CacheVersionStamp version_stamp;
  std::size_t stock_type_index = 0;
  std::size_t part_type_index = 0;
  std::uint16_t orientation_id = 0;
  std::uint64_t boundary_clearance = 0;
  auto operator<=>(const InnerFitKey&) const = default;
};

// Key of a pair entry: the fixed part orientation, the moving one, the spacing.
struct PairGeometryKey {
  CacheVersionStamp version_stamp;
  std::size_t fixed_part_type_index = 0;
  std::uint16_t fixed_orientation_id = 0;
  std::size_t moving_part_type_index = 0;
  std::uint16_t moving_orientation_id = 0;
  std::uint64_t contact_spacing = 0;
  auto operator<=>(const PairGeometryKey&) const = default;
};

struct InnerFitRecord {
  InnerFitKey key;
  InnerFitEntry entry;
};

// The convex no-fit polygon of a pair: positions of the moving part relative
// to the fixed part's translation.
struct NoFitPolygonRecord {
  PairGeometryKey key;
  IntegerPolygon polygon;
};

// Candidate relative positions of the moving part (vertex on vertex and side
// by side, shifted by the spacing), ascending by (x, y), no repeats. A set of
// points, not an outline.
struct ContactPolygon {
  PairGeometryKey key;
  std::vector<Point> points;
  bool operator==(const ContactPolygon&) const = default;
};

// Owned by one caller; not synchronised. Built only by
// build_candidate_geometry_cache; afterwards it only grows.
class CandidateGeometryCache {
 public:
  const std::vector<PreparedPartType>& prepared_part_types() const { return prepared_part_types_; }
  CacheVersionStamp version_stamp() const { return version_stamp_; }
  std::uint64_t contact_spacing() const { return contact_spacing_; }
  std::uint64_t boundary_clearance() const { return boundary_clearance_; }
  std::size_t inner_fit_entry_count() const { return inner_fit_entries_.size(); }
  std::size_t nfp_entry_count() const { return nfp_entries_.size(); }
  std::size_t contact_entry_count() const { return contact_entries_.size(); }
  std::uint64_t nfp_cache_hits() const { return nfp_cache_hits_; }
  std::uint64_t nfp_cache_misses() const { return nfp_cache_misses_; }
  std::uint64_t contact_cache_hits() const { return contact_cache_hits_; }
  std::uint64_t contact_cache_misses() const { return contact_cache_misses_; }

 private:
  CandidateGeometryCache() = default;
  friend std::expected<CandidateGeometryCache, CandidateCacheError> build_candidate_geometry_cache(
      const IrregularNestingProject& project, const PreparedIrregularGeometry& prepared);
  friend std::optional<InnerFitEntry> find_inner_fit_entry(const CandidateGeometryCache& cache,
                                                           std::size_t stock_type_index,
                                                           std::size_t part_type_index,
                                                           std::uint16_t orientation_id);
  friend std::expected<const IntegerPolygon*, CandidateCacheError> cached_convex_no_fit_polygon(
      CandidateGeometryCache& cache, std::size_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
      std::size_t moving_part_type_index, std::uint16_t moving_orientation_id);
  friend std::expected<const ContactPolygon*, CandidateCacheError> build_contact_polygon(
      CandidateGeometryCache& cache, std::size_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
      std::size_t moving_part_type_index, std::uint16_t moving_orientation_id);

  std::vector<PreparedPartType> prepared_part_types_;
  CacheVersionStamp version_stamp_{kIrregularSchemaVersion, kIrregularGeometryVersion};
  std::uint64_t contact_spacing_ = 0;
  std::uint64_t boundary_clearance_ = 0;
  std::map<InnerFitKey, InnerFitRecord> inner_fit_entries_;
  std::map<PairGeometryKey, NoFitPolygonRecord> nfp_entries_;
  std::map<PairGeometryKey, ContactPolygon> contact_entries_;
  std::uint64_t nfp_cache_hits_ = 0;
  std::uint64_t nfp_cache_misses_ = 0;
  std::uint64_t contact_cache_hits_ = 0;
  std::uint64_t contact_cache_misses_ = 0;
};

// Checks the prepared geometry against the project (version stamp, part
// count, part ids in order) and fills the inner-fit table for every stock
// type, part type and prepared orientation. The first error ends it.
[[nodiscard]] std::expected<CandidateGeometryCache, CandidateCacheError> build_candidate_geometry_cache(
    const IrregularNestingProject& project, const PreparedIrregularGeometry& prepared);

// Reads only; nothing for an index or orientation id that does not exist.
std::optional<InnerFitEntry> find_inner_fit_entry(const CandidateGeometryCache& cache, std::size_t stock_type_index,
                                                  std::size_t part_type_index, std::uint16_t orientation_id);

// The stored convex no-fit polygon of the pair under the cache's contact
// spacing, computed and stored on the first request (a miss), counted as a
// hit afterwards. Non-convex orientations fail with Geometry every time. The
// pointer stays valid for the cache's life.
[[nodiscard]] std::expected<const IntegerPolygon*, CandidateCacheError> cached_convex_no_fit_polygon(
    CandidateGeometryCache& cache, std::size_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
    std::size_t moving_part_type_index, std::uint16_t moving_orientation_id);

// The stored contact point set of the pair, with the same get-or-insert
// steps and its own hit and miss counters.
[[nodiscard]] std::expected<const ContactPolygon*, CandidateCacheError> build_contact_polygon(
    CandidateGeometryCache& cache, std::size_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
    std::size_t moving_part_type_index, std::uint16_t moving_orientation_id);

}  // namespace nesting

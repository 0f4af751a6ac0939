// The Skyline Bottom Left decoder: each sheet's free space is what lies
// beyond a contour of horizontal segments growing from the top margin; a
// part rests on the contour where its far edge stays nearest the top.
#include <algorithm>
#include <tuple>
#include <utility>

#include "decode_skeleton.hpp"
#include "nesting_common/checked.hpp"

namespace nesting {

namespace {

// The shallowest segment depth: no part deeper than height - min_y fits.
struct SkylineAux {
  std::uint64_t min_y = 0;
};

SkylineAux skyline_aux(const SkylineSheet& sheet) {
  // An empty skyline leaves min_y at the largest value, so choose_skyline sees no depth left.
  SkylineAux aux{kU64Max};
  for (const SkylineSegment& s : sheet.skyline) aux.min_y = std::min(aux.min_y, s.y);
  return aux;
}

std::optional<SkylineCandidate> choose_skyline(const SkylineSheet& sheet, const SkylineAux& aux,
                                               const detail::OrientationSet& orientations,
                                               const detail::RankContext& rank) {
  const std::vector<SkylineSegment>& segs = sheet.skyline;
  const std::uint64_t wk = sheet.width_with_kerf;
  const std::uint64_t hk = sheet.height_with_kerf;
  std::optional<SkylineCandidate> best;
  for (const detail::PaddedOrientation& o : orientations) {
    const std::uint64_t pw = o.padded_width, ph = o.padded_height;
    // A quick test before the scan: even on the shallowest segment the part would run past the
    // sheet's bottom or side.
    if (pw > wk || ph > saturating_sub(hk, aux.min_y)) continue;
    // A part is tried only with its left edge at the start of a segment.
    for (std::size_t i = 0; i < segs.size(); ++i) {
      const std::uint64_t x = segs[i].x;
      const auto right = checked_add(x, pw);
      // Segments are sorted by x: once the part overhangs here it overhangs further on.
      if (!right || *right > wk) break;
      // The part rests on the deepest segment below it. With segments (x 0, y 10, width 30) and (x
      // 30, y 4, width 40), a part 50 wide starting at 0 covers 30 of the first and 20 of the
      // second and lands at y 10.
      std::uint64_t y = 0;
      std::uint64_t to_cover = pw;
      bool covered = false;
      for (std::size_t j = i; j < segs.size(); ++j) {
        y = std::max(y, segs[j].y);
        const auto far = checked_add(y, ph);
        // The depth only grows along the run, so once the far edge leaves the sheet, further
        // segments cannot help.
        if (!far || *far > hk) break;
        if (to_cover > segs[j].width) {
          to_cover -= segs[j].width;
        } else {
          covered = true;
          break;
        }
      }
      if (!covered) continue;
      SkylineCandidate c;
      c.x = x;
      c.y = y;
      c.far_edge = y + ph;
      // Neither difference can wrap: the right edge was checked against wk and the far edge
      // against hk above.
      const std::uint64_t rest_w = wk - *right;
      const std::uint64_t rest_h = hk - c.far_edge;
      c.smaller_leftover = std::min(rest_w, rest_h);
      c.larger_leftover = std::max(rest_w, rest_h);
      // Skyline coordinates start at the usable area, so the corner offset is added for the
      // ranking, which also gets the part's size without padding.
      c.rank = rank.rank(saturating_add(sheet.x0, x), saturating_add(sheet.y0, y), o.width, o.height);
      auto key_of = [](const SkylineCandidate& k) {
        // Lower is better from left to right: after the rank, the far edge nearest the top
        // decides, then the depth, the tighter leftovers and at last the leftmost x.
        return std::tie(k.rank, k.far_edge, k.y, k.smaller_leftover, k.larger_leftover, k.x);
      };
      if (!detail::beats_sheet_best(best, c, o, key_of)) continue;
      detail::take_orientation(c, rank.sheet_index, o);
      // Tells update_skyline where to insert the new segment, so it is valid only until the
      // skyline changes.
      c.segment_index = i;
      best = c;
    }
  }
  return best;
}

// The hooks through which run_decoding_skeleton works with a skyline. Aux is derived from the
// segments, so a value taken before place() no longer describes the sheet after it.
struct SkylinePolicy {
  using Sheet = SkylineSheet;
  using Aux = SkylineAux;
  using Candidate = SkylineCandidate;

  static Sheet open(SheetLayout layout, const detail::OpenedArea& area) {
    Sheet sheet;
    sheet.sheet = std::move(layout);
    sheet.x0 = area.x0;
    sheet.y0 = area.y0;
    sheet.width_with_kerf = area.width_with_kerf;
    sheet.height_with_kerf = area.height_with_kerf;
    // An empty sheet is one flat segment at depth 0 over the full width. Positions count from the
    // usable area's corner, not from the sheet's.
    sheet.skyline.push_back(SkylineSegment{0, 0, area.width_with_kerf});
    return sheet;
  }
  static Aux aux_of(const Sheet& sheet) { return skyline_aux(sheet); }
  static std::optional<Candidate> choose(const Sheet& sheet, const Aux& aux, const detail::OrientationSet& set,
                                         const detail::RankContext& rank) {
    return choose_skyline(sheet, aux, set, rank);
  }
  static constexpr bool kNearestFarEdgeFirst = true;
  static constexpr bool kShortSideFirst = false;
  static bool better(const Candidate& a, const Candidate& b) {
    // Unlike the choice within one sheet, x is not compared here, so candidates that differ only
    // in x count as equal and neither is better.
    return std::tie(a.rank, a.far_edge, a.y, a.smaller_leftover, a.larger_leftover) <
           std::tie(b.rank, b.far_edge, b.y, b.smaller_leftover, b.larger_leftover);
  }
  // Every candidate on a sheet has its far edge at min_y + ph or deeper, so
  // a best of rank 0 with a strictly nearer far edge cannot be beaten there.
  static bool cannot_beat(const Candidate& best, const Aux& aux, const detail::OrientationSet& set) {
    if (best.rank != 0) return false;
    // With min_y 10 and a padded height of 20, no far edge is nearer than 30. A best at 29 is out
    // of reach, but one at 30 is not, since a tie there would go to the later keys.
    for (const detail::PaddedOrientation& o : set) {
      if (best.far_edge >= saturating_add(aux.min_y, o.padded_height)) return false;
    }
    return true;
  }
  static void fill_placement(const Sheet& sheet, const Candidate& c, Placement& p) {
    // Back to sheet coordinates, and with the part's own size: the padding matters only for the
    // free space.
    p.x = saturating_add(sheet.x0, c.x);
    p.y = saturating_add(sheet.y0, c.y);
    p.width = c.width;
    p.height = c.height;
    p.rotated = c.rotated;
  }
  static void place(Sheet& sheet, const Candidate& c) { update_skyline(sheet.skyline, c); }
  // A part fits from segment i when the segments i .. j cover its width and
  // its far edge below their deepest one stays inside the sheet: one point
  // (covered width, height left below the deepest segment) per such run.
  static void fit_points(const Sheet& sheet, std::vector<detail::FitPoint>& out) {
    const std::vector<SkylineSegment>& segs = sheet.skyline;
    const std::uint64_t hk = sheet.height_with_kerf;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      std::uint64_t deepest = 0;
      std::uint64_t covered = 0;
      for (std::size_t j = i; j < segs.size(); ++j) {
        deepest = std::max(deepest, segs[j].y);
        // The deepest value only grows with j, so longer runs from i are out as well.
        if (deepest > hk) break;
        covered = saturating_add(covered, segs[j].width);
        // With segments (x 0, y 10, width 30) and (x 30, y 4, width 40) and a height of 100, the
        // runs give (30,90), (70,90) and (40,96). The filter below drops (30,90), which (70,90)
        // dominates.
        out.push_back(detail::FitPoint{covered, hk - deepest});
      }
    }
    detail::keep_maximal_points(out);
  }
};

}  // namespace

std::expected<std::optional<SkylineCandidate>, DecoderError> place_skyline_on_sheet(
    const NestingProjectWire& project, std::uint64_t sheet_index, const SkylineSheet& sheet,
    const PartInstance& instance, RotationChoice rotation, const PlacementDirective& directive) {
  const auto stock_index = detail::find_stock_index(project, sheet.sheet.stock_type_id);
  // An unknown stock type is reported as a sheet with no place for the part, not as an error.
  if (!stock_index) return std::optional<SkylineCandidate>{};
  auto set = detail::padded_orientations(instance, project.stock[*stock_index], rotation, project.kerf);
  if (!set) return std::unexpected(std::move(set.error()));
  const auto rank = detail::make_rank_context(directive, sheet_index, sheet.sheet.placements, project.kerf);
  return choose_skyline(sheet, skyline_aux(sheet), *set, rank);
}

void update_skyline(std::vector<SkylineSegment>& skyline, const SkylineCandidate& candidate) {
  const std::size_t s = std::min(candidate.segment_index, skyline.size());
  const std::uint64_t x = candidate.x;
  const std::uint64_t right = saturating_add(x, candidate.padded_width);
  // The new segment goes in front of the one the part starts on and takes over its x. Space
  // between the part and shallower segments below it is given up, because the contour keeps one
  // depth per position.
  skyline.insert(skyline.begin() + static_cast<std::ptrdiff_t>(s),
                 SkylineSegment{x, saturating_add(candidate.y, candidate.padded_height), candidate.padded_width});
  // Trim or remove the segments the part now covers.
  std::size_t end = s + 1;
  while (end < skyline.size()) {
    SkylineSegment& next = skyline[end];
    if (next.x >= right) break;
    const std::uint64_t overlap = right - next.x;
    // For a flat segment 100 wide and a part 30 wide, the overlap is 30, so the old segment moves
    // to x 30 with width 70. The comparison is strict, so a segment covered exactly is removed and
    // none of width 0 remains.
    if (next.width > overlap) {
      next.x = right;
      next.width -= overlap;
      break;
    }
    ++end;
  }
  skyline.erase(skyline.begin() + static_cast<std::ptrdiff_t>(s + 1), skyline.begin() + static_cast<std::ptrdiff_t>(end));
  // Merge neighbours of equal depth.
  std::size_t w = 0;
  for (std::size_t r = 1; r < skyline.size(); ++r) {
    if (skyline[r].y == skyline[w].y) {
      skyline[w].width = saturating_add(skyline[w].width, skyline[r].width);
    } else {
      skyline[++w] = skyline[r];
    }
  }
  // Without this test an empty skyline would gain a default segment, since w + 1 is 1.
  if (!skyline.empty()) skyline.resize(w + 1);
}

DecodeResult detail::decode_skyline_views(const PreparedNestingProject& prepared, const std::vector<ItemView>& items,
                                          const std::optional<StockOrder>& stock_order, std::size_t fit_index_from,
                                          TrailIO<SkylineSheet>* trail) {
  return run_decoding_skeleton<SkylinePolicy>(prepared, items, stock_order, decoder_id(DecoderKind::SkylineBottomLeft),
                                              fit_index_from, trail);
}

DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project, std::vector<DecodeItem> items,
                                        const std::optional<StockOrder>& stock_order) {
  // Takes the same decoding function as the prepared route, so both follow the same placement
  // rules.
  return detail::decode_unprepared(project, items, stock_order, detail::decode_skyline_views);
}

}  // namespace nesting

// Packing analysis of a validated polygon layout and the usable-region and
// reusable-strip helpers it shares with the contact decoder. Areas are
// doubled and saturate; differences of coordinates are taken in 128 bits.
#include "nesting_irregular/packing_analysis.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"
#include "nesting_common/text.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting {

// Builds decoder errors and their text, finds a sheet's usable bounds and best leftover strip, and
// turns a validated layout into an analysis. analyze_validated_irregular_result validates and
// prepares, then hands over to build_irregular_packing_analysis. That goes over the sheets twice:
// the first pass stores part boxes, contacts and utilization, and the second reads the stored
// bounds to score the strips. For a single sheet it then compares the best strip with an upper
// bound. Polygon areas are doubled, but sheet and strip areas are not until a factor of 2 is
// applied, so check the unit before comparing.
IrregularDecodeError IrregularDecodeError::from_geometry(IrregularGeometryError error) {
  IrregularDecodeError e;
  e.kind = Kind::Geometry;
  e.geometry = std::move(error);
  return e;
}
IrregularDecodeError IrregularDecodeError::invalid_program(std::vector<std::string> messages) {
  IrregularDecodeError e;
  e.kind = Kind::InvalidProgram;
  e.messages = std::move(messages);
  return e;
}
IrregularDecodeError IrregularDecodeError::cancelled() {
  IrregularDecodeError e;
  e.kind = Kind::Cancelled;
  return e;
}
IrregularDecodeError IrregularDecodeError::budget_exceeded() {
  IrregularDecodeError e;
  e.kind = Kind::BudgetExceeded;
  return e;
}
IrregularDecodeError IrregularDecodeError::candidate_cache(CandidateCacheError error) {
  IrregularDecodeError e;
  e.kind = Kind::CandidateCache;
  e.cache = std::move(error);
  return e;
}
// The id is kept in detail, the same field that overflow fills with a phrase, so detail has to be
// read together with kind.
IrregularDecodeError IrregularDecodeError::no_feasible_placement(std::string instance_id) {
  IrregularDecodeError e;
  e.kind = Kind::NoFeasiblePlacement;
  e.detail = std::move(instance_id);
  return e;
}
// The context is appended to "while" in describe, so it should be a phrase such as "calculating
// stock left boundary".
IrregularDecodeError IrregularDecodeError::overflow(std::string context) {
  IrregularDecodeError e;
  e.kind = Kind::Overflow;
  e.detail = std::move(context);
  return e;
}
IrregularDecodeError IrregularDecodeError::invalid_layout(std::vector<std::string> messages) {
  IrregularDecodeError e;
  e.kind = Kind::InvalidLayout;
  e.messages = std::move(messages);
  return e;
}

IrregularDecodeError IrregularDecodeError::stock_exhausted(std::vector<ExhaustedStock> exhausted) {
  IrregularDecodeError e;
  e.kind = Kind::StockExhausted;
  e.exhausted = std::move(exhausted);
  return e;
}

// Tells results where parts were left over from failures such as an overflow, a cancellation or a
// spent budget.
bool left_part_unplaced(const IrregularDecodeError& error) {
  return error.kind == IrregularDecodeError::Kind::NoFeasiblePlacement ||
         error.kind == IrregularDecodeError::Kind::StockExhausted;
}

namespace {

// Lists each type with the quantity that was available, for example "A: 3, B: 1".
std::string exhausted_stock_text(const std::vector<ExhaustedStock>& exhausted) {
  std::string text;
  for (const ExhaustedStock& s : exhausted) {
    if (!text.empty()) text += ", ";
    text += s.stock_type_id + ": " + std::to_string(s.available_quantity);
  }
  return "the available sheets ran out before all parts were placed (" + text + ")";
}

}  // namespace

// Geometry and cache errors take their text from the nested error and give an empty string when it
// is absent. The switch has no default, and the return after it covers a value outside the listed
// kinds.
std::string describe(const IrregularDecodeError& error) {
  using K = IrregularDecodeError::Kind;
  switch (error.kind) {
    case K::Geometry: return error.geometry ? describe(*error.geometry) : std::string();
    case K::InvalidProgram: return "invalid convex placement program: " + join_messages(error.messages);
    case K::Cancelled: return "irregular decode cancelled";
    case K::BudgetExceeded: return "irregular decode budget exceeded";
    case K::CandidateCache: return error.cache ? describe(*error.cache) : std::string();
    case K::NoFeasiblePlacement: return "no feasible placement exists for part instance " + error.detail;
    case K::Overflow: return "convex decoder overflow while " + error.detail;
    case K::InvalidLayout: return "convex decoder generated an invalid layout: " + join_messages(error.messages);
    case K::StockExhausted: return exhausted_stock_text(error.exhausted);
  }
  return {};
}

namespace {

// Adds in 128 bits and stops at the largest signed value. Since s is unsigned, the sum cannot fall
// below a, so no lower limit is needed.
std::int64_t clamp_sum(std::int64_t a, std::uint64_t s) {
  const i128 v = static_cast<i128>(a) + s;
  return v > kI64Max ? kI64Max : static_cast<std::int64_t>(v);
}

// A negative extent becomes 0, which is how a strip that would lie past the sheet's edge ends up
// with no area.
std::uint64_t non_negative(i128 v) {
  if (v <= 0) return 0;
  return v > static_cast<i128>(kU64Max) ? kU64Max : static_cast<std::uint64_t>(v);
}

// Both sides fit in 64 bits, so their product fits in 128 bits without a check. The result is the
// plain area, not the doubled one.
u128 box_area(const BoundingBox& b) {
  return static_cast<u128>(non_negative(static_cast<i128>(b.max_x) - b.min_x)) *
         non_negative(static_cast<i128>(b.max_y) - b.min_y);
}

// Gives the first type with the id, or null. The pointer refers into the project and holds as long
// as its stock list is unchanged.
const StockSheetType* stock_by_id(const IrregularNestingProject& project, std::string_view id) {
  for (const StockSheetType& stock : project.stock)
    if (stock.id == id) return &stock;
  return nullptr;
}

// The contact length of two boxes lying exactly `spacing` apart, or nothing.
std::optional<std::uint64_t> box_contact(const BoundingBox& a, const BoundingBox& b, std::uint64_t spacing) {
  const i128 s = spacing;
  std::optional<i128> gap;
  if (a.max_x <= b.min_x) {
    gap = static_cast<i128>(b.min_x) - a.max_x;
  } else if (b.max_x <= a.min_x) {
    gap = static_cast<i128>(a.min_x) - b.max_x;
  }
  // For x ranges 0 to 10 and 15 to 25 with spacing 5 the gap matches. With y ranges 0 to 8 and 3
  // to 20 the contact is 8 - 3 = 5 long. Boxes nearer or further apart than the spacing have no
  // contact in this direction.
  if (gap && *gap == s) {
    const i128 length = static_cast<i128>(std::min(a.max_y, b.max_y)) - std::max(a.min_y, b.min_y);
    if (length > 0) return non_negative(length);
    // Boxes that meet corner to corner end here. Nothing is lost by skipping the vertical test,
    // because boxes set apart in x share no length in x.
    return std::nullopt;
  }
  gap.reset();
  if (a.max_y <= b.min_y) {
    gap = static_cast<i128>(b.min_y) - a.max_y;
  } else if (b.max_y <= a.min_y) {
    gap = static_cast<i128>(a.min_y) - b.max_y;
  }
  if (gap && *gap == s) {
    const i128 length = static_cast<i128>(std::min(a.max_x, b.max_x)) - std::max(a.min_x, b.min_x);
    if (length > 0) return non_negative(length);
  }
  return std::nullopt;
}

// The first box is taken as it is. Starting from a box of zeros instead would stretch the bounds
// to the origin.
BoundingBox widen(const std::optional<BoundingBox>& box, const BoundingBox& by) {
  if (!box) return by;
  return {std::min(box->min_x, by.min_x), std::min(box->min_y, by.min_y), std::max(box->max_x, by.max_x),
          std::max(box->max_y, by.max_y)};
}

}  // namespace

// Left and top move inwards by margin plus clearance, right and bottom likewise from the far side.
// With width 1000, margins of 10 left and 20 right and clearance 5, the usable x range is 15 to
// 975. Whether left still lies before right is not checked here.
std::expected<StockBoundaries, IrregularDecodeError> irregular_stock_boundaries(std::uint64_t clearance,
                                                                               const StockSheetType& stock) {
  using E = IrregularDecodeError;
  const auto left = checked_add(stock.margins.left, clearance);
  if (!left) return std::unexpected(E::overflow("calculating stock left boundary"));
  const auto top = checked_add(stock.margins.top, clearance);
  if (!top) return std::unexpected(E::overflow("calculating stock top boundary"));
  auto right = checked_sub(stock.width, stock.margins.right);
  // The second subtraction runs on the result of the first, so it is skipped when the margin alone
  // already fails.
  if (right) right = checked_sub(*right, clearance);
  if (!right) return std::unexpected(E::overflow("calculating stock right boundary"));
  auto bottom = checked_sub(stock.height, stock.margins.bottom);
  if (bottom) bottom = checked_sub(*bottom, clearance);
  if (!bottom) return std::unexpected(E::overflow("calculating stock bottom boundary"));
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(kI64Max);
  // The limits are tested before the casts, so that the conversion to signed values cannot change
  // a number.
  if (*left > limit) return std::unexpected(E::overflow("converting stock left"));
  if (*top > limit) return std::unexpected(E::overflow("converting stock top"));
  if (*right > limit) return std::unexpected(E::overflow("converting stock right"));
  if (*bottom > limit) return std::unexpected(E::overflow("converting stock bottom"));
  return StockBoundaries{static_cast<std::int64_t>(*left), static_cast<std::int64_t>(*top),
                         static_cast<std::int64_t>(*right), static_cast<std::int64_t>(*bottom)};
}

// Tries the four strips to the left, right, top and bottom of the occupied box, each running the
// full length of the usable area and staying one spacing away from the box. For a usable area of
// 100 by 60 from the origin, a box covering x 0 to 40 over the full height and spacing 5, the
// right strip starts at x = 45 and measures 55 by 60, while the other three have no area.
ReusableStrip largest_reusable_strip(const StockBoundaries& b, const std::optional<BoundingBox>& occupied,
                                     std::uint64_t spacing, std::uint64_t minimum_width,
                                     std::uint64_t minimum_height) {
  const i128 diff_x = static_cast<i128>(b.right) - b.left;
  const i128 diff_y = static_cast<i128>(b.bottom) - b.top;
  const std::uint64_t l = non_negative(diff_x < 0 ? -diff_x : diff_x);
  const std::uint64_t h = non_negative(diff_y < 0 ? -diff_y : diff_y);
  const i128 s = spacing;

  ReusableStrip candidates[4];
  if (!occupied) {
    // On an empty sheet all four candidates are the whole usable area, so the selection below
    // needs no special case.
    for (ReusableStrip& c : candidates) c = {0, l, h, b.left, b.top};
  } else {
    const BoundingBox& o = *occupied;
    candidates[0] = {0, non_negative(static_cast<i128>(o.min_x) - s - b.left), h, b.left, b.top};
    const std::int64_t right_x = clamp_sum(o.max_x, spacing);
    candidates[1] = {0, non_negative(static_cast<i128>(b.right) - right_x), h, right_x, b.top};
    candidates[2] = {0, l, non_negative(static_cast<i128>(o.min_y) - s - b.top), b.left, b.top};
    const std::int64_t bottom_y = clamp_sum(o.max_y, spacing);
    candidates[3] = {0, l, non_negative(static_cast<i128>(b.bottom) - bottom_y), b.left, bottom_y};
  }
  std::optional<ReusableStrip> best;
  for (ReusableStrip& c : candidates) {
    // This is the plain area; build_irregular_packing_analysis doubles it before comparing it with
    // other areas.
    c.area = static_cast<u128>(c.width) * c.height;
    // The minimum size may be met either way round, so a strip of 30 by 80 passes a minimum of 80
    // by 30.
    const bool qualifies = (c.width >= minimum_width && c.height >= minimum_height) ||
                           (c.width >= minimum_height && c.height >= minimum_width);
    if (!qualifies) continue;
    if (!best) {
      best = c;
      continue;
    }
    const std::uint64_t c_short = std::min(c.width, c.height), c_long = std::max(c.width, c.height);
    const std::uint64_t b_short = std::min(best->width, best->height), b_long = std::max(best->width, best->height);
    bool replace;
    // At equal area the strip with the larger short side wins, so 20 by 30 beats 10 by 60. After
    // that the smaller y and then the smaller x decide, which makes the choice repeatable.
    if (c.area != best->area) {
      replace = c.area > best->area;
    } else if (c_short != b_short) {
      replace = c_short > b_short;
    } else if (c_long != b_long) {
      replace = c_long > b_long;
    } else if (c.y != best->y) {
      replace = c.y < best->y;
    } else {
      // On a full tie the later candidate wins; the two can then differ just in which side is the
      // width.
      replace = c.x <= best->x;
    }
    if (replace) best = c;
  }
  // If nothing meets the minimum, a default strip is returned. With minimums of zero even a strip
  // without area can qualify, so a caller has to look at the area.
  return best.value_or(ReusableStrip{});
}

// Expects a validated result, and instances whose part_type_index refers to positions in
// part_types. The lookups are still checked, and a failed one is reported as an invalid layout.
std::expected<IrregularPackingAnalysis, IrregularDecodeError> build_irregular_packing_analysis(
    const IrregularNestingProject& project, const std::vector<PreparedPartType>& part_types,
    const std::vector<IrregularPartInstance>& instances, const IrregularSolveResult& result) {
  using E = IrregularDecodeError;
  // The larger of the two distances applies, not their sum: kerf 3 and clearance 5 give a spacing
  // of 5.
  const std::uint64_t spacing = std::max(project.kerf, project.item_item_clearance);
  std::unordered_map<std::string_view, const IrregularPartInstance*> by_id;
  by_id.reserve(instances.size());
  // The keys are views of the instance ids, so the instances must stay unchanged while the map is
  // in use. For a repeated id the first instance is kept.
  for (const IrregularPartInstance& instance : instances) by_id.emplace(instance.id, &instance);

  IrregularPackingAnalysis analysis;
  std::vector<std::pair<std::string_view, BoundingBox>> kept;
  for (const IrregularSheetLayout& sheet : result.sheets) {
    const StockSheetType* stock = stock_by_id(project, sheet.stock_type_id);
    if (stock == nullptr) return std::unexpected(E::invalid_layout({"validated result stock must exist"}));
    const u128 sheet_area = static_cast<u128>(stock->width) * stock->height;
    u128 placed_area = 0;
    std::optional<BoundingBox> occupied;
    // Emptied for each sheet, so that contacts are looked for just between parts on the same
    // sheet.
    kept.clear();
    for (const PolygonPlacement& placement : sheet.placements) {
      const auto found = by_id.find(placement.part_instance_id);
      const PreparedOrientation* orientation = nullptr;
      // An unknown instance, an index out of range and an orientation that is not found all leave
      // the pointer null and share the error below.
      if (found != by_id.end() && found->second->part_type_index < part_types.size())
        orientation = find_prepared_orientation(part_types[found->second->part_type_index], placement.orientation_id);
      if (orientation == nullptr)
        return std::unexpected(E::invalid_layout({"validated result orientation must exist"}));
      const auto moved = orient_and_translate_polygon(orientation->polygon, 0, placement.translation.x,
                                                      placement.translation.y);
      if (!moved) return std::unexpected(E::overflow("rebuilding packing analysis"));
      // Without points there would be no box to measure.
      if (moved->points.empty()) return std::unexpected(E::overflow("measuring packing analysis"));
      const BoundingBox box = point_bounds(moved->points);
      placed_area = saturating_add_u128(placed_area, orientation->area_twice);
      occupied = widen(occupied, box);
      // Reading found is valid here because the orientation is non-null only when the lookup
      // succeeded.
      analysis.parts.push_back({placement.part_instance_id, found->second->part_type_index, sheet.sheet_index,
                                placement.orientation_id, box});
      kept.emplace_back(placement.part_instance_id, box);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Starting after i takes each pair once and keeps a part from being paired with itself. The
      // work grows with the square of the number of parts on the sheet.
      for (std::size_t j = i + 1; j < kept.size(); ++j) {
        if (auto length = box_contact(kept[i].second, kept[j].second, spacing))
          analysis.contacts.push_back({std::string(kept[i].first), std::string(kept[j].first), sheet.sheet_index,
                                       spacing, *length});
      }
    }
    IrregularSheetAnalysis sheet_analysis;
    sheet_analysis.sheet_index = sheet.sheet_index;
    sheet_analysis.stock_type_id = sheet.stock_type_id;
    sheet_analysis.occupied_bounds = occupied;
    sheet_analysis.placed_part_count = sheet.placements.size();
    if (sheet_area != 0) {
      // The placed area is already doubled and the sheet area is not, hence the factor 2 in the
      // divisor. A sheet area of 20000 with a doubled placed area of 30000 gives 750000 ppm.
      const u128 ratio = saturating_mul_u128(placed_area, 1'000'000) / saturating_mul_u128(sheet_area, 2);
      sheet_analysis.utilization_ppm = ratio > kU64Max ? kU64Max : static_cast<std::uint64_t>(ratio);
    }
    // The first placement in the sheet's list is taken as the one that opened it.
    if (!sheet.placements.empty()) sheet_analysis.opener_part_instance_id = sheet.placements.front().part_instance_id;
    analysis.sheets.push_back(std::move(sheet_analysis));
  }

  if (!analysis.sheets.empty()) {
    // The minimum is found first so that all sheets sharing it are listed. If there is just one
    // sheet, it is listed whatever its utilization.
    std::uint64_t lowest = kU64Max;
    for (const IrregularSheetAnalysis& s : analysis.sheets) lowest = std::min(lowest, s.utilization_ppm);
    for (const IrregularSheetAnalysis& s : analysis.sheets)
      if (s.utilization_ppm == lowest) analysis.weak_sheet_indices.push_back(s.sheet_index);
  }

  IrregularWasteMetrics& waste = analysis.waste;
  waste.minimum_reusable_width = project.minimum_reusable_width;
  waste.minimum_reusable_height = project.minimum_reusable_height;
  std::optional<ReusableStrip> best;
  for (const IrregularSheetAnalysis& s : analysis.sheets) {
    const StockSheetType* stock = stock_by_id(project, s.stock_type_id);
    if (stock == nullptr) return std::unexpected(E::invalid_layout({"validated result stock must exist"}));
    auto bounds = irregular_stock_boundaries(project.item_boundary_clearance, *stock);
    if (!bounds) return std::unexpected(bounds.error());
    // A sheet without placements adds nothing to the occupied extent, but its whole usable area
    // can still count as a reusable strip below.
    if (s.occupied_bounds)
      waste.occupied_extent_area_twice =
          saturating_add_u128(waste.occupied_extent_area_twice, saturating_mul_u128(box_area(*s.occupied_bounds), 2));
    const ReusableStrip strip = largest_reusable_strip(*bounds, s.occupied_bounds, spacing,
                                                       project.minimum_reusable_width, project.minimum_reusable_height);
    if (strip.area == 0) continue;
    const u128 twice = saturating_mul_u128(strip.area, 2);
    waste.reusable_area_score_twice = saturating_add_u128(waste.reusable_area_score_twice, twice);
    waste.sheets_with_reusable_area = saturating_add(waste.sheets_with_reusable_area, 1);
    const u128 best_twice = best ? saturating_mul_u128(best->area, 2) : 0;
    // At equal area the larger short side wins; if that is equal too, the strip from the earlier
    // sheet stays. The size, position and sheet index are replaced together, so they describe the
    // same strip.
    const bool better = !best || twice > best_twice ||
                        (twice == best_twice && std::min(strip.width, strip.height) >
                                                    std::min(best->width, best->height));
    if (better) {
      best = strip;
      waste.largest_reusable_rect_area_twice = twice;
      waste.largest_reusable_rect_width = strip.width;
      waste.largest_reusable_rect_height = strip.height;
      waste.largest_reusable_rect_sheet_index = s.sheet_index;
      waste.largest_reusable_rect_x = strip.x;
      waste.largest_reusable_rect_y = strip.y;
    }
  }
  // The waste comes from the result's own metrics and is not measured again. The comparison keeps
  // the unsigned subtraction from wrapping when the reusable score is the larger.
  const u128 waste_area = result.metrics.waste_area_twice;
  waste.fragmented_waste_area_twice =
      waste_area > waste.reusable_area_score_twice ? waste_area - waste.reusable_area_score_twice : 0;

  // The bound relies on all parts sharing one sheet. With no sheet or several, the bound and the
  // certified flag keep their initial values.
  if (result.sheets.size() == 1) {
    const StockSheetType* stock = stock_by_id(project, result.sheets.front().stock_type_id);
    if (stock == nullptr) return std::unexpected(E::invalid_layout({"validated result stock must exist"}));
    auto bounds = irregular_stock_boundaries(project.item_boundary_clearance, *stock);
    if (!bounds) return std::unexpected(bounds.error());
    std::uint64_t widest = 0, tallest = 0;
    for (const PreparedPartType& part : part_types) {
      if (part.part_type_index >= project.parts.size() || project.parts[part.part_type_index].quantity == 0 ||
          part.orientations.empty())
        continue;
      // Width and height are minimised separately, possibly from different orientations. A part
      // that can lie as 30 by 50 or 50 by 30 counts as 30 by 30, so the footprint does not
      // overstate the room the part needs.
      std::uint64_t narrowest = kU64Max, lowest = kU64Max;
      for (const PreparedOrientation& o : part.orientations) {
        narrowest = std::min(narrowest, non_negative(static_cast<i128>(o.bounds.max_x) - o.bounds.min_x));
        lowest = std::min(lowest, non_negative(static_cast<i128>(o.bounds.max_y) - o.bounds.min_y));
      }
      widest = std::max(widest, narrowest);
      tallest = std::max(tallest, lowest);
    }
    // The occupied box must be at least as wide as the most demanding part and as tall as the
    // tallest one needs. Putting that minimum in the top left corner leaves the largest strip a
    // layout could hope for.
    const BoundingBox footprint{bounds->left, bounds->top, clamp_sum(bounds->left, widest),
                                clamp_sum(bounds->top, tallest)};
    const ReusableStrip bound_strip = largest_reusable_strip(*bounds, footprint, spacing, project.minimum_reusable_width,
                                                             project.minimum_reusable_height);
    waste.largest_reusable_rect_area_upper_bound_twice = saturating_mul_u128(bound_strip.area, 2);
    // Equality means that no other one-sheet layout can offer a larger strip. Two zero areas also
    // count as equal. A false flag shows just that the bound was not reached, not that a better
    // layout exists.
    waste.largest_reusable_rect_certified =
        waste.largest_reusable_rect_area_upper_bound_twice == waste.largest_reusable_rect_area_twice;
  }
  return analysis;
}

// Validation runs first because the analysis takes positions and ids from the result and does not
// test the layout for overlaps. Its messages are passed on in the error, and the geometry is
// prepared only for a result that passed.
std::expected<IrregularPackingAnalysis, IrregularDecodeError> analyze_validated_irregular_result(
    const IrregularNestingProject& project, const IrregularSolveResult& result) {
  const ValidationReport report = validate_irregular_result(project, result);
  if (!report.valid) return std::unexpected(IrregularDecodeError::invalid_layout(report.errors));
  auto prepared = prepare_irregular_project(project);
  if (!prepared) return std::unexpected(IrregularDecodeError::from_geometry(prepared.error()));
  return build_irregular_packing_analysis(project, prepared->geometry().parts, prepared->instances(), result);
}

}  // namespace nesting

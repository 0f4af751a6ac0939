// Layout and insertion analysis: describes a finished rectangle layout in the
// terms the improvement moves need (free regions, contacts, criticality) and
// ranks, per part instance, the free regions on other sheets that could take it.
// All measures saturate; region and candidate ids are deterministic hashes.
#include "nesting_core/analysis.hpp"

#include "nesting_core/validation.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "instance_support.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_common/fnv1a.hpp"
#include "nesting_core/metrics.hpp"

namespace nesting {
namespace {

constexpr std::uint64_t kGoldenRatio = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kThinSquarenessPpm = 250'000;

std::int64_t to_i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min(v, static_cast<std::uint64_t>(kI64Max)));
}

// Length of the common part of [a0, a1) and [b0, b1); 0 when they do not overlap.
std::uint64_t range_overlap(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  return saturating_sub(std::min(a1, b1), std::max(a0, b0));
}

// Distance between [a0, a1) and [b0, b1); 0 when they overlap or touch.
std::uint64_t range_distance(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  if (b0 >= a1) return b0 - a1;
  if (a0 >= b1) return a0 - b1;
  return 0;
}

// Which edges of the usable area the rectangle lies on, in side-code order.
std::vector<SheetSide> boundary_sides(const SheetLayout& sheet, const Margins& margins, std::uint64_t x,
                                      std::uint64_t y, std::uint64_t width, std::uint64_t height) {
  std::vector<SheetSide> sides;
  const std::uint64_t right = saturating_add(x, width);
  const std::uint64_t bottom = saturating_add(y, height);
  auto right_end = checked_sub(sheet.width, margins.right);
  auto bottom_end = checked_sub(sheet.height, margins.bottom);
  if (x == margins.left) sides.push_back(SheetSide::Left);
  if (right_end && right == *right_end) sides.push_back(SheetSide::Right);
  if (y == margins.top) sides.push_back(SheetSide::Top);
  if (bottom_end && bottom == *bottom_end) sides.push_back(SheetSide::Bottom);
  return sides;
}

std::uint64_t region_id(std::uint64_t position, std::uint64_t sheet_index, const FreeRect& r) {
  std::uint64_t h = (position ^ kFnvOffsetBasis ^ sheet_index) * kFnvPrime;
  for (std::uint64_t word : {r.x, r.y, r.width, r.height}) h = (h ^ word) * kFnvPrime;
  return h;
}

// A placement on a sheet with the index of the part instance it places.
struct Pair {
  std::size_t index;
  const Placement* placement;
};

void append_sorted_unique(std::vector<std::size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The layout analysis in named steps: the part records, one step per sheet
// (bounds, free regions, usage, part order, placements, contacts), the
// sorting of the results, the insertion candidates per part instance and the
// criticality. Holds the lookups the steps share.
class LayoutAnalyser {
 public:
  LayoutAnalyser(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets)
      : sheets_(sheets), instances_(expand_part_instances(project)), kerf_(project.kerf) {
    for (std::size_t i = 0; i < instances_.size(); ++i) instance_by_id_.emplace(instances_[i].id, i);
    for (const StockSheetType& stock : project.stock) stock_by_id_.emplace(stock.id, &stock);
  }
  // The lookups view the analyser's own instances: no copies.
  LayoutAnalyser(const LayoutAnalyser&) = delete;
  LayoutAnalyser& operator=(const LayoutAnalyser&) = delete;

  LayoutAnalysis run(const std::vector<std::size_t>& part_order) {
    init_parts(part_order);
    for (const SheetLayout& sheet : sheets_) analyse_sheet(sheet);
    sort_results();
    for (const SheetLayout& sheet : sheets_) sheet_by_index_[sheet.sheet_index] = &sheet;
    out_.insertion_candidates.resize(instances_.size());
    for (std::size_t i = 0; i < instances_.size(); ++i) rank_insertion_candidates(i);
    score_criticality();
    return std::move(out_);
  }

 private:
  // One part record per instance with its area and its rank in `part_order`
  // (its own index when the order does not name it).
  void init_parts(const std::vector<std::size_t>& part_order) {
    out_.parts.resize(instances_.size());
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      PartAnalysis& part = out_.parts[i];
      part.instance_index = i;
      part.rank = i;
      part.area = saturating_mul(instances_[i].width, instances_[i].height);
    }
    for (std::size_t p = 0; p < part_order.size(); ++p) {
      if (part_order[p] < instances_.size()) out_.parts[part_order[p]].rank = p;
    }
  }

  // The sheet's placements of known part instances, in placement order.
  std::vector<Pair> pairs_on(const SheetLayout& sheet) const {
    std::vector<Pair> pairs;
    for (const Placement& placement : sheet.placements) {
      auto found = instance_by_id_.find(placement.part_instance_id);
      if (found != instance_by_id_.end()) pairs.push_back({found->second, &placement});
    }
    return pairs;
  }

  // The box around every placement and the instance of the first one.
  void occupied_bounds(const SheetLayout& sheet, SheetAnalysis& analysis) const {
    if (sheet.placements.empty()) return;
    std::uint64_t min_x = kU64Max, min_y = kU64Max, max_right = 0, max_bottom = 0;
    for (const Placement& p : sheet.placements) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_right = std::max(max_right, saturating_add(p.x, p.width));
      max_bottom = std::max(max_bottom, saturating_add(p.y, p.height));
    }
    analysis.occupied_bounds = LayoutRect{min_x, min_y, max_right - min_x, max_bottom - min_y};
    auto opener = instance_by_id_.find(sheet.placements.front().part_instance_id);
    if (opener != instance_by_id_.end()) analysis.opener = opener->second;
  }

  // The free region of maximal free rectangle k: neighbouring parts, sides,
  // shape measures and id; thin regions are listed on the sheet.
  FreeRegion free_region(const SheetLayout& sheet, const Margins& margins, const std::vector<Pair>& pairs,
                         std::size_t k, SheetAnalysis& analysis) const {
    const FreeRect& r = analysis.maximal_free_rectangles[k];
    FreeRegion region;
    region.sheet_index = sheet.sheet_index;
    region.x = r.x;
    region.y = r.y;
    region.width = r.width;
    region.height = r.height;
    const std::uint64_t r_right = saturating_add(r.x, r.width);
    const std::uint64_t r_bottom = saturating_add(r.y, r.height);
    for (const Pair& pair : pairs) {
      const Placement& p = *pair.placement;
      const std::uint64_t p_right = saturating_add(p.x, p.width);
      const std::uint64_t p_bottom = saturating_add(p.y, p.height);
      const bool beside = range_overlap(p.y, p_bottom, r.y, r_bottom) > 0 &&
                          range_distance(p.x, p_right, r.x, r_right) <= kerf_;
      const bool above_or_below = range_overlap(p.x, p_right, r.x, r_right) > 0 &&
                                  range_distance(p.y, p_bottom, r.y, r_bottom) <= kerf_;
      if (beside || above_or_below) region.adjacent_parts.push_back(pair.index);
    }
    append_sorted_unique(region.adjacent_parts);
    region.boundary_sides = boundary_sides(sheet, margins, r.x, r.y, r.width, r.height);
    const std::uint64_t longer = std::max({r.width, r.height, std::uint64_t{1}});
    region.squareness_ppm = saturating_mul(std::min(r.width, r.height), 1'000'000) / longer;
    region.elongation = 1'000'000 - to_i64(region.squareness_ppm);
    region.area = saturating_mul(r.width, r.height);
    region.id = region_id(k, sheet.sheet_index, r);
    if (region.squareness_ppm < kThinSquarenessPpm) analysis.thin_region_ids.push_back(region.id);
    return region;
  }

  // Utilisation and waste of the sheet.
  static void sheet_usage(const SheetLayout& sheet, SheetAnalysis& analysis) {
    std::uint64_t placed_area = 0;
    for (const Placement& p : sheet.placements) placed_area = saturating_add(placed_area, saturating_mul(p.width, p.height));
    const std::uint64_t sheet_area = saturating_mul(sheet.width, sheet.height);
    analysis.utilization_ppm = sheet_area == 0 ? 0 : saturating_mul(placed_area, 1'000'000) / sheet_area;
    analysis.waste_area = saturating_sub(sheet_area, placed_area);
  }

  // The sheet's part instances by rank, then larger area, then index.
  void order_sheet_parts(const std::vector<Pair>& pairs, SheetAnalysis& analysis) const {
    for (const Pair& pair : pairs) analysis.part_instances.push_back(pair.index);
    std::stable_sort(analysis.part_instances.begin(), analysis.part_instances.end(), [&](std::size_t a, std::size_t b) {
      const PartAnalysis& pa = out_.parts[a];
      const PartAnalysis& pb = out_.parts[b];
      if (pa.rank != pb.rank) return pa.rank < pb.rank;
      if (pa.area != pb.area) return pa.area > pb.area;
      return a < b;
    });
  }

  // Records where each placed part lies on the sheet.
  void record_placements(const SheetLayout& sheet, const Margins& margins, const std::vector<Pair>& pairs,
                         const SheetAnalysis& analysis) {
    for (const Pair& pair : pairs) {
      const Placement& p = *pair.placement;
      PartAnalysis& part = out_.parts[pair.index];
      part.sheet = sheet.sheet_index;
      part.placement = LayoutRect{p.x, p.y, p.width, p.height};
      part.rotated = p.rotated;
      part.opener = analysis.opener == pair.index;
      part.boundary_sides = boundary_sides(sheet, margins, p.x, p.y, p.width, p.height);
    }
  }

  // Right and bottom edge of a placement, when both are representable.
  struct FarEdges {
    std::uint64_t right;
    std::uint64_t bottom;
  };
  static std::optional<FarEdges> far_edges(const Placement& p) {
    auto right = checked_add(p.x, p.width);
    auto bottom = checked_add(p.y, p.height);
    if (!right || !bottom) return std::nullopt;
    return FarEdges{*right, *bottom};
  }

  // The contact of two placements, when they lie side by side or stacked
  // within the threshold gap.
  std::optional<PartContact> contact_between(const Pair& first, const FarEdges& ea, const Pair& second,
                                             const FarEdges& eb) const {
    const Placement& a = *first.placement;
    const Placement& b = *second.placement;
    const std::uint64_t y_overlap = range_overlap(a.y, ea.bottom, b.y, eb.bottom);
    const std::uint64_t x_overlap = range_overlap(a.x, ea.right, b.x, eb.right);
    const std::uint64_t x_gap = range_distance(a.x, ea.right, b.x, eb.right);
    const std::uint64_t y_gap = range_distance(a.y, ea.bottom, b.y, eb.bottom);
    const std::uint64_t threshold = std::max(kerf_, std::min({a.width, a.height, b.width, b.height}) / 4);
    PartContact contact;
    if (y_overlap > 0 && x_gap <= threshold) {
      contact.kind = ContactKind::SideBySide;
      contact.gap = x_gap;
      contact.overlap_length = y_overlap;
    } else if (x_overlap > 0 && y_gap <= threshold) {
      contact.kind = ContactKind::Stacked;
      contact.gap = y_gap;
      contact.overlap_length = x_overlap;
    } else {
      return std::nullopt;
    }
    contact.first_index = std::min(first.index, second.index);
    contact.second_index = std::max(first.index, second.index);
    contact.shared_edge_length = contact.gap == 0 ? contact.overlap_length : 0;
    const std::uint64_t box_width = std::max(ea.right, eb.right) - std::min(a.x, b.x);
    const std::uint64_t box_height = std::max(ea.bottom, eb.bottom) - std::min(a.y, b.y);
    const std::uint64_t parts_area =
        saturating_add(saturating_mul(a.width, a.height), saturating_mul(b.width, b.height));
    contact.pair_slack_area = saturating_sub(saturating_mul(box_width, box_height), parts_area);
    return contact;
  }

  // Contacts between every two placed parts of the sheet, with the
  // neighbours they make.
  void find_contacts(const std::vector<Pair>& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const std::optional<FarEdges> ea = far_edges(*pairs[i].placement);
      if (!ea) continue;
      for (std::size_t j = i + 1; j < pairs.size(); ++j) {
        const std::optional<FarEdges> eb = far_edges(*pairs[j].placement);
        if (!eb) continue;
        const std::optional<PartContact> contact = contact_between(pairs[i], *ea, pairs[j], *eb);
        if (!contact) continue;
        const std::size_t ia = pairs[i].index;
        const std::size_t ib = pairs[j].index;
        out_.contacts.push_back(*contact);
        out_.parts[ia].neighbours.push_back(ib);
        out_.parts[ib].neighbours.push_back(ia);
      }
    }
  }

  // Everything about one sheet of a known stock type.
  void analyse_sheet(const SheetLayout& sheet) {
    auto stock_it = stock_by_id_.find(sheet.stock_type_id);
    if (stock_it == stock_by_id_.end()) return;
    const Margins& margins = stock_it->second->margins;
    const std::vector<Pair> pairs = pairs_on(sheet);

    SheetAnalysis analysis;
    analysis.stock_type_id = sheet.stock_type_id;
    analysis.sheet_index = sheet.sheet_index;
    analysis.stock_instance_index = sheet.stock_instance_index;
    occupied_bounds(sheet, analysis);

    analysis.maximal_free_rectangles = maximal_free_rectangles(sheet, margins, kerf_);
    for (std::size_t k = 0; k < analysis.maximal_free_rectangles.size(); ++k)
      out_.free_regions.push_back(free_region(sheet, margins, pairs, k, analysis));

    sheet_usage(sheet, analysis);
    order_sheet_parts(pairs, analysis);
    record_placements(sheet, margins, pairs, analysis);
    find_contacts(pairs);
    out_.sheets.push_back(std::move(analysis));
  }

  // Sheets by index, regions by sheet and id, contacts by their pair, and
  // each part's neighbours sorted and unique.
  void sort_results() {
    std::stable_sort(out_.sheets.begin(), out_.sheets.end(),
                     [](const SheetAnalysis& a, const SheetAnalysis& b) { return a.sheet_index < b.sheet_index; });
    std::stable_sort(out_.free_regions.begin(), out_.free_regions.end(), [](const FreeRegion& a, const FreeRegion& b) {
      return std::tie(a.sheet_index, a.id) < std::tie(b.sheet_index, b.id);
    });
    std::stable_sort(out_.contacts.begin(), out_.contacts.end(), [](const PartContact& a, const PartContact& b) {
      return std::tie(a.first_index, a.second_index, a.kind, a.gap) <
             std::tie(b.first_index, b.second_index, b.kind, b.gap);
    });
    for (PartAnalysis& part : out_.parts) append_sorted_unique(part.neighbours);
  }

  // What moving part i away would gain: the fields every candidate of the
  // part shares.
  struct MoveGains {
    std::int64_t cost_gain = 0;
    std::int64_t area_gain = 0;
    std::int32_t alone_key = 0;
  };

  // The gains of moving a part: when it is alone on its sheet, the sheet's
  // cost and area are saved.
  MoveGains move_gains(const PartAnalysis& part) const {
    bool alone = false;
    std::uint64_t own_area = 0;
    std::uint64_t own_cost = 0;
    if (part.sheet) {
      auto own = sheet_by_index_.find(*part.sheet);
      if (own != sheet_by_index_.end()) {
        const SheetLayout& sheet = *own->second;
        alone = sheet.placements.size() == 1;
        own_area = saturating_mul(sheet.width, sheet.height);
        auto stock = stock_by_id_.find(sheet.stock_type_id);
        own_cost = stock == stock_by_id_.end() ? 0
                                               : std::min(stock->second->cost_micros, static_cast<std::uint64_t>(kI64Max));
      }
    }
    MoveGains g;
    g.cost_gain = alone ? -static_cast<std::int64_t>(own_cost) : 0;
    g.area_gain = alone ? -to_i64(own_area) : 0;
    g.alone_key = alone ? -1 : 0;
    return g;
  }

  // Length of the candidate's edges that touch placements of the sheet.
  static std::uint64_t contact_length(const InsertionCandidate& c, const SheetLayout& sheet) {
    std::uint64_t length = 0;
    const std::uint64_t right = saturating_add(c.x, c.width);
    const std::uint64_t bottom = saturating_add(c.y, c.height);
    for (const Placement& q : sheet.placements) {
      const std::uint64_t q_right = saturating_add(q.x, q.width);
      const std::uint64_t q_bottom = saturating_add(q.y, q.height);
      if (right == q.x || q_right == c.x) length = saturating_add(length, range_overlap(c.y, bottom, q.y, q_bottom));
      if (bottom == q.y || q_bottom == c.y) length = saturating_add(length, range_overlap(c.x, right, q.x, q_right));
    }
    return length;
  }

  // Instance i in orientation o at the corner of the region.
  InsertionCandidate insertion_candidate(std::size_t i, const FreeRegion& region, const SheetLayout& sheet,
                                         const Orientation& o, const MoveGains& gains, std::uint64_t seed) const {
    InsertionCandidate c;
    c.instance_index = i;
    c.sheet_index = region.sheet_index;
    c.region_id = region.id;
    c.x = region.x;
    c.y = region.y;
    c.width = o.width;
    c.height = o.height;
    c.rotated = o.rotated;
    c.cost_gain = gains.cost_gain;
    c.area_gain = gains.area_gain;
    c.alone_key = gains.alone_key;
    c.contact_length = contact_length(c, sheet);
    c.fill_ppm = region.area == 0
                     ? 0
                     : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                           1'000'000, saturating_mul(saturating_mul(o.width, o.height), 1'000'000) / region.area));
    c.leftover_area =
        saturating_sub(region.area, saturating_mul(saturating_add(o.width, kerf_), saturating_add(o.height, kerf_)));
    c.negated_contact = -to_i64(c.contact_length);
    c.region_elongation = region.elongation;
    c.id = (o.rotated ? 1ULL : 0ULL) ^ seed ^ std::rotl(region.id, 7);
    return c;
  }

  // The free regions on other sheets that take instance i, best first, at
  // most kMaxInsertionCandidates of them; their regions go on the part.
  void rank_insertion_candidates(std::size_t i) {
    const PartInstance& inst = instances_[i];
    PartAnalysis& part = out_.parts[i];
    const MoveGains gains = move_gains(part);
    const std::uint64_t seed = std::rotl((static_cast<std::uint64_t>(i) + 1) * kGoldenRatio, 17);

    std::vector<InsertionCandidate> candidates;
    for (const FreeRegion& region : out_.free_regions) {
      if (part.sheet && region.sheet_index == *part.sheet) continue;
      auto layout_sheet = sheet_by_index_.find(region.sheet_index);
      if (layout_sheet == sheet_by_index_.end()) continue;
      auto stock_it = stock_by_id_.find(layout_sheet->second->stock_type_id);
      if (stock_it == stock_by_id_.end()) continue;
      const StockSheetType& stock = *stock_it->second;

      // The orientations a decoder may use on this stock type (material,
      // rotation permission and grain).
      for (const Orientation& o : detail::allowed_orientations(inst, stock, RotationChoice::Free)) {
        if (region.width < saturating_add(o.width, kerf_) || region.height < saturating_add(o.height, kerf_)) continue;
        candidates.push_back(insertion_candidate(i, region, *layout_sheet->second, o, gains, seed));
      }
    }

    std::stable_sort(candidates.begin(), candidates.end(), [](const InsertionCandidate& a, const InsertionCandidate& b) {
      if (a.cost_gain != b.cost_gain) return a.cost_gain < b.cost_gain;
      if (a.alone_key != b.alone_key) return a.alone_key < b.alone_key;
      if (a.leftover_area != b.leftover_area) return a.leftover_area < b.leftover_area;
      if (a.region_elongation != b.region_elongation) return a.region_elongation < b.region_elongation;
      if (a.contact_length != b.contact_length) return a.contact_length > b.contact_length;
      if (a.fill_ppm != b.fill_ppm) return a.fill_ppm > b.fill_ppm;
      return a.id < b.id;
    });
    if (candidates.size() > kMaxInsertionCandidates) candidates.resize(kMaxInsertionCandidates);
    for (const InsertionCandidate& c : candidates) part.candidate_regions.push_back(c.region_id);
    out_.insertion_candidates[i] = std::move(candidates);
  }

  // Criticality of every part: opener, neighbours and sides raise it, places
  // it could move to lower it.
  void score_criticality() {
    for (PartAnalysis& part : out_.parts) {
      part.criticality = (part.opener ? 2500 : 0) + 1000 * static_cast<std::int64_t>(part.neighbours.size()) +
                         750 * static_cast<std::int64_t>(part.boundary_sides.size()) -
                         125 * static_cast<std::int64_t>(part.candidate_regions.size());
    }
  }

  const std::vector<SheetLayout>& sheets_;
  const std::vector<PartInstance> instances_;
  const std::uint64_t kerf_;
  std::unordered_map<std::string_view, std::size_t> instance_by_id_;
  std::unordered_map<std::string_view, const StockSheetType*> stock_by_id_;
  std::unordered_map<std::uint64_t, const SheetLayout*> sheet_by_index_;
  LayoutAnalysis out_;
};

}  // namespace

std::expected<LayoutAnalysis, DecoderError> analyse_layout(const NestingProjectWire& project,
                                                           const std::vector<SheetLayout>& sheets,
                                                           const std::vector<std::size_t>& part_order) {
  std::vector<std::string> refusal;
  check_part_instance_limit(total_part_instances(project), refusal);
  if (!refusal.empty()) return std::unexpected(DecoderError::invalid_project(std::move(refusal)));
  return LayoutAnalyser(project, sheets).run(part_order);
}

}  // namespace nesting

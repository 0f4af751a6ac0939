// Edge alignment candidates from a layout analysis, and their guided moves
// with the screening and class-balanced selection.
#include "layout/edge.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <unordered_map>

#include "nesting_common/checked.hpp"
#include "layout/hashing.hpp"

namespace nesting::rect_refined {

namespace {

// Turns a layout analysis into scored edge candidates, expands a candidate into sequence moves,
// and picks a limited, mixed set from such moves. Candidates gather in a map keyed by everything
// except the score, so a repeated finding keeps its best score; they are then sorted and capped
// per kind. A candidate can also be packed into a neighbourhood candidate and restored against an
// analysis, which supplies the values the packed form has no room for. The selection drops
// repeated, invalid and ineffective moves, takes the best of each class, then fills up under class
// quotas.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which end to clamp to.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

// An overflowing product has no zero operand, so differing signs mean the true result lies below
// kMin.
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin : kMax;
  return r;
}

// A non-negative unsigned value as a score term (it never exceeds the cap given).
std::int64_t capped(std::uint64_t v, std::uint64_t cap) { return static_cast<std::int64_t>(std::min(v, cap)); }

// An index outside the parts yields area 0, which leaves callers with a zero area term instead of
// an out-of-range read.
std::uint64_t area_of(const std::vector<PartInstance>& parts, std::uint64_t p) {
  return p < parts.size() ? saturating_mul(parts[p].width, parts[p].height) : 0;
}

// The level of an insertion position negated as a 32-bit value.
std::int64_t negated_level(std::int32_t level) {
  // The negation runs on unsigned values because negating the smallest 32-bit integer would
  // overflow; that value maps to itself. Level 3 becomes -3, so higher levels lower the score.
  return static_cast<std::int64_t>(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(level)));
}

using GapIndex = std::unordered_map<std::uint64_t, const FreeRegion*>;

// The index points into analysis.free_regions and holds only while that vector is unchanged. If an
// id occurs twice, the later region wins.
GapIndex index_gaps(const LayoutAnalysis& analysis) {
  GapIndex gaps;
  for (const FreeRegion& g : analysis.free_regions) gaps.insert_or_assign(g.id, &g);
  return gaps;
}

// The anchor is the first adjacent part of the gap; an unknown gap or one without neighbours has
// none.
std::optional<std::uint64_t> gap_anchor(const GapIndex& gaps, std::uint64_t gap_id) {
  auto it = gaps.find(gap_id);
  if (it == gaps.end() || it->second->adjacent_parts.empty()) return std::nullopt;
  return it->second->adjacent_parts.front();
}

// The static empty list lets the function return a reference that stays valid even for a part
// index out of range.
const std::vector<InsertionCandidate>& insertions_of(const LayoutAnalysis& analysis, std::uint64_t p) {
  static const std::vector<InsertionCandidate> kNone;
  return p < analysis.insertion_candidates.size() ? analysis.insertion_candidates[p] : kNone;
}

EdgeCandidate edge(EdgeKind kind, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0, std::uint8_t flag = 0) {
  EdgeCandidate e;
  e.kind = kind;
  e.a = a;
  e.b = b;
  e.c = c;
  e.flag = flag;
  return e;
}

// The score is left out so that equal findings collide in the map. The field order must match the
// std::tie that unpacks the key in edge_alignment_candidates.
EdgeCandidateMap::key_type identity(const EdgeCandidate& e) {
  return {static_cast<std::uint8_t>(e.kind), e.flag, e.width_code, e.height_code, e.a, e.b, e.c};
}

// Orders kinds among candidates of equal score, with a gap fit first and a promotion last.
std::uint8_t kind_rank(EdgeKind k) {
  switch (k) {
    case EdgeKind::GapFit: return 0;
    case EdgeKind::Ejection: return 1;
    case EdgeKind::CutAlignment: return 2;
    case EdgeKind::Contact: return 3;
    case EdgeKind::SmallerStock: return 4;
    case EdgeKind::Promote: return 5;
  }
  return 6;
}

// A Promote candidate is built with b = 0, so its flag is what tells two of them for the same part
// apart.
std::uint64_t second_key(const EdgeCandidate& e) { return e.kind == EdgeKind::Promote ? e.flag : e.b; }

std::uint64_t third_key(const EdgeCandidate& e) {
  switch (e.kind) {
    case EdgeKind::Contact:
    case EdgeKind::CutAlignment: return e.flag;
    case EdgeKind::Ejection: return e.c;
    case EdgeKind::GapFit:
      // Folds the region id, flag and size codes into one sort value. The codes need 14 bits each,
      // so they occupy bits 17 to 30 and 41 to 54 without touching each other. The value only
      // orders candidates; their identity stays with the map key.
      return e.c ^ (static_cast<std::uint64_t>(e.flag) << 63) ^ (static_cast<std::uint64_t>(e.width_code) << 17) ^
             (static_cast<std::uint64_t>(e.height_code) << 41);
    default: return 0;
  }
}

bool grain_allows(GrainDirection part, GrainDirection stock, bool rotated) {
  if (part == GrainDirection::None || stock == GrainDirection::None) return true;
  if (!rotated) return part == stock;
  return (part == GrainDirection::AlongWidth && stock == GrainDirection::AlongHeight) ||
         (part == GrainDirection::AlongHeight && stock == GrainDirection::AlongWidth);
}

std::uint64_t stock_area(const StockSheetType& s) { return saturating_mul(s.width, s.height); }

// Proposes a smaller stock type for a sheet by testing its opener alone; the other parts on the
// sheet are not checked for fit.
void collect_smaller_stock(const LayoutProblem& problem, const LayoutAnalysis& analysis, EdgeCandidateMap& map) {
  const auto& stock = problem.project().stock;
  const auto& parts = problem.parts();
  if (stock.size() <= 1) return;
  for (const SheetAnalysis& sheet : analysis.sheets) {
    if (!sheet.opener || *sheet.opener >= parts.size()) continue;
    const PartInstance& o = parts[*sheet.opener];
    const auto own = std::find_if(stock.begin(), stock.end(),
                                  [&](const StockSheetType& s) { return s.id == sheet.stock_type_id; });
    if (own == stock.end()) continue;
    const std::uint64_t own_area = stock_area(*own);
    for (std::uint64_t t = 0; t < stock.size(); ++t) {
      const StockSheetType& T = stock[t];
      const std::uint64_t area = stock_area(T);
      // Demanding a strictly smaller area also excludes the sheet's own type and keeps the
      // subtraction in the score from wrapping.
      if (area >= own_area) continue;
      // A part without a material accepts every stock, while a part with one needs stock that
      // names the same material.
      if (o.material_id && (!T.material_id || *T.material_id != *o.material_id)) continue;
      const auto margins_w = checked_add(T.margins.left, T.margins.right);
      const auto margins_h = checked_add(T.margins.top, T.margins.bottom);
      // The margins must fit inside the sheet before they are subtracted, or the unsigned usable
      // sizes would wrap to huge values.
      if (!margins_w || !margins_h || *margins_w > T.width || *margins_h > T.height) continue;
      const std::uint64_t usable_w = T.width - *margins_w;
      const std::uint64_t usable_h = T.height - *margins_h;
      const bool upright = o.width <= usable_w && o.height <= usable_h && grain_allows(o.grain_direction, T.grain_direction, false);
      const bool turned = o.rotation_allowed && o.height <= usable_w && o.width <= usable_h &&
                          grain_allows(o.grain_direction, T.grain_direction, true);
      if (!upright && !turned) continue;
      // Saving 500,000 units of area scores 500 + 10,000 = 10,500; the cap limits the score to
      // 60,000.
      merge_edge_candidate(map, edge(EdgeKind::SmallerStock, *sheet.opener, t),
                           capped((own_area - area) / 1000, 50000) + 10000);
    }
  }
}

}  // namespace

// Packs a size into its highest bit position and its leading eight bits, so near sizes share a
// code. For 1000 the position is 9 and the shift 2, giving (9 << 8) | 250 = 2554, the same as for
// 1003. Values below 256 keep all their bits.
std::uint16_t size_code(std::uint64_t v) {
  if (v == 0) return 0;
  const unsigned e = 63u - static_cast<unsigned>(std::countl_zero(v));
  const unsigned s = e > 7 ? e - 7 : 0;
  return static_cast<std::uint16_t>((e << 8) | std::min<std::uint64_t>(v >> s, 255));
}

// Keeping the maximum makes the stored score independent of the order in which findings arrive.
void merge_edge_candidate(EdgeCandidateMap& map, const EdgeCandidate& candidate, std::int64_t score) {
  auto [it, inserted] = map.try_emplace(identity(candidate), score);
  if (!inserted) it->second = std::max(it->second, score);
}

std::vector<EdgeCandidate> edge_alignment_candidates(const LayoutProblem& problem, const LayoutAnalysis& analysis,
                                                     std::size_t limit) {
  const auto& parts = problem.parts();
  EdgeCandidateMap map;
  const GapIndex gaps = index_gaps(analysis);

  // Gap fits and ejections from the first three insertion positions of each part.
  if (!gaps.empty()) {
    for (std::uint64_t p = 0; p < analysis.insertion_candidates.size(); ++p) {
      const auto& positions = analysis.insertion_candidates[p];
      for (std::size_t k = 0; k < positions.size() && k < 3; ++k) {
        const InsertionCandidate& r = positions[k];
        auto gap = gaps.find(r.region_id);
        // A position whose region is not among the analysed free regions has no size to encode, so
        // it is skipped.
        if (gap == gaps.end()) continue;
        // At level 0, a fill of 800,000 gives 20,000, a contact length of 50,000 gives 5,000 and
        // an elongation of 500,000 takes off 2,000, so the base is 23,000. One level costs 50,000,
        // more than full fill and capped contact can earn together.
        const std::int64_t base = sat_add(
            sat_add(sat_mul(negated_level(r.alone_key), 50000), static_cast<std::int64_t>(r.fill_ppm / 40)),
            capped(r.contact_length / 10, 10000) - std::max<std::int64_t>(r.region_elongation, 0) / 250);
        EdgeCandidate fit = edge(EdgeKind::GapFit, p, r.sheet_index, r.region_id, r.rotated ? 1 : 0);
        fit.width_code = size_code(gap->second->width);
        fit.height_code = size_code(gap->second->height);
        merge_edge_candidate(map, fit, sat_add(base, 8000));

        const std::optional<std::uint64_t> on = p < analysis.parts.size() ? analysis.parts[p].sheet : std::nullopt;
        // An ejection needs a part that already lies on a different sheet than the position found.
        if (!on || *on == r.sheet_index) continue;
        const auto sheet = std::find_if(analysis.sheets.begin(), analysis.sheets.end(),
                                        [&](const SheetAnalysis& s) { return s.sheet_index == *on; });
        // Only sheets used below 65 % are worth emptying. Positions on the same target sheet share
        // one key here, since the region is not part of an ejection, and the best score remains.
        if (sheet != analysis.sheets.end() && sheet->utilization_ppm <= 649999)
          merge_edge_candidate(map, edge(EdgeKind::Ejection, p, *on, r.sheet_index), sat_add(base, 12000));
      }
    }
  }

  // Contacts, and cut alignments of flush pairs within two kerfs.
  const std::uint64_t kerf2 = saturating_mul(problem.project().kerf, 2);
  for (const PartContact& c : analysis.contacts) {
    const std::uint8_t axis = static_cast<std::uint8_t>(c.kind);
    // A shared edge of 20,000, a gap of 100 and a slack area of 500,000 give 2,000 - 10 - 500 +
    // 4,500 = 5,990. The caps keep the score between -3,500 and 12,500.
    const std::int64_t score = capped(c.shared_edge_length / 10, 8000) - capped(c.gap / 10, 4000) -
                               capped(c.pair_slack_area / 1000, 4000) + 4500;
    merge_edge_candidate(map, edge(EdgeKind::Contact, c.first_index, c.second_index, 0, axis), score);
    // The same pair gets a second candidate when nothing is reserved between the parts and the gap
    // is small; the kind in the key keeps the two apart.
    if (c.reserved == 0 && c.gap <= kerf2)
      merge_edge_candidate(map, edge(EdgeKind::CutAlignment, c.first_index, c.second_index, 0, axis),
                           capped(c.shared_edge_length / 5, 10000) + 5500);
  }

  collect_smaller_stock(problem, analysis, map);

  // The first four parts of the weakest sheet (ties: the later sheet).
  if (!analysis.sheets.empty()) {
    const SheetAnalysis* weakest = &analysis.sheets.front();
    for (const SheetAnalysis& s : analysis.sheets)
      if (s.utilization_ppm < weakest->utilization_ppm ||
          (s.utilization_ppm == weakest->utilization_ppm && s.sheet_index > weakest->sheet_index))
        weakest = &s;
    for (std::size_t k = 0; k < weakest->part_instances.size() && k < 4; ++k) {
      const std::uint64_t p = weakest->part_instances[k];
      // The flag is part of the identity: 1 marks the opener, 0 another part of the weakest sheet,
      // and 2 a neighbour of an elongated gap below. One part can therefore appear under two
      // flags.
      const std::uint8_t opener = weakest->opener && *weakest->opener == p ? 1 : 0;
      // The deduction of 16 per position lets the earlier part win when the area terms are equal.
      merge_edge_candidate(map, edge(EdgeKind::Promote, p, 0, 0, opener),
                           capped(area_of(parts, p) / 1000, 100000) + 2000 - 16 * static_cast<std::int64_t>(k));
    }
  }

  // Neighbours of the first four elongated gaps (aspect ratio under 25 %).
  std::size_t elongated = 0;
  for (const FreeRegion& g : analysis.free_regions) {
    if (elongated == 4) break;
    if (g.elongation <= 750000) continue;
    // A gap uses up one of the four slots even if it has no adjacent parts.
    ++elongated;
    for (std::size_t k = 0; k < g.adjacent_parts.size() && k < 2; ++k)
      merge_edge_candidate(map, edge(EdgeKind::Promote, g.adjacent_parts[k], 0, 0, 2), g.elongation / 500 + 2500);
  }

  std::vector<EdgeCandidate> all;
  all.reserve(map.size());
  for (const auto& [key, score] : map) {
    EdgeCandidate e;
    std::uint8_t kind = 0;
    // Unpacks the fields in the order in which identity packed them; a change to one needs the
    // same change to the other.
    std::tie(kind, e.flag, e.width_code, e.height_code, e.a, e.b, e.c) = key;
    e.kind = static_cast<EdgeKind>(kind);
    e.score = score;
    all.push_back(e);
  }
  // Equal scores are settled by kind, part and the kind's own keys, so that the order does not
  // hang on how the map iterates.
  std::sort(all.begin(), all.end(), [](const EdgeCandidate& x, const EdgeCandidate& y) {
    if (x.score != y.score) return x.score > y.score;
    return std::tuple(kind_rank(x.kind), x.a, second_key(x), third_key(x)) <
           std::tuple(kind_rank(y.kind), y.a, second_key(y), third_key(y));
  });

  std::vector<EdgeCandidate> out;
  // Indexed by the numeric value of the kind, so the array must grow if EdgeKind gains a value of
  // 6 or more.
  std::array<std::size_t, 6> kept{};
  for (const EdgeCandidate& e : all) {
    if (out.size() >= limit) break;
    const std::size_t k = static_cast<std::size_t>(e.kind);
    // With eight gap fits, eight ejections and four of each other kind, at most 32 candidates come
    // out, whatever the limit.
    const std::size_t cap = e.kind == EdgeKind::GapFit || e.kind == EdgeKind::Ejection ? 8 : 4;
    if (kept[k] >= cap) continue;
    ++kept[k];
    out.push_back(e);
  }
  return out;
}

// The packed form has a single target, so an ejection keeps its destination sheet and drops its
// source, and a gap fit drops its region id. from_neighbourhood_candidate looks both up again. The
// cast requires the two kind enums to agree in their numbers.
NeighbourhoodCandidate to_neighbourhood_candidate(const EdgeCandidate& e) {
  NeighbourhoodCandidate c;
  c.kind = static_cast<CandidateKind>(e.kind);
  c.flag = e.flag;
  c.measure_a = e.width_code;
  c.measure_b = e.height_code;
  c.part = e.a;
  c.target = e.kind == EdgeKind::Ejection ? e.c : e.b;
  c.weight = e.score;
  return c;
}

std::optional<EdgeCandidate> from_neighbourhood_candidate(const NeighbourhoodCandidate& c,
                                                          const LayoutAnalysis& analysis) {
  // Kinds numbered above Promote have no edge counterpart and are turned away before the cast.
  if (static_cast<std::uint8_t>(c.kind) > static_cast<std::uint8_t>(EdgeKind::Promote)) return std::nullopt;
  EdgeCandidate e = edge(static_cast<EdgeKind>(c.kind), c.part, c.target, 0, c.flag);
  e.score = c.weight;
  switch (e.kind) {
    case EdgeKind::GapFit: {
      e.width_code = c.measure_a;
      e.height_code = c.measure_b;
      const GapIndex gaps = index_gaps(analysis);
      // Takes the first position with the same sheet, rotation and gap size codes. Because codes
      // are coarse, the region found can differ from the one packed; without a match nothing is
      // restored.
      for (const InsertionCandidate& r : insertions_of(analysis, c.part)) {
        auto gap = gaps.find(r.region_id);
        if (r.sheet_index != c.target || (r.rotated ? 1 : 0) != c.flag || gap == gaps.end() ||
            size_code(gap->second->width) != c.measure_a || size_code(gap->second->height) != c.measure_b)
          continue;
        e.c = r.region_id;
        return e;
      }
      return std::nullopt;
    }
    case EdgeKind::Ejection: {
      if (c.part >= analysis.parts.size() || !analysis.parts[c.part].sheet) return std::nullopt;
      // The source sheet is wherever this analysis has the part, which need not be where it lay
      // when the candidate was packed.
      e.b = *analysis.parts[c.part].sheet;
      e.c = c.target;
      return e;
    }
    case EdgeKind::Promote:
      e.b = 0;
      return e;
    // The remaining kinds are built with c = 0 and use only part, target and flag, so they come
    // back unchanged.
    default:
      return e;
  }
}

// The class sits in the low byte of the source, where moves_from_edge_candidate puts it.
std::uint8_t move_class_of(const MoveCandidate& candidate) { return static_cast<std::uint8_t>(candidate.source & 0xFF); }

std::vector<MoveCandidate> moves_from_edge_candidate(const LayoutState& state, const EdgeCandidate& e,
                                                     const LayoutAnalysis& analysis,
                                                     const std::vector<PartInstance>& parts) {
  std::vector<MoveCandidate> out;
  const auto add = [&](SequenceMove move, std::int64_t priority, MoveClass cls) {
    out.push_back(MoveCandidate{std::move(move), priority, static_cast<std::uint32_t>(cls)});
  };
  const auto area_bonus = [&](std::uint64_t p) { return capped(area_of(parts, p) / 1000, 100000); };
  switch (e.kind) {
    case EdgeKind::Contact: {
      // The flag's low bit selects side value 1 or 3. screened_out uses the same formula for cut
      // alignments, so the two must stay in step.
      add(seq::PlaceAdjacent{e.b, e.a, false, static_cast<Side>(2 * (e.flag & 1) + 1)}, 14000, MoveClass::Adjacency);
      // The block needs a third part to stand before, and the first one in the order outside the
      // pair serves; with only the pair present this move is left out.
      const auto other = std::find_if(state.order.begin(), state.order.end(),
                                      [&](std::uint64_t p) { return p != e.a && p != e.b; });
      if (other != state.order.end())
        add(seq::RelocateContactBlock{e.a, e.b, *other}, 13000, MoveClass::ContactBlock);
      break;
    }
    case EdgeKind::GapFit: {
      const auto& positions = insertions_of(analysis, e.a);
      const auto r = std::find_if(positions.begin(), positions.end(), [&](const InsertionCandidate& r) {
        return r.sheet_index == e.b && r.region_id == e.c && (r.rotated ? 1 : 0) == e.flag;
      });
      // The candidate may stem from another analysis, and without its exact position there are no
      // coordinates to aim at.
      if (r == positions.end()) break;
      const GapIndex gaps = index_gaps(analysis);
      // The same terms as in the candidate score, but with 40,000 per level and no elongation.
      // Level 0, fill 800,000 and contact 50,000 give 20,000 + 5,000 + 20,000 = 45,000.
      const std::int64_t priority =
          sat_add(sat_add(sat_mul(negated_level(r->alone_key), 40000), static_cast<std::int64_t>(r->fill_ppm / 40)),
                  capped(r->contact_length / 10, 10000) + 20000);
      add(seq::TargetGap{e.a, e.b, e.c, r->x, r->y, e.flag != 0, gap_anchor(gaps, e.c)}, priority,
          MoveClass::GapTarget);
      auto gap = gaps.find(e.c);
      if (gap != gaps.end()) {
        const auto& neighbours = gap->second->adjacent_parts;
        for (std::size_t k = 0; k < neighbours.size() && k < 2; ++k)
          add(seq::PlaceAdjacent{e.a, neighbours[k], false, r->x > r->y ? Side::Bottom : Side::Right},
              static_cast<std::int64_t>(r->fill_ppm / 100) + 12000, MoveClass::Adjacency);
      }
      break;
    }
    case EdgeKind::Ejection: {
      const auto& positions = insertions_of(analysis, e.a);
      const auto r = std::find_if(positions.begin(), positions.end(),
                                  [&](const InsertionCandidate& r) { return r.sheet_index == e.c; });
      if (r == positions.end()) {
        // With no position on the target sheet there is neither an anchor nor a gap to aim for, so
        // the ejection goes out alone at its base priority.
        add(seq::EjectFromSheet{e.a, e.b, e.c, std::nullopt}, 28000, MoveClass::Ejection);
        break;
      }
      const GapIndex gaps = index_gaps(analysis);
      const auto anchor = gap_anchor(gaps, r->region_id);
      add(seq::EjectFromSheet{e.a, e.b, e.c, anchor}, static_cast<std::int64_t>(r->fill_ppm / 50) + 28000,
          MoveClass::Ejection);
      // Aiming at the gap ranks above the plain ejection: a fill of 500,000 gives 42,500 here
      // against 38,000 there.
      add(seq::TargetGap{e.a, e.c, r->region_id, r->x, r->y, r->rotated, anchor},
          static_cast<std::int64_t>(r->fill_ppm / 40) + 30000, MoveClass::GapTarget);
      break;
    }
    case EdgeKind::CutAlignment: {
      const Axis axis = static_cast<Axis>(e.flag & 1);
      // Both directions are offered, and the 500 points between them favour moving b to a.
      add(seq::AlignCut{e.b, e.a, axis}, 16000, MoveClass::Adjacency);
      add(seq::AlignCut{e.a, e.b, axis}, 15500, MoveClass::Adjacency);
      break;
    }
    case EdgeKind::SmallerStock: {
      const auto it = std::find(state.stock_order.begin(), state.stock_order.end(), e.b);
      // A stock type that is missing from the order or already first offers no swap with the
      // front.
      if (it == state.stock_order.end() || it == state.stock_order.begin()) break;
      add(seq::SwapStockPreference{0, static_cast<std::uint64_t>(it - state.stock_order.begin())},
          area_bonus(e.a) + 18000, MoveClass::StockPreference);
      break;
    }
    case EdgeKind::Promote: {
      const auto it = std::find(state.order.begin(), state.order.end(), e.a);
      if (it == state.order.end()) break;
      // Neighbours of elongated gaps go to the middle of the order, all other promoted parts to
      // the front.
      const std::uint64_t to = e.flag == 2 ? state.order.size() / 2 : 0;
      add(seq::Relocate{static_cast<std::uint64_t>(it - state.order.begin()), to}, area_bonus(e.a) + 4000,
          MoveClass::Relocation);
      if (e.a < parts.size() && parts[e.a].rotation_allowed)
        add(seq::ToggleRotation{e.a}, area_bonus(e.a) + 3500, MoveClass::Rotation);
      break;
    }
  }
  return out;
}

namespace {

bool adjacent_directive(const LayoutState& state, std::uint64_t part, std::uint64_t partner, Side side) {
  if (part >= state.directives.size()) return false;
  const PlacementDirective& d = state.directives[part];
  return d.kind == DirectiveKind::Adjacent && d.partner == partner && d.side == side;
}

// Position of a part in the order, if it is there.
std::optional<std::size_t> position_of(const LayoutState& state, std::uint64_t part) {
  const auto it = std::find(state.order.begin(), state.order.end(), part);
  if (it == state.order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - state.order.begin());
}

bool has_insertion(const LayoutAnalysis& analysis, std::uint64_t part, std::uint64_t sheet) {
  const auto& positions = insertions_of(analysis, part);
  return std::any_of(positions.begin(), positions.end(),
                     [&](const InsertionCandidate& r) { return r.sheet_index == sheet; });
}

// True when the move is invalid or would change nothing on the state.
bool screened_out(const LayoutState& state, const LayoutAnalysis& analysis, const SequenceMove& move) {
  const std::uint64_t n = state.order.size();
  if (const auto* m = std::get_if<seq::PlaceAdjacent>(&move)) {
    if (m->part == m->partner || m->part >= n || m->partner >= n) return true;
    const auto at = position_of(state, m->part);
    const auto partner_at = position_of(state, m->partner);
    // The part must stand directly before or directly after its partner, as the move asks. Only
    // when the directive matches as well would the move change nothing.
    const bool in_place = at && partner_at && (m->before ? *at + 1 == *partner_at : *partner_at + 1 == *at);
    return in_place && adjacent_directive(state, m->part, m->partner, m->side);
  }
  if (const auto* m = std::get_if<seq::TargetGap>(&move)) {
    if (m->part >= analysis.insertion_candidates.size()) return true;
    const auto& positions = analysis.insertion_candidates[m->part];
    return std::none_of(positions.begin(), positions.end(), [&](const InsertionCandidate& r) {
      return r.sheet_index == m->target_sheet && r.region_id == m->gap_id && r.rotated == m->rotated;
    });
  }
  if (const auto* m = std::get_if<seq::EjectFromSheet>(&move)) {
    // A part that lies on no sheet compares unequal to the weak sheet, so it is rejected too.
    if (m->part >= analysis.parts.size() || analysis.parts[m->part].sheet != m->weak_sheet) return true;
    return !has_insertion(analysis, m->part, m->target_sheet);
  }
  if (const auto* m = std::get_if<seq::AlignCut>(&move)) {
    if (m->part == m->partner || m->part >= n || m->partner >= n) return true;
    // Without the matching directive the move still changes the state, whatever the order. With
    // it, the move is idle only if the partner stands directly before the part.
    if (!adjacent_directive(state, m->part, m->partner, static_cast<Side>(2 * static_cast<int>(m->axis) + 1)))
      return false;
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (state.order[i] == m->partner && state.order[i + 1] == m->part) return true;
    return false;
  }
  // The block's two parts and the part it goes before must be three different ones.
  if (const auto* m = std::get_if<seq::RelocateContactBlock>(&move))
    return m->anchor == m->partner || m->anchor == m->before_part || m->partner == m->before_part;
  if (const auto* m = std::get_if<seq::EjectionChain>(&move))
    return m->first == m->second || !has_insertion(analysis, m->first, m->target_sheet);
  // Kinds not tested above, such as Relocate and ToggleRotation, pass unscreened.
  return false;
}

std::uint64_t move_text_hash(const SequenceMove& move) {
  return fnv1a_bytes(kFnvOffsetBasis, format_sequence_move(move));
}

}  // namespace

GuidedSelection select_guided_moves(const LayoutState& state, const LayoutAnalysis& analysis,
                                    std::vector<MoveCandidate> candidates, std::size_t limit) {
  GuidedSelection result;
  struct Ranked {
    MoveCandidate candidate;
    std::uint64_t hash = 0;
  };
  std::vector<Ranked> kept;
  for (MoveCandidate& c : candidates) {
    ++result.examined;
    // Compares with every earlier candidate, including rejected ones, so the first of several
    // equal moves is the one considered, along with its priority and class.
    const bool repeated =
        std::any_of(candidates.data(), &c, [&](const MoveCandidate& earlier) { return earlier.move == c.move; });
    if (repeated || screened_out(state, analysis, c.move)) {
      ++result.rejected;
      continue;
    }
    const std::uint64_t hash = move_text_hash(c.move);
    // The candidate is copied, not moved, because later iterations still compare their moves with
    // this one.
    kept.push_back(Ranked{c, hash});
  }
  // Equal priorities are ordered by the hash of the move's text, and equal hashes keep their input
  // order.
  std::stable_sort(kept.begin(), kept.end(), [](const Ranked& x, const Ranked& y) {
    if (x.candidate.priority != y.candidate.priority) return x.candidate.priority > y.candidate.priority;
    return x.hash < y.hash;
  });

  std::vector<bool> taken(kept.size(), false);
  // A class is one byte, so 256 counters cover every possible index.
  std::array<std::size_t, 256> per_class{};
  const auto take = [&](std::size_t i) {
    taken[i] = true;
    ++per_class[move_class_of(kept[i].candidate)];
    result.selected.push_back(kept[i].candidate);
  };
  // One per class, visiting the classes 1, 0, 2, 3, 4, 5, 6.
  for (std::uint8_t cls : {1, 0, 2, 3, 4, 5, 6}) {
    if (result.selected.size() >= limit) break;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // The list is sorted, so the first entry of a class is its best one and the search stops
      // there.
      if (move_class_of(kept[i].candidate) != cls) continue;
      if (!taken[i]) take(i);
      break;
    }
  }
  // With a limit of 12, classes 0 and 1 may hold four moves each, 4 to 6 one each and the others
  // three. The first pass counts towards these quotas, so a class of quota one gains nothing more
  // below.
  const auto quota = [&](std::uint8_t cls) -> std::size_t {
    switch (cls) {
      case 4:
      case 5:
      case 6: return 1;
      case 0:
      case 1: return std::max<std::size_t>(limit / 3, 2);
      default: return limit / 4;
    }
  };
  // Fills up in priority order behind the first picks, so the result as a whole is not sorted by
  // priority. It can stay under the limit when the quotas run out.
  for (std::size_t i = 0; i < kept.size() && result.selected.size() < limit; ++i) {
    const std::uint8_t cls = move_class_of(kept[i].candidate);
    if (!taken[i] && per_class[cls] < quota(cls)) take(i);
  }
  return result;
}

}  // namespace nesting::rect_refined

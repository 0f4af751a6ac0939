// The skyline beam construction, pattern construction, whole and suffix
// rebuilds, and the fill request fingerprint.
#include "layout/construction.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "nesting_common/checked.hpp"
#include "layout/evaluation.hpp"
#include "layout/geometry.hpp"
#include "layout/hashing.hpp"

namespace nesting::rect_refined {
namespace {

// One placement of a partial construction, linked to the one made before it.
struct PlacementLink {
  Placement placement;
  // Index into the sheets that result_of creates.
  std::uint64_t sheet = 0;
  // Children of one node share this tail, so extending a construction adds one link instead of
  // copying every placement. The links are const because several nodes may read them.
  std::shared_ptr<const PlacementLink> previous;
};

// A partial construction at one level of the beam. Sheets before `sheet_index` are closed, and the
// skyline, `filled` and `floor` describe the current sheet alone.
struct BeamNode {
  // Area under the current sheet's skyline, including gaps that parts have covered over.
  u128 filled = 0;
  // Area of the closed sheets, counted whole: `sheet_index` times S.
  u128 base = 0;
  // Padded area (kerf included) of the parts placed on all sheets so far.
  u128 placed = 0;
  std::uint64_t sheet_index = 0;
  // The highest support a part has rested on in the current sheet. The score treats everything
  // below it as used.
  std::uint64_t floor = 0;
  double weighted = 0.0;
  std::shared_ptr<const PlacementLink> placements;
  // Copies placed per part type. The count is also the index of the type's next free instance id.
  std::vector<std::uint32_t> counts;
  std::vector<SkylineSegment> skyline;
};

// A scored move that has not been carried out. It holds no skyline and no counts, so the many
// candidates stay cheap and only those that select looks at become nodes.
struct BeamCandidate {
  u128 filled = 0;
  // Index into the beam being expanded, so it means nothing once that beam is replaced.
  std::size_t parent = 0;
  std::size_t type = 0;
  // Skyline height the part rests on, measured along the axis. `position` is its start across the
  // axis, and both are without margins.
  std::uint64_t support = 0;
  std::uint64_t position = 0;
  std::uint64_t along = 0;
  std::uint64_t across = 0;
  double score = 0.0;
  double weighted = 0.0;
  std::uint64_t floor = 0;
  u128 placed = 0;
  std::uint64_t width = 0;   // oriented part sides, without kerf
  std::uint64_t height = 0;
  std::uint8_t rotated = 0;
  std::uint8_t new_sheet = 0;
};

// Gives 0 for an empty skyline.
std::uint64_t highest(const std::vector<SkylineSegment>& skyline) {
  std::uint64_t h = 0;
  for (const SkylineSegment& s : skyline) h = std::max(h, s.height);
  return h;
}

// The height of the skyline at cross coordinate c (0 outside).
std::uint64_t height_at(const std::vector<SkylineSegment>& skyline, std::uint64_t c) {
  // Segments are half-open, so a coordinate shared by two neighbours belongs to the one that
  // starts there.
  for (const SkylineSegment& s : skyline)
    if (s.start <= c && c < s.end) return s.height;
  return 0;
}

// True when `kept` is nowhere above `child`.
bool nowhere_above(const std::vector<SkylineSegment>& kept, const std::vector<SkylineSegment>& child) {
  // Both skylines are step functions that change height only where a segment starts, so comparing
  // them at the starts of both covers every coordinate between.
  std::vector<std::uint64_t> points;
  for (const SkylineSegment& s : kept) points.push_back(s.start);
  for (const SkylineSegment& s : child) points.push_back(s.start);
  for (std::uint64_t c : points)
    if (height_at(kept, c) > height_at(child, c)) return false;
  return true;
}

// The grain direction a part has after a quarter turn. A value without a direction stays as it is.
GrainDirection swapped(GrainDirection g) {
  if (g == GrainDirection::AlongWidth) return GrainDirection::AlongHeight;
  if (g == GrainDirection::AlongHeight) return GrainDirection::AlongWidth;
  return g;
}

// The index serves both as the sheet's number and as its stock instance, which fits constructions
// that draw every sheet from one stock type.
SheetLayout empty_sheet(const StockSheetType& stock, std::uint64_t index) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id = stock.id;
  s.material_id = stock.material_id;
  s.source_remnant_id = stock.source_remnant_id;
  s.width = stock.width;
  s.height = stock.height;
  return s;
}

bool should_stop(const LayoutProblem& problem, const StepBound& bound) { return step_should_stop(problem, bound); }

// Fewest sheets wins, then the lowest peak on the last sheet. On a full tie the earlier node
// stays, and an empty beam gives null.
const BeamNode* pick_best(const std::vector<BeamNode>& beam) {
  const BeamNode* best = nullptr;
  for (const BeamNode& n : beam) {
    if (best == nullptr || n.sheet_index < best->sheet_index ||
        (n.sheet_index == best->sheet_index && highest(n.skyline) < highest(best->skyline)))
      best = &n;
  }
  return best;
}

}  // namespace

// Returns the skyline with the span from x to x + width set to `height`. With one segment 0..10 at
// height 0, x = 2, width = 3 and height = 4, the result is 0..2 at 0, 2..5 at 4 and 5..10 at 0. A
// span that reaches past the segments adds nothing there.
std::vector<SkylineSegment> clip_free_rectangles_to_strip(const std::vector<SkylineSegment>& skyline, std::uint64_t x,
                                                          std::uint64_t width, std::uint64_t height) {
  const std::uint64_t end = saturating_add(x, width);
  std::vector<SkylineSegment> out;
  const auto push = [&](SkylineSegment s) {
    // Each segment is cut into the parts before, inside and after the span. A part that does not
    // exist comes out with start >= end and is dropped here.
    if (s.start >= s.end) return;
    // Neighbours of equal height are merged so that one shape has one segment list. The duplicate
    // test compares these lists, and add_positions tries one position per segment, so split
    // segments would cost extra work.
    if (!out.empty() && out.back().end == s.start && out.back().height == s.height) {
      out.back().end = s.end;
    } else {
      out.push_back(s);
    }
  };
  // The order before, inside, after keeps the output sorted by start, which the merge with the
  // last segment relies on.
  for (const SkylineSegment& s : skyline) {
    push({s.start, std::min(s.end, x), s.height});
    push({std::max(s.start, x), std::min(s.end, end), height});
    push({std::max(s.start, end), s.end, s.height});
  }
  return out;
}

std::optional<CandidateLayout> build_physical_geometry_checked(const NestingProjectWire& project,
                                                               ConstructionResult result) {
  // Only the sheets go on; the counts of the construction are dropped here.
  return build_physical_geometry(project, std::move(result.sheets));
}

// Turns each type's pair of sum and number into a mean, held between 1 and 8. A sum of 6.0 over 3
// placements gives 2.0, and a mean of 10 gives 8. A type that was never placed keeps the neutral
// weight 1.
std::vector<double> part_weights_by_id(const std::vector<PartType>& part_types,
                                       const std::unordered_map<std::string, std::pair<double, std::uint64_t>>& by_id) {
  std::vector<double> weights(part_types.size(), 1.0);
  for (std::size_t i = 0; i < part_types.size(); ++i) {
    auto it = by_id.find(part_types[i].id);
    if (it == by_id.end()) continue;
    const double mean = it->second.first / static_cast<double>(std::max<std::uint64_t>(it->second.second, 1));
    weights[i] = std::clamp(mean, 1.0, 8.0);
  }
  return weights;
}

// Weighs a type by how badly its sheets are filled. A 100 x 100 sheet holding 5000 of part area
// gives each of its placements the ratio 2.0, so types on poorly used sheets count for more in the
// next construction.
std::vector<double> part_type_weights(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets) {
  std::unordered_map<std::string, std::pair<double, std::uint64_t>> by_id;
  for (const SheetLayout& sheet : sheets) {
    u128 used = 0;
    for (const Placement& p : sheet.placements) used += static_cast<u128>(p.width) * p.height;
    // The lower bound of 1 avoids a division by zero on an empty sheet, whose ratio is then added
    // to no type.
    const double ratio = static_cast<double>(static_cast<u128>(sheet.width) * sheet.height) /
                         static_cast<double>(std::max<u128>(used, 1));
    for (const Placement& p : sheet.placements) {
      auto& entry = by_id[p.part_type_id];
      entry.first += ratio;
      entry.second += 1;
    }
  }
  return part_weights_by_id(project.parts, by_id);
}

namespace {

// The strips of a skyline beam on the first stock type: L the usable length
// along the axis and C across it (kerf added), S one sheet's area of them,
// the capacity of the target sheets, and what the parts ask for: their
// padded area and their number.
struct BeamFrame {
  std::uint64_t L = 0;
  std::uint64_t C = 0;
  u128 S = 0;
  u128 capacity = 0;
  u128 required = 0;
  std::uint64_t total = 0;
};

// None when a size overflows or the margins leave no usable area.
std::optional<BeamFrame> beam_frame(const NestingProjectWire& project, std::uint64_t target_sheets,
                                    std::uint8_t axis) {
  // Needs a non-empty stock list, which construct_skyline_beam checks before calling.
  const StockSheetType& stock = project.stock.front();
  const std::uint64_t kerf = project.kerf;
  const auto mw = checked_add(stock.margins.left, stock.margins.right);
  const auto mh = checked_add(stock.margins.top, stock.margins.bottom);
  // Besides refusing oversized margins, this keeps the unsigned subtractions below from wrapping.
  if (!mw || !mh || *mw > stock.width || *mh > stock.height) return std::nullopt;
  // Every part is padded by one kerf on its far side, but the last part in a row needs none at the
  // edge, so the sheet gets one kerf extra. With 100 usable and kerf 4, two parts of 48 take 52 +
  // 52 = 104, exactly 100 + 4.
  const auto uw = checked_add(stock.width - *mw, kerf);
  const auto uh = checked_add(stock.height - *mh, kerf);
  if (!uw || !uh) return std::nullopt;
  BeamFrame frame;
  // Axis 0 builds up along the sheet width with the skyline across its height; axis 1 does the
  // reverse.
  frame.L = axis == 0 ? *uw : *uh;
  frame.C = axis == 0 ? *uh : *uw;
  frame.S = static_cast<u128>(frame.L) * frame.C;
  // Products and sums are checked because a wrapped capacity or requirement would make the area
  // tests accept or refuse the wrong constructions.
  const auto capacity = checked_mul_u128(target_sheets, frame.S);
  if (!capacity) return std::nullopt;
  frame.capacity = *capacity;
  for (const PartType& t : project.parts) {
    const auto w = checked_add(t.width, kerf);
    const auto h = checked_add(t.height, kerf);
    if (!w || !h) return std::nullopt;
    const auto a = checked_mul_u128(static_cast<u128>(*w) * *h, t.quantity);
    if (!a) return std::nullopt;
    const auto sum = checked_add_u128(frame.required, *a);
    if (!sum) return std::nullopt;
    frame.required = *sum;
    frame.total += t.quantity;
  }
  return frame;
}

// Candidates best first: by score, ties by new sheet, type, support,
// position and turn.
void rank_candidates(std::vector<BeamCandidate>& candidates) {
  // The parent is not among the keys, so the stable sort decides the last ties: candidates of an
  // earlier beam node stay first, which keeps the result repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [](const BeamCandidate& a, const BeamCandidate& b) {
    if (a.score != b.score) return a.score < b.score;
    return std::tie(a.new_sheet, a.type, a.support, a.position, a.rotated) <
           std::tie(b.new_sheet, b.type, b.support, b.position, b.rotated);
  });
}

// The steps of one skyline beam construction: the candidates of a beam's
// nodes (each node, on its sheet or a new one, each part type with copies
// left, each allowed turn, each skyline position), the next beam from the
// best of them, and the result of the node chosen. A step that returns
// false stops the construction without a result.
class SkylineBeam {
 public:
  // The frame, weights, bound, project and problem are kept by reference, so they must outlive the
  // search object.
  SkylineBeam(const NestingProjectWire& project, const BeamFrame& frame, std::uint64_t target_sheets,
              std::uint8_t axis, int score_mode, const std::vector<double>& weights, const StepBound& bound,
              const LayoutProblem& problem, bool require_complete)
      : project_(project),
        stock_(project.stock.front()),
        frame_(frame),
        target_sheets_(target_sheets),
        axis_(axis),
        score_mode_(score_mode),
        weights_(weights),
        bound_(bound),
        problem_(problem),
        require_complete_(require_complete),
        ids_(project.parts.size()),
        fresh_{{0, frame.C, 0}} {
    // Instance ids per part type in expansion order.
    const auto& types = project.parts;
    // Copy k sits at index k - 1, so the number of copies a node has placed is the index of its
    // next id.
    for (std::size_t t = 0; t < types.size(); ++t)
      for (std::uint32_t k = 1; k <= types[t].quantity; ++k) ids_[t].push_back(types[t].id + "#" + std::to_string(k));
  }

  // Sheet 0 is already open and empty here, with every area at zero.
  BeamNode root() const {
    BeamNode root;
    root.counts.assign(project_.parts.size(), 0);
    root.skyline = fresh_;
    return root;
  }

  // The candidates of every node of the beam, in order.
  bool expand(const std::vector<BeamNode>& beam, std::uint64_t iteration,
              std::vector<BeamCandidate>& candidates) const {
    for (std::size_t ni = 0; ni < beam.size(); ++ni) {
      const BeamNode& node = beam[ni];
      for (std::uint8_t new_sheet : {std::uint8_t{0}, std::uint8_t{1}}) {
        // In the first round the open sheet is still empty, so a new one would only waste it.
        // Later rounds open one while the index stays below the target; with a target of 1 that
        // never happens.
        if (new_sheet == 1 && (iteration == 0 || node.sheet_index + 1 >= target_sheets_)) continue;
        if (!expand_on_sheet(node, ni, new_sheet, candidates)) return false;
      }
    }
    return true;
  }

  // The next beam: the children of the best candidates, at most `width`,
  // none a duplicate of one kept before it; best_partial follows the child
  // of most weighted area.
  bool select(const std::vector<BeamNode>& beam, const std::vector<BeamCandidate>& candidates, std::size_t width,
              std::vector<BeamNode>& next, BeamNode& best_partial) const {
    // Expects ranked candidates: the beam fills in order, so a kept node never has a worse score
    // than one kept after it.
    for (const BeamCandidate& c : candidates) {
      if (next.size() >= width) break;
      bound_.spend(next.size() + 1);  // the child and its comparisons with the nodes kept
      const BeamNode& parent = beam[c.parent];
      // Keeps the id lookup in add_placement within range.
      if (parent.counts[c.type] >= ids_[c.type].size()) return false;
      BeamNode child = child_of(parent, c);
      // With equal sheet and counts, a kept skyline that is nowhere higher leaves at least as much
      // room as the child's. The child adds nothing to the search, and dropping it leaves its
      // place in the beam to a different construction.
      const bool duplicate = std::any_of(next.begin(), next.end(), [&](const BeamNode& k) {
        return k.sheet_index == child.sheet_index && k.counts == child.counts &&
               (k.skyline == child.skyline || nowhere_above(k.skyline, child.skyline));
      });
      if (duplicate) continue;
      add_placement(parent, c, child);
      // Runs over all rounds, not just this one. The strict comparison keeps the earliest of
      // equals, and the copy is taken before the child is moved away.
      if (child.weighted > best_partial.weighted) best_partial = child;
      next.push_back(std::move(child));
    }
    return true;
  }

  // The sheets of the node's placements, in the order they were made.
  ConstructionResult result_of(const BeamNode& chosen) const {
    ConstructionResult result;
    // Creates every sheet up to the current one, so even a root without placements yields one
    // empty sheet.
    for (std::uint64_t i = 0; i <= chosen.sheet_index; ++i) result.sheets.push_back(empty_sheet(stock_, i));
    std::vector<const PlacementLink*> links;
    // The chain runs from the newest placement to the oldest, so it is collected first and then
    // walked backwards.
    for (const PlacementLink* l = chosen.placements.get(); l != nullptr; l = l->previous.get()) links.push_back(l);
    for (auto it = links.rbegin(); it != links.rend(); ++it)
      result.sheets[(*it)->sheet].placements.push_back((*it)->placement);
    result.counts = chosen.counts;
    return result;
  }

 private:
  // The node's candidates on its own sheet (new_sheet 0) or on the next one.
  bool expand_on_sheet(const BeamNode& node, std::size_t ni, std::uint8_t new_sheet,
                       std::vector<BeamCandidate>& candidates) const {
    // A new sheet is measured against an untouched skyline, while the parent's own skyline stays
    // as it is.
    const std::vector<SkylineSegment>& skyline = new_sheet == 0 ? node.skyline : fresh_;
    u128 base = node.base;
    if (new_sheet == 1) {
      // Opening a sheet closes the current one and charges its full area. Leaving sheet 0 with S =
      // 1000 sets the base to 1000 however little was placed on it.
      const auto b = checked_mul_u128(static_cast<u128>(node.sheet_index) + 1, frame_.S);
      if (!b) return false;
      base = *b;
    }
    const auto& types = project_.parts;
    for (std::size_t t = 0; t < types.size(); ++t) {
      const PartType& type = types[t];
      if (node.counts[t] >= type.quantity) continue;
      // A part without a material fits any stock; one with a material needs stock that names the
      // same one.
      if (type.material_id && (!stock_.material_id || *stock_.material_id != *type.material_id)) continue;
      if (should_stop(problem_, bound_)) return false;
      const bool part_grain = type.grain_direction != GrainDirection::None;
      const bool stock_grain = stock_.grain_direction != GrainDirection::None;
      for (std::uint8_t rotated : {std::uint8_t{0}, std::uint8_t{1}}) {
        // Grain restricts the turn only when both the part and the stock have a direction.
        if (rotated == 0 && part_grain && stock_grain && type.grain_direction != stock_.grain_direction) continue;
        // A square part is not tried turned, since that would repeat the same shape.
        if (rotated == 1 && (!type.rotation_allowed || type.width == type.height ||
                             (part_grain && stock_grain && stock_.grain_direction != swapped(type.grain_direction))))
          continue;
        const std::uint64_t w = rotated ? type.height : type.width;
        const std::uint64_t h = rotated ? type.width : type.height;
        const auto along = checked_add(axis_ == 0 ? w : h, project_.kerf);
        const auto across = checked_add(axis_ == 0 ? h : w, project_.kerf);
        if (!along || !across) return false;
        // A part too large in this turn is skipped and the other turn may still fit, whereas an
        // overflow above ends the whole construction.
        if (*along > frame_.L || *across > frame_.C) continue;
        // The values follow the field order of BeamCandidate, so that order must not change
        // without this line. The zeros are measures that add_positions fills in for each position.
        const BeamCandidate shape{0, ni, t, 0, 0, *along, *across, 0.0, 0.0, 0, 0, w, h, rotated, new_sheet};
        if (!add_positions(node, skyline, base, shape, candidates)) return false;
      }
    }
    return true;
  }

  // One candidate per skyline position that takes the oriented part
  // (`shape` gives its parent, type, sizes, turn and sheet), scored by the
  // envelope over the placed (or weighted) area.
  bool add_positions(const BeamNode& node, const std::vector<SkylineSegment>& skyline, u128 base,
                     const BeamCandidate& shape, std::vector<BeamCandidate>& candidates) const {
    const std::uint64_t along = shape.along;
    const std::uint64_t across = shape.across;
    const bool new_sheet = shape.new_sheet != 0;
    for (const SkylineSegment& at : skyline) {
      // A position scored spends one unit per skyline segment (its
      // support and its envelope read them all); a used-up count
      // stops the construction like the other stop conditions.
      if (bound_.used_up()) return false;
      bound_.spend(skyline.size());
      // Parts are tried only with their near edge at the start of a segment.
      const std::uint64_t p = at.start;
      const auto end = checked_add(p, across);
      if (!end) return false;
      if (*end > frame_.C) continue;
      // The part rests on the highest segment under its span. The strict comparisons leave out
      // neighbours that only touch its ends.
      std::uint64_t support = 0;
      for (const SkylineSegment& s : skyline)
        if (s.start < *end && s.end > p) support = std::max(support, s.height);
      const auto top = checked_add(support, along);
      if (!top) return false;
      if (*top > frame_.L) continue;
      // The floor never drops within a sheet and starts over on a new one.
      const std::uint64_t floor = !new_sheet ? std::max(node.floor, support) : support;
      u128 filled = !new_sheet ? node.filled : 0;
      u128 envelope = base;
      for (const SkylineSegment& s : skyline) {
        const std::uint64_t lo = std::max(p, s.start);
        const std::uint64_t hi = std::min(*end, s.end);
        const u128 overlap = hi > lo ? hi - lo : 0;
        // Adds everything between the old skyline and the part's top, gaps included. Take segments
        // 0..4 at height 0 and 4..10 at 3, and a part 6 across and 2 along at 0: it rests at 3
        // with its top at 5, and `filled` grows by 5 x 4 + 2 x 2 = 24 although the part covers 12.
        if (*top > s.height) filled += static_cast<u128>(*top - s.height) * overlap;
        // The envelope counts all space below the floor as used. In the same example the floor is
        // 3, so the envelope is 30 for the ten units below it plus 2 x 6 above, 42 in all. This
        // makes a position that raises the floor expensive.
        const std::uint64_t level = std::max(s.height, floor);
        envelope += static_cast<u128>(level) * (s.end - s.start);
        if (*top > level) envelope += static_cast<u128>(*top - level) * overlap;
      }
      const u128 piece = static_cast<u128>(along) * across;
      const u128 placed = node.placed + piece;
      if (require_complete_) {
        // Area under the skyline or on a closed sheet that no part covers can't be won back. If it
        // no longer fits beside the area of all parts, no completion exists: with capacity 100 and
        // 90 required, a loss of 12 drops the candidate.
        const u128 used = base + filled;
        const u128 lost = used > placed ? used - placed : 0;
        if (lost + frame_.required > frame_.capacity) continue;
      }
      const double weighted = weights_[shape.type] * static_cast<double>(piece) + node.weighted;
      // Lower is better. An envelope of 42 over a placed area of 30 scores 1.4 in mode 0. Other
      // modes divide by the weighted area, so parts with a high weight are drawn in earlier. The
      // lower bound of 1 avoids a division by zero.
      const double score = score_mode_ == 0
                               ? static_cast<double>(envelope) / static_cast<double>(std::max<u128>(placed, 1))
                               : static_cast<double>(envelope) / std::max(weighted, 1.0);
      BeamCandidate& c = candidates.emplace_back(shape);
      c.filled = filled;
      c.support = support;
      c.position = p;
      c.score = score;
      c.weighted = weighted;
      c.floor = floor;
      c.placed = placed;
    }
    return true;
  }

  // The candidate's node without its placement: counts, sheet and skyline.
  BeamNode child_of(const BeamNode& parent, const BeamCandidate& c) const {
    // Holds just what the duplicate test in select reads, so a rejected child costs no placement
    // or link.
    BeamNode child;
    child.counts = parent.counts;
    child.counts[c.type] += 1;
    child.sheet_index = parent.sheet_index + c.new_sheet;
    const auto top = checked_add(c.support, c.along);
    // The same sum already passed its check in add_positions, so the fallback of 0 is not reached.
    child.skyline = clip_free_rectangles_to_strip(c.new_sheet == 0 ? parent.skyline : fresh_, c.position, c.across,
                                                  top.value_or(0));
    return child;
  }

  // The candidate's placement and measures, linked to the parent's.
  void add_placement(const BeamNode& parent, const BeamCandidate& c, BeamNode& child) const {
    const PartType& type = project_.parts[c.type];
    Placement placement;
    // Uses the parent's count, because the child's is already one higher. The first copy takes
    // index 0, the id ending in "#1".
    placement.part_instance_id = ids_[c.type][parent.counts[c.type]];
    placement.part_type_id = type.id;
    placement.label = type.label;
    placement.order_id = type.order_id;
    // Turns axis coordinates into sheet coordinates and adds the margins. Support 30 and position
    // 10 with margins of 5 give (35, 15) on axis 0 and (15, 35) on axis 1.
    placement.x = saturating_add(axis_ == 0 ? c.support : c.position, stock_.margins.left);
    placement.y = saturating_add(axis_ == 0 ? c.position : c.support, stock_.margins.top);
    // The sides are stored without kerf; the padding only shows in the distance to the next part.
    placement.width = c.width;
    placement.height = c.height;
    placement.rotated = c.rotated != 0;
    child.filled = c.filled;
    child.base = c.new_sheet == 0 ? parent.base : static_cast<u128>(child.sheet_index) * frame_.S;
    child.placed = c.placed;
    child.floor = c.floor;
    child.weighted = c.weighted;
    child.placements = std::make_shared<const PlacementLink>(
        PlacementLink{std::move(placement), child.sheet_index, parent.placements});
  }

  const NestingProjectWire& project_;
  const StockSheetType& stock_;
  const BeamFrame& frame_;
  const std::uint64_t target_sheets_;
  const std::uint8_t axis_;
  const int score_mode_;
  const std::vector<double>& weights_;
  const StepBound& bound_;
  const LayoutProblem& problem_;
  const bool require_complete_;
  std::vector<std::vector<std::string>> ids_;
  // The skyline of an untouched sheet: one segment over the full cross length at height 0.
  const std::vector<SkylineSegment> fresh_;
};

}  // namespace

// Runs one round per part, and each round adds exactly one part to every node. With
// `require_complete` the result holds all parts or is none; without it, the result is the partial
// construction of most weighted area, which may leave parts out.
std::optional<ConstructionResult> construct_skyline_beam(const NestingProjectWire& project, std::uint64_t target_sheets,
                                                         std::size_t beam_width, std::uint8_t axis, int score_mode,
                                                         const std::vector<double>& weights,
                                                         const StepBound& bound,
                                                         const LayoutProblem& problem, bool require_complete) {
  if (project.stock.empty() || axis > 1) return std::nullopt;
  const std::optional<BeamFrame> frame = beam_frame(project, target_sheets, axis);
  if (!frame) return std::nullopt;
  // A plain area test that saves a search which could not succeed.
  if (require_complete && frame->required > frame->capacity) return std::nullopt;

  const SkylineBeam search(project, *frame, target_sheets, axis, score_mode, weights, bound, problem,
                           require_complete);
  const BeamNode root = search.root();
  std::vector<BeamNode> beam{root};
  BeamNode best_partial = root;
  const std::size_t W = std::max<std::size_t>(beam_width, 1);
  for (std::uint64_t iteration = 0; iteration < frame->total; ++iteration) {
    if (should_stop(problem, bound)) return std::nullopt;
    std::vector<BeamCandidate> candidates;
    if (!search.expand(beam, iteration, candidates)) return std::nullopt;
    rank_candidates(candidates);
    std::vector<BeamNode> next;
    if (!search.select(beam, candidates, W, next, best_partial)) return std::nullopt;
    // No node could take another part. That fails a complete construction, while a partial one
    // ends here with the best seen so far.
    if (next.empty()) {
      if (require_complete) return std::nullopt;
      beam.clear();
      break;
    }
    beam = std::move(next);
  }
  // After the last round every node in the beam holds all parts, so they differ in sheets and peak
  // height only.
  const BeamNode* chosen = require_complete ? pick_best(beam) : &best_partial;
  if (chosen == nullptr) return std::nullopt;
  return search.result_of(*chosen);
}

// Fills one sheet from the parts left, repeats that sheet as often as the parts allow, and starts
// again with the rest. Gives none if parts remain once the target number of sheets is reached.
std::optional<CandidateLayout> construct_by_patterns(const NestingProjectWire& project, std::uint64_t target_sheets,
                                                     std::size_t beam_width, std::uint8_t axis,
                                                     const std::vector<double>& weights,
                                                     const StepBound& bound,
                                                     const LayoutProblem& problem) {
  // Quantities go down in this copy, but no type is removed, so its indices keep matching
  // `project.parts` and the weights.
  NestingProjectWire remaining = project;
  std::vector<std::vector<std::string>> ids(project.parts.size());
  for (std::size_t t = 0; t < project.parts.size(); ++t)
    for (std::uint32_t k = 1; k <= project.parts[t].quantity; ++k)
      ids[t].push_back(project.parts[t].id + "#" + std::to_string(k));
  std::vector<std::size_t> next_id(project.parts.size(), 0);
  const auto type_index = [&](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t t = 0; t < project.parts.size(); ++t)
      if (project.parts[t].id == id) return t;
    return std::nullopt;
  };
  std::vector<SheetLayout> sheets;
  while (true) {
    // Tested before the sheet limit, so a layout that uses exactly the target number of sheets is
    // accepted.
    if (std::all_of(remaining.parts.begin(), remaining.parts.end(), [](const PartType& t) { return t.quantity == 0; }))
      return build_physical_geometry(project, std::move(sheets));
    if (should_stop(problem, bound) || sheets.size() >= target_sheets) return std::nullopt;
    // One sheet, scored by weighted area and allowed to be partial, since a single pattern rarely
    // has to hold everything.
    auto pattern =
        construct_skyline_beam(remaining, 1, beam_width, axis, 1, weights, bound, problem, false);
    if (!pattern || pattern->sheets.empty()) return std::nullopt;
    std::uint64_t m = 0;
    bool any = false;
    for (std::size_t t = 0; t < remaining.parts.size(); ++t) {
      if (pattern->counts[t] == 0) continue;
      // The scarcest type sets the number of repeats. With 10 and 7 copies left and a pattern of 3
      // and 2, both allow 3, so three sheets use 9 and 6 and leave one of each.
      const std::uint64_t times = remaining.parts[t].quantity / pattern->counts[t];
      m = any ? std::min(m, times) : times;
      any = true;
    }
    // `any` stays false when the pattern placed nothing; going on would then loop without
    // progress.
    if (!any || m == 0 || sheets.size() + m > target_sheets) return std::nullopt;
    for (std::uint64_t r = 0; r < m; ++r) {
      SheetLayout sheet = pattern->sheets.front();
      sheet.sheet_index = sheets.size();
      sheet.stock_instance_index = static_cast<std::uint32_t>(sheets.size());
      for (Placement& p : sheet.placements) {
        const auto t = type_index(p.part_type_id);
        if (!t || next_id[*t] >= ids[*t].size() || remaining.parts[*t].quantity == 0) return std::nullopt;
        // Each pattern numbers its copies from 1 again, so its ids are replaced by the next unused
        // ones of the whole project.
        p.part_instance_id = ids[*t][next_id[*t]++];
        remaining.parts[*t].quantity -= 1;
      }
      sheets.push_back(std::move(sheet));
    }
  }
}

// Works for a single stock type without guillotine cuts, an axis of 0 or 1 and a non-zero beam
// width; other input gives none.
std::optional<CandidateLayout> rebuild_layout(const LayoutProblem& problem, const NestingProjectWire& project,
                                              const std::vector<SheetLayout>& sheets, const ConstructionChoice& choice,
                                              const StepBound& bound) {
  if (project.stock.size() != 1 || project.machine.require_guillotine || sheets.empty() || choice.axis >= 2 ||
      choice.beam_width == 0 || should_stop(problem, bound))
    return std::nullopt;
  // When reducing, a layout of one sheet leaves a target of 0 and is refused.
  const std::uint64_t target = sheets.size() - (choice.reduce_sheets ? 1 : 0);
  if (target == 0) return std::nullopt;
  // The weights come from the layout being replaced, so its badly filled sheets steer the pattern
  // search.
  const std::vector<double> weights = part_type_weights(project, sheets);
  // The beam width is capped at 64, which bounds the nodes kept in each round.
  const std::size_t width = static_cast<std::size_t>(std::min<std::uint64_t>(choice.beam_width, 64));
  if (choice.patterns) return construct_by_patterns(project, target, width, choice.axis, weights, bound, problem);
  // Mode 0 scores by plain area, and the last argument demands that every part is placed.
  auto built = construct_skyline_beam(project, target, width, choice.axis, 0, weights, bound, problem, true);
  if (!built) return std::nullopt;
  return build_physical_geometry_checked(project, std::move(*built));
}

// Rebuilds the last sheets as a small project of their own and puts the result behind the
// untouched earlier sheets.
std::optional<CandidateLayout> rebuild_suffix(const LayoutProblem& problem, const CandidateLayout& layout,
                                              std::uint64_t suffix, const ConstructionChoice& choice,
                                              const StepBound& bound) {
  const NestingProjectWire& project = problem.project();
  if (project.machine.require_guillotine || layout.sheets.empty() || should_stop(problem, bound))
    return std::nullopt;
  const auto& sheets = layout.sheets;
  const std::string& stock_id = sheets.back().stock_type_id;
  std::uint64_t run = 0;
  // Counts the sheets at the end that share the last one's stock type, since rebuild_layout takes
  // only one type. For stock types A A B B B and a suffix of 5, the run is 3, so n is 3 and
  // `first` is 2.
  for (auto it = sheets.rbegin(); it != sheets.rend() && it->stock_type_id == stock_id; ++it) ++run;
  const std::uint64_t n = std::min(suffix, run);
  auto stock = std::find_if(project.stock.begin(), project.stock.end(),
                            [&](const StockSheetType& s) { return s.id == stock_id; });
  // The second test keeps the cast of n to the 32-bit stock quantity exact.
  if (stock == project.stock.end() || n > 0xFFFFFFFFu) return std::nullopt;
  const std::size_t first = sheets.size() - n;

  // The sub-project of the suffix: its stock type n times, its part types with their counts there.
  NestingProjectWire sub = project;
  sub.stock = {*stock};
  sub.stock.front().available_quantity = static_cast<std::uint32_t>(n);
  std::map<std::string, std::uint32_t> count;
  for (std::size_t s = first; s < sheets.size(); ++s)
    for (const Placement& p : sheets[s].placements) ++count[p.part_type_id];
  sub.parts.clear();
  for (const PartType& t : project.parts) {
    auto it = count.find(t.id);
    // Types with no placement on the suffix are left out, so the rebuild asks only for the parts
    // it has to put back.
    if (it == count.end()) continue;
    PartType copy = t;
    copy.quantity = it->second;
    sub.parts.push_back(copy);
    count.erase(it);  // a repeated part type id takes all its placements once
  }
  // The k-th placement of a type on the suffix is the sub-project's instance "{type}#k".
  std::map<std::string, std::string> to_sub;
  std::map<std::string, std::string> to_layout;
  std::map<std::string, std::uint32_t> seen;
  std::vector<SheetLayout> copies(sheets.begin() + static_cast<std::ptrdiff_t>(first), sheets.end());
  for (std::size_t s = 0; s < copies.size(); ++s) {
    // The copied sheets are numbered from 0, as the sub-project knows nothing of the sheets before
    // them.
    copies[s].sheet_index = s;
    copies[s].stock_instance_index = static_cast<std::uint32_t>(s);
    for (Placement& p : copies[s].placements) {
      const std::string sub_id = p.part_type_id + "#" + std::to_string(++seen[p.part_type_id]);
      // Remembers which real instance each temporary id stands for, so the rebuilt placements can
      // be given their original ids.
      to_layout[sub_id] = p.part_instance_id;
      p.part_instance_id = sub_id;
    }
  }
  auto sub_layout = build_physical_geometry(sub, std::move(copies));
  if (!sub_layout) return std::nullopt;
  // A requested sheet reduction applies to the suffix alone: n sheets must then fit on n - 1.
  auto rebuilt = rebuild_layout(problem, sub, sub_layout->sheets, choice, bound);
  if (!rebuilt) return std::nullopt;
  std::vector<SheetLayout> result(sheets.begin(), sheets.begin() + static_cast<std::ptrdiff_t>(first));
  for (SheetLayout sheet : rebuilt->sheets) {
    for (Placement& p : sheet.placements) {
      auto it = to_layout.find(p.part_instance_id);
      // An id outside the map belongs to no part of the suffix, so the rebuild is refused instead
      // of mixing up instances.
      if (it == to_layout.end()) return std::nullopt;
      p.part_instance_id = it->second;
    }
    result.push_back(std::move(sheet));
  }
  // The rebuilt sheets count from 0 again, so the joined list needs new numbers.
  renumber_sheets(result);
  return build_physical_geometry(project, std::move(result));
}

bool operator==(const FillRequestFingerprint& a, const FillRequestFingerprint& b) {
  if (a.prices.size() != b.prices.size()) return false;
  for (std::size_t i = 0; i < a.prices.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a.prices[i]) != std::bit_cast<std::uint64_t>(b.prices[i])) return false;
  return a.part_counts == b.part_counts && a.sheets_to_fill == b.sheets_to_fill &&
         a.learned_prices == b.learned_prices && a.fill_mode == b.fill_mode &&
         a.skyline_queue_size == b.skyline_queue_size && a.maximal_spaces_queue_size == b.maximal_spaces_queue_size &&
         a.node_limit == b.node_limit && a.width_schedule == b.width_schedule && a.block_limit == b.block_limit;
}

// Hashes the same fields that operator== compares, so equal requests get equal fingerprints. A
// field added to one must be added to the other, and changing the order of the writes changes the
// values.
std::uint64_t construction_fingerprint(const FillRequestFingerprint& key) {
  SipHasher13 h;
  // The size goes in before the elements, so where one list ends and the next begins is part of
  // the hash.
  h.write_u64(key.part_counts.size());
  for (std::uint32_t c : key.part_counts) h.write_u32(c);
  h.write_u64(key.prices.size());
  for (double p : key.prices) h.write_u64(std::bit_cast<std::uint64_t>(p));
  h.write_u64(key.sheets_to_fill);
  h.write_u8(key.learned_prices ? 1 : 0);
  h.write_u64(key.fill_mode);
  h.write_u64(key.skyline_queue_size);
  h.write_u64(key.maximal_spaces_queue_size);
  h.write_u64(key.node_limit);
  h.write_u32(key.width_schedule);
  h.write_u64(key.block_limit);
  return h.finish();
}

}  // namespace nesting::rect_refined

// Placement candidates, compaction, repacking and the sheet edits of the
// geometry moves.
#include "layout/geometry.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>

#include "nesting_common/checked.hpp"
#include "nesting_core/usable_region.hpp"

namespace nesting::rect_refined {
namespace {

// The first stock type with the sheet's id, or null when the project has none. The pointer refers
// into the problem's own stock list, so it must not outlive that list.
const StockSheetType* stock_of(const LayoutProblem& problem, const SheetLayout& sheet) {
  const auto& stock = problem.project().stock;
  auto it = std::find_if(stock.begin(), stock.end(), [&](const StockSheetType& s) { return s.id == sheet.stock_type_id; });
  return it == stock.end() ? nullptr : &*it;
}

// Saturating, so an edge too large for 64 bits sorts and compares as farthest instead of wrapping
// round to a small value.
std::uint64_t far_x(const Placement& p) { return saturating_add(p.x, p.width); }
std::uint64_t far_y(const Placement& p) { return saturating_add(p.y, p.height); }

// Used extent measured from the sheet's origin, not from the usable region's corner; an empty
// sheet has 0 in both directions. Axis 0 makes x the primary direction, any other value makes it
// y.
struct Extents {
  std::uint64_t max_x = 0;
  std::uint64_t max_y = 0;
  std::uint64_t primary(std::uint8_t axis) const { return axis == 0 ? max_x : max_y; }
  std::uint64_t secondary(std::uint8_t axis) const { return axis == 0 ? max_y : max_x; }
};

Extents extents_of(const SheetLayout& sheet) {
  Extents e;
  for (const Placement& p : sheet.placements) {
    e.max_x = std::max(e.max_x, far_x(p));
    e.max_y = std::max(e.max_y, far_y(p));
  }
  return e;
}

// One factor is widened first, so the product of two 64-bit sides cannot overflow.
u128 placement_area(const Placement& p) { return static_cast<u128>(p.width) * p.height; }

// Stable order by area descending.
void sort_by_area_desc(std::vector<Placement>& placements) {
  std::stable_sort(placements.begin(), placements.end(),
                   [](const Placement& a, const Placement& b) { return placement_area(a) > placement_area(b); });
}

// A bare rectangle: a position and size tested before any placement is built.
struct Box {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

Box box_of(const Placement& p) { return Box{p.x, p.y, p.width, p.height}; }

// A placement as the fit rule reads it: its near edges and its far edges
// plus the kerf (none when the sum overflows, which separates nothing).
struct Obstacle {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::optional<std::uint64_t> far_x;
  std::optional<std::uint64_t> far_y;
};

// Either addition may overflow, and then there is no value. With near 100, size 50 and kerf 3 the
// result is 153, the first coordinate where a neighbour may start.
std::optional<std::uint64_t> far_plus(std::uint64_t near, std::uint64_t size, std::uint64_t kerf) {
  return checked_add(near, size).and_then([&](std::uint64_t v) { return checked_add(v, kerf); });
}

std::vector<Obstacle> obstacles_of(const SheetLayout& sheet, std::uint64_t kerf) {
  std::vector<Obstacle> out;
  out.reserve(sheet.placements.size());
  for (const Placement& q : sheet.placements)
    out.push_back(Obstacle{q.x, q.y, far_plus(q.x, q.width, kerf), far_plus(q.y, q.height, kerf)});
  return out;
}

// The fit rule on a bare rectangle, a known usable region and the sheet's
// placements read once (separated, clause by clause).
bool box_fits(const UsableRegion& usable, std::uint64_t kerf, const std::vector<Obstacle>& obstacles, const Box& box) {
  // The usable region is tested without the kerf: a part may touch its edge exactly. An
  // overflowing edge is refused here, before the kerf is added.
  const auto right = checked_add(box.x, box.width);
  const auto bottom = checked_add(box.y, box.height);
  if (!right || !bottom || box.x < usable.x || box.y < usable.y || *right > usable.right() ||
      *bottom > usable.bottom())
    return false;
  const auto far_x = checked_add(*right, kerf);
  const auto far_y = checked_add(*bottom, kerf);
  for (const Obstacle& q : obstacles) {
    // One clear direction is enough, and a gap of exactly the kerf counts as clear. With kerf 3, a
    // box ending at 100 is apart from an obstacle starting at 103, but one starting at 102 must be
    // cleared on another side. A missing far edge makes its clause false.
    const bool apart = (far_x && *far_x <= q.x) || (q.far_x && *q.far_x <= box.x) || (far_y && *far_y <= q.y) ||
                       (q.far_y && *q.far_y <= box.y);
    if (!apart) return false;
  }
  return true;
}

// The grain direction after a quarter turn; a value that is neither of the two directions stays as
// it is.
GrainDirection swapped(GrainDirection g) {
  if (g == GrainDirection::AlongWidth) return GrainDirection::AlongHeight;
  if (g == GrainDirection::AlongHeight) return GrainDirection::AlongWidth;
  return g;
}

}  // namespace

// The placement is compared with everything on the sheet, so one that is still listed there
// collides with itself; take it out before testing a new position for it. Material, grain and
// permission to rotate are not tested here.
bool placement_fits_sheet(const LayoutProblem& problem, const SheetLayout& sheet, const Placement& placement) {
  const StockSheetType* stock = stock_of(problem, sheet);
  if (stock == nullptr) return false;
  const auto usable = usable_region(*stock);
  const std::uint64_t kerf = problem.project().kerf;
  return usable && box_fits(*usable, kerf, obstacles_of(sheet, kerf), box_of(placement));
}

// Builds a grid of coordinates at which the part would touch a margin or keep exactly the kerf to
// a neighbour, tests every pair with box_fits, then ranks the pairs that fit. With n placements
// each axis has at most 2n + 1 coordinates, so the work per orientation grows with the square of n
// before the comparisons are counted.
std::vector<Placement> find_placement_candidates(const LayoutProblem& problem, const SheetLayout& sheet,
                                                 const Placement& templ, std::uint8_t axis, std::size_t limit,
                                                 const StepBound& bound) {
  const StockSheetType* stock = stock_of(problem, sheet);
  if (stock == nullptr) return {};
  const auto& types = problem.project().parts;
  auto type = std::find_if(types.begin(), types.end(), [&](const PartType& t) { return t.id == templ.part_type_id; });
  if (type == types.end()) return {};
  // A part type without a material may go on any stock.
  if (type->material_id && type->material_id != stock->material_id) return {};
  const auto usable = usable_region(*stock);
  if (!usable) return {};
  const std::uint64_t kerf = problem.project().kerf;
  const bool part_grain = type->grain_direction != GrainDirection::None;
  const bool stock_grain = stock->grain_direction != GrainDirection::None;

  // A position tried costs one unit for itself and one per placement it is
  // compared with.
  const std::uint64_t position_cost = saturating_add(sheet.placements.size(), 1);
  const std::vector<Obstacle> obstacles = obstacles_of(sheet, kerf);
  // Fitting positions stay bare rectangles until the best are known.
  struct Spot {
    Box box;
    bool rotated = false;
  };
  std::vector<Spot> kept;
  bool stop = false;
  for (bool rotated : {false, true}) {
    if (stop) break;
    // Grain restricts the part only when both part and stock have one. Unrotated, the two must be
    // equal; rotated, the stock must match the part's swapped direction, so an AlongWidth part may
    // be turned only on AlongHeight stock.
    if (!rotated && part_grain && stock_grain && type->grain_direction != stock->grain_direction) continue;
    if (rotated && (!type->rotation_allowed ||
                    (part_grain && stock_grain && stock->grain_direction != swapped(type->grain_direction))))
      continue;
    // The size comes from the part type, not from the template, so it does not matter whether the
    // template is currently rotated.
    const std::uint64_t w = rotated ? type->height : type->width;
    const std::uint64_t h = rotated ? type->width : type->height;
    std::set<std::uint64_t> xs{usable->x};
    std::set<std::uint64_t> ys{usable->y};
    const auto wk = checked_add(w, kerf);
    const auto hk = checked_add(h, kerf);
    for (const Placement& p : sheet.placements) {
      // Each neighbour offers a coordinate just after it and one just before it. For a neighbour
      // at x 100 with width 50, kerf 3 and a part 40 wide, these are 153 and 57, since 57 + 40 + 3
      // = 100. The guard on the second keeps the unsigned subtraction from wrapping.
      if (auto v = checked_add(p.x, p.width).and_then([&](std::uint64_t s) { return checked_add(s, kerf); })) xs.insert(*v);
      if (wk && p.x >= *wk) xs.insert(p.x - *wk);
      if (auto v = checked_add(p.y, p.height).and_then([&](std::uint64_t s) { return checked_add(s, kerf); })) ys.insert(*v);
      if (hk && p.y >= *hk) ys.insert(p.y - *hk);
    }
    // Both sets ascend, so once the part passes the usable rectangle's far
    // edge no later value can fit: those positions are not tried.
    for (std::uint64_t x : xs) {
      const auto right = checked_add(x, w);
      if (!right || *right > usable->right()) break;
      // A coordinate before a neighbour can fall inside the margin. It is skipped without ending
      // the loop, because later values are larger and may be usable.
      if (x < usable->x) continue;
      for (std::uint64_t y : ys) {
        const auto bottom = checked_add(y, h);
        if (!bottom || *bottom > usable->bottom()) break;
        if (y < usable->y) continue;
        // A stop ends the search in both orientations, but the positions found so far are still
        // ranked and returned. A non-empty result therefore does not show that the search was
        // complete; callers that care ask step_should_stop themselves.
        if (step_should_stop(problem, bound)) {
          stop = true;
          break;
        }
        bound.spend(position_cost);
        const Box box{x, y, w, h};
        if (box_fits(*usable, kerf, obstacles, box)) kept.push_back(Spot{box, rotated});
      }
      if (stop) break;
    }
  }
  const Extents e = extents_of(sheet);
  const std::uint64_t g = e.primary(axis);
  const std::uint64_t across = e.secondary(axis);
  // Ranks by the sheet's extent along the axis after placing, then by the area of the used
  // bounding rectangle, then by lowest y, lowest x and unrotated first. With a current extent of
  // 500, parts ending at 300 and at 480 both give 500, so the area decides between positions that
  // fill existing gaps.
  const auto key = [&](const Spot& spot) {
    const Box& p = spot.box;
    const std::uint64_t right = saturating_add(p.x, p.width);
    const std::uint64_t bottom = saturating_add(p.y, p.height);
    const std::uint64_t along = axis == 0 ? right : bottom;
    const std::uint64_t other = axis == 0 ? bottom : right;
    const std::uint64_t primary = std::max(g, along);
    const u128 area = static_cast<u128>(primary) * std::max(across, other);
    return std::make_tuple(primary, area, p.y, p.x, spot.rotated);
  };
  std::stable_sort(kept.begin(), kept.end(), [&](const Spot& a, const Spot& b) { return key(a) < key(b); });
  std::vector<Placement> out;
  const Box* previous = nullptr;
  for (const Spot& spot : kept) {
    const Box& b = spot.box;
    // A square part fits the same box in both orientations. The two differ only in the last part
    // of the key, so they are neighbours after sorting and the unrotated one is kept. The check
    // comes before the limit, so duplicates use up none of it.
    if (previous != nullptr && previous->x == b.x && previous->y == b.y && previous->width == b.width &&
        previous->height == b.height)
      continue;
    if (out.size() >= limit) break;
    previous = &b;
    // Copying the template carries over the instance id and the other fields; only position, size
    // and rotation are replaced.
    Placement candidate = templ;
    candidate.x = b.x;
    candidate.y = b.y;
    candidate.width = b.width;
    candidate.height = b.height;
    candidate.rotated = spot.rotated;
    out.push_back(std::move(candidate));
  }
  return out;
}

void compact_sheet(const LayoutProblem& problem, SheetLayout& sheet, std::uint8_t axis,
                   const StepBound& bound) {
  auto& ps = sheet.placements;
  if (ps.empty()) return;
  const std::uint64_t kerf = problem.project().kerf;
  // A slide along one axis can open a gap along the other, so both axes are run twice. The axis
  // must be 0 or 1 for the subtraction to name the other one.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint8_t a : {axis, static_cast<std::uint8_t>(1 - axis)}) {
      std::vector<std::size_t> order(ps.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Nearest to the margin goes first, so that a blocker has already moved when the placement
      // behind it is slid. With the margin at 10 and kerf 3, a 20 wide part at x 50 moves to 10,
      // and one at 100 in the same row then moves to 33. Sorting indices leaves the placements'
      // order on the sheet unchanged.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return (a == 0 ? ps[i].x : ps[i].y) < (a == 0 ? ps[j].x : ps[j].y);
      });
      for (std::size_t j : order) {
        if (step_should_stop(problem, bound)) return;
        bound.spend(ps.size());
        const StockSheetType* stock = stock_of(problem, sheet);
        if (stock == nullptr) return;
        const auto usable = usable_region(*stock);
        if (!usable) return;
        Placement& J = ps[j];
        if (a == 0) {
          std::uint64_t nx = usable->x;
          for (std::size_t q = 0; q < ps.size(); ++q) {
            if (q == j) continue;
            const Placement& Q = ps[q];
            // Q can block J only if the two are less than the kerf apart in y; otherwise J may
            // slide past it. With kerf 3 and J ending at y 100, a Q starting at 102 blocks and one
            // starting at 103 does not.
            const bool overlap = !(saturating_add(far_y(Q), kerf) <= J.y) && !(saturating_add(far_y(J), kerf) <= Q.y);
            const std::uint64_t edge = saturating_add(far_x(Q), kerf);
            // A Q whose edge plus kerf lies beyond J.x is not on the side J moves toward, so it is
            // ignored. Of the real blockers the farthest edge wins, and with none J goes to the
            // margin.
            if (overlap && edge <= J.x) nx = std::max(nx, edge);
          }
          J.x = nx;
        } else {
          // The same slide with x and y exchanged.
          std::uint64_t ny = usable->y;
          for (std::size_t q = 0; q < ps.size(); ++q) {
            if (q == j) continue;
            const Placement& Q = ps[q];
            const bool overlap = !(saturating_add(far_x(Q), kerf) <= J.x) && !(saturating_add(far_x(J), kerf) <= Q.x);
            const std::uint64_t edge = saturating_add(far_y(Q), kerf);
            if (overlap && edge <= J.y) ny = std::max(ny, edge);
          }
          J.y = ny;
        }
      }
    }
  }
}

// Places one part per step, so all states of the beam hold the same number of placements. The
// result is not compared with the input and may reach farther; an empty sheet comes back empty.
std::optional<SheetLayout> repack_sheet(const LayoutProblem& problem, const SheetLayout& sheet, std::uint8_t axis,
                                        const StepBound& bound) {
  if (sheet.placements.size() > 96) return std::nullopt;
  struct RepackState {
    SheetLayout partial;
    std::vector<Placement> remaining;
    // Only these two members are compared because the other sheet fields are copied from the same
    // input in every state. The order of placements counts.
    bool operator==(const RepackState& o) const {
      return partial.placements == o.partial.placements && remaining == o.remaining;
    }
  };
  std::vector<Placement> all = sheet.placements;
  // Large parts go first, while the sheet is still open; at equal area the part with the longer
  // side goes first.
  std::stable_sort(all.begin(), all.end(), [](const Placement& a, const Placement& b) {
    const u128 aa = placement_area(a), ba = placement_area(b);
    if (aa != ba) return aa > ba;
    return std::max(a.width, a.height) > std::max(b.width, b.height);
  });
  SheetLayout empty = sheet;
  empty.placements.clear();
  std::vector<RepackState> beam{RepackState{empty, all}};
  for (std::size_t step = 0; step < all.size(); ++step) {
    std::vector<RepackState> children;
    for (const RepackState& state : beam) {
      std::vector<const std::string*> tried;
      // Each state tries its first three remaining parts with up to three positions each, so a
      // beam of six yields at most 54 children per step.
      const std::size_t width = std::min<std::size_t>(3, state.remaining.size());
      for (std::size_t r = 0; r < width; ++r) {
        const Placement& next = state.remaining[r];
        // Positions depend on the part type, so a second part of a type already tried would only
        // repeat the same branches. The stored pointers stay valid because children erase from
        // their own copy of the remaining list.
        if (std::any_of(tried.begin(), tried.end(), [&](const std::string* t) { return *t == next.part_type_id; }))
          continue;
        tried.push_back(&next.part_type_id);
        for (Placement& c : find_placement_candidates(problem, state.partial, next, axis, 3, bound)) {
          RepackState child{state.partial, state.remaining};
          child.partial.placements.push_back(std::move(c));
          child.remaining.erase(child.remaining.begin() + static_cast<std::ptrdiff_t>(r));
          children.push_back(std::move(child));
        }
        // After a stop the candidate list may have been cut short, so the search gives up instead
        // of choosing from a partial set.
        if (step_should_stop(problem, bound)) return std::nullopt;
      }
    }
    const auto key = [&](const RepackState& s) {
      const Extents e = extents_of(s.partial);
      return std::make_tuple(e.primary(axis), static_cast<u128>(e.max_x) * e.max_y, e.secondary(axis));
    };
    std::stable_sort(children.begin(), children.end(),
                     [&](const RepackState& a, const RepackState& b) { return key(a) < key(b); });
    std::vector<RepackState> next;
    for (RepackState& c : children) {
      if (!next.empty() && next.back() == c) continue;
      if (next.size() >= 6) break;
      next.push_back(std::move(c));
    }
    // No state could place any of the parts it tried, so the sheet cannot be completed from this
    // beam.
    if (next.empty()) return std::nullopt;
    beam = std::move(next);
  }
  // The beam keeps the sorted order of the last step, so its front has the smallest extent along
  // the axis.
  return std::move(beam.front().partial);
}

// The first match wins. The positions hold only until a sheet or placement before them is erased.
std::optional<std::pair<std::size_t, std::size_t>> locate_part_placement(const std::vector<SheetLayout>& sheets,
                                                                         std::string_view instance_id) {
  for (std::size_t s = 0; s < sheets.size(); ++s)
    for (std::size_t p = 0; p < sheets[s].placements.size(); ++p)
      if (sheets[s].placements[p].part_instance_id == instance_id) return std::pair{s, p};
  return std::nullopt;
}

void drop_empty_sheets(std::vector<SheetLayout>& sheets) {
  std::erase_if(sheets, [](const SheetLayout& s) { return s.placements.empty(); });
}

void renumber_sheets(std::vector<SheetLayout>& sheets) {
  std::map<std::string, std::uint32_t> seen;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].sheet_index = i;
    // A stock type seen for the first time starts at 0, so sheets of types A, B, A get 0, 0, 1.
    // Empty sheets must be dropped first, or removing them later leaves gaps in both numberings.
    sheets[i].stock_instance_index = seen[sheets[i].stock_type_id]++;
  }
}

std::vector<Placement> extract_placements_beyond(SheetLayout& sheet, std::uint8_t axis, std::uint64_t threshold) {
  std::vector<Placement> out;
  std::vector<Placement> keep;
  for (Placement& p : sheet.placements) {
    // A placement that merely straddles the threshold is moved out too: at threshold 900 one
    // spanning 880 to 910 goes, and one ending at 900 stays.
    if ((axis == 0 ? far_x(p) : far_y(p)) > threshold) {
      out.push_back(std::move(p));
    } else {
      keep.push_back(std::move(p));
    }
  }
  sheet.placements = std::move(keep);
  return out;
}

// On false the sheets may already be changed: Evacuate may have moved some parts and Insert has
// taken its part out. The caller must then discard these copies. Repack and FreeStrip replace the
// sheet only on success.
bool apply_sheet_edit(const LayoutProblem& problem, std::vector<SheetLayout>& sheets, const SheetPlanMove& move,
                      const StepBound& bound) {
  return std::visit(
      [&](const auto& m) -> bool {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, plan::Rebuild>) {
          return false;
        } else {
          if (m.sheet >= sheets.size() || m.axis > 1) return false;
          SheetLayout& sheet = sheets[m.sheet];
          if constexpr (std::is_same_v<T, plan::Compact>) {
            // Compact reports true even when nothing moved or the bound stopped it partway.
            compact_sheet(problem, sheet, m.axis, bound);
            return true;
          } else if constexpr (std::is_same_v<T, plan::Repack>) {
            auto repacked = repack_sheet(problem, sheet, m.axis, bound);
            if (!repacked) return false;
            sheet = std::move(*repacked);
            return true;
          } else if constexpr (std::is_same_v<T, plan::FreeStrip>) {
            const StockSheetType* stock = stock_of(problem, sheet);
            const auto usable = stock ? usable_region(*stock) : std::nullopt;
            if (!usable) return false;
            const std::uint64_t origin = m.axis == 0 ? usable->x : usable->y;
            const std::uint64_t extent = extents_of(sheet).primary(m.axis);
            // The strip is a tenth of the used length beyond the margin, at least 1. With origin
            // 10 and extent 1010 the step is 100 and the threshold 910. An empty sheet has extent
            // 0 and step 1, and the next test refuses it before the subtraction could wrap.
            const std::uint64_t step = std::max<std::uint64_t>(1, saturating_sub(extent, origin) / 10);
            if (extent < step) return false;
            const std::uint64_t threshold = extent - step;
            SheetLayout copy = sheet;
            std::vector<Placement> moved = extract_placements_beyond(copy, m.axis, threshold);
            if (moved.empty() || moved.size() > 8) return false;
            sort_by_area_desc(moved);
            for (const Placement& p : moved) {
              bool placed = false;
              for (Placement& c : find_placement_candidates(problem, copy, p, m.axis, 64, bound)) {
                // The copy itself never reaches past the threshold, so positions that end within
                // it rank ahead of those that end beyond it.
                if ((m.axis == 0 ? far_x(c) : far_y(c)) <= threshold) {
                  copy.placements.push_back(std::move(c));
                  placed = true;
                  break;
                }
              }
              if (!placed || step_should_stop(problem, bound)) return false;
            }
            sheet = std::move(copy);
            return true;
          } else if constexpr (std::is_same_v<T, plan::Evacuate>) {
            // Evacuating needs another sheet to receive the parts. The emptied sheet stays in the
            // list, so the indices of the others hold during the loop.
            if (sheets.size() < 2 || sheet.placements.size() > 24) return false;
            std::vector<Placement> moved = std::move(sheet.placements);
            sheet.placements.clear();
            sort_by_area_desc(moved);
            for (const Placement& p : moved) {
              bool placed = false;
              // First fit over the sheets: a part goes to the earliest other sheet with any
              // position, at the best position there, without comparing sheets.
              for (std::size_t s = 0; s < sheets.size() && !placed; ++s) {
                if (s == m.sheet) continue;
                auto c = find_placement_candidates(problem, sheets[s], p, m.axis, 1, bound);
                if (!c.empty()) {
                  sheets[s].placements.push_back(std::move(c.front()));
                  placed = true;
                }
              }
              if (!placed || step_should_stop(problem, bound)) return false;
            }
            return true;
          } else {
            // A new kind of move without its own branch fails to compile here instead of being
            // treated as an Insert.
            static_assert(std::is_same_v<T, plan::Insert>);
            if (m.part >= problem.parts().size()) return false;
            const auto where = locate_part_placement(sheets, problem.parts()[m.part].id);
            if (!where) return false;
            auto& source = sheets[where->first].placements;
            // Copied because the erase destroys the original. The part leaves its sheet before the
            // search, so when source and target are the same sheet it does not block itself and
            // may return to its old position.
            const Placement removed = source[where->second];
            source.erase(source.begin() + static_cast<std::ptrdiff_t>(where->second));
            auto c = find_placement_candidates(problem, sheet, removed, m.axis, 1, bound);
            if (c.empty()) return false;
            sheet.placements.push_back(std::move(c.front()));
            return true;
          }
        }
      },
      move);
}

}  // namespace nesting::rect_refined

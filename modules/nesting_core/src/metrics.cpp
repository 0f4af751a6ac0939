// Layout metrics of a rectangle layout (counts, areas, cost, utilisation,
// cut length, pierces, machine time) and its largest reusable offcut, found
// among the maximal empty rectangles of each sheet. Every measure saturates
// at the largest 64-bit value; nothing here fails.
#include "nesting_core/metrics.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"

namespace nesting {
namespace {

using StockTable = std::unordered_map<std::string_view, const StockSheetType*>;

// Stock types by id; of equal ids the first in project order is kept.
StockTable stock_table(const NestingProjectWire& project) {
  // The keys are views of the ids inside the project and the values point at its stock entries, so
  // the table must not outlive the project or survive a change to its stock list.
  StockTable table;
  table.reserve(project.stock.size());
  for (const StockSheetType& s : project.stock) table.emplace(s.id, &s);
  return table;
}

const StockSheetType* find_stock(const StockTable& table, const std::string& id) {
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

std::uint64_t area(std::uint64_t width, std::uint64_t height) { return saturating_mul(width, height); }


// Edges of a free rectangle; empty when a coordinate sum overflows.
struct Edges {
  std::uint64_t right;
  std::uint64_t bottom;
};
std::optional<Edges> edges(const FreeRect& r) {
  auto right = checked_add(r.x, r.width);
  auto bottom = checked_add(r.y, r.height);
  if (!right || !bottom) return std::nullopt;
  return Edges{*right, *bottom};
}

bool inside(const FreeRect& inner, const FreeRect& outer) {
  // Coordinates of listed rectangles never overflow (they lie in the usable area).
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Appends the pieces of F left free by obstacle O (which overlaps F with
// positive area): above, below, left, right. Overflowing pieces are dropped.
void split_free(const FreeRect& f, const Edges& fe, const FreeRect& o, const Edges& oe, std::vector<FreeRect>& out) {
  // Pieces above and below keep the full width of F, pieces beside it the full height, so they
  // overlap at the corners. That keeps them as large as possible. For F at (0,0) sized 100x50 and
  // O at (0,0) sized 30x20, the results are (0,20) sized 100x30 and (30,0) sized 70x50. The
  // comparisons also keep the unsigned subtractions from wrapping.
  if (f.width != 0) {
    if (f.y < o.y) out.push_back(FreeRect{f.x, f.y, f.width, o.y - f.y});
    if (oe.bottom < fe.bottom) out.push_back(FreeRect{f.x, oe.bottom, f.width, fe.bottom - oe.bottom});
  }
  if (f.height != 0) {
    if (f.x < o.x) out.push_back(FreeRect{f.x, f.y, o.x - f.x, f.height});
    if (oe.right < fe.right) out.push_back(FreeRect{oe.right, f.y, fe.right - oe.right, f.height});
  }
}

}  // namespace

SolveMetrics compute_solve_metrics(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets,
                                   const std::vector<SheetCutPlan>& cut_plans) {
  SolveMetrics m;
  for (const PartType& p : project.parts) m.requested_part_count = saturating_add(m.requested_part_count, p.quantity);
  m.used_sheet_count = sheets.size();

  const StockTable stock = stock_table(project);
  for (const SheetLayout& sheet : sheets) {
    m.placed_part_count = saturating_add(m.placed_part_count, sheet.placements.size());
    m.purchased_area = saturating_add(m.purchased_area, area(sheet.width, sheet.height));
    // A sheet whose stock type is not in the project still counts in the areas but adds no cost.
    if (const StockSheetType* s = find_stock(stock, sheet.stock_type_id))
      m.material_cost_micros = saturating_add(m.material_cost_micros, s->cost_micros);
    if (sheet.source_remnant_id) ++m.used_remnant_count;
    for (const Placement& p : sheet.placements) {
      m.placed_part_area = saturating_add(m.placed_part_area, area(p.width, p.height));
      m.estimated_part_perimeter =
          saturating_add(m.estimated_part_perimeter, saturating_mul(2, saturating_add(p.width, p.height)));
    }
  }
  m.waste_area = saturating_sub(m.purchased_area, m.placed_part_area);
  // Parts per million of the sheet area: 1500 placed on 2000 gives 750000. With no sheet area the
  // field keeps its initial value, which avoids a division by zero.
  if (m.purchased_area != 0)
    m.utilization_ppm = saturating_mul(m.placed_part_area, 1'000'000) / m.purchased_area;

  // Shared cuts shorten the path only when the machine may cut two parts along one line. Two 10x10
  // parts have a perimeter sum of 80; a common line of 10 leaves a cut length of 70.
  if (project.machine.allow_common_line) {
    for (const SheetCutPlan& plan : cut_plans)
      m.common_line_length = saturating_add(m.common_line_length, plan.common_line_length);
  }
  m.estimated_cut_length = saturating_sub(m.estimated_part_perimeter, m.common_line_length);

  // Sheets and plans are matched by position, so both lists must have the same order. Taking the
  // shorter length keeps the indexing in range when one list has fewer entries.
  const std::size_t paired = std::min(sheets.size(), cut_plans.size());
  for (std::size_t k = 0; k < paired; ++k) {
    const SheetCutPlan& plan = cut_plans[k];
    const std::uint64_t placed = sheets[k].placements.size();
    // A guillotine sheet takes one pierce per cut, but at least one if it holds a part: a part
    // with no cuts listed still counts 1. A sheet without a guillotine plan takes one per part, so
    // 4 parts give 4.
    const std::uint64_t pierces =
        plan.guillotine_feasible ? std::max<std::uint64_t>(plan.cuts.size(), placed != 0 ? 1 : 0) : placed;
    m.pierce_count = saturating_add(m.pierce_count, pierces);
  }
  for (const SheetCutPlan& plan : cut_plans)
    if (plan.guillotine_feasible) ++m.guillotine_sheet_count;
  // Sheets taken from a remnant are used but not bought: 5 used with 2 remnants gives 3. This
  // needs the final remnant count from the loop over the sheets.
  m.purchased_sheet_count = saturating_sub(m.used_sheet_count, m.used_remnant_count);

  const auto speed = project.machine.cut_speed_units_per_minute;
  // Without a speed, or with a speed of 0, no time is estimated at all, not even for the pierces.
  if (speed && *speed != 0) {
    // 60000 milliseconds per minute: a length of 3000 at 6000 units per minute takes 30000 ms. The
    // product is formed in 128 bits and divided afterwards, so a long cut neither wraps nor loses
    // precision before the division.
    const u128 cutting = static_cast<u128>(m.estimated_cut_length) * 60'000u / *speed;
    const u128 piercing = static_cast<u128>(m.pierce_count) * project.machine.pierce_time_ms;
    m.estimated_cut_time_ms = saturate_to_u64(saturating_add_u128(cutting, piercing));
  }
  return m;
}

SolveMetrics layout_metrics(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets) {
  return compute_solve_metrics(project, sheets, layout_cut_plans(project, sheets));
}

std::vector<FreeRect> maximal_free_rectangles(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf) {
  // Margins that overflow or exceed the sheet leave no usable area and give an empty list. Past
  // this check the subtractions below cannot wrap.
  const auto across = checked_add(margins.left, margins.right);
  const auto down = checked_add(margins.top, margins.bottom);
  if (!across || !down || *across > sheet.width || *down > sheet.height) return {};
  const std::uint64_t right_end = sheet.width - margins.right;
  const std::uint64_t bottom_end = sheet.height - margins.bottom;

  // The list is kept free of duplicates and of rectangles inside others after
  // every placement. A rectangle the obstacle does not touch therefore stays
  // maximal (it cannot lie inside a piece of another listed rectangle), so
  // only the new pieces need the containment test.
  std::vector<FreeRect> free{FreeRect{margins.left, margins.top, sheet.width - *across, sheet.height - *down}};
  std::vector<FreeRect> kept;
  std::vector<FreeRect> pieces;
  for (const Placement& p : sheet.placements) {
    // The obstacle is the part plus one kerf on its right and bottom, clipped to the usable area.
    // With the usable end at 100, a part at x 90 of width 10 and a kerf of 3 blocks min(13, 10) =
    // 10. A part starting beyond the end gets width 0 and overlaps nothing.
    const FreeRect o{p.x, p.y, std::min(saturating_add(p.width, kerf), saturating_sub(right_end, p.x)),
                     std::min(saturating_add(p.height, kerf), saturating_sub(bottom_end, p.y))};
    const auto oe = edges(o);
    kept.clear();
    pieces.clear();
    for (const FreeRect& f : free) {
      const auto fe = edges(f);
      if (!fe) continue;
      // The comparisons are strict, so a rectangle that merely shares an edge with the obstacle
      // stays whole.
      const bool overlaps = oe && o.x < fe->right && f.x < oe->right && o.y < fe->bottom && f.y < oe->bottom;
      if (overlaps) {
        split_free(f, *fe, o, *oe, pieces);
      } else {
        kept.push_back(f);
      }
    }
    free.swap(kept);
    kept.clear();  // now collects the pieces that stay
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const FreeRect& r = pieces[i];
      // The new pieces are tested against the untouched rectangles first and then against one
      // another.
      bool covered = std::any_of(free.begin(), free.end(), [&](const FreeRect& k) { return inside(r, k); });
      for (std::size_t j = 0; !covered && j < pieces.size(); ++j) {
        if (j == i || !inside(r, pieces[j])) continue;
        // A piece inside a different one goes. Of equal pieces only the first stays; without the
        // index test equal pieces would remove each other and the space would be lost.
        covered = !(r == pieces[j]) || j < i;
      }
      if (!covered) kept.push_back(r);
    }
    free.insert(free.end(), kept.begin(), kept.end());
  }
  // Margins that use up exactly the sheet's width or height leave a starting rectangle without
  // area, which must not be reported.
  std::erase_if(free, [](const FreeRect& r) { return r.width == 0 || r.height == 0; });
  // The comparison covers all four fields, so the returned order does not depend on the order in
  // which pieces were produced.
  std::sort(free.begin(), free.end(), [](const FreeRect& a, const FreeRect& b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    if (a.width != b.width) return a.width < b.width;
    return a.height < b.height;
  });
  return free;
}

ReusableWasteMetrics compute_reusable_waste_metrics(const NestingProjectWire& project,
                                                    const std::vector<SheetLayout>& sheets,
                                                    std::uint64_t minimum_width, std::uint64_t minimum_height) {
  ReusableWasteMetrics out;
  out.minimum_reusable_width = minimum_width;
  out.minimum_reusable_height = minimum_height;

  std::uint64_t sheet_area = 0;
  std::uint64_t part_area = 0;
  for (const SheetLayout& sheet : sheets) {
    sheet_area = saturating_add(sheet_area, area(sheet.width, sheet.height));
    for (const Placement& p : sheet.placements) part_area = saturating_add(part_area, area(p.width, p.height));
  }
  const std::uint64_t total_waste = saturating_sub(sheet_area, part_area);

  const StockTable stock = stock_table(project);
  bool have_largest = false;
  FreeRect largest;
  std::uint64_t largest_area = 0;
  for (const SheetLayout& sheet : sheets) {
    const StockSheetType* s = find_stock(stock, sheet.stock_type_id);
    // Without the stock type the margins are unknown, so no offcut is sought. The sheet's waste
    // was already counted above and ends up in the fragmented share.
    if (s == nullptr) continue;
    bool have_best = false;
    FreeRect best;
    std::uint64_t best_area = 0;
    for (const FreeRect& r : maximal_free_rectangles(sheet, s->margins, project.kerf)) {
      // The minimum may be met in either orientation: with a minimum of 50x100, a free 120x60
      // rectangle qualifies through the second test.
      const bool fits = (r.width >= minimum_width && r.height >= minimum_height) ||
                        (r.width >= minimum_height && r.height >= minimum_width);
      if (!fits) continue;
      const std::uint64_t a = area(r.width, r.height);
      bool better = !have_best;
      if (have_best) {
        const std::uint64_t rs = std::min(r.width, r.height), bs = std::min(best.width, best.height);
        const std::uint64_t rl = std::max(r.width, r.height), bl = std::max(best.width, best.height);
        // Larger area wins, then the longer short side, so 20x30 beats 10x60 at equal area 600.
        // The long side can decide only where areas saturate. After that the position nearest the
        // top, then the left, settles it.
        if (a != best_area) better = a > best_area;
        else if (rs != bs) better = rs > bs;
        else if (rl != bl) better = rl > bl;
        else if (r.y != best.y) better = r.y < best.y;
        else better = r.x < best.x;
      }
      if (better) {
        have_best = true;
        best = r;
        best_area = a;
      }
    }
    if (!have_best) continue;
    // Only the best rectangle of each sheet is added. Maximal rectangles overlap one another, so
    // summing several would count the same space twice.
    out.reusable_area_score = saturating_add(out.reusable_area_score, best_area);
    ++out.sheets_with_reusable_area;
    // On a full tie in area and short side the earlier sheet keeps the title.
    const bool takes_title =
        !have_largest || best_area > largest_area ||
        (best_area == largest_area && std::min(best.width, best.height) > std::min(largest.width, largest.height));
    if (takes_title) {
      have_largest = true;
      largest = best;
      largest_area = best_area;
      // This is the index stored in the sheet, not its position in the list passed in.
      out.largest_reusable_rect_sheet_index = sheet.sheet_index;
    }
  }
  if (have_largest) {
    out.largest_reusable_rect_area = largest_area;
    out.largest_reusable_rect_width = largest.width;
    out.largest_reusable_rect_height = largest.height;
    out.largest_reusable_rect_x = largest.x;
    out.largest_reusable_rect_y = largest.y;
  }
  // Whatever waste is outside the chosen rectangles, including margins and kerf: a waste of 1000
  // with best rectangles of 300 and 200 leaves 500.
  out.fragmented_waste_area = saturating_sub(total_waste, out.reusable_area_score);
  return out;
}

}  // namespace nesting

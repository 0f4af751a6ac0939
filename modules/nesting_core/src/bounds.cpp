// Lower bounds: the primary objective bound of a project, computed in
// saturating 128-bit arithmetic so that huge orders still give an honest
// (if uncertifiable) answer, and the area screen for moving parts.
#include "nesting_core/bounds.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "nesting_common/checked.hpp"

namespace nesting {
namespace {

// Ceiling division without forming a numerator that could saturate.
u128 ceil_div128(u128 a, u128 b) { return a / b + (a % b != 0 ? 1 : 0); }
bool fits64(u128 v) { return v <= kU64Max; }

struct Usable {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The sheet minus its margins; nothing when a margin sum overflows or exceeds the sheet.
std::optional<Usable> usable_size(const StockSheetType& stock) {
  auto horizontal = checked_add(stock.margins.left, stock.margins.right);
  auto vertical = checked_add(stock.margins.top, stock.margins.bottom);
  if (!horizontal || !vertical || *horizontal > stock.width || *vertical > stock.height) return std::nullopt;
  return Usable{stock.width - *horizontal, stock.height - *vertical};
}

// Size class of one side of length x against a receiving dimension d, in millionths of a sheet.
std::uint64_t size_class(std::uint64_t x, std::uint64_t d) {
  if (d == 0 || x > d) return 1'000'000;
  std::uint64_t twice = saturating_mul(x, 2);
  if (twice > d) return 1'000'000;
  if (twice == d) return 500'000;
  return 0;
}

}  // namespace

std::optional<PrimaryObjectiveLowerBound> primary_objective_lower_bound(const NestingProjectWire& project) {
  u128 required = 0;
  for (const PartType& part : project.parts) {
    required = saturating_add_u128(required, saturating_mul_u128(saturating_mul_u128(part.width, part.height), part.quantity));
  }

  struct UsableStock {
    u128 area;
    std::uint64_t cost;
  };
  std::vector<UsableStock> usable;
  std::uint64_t granularity = 0;
  for (const StockSheetType& stock : project.stock) {
    if (stock.cost_micros != 0) granularity = std::gcd(granularity, stock.cost_micros);
    auto size = usable_size(stock);
    if (!size) continue;
    u128 area = static_cast<u128>(size->width) * size->height;  // 64 x 64 bits always fits in 128
    if (area == 0) continue;
    usable.push_back({area, stock.cost_micros});
  }
  if (usable.empty()) return std::nullopt;

  u128 largest_area = 0;
  for (const UsableStock& s : usable) largest_area = std::max(largest_area, s.area);

  // Strictly lower cost per unit of usable area replaces the choice; ties keep the earlier one.
  UsableStock cheapest = usable.front();
  for (std::size_t i = 1; i < usable.size(); ++i) {
    if (saturating_mul_u128(usable[i].cost, cheapest.area) < saturating_mul_u128(cheapest.cost, usable[i].area)) cheapest = usable[i];
  }

  u128 cost_bound = 0;
  const u128 cost_area = saturating_mul_u128(required, cheapest.cost);
  if (cheapest.cost != 0 && cost_area != 0) {
    cost_bound = saturating_add_u128(cost_area, cheapest.area - 1) / cheapest.area;
    if (granularity != 0) cost_bound = saturating_mul_u128(ceil_div128(cost_bound, granularity), granularity);
  }

  const u128 sheet_bound = required == 0 ? 0 : ceil_div128(required, largest_area);

  PrimaryObjectiveLowerBound bound;
  bound.certifiable = fits64(required) && fits64(cost_bound) && fits64(sheet_bound);
  bound.required_part_area = saturate_to_u64(required);
  bound.material_cost_micros = saturate_to_u64(cost_bound);
  bound.used_sheet_count = saturate_to_u64(sheet_bound);
  bound.cost_granularity_micros = granularity;
  return bound;
}

AreaBounds area_bounds(const NestingProjectWire& project, const std::vector<PartInstance>& instances,
                       const LayoutAnalysis& analysis, const std::vector<std::size_t>& parts,
                       std::optional<std::uint64_t> excluded_sheet) {
  AreaBounds out;
  auto receiving = [&](const SheetAnalysis& sheet) {
    return !excluded_sheet || sheet.sheet_index != *excluded_sheet;
  };

  for (std::size_t index : parts) {
    if (index >= instances.size()) continue;
    const PartInstance& inst = instances[index];
    out.required_area = saturating_add(out.required_area, saturating_mul(inst.width, inst.height));
  }

  std::uint64_t receiving_sheets = 0;
  for (const SheetAnalysis& sheet : analysis.sheets) {
    if (!receiving(sheet)) continue;
    ++receiving_sheets;
    out.available_waste_area = saturating_add(out.available_waste_area, sheet.waste_area);
  }
  out.area_deficit = saturating_sub(out.required_area, out.available_waste_area);

  if (out.area_deficit != 0) {
    std::optional<std::uint64_t> largest;
    for (const StockSheetType& stock : project.stock) {
      if (auto size = usable_size(stock)) {
        std::uint64_t area = saturating_mul(size->width, size->height);
        largest = std::max(largest.value_or(0), area);
      }
    }
    if (!largest || *largest == 0) {
      out.additional_sheets = kU64Max;
    } else {
      out.additional_sheets = saturating_add(out.area_deficit, *largest - 1) / *largest;
    }
  }

  // Largest usable width and height over the stock types of the receiving sheets.
  std::unordered_map<std::string_view, const StockSheetType*> stock_by_id;
  for (const StockSheetType& stock : project.stock) stock_by_id.emplace(stock.id, &stock);
  std::uint64_t widest = 0;
  std::uint64_t highest = 0;
  for (const SheetAnalysis& sheet : analysis.sheets) {
    if (!receiving(sheet)) continue;
    auto found = stock_by_id.find(sheet.stock_type_id);
    if (found == stock_by_id.end()) continue;
    if (auto size = usable_size(*found->second)) {
      widest = std::max(widest, size->width);
      highest = std::max(highest, size->height);
    }
  }

  // Parts larger than half the receiving sheet in both directions cannot share a sheet.
  std::uint64_t weights = 0;
  for (std::size_t index : parts) {
    if (index >= instances.size()) continue;
    const PartInstance& inst = instances[index];
    std::uint64_t weight = size_class(inst.width, widest) * size_class(inst.height, highest) / 1'000'000;
    if (inst.rotation_allowed) {
      weight = std::min(weight, size_class(inst.height, widest) * size_class(inst.width, highest) / 1'000'000);
    }
    weights = saturating_add(weights, weight);
  }
  out.large_part_sheets = weights / 1'000'000 + (weights % 1'000'000 != 0 ? 1 : 0);

  for (std::size_t index : parts) {
    if (index >= analysis.insertion_candidates.size()) continue;
    const auto& candidates = analysis.insertion_candidates[index];
    bool insertable = std::any_of(candidates.begin(), candidates.end(), [&](const InsertionCandidate& c) {
      return !excluded_sheet || c.sheet_index != *excluded_sheet;
    });
    if (insertable) ++out.insertable_parts;
  }

  out.insufficient = out.area_deficit != 0 || receiving_sheets < out.large_part_sheets;
  return out;
}

}  // namespace nesting

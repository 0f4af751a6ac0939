// Input validation of a rectangular nesting project and the independent
// validator of a finished rectangle layout. The layout check trusts nothing
// its producer computed: it rebuilds the part instances, cut plans and
// metrics from the project and the placed geometry and compares them.
#include "nesting_core/validation.hpp"

#include <algorithm>
#include <concepts>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "instance_support.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/prepared.hpp"
#include "nesting_core/usable_region.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/utf8.hpp"

namespace nesting {

namespace {


bool margins_leave_positive_region(const StockSheetType& stock) {
  const auto vertical = checked_add(stock.margins.top, stock.margins.bottom);
  const auto horizontal = checked_add(stock.margins.left, stock.margins.right);
  return vertical && horizontal && *vertical < stock.height && *horizontal < stock.width;
}

GrainDirection turned(GrainDirection grain) {
  switch (grain) {
    case GrainDirection::AlongWidth: return GrainDirection::AlongHeight;
    case GrainDirection::AlongHeight: return GrainDirection::AlongWidth;
    case GrainDirection::None: return GrainDirection::None;
  }
  return grain;
}

bool grain_compatible(GrainDirection part, GrainDirection stock) {
  return part == GrainDirection::None || stock == GrainDirection::None || part == stock;
}

bool stock_accepts_part(const StockSheetType& stock, const PartType& part) {
  if (stock.available_quantity && *stock.available_quantity == 0) return false;
  const auto region = usable_region(stock);
  if (!region) return false;
  if (part.material_id && (!stock.material_id || *stock.material_id != *part.material_id)) return false;
  const std::uint64_t usable_w = region->width;
  const std::uint64_t usable_h = region->height;
  if (part.width <= usable_w && part.height <= usable_h && grain_compatible(part.grain_direction, stock.grain_direction))
    return true;
  return part.rotation_allowed && part.height <= usable_w && part.width <= usable_h &&
         grain_compatible(turned(part.grain_direction), stock.grain_direction);
}

// Finds every pair of placements on one sheet that overlaps or lies closer
// than the kerf, as index pairs (earlier, later) in ascending order.
// Up to this many placements a sheet is checked pair by pair.
constexpr std::size_t kPairwiseConflictLimit = 48;

// A placement whose right or bottom edge overflows conflicts with every other
// placement. The rest are checked pair by pair on a small sheet, else swept by
// x with an active set ordered by y, so a valid layout costs about n log n
// instead of all n² pairs.
std::vector<std::pair<std::size_t, std::size_t>> conflicting_pairs(const std::vector<Placement>& placements,
                                                                   std::uint64_t kerf) {
  const std::size_t n = placements.size();
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (n < 2) return out;

  std::vector<bool> overflowing(n, false);
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Placement& p = placements[i];
    if (!checked_add(p.x, p.width) || !checked_add(p.y, p.height)) {
      overflowing[i] = true;
    } else {
      order.push_back(i);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!overflowing[i]) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || (overflowing[j] && j < i)) continue;  // each overflowing pair once
      out.emplace_back(std::min(i, j), std::max(i, j));
    }
  }

  // Ends grown by the kerf, exact in 128 bits: a sum beyond 64 bits can never
  // be at most a 64-bit coordinate, so it never counts as separating.
  const auto x_end = [&](std::size_t i) { return u128{placements[i].x} + placements[i].width + kerf; };
  const auto y_end = [&](std::size_t i) { return u128{placements[i].y} + placements[i].height + kerf; };
  const auto conflict = [&](std::size_t a, std::size_t b) {
    const Placement& pa = placements[a];
    const Placement& pb = placements[b];
    const bool separated = x_end(a) <= pb.x || x_end(b) <= pa.x || y_end(a) <= pb.y || y_end(b) <= pa.y;
    return !separated;
  };

  // A sheet of a few dozen parts is checked pair by pair: the sweep's
  // ordered sets cost more there than the pairs themselves.
  if (order.size() <= kPairwiseConflictLimit) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = i + 1; j < order.size(); ++j) {
        if (conflict(order[i], order[j])) out.emplace_back(order[i], order[j]);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return placements[a].x < placements[b].x; });

  // Active placements: their grown x extent may still reach a later one.
  std::set<std::pair<std::uint64_t, std::size_t>> active_by_y;
  std::multiset<u128> active_extents;  // grown heights of the active placements
  using Expiry = std::pair<u128, std::size_t>;
  std::vector<Expiry> expiry_heap;  // min-heap on grown right end
  const auto heap_cmp = std::greater<Expiry>{};

  for (const std::size_t b : order) {
    const Placement& pb = placements[b];
    while (!expiry_heap.empty() && expiry_heap.front().first <= pb.x) {
      const std::size_t a = expiry_heap.front().second;
      std::pop_heap(expiry_heap.begin(), expiry_heap.end(), heap_cmp);
      expiry_heap.pop_back();
      active_by_y.erase({placements[a].y, a});
      active_extents.erase(active_extents.find(u128{placements[a].height} + kerf));
    }
    if (!active_extents.empty()) {
      // An active a can reach below b.y only if a.y > b.y - its grown height.
      const u128 max_extent = *active_extents.rbegin();
      const std::uint64_t from =
          u128{pb.y} >= max_extent ? static_cast<std::uint64_t>(u128{pb.y} - max_extent) : 0;
      const u128 b_bottom = y_end(b);
      for (auto it = active_by_y.lower_bound({from, 0}); it != active_by_y.end() && u128{it->first} < b_bottom;
           ++it) {
        const std::size_t a = it->second;
        if (conflict(a, b)) out.emplace_back(std::min(a, b), std::max(a, b));
      }
    }
    active_by_y.insert({pb.y, b});
    active_extents.insert(u128{pb.height} + kerf);
    expiry_heap.emplace_back(x_end(b), b);
    std::push_heap(expiry_heap.begin(), expiry_heap.end(), heap_cmp);
  }

  std::sort(out.begin(), out.end());
  return out;
}

bool same_cut_plans(const std::vector<SheetCutPlan>& rebuilt, const std::vector<SheetCutPlan>& stored) {
  if (rebuilt.size() != stored.size()) return false;
  for (std::size_t i = 0; i < rebuilt.size(); ++i) {
    const SheetCutPlan& a = rebuilt[i];
    const SheetCutPlan& b = stored[i];
    if (a.sheet_index != b.sheet_index || a.guillotine_feasible != b.guillotine_feasible ||
        a.guillotine_cut_length != b.guillotine_cut_length || a.common_line_length != b.common_line_length ||
        a.cuts != b.cuts)
      return false;
  }
  return true;
}

}  // namespace

std::uint64_t total_part_instances(const NestingProjectWire& project) {
  std::uint64_t total = 0;
  for (const PartType& part : project.parts) total = saturating_add(total, part.quantity);
  return total;
}

ValidationReport validate_nesting_project(const NestingProjectWire& project) {
  std::vector<std::string> errors;

  if (utf8::is_blank(project.id)) errors.emplace_back("project id must not be empty");
  if (project.stock.empty()) errors.emplace_back("project must define at least one stock sheet type");
  if (project.parts.empty()) errors.emplace_back("project must define at least one part type");
  if (project.machine.cut_speed_units_per_minute && *project.machine.cut_speed_units_per_minute == 0)
    errors.emplace_back("machine cut speed must be positive when configured");

  std::unordered_set<std::string_view> stock_ids;
  for (const StockSheetType& stock : project.stock) {
    if (utf8::is_blank(stock.id)) {
      errors.emplace_back("stock sheet id must not be empty");
    } else if (!stock_ids.insert(stock.id).second) {
      errors.push_back(message("duplicate stock sheet id: ", stock.id));
    }
    if (stock.width == 0 || stock.height == 0)
      errors.push_back(message("stock ", stock.id, " must have positive dimensions"));
    if (stock.available_quantity && *stock.available_quantity == 0)
      errors.push_back(message("stock ", stock.id, " has zero available quantity"));
    if (stock.material_id && stock.material_id->empty())
      errors.push_back(message("stock ", stock.id, " has an empty material id"));
    if (stock.source_remnant_id) {
      if (stock.source_remnant_id->empty())
        errors.push_back(message("stock ", stock.id, " has an empty remnant source id"));
      if (!stock.material_id) errors.push_back(message("remnant-backed stock ", stock.id, " must define a material id"));
    }
    if (!margins_leave_positive_region(stock))
      errors.push_back(message("stock ", stock.id, " margins leave no positive usable region"));
  }

  std::unordered_set<std::string_view> part_ids;
  for (const PartType& part : project.parts) {
    if (utf8::is_blank(part.id)) {
      errors.emplace_back("part type id must not be empty");
    } else if (!part_ids.insert(part.id).second) {
      errors.push_back(message("duplicate part type id: ", part.id));
    }
    if (part.width == 0 || part.height == 0)
      errors.push_back(message("part ", part.id, " must have positive dimensions"));
    if (part.quantity == 0) errors.push_back(message("part ", part.id, " must have a positive quantity"));
    if (part.material_id && part.material_id->empty())
      errors.push_back(message("part ", part.id, " has an empty material id"));
    const bool fits = std::any_of(project.stock.begin(), project.stock.end(),
                                  [&](const StockSheetType& stock) { return stock_accepts_part(stock, part); });
    if (!fits) errors.push_back(message("part ", part.id, " cannot fit any available stock sheet"));
  }

  // Every consumer expands one instance per requested copy; refuse requests
  // that would exhaust memory before anyone expands them.
  check_part_instance_limit(total_part_instances(project), errors);
  return validation_report(std::move(errors));
}

namespace {

// The checks of the layout itself, after the project's own messages
// (`errors`), against the project's expanded part instances.
// The instance table: the position of the last instance with an id (a
// repeated id is its last instance's), found in the positions sorted by id.
class InstanceTable {
 public:
  InstanceTable(const std::vector<PartInstance>& instances, const std::vector<std::uint32_t>& by_id)
      : instances_(instances), by_id_(by_id) {}

  std::optional<std::size_t> find(std::string_view id) const {
    // The sort is stable: equal ids keep their positions ascending.
    auto it = std::upper_bound(by_id_.begin(), by_id_.end(), id, [&](std::string_view key, std::uint32_t i) {
      return key < std::string_view(instances_[i].id);
    });
    if (it == by_id_.begin() || instances_[*std::prev(it)].id != id) return std::nullopt;
    return *std::prev(it);
  }

  // For each position, whether find() of its id gives that position: the
  // last of each run of equal ids in the id order (found in one pass).
  std::vector<bool> entries() const {
    std::vector<bool> entry(instances_.size(), false);
    for (std::size_t k = 0; k < by_id_.size(); ++k) {
      if (k + 1 == by_id_.size() || instances_[by_id_[k + 1]].id != instances_[by_id_[k]].id) entry[by_id_[k]] = true;
    }
    return entry;
  }

 private:
  const std::vector<PartInstance>& instances_;
  const std::vector<std::uint32_t>& by_id_;
};

ValidationReport check_layout(const NestingProjectWire& project, const std::vector<PartInstance>& instances,
                              const std::vector<std::uint32_t>& by_id, std::vector<std::string> errors,
                              const SolveResultWire& result, bool plans_derived = false) {
  if (result.project_id != project.id)
    errors.push_back(message("result project id ", result.project_id, " does not match ", project.id));

  const InstanceTable instance_table(instances, by_id);

  std::unordered_map<std::string_view, const StockSheetType*> stock_table;
  for (const StockSheetType& stock : project.stock) stock_table[stock.id] = &stock;  // later wins

  std::unordered_set<std::uint64_t> seen_sheet_indices;
  std::set<std::pair<std::string_view, std::uint32_t>> seen_stock_instances;
  std::unordered_map<std::string_view, std::uint64_t> usage;
  // Placed ids: known ones by their table position, others by text.
  std::vector<bool> placed(instances.size(), false);
  std::unordered_set<std::string_view> placed_unknown;

  for (const SheetLayout& sheet : result.sheets) {
    if (!seen_sheet_indices.insert(sheet.sheet_index).second)
      errors.push_back(message("duplicate sheet index: ", sheet.sheet_index));
    if (!seen_stock_instances.insert({sheet.stock_type_id, sheet.stock_instance_index}).second)
      errors.push_back(message("duplicate stock instance ", sheet.stock_type_id, "#", sheet.stock_instance_index));

    const auto found = stock_table.find(sheet.stock_type_id);
    if (found == stock_table.end()) {
      errors.push_back(message("unknown stock type: ", sheet.stock_type_id));
      continue;
    }
    const StockSheetType& stock = *found->second;
    ++usage[stock.id];

    if (sheet.width != stock.width || sheet.height != stock.height)
      errors.push_back(message("sheet ", sheet.sheet_index, " dimensions do not match stock ", stock.id));
    if (sheet.material_id != stock.material_id)
      errors.push_back(message("sheet ", sheet.sheet_index, " material does not match stock ", stock.id));
    if (sheet.source_remnant_id != stock.source_remnant_id)
      errors.push_back(message("sheet ", sheet.sheet_index, " remnant source does not match stock ", stock.id));

    const auto region = usable_region(stock);
    if (!region) continue;

    for (const Placement& placement : sheet.placements) {
      const std::string& id = placement.part_instance_id;
      const std::optional<std::size_t> inst_it = instance_table.find(id);
      const bool first = inst_it ? !placed[*inst_it] : placed_unknown.insert(id).second;
      if (inst_it) placed[*inst_it] = true;
      if (!first) errors.push_back(message("part instance ", id, " is placed more than once"));
      if (!inst_it) {
        errors.push_back(message("unknown part instance: ", id));
        continue;
      }
      const PartInstance& instance = instances[*inst_it];
      if (placement.part_type_id != instance.part_type_id)
        errors.push_back(message("part instance ", id, " has incorrect part type ", placement.part_type_id));
      if (placement.rotated && !instance.rotation_allowed)
        errors.push_back(message("part instance ", id, " is rotated but rotation is forbidden"));
      const std::uint64_t expected_w = placement.rotated ? instance.height : instance.width;
      const std::uint64_t expected_h = placement.rotated ? instance.width : instance.height;
      if (placement.width != expected_w || placement.height != expected_h)
        errors.push_back(message("part instance ", id, " has dimensions ", placement.width, "x", placement.height, ", expected ", expected_w, "x", expected_h));
      if (instance.material_id && (!stock.material_id || *stock.material_id != *instance.material_id))
        errors.push_back(message("part instance ", id, " material is incompatible with stock ", stock.id));
      if (instance.grain_direction != GrainDirection::None && stock.grain_direction != GrainDirection::None) {
        const GrainDirection grain = placement.rotated ? turned(instance.grain_direction) : instance.grain_direction;
        if (grain != stock.grain_direction)
          errors.push_back(message("part instance ", id, " violates grain direction on stock ", stock.id));
      }
      const auto right = checked_add(placement.x, placement.width);
      const auto bottom = checked_add(placement.y, placement.height);
      if (!right || !bottom || placement.x < region->x || placement.y < region->y || *right > region->right() ||
          *bottom > region->bottom())
        errors.push_back(
            message("part instance ", id, " lies outside the usable region of sheet ", sheet.sheet_index));
    }

    for (const auto& [a, b] : conflicting_pairs(sheet.placements, project.kerf)) {
      errors.push_back(message("part instances ", sheet.placements[a].part_instance_id, " and ", sheet.placements[b].part_instance_id, " overlap or violate kerf on sheet ", sheet.sheet_index));
    }
  }

  // Stock usage, in the order the stock types first appear in the project.
  std::unordered_set<std::string_view> usage_reported;
  for (const StockSheetType& listed : project.stock) {
    if (!usage_reported.insert(listed.id).second) continue;
    const auto used = usage.find(listed.id);
    if (used == usage.end()) continue;
    const StockSheetType& stock = *stock_table.at(listed.id);
    if (stock.available_quantity && used->second > *stock.available_quantity)
      errors.push_back(message("stock ", stock.id, " uses ", used->second, " sheets but only ", *stock.available_quantity, " are available"));
  }

  // Missing parts, in expansion order; a repeated id is the table's entry.
  const std::vector<bool> table_entry = instance_table.entries();
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (!table_entry[i]) continue;
    if (!placed[i])
      errors.push_back(message("part instance ", instances[i].id, " is missing"));
  }

  for (const std::string& id : result.unplaced_part_ids)
    errors.push_back(message("part instance ", id, " is reported as unplaced"));

  // Plans and metrics that the caller has just derived from these very
  // sheets would only be compared with themselves.
  std::vector<SheetCutPlan> rebuilt_plans;
  if (!plans_derived) {
    rebuilt_plans.reserve(result.sheets.size());
    for (const SheetLayout& sheet : result.sheets) {
      const auto found = stock_table.find(sheet.stock_type_id);
      if (found == stock_table.end()) continue;
      rebuilt_plans.push_back(sheet_cut_plan(sheet, found->second->margins, project.kerf));
    }
    if (!same_cut_plans(rebuilt_plans, result.cut_plans))
      errors.emplace_back("result cut plans do not match independent cutting analysis");

    if (compute_solve_metrics(project, result.sheets, rebuilt_plans) != result.metrics)
      errors.emplace_back("result metrics do not match independently calculated metrics");
  }
  const std::vector<SheetCutPlan>& checked_plans = plans_derived ? result.cut_plans : rebuilt_plans;

  if (project.machine.require_guillotine &&
      std::any_of(checked_plans.begin(), checked_plans.end(),
                  [](const SheetCutPlan& plan) { return !plan.guillotine_feasible; }))
    errors.emplace_back("machine requires a guillotine-feasible layout");

  return validation_report(std::move(errors));
}

}  // namespace

ValidationReport validate_nesting_result(const NestingProjectWire& project, const SolveResultWire& result) {
  ValidationReport project_report = validate_nesting_project(project);
  // A project over the instance limit cannot be expanded safely; its own
  // message already makes the result invalid.
  if (total_part_instances(project) > kMaxPartInstances) return ValidationReport{false, std::move(project_report.errors)};
  const std::vector<PartInstance> instances = expand_part_instances(project);
  return check_layout(project, instances, detail::positions_by_id(instances), std::move(project_report.errors),
                      result);
}

ValidationReport validate_nesting_result(const PreparedNestingProject& prepared, const SolveResultWire& result) {
  // prepare_nesting_project accepted the project only without messages and
  // expanded its instances from it: neither is repeated here.
  return check_layout(prepared.project(), prepared.instances(), prepared.instances_by_id(), {}, result);
}

ValidationReport validate_derived_layout(const PreparedNestingProject& prepared, const SolveResultWire& result) {
  return check_layout(prepared.project(), prepared.instances(), prepared.instances_by_id(), {}, result, true);
}

}  // namespace nesting

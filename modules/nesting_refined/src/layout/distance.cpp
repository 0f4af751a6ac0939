// The distance between two layout states.
#include "layout/distance.hpp"

#include <string>
#include <tuple>
#include <unordered_map>

#include "layout/evaluation.hpp"

namespace nesting::rect_refined {

// Evaluates both states and, when each yields a layout, counts the placements of a whose part
// instance b lacks or places with another stock type, sheet index, position or size. If either has
// no layout, it compares the order, rotation, stock order and directive lists slot by slot and
// adds one for a different decoder. That fallback needs lists of equal length.
std::optional<std::uint64_t> layout_problem_distance(const LayoutProblem& problem, const LayoutState& a,
                                                     const LayoutState& b) {
  const LayoutEvaluation ea = layout_problem_evaluate(problem, a);
  const LayoutEvaluation eb = layout_problem_evaluate(problem, b);
  if (ea.layout && eb.layout) {
    using Where = std::tuple<const std::string*, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                             std::uint64_t>;
    // The keys are views and the tuples hold pointers into eb's layout, so eb must stay alive and
    // unchanged while this map is in use.
    std::unordered_map<std::string_view, Where> in_b;
    for (const SheetLayout& sheet : eb.layout->sheets)
      for (const Placement& p : sheet.placements)
        in_b.insert_or_assign(p.part_instance_id,
                              Where{&sheet.stock_type_id, sheet.sheet_index, p.x, p.y, p.width, p.height});
    std::uint64_t distance = 0;
    for (const SheetLayout& sheet : ea.layout->sheets) {
      for (const Placement& p : sheet.placements) {
        auto it = in_b.find(p.part_instance_id);
        if (it == in_b.end()) {
          ++distance;
          continue;
        }
        const auto& [stock, index, x, y, w, h] = it->second;
        // A placement adds at most one, however many of its values differ.
        if (*stock != sheet.stock_type_id || index != sheet.sheet_index || x != p.x || y != p.y || w != p.width ||
            h != p.height)
          ++distance;
      }
    }
    return distance;
  }
  // The loops below index b by a's lengths, so unequal lists would be read past their end.
  if (a.order.size() != b.order.size() || a.rotations.size() != b.rotations.size() ||
      a.stock_order.size() != b.stock_order.size() || a.directives.size() != b.directives.size())
    return std::nullopt;
  std::uint64_t distance = 0;
  for (std::size_t i = 0; i < a.order.size(); ++i) distance += a.order[i] != b.order[i] ? 1 : 0;
  for (std::size_t i = 0; i < a.rotations.size(); ++i) distance += a.rotations[i] != b.rotations[i] ? 1 : 0;
  for (std::size_t i = 0; i < a.stock_order.size(); ++i) distance += a.stock_order[i] != b.stock_order[i] ? 1 : 0;
  for (std::size_t i = 0; i < a.directives.size(); ++i) distance += a.directives[i] == b.directives[i] ? 0 : 1;
  if (a.decoder != b.decoder) distance += 1;
  return distance;
}

}  // namespace nesting::rect_refined

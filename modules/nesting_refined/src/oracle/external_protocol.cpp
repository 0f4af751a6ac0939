// Building the oracle's residual request from a layout state and importing
// the candidates of its response as layout states.
#include "oracle/external_protocol.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nesting::rect_refined {

namespace {

// The largest nominal width and height among the stock types: no position
// beyond them can lie on any sheet.
std::pair<std::uint64_t, std::uint64_t> largest_stock_extent(const NestingProjectWire& project) {
  // Width and height are maximised separately, so the pair need not be a real sheet: stock of
  // 100x50 and 60x80 gives 100x80. The result is a coarse outer bound, and no stock at all gives
  // 0x0.
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  for (const StockSheetType& s : project.stock) {
    w = std::max(w, s.width);
    h = std::max(h, s.height);
  }
  return {w, h};
}

// Imports one candidate; none when it is rejected.
std::optional<LayoutState> import_candidate(const ExternalProgramCandidate& candidate,
                                            const std::unordered_map<std::string_view, std::uint64_t>& index_of,
                                            const LayoutProblem& problem, const LayoutState& state) {
  const auto& parts = problem.parts();
  const std::size_t n = parts.size();
  // Together with the loop below this proves a permutation: n entries, each a known part and none
  // seen twice, must cover all n indices.
  if (candidate.order_part_ids.size() != n) return std::nullopt;
  const auto lookup = [&](const std::string& id) -> std::optional<std::uint64_t> {
    auto it = index_of.find(id);
    if (it == index_of.end()) return std::nullopt;
    return it->second;
  };

  // Filled step by step while later checks can still reject; an early return drops it, so no
  // half-imported state gets out.
  LayoutState out;
  out.order.reserve(n);
  std::vector<bool> seen(n, false);
  for (const std::string& id : candidate.order_part_ids) {
    auto index = lookup(id);
    if (!index || seen[*index]) return std::nullopt;
    seen[*index] = true;
    out.order.push_back(*index);
  }

  // Indexed by part index, not by place in the order. Parts the candidate does not name stay at 0,
  // and naming a part twice has no further effect.
  out.rotations.assign(n, 0);
  for (const std::string& id : candidate.rotated_part_ids) {
    auto index = lookup(id);
    if (!index || !parts[*index].rotation_allowed) return std::nullopt;
    out.rotations[*index] = 1;
  }

  const auto [max_x, max_y] = largest_stock_extent(problem.project());
  // Every part starts without a hint, so a candidate may give hints for some parts only.
  out.directives.assign(n, PlacementDirective::none());
  for (const auto& [id, sheet] : candidate.preferred_sheet_by_part) {
    auto index = lookup(id);
    if (!index || sheet >= n) return std::nullopt;
    out.directives[*index] = PlacementDirective::on_sheet(sheet);
  }
  // Runs after the sheet loop on purpose, since a position replaces the plain sheet hint of the
  // same part. A part preferred on sheet 1 and also at x 30, y 40 of sheet 0 ends as in_gap(0, 0,
  // 30, 40).
  for (const auto& [id, position] : candidate.preferred_position_by_part) {
    auto index = lookup(id);
    // The limits are inclusive: x equal to the largest width passes, although no part of positive
    // width fits there. This only filters hints and does not prove a placement.
    if (!index || position.sheet_index >= n || position.x > max_x || position.y > max_y) return std::nullopt;
    out.directives[*index] = PlacementDirective::in_gap(position.sheet_index, 0, position.x, position.y);
  }

  out.stock_order = state.stock_order;
  out.decoder = state.decoder;
  return out;
}

}  // namespace

ExternalOracleRequest build_oracle_request(const LayoutProblem& problem, const LayoutState& state,
                                           const LayoutAnalysis& analysis, const std::vector<std::uint64_t>& residual,
                                           OracleKind kind, std::uint64_t candidate_limit) {
  const auto& parts = problem.parts();
  const std::size_t n = parts.size();
  ExternalOracleRequest request;
  request.kind = kind;
  request.project = problem.project();
  request.candidate_limit = std::max<std::uint64_t>(candidate_limit, 1);

  // Indices outside the part list are skipped and the rest keep their order, so the list can be
  // shorter than n. The rotation loop is bounded by both sizes for the same reason.
  for (std::uint64_t p : state.order)
    if (p < n) request.current_order_part_ids.push_back(parts[p].id);
  for (std::size_t p = 0; p < state.rotations.size() && p < n; ++p)
    if (state.rotations[p] != 0) request.rotated_part_ids.push_back(parts[p].id);

  // Serves only the membership test below. The id list keeps the caller's order and any
  // duplicates.
  std::unordered_set<std::uint64_t> residual_set;
  for (std::uint64_t p : residual) {
    if (p >= n) continue;
    request.residual_part_ids.push_back(parts[p].id);
    residual_set.insert(p);
  }

  for (const SheetAnalysis& sheet : analysis.sheets) {
    // One residual part releases the whole sheet, so its other parts are not reported as fixed
    // either.
    const bool holds_residual = std::any_of(sheet.part_instances.begin(), sheet.part_instances.end(),
                                            [&](std::size_t p) { return residual_set.contains(p); });
    if (holds_residual) continue;
    ExternalFixedSheet fixed;
    fixed.sheet_index = sheet.sheet_index;
    fixed.stock_type_id = sheet.stock_type_id;
    // The first stock type with the id wins. When none matches, width and height keep their
    // defaults.
    for (const StockSheetType& stock : problem.project().stock) {
      if (stock.id == sheet.stock_type_id) {
        fixed.width = stock.width;
        fixed.height = stock.height;
        break;
      }
    }
    // One pass over the placement records, in part index order.
    for (const PartAnalysis& record : analysis.parts) {
      // The index test has to precede the lookup in parts below. The scan over all records repeats
      // for each fixed sheet, so the cost grows with sheets times parts.
      if (record.sheet != sheet.sheet_index || record.instance_index >= n) continue;
      const std::string& id = parts[record.instance_index].id;
      fixed.part_ids.push_back(id);
      // A part without a placement record is still listed in part_ids, so placements can be
      // shorter than part_ids.
      if (record.placement)
        fixed.placements.push_back(ExternalFixedPlacement{id, record.placement->x, record.placement->y,
                                                          record.placement->width, record.placement->height});
    }
    request.fixed_sheets.push_back(std::move(fixed));
  }
  return request;
}

OracleImport import_oracle_response(const ExternalResidualResponse& response, const LayoutProblem& problem,
                                    const LayoutState& state, std::uint64_t candidate_limit) {
  OracleImport result;
  const auto& parts = problem.parts();
  // Equal ids resolve to the higher index.
  std::unordered_map<std::string_view, std::uint64_t> index_of;
  // The keys are views into the problem's part ids, so the map must not outlive the problem; it is
  // used only within this call.
  index_of.reserve(parts.size());
  // If parts 0 and 3 share an id, it resolves to 3 and index 0 cannot be reached. No order can
  // then cover all parts, so every examined candidate is rejected.
  for (std::uint64_t i = 0; i < parts.size(); ++i) index_of.insert_or_assign(std::string_view(parts[i].id), i);

  // The minimum is taken in 64 bits before the cast, so a huge limit cannot wrap. With limit 3 and
  // 5 candidates, imported plus rejected is 3 and the last two are not counted.
  const std::size_t examined = static_cast<std::size_t>(
      std::min<std::uint64_t>(candidate_limit, response.candidates.size()));
  for (std::size_t c = 0; c < examined; ++c) {
    auto imported = import_candidate(response.candidates[c], index_of, problem, state);
    if (!imported) {
      ++result.rejected;
      continue;
    }
    result.states.push_back(std::move(*imported));
    ++result.imported;
  }
  return result;
}

}  // namespace nesting::rect_refined

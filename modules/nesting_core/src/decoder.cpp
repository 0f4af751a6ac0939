// The decoder driver (program and stock-order checks, dispatch by kind,
// directive ranks, opening rule, finishing step) and the MaxRects BSSF
// decoder with the free-rectangle choice it shares with Guillotine BSSF.
#include "nesting_core/decoder.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "decode_skeleton.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {

namespace detail {

std::expected<OrientationSet, DecoderError> padded_orientations(const PartInstance& instance,
                                                                const StockSheetType& stock, RotationChoice rotation,
                                                                std::uint64_t kerf) {
  OrientationSet set;
  for (const Orientation& o : orientation_candidates(instance, stock, rotation)) {
    auto pw = checked_add(o.width, kerf);
    if (!pw) return std::unexpected(DecoderError::overflow("padding part " + instance.id + " width"));
    auto ph = checked_add(o.height, kerf);
    if (!ph) return std::unexpected(DecoderError::overflow("padding part " + instance.id + " height"));
    if (set.count < set.items.size()) set.items[set.count++] = PaddedOrientation{o.width, o.height, *pw, *ph, o.rotated};
  }
  return set;
}

namespace {

std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::uint8_t adjacency_rank(const AdjacentTo& adj, const Placement* anchor, std::uint64_t x, std::uint64_t y,
                            std::uint64_t w, std::uint64_t h, std::uint64_t k) {
  if (!anchor) return 2;
  const std::uint64_t ax = anchor->x, ay = anchor->y, aw = anchor->width, ah = anchor->height;
  bool overlap = false;
  bool contact = false;
  switch (adj.side) {
    case AdjacencySide::BeforeX:
    case AdjacencySide::AfterX:
      overlap = std::min(saturating_add(ay, ah), saturating_add(y, h)) > std::max(ay, y);
      contact = adj.side == AdjacencySide::BeforeX ? abs_diff(ax, saturating_add(x, w)) <= k
                                                   : abs_diff(x, saturating_add(ax, aw)) <= k;
      break;
    case AdjacencySide::BeforeY:
    case AdjacencySide::AfterY:
      overlap = std::min(saturating_add(ax, aw), saturating_add(x, w)) > std::max(ax, x);
      contact = adj.side == AdjacencySide::BeforeY ? abs_diff(ay, saturating_add(y, h)) <= k
                                                   : abs_diff(y, saturating_add(ay, ah)) <= k;
      break;
  }
  return overlap && contact ? 0 : 1;
}

const Placement* find_anchor(const PlacementDirective& directive, const std::vector<Placement>& placements) {
  const AdjacentTo* adj = std::get_if<AdjacentTo>(&directive);
  if (!adj) return nullptr;
  for (const Placement& p : placements) {
    if (p.part_instance_id == adj->anchor) return &p;
  }
  return nullptr;
}

}  // namespace

std::uint8_t RankContext::rank(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) const {
  if (trivial) return 0;
  if (const auto* prefer = std::get_if<PreferSheet>(directive)) return sheet_index == prefer->sheet_index ? 0 : 1;
  if (const auto* target = std::get_if<TargetPosition>(directive)) {
    if (sheet_index != target->sheet_index) return 2;
    return x == target->x && y == target->y ? 0 : 1;
  }
  if (const auto* adj = std::get_if<AdjacentTo>(directive)) return adjacency_rank(*adj, anchor, x, y, w, h, kerf);
  return 0;
}

RankContext make_rank_context(const PlacementDirective& directive, std::uint64_t sheet_index,
                              const std::vector<Placement>& placements, std::uint64_t kerf) {
  RankContext rc;
  rc.directive = &directive;
  rc.sheet_index = sheet_index;
  rc.anchor = find_anchor(directive, placements);
  rc.kerf = kerf;
  rc.trivial = std::holds_alternative<NoDirective>(directive);
  return rc;
}

std::optional<std::size_t> find_stock_index(const NestingProjectWire& project, std::string_view id) {
  for (std::size_t i = 0; i < project.stock.size(); ++i) {
    if (project.stock[i].id == id) return i;
  }
  return std::nullopt;
}

std::expected<std::optional<std::size_t>, DecoderError> choose_stock_to_open(
    const NestingProjectWire& project, const DecodeItem& item, const std::vector<std::uint32_t>& used,
    const std::vector<std::uint64_t>& positions) {
  const std::uint64_t kerf = project.kerf;
  std::optional<std::size_t> best;
  auto key = [&](std::size_t i) {
    const StockSheetType& s = project.stock[i];
    const std::uint64_t area = saturating_mul(s.width, s.height);
    const std::uint64_t cost = s.cost_micros != 0 ? s.cost_micros : area;
    return std::make_tuple(positions[i], cost, area, std::string_view(s.id), i);
  };
  for (std::size_t i = 0; i < project.stock.size(); ++i) {
    const StockSheetType& stock = project.stock[i];
    if (stock.available_quantity && used[i] >= *stock.available_quantity) continue;
    const auto lr = checked_add(stock.margins.left, stock.margins.right);
    const auto tb = checked_add(stock.margins.top, stock.margins.bottom);
    if (!lr || !tb || *lr > stock.width || *tb > stock.height) continue;
    const auto uk = checked_add(stock.width - *lr, kerf);
    if (!uk) return std::unexpected(DecoderError::overflow("expanding stock " + stock.id + " width"));
    const auto vk = checked_add(stock.height - *tb, kerf);
    if (!vk) return std::unexpected(DecoderError::overflow("expanding stock " + stock.id + " height"));
    bool fits = false;
    for (const Orientation& o : orientation_candidates(item.instance, stock, item.rotation)) {
      const auto pw = checked_add(o.width, kerf);
      const auto ph = checked_add(o.height, kerf);
      if (pw && ph && *pw <= *uk && *ph <= *vk) {
        fits = true;
        break;
      }
    }
    if (!fits) continue;
    if (!best || key(i) < key(*best)) best = i;
  }
  return best;
}

std::expected<OpenedArea, DecoderError> opened_area(const StockSheetType& stock, std::uint64_t kerf) {
  const auto lr = checked_add(stock.margins.left, stock.margins.right);
  const auto tb = checked_add(stock.margins.top, stock.margins.bottom);
  if (!lr || !tb || *lr > stock.width || *tb > stock.height) {
    return std::unexpected(DecoderError::invalid_project({"invalid stock " + stock.id}));
  }
  const auto uk = checked_add(stock.width - *lr, kerf);
  if (!uk) return std::unexpected(DecoderError::overflow("opening stock " + stock.id + " width"));
  const auto vk = checked_add(stock.height - *tb, kerf);
  if (!vk) return std::unexpected(DecoderError::overflow("opening stock " + stock.id + " height"));
  return OpenedArea{stock.margins.left, stock.margins.top, *uk, *vk};
}

FreeListAux free_list_aux(const std::vector<FreeRect>& free_rects) {
  FreeListAux aux;
  for (const FreeRect& f : free_rects) {
    aux.max_width = std::max(aux.max_width, f.width);
    aux.max_height = std::max(aux.max_height, f.height);
  }
  return aux;
}

std::optional<MaxRectsCandidate> choose_free_rect(const std::vector<FreeRect>& free_rects, const FreeListAux& aux,
                                                  const OrientationSet& orientations, const RankContext& rank) {
  std::optional<MaxRectsCandidate> best;
  for (const PaddedOrientation& o : orientations) {
    const std::uint64_t pw = o.padded_width, ph = o.padded_height;
    if (pw > aux.max_width || ph > aux.max_height) continue;
    const std::uint64_t part_area = saturating_mul(pw, ph);
    for (std::size_t i = 0; i < free_rects.size(); ++i) {
      const FreeRect& f = free_rects[i];
      if (f.width < pw || f.height < ph) continue;
      const std::uint64_t dw = f.width - pw, dh = f.height - ph;
      MaxRectsCandidate c;
      c.short_leftover = std::min(dw, dh);
      c.long_leftover = std::max(dw, dh);
      c.area_leftover = saturating_sub(saturating_mul(f.width, f.height), part_area);
      c.rank = rank.rank(f.x, f.y, o.width, o.height);
      c.x = f.x;
      c.y = f.y;
      if (best) {
        const auto ck = std::tie(c.rank, c.short_leftover, c.long_leftover, c.area_leftover, c.y, c.x);
        const auto bk = std::tie(best->rank, best->short_leftover, best->long_leftover, best->area_leftover, best->y,
                                 best->x);
        if (ck > bk) continue;
        if (ck == bk && !(best->rotated && !o.rotated)) continue;
      }
      c.sheet_index = rank.sheet_index;
      c.free_index = i;
      c.width = o.width;
      c.height = o.height;
      c.padded_width = pw;
      c.padded_height = ph;
      c.rotated = o.rotated;
      best = c;
    }
  }
  return best;
}

}  // namespace detail

// ---- Driver ---------------------------------------------------------------

std::uint8_t directive_rank(const PlacementDirective& directive, std::uint64_t sheet_index,
                            const std::vector<Placement>& sheet_placements, std::uint64_t x, std::uint64_t y,
                            std::uint64_t w, std::uint64_t h, std::uint64_t kerf) {
  return detail::make_rank_context(directive, sheet_index, sheet_placements, kerf).rank(x, y, w, h);
}

std::vector<std::string> check_stock_order(std::uint64_t stock_count, const StockOrder& stock_order) {
  std::vector<std::string> messages;
  if (stock_order.size() != stock_count) {
    messages.push_back("stock order contains " + std::to_string(stock_order.size()) + " entries, expected " +
                       std::to_string(stock_count));
  }
  std::unordered_set<std::uint64_t> seen;
  for (const std::uint64_t index : stock_order) {
    if (index >= stock_count) {
      messages.push_back("stock order references invalid index " + std::to_string(index));
    } else if (!seen.insert(index).second) {
      messages.push_back("stock order repeats index " + std::to_string(index));
    }
  }
  for (std::uint64_t index = 0; index < stock_count && seen.size() < stock_count; ++index) {
    if (!seen.contains(index)) messages.push_back("stock order omits index " + std::to_string(index));
  }
  return messages;
}

std::expected<std::vector<DecodeItem>, DecoderError> resolve_packing_program(const NestingProjectWire& project,
                                                                             const std::vector<ProgramEntry>& program,
                                                                             const DirectiveMap& directives) {
  const std::vector<PartInstance> known = expand_part_instances(project);
  std::unordered_set<std::string_view> known_ids;
  known_ids.reserve(known.size());
  for (const PartInstance& inst : known) known_ids.insert(inst.id);

  std::vector<std::string> messages;
  if (program.size() != known.size()) {
    messages.push_back("program contains " + std::to_string(program.size()) + " parts, expected " +
                       std::to_string(known.size()));
  }
  std::unordered_set<std::string_view> carried;
  carried.reserve(program.size());
  for (const ProgramEntry& entry : program) {
    const std::string& id = entry.instance.id;
    if (!known_ids.contains(id)) messages.push_back("unknown part instance " + id);
    if (!carried.insert(id).second) messages.push_back("duplicate part instance " + id);
    if (entry.rotated && !entry.instance.rotation_allowed) {
      messages.push_back("part instance " + id + " cannot be rotated");
    }
  }
  // Missing instances are listed in expansion order.
  for (const PartInstance& inst : known) {
    if (!carried.contains(inst.id)) messages.push_back("missing part instance " + inst.id);
  }
  if (!messages.empty()) return std::unexpected(DecoderError::invalid_packing_program(std::move(messages)));

  std::vector<DecodeItem> items;
  items.reserve(program.size());
  for (const ProgramEntry& entry : program) {
    DecodeItem item;
    item.instance = entry.instance;
    if (auto it = directives.find(entry.instance.id); it != directives.end()) item.directive = it->second;
    item.rotation = entry.rotated ? RotationChoice::Rotated : RotationChoice::Upright;
    items.push_back(std::move(item));
  }
  return items;
}

DecodeResult finish_layout(const NestingProjectWire& project, std::string_view decoder_id,
                           std::vector<SheetLayout> sheets) {
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = std::string(decoder_id);
  result.cut_plans = layout_cut_plans(project, sheets);
  // Every decoded sheet names a known stock type, so plans pair with sheets
  // one to one and need not be built a second time for the metrics.
  result.metrics = result.cut_plans.size() == sheets.size()
                       ? compute_solve_metrics(project, sheets, result.cut_plans)
                       : layout_metrics(project, sheets);
  result.sheets = std::move(sheets);
  ValidationReport report = validate_nesting_result(project, result);
  if (!report.valid) return std::unexpected(DecoderError::invalid_layout(std::move(report.errors)));
  result.validation = std::move(report);
  return result;
}

namespace {

DecodeResult dispatch(const NestingProjectWire& project, DecoderKind kind, std::vector<DecodeItem> items,
                      const std::optional<StockOrder>& stock_order) {
  switch (kind) {
    case DecoderKind::MaxRectsBssf: return decode_maxrects_bssf(project, std::move(items), stock_order);
    case DecoderKind::SkylineBottomLeft: return decode_skyline_bottom_left(project, std::move(items), stock_order);
    case DecoderKind::GuillotineBssf: return decode_guillotine_bssf(project, std::move(items), stock_order);
  }
  return decode_maxrects_bssf(project, std::move(items), stock_order);
}

// A project that asks for more instances than the validator allows is refused
// with the project's messages before anything is expanded: expanding it first
// could exhaust memory long before the decoder's own validation runs.
std::optional<DecoderError> refuse_oversized_project(const NestingProjectWire& project) {
  if (total_part_instances(project) <= kMaxPartInstances) return std::nullopt;
  return DecoderError::invalid_project(validate_nesting_project(project).errors);
}

}  // namespace

DecodeResult decode_rectangles(const NestingProjectWire& project, DecoderKind kind) {
  if (auto refused = refuse_oversized_project(project)) return std::unexpected(std::move(*refused));
  return dispatch(project, kind, ordered_part_instances(project), std::nullopt);
}

DecodeResult decode_rectangles_ordered(const NestingProjectWire& project, DecoderKind kind,
                                       const std::vector<ProgramEntry>& program, const StockOrder& stock_order,
                                       const DirectiveMap& directives) {
  std::vector<std::string> order_messages = check_stock_order(project.stock.size(), stock_order);
  if (!order_messages.empty()) {
    return std::unexpected(DecoderError::invalid_packing_program(std::move(order_messages)));
  }
  if (auto refused = refuse_oversized_project(project)) return std::unexpected(std::move(*refused));
  auto items = resolve_packing_program(project, program, directives);
  if (!items) return std::unexpected(std::move(items.error()));
  return dispatch(project, kind, std::move(*items), stock_order);
}

// ---- MaxRects BSSF ----------------------------------------------------------

std::expected<std::optional<MaxRectsCandidate>, DecoderError> place_maxrects_on_sheet(
    const NestingProjectWire& project, std::uint64_t sheet_index, const FreeListSheet& sheet,
    const PartInstance& instance, RotationChoice rotation, const PlacementDirective& directive) {
  const auto stock_index = detail::find_stock_index(project, sheet.sheet.stock_type_id);
  if (!stock_index) return std::optional<MaxRectsCandidate>{};
  auto set = detail::padded_orientations(instance, project.stock[*stock_index], rotation, project.kerf);
  if (!set) return std::unexpected(std::move(set.error()));
  const auto rank = detail::make_rank_context(directive, sheet_index, sheet.sheet.placements, project.kerf);
  return detail::choose_free_rect(sheet.free_rects, detail::free_list_aux(sheet.free_rects), *set, rank);
}

void update_maxrects_free_list(std::vector<FreeRect>& free_rects, std::uint64_t x, std::uint64_t y, std::uint64_t pw,
                               std::uint64_t ph) {
  const auto right = checked_add(x, pw);
  const auto bottom = checked_add(y, ph);
  if (!right || !bottom) {
    free_rects.clear();
    return;
  }
  std::vector<FreeRect> out;
  std::vector<bool> fresh;  // pieces cut in this update
  out.reserve(free_rects.size() + 8);
  fresh.reserve(free_rects.size() + 8);
  auto push = [&](FreeRect r, bool is_fresh) {
    if (r.width == 0 || r.height == 0) return;
    out.push_back(r);
    fresh.push_back(is_fresh);
  };
  for (const FreeRect& f : free_rects) {
    const auto fr = checked_add(f.x, f.width);
    const auto fb = checked_add(f.y, f.height);
    if (!fr || !fb) continue;
    const bool overlaps = *fb > y && f.y < *bottom && f.x < *right && *fr > x;
    if (!overlaps) {
      push(f, false);
      continue;
    }
    if (y > f.y) push(FreeRect{f.x, f.y, f.width, y - f.y}, true);
    if (*fb > *bottom) push(FreeRect{f.x, *bottom, f.width, *fb - *bottom}, true);
    if (x > f.x) push(FreeRect{f.x, f.y, x - f.x, f.height}, true);
    if (*fr > *right) push(FreeRect{*right, f.y, *fr - *right, f.height}, true);
  }
  // Pruning keeps, of each group of identical rectangles, the first, and
  // drops every rectangle that another one strictly contains. A rectangle
  // that was not cut cannot be contained in another one: the old list had no
  // containments, and every new piece lies inside an old rectangle. So only
  // the new pieces need testing.
  auto contains = [](const FreeRect& outer, const FreeRect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
  };
  std::vector<bool> drop(out.size(), false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!fresh[i]) continue;
    for (std::size_t j = 0; j < out.size(); ++j) {
      if (j == i || !contains(out[j], out[i])) continue;
      if (out[j] == out[i] && j > i) continue;  // the later of two identical ones goes
      drop[i] = true;
      break;
    }
  }
  free_rects.clear();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!drop[i]) free_rects.push_back(out[i]);
  }
}

namespace {

struct MaxRectsPolicy : detail::FreeListPolicyBase {
  static void place(Sheet& sheet, const Candidate& c) {
    update_maxrects_free_list(sheet.free_rects, c.x, c.y, c.padded_width, c.padded_height);
  }
};

}  // namespace

DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<DecodeItem> items,
                                  const std::optional<StockOrder>& stock_order) {
  return detail::run_decoding_skeleton<MaxRectsPolicy>(project, std::move(items), stock_order,
                                                       decoder_id(DecoderKind::MaxRectsBssf));
}

}  // namespace nesting

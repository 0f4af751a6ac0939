// The decoder driver (the entries on a plain or a prepared project, the
// decoder-kind, stock-order and program checks, dispatch by kind, directive
// ranks, opening rule, finishing step) and the MaxRects BSSF decoder with the
// free-rectangle choice it shares with Guillotine BSSF.
#include "decoder_internals.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "decode_skeleton.hpp"
#include "instance_support.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {

namespace detail {

// Adds the kerf to both sides of each allowed orientation, so a 300 by 200 part with kerf 3
// becomes 303 by 203. The sizes this is compared with, such as those from opened_area, carry the
// kerf too. A sum that overflows ends the whole call with an error instead of skipping that
// orientation.
std::expected<OrientationSet, DecoderError> padded_orientations(const PartInstance& instance,
                                                                const StockSheetType& stock, RotationChoice rotation,
                                                                std::uint64_t kerf) {
  OrientationSet set;
  for (const Orientation& o : allowed_orientations(instance, stock, rotation)) {
    auto pw = checked_add(o.width, kerf);
    if (!pw) return std::unexpected(DecoderError::overflow("padding part " + instance.id + " width"));
    auto ph = checked_add(o.height, kerf);
    if (!ph) return std::unexpected(DecoderError::overflow("padding part " + instance.id + " height"));
    // The bound keeps the write inside the fixed-size array; orientations beyond its capacity are
    // dropped.
    if (set.count < set.items.size()) set.items[set.count++] = PaddedOrientation{o.width, o.height, *pw, *ph, o.rotated};
  }
  return set;
}

namespace {

// Subtracts the smaller value from the larger because a negative difference of unsigned values
// would wrap to a huge number.
std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Returns 0 when the box touches the anchor on the requested side, 1 when the anchor is present
// but the box does not touch it there, and 2 when there is no anchor. With an anchor spanning x 0
// to 100, kerf 3 and AfterX, a box at x 103 has a gap of 3 and makes contact, while one at x 104
// does not.
std::uint8_t adjacency_rank(const AdjacentTo& adj, const std::optional<PlacedBox>& anchor, std::uint64_t x,
                            std::uint64_t y, std::uint64_t w, std::uint64_t h, std::uint64_t k) {
  if (!anchor) return 2;
  const std::uint64_t ax = anchor->x, ay = anchor->y, aw = anchor->width, ah = anchor->height;
  bool overlap = false;
  bool contact = false;
  switch (adj.side) {
    case AdjacencySide::BeforeX:
    case AdjacencySide::AfterX:
      // The strict comparison demands a shared stretch along y. Spans 0 to 50 and 50 to 80 give 50
      // > 50, so boxes that meet only at a corner do not count as adjacent.
      overlap = std::min(saturating_add(ay, ah), saturating_add(y, h)) > std::max(ay, y);
      // BeforeX puts the new box ahead of the anchor, so its far edge is measured against the
      // anchor's near edge; AfterX swaps the roles.
      contact = adj.side == AdjacencySide::BeforeX ? abs_diff(ax, saturating_add(x, w)) <= k
                                                   : abs_diff(x, saturating_add(ax, aw)) <= k;
      break;
    case AdjacencySide::BeforeY:
    case AdjacencySide::AfterY:
      // The same test with the axes exchanged: the shared stretch is now along x and the gap is
      // measured along y.
      overlap = std::min(saturating_add(ax, aw), saturating_add(x, w)) > std::max(ax, x);
      contact = adj.side == AdjacencySide::BeforeY ? abs_diff(ay, saturating_add(y, h)) <= k
                                                   : abs_diff(y, saturating_add(ay, ah)) <= k;
      break;
  }
  return overlap && contact ? 0 : 1;
}

// Returns null both for a directive that is not AdjacentTo and for an anchor absent from these
// placements. The pointer refers into the vector, so it must not be kept once placements are
// added.
const Placement* find_anchor(const PlacementDirective& directive, const std::vector<Placement>& placements) {
  const AdjacentTo* adj = std::get_if<AdjacentTo>(&directive);
  if (!adj) return nullptr;
  for (const Placement& p : placements) {
    if (p.part_instance_id == adj->anchor) return &p;
  }
  return nullptr;
}

}  // namespace

// A lower rank is better. A directive is a preference here, not a filter: a position that misses
// it still gets a rank and can win when nothing ranks lower.
std::uint8_t RankContext::rank(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) const {
  if (trivial) return 0;
  if (const auto* prefer = std::get_if<PreferSheet>(directive)) return sheet_index == prefer->sheet_index ? 0 : 1;
  if (const auto* target = std::get_if<TargetPosition>(directive)) {
    // The wrong sheet ranks 2, the right sheet at another spot ranks 1, and only the exact corner
    // ranks 0.
    if (sheet_index != target->sheet_index) return 2;
    return x == target->x && y == target->y ? 0 : 1;
  }
  if (const auto* adj = std::get_if<AdjacentTo>(directive)) return adjacency_rank(*adj, anchor, x, y, w, h, kerf);
  return 0;
}

// The context keeps a pointer to the directive, so the directive must outlive it. The anchor box
// is copied instead, which leaves it usable after the placements vector grows, though an anchor
// placed later is not picked up.
RankContext make_rank_context(const PlacementDirective& directive, std::uint64_t sheet_index,
                              const std::vector<Placement>& placements, std::uint64_t kerf) {
  RankContext rc;
  rc.directive = &directive;
  rc.sheet_index = sheet_index;
  if (const Placement* a = find_anchor(directive, placements)) rc.anchor = PlacedBox{a->x, a->y, a->width, a->height};
  rc.kerf = kerf;
  rc.trivial = std::holds_alternative<NoDirective>(directive);
  return rc;
}

// A linear search that returns the first match, or nullopt when no stock type has this id.
std::optional<std::size_t> find_stock_index(const NestingProjectWire& project, std::string_view id) {
  for (std::size_t i = 0; i < project.stock.size(); ++i) {
    if (project.stock[i].id == id) return i;
  }
  return std::nullopt;
}

// Each view points into the given items, so the vector must stay alive and must not be resized
// while the views are in use.
std::vector<ItemView> item_views(const std::vector<DecodeItem>& items) {
  std::vector<ItemView> views;
  views.reserve(items.size());
  for (const DecodeItem& item : items) views.push_back(ItemView{&item.instance, &item.directive, item.rotation});
  return views;
}

// Inverts the order into a position per stock index: the order 2, 0, 1 gives positions 1, 2, 0.
// Without an order all positions are 0, so they never decide the comparison in
// choose_stock_to_open.
std::vector<std::uint64_t> stock_positions(std::size_t stock_count, const std::optional<StockOrder>& stock_order) {
  std::vector<std::uint64_t> positions(stock_count, 0);
  if (stock_order) {
    // Types the order does not mention get a position one past its last entry and so sort after
    // all the listed ones.
    std::fill(positions.begin(), positions.end(), static_cast<std::uint64_t>(stock_order->size()));
    // Walking backwards lets the earliest mention of a repeated index be written last and win. The
    // decrement inside the condition stops the unsigned counter from wrapping at zero.
    for (std::size_t p = stock_order->size(); p-- > 0;) {
      const std::uint64_t idx = (*stock_order)[p];
      if (idx < stock_count) positions[idx] = p;
    }
  }
  return positions;
}

// Finds the best stock type that still has sheets left and can hold the item on an empty sheet.
// Both used and positions are indexed like project.stock and need an entry for each type. An empty
// optional means that no type qualifies, which is distinct from the overflow error.
std::expected<std::optional<std::size_t>, DecoderError> choose_stock_to_open(
    const PreparedNestingProject& prepared, const ItemView& item, const std::vector<std::uint32_t>& used,
    const std::vector<std::uint64_t>& positions) {
  const NestingProjectWire& project = prepared.project();
  const std::vector<StockArea>& areas = prepared.stock_areas();
  const std::uint64_t kerf = project.kerf;
  std::optional<std::size_t> best;
  // Compares by requested position, then cost key, area, id and finally index. The index makes
  // each key unique, so the choice is deterministic even if two types agree on everything else.
  auto key = [&](std::size_t i) {
    return std::make_tuple(positions[i], areas[i].cost_key, areas[i].area, std::string_view(project.stock[i].id), i);
  };
  for (std::size_t i = 0; i < project.stock.size(); ++i) {
    const StockSheetType& stock = project.stock[i];
    const StockArea& area = areas[i];
    // A type without an available quantity is never exhausted.
    if (stock.available_quantity && used[i] >= *stock.available_quantity) continue;
    // This test comes before the overflow checks, so a type whose margins leave no room is passed
    // over quietly instead of failing the decode.
    if (!area.margins_fit) continue;
    // An overflowing extent fails the whole choice, even if another type could have taken the
    // item.
    if (!area.width_with_kerf) return std::unexpected(DecoderError::overflow("expanding stock " + stock.id + " width"));
    if (!area.height_with_kerf) {
      return std::unexpected(DecoderError::overflow("expanding stock " + stock.id + " height"));
    }
    bool fits = false;
    for (const Orientation& o : allowed_orientations(*item.instance, stock, item.rotation)) {
      const auto pw = checked_add(o.width, kerf);
      const auto ph = checked_add(o.height, kerf);
      // A padded size that overflows only counts as not fitting here, whereas padded_orientations
      // reports it as an error.
      if (pw && ph && *pw <= *area.width_with_kerf && *ph <= *area.height_with_kerf) {
        fits = true;
        break;
      }
    }
    if (!fits) continue;
    if (!best || key(i) < key(*best)) best = i;
  }
  return best;
}

// Margins that do not fit are an error at this point, while choose_stock_to_open merely skips such
// a type. The area starts at the usable corner and its extents include the kerf allowance.
std::expected<OpenedArea, DecoderError> opened_area(const StockSheetType& stock, const StockArea& area) {
  if (!area.margins_fit) return std::unexpected(DecoderError::invalid_project({"invalid stock " + stock.id}));
  if (!area.width_with_kerf) return std::unexpected(DecoderError::overflow("opening stock " + stock.id + " width"));
  if (!area.height_with_kerf) return std::unexpected(DecoderError::overflow("opening stock " + stock.id + " height"));
  return OpenedArea{area.x0, area.y0, *area.width_with_kerf, *area.height_with_kerf};
}

// Appends one point per rectangle and leaves what is already in out, so a caller that wants a
// fresh list has to clear it first.
void free_list_fit_points(const std::vector<FreeRect>& free_rects, std::vector<FitPoint>& out) {
  for (const FreeRect& f : free_rects) out.push_back(FitPoint{f.width, f.height});
}

// The two maxima may come from different rectangles: 100 by 10 and 10 by 100 give 100 and 100.
// They can therefore rule a part out, but never prove that it fits.
FreeListAux free_list_aux(const std::vector<FreeRect>& free_rects) {
  FreeListAux aux;
  for (const FreeRect& f : free_rects) {
    aux.max_width = std::max(aux.max_width, f.width);
    aux.max_height = std::max(aux.max_height, f.height);
  }
  return aux;
}

// Tries each orientation in each free rectangle and keeps the best by directive rank, then by
// shortest leftover side. A padded 53 by 43 part in a 100 by 60 rectangle leaves 47 and 17, so its
// short leftover is 17, its long leftover 47 and its area leftover 6000 - 2279 = 3721.
std::optional<MaxRectsCandidate> choose_free_rect(const std::vector<FreeRect>& free_rects, const FreeListAux& aux,
                                                  const OrientationSet& orientations, const RankContext& rank) {
  std::optional<MaxRectsCandidate> best;
  for (const PaddedOrientation& o : orientations) {
    const std::uint64_t pw = o.padded_width, ph = o.padded_height;
    // Skips the scan for an orientation no rectangle can hold. The maxima must come from this same
    // list; stale, smaller ones would hide valid positions.
    if (pw > aux.max_width || ph > aux.max_height) continue;
    const std::uint64_t part_area = saturating_mul(pw, ph);
    for (std::size_t i = 0; i < free_rects.size(); ++i) {
      const FreeRect& f = free_rects[i];
      if (f.width < pw || f.height < ph) continue;
      const std::uint64_t dw = f.width - pw, dh = f.height - ph;
      MaxRectsCandidate c;
      c.short_leftover = std::min(dw, dh);
      c.long_leftover = std::max(dw, dh);
      // Saturating arithmetic keeps a huge area from wrapping round to a small leftover that would
      // look like a tight fit.
      c.area_leftover = saturating_sub(saturating_mul(f.width, f.height), part_area);
      // The rank takes the unpadded size because the adjacency test already allows a gap of up to
      // one kerf.
      c.rank = rank.rank(f.x, f.y, o.width, o.height);
      c.x = f.x;
      c.y = f.y;
      // Rank leads the key, so a directive outweighs any tighter fit. The position comes last,
      // lower y before lower x, and settles rectangles that fit equally well.
      auto key_of = [](const MaxRectsCandidate& k) {
        return std::tie(k.rank, k.short_leftover, k.long_leftover, k.area_leftover, k.y, k.x);
      };
      // The orientation is passed separately because the candidate does not carry it yet; it is
      // filled in only for a winner.
      if (!beats_sheet_best(best, c, o, key_of)) continue;
      take_orientation(c, rank.sheet_index, o);
      // The index is meaningful only until the free list next changes.
      c.free_index = i;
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
  // Each call builds a new context and searches the placements for the anchor again, so a loop
  // over many positions is better served by one shared context.
  return detail::make_rank_context(directive, sheet_index, sheet_placements, kerf).rank(x, y, w, h);
}

// An empty result means the order is a permutation of all stock indices. For three types and the
// order 0, 0, 5 the messages are a repeated 0, an invalid 5, and omitted 1 and 2; the length
// matches and adds none.
std::vector<std::string> check_stock_order(std::uint64_t stock_count, const StockOrder& stock_order) {
  std::vector<std::string> messages;
  if (stock_order.size() != stock_count) {
    messages.push_back("stock order contains " + std::to_string(stock_order.size()) + " entries, expected " +
                       std::to_string(stock_count));
  }
  std::unordered_set<std::uint64_t> seen;
  for (const std::uint64_t index : stock_order) {
    // Invalid indices never enter the set, so its size counts distinct valid indices, and the
    // omission loop below can stop at once when that equals the stock count.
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

namespace {

// Every message of resolve_packing_program about the program against the
// known instances (by_id: their positions sorted by id).
std::vector<std::string> packing_program_messages(const std::vector<PartInstance>& known,
                                                  const std::vector<std::uint32_t>& by_id,
                                                  const std::vector<ProgramEntry>& program) {
  std::vector<std::string> messages;
  if (program.size() != known.size()) {
    messages.push_back("program contains " + std::to_string(program.size()) + " parts, expected " +
                       std::to_string(known.size()));
  }
  std::vector<bool> carried(known.size(), false);
  // Unknown ids have no position to mark, so their repeats are tracked by text. The views refer to
  // strings in the program, which outlives this set.
  std::unordered_set<std::string_view> carried_unknown;
  for (const ProgramEntry& entry : program) {
    const std::string& id = entry.instance.id;
    const auto index = detail::find_by_id(known, by_id, id);
    if (!index) messages.push_back("unknown part instance " + id);
    // The mark is read before the next line sets it; in the other order every known part would
    // look like a duplicate. An unknown id that occurs twice is reported as unknown both times and
    // as a duplicate the second time.
    const bool repeated = index ? carried[*index] : !carried_unknown.insert(id).second;
    if (index) carried[*index] = true;
    if (repeated) messages.push_back("duplicate part instance " + id);
    if (entry.rotated && !entry.instance.rotation_allowed) {
      messages.push_back("part instance " + id + " cannot be rotated");
    }
  }
  // Missing instances are listed in expansion order.
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (!carried[i]) messages.push_back("missing part instance " + known[i].id);
  }
  return messages;
}

// Returns a reference because item views store its address. The fallback is static for that
// reason, and a found entry stays valid only as long as the map does.
const PlacementDirective& directive_of(const DirectiveMap& directives, const std::string& id) {
  static const PlacementDirective none = NoDirective{};
  auto it = directives.find(id);
  return it != directives.end() ? it->second : none;
}

// A program entry fixes the orientation, unlike the default-order decode, which passes Free and
// leaves the choice to the decoder.
RotationChoice rotation_of(const ProgramEntry& entry) {
  return entry.rotated ? RotationChoice::Rotated : RotationChoice::Upright;
}

}  // namespace

// Checks the whole program before building anything, so the caller gets either all the messages or
// a full list in program order. The items are copies and do not depend on the program or the
// directive map afterwards.
std::expected<std::vector<DecodeItem>, DecoderError> resolve_packing_program(const NestingProjectWire& project,
                                                                             const std::vector<ProgramEntry>& program,
                                                                             const DirectiveMap& directives) {
  const std::vector<PartInstance> known = expand_part_instances(project);
  std::vector<std::string> messages = packing_program_messages(known, detail::positions_by_id(known), program);
  if (!messages.empty()) return std::unexpected(DecoderError::invalid_packing_program(std::move(messages)));
  std::vector<DecodeItem> items;
  items.reserve(program.size());
  for (const ProgramEntry& entry : program) {
    items.push_back(DecodeItem{entry.instance, directive_of(directives, entry.instance.id), rotation_of(entry)});
  }
  return items;
}

// Turns the sheets into a result with cut plans, metrics and a validation report. Entries of known
// are matched to sheets by index; a null or absent entry means that the plan is built here.
DecodeResult finish_layout(const PreparedNestingProject& prepared, std::string_view decoder_id,
                           std::vector<SheetLayout> sheets, const std::vector<const SheetCutPlan*>& known) {
  const NestingProjectWire& project = prepared.project();
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = std::string(decoder_id);
  const bool any_known = std::any_of(known.begin(), known.end(), [](const SheetCutPlan* p) { return p != nullptr; });
  if (any_known) {
    // layout_cut_plans with the known plans copied.
    result.cut_plans.reserve(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      const auto stock_index = detail::find_stock_index(project, sheets[s].stock_type_id);
      // Skipping a sheet leaves fewer plans than sheets, which switches the metrics and the
      // validation below to the variants that do not take the plans as paired.
      if (!stock_index) continue;
      if (s < known.size() && known[s]) {
        result.cut_plans.push_back(*known[s]);
      } else {
        result.cut_plans.push_back(sheet_cut_plan(sheets[s], project.stock[*stock_index].margins, project.kerf));
      }
    }
  } else {
    result.cut_plans = layout_cut_plans(project, sheets);
  }
  // Every decoded sheet names a known stock type, so plans pair with sheets
  // one to one and need not be built a second time for the metrics.
  const bool one_plan_per_sheet = result.cut_plans.size() == sheets.size();
  result.metrics = one_plan_per_sheet ? compute_solve_metrics(project, sheets, result.cut_plans)
                                      : layout_metrics(project, sheets);
  // The move has to follow the plans and metrics, which read the local sheets, and precede the
  // validation, which reads them from the result.
  result.sheets = std::move(sheets);
  // The plans and metrics were derived from these sheets just above.
  ValidationReport report = one_plan_per_sheet ? validate_derived_layout(prepared, result)
                                               : validate_nesting_result(prepared, result);
  // A layout that fails validation is returned as an error and its sheets are discarded, so a
  // successful result carries a valid report.
  if (!report.valid) return std::unexpected(DecoderError::invalid_layout(std::move(report.errors)));
  result.validation = std::move(report);
  return result;
}

namespace {

// An enum can hold a value outside its named constants, for instance after a cast from an integer,
// hence the check. An empty optional means that the kind is accepted.
std::optional<DecoderError> refuse_unknown_kind(DecoderKind kind) {
  if (is_known_decoder_kind(kind)) return std::nullopt;
  return DecoderError::invalid_packing_program(
      {"unknown decoder kind " + std::to_string(static_cast<unsigned>(kind))});
}

DecodeResult dispatch(const PreparedNestingProject& prepared, DecoderKind kind,
                      const std::vector<detail::ItemView>& items, const std::optional<StockOrder>& stock_order,
                      std::size_t fit_index_from = kFitIndexFromSheets) {
  switch (kind) {
    case DecoderKind::MaxRectsBssf: return detail::decode_maxrects_views(prepared, items, stock_order, fit_index_from);
    case DecoderKind::SkylineBottomLeft:
      return detail::decode_skyline_views(prepared, items, stock_order, fit_index_from);
    case DecoderKind::GuillotineBssf:
      return detail::decode_guillotine_views(prepared, items, stock_order, fit_index_from);
  }
  // The dereference relies on is_known_decoder_kind rejecting every kind the switch does not
  // handle. A new kind therefore has to be added to both together.
  return std::unexpected(*refuse_unknown_kind(kind));
}

// The ordered decode of a prepared project once the kind is known good.
DecodeResult decode_prepared_program(const PreparedNestingProject& prepared, DecoderKind kind,
                                     const std::vector<ProgramEntry>& program, const StockOrder& stock_order,
                                     const DirectiveMap& directives,
                                     std::size_t fit_index_from = kFitIndexFromSheets) {
  // The stock order is judged first, and a fault there returns before the program is looked at, so
  // the two groups of messages are never mixed.
  std::vector<std::string> messages = check_stock_order(prepared.project().stock.size(), stock_order);
  if (!messages.empty()) return std::unexpected(DecoderError::invalid_packing_program(std::move(messages)));
  messages = packing_program_messages(prepared.instances(), prepared.instances_by_id(), program);
  if (!messages.empty()) return std::unexpected(DecoderError::invalid_packing_program(std::move(messages)));
  std::vector<detail::ItemView> items;
  items.reserve(program.size());
  for (const ProgramEntry& entry : program) {
    // The views borrow from the caller's program and directive map, which both stay alive until
    // dispatch returns.
    items.push_back(
        detail::ItemView{&entry.instance, &directive_of(directives, entry.instance.id), rotation_of(entry)});
  }
  return dispatch(prepared, kind, items, stock_order, fit_index_from);
}

}  // namespace

DecodeResult decode_rectangles(const PreparedNestingProject& prepared, DecoderKind kind) {
  if (auto refused = refuse_unknown_kind(kind)) return std::unexpected(std::move(*refused));
  // Static so that the address stored in each view remains valid.
  static const PlacementDirective none = NoDirective{};
  std::vector<detail::ItemView> items;
  items.reserve(prepared.default_order().size());
  for (const std::uint32_t i : prepared.default_order()) {
    items.push_back(detail::ItemView{&prepared.instances()[i], &none, RotationChoice::Free});
  }
  // Passing no stock order leaves the choice of sheet type to cost key, area, id and index.
  return dispatch(prepared, kind, items, std::nullopt);
}

DecodeResult decode_rectangles(const NestingProjectWire& project, DecoderKind kind) {
  // Refusing the kind first avoids the work of preparing the project and gives this error priority
  // over any fault in the project.
  if (auto refused = refuse_unknown_kind(kind)) return std::unexpected(std::move(*refused));
  auto prepared = prepare_nesting_project(project);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return decode_rectangles(*prepared, kind);
}

DecodeResult decode_rectangles_ordered(const PreparedNestingProject& prepared, DecoderKind kind,
                                       const std::vector<ProgramEntry>& program, const StockOrder& stock_order,
                                       const DirectiveMap& directives) {
  if (auto refused = refuse_unknown_kind(kind)) return std::unexpected(std::move(*refused));
  return decode_prepared_program(prepared, kind, program, stock_order, directives);
}

// Resolves a program given by instance positions without looking up ids. Any irregularity yields
// nullopt with no explanation; decode_rectangles_by_position then produces the messages. The views
// point into the prepared project and the directives, so both must outlive them.
std::optional<std::vector<detail::ItemView>> detail::position_items(const PreparedNestingProject& prepared,
                                                                   const std::vector<ProgramPosition>& program,
                                                                   const StockOrder& stock_order,
                                                                   const std::vector<PlacementDirective>& directives) {
  const std::vector<PartInstance>& instances = prepared.instances();
  const bool directed = directives.size() == instances.size();
  // Directives are either absent or given once per instance; any other count is malformed.
  bool well_formed = program.size() == instances.size() && (directed || directives.empty());
  std::vector<bool> carried(instances.size(), false);
  for (std::size_t i = 0; well_formed && i < program.size(); ++i) {
    const ProgramPosition& entry = program[i];
    // The range test has to come first because the other two index by position. With the sizes
    // equal and no repeats, the program covers each instance exactly once.
    well_formed = entry.position < instances.size() && !carried[entry.position] &&
                  (!entry.rotated || instances[entry.position].rotation_allowed);
    if (well_formed) carried[entry.position] = true;
  }
  if (!well_formed || !check_stock_order(prepared.project().stock.size(), stock_order).empty()) return std::nullopt;
  static const PlacementDirective none = NoDirective{};
  std::vector<detail::ItemView> items;
  items.reserve(program.size());
  for (const ProgramPosition& entry : program) {
    // Directives are looked up by instance position, not by place in the program.
    items.push_back(detail::ItemView{&instances[entry.position], directed ? &directives[entry.position] : &none,
                                     entry.rotated ? RotationChoice::Rotated : RotationChoice::Upright});
  }
  return items;
}

DecodeResult decode_rectangles_by_position(const PreparedNestingProject& prepared, DecoderKind kind,
                                           const std::vector<ProgramPosition>& program,
                                           const StockOrder& stock_order,
                                           const std::vector<PlacementDirective>& directives) {
  if (auto refused = refuse_unknown_kind(kind)) return std::unexpected(std::move(*refused));
  auto items = detail::position_items(prepared, program, stock_order, directives);
  if (items) return dispatch(prepared, kind, *items, stock_order);
  // Anything the id-keyed entry would report takes that entry, so the
  // messages stay exactly its own.
  const std::vector<PartInstance>& instances = prepared.instances();
  std::vector<ProgramEntry> entries;
  entries.reserve(program.size());
  DirectiveMap by_id;
  for (const ProgramPosition& entry : program) {
    // Dropping the entry makes the program too short, and that is what gets reported. With three
    // instances and positions 0, 1, 7, the messages say two parts instead of three and name the
    // third instance as missing.
    if (entry.position >= instances.size()) continue;  // no instance to name
    entries.push_back(ProgramEntry{instances[entry.position], entry.rotated});
  }
  // Directives of any other count are left out altogether, so a program that is otherwise correct
  // is decoded without them. Empty directives need no map entry because directive_of supplies the
  // default.
  if (directives.size() == instances.size())
    for (std::size_t p = 0; p < instances.size(); ++p)
      if (!std::holds_alternative<NoDirective>(directives[p])) by_id.emplace(instances[p].id, directives[p]);
  return decode_prepared_program(prepared, kind, entries, stock_order, by_id);
}

DecodeResult decode_rectangles_ordered(const NestingProjectWire& project, DecoderKind kind,
                                       const std::vector<ProgramEntry>& program, const StockOrder& stock_order,
                                       const DirectiveMap& directives) {
  return decode_rectangles_ordered_with_fit_index_from(project, kind, program, stock_order, directives,
                                                       kFitIndexFromSheets);
}

DecodeResult decode_rectangles_ordered_with_fit_index_from(const NestingProjectWire& project, DecoderKind kind,
                                                           const std::vector<ProgramEntry>& program,
                                                           const StockOrder& stock_order,
                                                           const DirectiveMap& directives,
                                                           std::size_t fit_index_from) {
  if (auto refused = refuse_unknown_kind(kind)) return std::unexpected(std::move(*refused));
  // Checked before the preparation so that a bad stock order is reported ahead of any fault in the
  // project.
  std::vector<std::string> order_messages = check_stock_order(project.stock.size(), stock_order);
  if (!order_messages.empty()) {
    return std::unexpected(DecoderError::invalid_packing_program(std::move(order_messages)));
  }
  auto prepared = prepare_nesting_project(project);
  if (!prepared) {
    // The program is judged before the project, as long as the project is
    // small enough to expand (the validation has refused it otherwise).
    if (total_part_instances(project) <= kMaxPartInstances) {
      // Run only for its errors; the resolved items are not used, since the project itself cannot
      // be decoded.
      auto items = resolve_packing_program(project, program, directives);
      if (!items) return std::unexpected(std::move(items.error()));
    }
    return std::unexpected(std::move(prepared.error()));
  }
  return decode_prepared_program(*prepared, kind, program, stock_order, directives, fit_index_from);
}

// ---- MaxRects BSSF ----------------------------------------------------------

std::expected<std::optional<MaxRectsCandidate>, DecoderError> place_maxrects_on_sheet(
    const NestingProjectWire& project, std::uint64_t sheet_index, const FreeListSheet& sheet,
    const PartInstance& instance, RotationChoice rotation, const PlacementDirective& directive) {
  const auto stock_index = detail::find_stock_index(project, sheet.sheet.stock_type_id);
  // An unknown stock type counts as having no position on this sheet and is not an error.
  if (!stock_index) return std::optional<MaxRectsCandidate>{};
  auto set = detail::padded_orientations(instance, project.stock[*stock_index], rotation, project.kerf);
  if (!set) return std::unexpected(std::move(set.error()));
  const auto rank = detail::make_rank_context(directive, sheet_index, sheet.sheet.placements, project.kerf);
  return detail::choose_free_rect(sheet.free_rects, detail::free_list_aux(sheet.free_rects), *set, rank);
}

// Removes the placed box from the free space and keeps the remaining rectangles as large as
// possible. Placing 53 by 43 at the corner of a 100 by 60 rectangle leaves 100 by 17 beyond it in
// y and 47 by 60 beyond it in x; the two overlap on purpose.
void update_maxrects_free_list(std::vector<FreeRect>& free_rects, std::uint64_t x, std::uint64_t y, std::uint64_t pw,
                               std::uint64_t ph) {
  const auto right = checked_add(x, pw);
  const auto bottom = checked_add(y, ph);
  if (!right || !bottom) {
    // Without a valid far edge the box cannot be cut out, so the list is emptied and nothing more
    // can be placed from it.
    free_rects.clear();
    return;
  }
  // Scratch lists kept per thread: this runs once per placed part, and
  // fresh lists per call cost more than the update.
  constexpr std::uint8_t kFresh = 1;  // a piece cut in this update
  constexpr std::uint8_t kDrop = 2;   // contained in another rectangle
  thread_local std::vector<FreeRect> out;
  thread_local std::vector<std::uint8_t> marks;
  out.clear();
  marks.clear();
  // Grows both lists together, so marks[i] describes out[i]. Rectangles without area are left out.
  auto push = [&](FreeRect r, bool is_fresh) {
    if (r.width == 0 || r.height == 0) return;
    out.push_back(r);
    marks.push_back(is_fresh ? kFresh : 0);
  };
  for (const FreeRect& f : free_rects) {
    const auto fr = checked_add(f.x, f.width);
    const auto fb = checked_add(f.y, f.height);
    if (!fr || !fb) continue;
    // The comparisons are strict, so a rectangle that only touches the box along an edge stays
    // whole and is not marked as new.
    const bool overlaps = *fb > y && f.y < *bottom && f.x < *right && *fr > x;
    if (!overlaps) {
      push(f, false);
      continue;
    }
    // Each piece keeps the full extent of the old rectangle in the other direction. That is why up
    // to four pieces can come from one rectangle and why they overlap at the corners.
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
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!(marks[i] & kFresh)) continue;
    for (std::size_t j = 0; j < out.size(); ++j) {
      // A rectangle already marked for dropping may still serve as the outer one, because whatever
      // contains it contains the inner one as well.
      if (j == i || !contains(out[j], out[i])) continue;
      // For identical rectangles at 2 and 5, index 2 ignores 5 and stays, while index 5 finds 2
      // and is dropped. Without this line both would go and the space would be lost.
      if (out[j] == out[i] && j > i) continue;  // the later of two identical ones goes
      marks[i] |= kDrop;
      break;
    }
  }
  free_rects.clear();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!(marks[i] & kDrop)) free_rects.push_back(out[i]);
  }
}

namespace {

// Cuts out the padded size, not the bare part, so the kerf strip beside a part is taken from the
// free space along with it.
struct MaxRectsPolicy : detail::FreeListPolicyBase {
  static void place(Sheet& sheet, const Candidate& c) {
    update_maxrects_free_list(sheet.free_rects, c.x, c.y, c.padded_width, c.padded_height);
  }
};

}  // namespace

DecodeResult detail::decode_maxrects_views(const PreparedNestingProject& prepared, const std::vector<ItemView>& items,
                                           const std::optional<StockOrder>& stock_order, std::size_t fit_index_from,
                                           TrailIO<FreeListSheet>* trail) {
  return run_decoding_skeleton<MaxRectsPolicy>(prepared, items, stock_order, decoder_id(DecoderKind::MaxRectsBssf),
                                              fit_index_from, trail);
}

DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<DecodeItem> items,
                                  const std::optional<StockOrder>& stock_order) {
  return detail::decode_unprepared(project, items, stock_order, detail::decode_maxrects_views);
}

}  // namespace nesting

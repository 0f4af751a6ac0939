// The decoding loop shared by the three rectangle decoders on a prepared
// project: one budget check per item, best candidate over the open sheets,
// the rule for opening a new sheet, and the finishing step. Each decoder
// supplies a policy with its per-sheet choice, its cross-sheet order and its
// free-space update.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decoder_internals.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_core/prepared.hpp"
#include "sheet_fit_index.hpp"

namespace nesting::detail {

// One orientation of an instance with its size plus kerf.
struct PaddedOrientation {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t padded_width = 0;
  std::uint64_t padded_height = 0;
  bool rotated = false;
};

// At most two orientations (unrotated first).
struct OrientationSet {
  std::array<PaddedOrientation, 2> items{};
  std::size_t count = 0;
  const PaddedOrientation* begin() const { return items.data(); }
  const PaddedOrientation* end() const { return items.data() + count; }
};

// The orientations of the instance on the stock type with kerf added;
// Overflow "padding part {} width/height" when a padded size overflows.
[[nodiscard]] std::expected<OrientationSet, DecoderError> padded_orientations(const PartInstance& instance,
                                                                              const StockSheetType& stock,
                                                                              RotationChoice rotation,
                                                                              std::uint64_t kerf);

// True when candidate c, placed in orientation o, becomes the best of its
// sheet so far: a smaller key, or an equal key upright where the best is
// turned.
template <class Candidate, class KeyOf>
bool beats_sheet_best(const std::optional<Candidate>& best, const Candidate& c, const PaddedOrientation& o,
                      KeyOf key_of) {
  if (!best) return true;
  const auto ck = key_of(c);
  const auto bk = key_of(*best);
  if (ck > bk) return false;
  return ck < bk || (best->rotated && !o.rotated);
}

// Copies the sheet index and the orientation into a candidate.
template <class Candidate>
void take_orientation(Candidate& c, std::uint64_t sheet_index, const PaddedOrientation& o) {
  c.sheet_index = sheet_index;
  c.width = o.width;
  c.height = o.height;
  c.padded_width = o.padded_width;
  c.padded_height = o.padded_height;
  c.rotated = o.rotated;
}

// A placed part's rectangle, without kerf.
struct PlacedBox {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// What the rank of a corner depends on besides the corner itself, resolved
// once per sheet: the directive, the sheet index, the anchor placement on
// that sheet (AdjacentTo only) and the kerf.
struct RankContext {
  const PlacementDirective* directive = nullptr;
  std::uint64_t sheet_index = 0;
  std::optional<PlacedBox> anchor;
  std::uint64_t kerf = 0;
  bool trivial = true;  // NoDirective: every rank is 0

  std::uint8_t rank(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) const;
};

RankContext make_rank_context(const PlacementDirective& directive, std::uint64_t sheet_index,
                              const std::vector<Placement>& placements, std::uint64_t kerf);

// Index of the stock type with the given id (first match).
std::optional<std::size_t> find_stock_index(const NestingProjectWire& project, std::string_view id);

// One item to decode, read in place from the prepared instances or from a
// packing program and its directive map.
struct ItemView {
  const PartInstance* instance = nullptr;
  const PlacementDirective* directive = nullptr;
  RotationChoice rotation = RotationChoice::Free;
};

// Views of decode items (which must outlive them).
std::vector<ItemView> item_views(const std::vector<DecodeItem>& items);

// Position of each stock type in the stock order (0 for all without one); a
// stock type absent from the order ranks after every listed one.
std::vector<std::uint64_t> stock_positions(std::size_t stock_count, const std::optional<StockOrder>& stock_order);

// The stock type to open for the item, if any (opening rule).
[[nodiscard]] std::expected<std::optional<std::size_t>, DecoderError> choose_stock_to_open(
    const PreparedNestingProject& prepared, const ItemView& item, const std::vector<std::uint32_t>& used,
    const std::vector<std::uint64_t>& positions);

// The usable area plus one kerf of a stock type being opened.
struct OpenedArea {
  std::uint64_t x0 = 0;
  std::uint64_t y0 = 0;
  std::uint64_t width_with_kerf = 0;
  std::uint64_t height_with_kerf = 0;
};
[[nodiscard]] std::expected<OpenedArea, DecoderError> opened_area(const StockSheetType& stock, const StockArea& area);

// ---- Checkpoints for resuming a decode -----------------------------------

// One open sheet as a checkpoint keeps it: the decoder's record of the sheet
// (with no placements: those are kept in item order beside it), its stock
// type and the number of placements made on it.
template <class Sheet>
struct SheetSnapshot {
  Sheet sheet;
  std::size_t stock_index = 0;
  std::size_t placed = 0;
};

// The state of a decode before item `at`: every open sheet, in opening
// order (a sheet no item changed since the checkpoint before is the same
// snapshot there), the sheets opened per stock type so far and the stock
// types in the order of their first sheet. The rest of what the decoding of
// later items reads is rebuilt from these and the items.
template <class Sheet>
struct Checkpoint {
  std::size_t at = 0;
  std::vector<std::shared_ptr<const SheetSnapshot<Sheet>>> sheets;
  std::vector<std::uint32_t> used;
  std::vector<std::size_t> opened_stocks;
};

// One placement made: item i of a decode made placement i.
struct Made {
  PlacedBox box;
  bool rotated = false;
  std::uint32_t sheet = 0;
};

// A sheet's stock type and its number among the sheets of that type.
struct SheetOrigin {
  std::size_t stock_index = 0;
  std::uint32_t instance = 0;
  bool operator==(const SheetOrigin&) const = default;
};

// What a decode leaves besides its checkpoints: its placements and, per
// sheet, its origin and cut plan.
struct TrailSheets {
  std::vector<Made> placed;
  std::vector<SheetOrigin> origins;
  std::vector<std::shared_ptr<const SheetCutPlan>> plans;
};

template <class Sheet>
struct TrailRecord : TrailSheets {
  std::vector<std::shared_ptr<const Checkpoint<Sheet>>> checkpoints;  // by position
};

// The plans of the earlier decode's sheets that are equal to this decode's
// (the same origin and the same instances, turns and places in the same
// order), by this decode's sheets; null where none is.
std::vector<const SheetCutPlan*> equal_sheet_plans(const TrailSheets& earlier,
                                                   const std::vector<ProgramPosition>& earlier_program,
                                                   const TrailSheets& now,
                                                   const std::vector<ProgramPosition>& program);

// The resuming and recording of one decode. `source` is an earlier decode
// of a program of as many items (`source_program`; `program` is this
// decode's) and `from` its checkpoint to resume at, if its items agree with
// this one's before from->at; `out` starts with that decode's checkpoints
// up to `from` and receives one more every `every` items (none when 0),
// every placement and every plan. A sheet equal to one of the earlier
// decode takes a copy of its plan.
template <class Sheet>
struct TrailIO {
  const TrailRecord<Sheet>* source = nullptr;
  const Checkpoint<Sheet>* from = nullptr;
  const std::vector<ProgramPosition>* program = nullptr;
  const std::vector<ProgramPosition>* source_program = nullptr;
  std::size_t every = 0;
  TrailRecord<Sheet> out;
};

// Policy requirements:
//   using Sheet = the decoder's open-sheet record with a member `sheet` (SheetLayout);
//   using Aux = per-sheet bookkeeping kept beside it for fast rejection;
//   using Candidate;
//   static Sheet open(SheetLayout, const OpenedArea&);
//   static Aux aux_of(const Sheet&);
//   static std::optional<Candidate> choose(const Sheet&, const Aux&, const OrientationSet&, const RankContext&);
//   static bool better(const Candidate& a, const Candidate& b);          // a strictly better across sheets
//   static bool cannot_beat(const Candidate& best, const Aux&, const OrientationSet&);  // exact pruning
//   static void place(Sheet&, const Candidate&);
//   static void fit_points(const Sheet&, std::vector<FitPoint>&);  // choose finds a candidate for an
//                                                                  // orientation iff a point dominates it
//   static constexpr bool kNearestFarEdgeFirst;  // the cross-sheet order starts (rank, far edge) and a fit
//                                                // point's height is the sheet's usable height + kerf
//                                                // less the depth of the window
//   static constexpr bool kShortSideFirst;  // the cross-sheet order starts (rank, short-side leftover)
//                                           // and the fit points are the free rectangles' sizes
//
// With fit_index_from or more sheets open, a fit index per stock type names
// the sheets that can take the item, and only those are evaluated, in
// opening order: every other sheet would offer no candidate, so the choice is
// the one of evaluating every open sheet. Below that count (and for the
// plain scan, fit_index_from = SIZE_MAX) every open sheet is evaluated.
//
// With a trail, the decode starts at its checkpoint (when it has one) and
// records checkpoints and placements into it; the layout is the same.
template <class Policy>
[[nodiscard]] DecodeResult run_decoding_skeleton(const PreparedNestingProject& prepared,
                                                 const std::vector<ItemView>& items,
                                                 const std::optional<StockOrder>& stock_order, std::string_view id,
                                                 std::size_t fit_index_from,
                                                 TrailIO<typename Policy::Sheet>* trail = nullptr) {
  using Sheet = typename Policy::Sheet;
  using Aux = typename Policy::Aux;
  using Candidate = typename Policy::Candidate;

  const NestingProjectWire& project = prepared.project();
  const std::size_t stock_count = project.stock.size();
  const std::vector<std::uint64_t> positions = stock_positions(stock_count, stock_order);

  struct Open {
    Sheet sheet;
    Aux aux;
    std::size_t stock_index;
    std::size_t placed = 0;  // placements made on the sheet
  };
  std::vector<Open> sheets;
  // Every placement in the order made: one block for the whole decode,
  // turned into the sheets' placement lists, each of its exact size, at the
  // end (growing a list of full placements per sheet cost more than the
  // placing itself).
  std::vector<Made> placed;
  placed.reserve(items.size());
  Placement geometry;  // the policies' output; only its position, size and turn are set
  std::vector<std::uint32_t> used(stock_count, 0);

  // Orientations per stock type, computed once per item when first needed.
  std::vector<OrientationSet> orient_cache(stock_count);
  std::vector<std::uint32_t> orient_stamp(stock_count, 0);
  std::uint32_t stamp = 0;

  // First placement (its position in `placed`) of each instance id per
  // sheet, kept only when some item is directed next to an anchor.
  const bool track_anchors = std::any_of(items.begin(), items.end(), [](const ItemView& it) {
    return std::holds_alternative<AdjacentTo>(*it.directive);
  });
  std::unordered_map<std::string, std::vector<std::pair<std::uint64_t, std::size_t>>> anchors;

  std::vector<SheetFitIndex> fit_index;
  std::vector<SheetFitIndex> fit_index_across;  // the same points transposed (short-side policies)
  std::vector<std::size_t> opened_stocks;       // stock types in the order of their first sheet
  std::vector<std::uint32_t> takers;            // sheets the fit index names for the item
  std::vector<NeededSizes> needed;              // per stock type, for the items not yet placed
  std::vector<FitPoint> points;
  std::vector<FitPoint> across;
  auto index_sheet = [&](std::size_t s) {
    points.clear();
    Policy::fit_points(sheets[s].sheet, points);
    const std::size_t k = sheets[s].stock_index;
    if constexpr (Policy::kShortSideFirst) {
      std::erase_if(points, [&](const FitPoint& p) { return !needed[k].useful(p); });
      across.clear();
      for (const FitPoint& p : points) across.push_back(FitPoint{p.height, p.width});
      fit_index_across[k].set_sheet(static_cast<std::uint32_t>(s), across);
    }
    fit_index[k].set_sheet(static_cast<std::uint32_t>(s), points);
  };

  // The sizes the items from `from` on need, per stock type; a stock type
  // on which some padded size overflows keeps every point (the overflow is
  // reported when its item comes).
  auto derive_needed = [&](std::size_t from) {
    needed.resize(stock_count);
    std::vector<FitPoint> sizes;
    for (std::size_t k = 0; k < stock_count; ++k) {
      sizes.clear();
      bool overflow = false;
      for (std::size_t i = from; i < items.size() && !overflow; ++i) {
        auto set = padded_orientations(*items[i].instance, project.stock[k], items[i].rotation, project.kerf);
        overflow = !set;
        if (set)
          for (const PaddedOrientation& o : *set) sizes.push_back(FitPoint{o.padded_width, o.padded_height});
      }
      if (overflow)
        needed[k].keep_all();
      else
        needed[k].assign(sizes);
    }
  };

  auto start_fit_index = [&](std::size_t from) {
    // Free lists keep many slivers that no part still to place fits in;
    // the skyline's few points per sheet gain nothing from the check.
    if constexpr (Policy::kShortSideFirst) derive_needed(from);
    fit_index.resize(stock_count);
    if constexpr (Policy::kShortSideFirst) fit_index_across.resize(stock_count);
    for (std::size_t s = 0; s < sheets.size(); ++s) index_sheet(s);
  };
  // Item i, placed on the sheet, is the first of its id there: an anchor.
  auto note_anchor = [&](std::size_t i, std::uint32_t sheet) {
    auto& list = anchors[items[i].instance->id];
    const bool seen = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == sheet; });
    if (!seen) list.emplace_back(sheet, i);
  };

  // Each sheet as the last checkpoint kept it; null once an item changed it.
  using Snapshot = SheetSnapshot<Sheet>;
  std::vector<std::shared_ptr<const Snapshot>> snapshots;
  auto record_checkpoint = [&](std::size_t at) {
    auto checkpoint = std::make_shared<Checkpoint<Sheet>>();
    checkpoint->at = at;
    checkpoint->used = used;
    checkpoint->opened_stocks = opened_stocks;
    snapshots.resize(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      if (!snapshots[s]) {
        snapshots[s] =
            std::make_shared<const Snapshot>(Snapshot{sheets[s].sheet, sheets[s].stock_index, sheets[s].placed});
      }
    }
    checkpoint->sheets = snapshots;
    trail->out.checkpoints.push_back(std::move(checkpoint));
  };

  std::size_t start = 0;
  if (trail && trail->from && trail->source && trail->from->at <= items.size() &&
      trail->from->at <= trail->source->placed.size()) {
    // The state before item `start` as the checkpoint holds it; the fit
    // index and the anchors follow from it and the items.
    const Checkpoint<Sheet>& checkpoint = *trail->from;
    start = checkpoint.at;
    used = checkpoint.used;
    opened_stocks = checkpoint.opened_stocks;
    snapshots = checkpoint.sheets;
    sheets.reserve(snapshots.size());
    for (const auto& snapshot : snapshots) {
      sheets.push_back(Open{snapshot->sheet, Policy::aux_of(snapshot->sheet), snapshot->stock_index, snapshot->placed});
    }
    placed.assign(trail->source->placed.begin(), trail->source->placed.begin() + static_cast<std::ptrdiff_t>(start));
    if (track_anchors)
      for (std::size_t i = 0; i < start; ++i) note_anchor(i, placed[i].sheet);
    if (start > 0 && sheets.size() >= fit_index_from) start_fit_index(start);
  }

  for (std::size_t at = start; at < items.size(); ++at) {
    const ItemView& item = items[at];
    if (trail && trail->every != 0 && at > start && at % trail->every == 0) record_checkpoint(at);
    if (auto ok = check_budget(); !ok) return std::unexpected(std::move(ok.error()));
    ++stamp;
    auto orientations_for = [&](std::size_t stock_index) -> std::expected<const OrientationSet*, DecoderError> {
      if (orient_stamp[stock_index] != stamp) {
        auto set = padded_orientations(*item.instance, project.stock[stock_index], item.rotation, project.kerf);
        if (!set) return std::unexpected(std::move(set.error()));
        orient_cache[stock_index] = *set;
        orient_stamp[stock_index] = stamp;
      }
      return &orient_cache[stock_index];
    };
    const AdjacentTo* adjacent = std::get_if<AdjacentTo>(item.directive);
    const std::vector<std::pair<std::uint64_t, std::size_t>>* anchor_list = nullptr;
    if (adjacent && track_anchors) {
      auto it = anchors.find(adjacent->anchor);
      if (it != anchors.end()) anchor_list = &it->second;
    }
    auto rank_context = [&](std::size_t s) {
      RankContext rc;
      rc.directive = item.directive;
      rc.sheet_index = s;
      rc.kerf = project.kerf;
      rc.trivial = std::holds_alternative<NoDirective>(*item.directive);
      if (anchor_list) {
        for (const auto& [sheet, idx] : *anchor_list) {
          if (sheet == s) {
            rc.anchor = placed[idx].box;
            break;
          }
        }
      }
      return rc;
    };

    const bool indexed = !fit_index.empty();
    if (indexed) {
      takers.clear();
      // Stock types in the order in which the plain scan first meets them,
      // so that a padding overflow is reported alike.
      for (const std::size_t k : opened_stocks) {
        auto set = orientations_for(k);
        if (!set) return std::unexpected(std::move(set.error()));
      }
      // Without a directive every rank is 0 and, for a policy that ranks by
      // the far edge, only sheets reaching the nearest far edge can win.
      std::optional<std::uint64_t> nearest;
      if constexpr (Policy::kNearestFarEdgeFirst) {
        if (std::holds_alternative<NoDirective>(*item.directive)) {
          for (const std::size_t k : opened_stocks) {
            const std::uint64_t hk = *prepared.stock_areas()[k].height_with_kerf;
            for (const PaddedOrientation& o : orient_cache[k]) {
              const auto tallest = fit_index[k].tallest_from(o.padded_width);
              if (!tallest || *tallest < o.padded_height) continue;
              const std::uint64_t far = saturating_add(hk - std::min(hk, *tallest), o.padded_height);
              nearest = nearest ? std::min(*nearest, far) : far;
            }
          }
        }
      }
      // Likewise for a policy that ranks by the short-side leftover: only
      // sheets with a free rectangle of the least short leftover can win.
      std::optional<std::uint64_t> least_short;
      if constexpr (Policy::kShortSideFirst) {
        if (std::holds_alternative<NoDirective>(*item.directive)) {
          auto lower = [&](std::uint64_t leftover) {
            least_short = least_short ? std::min(*least_short, leftover) : leftover;
          };
          for (const std::size_t k : opened_stocks) {
            for (const PaddedOrientation& o : orient_cache[k]) {
              if (auto w = fit_index[k].narrowest_taking(o.padded_width, o.padded_height)) {
                lower(*w - o.padded_width);
              }
              if (auto h = fit_index_across[k].narrowest_taking(o.padded_height, o.padded_width)) {
                lower(*h - o.padded_height);
              }
            }
          }
        }
      }
      for (const std::size_t k : opened_stocks) {
        const std::uint64_t hk = *prepared.stock_areas()[k].height_with_kerf;
        for (const PaddedOrientation& o : orient_cache[k]) {
          if (least_short) {
            // Short leftover exactly least_short: the width or the height
            // leaves it, the other side at least as much.
            const std::uint64_t s = *least_short;
            const std::uint64_t pw = o.padded_width;
            const std::uint64_t ph = o.padded_height;
            fit_index[k].sheets_taking(pw, saturating_add(ph, s), takers, saturating_add(pw, s));
            fit_index_across[k].sheets_taking(ph, saturating_add(pw, s), takers, saturating_add(ph, s));
            continue;
          }
          std::uint64_t least_height = o.padded_height;
          if (nearest) {
            // far edge = hk - height left + padded height <= nearest
            const std::uint64_t depth = *nearest - std::min(*nearest, o.padded_height);
            least_height = std::max(least_height, hk - std::min(hk, depth));
          }
          fit_index[k].sheets_taking(o.padded_width, least_height, takers);
        }
      }
      std::sort(takers.begin(), takers.end());
      takers.erase(std::unique(takers.begin(), takers.end()), takers.end());
    }
    std::optional<Candidate> best;
    std::size_t best_sheet = 0;
    const std::size_t visits = indexed ? takers.size() : sheets.size();
    for (std::size_t v = 0; v < visits; ++v) {
      const std::size_t s = indexed ? takers[v] : v;
      auto set = orientations_for(sheets[s].stock_index);
      if (!set) return std::unexpected(std::move(set.error()));
      if ((*set)->count == 0) continue;
      if (best && Policy::cannot_beat(*best, sheets[s].aux, **set)) continue;
      std::optional<Candidate> cand = Policy::choose(sheets[s].sheet, sheets[s].aux, **set, rank_context(s));
      if (cand && (!best || Policy::better(*cand, *best))) {
        best = cand;
        best_sheet = s;
      }
    }

    if (!best) {
      auto chosen = choose_stock_to_open(prepared, item, used, positions);
      if (!chosen) return std::unexpected(std::move(chosen.error()));
      if (!*chosen) return std::unexpected(DecoderError::unplaceable(item.instance->id));
      const std::size_t k = **chosen;
      const StockSheetType& stock = project.stock[k];
      SheetLayout layout;
      layout.sheet_index = sheets.size();
      layout.stock_instance_index = used[k];
      if (used[k] != UINT32_MAX) ++used[k];
      layout.stock_type_id = stock.id;
      layout.material_id = stock.material_id;
      layout.source_remnant_id = stock.source_remnant_id;
      layout.width = stock.width;
      layout.height = stock.height;
      auto area = opened_area(stock, prepared.stock_areas()[k]);
      if (!area) return std::unexpected(std::move(area.error()));
      Sheet sheet = Policy::open(std::move(layout), *area);
      Aux aux = Policy::aux_of(sheet);
      sheets.push_back(Open{std::move(sheet), aux, k});
      if (std::find(opened_stocks.begin(), opened_stocks.end(), k) == opened_stocks.end()) opened_stocks.push_back(k);
      const std::size_t s = sheets.size() - 1;
      auto set = orientations_for(k);
      if (!set) return std::unexpected(std::move(set.error()));
      if ((*set)->count > 0) best = Policy::choose(sheets[s].sheet, sheets[s].aux, **set, rank_context(s));
      if (!best) return std::unexpected(DecoderError::unplaceable(item.instance->id));
      best_sheet = s;
    }

    Open& target = sheets[best_sheet];
    Policy::fill_placement(target.sheet, *best, geometry);
    if (track_anchors) note_anchor(at, static_cast<std::uint32_t>(best_sheet));
    placed.push_back(Made{PlacedBox{geometry.x, geometry.y, geometry.width, geometry.height}, geometry.rotated,
                          static_cast<std::uint32_t>(best_sheet)});
    ++target.placed;
    Policy::place(target.sheet, *best);
    target.aux = Policy::aux_of(target.sheet);
    if (best_sheet < snapshots.size()) snapshots[best_sheet].reset();
    if (!fit_index.empty()) {
      index_sheet(best_sheet);
    } else if (sheets.size() >= fit_index_from) {
      start_fit_index(at + 1);
    }
  }

  if (trail) {
    trail->out.origins.reserve(sheets.size());
    for (const Open& open : sheets)
      trail->out.origins.push_back(SheetOrigin{open.stock_index, open.sheet.sheet.stock_instance_index});
  }
  for (Open& open : sheets) open.sheet.sheet.placements.reserve(open.placed);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Made& m = placed[i];
    const PartInstance& instance = *items[i].instance;
    Placement& p = sheets[m.sheet].sheet.sheet.placements.emplace_back();
    p.part_instance_id = instance.id;
    p.part_type_id = instance.part_type_id;
    p.label = instance.label;
    p.x = m.box.x;
    p.y = m.box.y;
    p.width = m.box.width;
    p.height = m.box.height;
    p.rotated = m.rotated;
    p.order_id = instance.order_id;
  }
  std::vector<SheetLayout> layouts;
  layouts.reserve(sheets.size());
  for (Open& open : sheets) layouts.push_back(std::move(open.sheet.sheet));
  sheets.clear();
  if (!trail) return finish_layout(prepared, id, std::move(layouts));

  TrailRecord<Sheet>& out = trail->out;
  out.placed = std::move(placed);
  std::vector<const SheetCutPlan*> known;
  if (trail->source && trail->program && trail->source_program)
    known = equal_sheet_plans(*trail->source, *trail->source_program, out, *trail->program);
  DecodeResult result = finish_layout(prepared, id, std::move(layouts), known);
  if (result && result->cut_plans.size() == result->sheets.size()) {
    out.plans.resize(result->cut_plans.size());
    for (std::size_t s = 0; s < out.plans.size(); ++s) {
      out.plans[s] = s < known.size() && known[s] ? trail->source->plans[s]
                                                  : std::make_shared<const SheetCutPlan>(result->cut_plans[s]);
    }
  }
  return result;
}

// The items of a program given by position with directives by position
// (decode_rectangles_by_position), or none when the program or the stock
// order has a fault for the id-keyed entry to report.
std::optional<std::vector<ItemView>> position_items(const PreparedNestingProject& prepared,
                                                    const std::vector<ProgramPosition>& program,
                                                    const StockOrder& stock_order,
                                                    const std::vector<PlacementDirective>& directives);

// Each decoder's run of the skeleton on views of its items.
// With a trail, each resumes and records as run_decoding_skeleton does.
[[nodiscard]] DecodeResult decode_maxrects_views(const PreparedNestingProject& prepared,
                                                 const std::vector<ItemView>& items,
                                                 const std::optional<StockOrder>& stock_order,
                                                 std::size_t fit_index_from, TrailIO<FreeListSheet>* trail = nullptr);
[[nodiscard]] DecodeResult decode_skyline_views(const PreparedNestingProject& prepared,
                                                const std::vector<ItemView>& items,
                                                const std::optional<StockOrder>& stock_order,
                                                std::size_t fit_index_from, TrailIO<SkylineSheet>* trail = nullptr);
[[nodiscard]] DecodeResult decode_guillotine_views(const PreparedNestingProject& prepared,
                                                   const std::vector<ItemView>& items,
                                                   const std::optional<StockOrder>& stock_order,
                                                   std::size_t fit_index_from, TrailIO<FreeListSheet>* trail = nullptr);

// A decoder run on a plain project: prepare it (InvalidProject when it fails
// validation), then run the decoder on views of the items.
template <class Run>
[[nodiscard]] DecodeResult decode_unprepared(const NestingProjectWire& project, const std::vector<DecodeItem>& items,
                                             const std::optional<StockOrder>& stock_order, Run run) {
  auto prepared = prepare_nesting_project(project);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return run(*prepared, item_views(items), stock_order, kFitIndexFromSheets, nullptr);
}

// The fit points of a free list: its rectangles' sizes.
void free_list_fit_points(const std::vector<FreeRect>& free_rects, std::vector<FitPoint>& out);

// Per-sheet bookkeeping of free-list decoders: the largest free width and
// height, so a sheet with no room for an orientation is skipped unscanned.
struct FreeListAux {
  std::uint64_t max_width = 0;
  std::uint64_t max_height = 0;
};
FreeListAux free_list_aux(const std::vector<FreeRect>& free_rects);

// The free-rectangle choice on a free list, shared by MaxRects and Guillotine.
std::optional<MaxRectsCandidate> choose_free_rect(const std::vector<FreeRect>& free_rects, const FreeListAux& aux,
                                                  const OrientationSet& orientations, const RankContext& rank);

// Cross-sheet order of the free-list decoders: (rank, short, long, area).
inline bool free_rect_better(const MaxRectsCandidate& a, const MaxRectsCandidate& b) {
  return std::tie(a.rank, a.short_leftover, a.long_leftover, a.area_leftover) <
         std::tie(b.rank, b.short_leftover, b.long_leftover, b.area_leftover);
}

// Common parts of the MaxRects and Guillotine policies; they differ in place().
struct FreeListPolicyBase {
  using Sheet = FreeListSheet;
  using Aux = FreeListAux;
  using Candidate = MaxRectsCandidate;
  static Sheet open(SheetLayout layout, const OpenedArea& area) {
    Sheet sheet;
    sheet.sheet = std::move(layout);
    sheet.free_rects.push_back(FreeRect{area.x0, area.y0, area.width_with_kerf, area.height_with_kerf});
    return sheet;
  }
  static Aux aux_of(const Sheet& sheet) { return free_list_aux(sheet.free_rects); }
  static std::optional<Candidate> choose(const Sheet& sheet, const Aux& aux, const OrientationSet& set,
                                         const RankContext& rank) {
    return choose_free_rect(sheet.free_rects, aux, set, rank);
  }
  static constexpr bool kNearestFarEdgeFirst = false;
  static constexpr bool kShortSideFirst = true;
  static bool better(const Candidate& a, const Candidate& b) { return free_rect_better(a, b); }
  // Nothing beats rank 0 with no leftover at all.
  static bool cannot_beat(const Candidate& best, const Aux&, const OrientationSet&) {
    return best.rank == 0 && best.short_leftover == 0 && best.long_leftover == 0 && best.area_leftover == 0;
  }
  static void fit_points(const Sheet& sheet, std::vector<FitPoint>& out) {
    free_list_fit_points(sheet.free_rects, out);
  }
  static void fill_placement(const Sheet&, const Candidate& c, Placement& p) {
    p.x = c.x;
    p.y = c.y;
    p.width = c.width;
    p.height = c.height;
    p.rotated = c.rotated;
  }
};

}  // namespace nesting::detail

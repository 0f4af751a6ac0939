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
// The state of one decode by run_decoding_skeleton (below) and its steps:
// resuming from a trail's checkpoint, decoding one item (checkpoint, budget,
// the sheets the fit index names, the best candidate over them, a new sheet
// when none has one, the placement) and finishing the layout.
template <class Policy>
class DecodingRun {
 public:
  using Sheet = typename Policy::Sheet;
  using Aux = typename Policy::Aux;
  using Candidate = typename Policy::Candidate;

  DecodingRun(const PreparedNestingProject& prepared, const std::vector<ItemView>& items,
              const std::optional<StockOrder>& stock_order, std::size_t fit_index_from, TrailIO<Sheet>* trail)
      : prepared_(prepared),
        project_(prepared.project()),
        items_(items),
        fit_index_from_(fit_index_from),
        trail_(trail),
        stock_count_(project_.stock.size()),
        positions_(stock_positions(stock_count_, stock_order)),
        used_(stock_count_, 0),
        orient_cache_(stock_count_),
        orient_stamp_(stock_count_, 0),
        track_anchors_(std::any_of(items.begin(), items.end(), [](const ItemView& it) {
          return std::holds_alternative<AdjacentTo>(*it.directive);
        })) {
    placed_.reserve(items.size());
  }

  // Takes over the state before the trail's checkpoint, when it has one that
  // fits this decode; the fit index and the anchors follow from it and the
  // items. Returns the first item still to decode.
  std::size_t resume_from_checkpoint() {
    if (!(trail_ && trail_->from && trail_->source && trail_->from->at <= items_.size() &&
          trail_->from->at <= trail_->source->placed.size()))
      return 0;
    const Checkpoint<Sheet>& checkpoint = *trail_->from;
    const std::size_t start = checkpoint.at;
    used_ = checkpoint.used;
    opened_stocks_ = checkpoint.opened_stocks;
    snapshots_ = checkpoint.sheets;
    sheets_.reserve(snapshots_.size());
    for (const auto& snapshot : snapshots_) {
      sheets_.push_back(
          Open{snapshot->sheet, Policy::aux_of(snapshot->sheet), snapshot->stock_index, snapshot->placed});
    }
    placed_.assign(trail_->source->placed.begin(),
                   trail_->source->placed.begin() + static_cast<std::ptrdiff_t>(start));
    if (track_anchors_)
      for (std::size_t i = 0; i < start; ++i) note_anchor(i, placed_[i].sheet);
    if (start > 0 && sheets_.size() >= fit_index_from_) start_fit_index(start);
    return start;
  }

  // Places item `at` (the decode started at `start`): on the best of the
  // open sheets that can take it, else on a newly opened sheet.
  [[nodiscard]] std::expected<void, DecoderError> decode_item(std::size_t at, std::size_t start) {
    const ItemView& item = items_[at];
    if (trail_ && trail_->every != 0 && at > start && at % trail_->every == 0) record_checkpoint(at);
    if (auto ok = check_budget(); !ok) return std::unexpected(std::move(ok.error()));
    ++stamp_;
    const AnchorList* anchor_list = anchors_for(item);
    const bool indexed = !fit_index_.empty();
    if (indexed) {
      if (auto ok = collect_takers(item); !ok) return ok;
    }
    std::optional<Candidate> best;
    std::size_t best_sheet = 0;
    if (auto ok = best_on_open_sheets(item, anchor_list, indexed, best, best_sheet); !ok) return ok;
    if (!best) {
      if (auto ok = open_sheet_for(item, anchor_list, best, best_sheet); !ok) return ok;
    }
    commit_placement(at, *best, best_sheet);
    return {};
  }

  // The layout of the placements made, with the trail's origins, placements
  // and plans recorded when there is a trail.
  [[nodiscard]] DecodeResult finish(std::string_view id) {
    if (trail_) record_origins();
    std::vector<SheetLayout> layouts = take_layouts();
    if (!trail_) return finish_layout(prepared_, id, std::move(layouts));
    return finish_with_trail(id, std::move(layouts));
  }

 private:
  struct Open {
    Sheet sheet;
    Aux aux;
    std::size_t stock_index;
    std::size_t placed = 0;  // placements made on the sheet
  };
  // Per anchor id: the sheets it lies on, each with its first placement
  // (its position in `placed_`).
  using AnchorList = std::vector<std::pair<std::uint64_t, std::size_t>>;
  using Snapshot = SheetSnapshot<Sheet>;

  // ---- The fit index ----

  // Sets sheet s's fit points in the fit index of its stock type.
  void index_sheet(std::size_t s) {
    points_.clear();
    Policy::fit_points(sheets_[s].sheet, points_);
    const std::size_t k = sheets_[s].stock_index;
    if constexpr (Policy::kShortSideFirst) {
      std::erase_if(points_, [&](const FitPoint& p) { return !needed_[k].useful(p); });
      across_.clear();
      for (const FitPoint& p : points_) across_.push_back(FitPoint{p.height, p.width});
      fit_index_across_[k].set_sheet(static_cast<std::uint32_t>(s), across_);
    }
    fit_index_[k].set_sheet(static_cast<std::uint32_t>(s), points_);
  }

  // The sizes the items from `from` on need, per stock type; a stock type
  // on which some padded size overflows keeps every point (the overflow is
  // reported when its item comes).
  void derive_needed(std::size_t from) {
    needed_.resize(stock_count_);
    std::vector<FitPoint> sizes;
    for (std::size_t k = 0; k < stock_count_; ++k) {
      sizes.clear();
      bool overflow = false;
      for (std::size_t i = from; i < items_.size() && !overflow; ++i) {
        auto set = padded_orientations(*items_[i].instance, project_.stock[k], items_[i].rotation, project_.kerf);
        overflow = !set;
        if (set)
          for (const PaddedOrientation& o : *set) sizes.push_back(FitPoint{o.padded_width, o.padded_height});
      }
      if (overflow)
        needed_[k].keep_all();
      else
        needed_[k].assign(sizes);
    }
  }

  void start_fit_index(std::size_t from) {
    // Free lists keep many slivers that no part still to place fits in;
    // the skyline's few points per sheet gain nothing from the check.
    if constexpr (Policy::kShortSideFirst) derive_needed(from);
    fit_index_.resize(stock_count_);
    if constexpr (Policy::kShortSideFirst) fit_index_across_.resize(stock_count_);
    for (std::size_t s = 0; s < sheets_.size(); ++s) index_sheet(s);
  }

  // ---- Anchors and checkpoints ----

  // Item i, placed on the sheet, is the first of its id there: an anchor.
  void note_anchor(std::size_t i, std::uint32_t sheet) {
    auto& list = anchors_[items_[i].instance->id];
    const bool seen = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == sheet; });
    if (!seen) list.emplace_back(sheet, i);
  }

  // The sheets holding the anchor the item is directed next to, if any.
  const AnchorList* anchors_for(const ItemView& item) const {
    const AdjacentTo* adjacent = std::get_if<AdjacentTo>(item.directive);
    if (!adjacent || !track_anchors_) return nullptr;
    auto it = anchors_.find(adjacent->anchor);
    return it != anchors_.end() ? &it->second : nullptr;
  }

  void record_checkpoint(std::size_t at) {
    auto checkpoint = std::make_shared<Checkpoint<Sheet>>();
    checkpoint->at = at;
    checkpoint->used = used_;
    checkpoint->opened_stocks = opened_stocks_;
    snapshots_.resize(sheets_.size());
    for (std::size_t s = 0; s < sheets_.size(); ++s) {
      if (!snapshots_[s]) {
        snapshots_[s] =
            std::make_shared<const Snapshot>(Snapshot{sheets_[s].sheet, sheets_[s].stock_index, sheets_[s].placed});
      }
    }
    checkpoint->sheets = snapshots_;
    trail_->out.checkpoints.push_back(std::move(checkpoint));
  }

  // ---- One item ----

  // The item's orientations on a stock type, computed once per item.
  std::expected<const OrientationSet*, DecoderError> orientations_for(const ItemView& item,
                                                                     std::size_t stock_index) {
    if (orient_stamp_[stock_index] != stamp_) {
      auto set = padded_orientations(*item.instance, project_.stock[stock_index], item.rotation, project_.kerf);
      if (!set) return std::unexpected(std::move(set.error()));
      orient_cache_[stock_index] = *set;
      orient_stamp_[stock_index] = stamp_;
    }
    return &orient_cache_[stock_index];
  }

  RankContext rank_context(const ItemView& item, const AnchorList* anchor_list, std::size_t s) const {
    RankContext rc;
    rc.directive = item.directive;
    rc.sheet_index = s;
    rc.kerf = project_.kerf;
    rc.trivial = std::holds_alternative<NoDirective>(*item.directive);
    if (anchor_list) {
      for (const auto& [sheet, idx] : *anchor_list) {
        if (sheet == s) {
          rc.anchor = placed_[idx].box;
          break;
        }
      }
    }
    return rc;
  }

  // Without a directive every rank is 0 and, for a policy that ranks by
  // the far edge, only sheets reaching the nearest far edge can win: that
  // edge, if any sheet takes the item.
  std::optional<std::uint64_t> nearest_far_edge(const ItemView& item) const {
    std::optional<std::uint64_t> nearest;
    if constexpr (Policy::kNearestFarEdgeFirst) {
      if (std::holds_alternative<NoDirective>(*item.directive)) {
        for (const std::size_t k : opened_stocks_) {
          const std::uint64_t hk = *prepared_.stock_areas()[k].height_with_kerf;
          for (const PaddedOrientation& o : orient_cache_[k]) {
            const auto tallest = fit_index_[k].tallest_from(o.padded_width);
            if (!tallest || *tallest < o.padded_height) continue;
            const std::uint64_t far = saturating_add(hk - std::min(hk, *tallest), o.padded_height);
            nearest = nearest ? std::min(*nearest, far) : far;
          }
        }
      }
    }
    return nearest;
  }

  // Likewise for a policy that ranks by the short-side leftover: only
  // sheets with a free rectangle of the least short leftover can win.
  std::optional<std::uint64_t> least_short_leftover(const ItemView& item) const {
    std::optional<std::uint64_t> least_short;
    if constexpr (Policy::kShortSideFirst) {
      if (std::holds_alternative<NoDirective>(*item.directive)) {
        auto lower = [&](std::uint64_t leftover) {
          least_short = least_short ? std::min(*least_short, leftover) : leftover;
        };
        for (const std::size_t k : opened_stocks_) {
          for (const PaddedOrientation& o : orient_cache_[k]) {
            if (auto w = fit_index_[k].narrowest_taking(o.padded_width, o.padded_height)) {
              lower(*w - o.padded_width);
            }
            if (auto h = fit_index_across_[k].narrowest_taking(o.padded_height, o.padded_width)) {
              lower(*h - o.padded_height);
            }
          }
        }
      }
    }
    return least_short;
  }

  // The sheets the fit index names for the item, in opening order, into
  // takers_.
  [[nodiscard]] std::expected<void, DecoderError> collect_takers(const ItemView& item) {
    takers_.clear();
    // Stock types in the order in which the plain scan first meets them,
    // so that a padding overflow is reported alike.
    for (const std::size_t k : opened_stocks_) {
      auto set = orientations_for(item, k);
      if (!set) return std::unexpected(std::move(set.error()));
    }
    const std::optional<std::uint64_t> nearest = nearest_far_edge(item);
    const std::optional<std::uint64_t> least_short = least_short_leftover(item);
    for (const std::size_t k : opened_stocks_) {
      const std::uint64_t hk = *prepared_.stock_areas()[k].height_with_kerf;
      for (const PaddedOrientation& o : orient_cache_[k]) {
        if (least_short) {
          // Short leftover exactly least_short: the width or the height
          // leaves it, the other side at least as much.
          const std::uint64_t s = *least_short;
          const std::uint64_t pw = o.padded_width;
          const std::uint64_t ph = o.padded_height;
          fit_index_[k].sheets_taking(pw, saturating_add(ph, s), takers_, saturating_add(pw, s));
          fit_index_across_[k].sheets_taking(ph, saturating_add(pw, s), takers_, saturating_add(ph, s));
          continue;
        }
        std::uint64_t least_height = o.padded_height;
        if (nearest) {
          // far edge = hk - height left + padded height <= nearest
          const std::uint64_t depth = *nearest - std::min(*nearest, o.padded_height);
          least_height = std::max(least_height, hk - std::min(hk, depth));
        }
        fit_index_[k].sheets_taking(o.padded_width, least_height, takers_);
      }
    }
    std::sort(takers_.begin(), takers_.end());
    takers_.erase(std::unique(takers_.begin(), takers_.end()), takers_.end());
    return {};
  }

  // The best candidate over the open sheets (those the fit index named when
  // indexed), in opening order.
  [[nodiscard]] std::expected<void, DecoderError> best_on_open_sheets(const ItemView& item,
                                                                      const AnchorList* anchor_list, bool indexed,
                                                                      std::optional<Candidate>& best,
                                                                      std::size_t& best_sheet) {
    const std::size_t visits = indexed ? takers_.size() : sheets_.size();
    for (std::size_t v = 0; v < visits; ++v) {
      const std::size_t s = indexed ? takers_[v] : v;
      auto set = orientations_for(item, sheets_[s].stock_index);
      if (!set) return std::unexpected(std::move(set.error()));
      if ((*set)->count == 0) continue;
      if (best && Policy::cannot_beat(*best, sheets_[s].aux, **set)) continue;
      std::optional<Candidate> cand =
          Policy::choose(sheets_[s].sheet, sheets_[s].aux, **set, rank_context(item, anchor_list, s));
      if (cand && (!best || Policy::better(*cand, *best))) {
        best = cand;
        best_sheet = s;
      }
    }
    return {};
  }

  // Opens the stock type the opening rule chooses for the item and takes
  // the item's candidate there; Unplaceable when there is none.
  [[nodiscard]] std::expected<void, DecoderError> open_sheet_for(const ItemView& item, const AnchorList* anchor_list,
                                                                 std::optional<Candidate>& best,
                                                                 std::size_t& best_sheet) {
    auto chosen = choose_stock_to_open(prepared_, item, used_, positions_);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (!*chosen) return std::unexpected(DecoderError::unplaceable(item.instance->id));
    const std::size_t k = **chosen;
    const StockSheetType& stock = project_.stock[k];
    SheetLayout layout;
    layout.sheet_index = sheets_.size();
    layout.stock_instance_index = used_[k];
    if (used_[k] != UINT32_MAX) ++used_[k];
    layout.stock_type_id = stock.id;
    layout.material_id = stock.material_id;
    layout.source_remnant_id = stock.source_remnant_id;
    layout.width = stock.width;
    layout.height = stock.height;
    auto area = opened_area(stock, prepared_.stock_areas()[k]);
    if (!area) return std::unexpected(std::move(area.error()));
    Sheet sheet = Policy::open(std::move(layout), *area);
    Aux aux = Policy::aux_of(sheet);
    sheets_.push_back(Open{std::move(sheet), aux, k});
    if (std::find(opened_stocks_.begin(), opened_stocks_.end(), k) == opened_stocks_.end())
      opened_stocks_.push_back(k);
    const std::size_t s = sheets_.size() - 1;
    auto set = orientations_for(item, k);
    if (!set) return std::unexpected(std::move(set.error()));
    if ((*set)->count > 0)
      best = Policy::choose(sheets_[s].sheet, sheets_[s].aux, **set, rank_context(item, anchor_list, s));
    if (!best) return std::unexpected(DecoderError::unplaceable(item.instance->id));
    best_sheet = s;
    return {};
  }

  // Places item `at` as the candidate says and brings the sheet's
  // bookkeeping, its snapshot and the fit index up to date.
  void commit_placement(std::size_t at, const Candidate& best, std::size_t best_sheet) {
    Open& target = sheets_[best_sheet];
    Policy::fill_placement(target.sheet, best, geometry_);
    if (track_anchors_) note_anchor(at, static_cast<std::uint32_t>(best_sheet));
    placed_.push_back(Made{PlacedBox{geometry_.x, geometry_.y, geometry_.width, geometry_.height},
                           geometry_.rotated, static_cast<std::uint32_t>(best_sheet)});
    ++target.placed;
    Policy::place(target.sheet, best);
    target.aux = Policy::aux_of(target.sheet);
    if (best_sheet < snapshots_.size()) snapshots_[best_sheet].reset();
    if (!fit_index_.empty()) {
      index_sheet(best_sheet);
    } else if (sheets_.size() >= fit_index_from_) {
      start_fit_index(at + 1);
    }
  }

  // ---- Finishing ----

  void record_origins() {
    trail_->out.origins.reserve(sheets_.size());
    for (const Open& open : sheets_)
      trail_->out.origins.push_back(SheetOrigin{open.stock_index, open.sheet.sheet.stock_instance_index});
  }

  // The sheets' layouts, each with its placements in the order made.
  std::vector<SheetLayout> take_layouts() {
    for (Open& open : sheets_) open.sheet.sheet.placements.reserve(open.placed);
    for (std::size_t i = 0; i < placed_.size(); ++i) {
      const Made& m = placed_[i];
      const PartInstance& instance = *items_[i].instance;
      Placement& p = sheets_[m.sheet].sheet.sheet.placements.emplace_back();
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
    layouts.reserve(sheets_.size());
    for (Open& open : sheets_) layouts.push_back(std::move(open.sheet.sheet));
    sheets_.clear();
    return layouts;
  }

  // Finishes the layout reusing the plans of the earlier decode's equal
  // sheets, and records the placements and every sheet's plan.
  [[nodiscard]] DecodeResult finish_with_trail(std::string_view id, std::vector<SheetLayout> layouts) {
    TrailRecord<Sheet>& out = trail_->out;
    out.placed = std::move(placed_);
    std::vector<const SheetCutPlan*> known;
    if (trail_->source && trail_->program && trail_->source_program)
      known = equal_sheet_plans(*trail_->source, *trail_->source_program, out, *trail_->program);
    DecodeResult result = finish_layout(prepared_, id, std::move(layouts), known);
    if (result && result->cut_plans.size() == result->sheets.size()) {
      out.plans.resize(result->cut_plans.size());
      for (std::size_t s = 0; s < out.plans.size(); ++s) {
        out.plans[s] = s < known.size() && known[s] ? trail_->source->plans[s]
                                                    : std::make_shared<const SheetCutPlan>(result->cut_plans[s]);
      }
    }
    return result;
  }

  const PreparedNestingProject& prepared_;
  const NestingProjectWire& project_;
  const std::vector<ItemView>& items_;
  const std::size_t fit_index_from_;
  TrailIO<Sheet>* const trail_;
  const std::size_t stock_count_;
  const std::vector<std::uint64_t> positions_;

  std::vector<Open> sheets_;
  // Every placement in the order made: one block for the whole decode,
  // turned into the sheets' placement lists, each of its exact size, at the
  // end (growing a list of full placements per sheet cost more than the
  // placing itself).
  std::vector<Made> placed_;
  Placement geometry_;  // the policies' output; only its position, size and turn are set
  std::vector<std::uint32_t> used_;

  // Orientations per stock type, computed once per item when first needed.
  std::vector<OrientationSet> orient_cache_;
  std::vector<std::uint32_t> orient_stamp_;
  std::uint32_t stamp_ = 0;

  // First placement of each instance id per sheet, kept only when some item
  // is directed next to an anchor.
  const bool track_anchors_;
  std::unordered_map<std::string, AnchorList> anchors_;

  std::vector<SheetFitIndex> fit_index_;
  std::vector<SheetFitIndex> fit_index_across_;  // the same points transposed (short-side policies)
  std::vector<std::size_t> opened_stocks_;       // stock types in the order of their first sheet
  std::vector<std::uint32_t> takers_;            // sheets the fit index names for the item
  std::vector<NeededSizes> needed_;              // per stock type, for the items not yet placed
  std::vector<FitPoint> points_;
  std::vector<FitPoint> across_;

  // Each sheet as the last checkpoint kept it; null once an item changed it.
  std::vector<std::shared_ptr<const Snapshot>> snapshots_;
};

// The decoding loop: every item in turn through DecodingRun's steps.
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
  DecodingRun<Policy> run(prepared, items, stock_order, fit_index_from, trail);
  const std::size_t start = run.resume_from_checkpoint();
  for (std::size_t at = start; at < items.size(); ++at) {
    if (auto placed = run.decode_item(at, start); !placed) return std::unexpected(std::move(placed.error()));
  }
  return run.finish(id);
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

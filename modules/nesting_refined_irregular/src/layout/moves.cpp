// Move application, block construction and local re-placement (see moves.hpp).
#include "layout/moves.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_core/decoder.hpp"
#include "nesting_geometry/collision.hpp"
#include "nesting_irregular/metrics.hpp"

namespace nesting::poly_refined {
namespace {

using std::int64_t;
using i128 = __int128;

// Used in two ways: pair building reads at most this many points of one contact polygon, while the
// placement search tests it between placed parts, so its candidate list can end up longer.
constexpr std::size_t kContactPointLimit = 4096;

// Each caller answers true by returning nothing, so an expired time slice discards partial work,
// even a placement that was already found.
bool passed(const IrregularLayoutProblem& p, Clock::time_point local) { return stop_or_passed(p, local); }

// Translations tried between two clock readings of the placement search: a
// reading costs about as much as a cheap rejected translation.
constexpr std::size_t kTranslationsPerClockCheck = 8;

std::optional<std::size_t> part_type_index(const IrregularNestingProject& project, const std::string& id) {
  for (std::size_t i = 0; i < project.parts.size(); ++i)
    if (project.parts[i].id == id) return i;
  return std::nullopt;
}

std::optional<std::size_t> stock_type_index(const IrregularNestingProject& project, const std::string& id) {
  for (std::size_t i = 0; i < project.stock.size(); ++i)
    if (project.stock[i].id == id) return i;
  return std::nullopt;
}

// A part without a material goes on any stock. A part with one needs stock naming the same
// material, so stock that names none refuses it.
bool material_allows(const IrregularPartType& part, const StockSheetType& stock) {
  return !part.material_id || (stock.material_id && *stock.material_id == *part.material_id);
}

std::optional<int64_t> add_i64(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// True when two boxes are at least `clearance` apart along one axis, so the
// shapes inside them are too and no exact test is needed.
bool boxes_keep_clearance(const BoundingBox& a, const BoundingBox& b, u64 clearance) {
  const auto apart = [clearance](std::int64_t low, std::int64_t high) {
    // The order test comes first so that the unsigned cast sees a non-negative gap, and the
    // subtraction is done in 128 bits because two int64 values can differ by more than int64
    // holds. With low 10, high 4 and clearance 5 the gap is 6, which is enough.
    return low >= high && static_cast<u128>(static_cast<__int128>(low) - high) >= clearance;
  };
  // One separated axis suffices. A false result proves no collision: boxes 3 apart in x and 4
  // apart in y fail here for clearance 5 although their corners are exactly 5 apart, so the exact
  // test must decide.
  return apart(a.min_x, b.max_x) || apart(b.min_x, a.max_x) || apart(a.min_y, b.max_y) || apart(b.min_y, a.max_y);
}

// Restores the thread's decoder deadline when it leaves scope.
struct NarrowedDeadline {
  explicit NarrowedDeadline(Clock::time_point t) : previous(narrow_deadline(t)) {}
  ~NarrowedDeadline() { restore_deadline(previous); }
  // Copying is deleted because a second object would restore the same previous deadline again, at
  // a different moment.
  NarrowedDeadline(const NarrowedDeadline&) = delete;
  NarrowedDeadline& operator=(const NarrowedDeadline&) = delete;
  BudgetDeadline previous;
};

}  // namespace

// Blocks: one part copy (single) or two copies nested at a contact (pair).
struct BlockMember {
  // The offsets turn the position of the block's rectangle into the translation of this member's
  // polygon. If the orientation's bounds start at x = -3, a single block has offset 3, and a
  // rectangle at x = 10 gives translation 13, which puts the leftmost point at 10.
  std::uint16_t orientation_id = 0;
  int64_t offset_x = 0;
  int64_t offset_y = 0;
};

struct LayoutBlock {
  std::vector<BlockMember> members;
  std::size_t part_type_index = 0;
  u64 width = 0;
  u64 height = 0;
};

struct PartBlockOptions {
  std::vector<LayoutBlock> singles;
  std::vector<LayoutBlock> pairs;
};

struct BlockCatalogue {
  std::vector<PartBlockOptions> parts;  // project order
};

namespace {

// The key a block is chosen by under criterion c (smaller wins).
std::tuple<u128, u128> block_key(const LayoutBlock& b, std::uint8_t c) {
  // The product of two 64-bit sides needs 128 bits. Of a 40 by 30 and a 25 by 50 block, criterion
  // 0 prefers the first (area 1200 against 1250), criterion 1 the second for its width, and any
  // other criterion the first for its height.
  const u128 area = static_cast<u128>(b.width) * b.height;
  if (c == 0) return {area, b.width};
  if (c == 1) return {b.width, area};
  return {b.height, area};
}

// Returns null for an empty list and keeps the earliest block on equal keys. The pointer refers
// into the given vector, so that vector must outlive its use.
const LayoutBlock* best_block(const std::vector<LayoutBlock>& blocks, std::uint8_t c) {
  const LayoutBlock* best = nullptr;
  for (const LayoutBlock& b : blocks)
    if (!best || block_key(b, c) < block_key(*best, c)) best = &b;
  return best;
}

// The block options of one part type; none stops the whole construction.
std::optional<PartBlockOptions> part_blocks(const IrregularLayoutProblem& p, CandidateGeometryCache& cache,
                                            std::size_t t, const StockSheetType& stock, Clock::time_point local) {
  const IrregularNestingProject& project = p.project();
  const IrregularPartType& part = project.parts[t];
  if (passed(p, local)) return std::nullopt;
  if (part.material_id && (!stock.material_id || *stock.material_id != *part.material_id)) return std::nullopt;
  const auto& prepared = p.prepared().geometry().parts;
  // The prepared geometry is indexed by project position, so the id is compared to make sure both
  // lists mean the same part.
  if (t >= prepared.size() || prepared[t].part_id != part.id) return std::nullopt;
  std::vector<const PreparedOrientation*> compatible;
  // Filtering by grain once here means that neither singles nor pairs can contain an orientation
  // this stock refuses.
  for (const PreparedOrientation& o : prepared[t].orientations)
    if (grain_accepts(part.grain_direction, stock.grain_direction, o.quarter_turns)) compatible.push_back(&o);
  PartBlockOptions options;
  for (const PreparedOrientation* o : compatible)
    options.singles.push_back(LayoutBlock{{{o->orientation_id, -o->bounds.min_x, -o->bounds.min_y}},
                                          t,
                                          static_cast<u64>(o->bounds.max_x - o->bounds.min_x),
                                          static_cast<u64>(o->bounds.max_y - o->bounds.min_y)});
  // The larger of the two gaps is used, not their sum. The same value later separates the blocks
  // from each other as the kerf of the rectangle project.
  const u64 clearance = std::max(project.kerf, project.item_item_clearance);
  if (part.quantity >= 2) {
    // Both orders of two orientations are tried, and an orientation is also paired with itself.
    // The first copy stays at the origin and the second moves to a contact point.
    for (const PreparedOrientation* o1 : compatible)
      for (const PreparedOrientation* o2 : compatible) {
        auto contact = build_contact_polygon(cache, t, o1->orientation_id, t, o2->orientation_id);
        // A missing contact polygon only costs this combination, since singles and other pairs can
        // still serve the part.
        if (!contact) continue;
        const std::vector<Point>& points = (*contact)->points;
        for (std::size_t k = 0; k < points.size() && k < kContactPointLimit; ++k) {
          if (passed(p, local)) return std::nullopt;
          const Point d = points[k];
          auto clear = placed_polygons_keep_clearance(*o1->prepared, Point{0, 0}, *o2->prepared, d, clearance);
          // A contact point is only a candidate: the exact clearance test has to confirm it, and a
          // test without an answer counts as a refusal.
          if (!clear || !*clear) continue;
          auto moved = translate_prepared_bounds(*o2->prepared, d.x, d.y);
          if (!moved) continue;
          // The block is the joint bounding box, shifted so that its lower corner is at zero. For
          // two copies spanning x 0 to 10 and d.x = -4, the second spans -4 to 6, so min_x is -4,
          // the width is 14 and the member offsets are 4 and 0.
          const int64_t min_x = std::min(o1->bounds.min_x, moved->min_x);
          const int64_t min_y = std::min(o1->bounds.min_y, moved->min_y);
          const int64_t max_x = std::max(o1->bounds.max_x, moved->max_x);
          const int64_t max_y = std::max(o1->bounds.max_y, moved->max_y);
          int64_t w = 0, h = 0, ox = 0, oy = 0;
          if (__builtin_sub_overflow(max_x, min_x, &w) || __builtin_sub_overflow(max_y, min_y, &h) || w < 0 || h < 0)
            continue;
          // Only the full sheet size is compared here. Margins and boundary clearance enter later,
          // through the stock given to the rectangle decoder.
          if (static_cast<u64>(w) > stock.width || static_cast<u64>(h) > stock.height) continue;
          if (__builtin_sub_overflow(d.x, min_x, &ox) || __builtin_sub_overflow(d.y, min_y, &oy)) continue;
          const u64 width = static_cast<u64>(w), height = static_cast<u64>(h);
          auto& kept = options.pairs;
          // The kept pairs form a front in which no block is at least as large as another in both
          // dimensions. With 20 by 30 kept, an equal block is dropped, 18 by 35 is added, and a
          // later 18 by 28 replaces both. No criterion loses its best key this way, because a
          // dominated block never has a smaller one.
          if (std::any_of(kept.begin(), kept.end(),
                          [&](const LayoutBlock& b) { return b.width <= width && b.height <= height; }))
            continue;
          std::erase_if(kept, [&](const LayoutBlock& b) { return b.width >= width && b.height >= height; });
          kept.push_back(LayoutBlock{{{o1->orientation_id, -min_x, -min_y}, {o2->orientation_id, ox, oy}}, t, width, height});
        }
      }
  }
  // This happens when no orientation agrees with the stock's grain, and then no pair exists
  // either.
  if (options.singles.empty()) return std::nullopt;
  return options;
}

// The contact point placement of one part instance on a copy of the
// evaluated layout, or none. Holds the first geometry shard while it runs.
std::optional<IrregularSolveResult> replaced_layout(const IrregularLayoutProblem& p, const EvaluatedIrregularLayout& current,
                                                    u64 instance, u64 target, std::uint8_t mode) {
  const Clock::time_point local = local_slice_end(p, std::chrono::milliseconds(30), false);
  auto cache = p.geometry_shards.front()->lock();
  // Mode 0 ranks placements by their extent in x and mode 1 by their extent in y; no other mode is
  // accepted.
  if (mode > 1 || target >= current.result.sheets.size() || passed(p, local)) return std::nullopt;
  // Working on a copy leaves the evaluated layout untouched whenever a later step fails.
  IrregularSolveResult copy = current.result;
  const std::string& id = p.prepared().instances()[instance].id;
  std::optional<PolygonPlacement> removed;
  for (IrregularSheetLayout& sheet : copy.sheets) {
    const auto it = std::find_if(sheet.placements.begin(), sheet.placements.end(),
                                 [&](const PolygonPlacement& pl) { return pl.part_instance_id == id; });
    if (it == sheet.placements.end()) continue;
    removed = std::move(*it);
    // The part leaves its sheet before the search, so its old position is no obstacle when the
    // target is that same sheet. Leaving the loop right after the erase also means the invalidated
    // iterator is not used again.
    sheet.placements.erase(it);
    break;
  }
  if (!removed) return std::nullopt;
  auto placed = best_contact_placement(p, *cache, copy.sheets, target, *removed, mode, local);
  if (!placed) return std::nullopt;
  copy.sheets[target].placements.push_back(std::move(*placed));
  // Taking the part out may have emptied its old sheet. Renumbering drops empty sheets and so
  // shifts indices, which is why it must wait until the part has been added at target.
  renumber_sheets(copy.sheets);
  auto metrics = compute_irregular_metrics(p.prepared(), copy.sheets);
  if (!metrics) return std::nullopt;
  copy.metrics = *metrics;
  return copy;  // publication runs the independent validator on it
}

// Here move.a is an instance index and move.b a sheet index in the evaluated layout, not positions
// in the order. The state is overwritten only after publication succeeds.
bool replace_instance(const IrregularLayoutProblem& p, IrregularLayoutState& state, const IrregularLayoutMove& move) {
  if (p.stop_requested()) return false;
  const EvaluationPtr e = irregular_layout_evaluate(p, state);
  if (!e->layout || move.a >= p.instance_count()) return false;
  std::optional<IrregularSolveResult> candidate = replaced_layout(p, *e->layout, move.a, move.b, move.mode);
  if (!candidate) return false;
  auto published = publish_irregular_candidate(p, *candidate);
  if (!published) return false;
  state = std::move(*published);
  return true;
}

bool build_blocks(const IrregularLayoutProblem& p, IrregularLayoutState& state, std::uint8_t mode) {
  if (p.stop_requested()) return false;
  std::optional<IrregularSolveResult> candidate = build_block_layout(p, mode);
  if (!candidate) return false;
  const EvaluationPtr e = irregular_layout_evaluate(p, state);
  // A construction that reproduces the current sheets is reported as no change and is not
  // published again.
  if (e->layout && e->layout->result.sheets == candidate->sheets) return false;
  auto published = publish_irregular_candidate(p, *candidate);
  if (!published) return false;
  state = std::move(*published);
  return true;
}

// Needed after a move edits the orders in place, since the pinned sheets and their tag belong to
// the state before the edit. Moves that install a published state skip it.
void clear_pin(IrregularLayoutState& s) {
  s.placed_sheets = nullptr;
  s.publication_tag.reset();
}

}  // namespace

bool grain_accepts(GrainDirection part, GrainDirection stock, std::uint8_t quarter_turns) {
  if (part == GrainDirection::None || stock == GrainDirection::None) return true;
  // An even number of quarter turns keeps the grain axis and an odd number swaps it. A part
  // grained along the width and turned once therefore fits stock grained along the height.
  if (quarter_turns % 2 == 0) return part == stock;
  const GrainDirection turned = part == GrainDirection::AlongWidth ? GrainDirection::AlongHeight : GrainDirection::AlongWidth;
  return turned == stock;
}

void renumber_sheets(std::vector<IrregularSheetLayout>& sheets) {
  std::erase_if(sheets, [](const IrregularSheetLayout& s) { return s.placements.empty(); });
  std::unordered_map<std::string, std::uint32_t> used;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].sheet_index = i;
    for (PolygonPlacement& pl : sheets[i].placements) pl.sheet_index = i;
    // Stock instances are counted separately per stock type, starting at zero: sheets of types A,
    // B, A get instance indices 0, 0, 1.
    sheets[i].stock_instance_index = used[sheets[i].stock_type_id]++;
  }
}

DistinctPoints::DistinctPoints(std::vector<std::pair<std::int64_t, std::int64_t>> seed, std::size_t limit)
    : points_(std::move(seed)), limit_(limit) {}

// The raw count bounds the distinct count from above, so the points are
// made distinct only once that count passes the limit.
bool DistinctPoints::full() {
  if (points_.size() <= limit_) return false;
  // With a limit of 4, five raw points of which two are equal shrink to four here, so the list is
  // not yet full.
  make_distinct();
  return points_.size() > limit_;
}

std::vector<std::pair<std::int64_t, std::int64_t>> DistinctPoints::take() {
  make_distinct();
  // Moves the points out in ascending (x, y) order, so the object is meant to be emptied once,
  // after the last add.
  return std::move(points_);
}

void DistinctPoints::make_distinct() {
  // Sorting must come first because std::unique removes only neighbouring duplicates.
  std::sort(points_.begin(), points_.end());
  points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
}

// Tries each allowed orientation at each candidate point and keeps the clear placement with the
// smallest key. The removed part must already be gone from the target sheet, or it would block its
// own old position.
std::optional<PolygonPlacement> best_contact_placement(const IrregularLayoutProblem& p, CandidateGeometryCache& cache,
                                                       const std::vector<IrregularSheetLayout>& sheets,
                                                       std::size_t target, const PolygonPlacement& removed,
                                                       std::uint8_t mode, Clock::time_point local) {
  const IrregularNestingProject& project = p.project();
  const auto t = part_type_index(project, removed.part_type_id);
  if (target >= sheets.size()) return std::nullopt;
  const IrregularSheetLayout& sheet = sheets[target];
  const auto s = stock_type_index(project, sheet.stock_type_id);
  if (!t || !s || !material_allows(project.parts[*t], project.stock[*s])) return std::nullopt;
  const auto& prepared = p.prepared().geometry().parts;
  // Placement pointers refer into the target sheet, which must not change while these records are
  // in use.
  struct Fixed {
    const PolygonPlacement* placement;
    std::size_t type;
    const PreparedOrientation* orientation;
    BoundingBox bounds;  // as placed
  };
  std::vector<Fixed> fixed;
  int64_t occ_x = 0, occ_y = 0;
  for (const PolygonPlacement& pl : sheet.placements) {
    const auto type = part_type_index(project, pl.part_type_id);
    if (!type || *type >= prepared.size()) return std::nullopt;
    const PreparedOrientation* o = find_prepared_orientation(prepared[*type], pl.orientation_id);
    // A placed part whose shape cannot be found ends the search, because no candidate could be
    // checked against it.
    if (!o) return std::nullopt;
    auto moved = translate_prepared_bounds(*o->prepared, pl.translation.x, pl.translation.y);
    if (!moved) return std::nullopt;
    occ_x = std::max(occ_x, moved->max_x);
    occ_y = std::max(occ_y, moved->max_y);
    fixed.push_back(Fixed{&pl, *type, o, *moved});
  }
  const u64 clearance = std::max(project.kerf, project.item_item_clearance);
  using Key = std::tuple<int64_t, i128, int64_t, int64_t, std::uint16_t>;
  // The key orders by extent in the chosen direction, then by occupied area, x, y and orientation
  // id. The last three differ between any two candidates, so the winner does not depend on the
  // order in which they are tried.
  std::optional<Key> best_key;
  std::optional<PolygonPlacement> best;
  for (const PreparedOrientation& o : prepared[*t].orientations) {
    if (passed(p, local)) return std::nullopt;
    if (!grain_accepts(project.parts[*t].grain_direction, project.stock[*s].grain_direction, o.quarter_turns)) continue;
    const auto fit = find_inner_fit_entry(cache, *s, *t, o.orientation_id);
    if (!fit || !fit->fits) continue;
    const auto inside = [&](int64_t x, int64_t y) {
      return x >= fit->min_x && x <= fit->max_x && y >= fit->min_y && y <= fit->max_y;
    };
    // The candidates: the inner-fit corners, the removed part's own point
    // and the contact points of each placed part, in (x, y) order.
    DistinctPoints points({{fit->min_x, fit->min_y},
                           {fit->min_x, fit->max_y},
                           {fit->max_x, fit->min_y},
                           {removed.translation.x, removed.translation.y}},
                          kContactPointLimit);
    for (const Fixed& f : fixed) {
      if (points.full()) break;
      if (passed(p, local)) return std::nullopt;
      auto contact = build_contact_polygon(cache, f.type, f.orientation->orientation_id, *t, o.orientation_id);
      if (!contact) return std::nullopt;
      for (const Point& d : (*contact)->points) {
        // The contact polygon is relative to a placed part at the origin, so its points are
        // shifted by that part's translation: (5, -2) with the part at (10, 20) becomes (15, 18).
        // Sums that overflow are dropped.
        const auto x = add_i64(d.x, f.placement->translation.x);
        const auto y = add_i64(d.y, f.placement->translation.y);
        if (x && y && inside(*x, *y)) points.add({*x, *y});
      }
    }
    std::vector<std::pair<int64_t, int64_t>> order = points.take();
    // The seed points were not tested on entry, and the part's old position can lie outside the
    // range this sheet and orientation allow.
    std::erase_if(order, [&](const auto& point) { return !inside(point.first, point.second); });
    // Trying low y first suits the mode 1 key: good placements turn up early and more of the later
    // ones are rejected by key alone. The final choice stays the same.
    if (mode == 1)
      std::stable_sort(order.begin(), order.end(),
                       [](const auto& a, const auto& b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k % kTranslationsPerClockCheck == 0 && passed(p, local)) return std::nullopt;
      const auto [x, y] = order[k];
      auto moved = translate_prepared_bounds(*o.prepared, x, y);
      if (!moved) return std::nullopt;
      // Extents are measured from the sheet origin over all parts. With 50 by 40 occupied and a
      // candidate reaching (45, 60), they are 50 and 60, so the key starts with 50 in mode 0 or 60
      // in mode 1, followed by 3000.
      const int64_t ext_x = std::max(occ_x, moved->max_x);
      const int64_t ext_y = std::max(occ_y, moved->max_y);
      const Key key{mode == 0 ? ext_x : ext_y, static_cast<i128>(ext_x) * ext_y, x, y, o.orientation_id};
      // The key is compared before any collision test, so the costly geometry runs only for
      // candidates that would improve on the best.
      if (best_key && !(key < *best_key)) continue;
      bool clear = true;
      for (const Fixed& f : fixed) {
        if (boxes_keep_clearance(*moved, f.bounds, clearance)) continue;
        auto ok = placed_polygons_keep_clearance(*o.prepared, Point{x, y}, *f.orientation->prepared,
                                                 f.placement->translation, clearance);
        if (!ok || !*ok) {
          clear = false;
          break;
        }
      }
      if (!clear) continue;
      best_key = key;
      // Starting from the removed placement keeps the instance id and order data; only sheet,
      // orientation and translation change.
      PolygonPlacement placed = removed;
      placed.sheet_index = target;
      placed.orientation_id = o.orientation_id;
      placed.translation = Point{x, y};
      best = std::move(placed);
    }
  }
  // Landing on the old placement counts as no result, so the move is not reported as a change.
  if (!best || *best == removed) return std::nullopt;
  return best;
}

// Nests copies into rectangular blocks, lets the rectangle decoder place the blocks, then replaces
// each one by its member polygons. It needs exactly one stock type and at least one part with two
// or more copies.
std::optional<IrregularSolveResult> build_block_layout(const IrregularLayoutProblem& p, std::uint8_t mode) {
  const IrregularNestingProject& project = p.project();
  const Clock::time_point local = local_slice_end(p, std::chrono::milliseconds(50));
  auto cache = p.geometry_shards.front()->lock();
  if (mode > 8 || project.stock.size() != 1) return std::nullopt;
  if (std::none_of(project.parts.begin(), project.parts.end(), [](const IrregularPartType& t) { return t.quantity >= 2; }))
    return std::nullopt;
  const StockSheetType& stock = project.stock.front();
  // The blocks do not depend on the mode: built once, then reused.
  std::shared_ptr<const BlockCatalogue> catalogue = block_catalogue(p);
  if (!catalogue) {
    auto built = std::make_shared<BlockCatalogue>();
    for (std::size_t t = 0; t < project.parts.size(); ++t) {
      auto blocks = part_blocks(p, *cache, t, stock, local);
      if (!blocks) return std::nullopt;
      built->parts.push_back(std::move(*blocks));
    }
    catalogue = built;
    // Reached only when every part type has its blocks, so an interrupted build never leaves a
    // partial catalogue behind.
    keep_block_catalogue(p, catalogue);
  }
  const std::vector<PartBlockOptions>& options = catalogue->parts;
  std::vector<std::vector<std::string>> instance_ids(project.parts.size());
  for (const IrregularPartInstance& inst : p.prepared().instances()) instance_ids[inst.part_type_index].push_back(inst.id);
  if (passed(p, local)) return std::nullopt;
  // The nine modes combine three decoder kinds with three block criteria: mode 7 gives decoder
  // kind 2 and criterion 1, the narrowest block.
  const auto kind = static_cast<DecoderKind>(mode / 3);
  const auto criterion = static_cast<std::uint8_t>(mode % 3);

  NestingProjectWire rect;
  rect.id = project.id;
  rect.unit = project.unit;
  rect.kerf = std::max(project.kerf, project.item_item_clearance);
  rect.machine = MachineConfig{false, false, std::nullopt, 0};
  StockSheetType sheet = stock;
  for (u64* margin : {&sheet.margins.left, &sheet.margins.right, &sheet.margins.top, &sheet.margins.bottom}) {
    // The rectangle project gets no separate boundary clearance, so it is added to each margin of
    // a copied sheet. An overflow ends the construction.
    const auto raised = checked_add(*margin, project.item_boundary_clearance);
    if (!raised) return std::nullopt;
    *margin = *raised;
  }
  rect.stock.push_back(std::move(sheet));
  // Leads from a generated rectangle id back to its block. The pointers refer into the catalogue,
  // which the shared pointer above keeps alive.
  std::unordered_map<std::string, const LayoutBlock*> table;
  for (std::size_t t = 0; t < project.parts.size(); ++t) {
    const IrregularPartType& part = project.parts[t];
    const LayoutBlock* pair = best_block(options[t].pairs, criterion);
    const LayoutBlock* single = best_block(options[t].singles, criterion);
    const u64 q = part.quantity;
    // With a pair available, a quantity of 5 becomes two pair blocks and one single; without one
    // it becomes five singles.
    const u64 pairs = pair ? q / 2 : 0;
    const u64 singles = pair ? q % 2 : q;
    for (const auto& [block, copies, word] : {std::tuple{pair, pairs, "pair"}, std::tuple{single, singles, "single"}}) {
      // Skipping zero copies also keeps the null pair pointer of a part without pairs from being
      // dereferenced below.
      if (copies == 0) continue;
      PartType rt;
      rt.id = "block-" + std::to_string(t) + "-" + word;
      rt.label = rt.id;
      rt.material_id = part.material_id;
      rt.width = block->width;
      rt.height = block->height;
      rt.quantity = static_cast<std::uint32_t>(copies);
      table.emplace(rt.id, block);
      rect.parts.push_back(std::move(rt));
    }
  }
  if (passed(p, local)) return std::nullopt;
  // The lambda limits the narrowed deadline to the decoder call, so the previous one is back
  // before the result is examined.
  DecodeResult decoded = [&] {
    NarrowedDeadline narrowed(local);
    return decode_rectangles(rect, kind);
  }();
  if (!decoded) return std::nullopt;

  // Counts the instance ids used per part type across all sheets, shared by pair and single
  // blocks, so no id is handed out twice.
  std::vector<std::size_t> used(project.parts.size(), 0);
  std::vector<IrregularSheetLayout> sheets;
  for (const SheetLayout& rs : decoded->sheets) {
    IrregularSheetLayout out;
    out.sheet_index = rs.sheet_index;
    out.stock_instance_index = rs.stock_instance_index;
    out.stock_type_id = rs.stock_type_id;
    out.material_id = rs.material_id;
    out.source_remnant_id = rs.source_remnant_id;
    out.width = rs.width;
    out.height = rs.height;
    for (const Placement& placement : rs.placements) {
      const auto it = table.find(placement.part_type_id);
      // The decoder's coordinates are unsigned, so they are range-checked before the casts to
      // int64 below.
      if (it == table.end() || placement.x > static_cast<u64>(kI64Max) || placement.y > static_cast<u64>(kI64Max))
        return std::nullopt;
      const LayoutBlock& block = *it->second;
      const IrregularPartType& part = project.parts[block.part_type_index];
      for (const BlockMember& m : block.members) {
        std::size_t& next = used[block.part_type_index];
        if (next >= instance_ids[block.part_type_index].size()) return std::nullopt;
        const auto x = add_i64(static_cast<int64_t>(placement.x), m.offset_x);
        const auto y = add_i64(static_cast<int64_t>(placement.y), m.offset_y);
        if (!x || !y) return std::nullopt;
        out.placements.push_back(PolygonPlacement{instance_ids[block.part_type_index][next++], part.id, rs.sheet_index,
                                                  m.orientation_id, Point{*x, *y}, part.order_id});
      }
    }
    sheets.push_back(std::move(out));
  }
  auto metrics = compute_irregular_metrics(p.prepared(), sheets);
  if (!metrics) return std::nullopt;
  IrregularSolveResult result;
  result.schema_version = project.schema_version;
  result.geometry_version = project.geometry_version;
  result.problem_family = project.problem_family;
  result.geometry_mode = project.geometry_mode;
  result.project_id = project.id;
  result.decoder = "contact_pair_blocks";
  result.sheets = std::move(sheets);
  result.metrics = *metrics;
  return result;  // publication runs the independent validator on it
}

// False means the state is unchanged. The first two moves install a whole published state and
// return directly; the others check their operands, edit one list in place and then drop the pin.
bool irregular_layout_construct(const IrregularLayoutProblem& p, IrregularLayoutState& s, const IrregularLayoutMove& m) {
  const u64 len = s.order.size();
  switch (m.kind) {
    case MoveKind::BuildBlocks: return build_blocks(p, s, m.mode);
    case MoveKind::ReplaceInstance: return replace_instance(p, s, m);
    case MoveKind::SwapParts:
      if (m.a >= len || m.b >= len || m.a == m.b) return false;
      std::swap(s.order[m.a], s.order[m.b]);
      break;
    case MoveKind::RelocatePart: {
      if (m.a >= len || m.b >= len || m.a == m.b) return false;
      const u64 x = s.order[m.a];
      s.order.erase(s.order.begin() + static_cast<std::ptrdiff_t>(m.a));
      // The target index counts positions after the removal: moving index 0 to 2 in p, q, r, s
      // gives q, r, p, s.
      s.order.insert(s.order.begin() + static_cast<std::ptrdiff_t>(m.b), x);
      break;
    }
    case MoveKind::ReverseSegment:
      // The segment is half open, so b may equal the length; a = 1 and b = 3 reverse positions 1
      // and 2.
      if (!(m.a < m.b && m.b <= len)) return false;
      std::reverse(s.order.begin() + static_cast<std::ptrdiff_t>(m.a), s.order.begin() + static_cast<std::ptrdiff_t>(m.b));
      break;
    case MoveKind::PreferChoice: {
      if (m.a >= s.orientation_orders.size()) return false;
      auto& list = s.orientation_orders[m.a];
      const auto it = std::find(list.begin(), list.end(), m.choice);
      if (it == list.end() || it == list.begin()) return false;
      // The whole list rotates, so entries ahead of the choice go to the end: preferring 6 in 4,
      // 5, 6, 7 gives 6, 7, 4, 5.
      std::rotate(list.begin(), it, list.end());
      break;
    }
    case MoveKind::MoveToFront: {
      // Here m.a is a value to look for, not a position. Only the stretch up to it rotates, so the
      // others keep their order: 6 in 4, 5, 6, 7 gives 6, 4, 5, 7.
      const auto it = std::find(s.order.begin(), s.order.end(), m.a);
      if (it == s.order.end() || it == s.order.begin()) return false;
      std::rotate(s.order.begin(), it, it + 1);
      break;
    }
    case MoveKind::SwapStockOrder:
      if (m.a >= s.stock_order.size() || m.b >= s.stock_order.size() || m.a == m.b) return false;
      std::swap(s.stock_order[m.a], s.stock_order[m.b]);
      break;
    default: return false;
  }
  clear_pin(s);
  return true;
}

}  // namespace nesting::poly_refined

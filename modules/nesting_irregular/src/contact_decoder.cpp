// The contact decoder: program checks, the decode loop with its sheet
// opening rule, candidate generation on open sheets (inner-fit corners,
// no-fit polygon vertices and crossings, contact point sets), scoring and
// ordering of candidate positions, the feasibility test against placed
// parts, and the assembly, validation and analysis of the layout.
//
// Work per candidate stays local: every open sheet keeps a uniform grid of
// its placed parts' boxes, so scoring and feasibility look only at parts
// near the candidate, and the crossings of two no-fit polygons are only
// computed for pairs whose boxes meet inside the inner-fit rectangle. Both
// are pure pruning: they skip work that cannot change any decision or
// counter.
#include "nesting_irregular/contact_decoder.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crossings.hpp"
#include "grain.hpp"
#include "pair_test_memo.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"
#include "nesting_common/text.hpp"
#include "nesting_geometry/collision.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/packing_analysis.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting {

namespace {

using Clock = SolverClock;
using E = IrregularDecodeError;
using irregular_detail::PairTestKey;
using irregular_detail::PairTestMemo;

// A negative difference is turned into 0, since the cast to unsigned would make it an enormous
// duration.
std::uint64_t elapsed_ns(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Counters stop at the maximum instead of wrapping back to small numbers.
void add_to(std::uint64_t& counter, std::uint64_t amount) { counter = saturating_add(counter, amount); }

// ---- Spatial index of one sheet's placed parts ----

// Uniform grid over placed boxes; a query lists, in placement order, every
// placed part whose box meets the closed query box (and possibly a few more).
class PlacedGrid {
 public:
  explicit PlacedGrid(std::int64_t cell) { set_cell(cell); }

  // The index must equal the number of boxes inserted before, because a relayout numbers the parts
  // by their position in `boxes_`. The box is stored first so that the relayout sees it too.
  void insert(std::uint32_t index, const BoundingBox& box) {
    boxes_.push_back(box);
    const auto [x0, y0, x1, y1] = cells(box);
    ++count_;
    // A new layout is needed when the bit words are full or the box leaves the occupied range. The
    // first insert comes here because `words_` is 0, and so does the 65th part, when one word of
    // 64 bits no longer suffices.
    if (count_ > 64 * words_ || x0 < min_cx_ || y0 < min_cy_ || x1 > max_cx_ || y1 > max_cy_) {
      relayout();
      return;
    }
    add(index, CellSpan{x0, y0, x1, y1});
  }

  // Calls `visit` with the index of every placed part whose box meets the
  // closed query box (and possibly a few more), in placement order, until it
  // returns false; returns false when it did. The query box is given in 128
  // bits so that growing by a clearance never wraps.
  template <typename Visit>
  bool visit(i128 min_x, i128 min_y, i128 max_x, i128 max_y, Visit&& visit) const {
    // Before the first insert there are no cell words to read.
    if (count_ == 0) return true;
    // Cells outside the occupied range hold no part.
    const std::int64_t x0 = std::max(cell_of(min_x), min_cx_), y0 = std::max(cell_of(min_y), min_cy_);
    const std::int64_t x1 = std::min(cell_of(max_x), max_cx_), y1 = std::min(cell_of(max_y), max_cy_);
    if (x0 > x1 || y0 > y1) return true;
    const i128 span = (static_cast<i128>(x1) - x0 + 1) * (static_cast<i128>(y1) - y0 + 1);
    // When the query covers many more cells than there are parts, visiting every part is less work
    // than joining cells. That keeps the contract, since extra parts are allowed and the order is
    // still that of placement.
    if (span > static_cast<i128>(count_) + 16) {
      for (std::uint32_t i = 0; i < count_; ++i)
        if (!visit(i)) return false;
      return true;
    }
    // Every cell holds one bit per part whose box it meets: the cells' sets
    // are joined and the parts read out in placement order.
    const auto read_out = [&](std::size_t w, std::uint64_t bits) {
      // Each round takes the lowest set bit and then clears it, so indices ascend. Bits 2 and 4 of
      // word 1 give parts 66 and 68.
      for (; bits != 0; bits &= bits - 1)
        if (!visit(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))))) return false;
      return true;
    };
    // With up to 64 parts a slot is a single word, so the join fits in a local and `marks_` is not
    // touched.
    if (words_ == 1) {
      std::uint64_t bits = 0;
      for (std::int64_t cx = x0; cx <= x1; ++cx)
        for (std::int64_t cy = y0; cy <= y1; ++cy) bits |= bits_[slot(cx, cy)];
      return read_out(0, bits);
    }
    // The scratch vector belongs to the grid and is overwritten by each wide query, even though
    // the method is const. A visitor must therefore not query the same grid again, and two threads
    // must not share one.
    marks_.assign(words_, 0);
    for (std::int64_t cx = x0; cx <= x1; ++cx) {
      for (std::int64_t cy = y0; cy <= y1; ++cy) {
        const std::uint64_t* cell = &bits_[slot(cx, cy) * words_];
        for (std::size_t w = 0; w < words_; ++w) marks_[w] |= cell[w];
      }
    }
    for (std::size_t w = 0; w < marks_.size(); ++w)
      if (!read_out(w, marks_[w])) return false;
    return true;
  }

 private:
  // The cell of a coordinate: its floor division by the cell size. The
  // coordinate is clamped to 2^40 in magnitude and shifted by a multiple
  // of the cell size to at most 2^42, never negative; the quotient is
  // estimated with the size's reciprocal (a multiplication instead of a
  // division, which dominated the query) and corrected to the exact one.
  std::int64_t cell_of(i128 v) const {
    // Coordinates beyond the limit fall into the edge cells. Clamping keeps their order, so two
    // boxes that meet still share a cell.
    constexpr i128 lo = -(static_cast<i128>(1) << 40), hi = static_cast<i128>(1) << 40;
    const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::clamp(v, lo, hi)) + offset_);
    const auto d = static_cast<std::uint64_t>(cell_);
    // The reciprocal is rounded down, so the estimate can be slightly off and the loops below
    // settle it. With cell size 1 and u = 5 the estimate is 4, and the second loop raises it to 5.
    auto q = static_cast<std::uint64_t>((static_cast<u128>(u) * reciprocal_) >> 64);
    while (q * d > u) --q;
    while ((q + 1) * d <= u) ++q;
    // Removing the offset in whole cells yields a true floor for negative coordinates: with cell
    // size 10, coordinate -1 lands in cell -1, not in cell 0.
    return static_cast<std::int64_t>(q) - offset_cells_;
  }
  std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cells(const BoundingBox& b) const {
    return {cell_of(b.min_x), cell_of(b.min_y), cell_of(b.max_x), cell_of(b.max_y)};
  }
  struct CellSpan {
    std::int64_t x0, y0, x1, y1;
  };
  // The four derived values must change together, and bits laid out for the old size become
  // meaningless, so after construction only relayout may call this. The lower limit of 1 keeps the
  // divisions valid.
  void set_cell(std::int64_t cell) {
    cell_ = std::clamp<std::int64_t>(cell, 1, kMaxCell);
    // Rounded up, so that adding the offset makes even the lowest clamped coordinate non-negative.
    // For cell size 10 this gives 109951162778 cells, or 1099511627780 units, just above 2^40.
    offset_cells_ = ((std::int64_t{1} << 40) + cell_ - 1) / cell_;
    offset_ = offset_cells_ * cell_;
    reciprocal_ = ~std::uint64_t{0} / static_cast<std::uint64_t>(cell_);
  }
  // The bucket of a cell inside the occupied range, column by column.
  std::size_t slot(std::int64_t cx, std::int64_t cy) const {
    // Valid only for cells inside the occupied range; a cell before its start would give a
    // negative difference and, after the cast, a huge subscript.
    return static_cast<std::size_t>(cx - min_cx_) * static_cast<std::size_t>(max_cy_ - min_cy_ + 1) +
           static_cast<std::size_t>(cy - min_cy_);
  }
  // Sets the part's bit in each cell its box meets. The span must lie inside the occupied range
  // and the index below 64 times `words_`, which insert and relayout ensure before calling.
  void add(std::uint32_t index, const CellSpan& c) {
    for (std::int64_t cx = c.x0; cx <= c.x1; ++cx)
      for (std::int64_t cy = c.y0; cy <= c.y1; ++cy)
        bits_[slot(cx, cy) * words_ + index / 64] |= std::uint64_t{1} << (index % 64);
  }
  // Lays the cells' bits out over the cells the placed boxes occupy. Parts stay
  // on their sheet, so the range is a few cells wide and seldom grows; where
  // small parts spread over a large sheet the cells are doubled until the
  // range holds a bounded number of them (a query lists the same parts
  // whatever the cell size, only more candidates to filter).
  void relayout() {
    // Rounded up to whole words: 64 parts need one word and 65 need two.
    words_ = (static_cast<std::size_t>(count_) + 63) / 64;
    for (;;) {
      // Reads the first box as the starting range, so there must be at least one; insert has
      // stored its box before calling.
      const auto [x0, y0, x1, y1] = cells(boxes_.front());
      min_cx_ = x0, min_cy_ = y0, max_cx_ = x1, max_cy_ = y1;
      for (const BoundingBox& b : boxes_) {
        const auto [bx0, by0, bx1, by1] = cells(b);
        min_cx_ = std::min(min_cx_, bx0), min_cy_ = std::min(min_cy_, by0);
        max_cx_ = std::max(max_cx_, bx1), max_cy_ = std::max(max_cy_, by1);
      }
      // Clamped coordinates still allow about 2^41 cells on each axis, so the product needs 128
      // bits.
      const i128 range = (static_cast<i128>(max_cx_) - min_cx_ + 1) * (static_cast<i128>(max_cy_) - min_cy_ + 1);
      // Both the cell count and the total number of words are limited. With 100 parts up to 4096 +
      // 1600 = 5696 cells are accepted, each two words wide. At the largest cell size the clamped
      // coordinates span at most two cells per axis, so the loop can end there whatever the limits
      // say.
      if ((range <= static_cast<i128>(kMaxCells + 16 * static_cast<std::size_t>(count_)) &&
           range * static_cast<i128>(words_) <= static_cast<i128>(kMaxWords)) ||
          cell_ >= kMaxCell)
        break;
      // Sizes only grow during the life of a grid. The range is measured again with the new size
      // on the next round.
      set_cell(cell_ * 2);
    }
    // Slots depend on the range and the word count, so old bits cannot be kept; the table is
    // cleared and every stored box is entered again.
    bits_.assign(static_cast<std::size_t>(max_cx_ - min_cx_ + 1) * static_cast<std::size_t>(max_cy_ - min_cy_ + 1) *
                     words_,
                 0);
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
      const auto [x0, y0, x1, y1] = cells(boxes_[i]);
      add(i, CellSpan{x0, y0, x1, y1});
    }
  }
  static constexpr std::size_t kMaxCells = 4096;
  static constexpr std::size_t kMaxWords = std::size_t{1} << 21;  // 16 MiB of bits
  static constexpr std::int64_t kMaxCell = std::int64_t{1} << 41;

  std::int64_t cell_ = 1;
  std::int64_t offset_cells_ = 0;  // 2^40 rounded up to whole cells, in cells
  std::int64_t offset_ = 0;        // the same in coordinate units
  std::uint64_t reciprocal_ = 0;   // floor((2^64 - 1) / cell)
  // Equals the size of `boxes_` after each insert.
  std::uint32_t count_ = 0;
  // The occupied range of cells: every part's cells lie inside it.
  std::int64_t min_cx_ = 0, min_cy_ = 0, max_cx_ = -1, max_cy_ = -1;
  std::vector<BoundingBox> boxes_;                   // each part's box, by placement
  std::size_t words_ = 0;                            // words of bits per cell
  std::vector<std::uint64_t> bits_;                  // per cell of the occupied range, one bit per part
  mutable std::vector<std::uint64_t> marks_;  // one bit per placed part, for the query in progress
};

// ---- Working state ----

struct PlacedPart {
  // Shared ownership keeps the outline alive for as long as the part is listed; it is stored
  // untranslated, and `x` and `y` say where it stands.
  std::shared_ptr<const PreparedPolygon> polygon;
  std::size_t part_type_index = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  // The outline's bounds already moved by `x` and `y`, so they compare directly with the bounds of
  // a candidate pose.
  BoundingBox box;
  std::uint16_t orientation_id = 0;
};

// The placements in `layout`, the entries in `placed` and the part numbers in `grid` run in
// parallel: index i means the same part in all three. `extent` is the union of the placed boxes
// and is empty until the first part arrives.
struct OpenSheet {
  std::optional<BoundingBox> extent;
  IrregularSheetLayout layout;
  std::size_t stock_type_index = 0;
  std::vector<PlacedPart> placed;
  PlacedGrid grid;
};

// The sheet comes first in the order, so one sheet's entries are neighbours in the map and can be
// erased as a single range when that sheet changes.
struct MemoKey {
  std::uint64_t sheet = 0;
  std::size_t part_type_index = 0;
  std::uint16_t orientation_id = 0;
  auto operator<=>(const MemoKey&) const = default;
};

// The keys of one sheet's pose order, beside the pose's index.
struct SheetKey {
  u128 reusable_area, extent_area, sliver_penalty;
  std::uint64_t contact_length;
  std::int64_t x, y;
  std::uint32_t index;
};

// The same keys when every area and penalty fits in 64 bits.
struct NarrowSheetKey {
  std::uint64_t reusable_area, extent_area, sliver_penalty;
  std::uint64_t contact_length;
  std::int64_t x, y;
  std::uint32_t index;
};

// Affects only the buckets of the set that finds duplicates. That set is never iterated, so the
// hash cannot influence the order of the candidates.
struct PointHash {
  std::size_t operator()(const Point& p) const {
    const std::uint64_t h = static_cast<std::uint64_t>(p.x) * 0x9E3779B97F4A7C15ull ^
                            (static_cast<std::uint64_t>(p.y) + 0x632BE59BD9B4E019ull + (static_cast<std::uint64_t>(p.x) << 6));
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Set of integer points, ordered by (x, y) when taken out. Points are only
// appended until as many as the budget have been collected; from then on
// duplicates are removed at once, so the distinct count is exact whenever it
// can reach the budget.
class PointSet {
 public:
  explicit PointSet(std::uint64_t budget) : budget_(budget) {}

  // With budget 4 and the points a, a, b, c, the fourth insert triggers the cleanup and leaves
  // three distinct points. From then on each new point is checked against `seen_`, so a distinct d
  // brings the count to 4 and reaches the budget.
  void insert(Point p) {
    if (exact_) {
      if (seen_.insert(p).second) points_.push_back(p);
      return;
    }
    points_.push_back(p);
    if (points_.size() >= budget_) {
      sort_unique();
      exact_ = true;
      seen_.insert(points_.begin(), points_.end());
    }
  }
  // Exact once it matters: below the budget before exactness, the distinct
  // count is below the budget too.
  bool reached_budget() const { return exact_ && points_.size() >= budget_; }
  // Not a plain getter: while the set is still in its appending phase this sorts and removes
  // duplicates, which is what makes the count right and the points ordered.
  std::size_t size() {
    if (!exact_) sort_unique();
    return points_.size();
  }
  // Whether the points are in (x, y) order: after `size` until the budget
  // was reached (from then on new points are appended unsorted).
  bool ordered() const { return !exact_; }
  // Callable only on an expiring set, whose points are moved out; anything needed from `ordered`
  // or `size` must be read before.
  std::vector<Point> take() && { return std::move(points_); }

 private:
  void sort_unique() {
    std::sort(points_.begin(), points_.end(), [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
  }

  std::uint64_t budget_;
  bool exact_ = false;
  std::unordered_set<Point, PointHash> seen_;
  std::vector<Point> points_;
};

// The rectangle is closed, so translations on its border are admitted.
bool in_rect(const InnerFitEntry& r, i128 x, i128 y) {
  return r.min_x <= x && x <= r.max_x && r.min_y <= y && y <= r.max_y;
}

// Closed bounds in 128 bits. A box whose minimum equals its maximum is not empty; it is the line
// or point that an axis-parallel edge or a mere touch leaves.
struct Box128 {
  i128 min_x, min_y, max_x, max_y;
  bool empty() const { return min_x > max_x || min_y > max_y; }
};

Box128 intersect(const Box128& a, const Box128& b) {
  return {std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
          std::min(a.max_y, b.max_y)};
}

Box128 segment_box(Point a, Point b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Holds the state of one decode. For each instance `place_instance` gathers the best pose on each
// open sheet through `best_on_sheet`, `generate`, `score` and `feasible`, adds poses on fresh
// sheets, and lets `place` commit the winner. The `run` method moves the layouts out at its end,
// so each decode needs a new object. The project, limits and cache are held by reference and must
// outlive it.
class Decoder {
 public:
  Decoder(const PreparedIrregularProject& prepared, const IrregularDecodeLimits& limits, CandidateGeometryCache& cache)
      : prepared_(prepared),
        project_(prepared.project()),
        limits_(limits),
        cache_(cache),
        spacing_(std::max(project_.kerf, project_.item_item_clearance)) {
    // The grid cell is as large as the longest box side of any orientation, so a placed box meets
    // at most two cells per axis. The start value of 1 keeps the size positive.
    std::int64_t largest = 1;
    for (const PreparedPartType& part : prepared.geometry().parts)
      for (const PreparedOrientation& o : part.orientations)
        largest = std::max({largest, o.bounds.max_x - o.bounds.min_x, o.bounds.max_y - o.bounds.min_y});
    grid_cell_ = largest;
  }

  std::expected<EvaluatedIrregularLayout, E> run(const IrregularDecodeProgram& program);

 private:
  // The flag is read at every checkpoint; the clock, which costs about as
  // much as a pose's containment test, at every `kClockStride`-th one (a
  // few microseconds of decoding), and never without a deadline.
  std::expected<void, E> checkpoint() {
    // Cancellation is tested first, so it is the reported reason when the deadline has passed as
    // well.
    if (limits_.stop.cancel_requested()) return std::unexpected(E::cancelled());
    // The counter moves only when there is a deadline. After a clock reading it restarts at 0, so
    // the next 15 calls return here and the 16th reads the clock again.
    if (!limits_.stop.deadline || ++checkpoints_since_clock_ < kClockStride) return {};
    checkpoints_since_clock_ = 0;
    if (limits_.stop.deadline_passed(Clock::now())) return std::unexpected(E::budget_exceeded());
    return {};
  }

  // The region of a stock type, computed once per type.
  std::expected<StockBoundaries, E> stock_region(std::size_t stock_type) {
    // The table grows to the highest stock type asked for. A failed computation is not stored and
    // would be tried again.
    if (stock_type < regions_.size() && regions_[stock_type]) return *regions_[stock_type];
    auto region = irregular_stock_boundaries(project_.item_boundary_clearance, project_.stock[stock_type]);
    if (!region) return region;
    if (regions_.size() <= stock_type) regions_.resize(stock_type + 1);
    regions_[stock_type] = *region;
    return region;
  }
  // The largest reusable strip's area beside an extent. The poses of one
  // sheet are scored in (x, y) order and most of them lie inside the sheet's
  // extent, so the last answer is kept and given again for the same inputs.
  u128 reusable_area(const StockBoundaries& region, const BoundingBox& extent) {
    // All inputs that vary between calls are compared; the spacing and the minimum sizes are fixed
    // for the whole decode and need no check.
    if (!strip_known_ || !(strip_region_ == region) || !(strip_extent_ == extent)) {
      strip_area_ = largest_reusable_strip(region, extent, spacing_, project_.minimum_reusable_width,
                                           project_.minimum_reusable_height)
                        .area;
      strip_region_ = region;
      strip_extent_ = extent;
      strip_known_ = true;
    }
    return strip_area_;
  }

  // Collects every problem and changes nothing; an empty list means that `run` may index by the
  // program's entries without further checks.
  std::vector<std::string> check_program(const IrregularDecodeProgram& program) const;
  bool matches(const IrregularPartInstance& instance, const PreparedOrientation& o, const StockSheetType& stock) const;
  std::expected<void, E> place_instance(const IrregularPartInstance& instance,
                                        const std::vector<std::uint16_t>& orientation_order);
  std::expected<std::optional<CandidatePose>, E> best_on_sheet(std::size_t sheet_index, std::size_t part_type,
                                                               const PreparedOrientation& o, std::uint64_t rank,
                                                               const InnerFitEntry& fit);
  std::expected<std::vector<Point>, E> generate(const OpenSheet& sheet, std::size_t part_type,
                                                const PreparedOrientation& o, const InnerFitEntry& fit);
  std::expected<void, E> pair_phase(const std::vector<IntegerPolygon>& nfps, const InnerFitEntry& fit,
                                    PointSet& set);
  std::expected<std::optional<CandidatePose>, E> score(std::size_t part_type, std::uint64_t rank,
                                                       const PreparedOrientation& o, std::int64_t x, std::int64_t y,
                                                       const CandidatePose& target, const OpenSheet* sheet);
  std::expected<bool, E> feasible(const PreparedOrientation& o, const CandidatePose& pose);
  std::expected<void, E> place(const IrregularPartInstance& instance, const PreparedOrientation& o,
                               const CandidatePose& pose);

  const PreparedIrregularProject& prepared_;
  // Must be declared after `prepared_` and before `spacing_`, because members are initialised in
  // declaration order and each of these reads the one before it.
  const IrregularNestingProject& project_;
  const IrregularDecodeLimits& limits_;
  CandidateGeometryCache& cache_;
  const std::uint64_t spacing_;
  std::int64_t grid_cell_ = 1;

  // A sheet's position here is its sheet index; sheets are appended and none is removed during a
  // decode.
  std::vector<OpenSheet> sheets_;
  // Sheets opened so far per stock type, which is also the instance number that the next sheet of
  // that type receives.
  std::vector<std::uint32_t> used_;
  // The inverse of the program's stock order: position by stock type, used as a tie-breaker
  // between poses.
  std::vector<std::uint64_t> stock_rank_;
  // Best pose per open sheet, part type and orientation. An empty value is an answer too: the
  // search ran and found no place.
  std::map<MemoKey, std::optional<CandidatePose>> memo_;
  IrregularDecodeDiagnostics diagnostics_;
  // Heap storage kept between searches so that its capacity is used again; the contents are
  // cleared on each use.
  std::vector<SheetKey> sheet_keys_;
  std::vector<NarrowSheetKey> narrow_sheet_keys_;
  // The program's stock order, in which fresh sheets are considered.
  std::vector<std::uint64_t> limits_stock_order_;
  // Keyed by part types, orientations and relative offset alone, so an answer found on one sheet
  // serves on any other.
  PairTestMemo pair_tests_;
  std::vector<std::optional<StockBoundaries>> regions_;
  bool strip_known_ = false;
  StockBoundaries strip_region_;
  BoundingBox strip_extent_;
  u128 strip_area_ = 0;
  static constexpr std::uint32_t kClockStride = 16;
  // The first checkpoint reads the clock, so a decode that starts past its
  // deadline ends at once.
  std::uint32_t checkpoints_since_clock_ = kClockStride - 1;
};

std::vector<std::string> Decoder::check_program(const IrregularDecodeProgram& program) const {
  std::vector<std::string> messages;
  const std::vector<IrregularPartInstance>& instances = prepared_.instances();
  const std::size_t n = instances.size();
  if (program.order.size() != n) messages.push_back(message("order contains ", program.order.size(), " entries, expected ", n));
  std::vector<bool> seen(n, false);
  // The range test must come before `seen` is read. Entries are checked even when the length is
  // wrong, so one call reports everything.
  for (std::uint64_t entry : program.order) {
    if (entry >= n) {
      messages.push_back(message("order references unknown instance index ", entry));
    } else if (seen[entry]) {
      messages.push_back(message("order repeats instance index ", entry));
    } else {
      seen[entry] = true;
    }
  }
  // The lists are matched to instances by position, so they are only examined once the counts
  // agree.
  if (program.orientation_orders.size() != n) {
    messages.push_back(
        message("orientation order contains ", program.orientation_orders.size(), " entries, expected ", n));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const PreparedPartType& part = prepared_.geometry().parts[instances[i].part_type_index];
      std::set<std::uint16_t> allowed;
      for (const PreparedOrientation& o : part.orientations) allowed.insert(o.orientation_id);
      const std::vector<std::uint16_t>& sequence = program.orientation_orders[i];
      const std::set<std::uint16_t> distinct(sequence.begin(), sequence.end());
      // Equal length, no repeats and only allowed ids together make a permutation. For allowed ids
      // 0 and 1, the sequence 0, 0 fails on its distinct count and 0, 2 on the unknown id.
      const bool ok = sequence.size() == allowed.size() && distinct.size() == allowed.size() &&
                      std::all_of(sequence.begin(), sequence.end(), [&](std::uint16_t id) { return allowed.contains(id); });
      if (!ok) messages.push_back(message("orientation order for ", instances[i].id, " is not a permutation of allowed orientations"));
    }
  }
  const std::size_t m = project_.stock.size();
  if (program.stock_order.size() != m)
    messages.push_back(message("stock order contains ", program.stock_order.size(), " entries, expected ", m));
  // Repeated entries shrink this set below the number of stock types, which is how they are
  // detected.
  const std::set<std::uint64_t> distinct_stock(program.stock_order.begin(), program.stock_order.end());
  const bool stock_indices_valid = std::all_of(program.stock_order.begin(), program.stock_order.end(),
                                               [&](std::uint64_t s) { return s < m; });
  if (distinct_stock.size() != m || !stock_indices_valid)
    messages.push_back("stock order is not a permutation of stock type indices");
  return messages;
}

// A part without a material goes on any stock, while one with a material needs the same on the
// stock. Grain is compared only when both sides have a direction, and the part's is first turned
// by the orientation's quarter turns.
bool Decoder::matches(const IrregularPartInstance& instance, const PreparedOrientation& o,
                      const StockSheetType& stock) const {
  if (instance.material_id && stock.material_id != instance.material_id) return false;
  if (instance.grain_direction != GrainDirection::None && stock.grain_direction != GrainDirection::None)
    return irregular_detail::turned_grain(instance.grain_direction, o.quarter_turns) == stock.grain_direction;
  return true;
}

// Fills in the keys by which poses are ranked. An empty result means that the moved box leaves the
// usable region; an error means that the arithmetic or the region failed. Collisions with placed
// parts are not tested here but in `feasible`. For a fresh sheet `sheet` is null, so no neighbours
// are considered.
std::expected<std::optional<CandidatePose>, E> Decoder::score(std::size_t part_type, std::uint64_t rank,
                                                              const PreparedOrientation& o, std::int64_t x,
                                                              std::int64_t y, const CandidatePose& target,
                                                              const OpenSheet* sheet) {
  const StockSheetType& stock = project_.stock[target.stock_type_index];
  auto region = stock_region(target.stock_type_index);
  if (!region) return std::unexpected(region.error());

  const Clock::time_point containment_start = Clock::now();
  auto moved = translate_prepared_bounds(*o.prepared, x, y);
  if (!moved) {
    add_to(diagnostics_.containment_ns, elapsed_ns(containment_start));
    return std::unexpected(E::invalid_layout({describe(moved.error())}));
  }
  const BoundingBox b = *moved;
  // Lying exactly on a boundary is allowed, because the region already has margins and clearance
  // taken off.
  if (b.min_x < region->left || b.max_x > region->right || b.min_y < region->top || b.max_y > region->bottom) {
    add_to(diagnostics_.bounds_rejects, 1);
    add_to(diagnostics_.containment_ns, elapsed_ns(containment_start));
    return std::optional<CandidatePose>{};
  }
  const Clock::time_point scoring_start = Clock::now();
  add_to(diagnostics_.containment_ns, static_cast<std::uint64_t>(
                                          std::chrono::duration_cast<std::chrono::nanoseconds>(scoring_start - containment_start).count()));

  // The copy brings along the target kind, sheet and stock fields, which the caller sets once for
  // all its poses.
  CandidatePose pose = target;
  // The extent as it would be with this part added; on an empty or fresh sheet it is the part's
  // own box.
  const BoundingBox e = (sheet != nullptr && sheet->extent)
                            ? BoundingBox{std::min(sheet->extent->min_x, b.min_x), std::min(sheet->extent->min_y, b.min_y),
                                          std::max(sheet->extent->max_x, b.max_x), std::max(sheet->extent->max_y, b.max_y)}
                            : b;
  // Each side is subtracted in 128 bits and fits in 64 unsigned bits, so the product cannot
  // overflow 128.
  pose.extent_area = static_cast<u128>(static_cast<std::uint64_t>(static_cast<i128>(e.max_x) - e.min_x)) *
                     static_cast<std::uint64_t>(static_cast<i128>(e.max_y) - e.min_y);

  const i128 c = spacing_;
  std::uint64_t contact = 0;
  if (sheet != nullptr) {
    // The query box is grown by the spacing, and since it is closed, neighbours at exactly that
    // distance are found; they are the ones that count below.
    sheet->grid.visit(static_cast<i128>(b.min_x) - c, static_cast<i128>(b.min_y) - c,
                      static_cast<i128>(b.max_x) + c, static_cast<i128>(b.max_y) + c, [&](std::uint32_t index) {
                        const BoundingBox& q = sheet->placed[index].box;
                        // A gap stays empty when the boxes overlap on that axis; touching boxes
                        // have a gap of 0.
                        std::optional<i128> gap_x, gap_y;
                        if (b.max_x <= q.min_x) gap_x = static_cast<i128>(q.min_x) - b.max_x;
                        else if (q.max_x <= b.min_x) gap_x = static_cast<i128>(b.min_x) - q.max_x;
                        if (b.max_y <= q.min_y) gap_y = static_cast<i128>(q.min_y) - b.max_y;
                        else if (q.max_y <= b.min_y) gap_y = static_cast<i128>(b.min_y) - q.max_y;
                        i128 length = 0;
                        // Contact is counted only where the gap equals the spacing exactly. With
                        // spacing 5, a box of X 0 to 10 and Y 0 to 20 and a neighbour of X 15 to
                        // 30 and Y 8 to 40 share 20 - 8 = 12. Boxes that lie diagonally give zero
                        // or less and are dropped below.
                        if (gap_x && *gap_x == c) {
                          length = static_cast<i128>(std::min(b.max_y, q.max_y)) - std::max(b.min_y, q.min_y);
                        } else if (gap_y && *gap_y == c) {
                          length = static_cast<i128>(std::min(b.max_x, q.max_x)) - std::max(b.min_x, q.min_x);
                        }
                        if (length > 0) add_to(contact, static_cast<std::uint64_t>(length));
                        return true;
                      });
  }
  const std::uint64_t width = static_cast<std::uint64_t>(static_cast<i128>(b.max_x) - b.min_x);
  const std::uint64_t height = static_cast<std::uint64_t>(static_cast<i128>(b.max_y) - b.min_y);
  // A side flush with the usable region counts with its full length, so corner positions earn both
  // a height and a width.
  if (b.min_x == region->left) add_to(contact, height);
  if (b.max_x == region->right) add_to(contact, height);
  if (b.min_y == region->top) add_to(contact, width);
  if (b.max_y == region->bottom) add_to(contact, width);
  pose.contact_length = contact;
  // Open sheets cost nothing more, so this key, the first in the ranking, favours them whenever a
  // fresh sheet has a price.
  pose.new_sheet_cost = target.target_kind == 1 ? stock.cost_micros : 0;
  pose.reusable_area = reusable_area(*region, e);
  // Strips narrower than twice the spacing are penalised; the inner maximum keeps the limit at 2
  // when there is no spacing.
  const i128 m = static_cast<i128>(saturating_mul(2, std::max<std::uint64_t>(spacing_, 1)));
  u128 sliver = 0;
  for (i128 gap : {static_cast<i128>(region->left) - e.min_x, static_cast<i128>(e.max_x) - region->right,
                   static_cast<i128>(region->top) - e.min_y, static_cast<i128>(e.max_y) - region->bottom}) {
    // Inside the region these differences are zero or negative, so only their size is used. With
    // spacing 5 the limit is 10: a strip of 3 costs 7, while strips of 0 or of 10 and more cost
    // nothing.
    const i128 g = gap < 0 ? -gap : gap;
    if (g > 0 && g < m) sliver = saturating_add_u128(sliver, static_cast<u128>(m - g));
  }
  pose.sliver_penalty = sliver;
  pose.contour_length = o.contour_length;
  pose.stock_rank = target.stock_type_index < stock_rank_.size() ? stock_rank_[target.stock_type_index] : kU64Max;
  pose.orientation_rank = rank;
  pose.x = x;
  pose.y = y;
  pose.part_type_index = part_type;
  pose.bounds = b;
  pose.orientation_id = o.orientation_id;
  add_to(diagnostics_.scoring_ns, elapsed_ns(scoring_start));
  return std::optional<CandidatePose>{pose};
}

// Decides whether the pose keeps its distance from the parts already on the sheet. It relies on
// `pose.bounds`, which `score` has filled and checked against the usable region, so containment is
// not tested again.
std::expected<bool, E> Decoder::feasible(const PreparedOrientation& o, const CandidatePose& pose) {
  add_to(diagnostics_.exact_collision_queries, 1);
  const Clock::time_point start = Clock::now();
  // A fresh sheet holds no parts that could collide, and its index does not yet exist in
  // `sheets_`, so this must return before the subscript below.
  if (pose.target_kind == 1) {
    add_to(diagnostics_.feasible_candidate_poses, 1);
    add_to(diagnostics_.collision_ns, elapsed_ns(start));
    return true;
  }
  const OpenSheet& sheet = sheets_[pose.sheet_index];
  const BoundingBox& b = pose.bounds;
  const i128 c = spacing_;
  // The first blocking part, or an error of the exact test, ends the visit.
  std::optional<E> failure;
  const bool clear_of_all = sheet.grid.visit(
      static_cast<i128>(b.min_x) - c, static_cast<i128>(b.min_y) - c, static_cast<i128>(b.max_x) + c,
      static_cast<i128>(b.max_y) + c, [&](std::uint32_t index) {
        const PlacedPart& q = sheet.placed[index];
        i128 gx = 0, gy = 0;
        if (b.max_x < q.box.min_x) gx = static_cast<i128>(q.box.min_x) - b.max_x;
        else if (q.box.max_x < b.min_x) gx = static_cast<i128>(b.min_x) - q.box.max_x;
        if (b.max_y < q.box.min_y) gy = static_cast<i128>(q.box.min_y) - b.max_y;
        else if (q.box.max_y < b.min_y) gy = static_cast<i128>(b.min_y) - q.box.max_y;
        // A gap of at least the spacing on one axis settles the pair without the exact test. The
        // first half matters when the spacing is 0: overlapping boxes have both gaps 0, and 0 >= 0
        // alone would wrongly pass them. Touching boxes go on to the exact test.
        if ((gx != 0 || gy != 0) && (gx >= c || gy >= c)) return true;
        // Counted before the memo is asked, so these counters include pairs whose answer was
        // already known.
        add_to(diagnostics_.broad_phase_pairs, 1);
        add_to(diagnostics_.exact_collision_pairs, 1);
        // Offsets within the coordinate limit: the difference cannot overflow.
        const PairTestKey key{q.part_type_index, pose.part_type_index, q.orientation_id, pose.orientation_id,
                              pose.x - q.x, pose.y - q.y};
        // Returning the stored answer also steers the visit: true goes on to the next part and
        // false ends it.
        if (const std::optional<bool> known = pair_tests_.find(key)) return *known;
        auto clear =
            placed_polygons_keep_clearance(*o.prepared, Point{pose.x, pose.y}, *q.polygon, Point{q.x, q.y}, spacing_);
        if (!clear) {
          failure = E::invalid_layout({describe(clear.error())});
          return false;
        }
        // The callback lets a stop request interrupt the insertion. A false result is taken as
        // such a stop, and the line below finds out which kind.
        if (!pair_tests_.insert(key, *clear, [&] { return limits_.stop.stop_requested(); })) {
          failure = limits_.stop.cancel_requested() ? E::cancelled() : E::budget_exceeded();
          return false;
        }
        return *clear;
      });
  // An error also ends the visit with false, so it must be examined before `clear_of_all`, or it
  // would pass for an ordinary collision.
  if (failure) {
    add_to(diagnostics_.collision_ns, elapsed_ns(start));
    return std::unexpected(std::move(*failure));
  }
  if (!clear_of_all) {
    add_to(diagnostics_.collision_ns, elapsed_ns(start));
    return false;
  }
  add_to(diagnostics_.feasible_candidate_poses, 1);
  add_to(diagnostics_.collision_ns, elapsed_ns(start));
  return true;
}

// Adds the points where the outlines of two no-fit polygons cross, which are positions where the
// new part touches two placed parts at once. It narrows the work in three steps: polygon boxes,
// then edge boxes, then the exact crossing.
std::expected<void, E> Decoder::pair_phase(const std::vector<IntegerPolygon>& nfps, const InnerFitEntry& fit,
                                           PointSet& set) {
  if (nfps.size() < 2) return {};
  const Box128 rect{fit.min_x, fit.min_y, fit.max_x, fit.max_y};
  // Each polygon's box clipped to the inner-fit rectangle; a crossing that
  // can be admitted lies in two such boxes at once.
  std::vector<Box128> boxes;
  std::vector<std::size_t> by_x;
  boxes.reserve(nfps.size());
  for (std::size_t i = 0; i < nfps.size(); ++i) {
    const BoundingBox b = point_bounds(nfps[i].points);
    boxes.push_back(intersect(Box128{b.min_x, b.min_y, b.max_x, b.max_y}, rect));
    // A polygon whose box misses the inner-fit rectangle cannot contribute an admissible crossing
    // and is left out of the sweep.
    if (!boxes.back().empty()) by_x.push_back(i);
  }
  // Equal left sides are ordered by index, so the sweep does not depend on how std::sort treats
  // ties.
  std::sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) {
    return boxes[a].min_x != boxes[b].min_x ? boxes[a].min_x < boxes[b].min_x : a < b;
  });
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t k = 0; k < by_x.size(); ++k) {
    const Box128& a = boxes[by_x[k]];
    // The list is sorted by left side, so the first box that starts beyond `a.max_x` ends the
    // search for this one; all later boxes start no earlier.
    for (std::size_t l = k + 1; l < by_x.size() && boxes[by_x[l]].min_x <= a.max_x; ++l) {
      if (!intersect(a, boxes[by_x[l]]).empty())
        pairs.emplace_back(std::min(by_x[k], by_x[l]), std::max(by_x[k], by_x[l]));
    }
  }
  // The sweep finds pairs from left to right. Sorting them by index restores the order of the
  // polygons, which decides which crossings are admitted when a budget ends the phase early.
  std::sort(pairs.begin(), pairs.end());

  std::uint64_t admitted = 0;
  for (const auto& [i, j] : pairs) {
    const Box128 common = intersect(boxes[i], boxes[j]);
    const std::vector<Point>& ni = nfps[i].points;
    const std::vector<Point>& nj = nfps[j].points;
    for (std::size_t ea = 0; ea < ni.size(); ++ea) {
      const Point p = ni[ea], p2 = ni[(ea + 1) % ni.size()];
      // The edge's box is cut to the area common to both polygons, so edges that cannot take part
      // drop out before the inner loop.
      const Box128 a_box = intersect(segment_box(p, p2), common);
      if (a_box.empty()) continue;
      if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
      for (std::size_t eb = 0; eb < nj.size(); ++eb) {
        const Point q = nj[eb], q2 = nj[(eb + 1) % nj.size()];
        if (intersect(segment_box(q, q2), a_box).empty()) continue;
        auto crossing = irregular_detail::edge_crossing(p, p2, q, q2);
        if (!crossing) return std::unexpected(crossing.error());
        if (!*crossing || !in_rect(fit, (*crossing)->x, (*crossing)->y)) continue;
        set.insert(**crossing);
        // Counts each admitted crossing, including points the set already holds, so it may exceed
        // the number of new candidates.
        ++admitted;
        // Running into a budget is a normal end, not an error; the points collected so far remain
        // in use.
        if (admitted >= limits_.intersection_budget || set.reached_budget()) return {};
      }
    }
  }
  return {};
}

// Proposes translations for one orientation on one open sheet, returned in (x, y) order and at
// most `candidate_budget` of them. They lie in the inner-fit rectangle but may still collide,
// which `feasible` finds out later.
std::expected<std::vector<Point>, E> Decoder::generate(const OpenSheet& sheet, std::size_t part_type,
                                                       const PreparedOrientation& o, const InnerFitEntry& fit) {
  const Clock::time_point start = Clock::now();
  PointSet set(limits_.candidate_budget);
  // The corners go in first, so there are candidates even if no placed part yields one. In a
  // rectangle with no width or height some of them coincide and are merged.
  set.insert({fit.min_x, fit.min_y});
  set.insert({fit.max_x, fit.min_y});
  set.insert({fit.min_x, fit.max_y});
  set.insert({fit.max_x, fit.max_y});
  std::vector<IntegerPolygon> nfps;
  std::vector<Point> crossings;
  // Wraps the error returns of this function so that the time spent is recorded on failure as
  // well.
  const auto fail = [&](E error) -> std::expected<std::vector<Point>, E> {
    add_to(diagnostics_.candidate_generation_ns, elapsed_ns(start));
    return std::unexpected(std::move(error));
  };
  for (const PlacedPart& q : sheet.placed) {
    if (auto ok = checkpoint(); !ok) return fail(ok.error());
    // The no-fit construction is used only when both outlines are convex; any other pair takes the
    // contact point set.
    if (q.polygon->convex() && o.prepared->convex()) {
      auto nfp = cached_convex_no_fit_polygon(cache_, q.part_type_index, q.orientation_id, part_type, o.orientation_id);
      if (!nfp) return fail(E::candidate_cache(nfp.error()));
      // The cached polygon is relative to a fixed part at the origin, so it is moved to where this
      // part stands. The cache entry itself stays unchanged for other placements.
      auto shifted = orient_and_translate_polygon(**nfp, 0, q.x, q.y);
      if (!shifted) return fail(E::overflow("translating a no-fit polygon"));
      const std::vector<Point>& ring = shifted->points;
      for (Point v : ring)
        if (in_rect(fit, v.x, v.y)) set.insert(v);
      // Also collects where each edge meets the border of the rectangle, so that positions
      // touching both a part and the edge of the usable region are tried. The modulo closes the
      // ring from the last vertex to the first.
      for (std::size_t k = 0; k < ring.size(); ++k)
        if (auto ok = irregular_detail::boundary_crossings(ring[k], ring[(k + 1) % ring.size()], fit, crossings); !ok)
          return fail(ok.error());
      for (Point p : crossings) set.insert(p);
      crossings.clear();
      // After this move `ring`, which refers into `shifted`, must not be read any more.
      nfps.push_back(std::move(*shifted));
    } else {
      auto contact = build_contact_polygon(cache_, q.part_type_index, q.orientation_id, part_type, o.orientation_id);
      if (!contact) return fail(E::candidate_cache(contact.error()));
      for (Point c : (*contact)->points) {
        Point p;
        // Contact offsets are relative to the fixed part as well, and the sum is checked because
        // it is formed before the rectangle test limits it.
        if (__builtin_add_overflow(c.x, q.x, &p.x)) return fail(E::overflow("translating contact offset in X"));
        if (__builtin_add_overflow(c.y, q.y, &p.y)) return fail(E::overflow("translating contact offset in Y"));
        if (in_rect(fit, p.x, p.y)) set.insert(p);
      }
    }
    // Tested once per placed part, so a single part may push the count beyond the budget; the
    // surplus is cut off at the end.
    if (set.reached_budget()) break;
  }
  if (auto ok = pair_phase(nfps, fit, set); !ok) return fail(ok.error());
  // This call comes before `ordered` on purpose: it sorts the set if that is still outstanding,
  // and `ordered` then tells whether another sort is needed.
  const std::uint64_t k = set.size();
  add_to(diagnostics_.raw_candidate_poses, k);
  add_to(diagnostics_.deduplicated_candidate_poses, k);
  const bool ordered = set.ordered();
  std::vector<Point> points = std::move(set).take();
  const auto less = [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
  // Beyond the budget the points smallest in (x, y) are kept, so the choice does not depend on the
  // order in which they were found.
  if (points.size() > limits_.candidate_budget) {
    const auto keep = static_cast<std::ptrdiff_t>(limits_.candidate_budget);
    std::partial_sort(points.begin(), points.begin() + keep, points.end(), less);
    points.resize(static_cast<std::size_t>(keep));
  } else if (!ordered) {
    std::sort(points.begin(), points.end(), less);
  }
  add_to(diagnostics_.candidate_generation_ns, elapsed_ns(start));
  return points;
}

// Returns the best pose that collides with nothing, or an empty value if there is none. All
// candidates are scored first, and the costlier collision test then runs from best to worst until
// one passes.
std::expected<std::optional<CandidatePose>, E> Decoder::best_on_sheet(std::size_t sheet_index, std::size_t part_type,
                                                                      const PreparedOrientation& o, std::uint64_t rank,
                                                                      const InnerFitEntry& fit) {
  const OpenSheet& sheet = sheets_[sheet_index];
  auto points = generate(sheet, part_type, o, fit);
  if (!points) return std::unexpected(points.error());
  CandidatePose target;
  target.target_kind = 0;
  target.sheet_index = sheet_index;
  target.stock_type_index = sheet.stock_type_index;
  target.stock_instance_index = sheet.layout.stock_instance_index;
  std::vector<CandidatePose> poses;
  poses.reserve(points->size());
  for (Point p : *points) {
    if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
    auto pose = score(part_type, rank, o, p.x, p.y, target, &sheet);
    if (!pose) return std::unexpected(pose.error());
    // Poses outside the usable region come back empty and are dropped here.
    if (*pose) poses.push_back(**pose);
  }
  // The poses of one sheet and orientation differ in (x, y), so the sheet
  // order is strict and total: taking them from a heap one at a time tests
  // them in exactly the sorted order without sorting those never reached.
  // Target, contour, ranks and part type are shared by all of them; the
  // remaining keys of the sheet order decide. The heap holds those keys
  // beside each pose's index, so that ordering reads no pose; when every
  // area and penalty fits in 64 bits (all but enormous sheets) the keys are
  // held in 64 bits, which orders them the same at smaller cost.
  const auto take_first_feasible = [&](auto& heap) -> std::expected<std::optional<CandidatePose>, E> {
    using Key = std::remove_reference_t<decltype(heap)>::value_type;
    using Area = decltype(Key::reusable_area);
    // The buffer is a member that still holds the keys of an earlier search.
    heap.clear();
    heap.reserve(poses.size());
    for (std::uint32_t i = 0; i < poses.size(); ++i) {
      const CandidatePose& p = poses[i];
      heap.push_back(Key{static_cast<Area>(p.reusable_area), static_cast<Area>(p.extent_area),
                         static_cast<Area>(p.sliver_penalty), p.contact_length, p.x, p.y, i});
    }
    // The standard heap puts the greatest element on top, so this returns true when `q` ranks
    // after `p`. On top is therefore the largest reusable area, then the smallest extent and
    // sliver penalty, the longest contact, and the smallest x and y. This must stay in step with
    // `compare_sheet_candidates`.
    const auto later = [](const Key& q, const Key& p) {
      return std::tie(q.reusable_area, p.extent_area, p.sliver_penalty, q.contact_length, p.x, p.y) <
             std::tie(p.reusable_area, q.extent_area, q.sliver_penalty, p.contact_length, q.x, q.y);
    };
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      // The popped key sits at the back of the heap, so its index must be read before it is
      // removed; the reference goes to `poses`, which does not change.
      const CandidatePose& pose = poses[heap.back().index];
      heap.pop_back();
      if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
      auto ok = feasible(o, pose);
      if (!ok) return std::unexpected(ok.error());
      if (*ok) return std::optional<CandidatePose>{pose};
    }
    return std::optional<CandidatePose>{};
  };
  constexpr u128 kNarrow = std::numeric_limits<std::uint64_t>::max();
  bool narrow = true;
  // A single value that is too large sends the whole search to the wide keys, since the narrowing
  // casts would cut it off and spoil the order.
  for (const CandidatePose& p : poses)
    narrow = narrow && p.reusable_area <= kNarrow && p.extent_area <= kNarrow && p.sliver_penalty <= kNarrow;
  if (narrow) return take_first_feasible(narrow_sheet_keys_);
  return take_first_feasible(sheet_keys_);
}

// Gathers at most one tested pose for each open sheet and orientation, adds corner poses on fresh
// sheets, sorts them all together and places the first feasible one. If none is left, the error
// says whether stock ran out or the part has no place at all.
std::expected<void, E> Decoder::place_instance(const IrregularPartInstance& instance,
                                               const std::vector<std::uint16_t>& orientation_order) {
  const PreparedPartType& part = prepared_.geometry().parts[instance.part_type_index];
  const std::size_t part_type = instance.part_type_index;
  std::vector<CandidatePose> candidates;
  std::set<std::uint64_t> ran_out;  // stock types the part fits whose sheets are all in use
  for (std::size_t rank = 0; rank < orientation_order.size(); ++rank) {
    if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
    const std::uint16_t id = orientation_order[rank];
    const PreparedOrientation* o = find_prepared_orientation(part, id);
    if (o == nullptr) return std::unexpected(E::invalid_program({message("unknown orientation ", id, " for ", instance.id)}));

    for (std::size_t s = 0; s < sheets_.size(); ++s) {
      if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
      const MemoKey key{s, part_type, id};
      // An entry stays valid until a part is placed on that sheet, so further parts of the same
      // type skip the search. An empty entry skips the sheet as well.
      if (const auto it = memo_.find(key); it != memo_.end()) {
        if (it->second) candidates.push_back(*it->second);
        continue;
      }
      const std::size_t t = sheets_[s].stock_type_index;
      if (!matches(instance, *o, project_.stock[t])) continue;
      const auto fit = find_inner_fit_entry(cache_, t, part_type, id);
      if (!fit || !fit->fits) continue;
      auto best = best_on_sheet(s, part_type, *o, rank, *fit);
      if (!best) return std::unexpected(best.error());
      // Stored also when nothing was found, so the failed search is not repeated while the sheet
      // is unchanged.
      memo_.emplace(key, *best);
      if (*best) candidates.push_back(**best);
    }

    // Fresh sheets are considered even when an open one has room; the ranking decides between them
    // later.
    for (std::uint64_t t : limits_stock_order_) {
      const StockSheetType& stock = project_.stock[t];
      if (!matches(instance, *o, stock)) continue;
      const auto fit = find_inner_fit_entry(cache_, t, part_type, id);
      if (!fit || !fit->fits) continue;
      // A fresh sheet of this type would take the part, but none is left:
      // kept so that a part left over names the stock that ran out.
      if (stock.available_quantity && used_[t] >= *stock.available_quantity) {
        ran_out.insert(t);
        continue;
      }
      CandidatePose target;
      target.target_kind = 1;
      // The index the sheet would receive if opened; nothing is opened until `place` runs.
      target.sheet_index = sheets_.size();
      target.stock_type_index = t;
      target.stock_instance_index = used_[t];
      // On an empty sheet only the four extreme positions are tried. There is no sheet to pass, so
      // `score` sees neither neighbours nor an earlier extent.
      for (Point corner : {Point{fit->min_x, fit->min_y}, Point{fit->max_x, fit->min_y}, Point{fit->min_x, fit->max_y},
                           Point{fit->max_x, fit->max_y}}) {
        if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
        add_to(diagnostics_.raw_candidate_poses, 1);
        auto pose = score(part_type, rank, *o, corner.x, corner.y, target, nullptr);
        if (!pose) return std::unexpected(pose.error());
        if (*pose) candidates.push_back(**pose);
      }
    }
  }

  if (candidates.size() >= 2) std::stable_sort(candidates.begin(), candidates.end(), compare_instance_candidates);
  // Corner poses coincide when the inner-fit rectangle has no width or height. Identical poses
  // have equal keys and are neighbours after the sort, which is what std::unique needs.
  const auto same = [](const CandidatePose& a, const CandidatePose& b) {
    if (a.target_kind != b.target_kind || a.orientation_id != b.orientation_id || a.x != b.x || a.y != b.y) return false;
    if (a.target_kind == 1) return a.stock_type_index == b.stock_type_index && a.stock_instance_index == b.stock_instance_index;
    return a.sheet_index == b.sheet_index;
  };
  candidates.erase(std::unique(candidates.begin(), candidates.end(), same), candidates.end());
  for (const CandidatePose& pose : candidates) {
    if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
    const PreparedOrientation* o = find_prepared_orientation(part, pose.orientation_id);
    // Poses from open sheets passed this test before, and their part pairs are now mostly answered
    // by the memo; poses on fresh sheets pass at once.
    auto ok = feasible(*o, pose);
    if (!ok) return std::unexpected(ok.error());
    if (*ok) return place(instance, *o, pose);
  }
  if (!ran_out.empty()) {
    std::vector<ExhaustedStock> exhausted;
    // Only types with a quantity are put into the set, so the optional can be read. The set lists
    // them by stock type index, whatever the program's order.
    for (std::uint64_t t : ran_out) exhausted.push_back({project_.stock[t].id, *project_.stock[t].available_quantity});
    return std::unexpected(E::stock_exhausted(std::move(exhausted)));
  }
  return std::unexpected(E::no_feasible_placement(instance.id));
}

// Commits a pose: opens the sheet if needed, then updates the layout, the grid, the placed list,
// the memo and the extent, which must stay in agreement.
std::expected<void, E> Decoder::place(const IrregularPartInstance& instance, const PreparedOrientation& o,
                                      const CandidatePose& pose) {
  if (pose.target_kind == 1) {
    const StockSheetType& stock = project_.stock[pose.stock_type_index];
    OpenSheet sheet{std::nullopt, {}, pose.stock_type_index, {}, PlacedGrid(grid_cell_)};
    sheet.layout.sheet_index = sheets_.size();
    sheet.layout.stock_instance_index = pose.stock_instance_index;
    sheet.layout.stock_type_id = stock.id;
    sheet.layout.material_id = stock.material_id;
    sheet.layout.source_remnant_id = stock.source_remnant_id;
    sheet.layout.width = stock.width;
    sheet.layout.height = stock.height;
    sheets_.push_back(std::move(sheet));
    std::uint32_t& used = used_[pose.stock_type_index];
    // Stays at the maximum instead of wrapping to 0, which would make used-up stock look unused.
    if (used != std::numeric_limits<std::uint32_t>::max()) ++used;
    add_to(diagnostics_.sheets_opened, 1);
  }
  const std::size_t sheet_index = pose.target_kind == 1 ? sheets_.size() - 1 : pose.sheet_index;
  auto box = translate_prepared_bounds(*o.prepared, pose.x, pose.y);
  if (!box) return std::unexpected(E::invalid_layout({describe(PolygonError::arithmetic_overflow())}));
  // Taken only after the possible push_back above, which may move all sheets and leave older
  // references dangling.
  OpenSheet& sheet = sheets_[sheet_index];
  PolygonPlacement placement;
  placement.part_instance_id = instance.id;
  placement.part_type_id = instance.part_type_id;
  placement.sheet_index = sheet_index;
  placement.orientation_id = o.orientation_id;
  placement.translation = {pose.x, pose.y};
  placement.order_id = instance.order_id;
  sheet.layout.placements.push_back(std::move(placement));
  // The part's number is the size of `placed` before it is appended, so this line must stay ahead
  // of the next.
  sheet.grid.insert(static_cast<std::uint32_t>(sheet.placed.size()), *box);
  sheet.placed.push_back({o.prepared, instance.part_type_index, pose.x, pose.y, *box, o.orientation_id});
  // Poses remembered for this sheet were found without the new part, so they are dropped. For
  // sheet 2 the range runs from key (2, 0, 0) up to but not including (3, 0, 0); answers for other
  // sheets remain.
  memo_.erase(memo_.lower_bound(MemoKey{sheet_index, 0, 0}), memo_.lower_bound(MemoKey{sheet_index + 1, 0, 0}));
  sheet.extent = sheet.extent ? BoundingBox{std::min(sheet.extent->min_x, box->min_x), std::min(sheet.extent->min_y, box->min_y),
                                            std::max(sheet.extent->max_x, box->max_x), std::max(sheet.extent->max_y, box->max_y)}
                              : *box;
  add_to(diagnostics_.parts_placed, 1);
  return {};
}

// Checks the program, places the instances in its order, then builds the result, computes its
// metrics, validates it and analyses it. The first instance that cannot be placed ends the decode
// with an error; no partial layout is returned.
std::expected<EvaluatedIrregularLayout, E> Decoder::run(const IrregularDecodeProgram& program) {
  if (auto messages = check_program(program); !messages.empty()) return std::unexpected(E::invalid_program(messages));
  if (limits_.candidate_budget == 0) return std::unexpected(E::invalid_program({"candidate budget must be positive"}));

  // The cache may already have served other decodes, so its counters are noted here and only the
  // difference is reported.
  const std::uint64_t nfp_hits = cache_.nfp_cache_hits(), nfp_misses = cache_.nfp_cache_misses();
  const std::uint64_t contact_hits = cache_.contact_cache_hits(), contact_misses = cache_.contact_cache_misses();
  used_.assign(project_.stock.size(), 0);
  // For the stock order 2, 0, 1 the ranks become 1, 2, 0: type 2 is first, type 0 second and type
  // 1 third.
  stock_rank_.assign(project_.stock.size(), kU64Max);
  for (std::size_t position = 0; position < program.stock_order.size(); ++position)
    stock_rank_[program.stock_order[position]] = position;
  limits_stock_order_ = program.stock_order;

  const std::vector<IrregularPartInstance>& instances = prepared_.instances();
  for (std::uint64_t index : program.order) {
    if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
    if (auto ok = place_instance(instances[index], program.orientation_orders[index]); !ok)
      return std::unexpected(ok.error());
    // Called after each placed part with the running total, and so on the decoding thread.
    if (limits_.placed) limits_.placed(diagnostics_.parts_placed);
  }

  if (!program.order.empty()) {
    diagnostics_.nfp_cache_hits = saturating_sub(cache_.nfp_cache_hits(), nfp_hits);
    diagnostics_.nfp_cache_misses = saturating_sub(cache_.nfp_cache_misses(), nfp_misses);
    diagnostics_.contact_cache_hits = saturating_sub(cache_.contact_cache_hits(), contact_hits);
    diagnostics_.contact_cache_misses = saturating_sub(cache_.contact_cache_misses(), contact_misses);
  }
  IrregularSolveResult result;
  result.schema_version = project_.schema_version;
  result.problem_family = project_.problem_family;
  result.geometry_mode = project_.geometry_mode;
  result.geometry_version = project_.geometry_version;
  result.project_id = project_.id;
  result.decoder = kIrregularContactDecoderId;
  // The layouts are moved out, so the open sheets must not be used after this line.
  for (OpenSheet& sheet : sheets_) result.sheets.push_back(std::move(sheet.layout));
  auto metrics = compute_irregular_metrics(prepared_, result.sheets);
  if (!metrics) return std::unexpected(E::invalid_layout({describe(metrics.error())}));
  result.metrics = *metrics;
  if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
  // The validator also judges the metrics, so they have to be in the result before this call. A
  // layout that fails is returned as an error, not as a result.
  result.validation = validate_irregular_result(prepared_, result);
  if (!result.validation.valid) return std::unexpected(E::invalid_layout(result.validation.errors));
  auto analysis = build_irregular_packing_analysis(project_, prepared_.geometry().parts, instances, result);
  if (!analysis) return std::unexpected(analysis.error());
  return EvaluatedIrregularLayout{std::move(*analysis), std::move(result), program, diagnostics_};
}

}  // namespace

// Prefers, in this order, the lower cost of a new sheet, an open sheet over a fresh one, the
// larger reusable area, the smaller extent, the smaller sliver penalty and the longer contact; the
// remaining keys break ties.
bool compare_sheet_candidates(const CandidatePose& a, const CandidatePose& b) {
  // Descending keys are negated by swapping the operands.
  const auto key = [](const CandidatePose& p, const CandidatePose& q) {
    return std::tie(p.new_sheet_cost, p.target_kind, q.reusable_area, p.extent_area, p.sliver_penalty,
                    q.contact_length, p.contour_length, p.stock_rank, p.sheet_index, p.orientation_rank, p.x, p.y,
                    p.part_type_index);
  };
  // Areas of 500 in `a` and 400 in `b` show the swap: the left key holds 400 and the right one
  // 500, so `a` comes first.
  return key(a, b) < key(b, a);
}

// Refines the sheet order with fields that it leaves out, such as the stock instance and the
// orientation id, so that poses with equal scores still have a fixed order.
bool compare_instance_candidates(const CandidatePose& a, const CandidatePose& b) {
  if (compare_sheet_candidates(a, b)) return true;
  if (compare_sheet_candidates(b, a)) return false;
  const auto target = [](const CandidatePose& p) {
    return p.target_kind == 1 ? std::tuple<std::uint64_t, std::uint64_t>{p.stock_type_index, p.stock_instance_index}
                              : std::tuple<std::uint64_t, std::uint64_t>{p.sheet_index, 0};
  };
  return std::tuple(a.target_kind, target(a), a.orientation_id, a.x, a.y) <
         std::tuple(b.target_kind, target(b), b.orientation_id, b.x, b.y);
}

// Builds the starting program: large parts first, flat orientations first, cheap stock first.
// Every tie ends in an id, so the result does not depend on chance.
IrregularDecodeProgram initial_irregular_order(const PreparedIrregularProject& prepared) {
  const IrregularNestingProject& project = prepared.project();
  const std::vector<IrregularPartInstance>& instances = prepared.instances();
  IrregularDecodeProgram program;
  std::vector<InstanceOrderKey> keys;
  keys.reserve(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i)
    keys.push_back(instance_order_key(instances, prepared.geometry(), i).value_or(InstanceOrderKey{}));
  for (std::size_t i = 0; i < instances.size(); ++i) program.order.push_back(i);
  // The largest area comes first, then the longest side. Those two keys are exchanged between the
  // sides to sort descending, while the ids ascend.
  std::stable_sort(program.order.begin(), program.order.end(), [&](std::uint64_t a, std::uint64_t b) {
    const InstanceOrderKey& ka = keys[a];
    const InstanceOrderKey& kb = keys[b];
    return std::tie(kb.doubled_area, kb.max_side, ka.part_type_id, ka.instance_id) <
           std::tie(ka.doubled_area, ka.max_side, kb.part_type_id, kb.instance_id);
  });
  for (const IrregularPartInstance& instance : instances) {
    std::vector<const PreparedOrientation*> orientations;
    for (const PreparedOrientation& o : prepared.geometry().parts[instance.part_type_index].orientations)
      orientations.push_back(&o);
    // The lowest box comes first, then the narrowest: a part of 40 by 10 is tried lying, with
    // height 10, before it is tried standing, with height 40.
    std::stable_sort(orientations.begin(), orientations.end(), [](const PreparedOrientation* a, const PreparedOrientation* b) {
      const i128 ha = static_cast<i128>(a->bounds.max_y) - a->bounds.min_y, hb = static_cast<i128>(b->bounds.max_y) - b->bounds.min_y;
      const i128 wa = static_cast<i128>(a->bounds.max_x) - a->bounds.min_x, wb = static_cast<i128>(b->bounds.max_x) - b->bounds.min_x;
      return std::tie(ha, wa, a->orientation_id) < std::tie(hb, wb, b->orientation_id);
    });
    std::vector<std::uint16_t> ids;
    for (const PreparedOrientation* o : orientations) ids.push_back(o->orientation_id);
    program.orientation_orders.push_back(std::move(ids));
  }
  for (std::size_t t = 0; t < project.stock.size(); ++t) program.stock_order.push_back(t);
  // The cheapest sheet comes first and the smaller area breaks a tie in cost. The areas are formed
  // in 128 bits, because two 64-bit sides can overflow a 64-bit product.
  std::stable_sort(program.stock_order.begin(), program.stock_order.end(), [&](std::uint64_t a, std::uint64_t b) {
    const StockSheetType& sa = project.stock[a];
    const StockSheetType& sb = project.stock[b];
    const u128 area_a = static_cast<u128>(sa.width) * sa.height, area_b = static_cast<u128>(sb.width) * sb.height;
    return std::tie(sa.cost_micros, area_a, sa.id) < std::tie(sb.cost_micros, area_b, sb.id);
  });
  return program;
}

// A new decoder is made for each call, while the cache belongs to the caller and gains entries
// that later calls can use. It must have been built from the same prepared project, because its
// entries are addressed by part and stock index.
std::expected<EvaluatedIrregularLayout, IrregularDecodeError> decode_irregular_order(
    const PreparedIrregularProject& prepared, const IrregularDecodeProgram& program,
    const IrregularDecodeLimits& limits, CandidateGeometryCache& cache) {
  Decoder decoder(prepared, limits, cache);
  return decoder.run(program);
}

std::expected<EvaluatedIrregularLayout, IrregularDecodeError> decode_irregular_layout(
    const IrregularContactRunParameters& parameters) {
  // Preparing the project and building the cache take no stop token, so cancellation is checked
  // between them. The deadline is looked at only once the decoder runs.
  const auto cancelled = [&] { return parameters.stop.cancel_requested(); };
  if (cancelled()) return std::unexpected(E::cancelled());
  auto prepared = prepare_irregular_project(parameters.project);
  if (!prepared) return std::unexpected(E::from_geometry(prepared.error()));
  if (cancelled()) return std::unexpected(E::cancelled());
  auto cache = build_candidate_geometry_cache(prepared->project(), prepared->geometry());
  if (!cache) return std::unexpected(E::candidate_cache(cache.error()));
  if (cancelled()) return std::unexpected(E::cancelled());
  const IrregularDecodeProgram program = initial_irregular_order(*prepared);
  // No progress callback is set here; the decoder tests for one before calling it.
  IrregularDecodeLimits limits;
  limits.candidate_budget = parameters.candidate_budget;
  limits.intersection_budget = parameters.intersection_budget;
  limits.stop = parameters.stop;
  return decode_irregular_order(*prepared, program, limits, *cache);
}

}  // namespace nesting

// Moves of the polygon layout problem. Six kinds edit the state's sequences
// (swap, relocate, reverse, prefer an orientation, move to front, swap two
// stock types); two build a finished layout, validate it and publish it:
// block construction (single and nested-pair blocks packed by a rectangle
// decoder) and the local re-placement of one part instance at its best
// contact position. A move that cannot be applied leaves the state as it was.
//
// The first geometry shard is held only inside the layout-building
// functions below; evaluation and publication always run after they return.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/layout_problem.hpp"

namespace nesting::poly_refined {

enum class MoveKind : std::uint8_t {
  BuildBlocks = 0,
  ReplaceInstance = 1,
  SwapParts = 2,
  RelocatePart = 3,
  ReverseSegment = 4,
  PreferChoice = 5,
  MoveToFront = 6,
  SwapStockOrder = 7,
};

struct IrregularLayoutMove {
  MoveKind kind = MoveKind::SwapParts;
  std::uint8_t mode = 0;
  std::uint16_t choice = 0;
  u64 a = 0;
  u64 b = 0;
  bool operator==(const IrregularLayoutMove&) const = default;
};

// Applies the move to the state in place; true when applied.
bool irregular_layout_construct(const IrregularLayoutProblem& p, IrregularLayoutState& state,
                                const IrregularLayoutMove& move);

// The block layout of `mode` (0 to 8), measured but not yet validated
// (publication validates it), or none.
std::optional<IrregularSolveResult> build_block_layout(const IrregularLayoutProblem& p, std::uint8_t mode);

// True when the part type's grain allows an orientation of `quarter_turns` on the stock.
bool grain_accepts(GrainDirection part, GrainDirection stock, std::uint8_t quarter_turns);

// Removes sheets without placements and renumbers sheet indices, the
// placements' sheet indices and each sheet's stock instance index.
void renumber_sheets(std::vector<IrregularSheetLayout>& sheets);

// The candidate points of a contact placement search: distinct, in (x, y)
// order, gathered source by source (one placed part's contact points each)
// until more than `limit` are distinct. Points are appended as they come
// and made distinct only when asked whether the list is full and at the
// end, which gives the points an ordered set would hold, without a node
// per point.
class DistinctPoints {
 public:
  DistinctPoints(std::vector<std::pair<std::int64_t, std::int64_t>> seed, std::size_t limit);
  // True once more than the limit are distinct: the caller adds no further
  // source then.
  bool full();
  void add(std::pair<std::int64_t, std::int64_t> point) { points_.push_back(point); }
  // The distinct points, ascending; the object is spent.
  std::vector<std::pair<std::int64_t, std::int64_t>> take();

 private:
  void make_distinct();
  std::vector<std::pair<std::int64_t, std::int64_t>> points_;
  std::size_t limit_;
};

// The contact placement search on `cache`: the best position for `removed`
// (already taken out of `sheets`) on sheet `target`, compacting towards
// small x (mode 0) or small y (mode 1) within the local deadline. None when
// nothing fits, time is up, or the best is the removed placement itself.
std::optional<PolygonPlacement> best_contact_placement(const IrregularLayoutProblem& p, CandidateGeometryCache& cache,
                                                       const std::vector<IrregularSheetLayout>& sheets,
                                                       std::size_t target, const PolygonPlacement& removed,
                                                       std::uint8_t mode, Clock::time_point local_deadline);

}  // namespace nesting::poly_refined

// The kit's branching scheme for polygon instances, searched by the second
// beam search (beam_search.hpp) and walked child by child by the native
// polygon entries.
//
// Variants. A variant is an item type under one of its rotations (mirror
// flag included), numbered item-type-major, then in rotation-entry order.
// Rotations that only fixed items use come after every free variant and are
// never placed by the search. A variant whose turned ring equals an earlier
// variant of the same item type up to a translation is collapsed into it: it
// makes no children of its own.
//
// Frame. Direction bits: bit 0 swaps the axes, bit 1 negates x, bit 2
// negates y (applied in that order to a sheet point: negate, then swap). The
// search works on the mapped bin and mapped rings ("the frame") and maps
// back in to_solution; the mapping is an isometry, so clearances are the
// same in both. Each direction explores a different family of layouts.
//
// Shapes. Each variant is turned exactly in integers. With an approximation
// ratio r > 0 the search places the variant's convex hull instead when its
// area exceeds the ring's by at most r × area (an outer shape: it only ever
// forbids more). The search shape is cut into convex pieces (the prepared
// polygon's triangles merged while the union stays convex).
//
// No-fit polygons. For a placed variant u and a moving variant v the set of
// reference points of v that come closer to u than the item-item spacing s
// is covered by the union of the convex no-fit polygons of every pair of
// pieces, each grown by the square [−s, s]² (an outer approximation of the
// disc of radius s). These piece lists are cached per ordered variant pair
// (u, v) in the scheme, with the corners of their union, relative to u's
// reference point at the origin; the
// cache fills as pairs are first met and lives as long as the scheme (a
// context keeps its schemes until it is destroyed; a subproblem's schemes
// live for one search). The cache is guarded by its own mutex; a scheme of
// few variants also keeps a table of the lists by pair, read without it.
//
// Placement. In the current bin every free variant with copies left gets one
// child at its bottom-left point: among the feasible reference points
// (inside the inner-fit rectangle, the bin shrunk by its item-bin spacing;
// outside every cached no-fit piece of the items already in the bin, fixed
// items included) the least x of the frame, then the least y. Candidates are
// the inner-fit corners, the no-fit vertices, and the crossings of no-fit
// edges with each other and with the inner-fit edges, crossings rounded to
// the integer points around them. A candidate is taken only after the exact
// clearance test (nesting_geometry) of the variant's true ring against every
// neighbour and the exact containment test against the bin; so approximated
// shapes never yield a layout that an exact validator refuses. Fixed items
// are obstacles but are never tested against each other.
//
// Placement choices that only save work (the point found is the same):
// - the candidates are tested in (x, y) order from a heap, and the crossings
//   of two edges join it by a sweep along x, the edges met in order of their
//   least x, so that the candidates before the next edge are final; the
//   first feasible one ends the search;
// - an edge that lies, with a margin of 1 on each axis, inside one no-fit
//   piece of the bin brings no candidate (every rounded crossing on it lies
//   strictly inside that piece) and is left out; this is asked only of the
//   edges the sweep reaches, and the crossings of an edge with the
//   inner-fit sides join the candidates when the sweep reaches it;
// - obstacle pieces are found through a grid over the inner-fit rectangle
//   (cells by shifts of the offset, so no division);
// - the later edges that a reached edge may cross are found through bands
//   along y, each listing compact records of the edges that meet it, and an
//   edge is listed only once the sweep reaches its least x (edges beyond
//   the point found are never listed); a pair is met in one band only;
// - cross products and quotients run in 64 bits when a range check shows
//   they fit (a piece whose box keeps 2·w·h below 2^63, crossing terms below
//   2^31), else in 128 bits;
// - the working lists of a placement are kept per thread between calls;
// - a variant whose point in the parent's bin no longer fits the child is
//   searched again from that point: the candidates that the items of the
//   earlier search alone make before it were all found infeasible then
//   (items only shrink the feasible set), so only the rest are made and
//   tested;
// - in such a repeated search, an earlier item's edge whose candidates all
//   come before that point can only cross a later item's edge: it is kept
//   apart from the sweep and crossed with each later item's edge when the
//   sweep reaches that edge (the crossings lie at or beyond its least x);
// - the edges that the searches of a variant in a bin found buried, or
//   outside its inner-fit rectangle, are handed down the path with the
//   found points (items never move while their bin fills, so such an edge
//   stays so) and never gathered again;
// - an item's no-fit edges are listed by their greatest x, so that a
//   repeated search skips at once the edges of an earlier item that all
//   end before the known point, when the item is clear of the later ones;
// - the hits of a placement's no-fit lookups join the shared counter once
//   per search;
// - a candidate is first tested against the piece that held the one
//   before it, and each grid cell lists its pieces latest item first.
//
// Bins. Bins open in position order (bin types ascending, copies
// consecutive). Bins holding fixed items are open from the root, so the
// root's bins is 1 + the last such position (0 without fixed items); the
// search fills them in position order too. A node opens the next bin only
// when no variant with copies left fits its current bin; positions whose
// empty bin fits nothing are passed over. Knapsack: a node where nothing fits
// any bin left has no child. Solutions list every bin from position 0 to the
// last opened one, empty bins included, so a solution's bin numbers are bin
// positions.
//
// Guides (ascending is better; ties by creation id), with e the consumed
// area (bins closed before the current one, plus the current bin from its
// start to the node's front along the sweep), a the placed area, p the placed
// profit, n the placed copies, ā and p̄ the mean item area and profit:
//   0: (e − a)/a    1: ((e − a)/a)·ā/(a/n)    2, 3: as 0, 1 with the current
//   bin measured on the box from its corner to its items' far extents
//   4: e/p          5: (e/p)·p̄/(p/n)        (knapsack subproblems)
// Every guide is finite: a value whose divisor is 0 (a root without fixed
// items, an instance with no copies) is 0. A guide above 5 or a direction
// above 7 throws std::invalid_argument.
//
// better(): the solution order of irregular_solution.hpp on the node's
// measures (leftover: the free strip of the last opened bin beyond the
// front; knapsack: the free area of the opened bins). bound(n1, n2):
// knapsack — n1's profit plus the least of its remaining profit and its free
// area times the best remaining profit density is at most n2's profit;
// otherwise — n2 places everything and n1's bins plus the bins its remaining
// area needs beyond its free area exceed n2's bins. Equivalent nodes share
// the current bin and every per-type count; n1 dominates n2 when they are
// equivalent and n1's front is not beyond n2's.
//
// Stop probe. The no-fit lists of a pair are built the first time the pair
// meets, inside a node's expansion; for rings of hundreds of vertices that
// is seconds to minutes of work. A search that runs under a deadline or a
// cancel flag hands the scheme a probe (set_stop_probe), which the list
// building asks between its steps; once the probe answers true, the
// expansion under way gives up and the node yields no children (no list is
// kept half built, no hint of it escapes), and the search is expected to
// end at its own next stop test. Without a probe, or while it answers
// false, nothing changes. The probe may be asked from several threads at
// once (the lanes and the parallel placement searches).
//
// Nodes hold their parent (so a node keeps its whole path alive) and are
// never changed after creation; they may be read and released on any
// thread. The scheme itself is read-only apart from its cache and its id
// counter, both safe under concurrent use. So a beam layer's nodes may be
// expanded on several threads at once (lanes, beam_search.hpp): each
// node's children are numbered from a block of ids the search reserved for
// it, in the order the one-thread expansion makes them.
//
// Storage: on a lane, a child and its count vector come from the lane's
// node pool (node_pool.hpp) and go back to it when the search drops them;
// a layer makes some ten children per node it expands and drops most of
// them, which through the global heap cost about a tenth of a wide
// search's time. Children made without a lane use the global heap.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "nesting_geometry/polygon.hpp"
#include "packing_kit/irregular_solution.hpp"
#include "packing_kit/node_pool.hpp"

namespace kit::irregular {

struct BranchingSchemeParameters {
  std::uint16_t guide_id = 0;
  std::uint32_t direction = 0;
  double approximation_ratio = 0;
};

class BranchingScheme {
 public:
  // An item in the node's current bin: its variant and reference point
  // (frame).
  struct Placed {
    std::int32_t variant = 0;
    Point position;
  };

  // The bottom-left points that the parent's expansion found in a bin, per
  // variant (state 1: found, 2: none fits, 0: not asked). A child's point
  // for a variant is the parent's when the child's own item leaves it
  // feasible (a new item only shrinks the feasible set, so the least point
  // stays the least), and no variant that did not fit the parent fits it.
  // Each found point also records the bin's item count when it was last
  // searched for (searched): every candidate that those items alone make
  // and that comes before the point was found infeasible by that search, so
  // a child whose point must be searched again leaves them out.
  // Each found point also keeps the boundary edges that searches of the
  // variant in this bin found buried or outside the inner-fit rectangle
  // (see Buried): items stay where they are while the bin fills, so such an
  // edge stays so in every descendant's search and is never gathered again.
  struct Buried;
  struct Hint {
    std::int64_t position = -1;
    std::vector<Point> point;
    std::vector<std::int8_t> state;
    std::vector<std::uint32_t> searched;
    std::vector<std::shared_ptr<const Buried>> buried;  // per variant; null: none known
  };
  // The no-fit boundary edges of a variant's search in a bin that bring
  // no candidate: those that lie, with a margin, inside one no-fit piece of
  // another item, and those outside the variant's inner-fit rectangle: bit
  // k of the edges numbered through the bin's items in order (item 0's
  // edges first, each item's in its list's order). Edges past the end are
  // not known.
  struct Buried {
    std::vector<std::uint64_t> bits;
    bool has(std::size_t k) const { return k / 64 < bits.size() && ((bits[k / 64] >> (k % 64)) & 1) != 0; }
    // The first edge from k on, before end, not known buried; end if none.
    std::size_t next_open(std::size_t k, std::size_t end) const {
      while (k < end && k / 64 < bits.size()) {
        const std::uint64_t open = ~bits[k / 64] >> (k % 64);
        if (open != 0) return std::min(end, k + static_cast<std::size_t>(std::countr_zero(open)));
        k = (k / 64 + 1) * 64;
      }
      return std::min(k, end);
    }
  };

  struct Node {
    std::shared_ptr<const Node> parent;  // none for the root
    std::shared_ptr<const Hint> hint;    // the parent's points in this node's bin
    std::uint64_t id = 0;
    // The placement the node adds; variant -1 for the root.
    std::int64_t variant = -1;
    ItemTypeId item_type = 0;
    Point position;  // reference point in the frame; (0, 0) for the root
    // State after the placement.
    std::int64_t current_bin = -1;  // bin position being filled; -1 before the first
    std::int64_t bins = 0;          // bins opened: max(current_bin + 1, bins with fixed items)
    std::int64_t placed_items = 0;  // fixed items included
    // Placed per item type, fixed included. The current bin's items are not
    // kept: most children are never expanded, and `bin_contents` rebuilds
    // them from the path for those that are.
    std::vector<std::int64_t, PoolAllocator<std::int64_t>> copies;
    double placed_area = 0;
    double profit = 0;
    double closed_area = 0;         // bins before the current one
    double closed_placed_area = 0;  // items in them
    Length front = 0;               // far extent along x of the current bin's items, from the bin's start
    Length top = 0;                 // the same along y
    double guide = 0;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Releases a long chain of ancestors one by one rather than by nested
    // destructor calls, so a deep path cannot exhaust the stack.
    ~Node();
  };
  using NodePtr = std::shared_ptr<const Node>;

  BranchingScheme(const Instance& instance, BranchingSchemeParameters parameters);
  BranchingScheme(const BranchingScheme&) = delete;
  BranchingScheme& operator=(const BranchingScheme&) = delete;

  const Instance& instance() const { return *instance_; }
  std::uint16_t guide() const { return params_.guide_id; }
  std::uint32_t direction() const { return params_.direction; }
  std::size_t number_of_variants() const { return variants_.size(); }

  NodePtr root() const;
  std::vector<NodePtr> children(const NodePtr& node) const;
  // Children on several threads (beam_search.hpp): a placement's working
  // lists are kept per thread already, so a lane holds only the node pool
  // its children come from.
  class Lane : public PoolLane {
   public:
    Lane() = default;

   private:
    friend class BranchingScheme;
    explicit Lane(NodePool* pool) noexcept : PoolLane(pool) {}
  };
  Lane make_lane() const { return Lane(pool_->sibling()); }
  // The node's children, appended to out in the order children() makes
  // them and numbered first_id, first_id + 1, …; calls may run at once.
  void children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane, std::uint64_t first_id) const;
  // The most children a node has: one per free variant that is not
  // collapsed (a node fills one bin).
  std::uint64_t most_children() const { return most_children_; }
  // Takes `count` consecutive creation ids from those not given yet and
  // returns the first; ids given later are all larger.
  std::uint64_t take_ids(std::uint64_t count) const { return next_id_.fetch_add(count); }
  bool leaf(const NodePtr& node) const { return node->placed_items == instance_->number_of_items(); }
  bool better(const NodePtr& a, const NodePtr& b) const;
  bool bound(const NodePtr& a, const NodePtr& b) const;
  bool queue_less(const NodePtr& a, const NodePtr& b) const { return a->guide < b->guide; }
  // The node order under the guide, ties by creation id: a total order.
  bool ordered_before(const NodePtr& a, const NodePtr& b) const {
    if (a->guide != b->guide) return a->guide < b->guide;
    return a->id < b->id;
  }
  std::uint64_t creation_id(const NodePtr& node) const { return node->id; }
  std::size_t hash(const NodePtr& node) const;
  bool same_key(const NodePtr& a, const NodePtr& b) const;
  bool dominates(const NodePtr& a, const NodePtr& b) const;

  // The placements of the node and its ancestors in the sheet frame: every
  // bin from position 0 to bins − 1 (copies 1), fixed items first.
  Solution to_solution(const NodePtr& node) const;

  // The stop probe (see above): a test of the search's stop signals and
  // its argument; a null test never stops.
  struct StopProbe {
    bool (*test)(void*) = nullptr;
    void* context = nullptr;
  };
  // Sets the probe that the following expansions ask; the caller keeps
  // the scheme to itself from here until it sets the default probe again.
  void set_stop_probe(StopProbe probe) const { probe_ = probe; }

  // No-fit cache counters since the scheme was built.
  std::uint64_t nfp_hits() const { return nfp_hits_.load(); }
  std::uint64_t nfp_misses() const { return nfp_misses_.load(); }

  struct Piece {
    std::vector<Point> points;  // convex, counter-clockwise
    // Per point i, the edge from the point before it (the last one for i =
    // 0) to it, and |dx| + |dy|: the burial test's margin on that edge.
    struct Side {
      Length dx = 0, dy = 0, margin = 0;
    };
    std::vector<Side> sides;
    Length x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool narrow = false;  // small enough box for the 64-bit containment test
  };
  struct Variant {
    ItemTypeId item_type = 0;
    Rotation rotation;
    bool free = true;        // placed by the search (false: fixed items only)
    bool collapsed = false;  // same shape as an earlier variant of its type
    std::shared_ptr<const nesting::PreparedPolygon> exact;  // true ring in the frame
    std::vector<Piece> pieces;                              // convex pieces of the search shape
    Length x0 = 0, y0 = 0, x1 = 0, y1 = 0;                  // box of the search shape
    Length ex0 = 0, ey0 = 0, ex1 = 0, ey1 = 0;              // box of the true ring
    double area = 0;
  };
  struct Frame {
    Length x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Length spacing = 0;
    // Whether a point outside every no-fit piece of the bin's items keeps
    // the item spacing from them exactly, so that the exact clearance test
    // can be passed (see exact_fit).
    bool spacing_by_no_fit = false;
  };

 private:
  // The no-fit pieces of a pair and the corners of their union: piece
  // vertices and (rounded) crossings of two pieces that no piece of the
  // pair holds in its interior.
  struct Nfp {
    std::vector<Piece> pieces;
    std::vector<Point> corners;
    // Piece edges that may carry the union's boundary, in order of their
    // greatest x.
    std::vector<std::pair<Point, Point>> edges;
    Length x0 = 0, y0 = 0, x1 = 0, y1 = 0;       // box of the pieces
  };

  Point to_frame(Point p) const;
  Point from_frame(Point p) const;
  const Frame& frame_of_position(std::int64_t position) const {
    return frames_[instance_->bin_type_of_position(static_cast<std::size_t>(position))];
  }
  // The pair's list, computed on first use and kept while the scheme lives.
  // A hit is added to *hits when given (the caller adds its count to the
  // shared counter once, rather than every lookup of a placement touching
  // a counter that every thread writes), else to the counter. While it
  // computes a list it asks the stop probe between its steps, and leaves
  // by throwing when the probe answers true (nothing is kept); the
  // children() entries catch that.
  const Nfp& nfp(std::int32_t fixed, std::int32_t moving, std::uint64_t* hits = nullptr) const;
  // What an earlier search of a variant in the same bin proved: every
  // candidate made by the bin's first `since` items alone that comes before
  // `from` is infeasible.
  // The edges that earlier searches of the variant in the bin found
  // buried, if any, come with it.
  struct Known {
    Point from;
    std::size_t since = 0;
    std::shared_ptr<const Buried> buried;
  };
  class Placement;
  // The variant's bottom-left point in the bin; `buried` receives the
  // edges known buried after the search (the known ones and those it found).
  bool find_point(const std::vector<Placed>& contents, const Frame& frame, std::int32_t v, const Known* known,
                  Point& out, std::shared_ptr<const Buried>& buried) const;
  // Whether the variant at `at` keeps the bin spacing and the item spacing
  // from every item in contents, exactly; the caller has found `at` outside
  // every no-fit piece of those items.
  bool exact_fit(std::span<const Placed> contents, const Frame& frame, std::int32_t v, Point at) const;
  std::vector<Placed> fixed_contents(std::int64_t position) const;
  // The items of the node's current bin, in the order they were placed:
  // the bin's fixed items, then the placements along the node's path since
  // it opened the bin.
  std::vector<Placed> bin_contents(const Node& node) const;
  // Throws when the stop probe answers true.
  void poll_stop() const;
  // Appends the node's children to out; ids from *next_id when given (and
  // advanced), else from the scheme's counter; the children come from
  // `pool`, or from the global heap when it is null.
  void append_children(const NodePtr& node, std::vector<NodePtr>& out, std::uint64_t* next_id,
                       NodePool* pool) const;
  NodePtr make_child(const NodePtr& parent, std::int64_t position, const std::vector<Placed>& contents,
                     std::int32_t v, Point at, std::shared_ptr<const Hint> hint, std::uint64_t* next_id,
                     NodePool* pool) const;
  bool still_feasible(const Placed& added, const Frame& frame, std::int32_t v, Point at) const;
  double compute_guide(const Node& node) const;
  rect::SolutionMeasures measures(const Node& node) const;
  double free_area(const Node& node) const;

  const Instance* instance_;
  BranchingSchemeParameters params_;
  std::vector<Variant> variants_;
  std::vector<std::vector<std::int32_t>> free_variants_;  // per item type, collapsed ones left out
  std::vector<std::vector<std::pair<std::int32_t, Point>>> fixed_by_type_;  // per bin type: variant, frame point
  std::vector<Frame> frames_;                                               // per bin type
  std::vector<double> fixed_area_by_type_;                                  // per bin type
  std::uint64_t most_children_ = 0;
  std::int64_t fixed_bins_ = 0;
  std::int64_t minimum_bins_ = 0;
  double mean_area_ = 0;
  double mean_profit_ = 0;
  mutable std::mutex nfp_mutex_;
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const Nfp>> nfp_cache_;
  // With few variants, the map's lists by variant pair as well, read
  // without the lock (null: not known yet).
  std::unique_ptr<std::atomic<const Nfp*>[]> nfp_table_;
  mutable std::atomic<std::uint64_t> nfp_hits_{0};
  mutable std::atomic<std::uint64_t> nfp_misses_{0};
  mutable std::atomic<std::uint64_t> next_id_{0};
  mutable StopProbe probe_;
  // The pool whose store the lanes' pools share.
  std::unique_ptr<NodePool, NodePool::Release> pool_{new NodePool};
};

}  // namespace kit::irregular

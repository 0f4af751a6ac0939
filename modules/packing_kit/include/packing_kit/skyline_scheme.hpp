// The kit's skyline branching scheme for rectangle instances, searched by the
// second beam search.
//
// A node places one item more than its parent, at the bottom-left seat of the
// current bin's skyline. In a bin swept along x (direction 0) the front
// advances along x: the skyline is a profile over y that gives, for each y,
// how far along x the bin is used, and a seat is lowest when its x is least.
// Direction 1 is the same search on the transposed bin and items (x and y
// swapped; the rotation flag of an item means the same in both frames), and
// to_solution() transposes back. Direction 2 lets each bin choose: when a bin
// is opened, children cover both directions and the bin keeps the one chosen.
// Any other direction is 2.
//
// Children, in the current bin: for each item type with copies left (types of
// equal width, height, orientation flag and profit count once, as the lowest
// index with copies left) and each allowed orientation, one child at its
// seat: the least x, then the least y, then the least area lost under the
// item (guides 6 to 9 rank the lost area first). A seat that meets a defect
// or a fixed item is pushed past it along x; obstacles never raise the
// skyline by themselves, so the space beside them stays usable. A type that
// fits in none of the free rectangles over the skyline's levels has no seat
// and is passed over without looking for one. When no type fits and another
// bin is left, the children put each type into the next bin; bins open with
// the copies of bin types that have a minimum number of copies first, then
// in position order. Knapsack: a node in which nothing fits and no bin is
// left has no child.
// Kit choice, wide fills: in a knapsack over a single bin, a node whose
// copies left span more than 100 item types (classes of equal types
// counted once) gets children only for the 32 largest placements that fit
// in its bin: the walk above taken over the types by decreasing area (ties
// by index, each type's unturned orientation first), ended at the 32nd
// child; the children are made in the full walk's order. Such a node would
// otherwise have up to two children per type, each costing a node and its
// skyline, while the beam keeps the large pieces anyway. Orders of at most
// 100 types keep every child.
// A search over several bins (any objective) whose instance has more than
// 300 item types (classes) does the same at each node with more than 200
// types left, and then also when it opens the next bin: the 32 largest
// placements in the empty bin, per direction, instead of one child per
// type (cutting only the children within a bin would leave the opened
// bins' children most of the work). Fills over 300 types or fewer keep
// every child, whatever their bins, so their results stay as they were.
// Below the thresholds every type has its child as above.
//
// Waste: the area enclosed under a placed item, plus skyline pits narrower
// than the narrowest remaining item, filled up at once to their lower
// neighbour.
//
// Guides (ascending is better; ties by creation id). With e the consumed area
// (closed bins plus the area under the current bin's skyline), a the placed
// area, p the profit, n the placed copies, ā the mean item area and p̄ the mean
// item profit of the instance:
//   0: (e − a)/a          1: ((e − a)/a)·ā/(a/n)   (large items early)
//   2, 3: as 0, 1 with e taken as the bounding front (closed bins plus the
//         largest x of the current bin times its height)
//   4: (e − a)/a − 10⁻⁶·(p + min(p_left, (A − e)·p_left/a_left))/P: the
//      waste ratio, near ties broken toward the profit the node can still
//      reach (what it holds plus the area it has not consumed, A the area of
//      every bin the scheme may open, valued at the mean density of the
//      copies left; p_left, a_left their profit and area; P the profit of
//      every copy)
//   5: ((e − a)/a)·p̄/(p/n) (items of large profit early)
//   6 to 9: as 0, 1, 4, 5 with seats ranked by lost area first.
// A guide above 9 is refused: std::invalid_argument("invalid rectangle guide <g>").
// The knapsack guides 4 and 5 rank by waste, not by profit: a fill without
// gaps is found only by a beam that keeps the tight nodes, and the pool
// keeps the most profitable node the beam meets anyway. Ranking by profit
// density instead steers the beam to the dear items and away from the exact
// fills that value correction needs to reach the area bound.
//
// better(): the solution order of rect_solution.hpp on the node's measures.
// bound(n1, n2): Knapsack — n1's profit plus the least of its remaining profit
// and its free area times the best remaining profit density is at most n2's
// profit; otherwise — n2 is complete and n1's bins plus the bins its remaining
// area still needs beyond the current bin's free area exceed n2's bins.
// Equivalent nodes have the same bins and placed copies; n1 dominates n2 when
// they are equivalent, in the same bin and direction, and n1's skyline is
// nowhere beyond n2's. The search's history tells most equivalent pairs
// apart without reading the nodes: by the area under each skyline and its
// outline, a few of its x values scaled down (Summary; a skyline nowhere
// beyond another has none of them beyond the other's).
// A node's hash, its narrowest remaining item and its counts' comparison
// come from values kept per placement (a fixed random word per placed copy,
// summed; a forward-only cursor over the types ordered by narrowness), not
// from a scan of every item type; only equal keys must hash equally, so no
// result depends on the hash's value. Equal hashes are confirmed exactly:
// children of one node share its count vector, and so do the children of
// nodes of one layer whose counts are equal (the vector is looked up by
// hash and compared in full once per expanded node; in wide fills most
// equal keys were children of such parents); nodes on two vectors A and B
// have equal counts when A − B is one copy of the second node's own type
// less one of the first's. Kit choice: an exact comparison, not a wide hash.
// The difference of A and B takes one pass over the types and is remembered
// per pair of vectors (numbered per scheme) in a small direct-mapped table,
// so the many children of two parents that meet in a layer compare in
// constant time (children far outnumber their parents); the table is the
// thread's own, and the numbers are unique in the process, so keys may be
// compared on several threads at once.
// Children may be built on several threads at once, each with a lane of
// its own (its pool and its table of shared count vectors); such children
// share count vectors only within their lane, and the counts are compared
// as above whatever they share. Other calls are not guarded: a scheme
// serves one search thread at a time. The knapsack bound's best remaining
// density comes from a cursor over the types ordered by density, and its
// remaining profit is kept per placement: exact when every profit is a whole
// number whose total a double holds exactly; otherwise within a proven
// rounding margin of the scan's sum (see prepare_profit_bound), and the bound
// scans the counts only when a decision lies within that margin of a tie, so
// it decides exactly as the scan would.
//
// Storage: a node (built in place in its block), its skyline, the path
// record of an expanded node and the count vector its children share come
// from the scheme's node pool (node_pool.hpp) and return to it when the
// search drops them, so a search asks the global heap for memory only while
// it grows; nodes stay valid after the scheme is gone. A child points at its
// parent's path and keeps its own placement in its fields; the path record
// with that placement is made when the node is expanded (once for all its
// children) or turned into a solution, since most children are dropped
// unexpanded.
//
// Fixed items: the root holds bin 0 (copies 1, swept along x) with the fixed
// placements, which act as obstacles and count as placed; every descendant
// keeps them. A fixed item outside the bin, on a defect or on an earlier fixed
// item is left out of the root, so the caller's own check sees the mismatch.
// The staircase flag and the two spare integers are accepted and ignored.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "packing_kit/node_pool.hpp"
#include "packing_kit/rect_solution.hpp"

namespace kit::rect {

struct FixedItem {
  ItemTypeId item_type = 0;
  Length x = 0;
  Length y = 0;
  bool rotated = false;
};

struct SkylineParameters {
  std::uint32_t guide_id = 0;
  int direction = 0;
  bool staircase = false;
  std::int64_t spare_a = 0;
  std::int64_t spare_b = 1;
  std::vector<FixedItem> fixed_items;
};

class SkylineScheme {
 public:
  struct Segment {
    Length y0 = 0;
    Length y1 = 0;  // exclusive
    Length x = 0;   // how far along x the bin is used over [y0, y1)
    bool operator==(const Segment&) const = default;
  };
  using Skyline = std::vector<Segment, PoolAllocator<Segment>>;

  // One placement of a node's path from the root, linked to the one before.
  // A node holds its path through these small records rather than through its
  // parent node, so a node's per-type counts and skyline are freed as soon as
  // the search drops the node, while its descendants keep only the path.
  // (Through parent nodes, a deep search over many item types held every
  // ancestor's state of every node in the beam.)
  struct Trail {
    std::shared_ptr<const Trail> previous;  // the path's placement before this one; none for the first
    ItemTypeId item_type = 0;
    Length x = 0;  // in the bin's working frame
    Length y = 0;
    bool rotated = false;
    std::int64_t bin = 0;  // bins opened before this one's bin
    int direction = 0;     // of the bin
  };

  // A skyline's outline: its least and largest x and the x of its first
  // and last segments (extremes), and its x at kOutlinePoints points spread
  // evenly across its bin (the middles of as many equal bands), each
  // shifted right by a number of bits fixed per scheme so the bin's width
  // fits the value: shifting keeps the order of two values or makes them
  // equal, so a skyline nowhere beyond another has no value of its outline
  // beyond the other's.
  static constexpr std::size_t kOutlinePoints = 32;
  using Extremes = std::array<std::int16_t, 4>;
  using Outline = std::array<std::int8_t, kOutlinePoints>;

  // A node's direction and its skyline's outline with the area under it,
  // kept in the node and by the search beside its history entries: apart()
  // tells from them alone that neither of two nodes dominates the other
  // (other directions, or skylines that each reach beyond the other's
  // somewhere), so most equivalent pairs are settled without reading the
  // nodes' skylines. (Nodes of other bins hash apart.)
  struct Summary {
    double area = 0;  // rounded, which keeps the order of two areas or makes them equal
    Extremes extremes{};
    Outline outline{};
    std::int8_t direction = 0;
  };

  struct Node {
    // The path before the node's own placement (its parent's path and the
    // parent's placement); none before the first placement. The node's own
    // record is made only when the node is expanded, once for all its
    // children, since most children are dropped.
    std::shared_ptr<const Trail> parent_trail;
    std::uint64_t id = 0;
    // The placement this node adds; none for the root and for fixed items.
    bool placed = false;
    ItemTypeId item_type = 0;
    Length x = 0;  // in the bin's working frame
    Length y = 0;
    bool rotated = false;
    // State after the placement.
    std::int64_t bins = 0;            // bins opened; the current one is bins - 1
    int direction = 0;                // of the current bin
    // Wide fills: the walk by decreasing area may start at this entry. The
    // entries before it fit in no room of the current bin or have no copies
    // left, and both only grow along a path within a bin. 0 for a new bin.
    std::uint32_t wide_from = 0;
    // Placed copies per item type before the node's own placement: the
    // parent's counts, one vector shared by all children of a node (a search
    // over many item types makes thousands of children per layer, and a
    // count vector in each of them was most of its memory). The node's own
    // counts are these plus its own placement; see placed_copies_of.
    std::shared_ptr<const std::vector<std::int64_t>> copies_before;
    // The scheme's number for copies_before, unique per vector within a
    // scheme; 0 for nodes made by hand (their counts are compared in full).
    std::uint64_t copies_serial = 0;
    std::int64_t placed_copies = 0;
    // Kept up to date per placement, so no node rescans every item type:
    // the sum of a fixed random word per placed copy (the hash of the
    // counts), and per direction a cursor into the item types ordered by
    // narrowness, at or before the narrowest type with copies left.
    std::uint64_t copies_hash = 0;
    std::array<std::size_t, 2> narrow_cursor{};
    // For the knapsack bound: the profit of the copies left (exact when
    // every profit is a whole number, else within the scheme's margin), and
    // a cursor into the item types ordered by profit density, at the densest
    // with copies left.
    double profit_left = 0;
    std::size_t dense_cursor = 0;
    Skyline skyline;                  // of the current bin, over y
    Area placed_area = 0;
    Area closed_area = 0;             // bins closed before the current one
    Area skyline_area = 0;            // area under the current skyline
    Length front = 0;                 // largest x of the current bin
    Area waste = 0;
    double profit = 0;
    double guide = 0;                 // the guide's value, set when the node is made
    Area leftover = 0;                // the current bin's area beyond the front, set with the guide
    // The direction, the skyline's outline and the area under it, side by
    // side, set with the guide: a node whose skyline is nowhere beyond
    // another's has none of these beyond the other's, so most pairs of
    // equivalent nodes are told apart without a walk of their skylines.
    Summary outline{};
  };
  using NodePtr = std::shared_ptr<const Node>;

  // Throws std::invalid_argument for a guide above 9.
  SkylineScheme(const Instance& instance, SkylineParameters parameters);

  // One thread's storage for building children: its own node pool (the
  // lane's nodes, their skylines, paths and count vectors come from it and
  // go back to it) and its own table of the count vectors it made in the
  // current layer. A search that builds a layer's children on several
  // threads gives each thread a lane; the lanes' pools share the scheme's
  // store (node_pool.hpp), so blocks one lane gave up serve another; the
  // nodes stay valid after their lane is gone.
  class Lane : public PoolLane {
   public:
    Lane() = default;
    Lane(Lane&&) noexcept = default;
    Lane& operator=(Lane&&) noexcept = default;

   private:
    friend class SkylineScheme;
    explicit Lane(NodePool* pool) noexcept : PoolLane(pool) {}
    // The buffers its children() calls reuse (skyline_scheme.cpp), made on
    // the lane's first call.
    struct Scratch;
    struct ScratchDelete {
      void operator()(Scratch* scratch) const noexcept;
    };
    std::unique_ptr<Scratch, ScratchDelete> scratch_;
    struct InternSlot {
      std::uint64_t hash = 0;
      std::uint64_t serial = 0;
      std::shared_ptr<const std::vector<std::int64_t>> counts;  // null: empty slot
    };
    // The count vectors made for the expanded nodes of one total of placed
    // copies (one layer of the search), by hash: open addressing, at most
    // half full; emptied when a node of another total is expanded. A member
    // of the lane, not of its base, so its vectors go back to the pool
    // before the pool goes.
    std::vector<InternSlot> interned_;
    std::size_t interned_used_ = 0;
    std::int64_t interned_total_ = -1;
  };

  NodePtr root() const;
  std::vector<NodePtr> children(const NodePtr& node) const;
  // The same into a vector the caller reuses (cleared first): a node has up
  // to two children per item type, too many for a fresh vector each time.
  void children(const NodePtr& node, std::vector<NodePtr>& out) const;
  // A lane for children(node, out, lane).
  Lane make_lane() const { return Lane(own_.pool_->sibling()); }
  // The node's children, appended to out, built with the lane's storage and
  // numbered first_id, first_id + 1, … in the order children() makes them.
  // Calls on different lanes may run at once; the other calls of the scheme
  // may not run meanwhile.
  void children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane, std::uint64_t first_id) const;
  // The most children a node has: two orientations of each item type in
  // each of two directions.
  std::uint64_t most_children() const { return 4 * static_cast<std::uint64_t>(instance_->number_of_item_types()); }
  // Takes `count` consecutive creation ids from those not given yet and
  // returns the first; ids given later are all larger.
  std::uint64_t take_ids(std::uint64_t count) const { return next_id_.fetch_add(count); }
  bool leaf(const NodePtr& node) const { return node->placed_copies == instance_->number_of_items(); }
  bool better(const NodePtr& a, const NodePtr& b) const;
  // Whether the node counts as a feasible solution by its measures: every
  // copy placed and enough bins where the objective asks for both. A node
  // that does not gives a solution that is not feasible either, so a caller
  // that keeps only feasible solutions need not build the others.
  bool feasible(const NodePtr& node) const { return measures(*node).feasible; }
  bool bound(const NodePtr& a, const NodePtr& b) const;
  bool queue_less(const NodePtr& a, const NodePtr& b) const { return guide(a) < guide(b); }
  std::uint64_t creation_id(const NodePtr& node) const { return node->id; }
  // Only equal keys must hash equally: the search compares keys within a
  // bucket, in the order nodes came, so no result depends on the hash's
  // value. Here, so the search's calls inline it.
  std::size_t hash(const NodePtr& node) const {
    return static_cast<std::size_t>(node->copies_hash ^ (static_cast<std::uint64_t>(node->bins) * 0x9e3779b97f4a7c15ULL));
  }
  static constexpr bool cheap_hash = true;  // two fields of the node
  bool same_key(const NodePtr& a, const NodePtr& b) const { return a->bins == b->bins && same_copies(*a, *b); }
  bool dominates(const NodePtr& a, const NodePtr& b) const;
  // For nodes whose keys are equal (same_key): dominates(a, b) and
  // dominates(b, a) from one walk of the two skylines.
  std::pair<bool, bool> dominance_of_equal_keys(const NodePtr& a, const NodePtr& b) const;
  // The node's summary (see Summary), also from the node itself, and where
  // the node keeps it, so a search may ask for it ahead of its turn.
  static Summary summary(const NodePtr& node) { return node->outline; }
  static Summary summary(const Node& node) { return node.outline; }
  static const void* summary_at(const Node& node) { return &node.outline; }
  static bool apart(const Summary& a, const Summary& b) {
    if (a.direction != b.direction) return true;
    const auto [ab, ba] = may_dominate(a, b);
    return !ab && !ba;
  }

  // The placements of the node and its ancestors, bin by bin, in the
  // instance's frame; fixed items first in bin 0.
  Solution to_solution(const NodePtr& node) const;

  // Copies of item type j that the node and its ancestors placed.
  static std::int64_t placed_copies_of(const Node& node, ItemTypeId j) {
    return (*node.copies_before)[j] + (node.placed && node.item_type == j ? 1 : 0);
  }
  // The same for every item type.
  static std::shared_ptr<const std::vector<std::int64_t>> placed_copies(const Node& node);

  // Recomputes from the counts what a node keeps up to date per placement
  // (its counts' hash, its narrowest remaining item per direction) and says
  // whether the kept values agree; for tests.
  bool incremental_state_agrees(const Node& node) const;
  // The knapsack bound from a full scan of the counts (the kept values
  // aside); the same decision as bound(). For tests.
  bool bound_by_scan(const NodePtr& a, const NodePtr& b) const;

  const Instance& instance() const { return *instance_; }
  // Holds the scheme's node pool for the caller's scope (see node_pool.hpp),
  // for a search that makes and drops its nodes on the calling thread: its
  // blocks then come and go without the pool's flag.
  NodePool::Hold hold_pool() const { return own_.hold(); }
  double guide(const NodePtr& node) const { return node->guide; }

 private:
  struct Frame {
    Length width = 0;   // along the sweep
    Length height = 0;  // across it
    std::vector<Defect> obstacles;
    std::array<Length, kOutlinePoints> outline_at{};  // the outline's points across the bin
  };
  struct Seat {
    Length x = 0;
    Length y = 0;
    Area lost = 0;
    bool found = false;
  };
  // A wide fill's chosen placement, made once the walk has found them all.
  struct Pick {
    ItemTypeId type;
    bool rotated;
    Seat seat;
    Length along, across;
  };
  // What the walks over the item types read of each type, side by side.
  struct TypeInfo {
    Length width = 0;
    Length height = 0;
    std::int64_t copies = 0;
    ItemTypeId type = 0;
    ItemTypeId rep = 0;         // the lowest index of its class
    bool turnable = false;      // not oriented and not square: two orientations
    bool shared_class = false;  // another type is of its class
  };
  // Along and across for each orientation (unturned first) in a direction,
  // as item_size() gives them.
  static void sizes(const TypeInfo& t, int direction, Length (&along)[2], Length (&across)[2]) {
    const bool swap = direction == 1;
    along[0] = swap ? t.height : t.width;
    across[0] = swap ? t.width : t.height;
    along[1] = across[0];
    across[1] = along[0];
  }

  // Whether a's skyline may be nowhere beyond b's, and b's beyond a's, by
  // their outlines (for nodes of one bin and direction): a skyline that is
  // has no value of its outline beyond the other's.
  static std::pair<bool, bool> may_dominate(const Summary& a, const Summary& b) {
    // Branch-free over the values, so the compiler compares them side by side.
    unsigned beyond_ab = 0, beyond_ba = 0;
    for (std::size_t k = 0; k < a.extremes.size(); ++k) {
      beyond_ab |= static_cast<unsigned>(a.extremes[k] > b.extremes[k]);
      beyond_ba |= static_cast<unsigned>(b.extremes[k] > a.extremes[k]);
    }
    if ((beyond_ab & beyond_ba) != 0) return {false, false};
    for (std::size_t k = 0; k < kOutlinePoints; ++k) {
      beyond_ab |= static_cast<unsigned>(a.outline[k] > b.outline[k]);
      beyond_ba |= static_cast<unsigned>(b.outline[k] > a.outline[k]);
    }
    return {beyond_ab == 0 && a.area <= b.area, beyond_ba == 0 && b.area <= a.area};
  }
  // The constructor's steps, in order.
  void build_frames();
  void order_bins();
  void place_fixed_items();
  void classify_item_types();
  void plan_wide_fills();
  void prepare_profit_bound();
  void sum_areas();
  const Frame& frame(std::int64_t bin_index, int direction) const;
  BinTypeId bin_type_of(std::int64_t bin_index) const { return bin_sequence_[static_cast<std::size_t>(bin_index)]; }
  void item_size(ItemTypeId type, bool rotated, int direction, Length& along, Length& across) const;
  // by_x: the node's segments by x (segments_by_x).
  Seat seat(const Node& node, const Frame& f, Length along, Length across, std::span<const std::uint32_t> by_x) const;
  static void segments_by_x(const Skyline& sky, std::vector<std::uint32_t>& order);
  // a − b for two count vectors: +1 at plus, −1 at minus (kNoType: none),
  // zero elsewhere, or other when it is anything else.
  static constexpr std::size_t kNoType = static_cast<std::size_t>(-1);
  struct CountsDifference {
    std::size_t plus = kNoType;
    std::size_t minus = kNoType;
    bool other = false;
  };
  static CountsDifference counts_difference(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);
  // The difference of two nodes' copies_before, remembered per pair of
  // serials.
  CountsDifference remembered_difference(const Node& a, const Node& b) const;
  bool same_copies(const Node& a, const Node& b) const;
  // Ids from *lane_id onwards, or from the scheme's own count when null.
  void append_children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane, std::uint64_t* lane_id) const;
  NodePtr place(Lane& lane, std::uint64_t* lane_id, const NodePtr& parent, const std::shared_ptr<const std::vector<std::int64_t>>& parent_copies,
                std::uint64_t parent_copies_serial, const std::shared_ptr<const Trail>& path, bool new_bin, int direction, ItemTypeId type, bool rotated,
                const Seat& s, Length along, Length across, std::uint32_t wide_from) const;
  // The node's counts and its path including its own placement, made once
  // per expansion from the pool and shared by all its children; nodes of
  // equal counts expanded in one layer share one vector (serial: its number).
  std::shared_ptr<const std::vector<std::int64_t>> pooled_copies(const Node& node, std::uint64_t& serial,
                                                                 Lane& lane) const;
  std::shared_ptr<const std::vector<std::int64_t>> fresh_counts(const Node& node, Lane& lane) const;
  static std::size_t intern_slot(const Lane& lane, std::uint64_t hash);
  std::shared_ptr<const Trail> own_trail(const Node& node, Lane& lane) const;
  void fill_pits(Node& node, const Frame& f) const;
  Length narrowest_remaining(Node& node, int direction) const;
  Length narrowest_by_scan(const Node& node, int direction) const;
  Length narrowness(ItemTypeId type, int direction) const;
  void remaining_by_scan(const Node& node, double& profit, double& density) const;
  // The free area of a node's open bin (none before the first bin).
  Area open_bin_free(const Node& node) const;
  // The knapsack bound of a against b: from the kept remaining profit when
  // from_kept (scanning only near a tie), else from a full scan.
  bool knapsack_hopeless(const Node& a, const Node& b, bool from_kept) const;
  double kept_density(const Node& node) const;
  void advance_dense_cursor(Node& node) const;
  SolutionMeasures measures(const Node& node) const;
  Area leftover(const Node& node) const;
  // A node in a block of the lane's pool, its skyline's storage from the
  // pool too.
  std::shared_ptr<Node> fresh_node(Lane& lane) const;
  // Numbers the node (from *lane_id when given) and sets its guide and
  // leftover, once it is complete.
  NodePtr finish(std::shared_ptr<Node> node, std::uint64_t* lane_id) const;
  double compute_guide(const Node& node) const;

  const Instance* instance_;
  SkylineParameters params_;
  std::vector<BinTypeId> bin_sequence_;
  std::vector<std::array<Frame, 2>> frames_;  // per bin type, per direction
  Frame fixed_frame_;                          // bin 0 with the fixed items as obstacles
  std::int64_t minimum_bins_ = 0;              // Σ minimum copies
  std::vector<ItemTypeId> representative_;  // lowest index of each type's class
  std::vector<std::uint64_t> copy_word_;    // per item type: added to a node's hash per placed copy
  std::array<std::vector<ItemTypeId>, 2> by_narrowness_;  // item types, narrowest first, per direction
  // Wide fills, a knapsack over one bin or a search over several bins and
  // more than kWideFillManyBins item types: a node with more than
  // kWideTypesOneBin (one bin) or kWideTypes (several) item types left gets
  // children of only the kWideChildren largest placements that fit (see the
  // header comment).
  static constexpr std::size_t kWideTypesOneBin = 100;
  static constexpr std::size_t kWideTypes = 200;
  static constexpr std::size_t kWideFillManyBins = 300;
  static constexpr std::size_t kWideChildren = 32;
  bool wide_fill_ = false;
  std::size_t wide_types_ = kWideTypes;     // the threshold of wide nodes in this fill
  std::vector<ItemTypeId> by_area_;         // item types, largest first (ties by index); wide fills only
  std::vector<TypeInfo> types_;             // per item type, in index order
  std::vector<TypeInfo> wide_walk_;         // the same in by_area_ order; wide fills only
  // Whether more than wide_types_ classes have copies left.
  bool wide_node(const std::int64_t* placed, Lane::Scratch& scratch) const;
  // A stamp that no class of the scratch's table holds yet.
  std::uint32_t next_class_stamp(Lane::Scratch& scratch) const;
  std::vector<ItemTypeId> by_density_;      // item types, densest in profit per area first
  std::vector<double> density_;             // per item type: profit per area
  bool whole_profits_ = false;              // every profit whole, ≥ 0, and their sum exact in a double
  bool dense_order_ = false;                // every density a number: the dense cursor gives the scan's density
  double profit_margin_ = -1;               // the kept remaining profit's proven margin; < 0: none
  std::vector<Area> bin_area_from_;         // per bin index: area of that bin and every later one
  double mean_area_ = 0;
  double mean_profit_ = 0;
  double total_area_ = 0;    // of every item copy
  double total_profit_ = 0;  // of every item copy
  double bin_area_ = 0;      // of every bin the scheme may open
  std::vector<FixedItem> root_fixed_;       // the fixed items the root keeps
  int extremes_shift_ = 0;                  // bits an outline's extremes are shifted by
  int outline_shift_ = 0;                   // bits its points are shifted by
  // The storage of the nodes the scheme makes on the calling thread.
  mutable Lane own_;
  mutable std::atomic<std::uint64_t> next_id_{0};
  // The differences of count vectors compared lately, per pair of serials:
  // a direct-mapped table per thread, a slot overwritten by the next pair
  // that maps to it (the key is compared in full, so a slot never answers
  // for another pair). Serials are unique in the process, so one table
  // serves every scheme a thread compares for. Made on the first
  // comparison.
  static constexpr std::uint32_t kNoMemoType = 0xffffffffu;
  static constexpr std::size_t kDifferenceMemoSlots = 4096;
  struct DifferenceSlot {
    std::uint64_t lo = 0;  // serials; 0 matches no pair
    std::uint64_t hi = 0;
    std::uint32_t plus = kNoMemoType;
    std::uint32_t minus = kNoMemoType;
    bool other = false;
  };
};

}  // namespace kit::rect

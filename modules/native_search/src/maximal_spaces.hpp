// The maximal-spaces search of the native layer: a library of blocks (grids
// of one item type, and pairs of blocks side by side or stacked), and a
// branching scheme that fills one bin block by block into the maximal free
// space nearest a bin corner, every child judged by its greedy completion.
// The kit's plain beam search (with global history) drives the scheme.
//
// The kit's instances model no weights or resources (every item weighs 0,
// every bin carries any weight, resource lists are empty), so the weight and
// resource rules reduce to checks that always pass; they are kept where they
// decide, so the rules read as they are meant.
//
// Wide one-sheet knapsacks: with the knapsack objective, a node whose copies
// left span more than kWideTypes item types (types with copies left, each
// counted: the scheme knows no classes of equal types) gets children only
// for its kWideChildren best-scored candidates, the first of the candidate
// list (sorted by decreasing score, ties in admissible order); only those
// are completed greedily and handed out, in that order. Why: once the parts
// left are small against the sheet, a node has up to about a thousand
// fitting blocks, every child is judged by a full greedy completion, and the
// beam keeps the best-scored children anyway; the cut keeps the sheets a
// large order's value correction finds while sparing most of its work. At or
// below the threshold, and in a feasibility search, every candidate has its
// child.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "packing_kit/rect_solution.hpp"
#include "packing_kit/task_runner.hpp"

namespace native::ms {

using kit::rect::Length;

struct BlockItem {
  std::int32_t item_type = 0;
  Length x = 0;  // bottom-left corner relative to the block's
  Length y = 0;
  bool rotated = false;
};

struct Block {
  Length width = 0;
  Length height = 0;
  std::int64_t item_area = 0;
  double profit = 0;
  double weight = 0;
  bool homogeneous = false;
  std::int32_t item_type = -1;
  bool rotated = false;
  std::vector<std::pair<std::int32_t, std::int32_t>> contents;  // ascending item type
  std::vector<BlockItem> items;
  std::int32_t item_count = 0;
};

using BlockLibrary = std::vector<Block>;

// Polled by the library build; true ends the build early. Empty: never stops.
using BuildStop = std::function<bool()>;

// One library per bin type; limit -1 means none, 0 or another negative value
// gives empty libraries. A large library takes seconds to build, so `stop` is
// polled while the grids are made and while blocks are extracted and paired;
// once it answers true the build returns at once with a partial library (the
// caller, which owns the stop, knows the result is not to be used).
std::vector<BlockLibrary> build_block_libraries(const kit::rect::Instance& instance, std::int32_t limit,
                                                const BuildStop& stop = {});
BlockLibrary build_block_library(const kit::rect::Instance& instance, std::size_t bin_type, std::int32_t limit,
                                 const BuildStop& stop = {});

struct Parameters {
  double early_contact = 3.7015;
  double early_usable = 2.6631;
  double early_count = 0.3968;
  double early_tolerance = 0.0139;
  double late_contact = 2.0934;
  double late_usable = 1.4609;
  double late_count = 0.4732;
  double late_tolerance = 0.0366;
  double phase_threshold = 0.674;
};

// A maximal free space. `witness` is a block shape (an index among the
// library's shapes) that may fit the space and still have admissible blocks,
// or -1: pruning tries it first and only searches when it fails. It is a hint
// only, so two spaces are equal when their rectangles are.
struct Space {
  Length x = 0, y = 0, width = 0, height = 0;
  std::int32_t witness = -1;
  bool operator==(const Space& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// A placed block: its library index, its corner and (copied from the
// library, so that the contact profiles read the placements alone) its sides.
struct BlockPlacement {
  std::int32_t block = 0;
  Length x = 0, y = 0;
  Length width = 0, height = 0;
};

struct Candidate {
  std::int32_t block = -1;
  Length x = 0, y = 0;
  double score = 0;
};

// The reachable lengths along x and y: R[c] is the largest sum of item extents
// (each copy at most once, in one of its allowed orientations) not above c.
struct ReachableTables {
  std::vector<Length> rx, ry;
};
ReachableTables build_reachable_length_tables(const kit::rect::Instance& instance,
                                              const std::vector<std::int32_t>* placed = nullptr);

class Scheme {
  // The reachable-length tables one computation reads (see refresh_tables).
  struct Tables;

 public:
  // A child made by next_child keeps only its counts and values at first:
  // its placements, spaces and admissible list (the bulk of a node, one entry
  // per library block) are rebuilt from its parent when it is expanded or
  // converted, so the many children that are never expanded stay small.
  struct Node {
    std::int64_t id = 0;
    mutable std::vector<BlockPlacement> placements;
    mutable std::vector<Space> spaces;
    std::vector<std::int32_t> placed_copies;
    // hash(): of the placed copies, the sum of a fixed word per placed copy
    // of each item type, kept up to date per placed block rather than read
    // from every item type's count (an order of thousands of types made the
    // full read a large part of each child).
    std::size_t key_hash = 0;
    std::int64_t item_area = 0;
    double weight = 0;
    std::int32_t item_count = 0;
    std::int32_t block_count = 0;
    double value = 0;
    mutable std::vector<std::int32_t> admissible;
    // Per library block its index in `admissible`, or -1 when it is not
    // there; per block shape the number of admissible blocks of that shape.
    mutable std::vector<std::int32_t> positions;
    mutable std::vector<std::int32_t> shape_left;
    // Per phase, per run of kChunk shapes in the list by key: a bit per
    // shape (from the run's first) that still holds an admissible block, so
    // the greedy step's scan passes the shapes already used up in runs.
    mutable std::vector<std::uint8_t> alive[2];
    // Per phase, a bit per run of `alive` that is not 0, so that the scan
    // passes the runs used up (most of them once a sheet fills) by words.
    mutable std::vector<std::uint64_t> alive_runs[2];
    // A bit per place in the list of shapes by width: whether that shape
    // still holds an admissible block, so that the walks by width pass the
    // shapes used up by words.
    mutable std::vector<std::uint64_t> alive_by_width;
    double greedy_value = 0;
    mutable std::vector<Candidate> children;
    // The greedy values of the children and the blocks each completion
    // placed, when they were worked out side by side at the first expansion.
    mutable std::vector<std::pair<double, std::int64_t>> completions;
    // The children expand_ahead made, all but their ids and parent, while
    // they wait to be handed out.
    mutable std::vector<std::shared_ptr<Node>> made;
    mutable std::int64_t next_child = 0;
    // While set, the parent and the placement that make the missing parts.
    mutable std::shared_ptr<const Node> source;
    mutable Candidate source_placement;
    // Set by expand_ahead until the node's first child is handed out: its
    // children and their completions are there, worked out with these tables.
    mutable std::shared_ptr<const Tables> prepared;
  };
  using NodePtr = std::shared_ptr<const Node>;

  // `end` is polled before each child that helpers complete side by side
  // (expand_ahead, and the children of a node expanded here): once it
  // answers true the helpers stop, and the children they have not made are
  // made one at a time by next_child, which the search's own end criterion
  // then stops asking for. A layer of a large sheet otherwise keeps every
  // helper busy for a second after a stop. It may be called from several
  // threads at once. Empty: never.
  Scheme(const kit::rect::Instance& instance, const std::vector<BlockLibrary>& libraries, ReachableTables tables,
         Parameters parameters, std::function<bool()> end = {});

  // A knapsack node whose copies left span more than kWideTypes item types
  // gets only its kWideChildren best-scored children (see the file comment).
  static constexpr std::size_t kWideTypes = 100;
  static constexpr std::size_t kWideChildren = 32;

  NodePtr root() const;
  NodePtr next_child(const NodePtr& parent) const;
  // The nodes expand_ahead takes at once; 0 when it would not help (one
  // hardware thread).
  std::size_t ahead() const;
  // Works out side by side what expanding each of these nodes needs (its
  // state, its children and their greedy completions), so that next_child
  // then only hands the children out: the same children, ids and values as
  // expanding the nodes one by one, in whatever order they are expanded. A
  // node that cannot be prepared (out of memory) is left to next_child.
  void expand_ahead(std::span<const NodePtr> nodes) const;
  bool infertile(const NodePtr& node) const;
  bool leaf(const NodePtr& node) const { return node->item_count == instance_->number_of_items(); }
  bool better(const NodePtr& a, const NodePtr& b) const;
  bool bound(const NodePtr& a, const NodePtr& b) const;
  bool queue_less(const NodePtr& a, const NodePtr& b) const;
  std::uint64_t creation_id(const NodePtr& node) const { return static_cast<std::uint64_t>(node->id); }
  std::size_t hash(const NodePtr& node) const { return node->key_hash; }
  bool same_key(const NodePtr& a, const NodePtr& b) const { return a->placed_copies == b->placed_copies; }
  bool dominates(const NodePtr& a, const NodePtr& b) const { return a->greedy_value >= b->greedy_value; }

  kit::rect::Solution to_solution(const NodePtr& node) const;

  // The corners of a list of spaces in columns, kept beside it while a
  // rectangle is placed (see place_rectangle); reused from call to call.
  struct SpaceCorners {
    std::vector<std::int32_t> x0, y0, x1, y1;
    std::vector<std::uint64_t> meets;  // a bit per space that meets the rectangle
    // Set by place_rectangle when the columns hold the corners of the list
    // as it left it (its `count` spaces, padded; prune_spaces keeps them so).
    // A caller that knows the list it passes next is that one, changed by
    // nothing else, sets `reuse` for that call, which then reads the columns
    // instead of filling them again (each call clears `reuse`).
    bool mirrored = false;
    bool reuse = false;
    std::size_t count = 0;
  };
  // Exposed for tests: the rules on one node.
  static void place_rectangle(std::vector<Space>& spaces, Length x, Length y, Length w, Length h);
  static void place_rectangle(std::vector<Space>& spaces, Length x, Length y, Length w, Length h,
                              SpaceCorners& corners);
  std::vector<Candidate> list_candidates(const Node& node) const;
  Candidate best_candidate(const Node& node) const;
  void apply_candidate(Node& node, const Candidate& c) const;
  double greedy_completion_value(const Node& node) const;
  double contact_ratio_at(const Node& node, const Space& space, const Block& block, Length x, Length y) const;
  Length effective_width() const { return width_; }
  Length effective_height() const { return height_; }

 private:
  // A stretch of a space's side that a placed block touches (from, to:
  // along the side, relative to the space; position: the block's side).
  struct Segment {
    Length from = 0, to = 0, position = 0;
  };
  // What touches a space: the bin's edges within the tolerances, and the
  // placed blocks' sides along each of its sides.
  struct Profile {
    bool left = false, bottom = false, right = false, top = false;
    Space space;
    Length tx = 0, ty = 0;
    std::vector<Segment> lefts, rights, bottoms, tops;
  };
  // What scoring and filtering read of one library block, kept in one flat
  // record so the scans over the admissible list stay in cache.
  struct BlockFacts {
    Length width = 0, height = 0;
    double profit = 0;
    double weight = 0;
    std::uint32_t shape = 0;          // index of the block's width and height among the library's shapes
    double count_factor[2] = {0, 0};  // item count ^ (-item-count exponent), late and early phase
  };
  int choose_space(const Node& node, bool& right, bool& top) const;
  Profile contact_profile(const Node& node, const Space& s, double f) const;
  void contact_profile(const Node& node, const Space& s, double f, Profile& p) const;
  static bool contact_at_most_one(const Profile& p);
  Length contact_length(const Profile& p, Length bw, Length bh, Length bx, Length by, double f) const;
  Length contact_length(const Profile& p, Length bw, Length bh, Length bx, Length by, Length tw, Length th) const;
  double contact_ratio(const Profile& p, const Block& b, Length bx, Length by, double f) const;
  static double usable_area_ratio(const Tables& t, const Space& s, Length bw, Length bh);
  double tolerance(const Node& node) const;
  bool early(const Node& node) const;
  double score(const Node& node, std::int32_t block, Length x, Length y, const Profile& p, const Tables& t) const;
  struct Workspace;
  std::vector<Candidate> list_candidates(const Node& node, Workspace& ws) const;
  bool fits_some_shape(const Node& node, Space& s) const;
  // With `corners` mirroring the node's spaces, keeps them mirrored.
  void prune_spaces(Node& node, SpaceCorners* corners = nullptr) const;
  Candidate best_candidate(const Node& node, Workspace& ws) const;
  std::int64_t complete_greedily(Node& node, Workspace& ws, bool take_ids) const;
  // `continuing`: the workspace's corners were last left by placing a block
  // on this very node (a greedy completion's next step), so they may be
  // read as they are.
  void place_block(Node& node, const Candidate& c, Workspace& ws, bool continuing = false) const;
  void complete_children(const Node& parent) const;
  bool wide_node(const Node& node) const;
  const Node& built(const Node& node, Workspace& ws) const;
  void refresh_tables(Tables& tables, const std::vector<std::int32_t>& placed) const;
  void start_team() const;
  static void copy_state(const Node& from, Node& to);
  // A child made small: the counts and values of the node `full` that
  // placing its block gave (its placements, spaces and lists are rebuilt
  // from its parent when needed).
  static void take_counts(const Node& full, Node& child);
  // The word a placed copy of the item type adds to a node's hash.
  static std::uint64_t copy_word(std::size_t item_type);
  void check_objective(const char* signature) const;

  const kit::rect::Instance* instance_;
  const BlockLibrary* library_;
  Parameters params_;
  std::function<bool()> end_;
  Length width_ = 0, height_ = 0;
  mutable std::int64_t next_id_ = 0;
  std::vector<BlockFacts> facts_;
  // Per library block: what placing it adds to a node's hash (copy_word of
  // each of its item types times its copies of it).
  std::vector<std::uint64_t> block_words_;
  // Per item type: the blocks holding it with their count of it, largest
  // count first, so the blocks a placement makes inadmissible are a prefix.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> holders_;
  // Whether every block holds at most the copies of each of its item types.
  bool blocks_fit_copies_ = true;
  // One entry per distinct block width and height; its blocks are
  // group_[phase][first, first + count).
  struct ShapeFacts {
    Length width = 0, height = 0;
    std::uint32_t first = 0, count = 0;
  };
  std::vector<ShapeFacts> shapes_;
  // Per phase (late, early): the blocks grouped by shape, in each group by
  // profit × count factor (group_key_), highest first.
  std::vector<std::int32_t> group_[2];
  std::vector<double> group_key_[2];
  // Per phase and shape: the lowest key above 0 in its group (infinity: none).
  std::vector<double> lowest_key_[2];
  // A shape in a sorted list, with what a scan of the list reads of it: its
  // sides, its group's highest key per phase, and its place in the list by
  // that key per phase.
  struct ShapeRef {
    Length width = 0, height = 0;
    double key[2] = {0, 0};
    std::uint32_t shape = 0;
    std::uint32_t rank[2] = {0, 0};
  };
  // The shapes by width and by height, ascending (the shapes that fit a
  // space within one length are a prefix of either), and per phase by their
  // highest key, highest first.
  std::vector<ShapeRef> shapes_by_width_, shapes_by_height_;
  // Per shape: its place in the list by width.
  std::vector<std::uint32_t> width_rank_;
  // Per place k in the list by width: the lowest height among its first
  // k + 1 shapes (never rising along the list).
  std::vector<Length> lowest_height_by_width_;
  // Per length l from 0 to the effective width (height) plus 1: the place
  // in the list by width (by height) of its first shape at least l wide
  // (high); per height h up to the effective height, the first place k in
  // the list by width where lowest_height_by_width_[k] is at most h. The
  // greedy step and the check that a space fits a shape find their places
  // in these lists by one read rather than by halving (lengths outside the
  // tables are still found by halving).
  static constexpr Length kLengthTableLimit = 65'536;
  std::vector<std::uint32_t> width_at_least_, height_at_least_, first_low_enough_;
  std::size_t first_width_at_least(Length l) const;
  std::size_t first_height_at_least(Length l) const;
  std::size_t first_low_enough(Length h) const;
  // The list by width in runs of kWidthRun shapes: per run its lowest height.
  static constexpr std::size_t kWidthRun = 16;
  std::vector<Length> lowest_height_in_run_;
  std::vector<ShapeRef> shapes_by_key_[2];
  // Per phase, the lists by key in runs of kChunk shapes: per run the
  // lowest width and the lowest height in it.
  static constexpr std::size_t kChunk = 8;
  std::vector<Length> chunk_low_[2];
  // Per phase and shape: its place in the list by key.
  std::vector<std::uint32_t> shape_rank_[2];
  // A block shape that one greedy step weighs: where its blocks go, what it
  // measured there, and upper bounds of its blocks' scores.
  struct Option {
    std::uint32_t shape = 0;
    std::uint32_t first = 0;  // its first admissible block in the group
    Length x = 0, y = 0;
    double contact = 0;
    double usable = -1;  // below 0: not yet measured
    double factor = 0;  // bound of a score per unit of profit × count factor; 0: none
    double bound = 0;   // bound of every score of the shape
  };
  // A fitting shape that a greedy step in a small space has still to
  // weigh: a bound of its scores (at first one read from its key, then
  // shape_bound's), the usable-area ratio shape_bound kept (below 0: none),
  // and its place in the list of shapes by width.
  struct Pending {
    double bound = 0;
    double usable = -1;
    std::uint32_t place = 0;
  };
  // A table of reachable lengths along one side, and per item type the
  // copies left for which it comes out the same (empty: not known). Shared
  // and never changed once built: a refresh that needs another table makes
  // a new one.
  struct LengthTable {
    std::vector<Length> lengths;
    std::vector<std::pair<std::int64_t, std::int64_t>> same;
  };
  struct Tables {
    std::shared_ptr<const LengthTable> x, y;
  };
  // Powers already taken by this workspace's thread: a direct-mapped table
  // keyed by the base's and the exponent's bits. A hit returns the value
  // std::pow gave for the same arguments, so scores are those of the plain
  // call; contact and usable-area ratios repeat from step to step (the same
  // shapes meet the same kinds of spaces), which makes most powers hits.
  class PowMemo {
   public:
    double operator()(double base, double exponent);

   private:
    struct Entry {
      std::uint64_t base = 0, exponent = 0;
      double value = 0;
      bool filled = false;
    };
    static constexpr int kBits = 10;
    static constexpr std::size_t kSlots = std::size_t{1} << kBits;
    std::vector<Entry> slots_ = std::vector<Entry>(kSlots);
  };
  // What placing blocks and greedy steps write besides their node: the
  // blocks a placement rules out and their admissible positions, the options
  // of a step, its space's contact profile, the powers its scores took, and
  // nodes reused from call to
  // call (their buffers stay allocated): the one a greedy completion works
  // on and the one a new child is made on; and the reachable-length tables
  // its scores read. The scheme's own serves the search's thread, its tables
  // those of the node whose children were last handed out first (as listing
  // it left them); each helper that works side by side has one of its own.
  struct Workspace {
    PowMemo pow;
    std::vector<std::pair<const std::pair<std::int32_t, std::int32_t>*, const std::pair<std::int32_t, std::int32_t>*>>
        ranges;  // per item type of a placed block: the holders it rules out
    std::vector<std::int32_t> leaving;
    std::vector<Option> options;
    std::vector<Pending> pending;
    Node scratch, child_scratch;
    Tables tables;
    Profile profile;  // of the greedy step's space
    SpaceCorners corners;
  };
  // One greedy step (best_candidate) in named parts: what it reads of its
  // node and space with its best placement so far, the measure of a shape,
  // the weighing of a shape's blocks, and the two walks over the shapes.
  struct Step;
  bool measure_shape(const Step& step, std::uint32_t shape, Option& o) const;
  void weigh_shape(Step& step, const Option& o) const;
  void weigh_shapes_by_key(Step& step) const;
  double shape_bound(const Step& step, const ShapeRef& r, double& usable) const;
  void weigh_fitting_shapes(Step& step, std::size_t narrow, bool bounded) const;
  mutable Workspace own_;
  mutable std::vector<std::unique_ptr<Workspace>> helpers_;
  mutable std::unique_ptr<kit::WorkerTeam> team_;
  // What expand_ahead keeps from call to call: the nodes it prepares, and
  // per node its tables, whether it is listed (or failed to be), the next of
  // its children to complete and whether a completion failed.
  static constexpr char kWaiting = 0, kListed = 1, kFailed = 2;
  struct AheadItem {
    Tables tables;
    std::atomic<char> state{kWaiting};
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
  };
  struct Ahead {
    std::vector<const Node*> nodes;
    std::unique_ptr<AheadItem[]> items;
    std::size_t capacity = 0;
  };
  mutable Ahead ahead_;
  static constexpr std::size_t kAhead = 16;
  // Fewer children than this are completed on the calling thread: the team's
  // round trip would cost more than it saves.
  static constexpr std::size_t kSideBySide = 8;
  // Whole exponents not above the contact and usable-area exponents (late,
  // early phase; at most 8): with ratios at most 1 these powers bound the
  // real ones; -1 when an exponent is negative and no such bound exists.
  int contact_floor_[2] = {0, 0};
  int usable_floor_[2] = {0, 0};
  // Per phase, what the contact and usable-area exponents exceed their
  // whole parts by when that is strictly between 0 and 1 (else 0): for a
  // ratio x ≥ 0 and such an r, x^r ≤ 1 + r × (x − 1) (Bernoulli), which
  // rest_bound gives (1 for r = 0) and which tightens the bounds of scores
  // without a power taken.
  double contact_rest_[2] = {0, 0};
  double usable_rest_[2] = {0, 0};
  static double rest_bound(double x, double r) { return r > 0 ? 1.0 + r * (x - 1.0) : 1.0; }
  // Per phase, 0.5 to the contact exponent (1 when the exponent is
  // negative): the most a block that spans neither side of its space can
  // take from its contact ratio, which is then at most 1/2.
  double half_contact_[2] = {1.0, 1.0};
  // Per phase, per shape k at 4k + 2 × spans width + spans height: the
  // contact exponent's power of span_most (half_contact_ where it spans
  // neither), and span_most's power of the contact exponent less its
  // whole part (contact_floor_).
  std::vector<double> span_contact_[2];
  std::vector<double> span_rest_[2];
  // Per phase, per shape k at 2k and 2k + 1: the tolerances of its width
  // and height.
  std::vector<Length> shape_tolerance_[2];
  static double span_most(Length width, Length height, bool span_x, bool span_y);
  // The constructor's steps, in the order it takes them: each fills the
  // tables named in its comment from those of the steps before it.
  void take_reachable_tables(ReachableTables tables);
  void split_exponents();
  void collect_block_facts();
  void index_block_contents();
  void group_blocks_by_shape();
  std::vector<ShapeRef> ranked_shape_refs() const;
  void order_shapes_by_key(const std::vector<ShapeRef>& refs);
  void order_shapes_by_width(const std::vector<ShapeRef>& refs);
  void order_shapes_by_height(const std::vector<ShapeRef>& refs);
  void fill_place_tables();
  void fill_span_contacts();
  void fill_shape_tolerances();
  bool zero_contact_scores_zero_ = false;
  bool knapsack_ = false;
  double heaviest_block_ = 0;
};

}  // namespace native::ms

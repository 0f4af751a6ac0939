// The kit's tree searches: an iterative beam search in two versions over any
// branching scheme.
//
// A scheme hands out shared node pointers (`typename Scheme::NodePtr`) and
// answers, for nodes n1 and n2:
//   root()                  the root node
//   better(n1, n2)          n1 is strictly better than n2 as a solution
//   bound(n1, n2)           nothing below n1 can be better than n2
//   leaf(n1)                n1 places everything; it is never queued
//   queue_less(n1, n2)      n1 comes before n2 in a beam layer
//   creation_id(n1)         unique, increasing in creation order; ties of the
//                           queue order are broken by it
//   hash(n1), same_key(n1, n2), dominates(n1, n2)
//                           equivalence of nodes and dominance between
//                           equivalent nodes
// and, per version,
//   v2: children(n1)        every child of n1 at once; a scheme that also has
//                           children(n1, out), filling a cleared vector, is
//                           given one vector kept for the whole run
//   v1: next_child(n1)      the next child of n1, or null once n1 is infertile
// and, optionally,
//   dominance_of_equal_keys(n1, n2)
//                           for nodes of equal keys, the pair
//                           (dominates(n1, n2), dominates(n2, n1)) from one
//                           comparison
//   Summary, summary(n1), apart(s1, s2)
//                           a few values of a node kept beside its history
//                           entry; apart() answers true only when neither
//                           node dominates the other, so most equivalent
//                           pairs are settled without reading the entry's
//                           node (far from the cache in large layers)
//   summary(*n1), summary_at(*n1)
//                           optional: the summary read from the node itself,
//                           and where in it the values summary() reads lie
//                           (sizeof(Summary) bytes from there), so a
//                           parallel layer's history asks for them ahead of
//                           their turn rather than for the whole node
//   cheap_hash              a static constexpr bool: true when hash() costs
//                           a few instructions, so v2 may compute it once
//                           more to fetch a child's history slot ahead of
//                           its turn (the table is far larger than the
//                           cache, and each child's probe missed it)
//   Lane, make_lane(), most_children(), take_ids(k),
//   children(n1, out, lane, first_id)
//                           children built on several threads: a lane is
//                           one thread's storage; children(n1, out, lane,
//                           first_id) appends n1's children with the ids
//                           first_id, first_id + 1, … and may run on
//                           several lanes at once; no node has more than
//                           most_children(); take_ids(k) reserves k
//                           consecutive ids above every id given so far
//   expanded(n1, children)  v2, optional: called on the search's thread with
//                           the children of each node it expands, in the
//                           order of the one-thread search whichever
//                           threads built them, before any of them is
//                           offered to the pool or queued
//   ahead(), expand_ahead(nodes)
//                           v1: before expanding a node that no call has
//                           offered yet, the search hands the scheme the
//                           next nodes of the layer that it may expand, in
//                           queue order (at most ahead() of them, from
//                           that node on, neither retired nor bounded by
//                           the pool then), so the scheme can work out
//                           their expansions side by side; next_child must
//                           then give what it would have given without
//                           (a node offered may still be skipped)
//
// Width schedule: the first iteration runs with the minimum width w; the next
// with max(w + 1, trunc(w × growth)) while that does not exceed the maximum;
// the search ends after an iteration that completed (left out no node for
// lack of width), when the schedule is exhausted, when the end criterion
// answers true, or when the node budget is spent. A maximum of M nodes ends
// the run once M + 1 were counted: v2 counts expanded nodes, v1 counts
// children made.
//
// Each layer keeps at most the width's best nodes in queue order. Leaves are
// never queued; a child that the pool's worst node bounds is not queued. The
// pool starts with the root, so a search that finds nothing better returns it;
// v2 takes every node better than the pool's worst, v1 a child only when it is
// better (ties keep the stored node). The new-solution callback runs whenever
// the best node changes.
//
// Kit choices: v2 polls the end criterion before each expansion and between
// iterations, v1 before each expansion and after each child; "largest queue
// size" is the largest width of an iteration started; v2 drops a child that is
// equivalent to, and dominated by, a node already in its layer (and the
// other way round), even without global history; v1 with global history
// refuses an equivalent child that a node seen before dominates and retires
// a seen node that the child dominates. Nodes dropped by bound or by history
// do not make an iteration incomplete.
//
// Threads (v2, schemes with lanes): a layer of more than one node expected
// to make at least `parallel_children` children (its nodes times the
// children per node of the layer before), or to take at least
// `parallel_work` seconds of one thread's work (its nodes times the time per
// node of the layer before: its wall time times the threads that built it),
// is built on several threads (at most `threads`, the hardware threads when
// 0, from the kit's one budget of helper threads; see task_runner.hpp). The
// time rule catches layers whose nodes make few children at a high price:
// in a one-sheet knapsack over hundreds of item types a node walks every
// type to find the few that still fit, and the last layers of such a fill
// (about 1,100 of 128 nodes in one value correction pass of a 5,000-part
// order, a few milliseconds each) ran on one thread. Which layers run on
// several threads changes no result (below), only the time. The layers are
// built in three steps:
// 1. The threads take the layer's nodes one at a time, in queue order, and
//    build their children, each on a lane of its own; the layer's k-th node
//    numbers its children from a block of ids reserved for the layer, from
//    its k-th share on, so ids grow in the order in which the one-thread
//    search makes children (ids are compared only between children of one
//    layer). Meanwhile the search's thread goes through the nodes in queue
//    order as the one-thread search does (end criterion, budget, bound of
//    the node, pool, then leaf and bound of each child), building the next
//    nodes itself while the one it needs is not ready, and keeps the
//    children that go on to the history, in order.
// 2. The history's decisions about a child depend only on the equivalent
//    children before it, and equivalent nodes have equal hashes: the
//    children are split by hash into shares, and each share is admitted in
//    order into a history of its own, shares on several threads at once.
// 3. The search's thread puts the admitted children into the next layer in
//    order, with the entries and replacements the shares decided.
// So the layers and the result are those of the one-thread search; the
// end criterion is polled as it polls it, and also before each share the
// search's thread admits. A node that the pool bounds by its turn may have
// its children built for nothing, and a search ended inside a layer may
// have built more of it. The children of a layer are dropped at the start
// of the next one, every lane's, by the threads that serve it (each its
// own lane first, then the others in turn, one at a time) before they
// build: their parents are kept until then, so dropping a lane's children
// gives back only that lane's storage, and the lanes' pools share their
// empty slabs (node_pool.hpp), so a search holds about one layer of
// children whichever lanes built them.
//
// Storage, chosen so a layer allocates nothing once the first layers have
// grown the buffers: the next layer is a heap (worst node on top) in a vector
// kept from layer to layer; a node that leaves it because an equivalent node
// dominates it stays in the heap, marked as no longer waiting, until it comes
// to the top or the layer ends; the finished layer is sorted into queue
// order. The history is one open-addressing table (linear probing, at most
// half full, doubled when needed) of entries in the order they came, cleared
// by a generation stamp rather than rebuilt; nodes of equal hash are met in
// the order they came, as the equivalence rules require, so no result
// depends on the table's size or on the hash's value beyond equality. A
// dominated node's entry is taken by the node that dominates it, which is
// also how v1 knows a retired node.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "packing_kit/task_runner.hpp"

namespace kit::tree {

template <class Scheme>
struct BeamOutput {
  using NodePtr = typename Scheme::NodePtr;
  std::vector<NodePtr> pool;                   // best first
  std::uint64_t number_of_nodes = 0;           // expanded (v2) or children made (v1)
  std::uint64_t maximum_size_of_the_queue = 0;  // largest width started
  bool complete = false;                       // an iteration completed
  bool stopped = false;                        // the end criterion answered true
  bool budget_exhausted = false;               // the node budget ended the run
  std::uint64_t iterations = 0;
};

template <class Scheme>
struct BeamParameters {
  std::size_t solution_pool_size = 1;
  bool global_history = false;
  std::uint64_t minimum_size_of_the_queue = 1;
  std::uint64_t maximum_size_of_the_queue = 1'000'000'000;
  double growth_factor = 2;
  std::int64_t maximum_number_of_nodes = -1;  // -1: no budget
  std::function<bool()> end;                  // polled; true ends the run
  std::size_t threads = 0;                    // v2 with lanes: most threads per layer; 0: hardware threads
  std::uint64_t parallel_children = 2048;     // children expected of a layer that make it parallel
  double parallel_work = 2e-4;                // or seconds of one thread's work expected of it
  std::function<void(const BeamOutput<Scheme>&)> new_solution_callback;
};

// The widths an iteration runs with, in order.
std::vector<std::uint64_t> beam_widths(std::uint64_t minimum, std::uint64_t maximum, double growth);

namespace detail {

// A scheme whose children may be built on several threads (see above).
template <class S>
concept LaneScheme = requires { typename S::Lane; } &&
                     requires(const S& s, typename S::Lane& lane, const typename S::NodePtr& n,
                              std::vector<typename S::NodePtr>& out) {
                       { s.make_lane() } -> std::same_as<typename S::Lane>;
                       s.children(n, out, lane, std::uint64_t{0});
                       { s.most_children() } -> std::convertible_to<std::uint64_t>;
                       { s.take_ids(std::uint64_t{0}) } -> std::convertible_to<std::uint64_t>;
                     };

// A v1 scheme that works out expansions ahead of their turn (see above).
template <class S>
concept AheadScheme = requires(const S& s, std::span<const typename S::NodePtr> nodes) {
  { s.ahead() } -> std::convertible_to<std::size_t>;
  s.expand_ahead(nodes);
};

// A v2 scheme told of each expansion in the one-thread order (see above).
template <class S>
concept ExpandedScheme = requires(const S& s, const typename S::NodePtr& n,
                                  std::span<const typename S::NodePtr> children) { s.expanded(n, children); };

// A scheme that summarizes nodes for its history (see above).
template <class S>
concept SummaryScheme = requires { typename S::Summary; } &&
                        requires(const S& s, const typename S::NodePtr& n, const typename S::Summary& a) {
                          { s.summary(n) } -> std::same_as<typename S::Summary>;
                          { s.apart(a, a) } -> std::convertible_to<bool>;
                        };
struct NoSummary {};
template <class S>
struct SummaryOf {
  using type = NoSummary;
};
template <SummaryScheme S>
struct SummaryOf<S> {
  using type = typename S::Summary;
};

// The state of layers built on several threads: nothing for other schemes.
template <class Scheme, bool = LaneScheme<Scheme>>
struct Parallel {};

template <class Scheme>
struct Parallel<Scheme, true> {
  using NodePtr = typename Scheme::NodePtr;
  std::unique_ptr<WorkerTeam> team;
  std::vector<typename Scheme::Lane> lanes;
  // Per lane: the children vectors of the last layer it served, to be
  // dropped at the start of the next layer and filled again.
  std::vector<std::vector<std::vector<NodePtr>>> spent;
  // Per lane: whether its children of the layer before are still to drop
  // (kToDrop), being dropped or dropped. The threads of a layer take their
  // own lanes first, then the others in turn by `next_drop`.
  static constexpr char kToDrop = 0, kDropping = 1, kDropped = 2;
  std::unique_ptr<std::atomic<char>[]> drop_state;
  std::atomic<std::size_t> next_drop{0};
  std::vector<std::exception_ptr> errors;  // per lane
  // Per node of the layer: its children, the lane that built them, and
  // whether they are there.
  std::vector<std::vector<NodePtr>> slots;
  std::vector<std::size_t> slot_lane;
  std::unique_ptr<std::atomic<bool>[]> ready;
  std::size_t ready_size = 0;
  std::atomic<std::size_t> next{0};  // the next node to build
  std::atomic<bool> abort{false};
};

// A well mixed slot position for a scheme's hash, which need not be mixed.
inline std::uint64_t spread(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

template <class Scheme, bool V1>
class Beam {
 public:
  using NodePtr = typename Scheme::NodePtr;

  Beam(const Scheme& scheme, const BeamParameters<Scheme>& params) : s_(scheme), p_(params) {}

  BeamOutput<Scheme> run() {
    root_ = s_.root();
    out_.pool.push_back(root_);
    for (const std::uint64_t width : beam_widths(p_.minimum_size_of_the_queue, p_.maximum_size_of_the_queue,
                                                 p_.growth_factor)) {
      if (!V1 && should_end()) break;
      out_.maximum_size_of_the_queue = std::max(out_.maximum_size_of_the_queue, width);
      ++out_.iterations;
      const bool completed = iterate(width);
      if (out_.stopped || out_.budget_exhausted) break;
      if (completed) {
        out_.complete = true;
        break;
      }
    }
    return std::move(out_);
  }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // A queued node and its history entry (kNone: none).
  struct Queued {
    NodePtr node;
    std::uint32_t entry = kNone;
  };
  // One node of the history: the nodes of one layer (v2) or of one
  // iteration (v1 with global history), in the order they came; a node that
  // dominates an equivalent one takes its entry. A parallel layer's entries
  // only name their node (the layer keeps every node until it ends), so
  // that taking a child costs no count of its owners.
  using Summary = typename SummaryOf<Scheme>::type;
  static constexpr bool kSummary = SummaryScheme<Scheme>;
  struct Entry {
    NodePtr node;                 // empty in a parallel layer
    const void* at = nullptr;     // the node
    std::size_t hash = 0;
    std::uint64_t queued_in = 0;  // the layer the entry's node waits in; 0: none
    Summary summary{};
  };
  // A slot of the history's open-addressing table: empty unless its stamp
  // is the current one, so clearing the table is one increment.
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t stamp = 0;
    std::uint32_t entry = 0;
  };
  // An entry of a share's history in a parallel layer: the node where the
  // layer keeps it, so the threads that admit it write nothing into it.
  struct ShareEntry {
    const NodePtr* node = nullptr;
    std::size_t hash = 0;
    Summary summary{};
  };
  // A history: its entries and their table.
  template <class E>
  struct HistoryOf {
    std::vector<E> entries;
    std::vector<Slot> slots;
    std::uint32_t stamp = 0;
  };
  using History = HistoryOf<Entry>;
  using ShareHistory = HistoryOf<ShareEntry>;
  static const NodePtr& node_of(const Entry& e) { return e.node; }
  static const NodePtr& node_of(const ShareEntry& e) { return *e.node; }
  // What the history made of a child: its entry (kNone: refused), and
  // whether it took the entry of a node it dominates.
  struct Admission {
    std::uint32_t entry = kNone;
    bool replaced = false;
  };

  struct QueueLess {
    const Scheme* s;
    bool operator()(const NodePtr& a, const NodePtr& b) const {
      if (s->queue_less(a, b)) return true;
      if (s->queue_less(b, a)) return false;
      return s->creation_id(a) < s->creation_id(b);
    }
    bool operator()(const Queued& a, const Queued& b) const { return (*this)(a.node, b.node); }
  };

  bool should_end() {
    if (p_.end && p_.end()) out_.stopped = true;
    return out_.stopped;
  }

  bool over_budget() {
    if (p_.maximum_number_of_nodes >= 0 &&
        out_.number_of_nodes > static_cast<std::uint64_t>(p_.maximum_number_of_nodes))
      out_.budget_exhausted = true;
    return out_.budget_exhausted;
  }

  const NodePtr& worst() const { return out_.pool.back(); }

  static constexpr bool kLanes = !V1 && LaneScheme<Scheme>;
  // Empty children vectors a lane keeps beyond those of its last layer.
  static constexpr std::size_t kSpareChildVectors = 2;

  std::size_t thread_cap() const { return p_.threads == 0 ? hardware_threads() : p_.threads; }

  // Gives back the children the lanes keep (on this thread, while no other
  // thread works).
  void drop_made() {
    if constexpr (kLanes)
      for (auto& vectors : par_.spent)
        for (auto& v : vectors) v.clear();
  }

  // A child of a parallel layer that the pool and the bound let through:
  // where it is, the node itself, its hash, and what its share's history
  // made of it. Kept in its share's list, in the order of the layer, so a
  // share's history reads its members one after another.
  using NodeType = std::remove_cvref_t<decltype(*std::declval<const NodePtr&>())>;
  struct ShareMember {
    const NodePtr* node = nullptr;
    const NodeType* at = nullptr;
    std::size_t hash = 0;
    Admission admission;
  };
  // The layer's candidates in order: each one's node, share and place in it.
  struct Candidate {
    const NodeType* at = nullptr;
    std::uint32_t share = 0;
    std::uint32_t member = 0;
  };

  // The share of the layer's history a hash belongs to: equivalent nodes
  // have equal hashes, so they meet in one share.
  static std::uint32_t share_of(std::size_t hash, std::size_t shares) {
    return static_cast<std::uint32_t>((spread(hash) >> 40) % shares);
  }

  // What the steps of one parallel layer share: the layer's size, the
  // threads and history shares it uses, the creation ids of its children
  // (stride per node from first_id), and whether the search goes on.
  struct LayerRun {
    std::size_t count = 0;
    std::size_t cap = 0;
    std::size_t shares = 0;
    std::uint64_t stride = 0;
    std::uint64_t first_id = 0;
    bool go_on = true;
  };

  // One layer built on several threads, in three steps.
  // 1. The other threads build the nodes' children in queue order while
  //    this thread goes through the nodes as the one-thread search does (end
  //    criterion, budget, bound, pool), building the next nodes itself when
  //    the one it needs is not ready, and keeps the children that are
  //    neither leaves nor bounded, in order, as candidates.
  // 2. The history, split by hash into shares (equivalent nodes share a
  //    hash, and the history's decisions depend only on the order of
  //    equivalent nodes), admits each share's candidates in order, one
  //    share per thread at a time.
  // 3. This thread puts the admitted candidates into the next layer, in
  //    order, with the entries and replacements step 2 decided.
  // Returns false when the search ends in the layer; rethrows the first
  // failure of any thread.
  bool parallel_layer(std::uint64_t width, bool& completed, std::uint64_t& made_before,
                      std::uint64_t& parents_before, std::size_t& builders) {
    if constexpr (kLanes) {
      LayerRun run = start_parallel_layer();
      const std::function<void(std::size_t)> build = [&](std::size_t w) {
        build_layer(run, w, made_before, parents_before);
      };
      builders = par_.team->run(build, std::min(run.cap, run.count));
      if (run.go_on && !errors_in(par_)) {
        admit_shares(run);
        if (run.go_on && !errors_in(par_)) enqueue_admitted(run, width, completed);
      }
      end_parallel_layer(run.count);
      for (const std::exception_ptr& e : par_.errors)
        if (e) std::rethrow_exception(e);
      return run.go_on;
    } else {
      (void)width, (void)completed, (void)made_before, (void)parents_before, (void)builders;
      return true;
    }
  }

  // Readies the threads' lanes, the layer's slots and the shares for a
  // layer, and takes its children's creation ids.
  LayerRun start_parallel_layer() {
    auto& par = par_;
    LayerRun run;
    run.count = layer_.size();
    run.cap = thread_cap();
    if (!par.team) par.team = std::make_unique<WorkerTeam>(run.cap);
    if (par.lanes.size() < run.cap) {
      while (par.lanes.size() < run.cap) par.lanes.push_back(s_.make_lane());
      par.spent.resize(run.cap);
      par.drop_state = std::make_unique<std::atomic<char>[]>(run.cap);
    }
    for (std::size_t v = 0; v < run.cap; ++v) par.drop_state[v].store(par.kToDrop, std::memory_order_relaxed);
    par.next_drop.store(0, std::memory_order_relaxed);
    par.errors.assign(run.cap, nullptr);
    if (par.slots.size() < run.count) {
      par.slots.resize(run.count);
      par.slot_lane.resize(run.count);
    }
    if (par.ready_size < run.count) {
      par.ready = std::make_unique<std::atomic<bool>[]>(run.count);
      par.ready_size = run.count;
    }
    for (std::size_t i = 0; i < run.count; ++i) par.ready[i].store(false, std::memory_order_relaxed);
    par.next.store(0, std::memory_order_relaxed);
    par.abort.store(false, std::memory_order_relaxed);
    run.shares = 2 * run.cap;
    candidates_.clear();
    share_members_.resize(run.shares);
    for (auto& m : share_members_) m.clear();
    share_histories_.resize(run.shares);
    run.stride = s_.most_children();
    run.first_id = s_.take_ids(run.stride * run.count);
    return run;
  }

  // Builds the next node nobody took yet on lane w; false when none is left.
  bool build_one(const LayerRun& run, std::size_t w) {
    auto& par = par_;
    const std::size_t i = par.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= run.count) return false;
    std::vector<NodePtr> children;
    if (!par.spent[w].empty()) {
      children = std::move(par.spent[w].back());
      par.spent[w].pop_back();
    }
    s_.children(layer_[i].node, children, par.lanes[w], run.first_id + run.stride * i);
    par.slots[i] = std::move(children);
    par.slot_lane[i] = w;
    par.ready[i].store(true, std::memory_order_release);
    return true;
  }

  // Drops lane v's children of the layer before, unless another thread
  // has taken it.
  void drop_lane(std::size_t v) {
    auto& par = par_;
    char state = par.kToDrop;
    if (!par.drop_state[v].compare_exchange_strong(state, par.kDropping, std::memory_order_relaxed)) return;
    {
      const auto hold = par.lanes[v].hold();
      for (auto& kids : par.spent[v]) kids.clear();
    }
    par.drop_state[v].store(par.kDropped, std::memory_order_release);
  }

  // Step 1 on thread w. The children of the layer before go first, every
  // lane's, whichever threads serve this layer: their storage then serves
  // this layer's children in any lane. Their parents are kept until this
  // layer is done, so dropping a lane's children gives back only storage of
  // that lane. A thread holds one lane at a time here, and builds only once
  // its own lane is dropped.
  void build_layer(LayerRun& run, std::size_t w, std::uint64_t& made_before, std::uint64_t& parents_before) {
    auto& par = par_;
    try {
      drop_lane(w);
      for (std::size_t v; (v = par.next_drop.fetch_add(1, std::memory_order_relaxed)) < run.cap;) drop_lane(v);
      for (unsigned spins = 0; par.drop_state[w].load(std::memory_order_acquire) != par.kDropped;)
        if (++spins >= 64) std::this_thread::yield();
      const auto hold = par.lanes[w].hold();
      if (w != 0) {
        while (!par.abort.load(std::memory_order_relaxed) && build_one(run, w)) {
        }
        return;
      }
      walk_layer(run, made_before, parents_before);
      par.abort.store(true, std::memory_order_relaxed);
    } catch (...) {
      par.errors[w] = std::current_exception();
      par.abort.store(true, std::memory_order_relaxed);
    }
  }

  // Step 1 on this thread: the layer's nodes in order as the one-thread
  // search takes them, their children offered to the pool and the
  // candidates among them sorted into their shares. Returns early when a
  // builder failed.
  void walk_layer(LayerRun& run, std::uint64_t& made_before, std::uint64_t& parents_before) {
    auto& par = par_;
    for (std::size_t at = 0; at < run.count; ++at) {
      if (should_end() || over_budget()) {
        run.go_on = false;
        break;
      }
      const NodePtr& node = layer_[at].node;
      if (s_.bound(node, worst())) continue;
      ++out_.number_of_nodes;
      ++parents_before;
      for (unsigned spins = 0; !par.ready[at].load(std::memory_order_acquire);) {
        if (par.abort.load(std::memory_order_relaxed)) return;  // a builder failed
        if (build_one(run, 0)) continue;
        if (++spins >= 64) std::this_thread::yield();
      }
      const std::vector<NodePtr>& children = par.slots[at];
      if constexpr (ExpandedScheme<Scheme>) s_.expanded(node, std::span<const NodePtr>(children));
      made_before += children.size();
      constexpr std::size_t kAhead = 16;
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (i + kAhead < children.size()) prefetch_node(children[i + kAhead]);
        const NodePtr& child = children[i];
        offer(child);
        if (s_.leaf(child) || s_.bound(child, worst())) continue;
        const std::size_t h = s_.hash(child);
        const std::uint32_t share = share_of(h, run.shares);
        candidates_.push_back(Candidate{child.get(), share, static_cast<std::uint32_t>(share_members_[share].size())});
        share_members_[share].push_back(ShareMember{&child, child.get(), h, {}});
      }
    }
  }

  // Step 2: the shares' histories, one share per thread at a time.
  // The end criterion is polled before each share this thread takes,
  // so a stop does not wait for the layer's whole history.
  void admit_shares(LayerRun& run) {
    auto& par = par_;
    std::atomic<std::size_t> next_share{0};
    const std::function<void(std::size_t)> admit = [&](std::size_t w) {
      try {
        for (std::size_t share; !par.abort.load(std::memory_order_relaxed) &&
                                (share = next_share.fetch_add(1, std::memory_order_relaxed)) < run.shares;) {
          if (w == 0 && should_end()) {
            run.go_on = false;
            par.abort.store(true, std::memory_order_relaxed);
            break;
          }
          admit_share(share);
        }
      } catch (...) {
        par.errors[w] = std::current_exception();
        par.abort.store(true, std::memory_order_relaxed);
      }
    };
    par.abort.store(false, std::memory_order_relaxed);
    par.team->run(admit, std::min(run.cap, run.shares));
  }

  // One share's history, fresh, admitting its members in order.
  void admit_share(std::size_t share) {
    ShareHistory& hist = share_histories_[share];
    clear_history(hist);
    fit_slots(hist, share_members_[share].size());
    // The members' nodes were built on other cores: the values
    // their summaries read are asked for ahead of their turn.
    std::vector<ShareMember>& members = share_members_[share];
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (j + kAhead < members.size()) prefetch_summary(members[j + kAhead].at);
      ShareMember& m = members[j];
      m.admission = admit_equivalent(hist, *m.node, m.hash, summary_of(*m.at, *m.node));
    }
  }

  // Step 3: the next layer, in order. Each share's entries follow those of
  // the shares before it in the layer's history.
  void enqueue_admitted(const LayerRun& run, std::uint64_t width, bool& completed) {
    share_base_.assign(run.shares, 0);
    std::size_t total = 0;
    for (std::size_t share = 0; share < run.shares; ++share) {
      share_base_[share] = static_cast<std::uint32_t>(total);
      total += share_histories_[share].entries.size();
    }
    hist_.entries.assign(total, Entry{});
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < candidates_.size(); ++k) {
      if (k + kAhead < candidates_.size()) prefetch_node(candidates_[k + kAhead].at);
      const Candidate& c = candidates_[k];
      const ShareMember& m = share_members_[c.share][c.member];
      if (m.admission.entry == kNone) continue;
      const std::uint32_t entry = share_base_[c.share] + m.admission.entry;
      Entry& e = hist_.entries[entry];
      e.at = m.at;
      e.hash = m.hash;
      left_entry(entry, m.admission.replaced);
      if (!enqueue(*m.node, entry, width)) completed = false;
    }
  }

  // The layer's children vectors go back to the lanes that built them,
  // to be dropped at the start of the next layer (or on this thread
  // when the next layer is built on it alone). A lane keeps few of the
  // empty vectors it did not use: each may hold room for every child
  // of a node, and lanes serve layers unevenly, so each lane would
  // otherwise keep as many as it ever used in one layer.
  void end_parallel_layer(std::size_t count) {
    auto& par = par_;
    for (auto& vectors : par.spent)
      if (vectors.size() > kSpareChildVectors) vectors.resize(kSpareChildVectors);
    for (std::size_t i = 0; i < count; ++i)
      if (par.ready[i].load(std::memory_order_relaxed))
        par.spent[par.slot_lane[i]].push_back(std::move(par.slots[i]));
    for (ShareHistory& hist : share_histories_) hist.entries.clear();
  }

  template <class Par>
  static bool errors_in(const Par& par) {
    for (const std::exception_ptr& e : par.errors)
      if (e) return true;
    return false;
  }

  // Asks the cache for a node built on another core, ahead of its turn.
  static void prefetch_node(const NodePtr& node) { prefetch_node(node.get()); }
  // Asks the cache for what summary() reads of a node: the scheme says
  // where (summary_at), or the whole node.
  void prefetch_summary(const NodeType* node) const {
    if constexpr (requires { s_.summary_at(*node); }) {
      const auto at = reinterpret_cast<std::uintptr_t>(s_.summary_at(*node));
      for (std::uintptr_t line = at & ~std::uintptr_t{63}; line < at + sizeof(Summary); line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    } else if constexpr (kSummary) {
      prefetch_node(node);
    }
  }
  // A node's summary, from the node itself when the scheme reads it there
  // (no visit to where the node is kept).
  Summary summary_of(const NodeType& node, const NodePtr& ptr) const {
    if constexpr (requires { s_.summary(node); }) return s_.summary(node);
    else if constexpr (kSummary) return s_.summary(ptr);
    else return Summary{};
  }
  static void prefetch_node(const NodeType* node) {
    const char* at = reinterpret_cast<const char*>(node);
    for (std::size_t line = 0; line < sizeof(NodeType); line += 64) __builtin_prefetch(at + line);
  }

  // Offers and queues a node's children; returns false when one was left
  // out for lack of width.
  bool take_children(std::span<NodePtr> children, std::uint64_t width) {
    bool completed = true;
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if constexpr (requires { requires Scheme::cheap_hash; })
        if (i + kAhead < children.size()) prefetch_slot(children[i + kAhead]);
      offer(children[i]);
      if (!queue(std::move(children[i]), width)) completed = false;
    }
    return completed;
  }

  // Offers a node to the pool; v1 keeps the stored node on ties.
  void offer(const NodePtr& node) {
    const bool room = out_.pool.size() < p_.solution_pool_size;
    if (!room && !s_.better(node, worst())) return;
    auto at = out_.pool.begin();
    while (at != out_.pool.end() && !s_.better(node, *at)) ++at;
    const bool new_best = at == out_.pool.begin();
    out_.pool.insert(at, node);
    if (out_.pool.size() > p_.solution_pool_size) {
      // Dropped at the start of the next layer: while a layer is built on
      // several threads, a node's storage may belong to a lane that another
      // thread holds.
      if constexpr (kLanes) left_pool_.push_back(std::move(out_.pool.back()));
      out_.pool.pop_back();
    }
    if (new_best && p_.new_solution_callback) p_.new_solution_callback(out_);
  }

  // Whether a queued node still waits in the next layer: not dropped for
  // width and not replaced in the history by a node that dominates it.
  bool waiting(const Queued& q) const {
    if (q.entry == kNone) return true;
    const Entry& e = hist_.entries[q.entry];
    return e.at == q.node.get() && e.queued_in == next_serial_;
  }

  // Queues a child; returns false when a node was left out for lack of width.
  // The next layer is a heap with the worst node on top; a node replaced in
  // the history stays in it, no longer waiting, until it comes to the top.
  // The child is taken over: it goes into the heap.
  bool queue(NodePtr child, std::uint64_t width) {
    if (s_.leaf(child)) return true;
    if (s_.bound(child, worst())) return true;
    std::uint32_t entry = kNone;
    if (V1 ? p_.global_history : true) {
      const Admission a = admit_equivalent(hist_, child, s_.hash(child), summary_of(*child, child));
      if (a.entry == kNone) return true;
      entry = a.entry;
      left_entry(entry, a.replaced);
    }
    return enqueue(std::move(child), entry, width);
  }

  // A node that took an entry: the node it replaced leaves the next layer,
  // if it waits there, and is skipped where it waits in the current one
  // (v1); the new one waits in the next layer.
  void left_entry(std::uint32_t entry, bool replaced) {
    Entry& e = hist_.entries[entry];
    if (replaced && e.queued_in == next_serial_) --waiting_;
    e.queued_in = next_serial_;
  }

  // Puts an admitted child (entry: its history entry) into the next layer;
  // returns false when a node was left out for lack of width.
  // A child that is left out at once is neither copied nor moved.
  template <class P>
  bool enqueue(P&& child, std::uint32_t entry, std::uint64_t width) {
    // A full layer whose worst waiting node comes before the child would
    // take the child in and drop it at once: it is left out without the
    // heap's work (the replaced nodes dropped on the way are no longer
    // waiting either way).
    if (waiting_ >= width) {
      drop_replaced();
      if (!next_.empty() && QueueLess{&s_}(next_.front().node, child)) {
        if (entry != kNone) hist_.entries[entry].queued_in = 0;
        return false;
      }
    }
    next_.push_back(Queued{std::forward<P>(child), entry});
    std::push_heap(next_.begin(), next_.end(), QueueLess{&s_});
    if (++waiting_ > width) {
      drop_replaced();
      const Queued& top = next_.front();
      if (top.entry != kNone) hist_.entries[top.entry].queued_in = 0;
      pop_top();
      --waiting_;
      return false;
    }
    return true;
  }

  void pop_top() {
    std::pop_heap(next_.begin(), next_.end(), QueueLess{&s_});
    next_.pop_back();
  }

  void drop_replaced() {
    while (!next_.empty() && !waiting(next_.front())) pop_top();
  }

  template <class E>
  static void clear_history(HistoryOf<E>& h) {
    h.entries.clear();
    if (++h.stamp == 0) {  // the stamps wrapped: every slot is made empty again
      for (Slot& sl : h.slots) sl.stamp = 0;
      h.stamp = 1;
    }
  }

  // Room for one more entry at a load of at most one half; a larger table
  // takes the entries again in their order, so each hash keeps its order.
  template <class E>
  static void reserve_slot(HistoryOf<E>& h) {
    if ((h.entries.size() + 1) * 2 <= h.slots.size()) return;
    const std::size_t size = std::max<std::size_t>(64, h.slots.size() * 2);
    h.slots.assign(size, Slot{});
    h.stamp = 1;
    for (std::size_t i = 0; i < h.entries.size(); ++i) {
      std::size_t at = spread(h.entries[i].hash) & (size - 1);
      while (h.slots[at].stamp == h.stamp) at = (at + 1) & (size - 1);
      h.slots[at] = Slot{h.entries[i].hash, h.stamp, static_cast<std::uint32_t>(i)};
    }
  }

  // A table sized for `expected` entries: one grown by a much larger layer
  // before is made small again, so the probes stay in the cache.
  template <class E>
  static void fit_slots(HistoryOf<E>& h, std::size_t expected) {
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(64, 2 * expected));
    if (h.slots.size() <= 2 * size || !h.entries.empty()) return;
    h.slots.assign(size, Slot{});
    h.stamp = 1;
  }

  // Asks the cache for the history slot where a child's probe will start.
  void prefetch_slot(const NodePtr& child) const {
    if (hist_.slots.empty()) return;
    __builtin_prefetch(&hist_.slots[spread(s_.hash(child)) & (hist_.slots.size() - 1)]);
  }

  // Equivalent nodes: within the layer (v2), or over the whole iteration (v1
  // with global history). Nodes of equal hash are met in the order they came
  // (linear probing, no slot ever emptied within a generation). A child
  // that dominates an equivalent node takes its entry. Touches only h and
  // the scheme's const calls, so histories of disjoint keys may admit on
  // several threads at once.
  // The child must stay where it is for a share's history, which keeps
  // where it is. h and sum are the child's hash and summary.
  template <class E>
  Admission admit_equivalent(HistoryOf<E>& hist, const NodePtr& child, std::size_t h, const Summary& sum) const {
    reserve_slot(hist);
    const std::size_t mask = hist.slots.size() - 1;
    std::size_t at = spread(h) & mask;
    for (; hist.slots[at].stamp == hist.stamp; at = (at + 1) & mask) {
      if (hist.slots[at].hash != h) continue;
      E& e = hist.entries[hist.slots[at].entry];
      // Neither dominates the other: whatever their keys, the child goes on.
      if constexpr (kSummary)
        if (s_.apart(e.summary, sum)) continue;
      const NodePtr& seen = node_of(e);
      if (!s_.same_key(seen, child)) continue;
      bool seen_dominates = false, child_dominates = false;
      if constexpr (requires { s_.dominance_of_equal_keys(seen, child); }) {
        std::tie(seen_dominates, child_dominates) = s_.dominance_of_equal_keys(seen, child);
      } else {
        seen_dominates = s_.dominates(seen, child);
        child_dominates = !seen_dominates && s_.dominates(child, seen);
      }
      if (seen_dominates) return Admission{};
      if (child_dominates) {
        if constexpr (std::is_same_v<E, Entry>) {
          e.node = child;
          e.at = child.get();
        } else {
          e.node = &child;
        }
        e.summary = sum;
        return Admission{hist.slots[at].entry, true};
      }
    }
    hist.slots[at] = Slot{h, hist.stamp, static_cast<std::uint32_t>(hist.entries.size())};
    if constexpr (std::is_same_v<E, Entry>) hist.entries.push_back(Entry{child, child.get(), h, 0, sum});
    else hist.entries.push_back(ShareEntry{&child, h, sum});
    return Admission{hist.slots[at].entry, false};
  }

  // Offers the scheme the layer's nodes from `from` on that it may expand
  // (see above); returns where the nodes offered end.
  std::size_t offer_ahead(std::size_t from) {
    const std::size_t most = s_.ahead();
    if (most == 0) return layer_.size();
    std::size_t at = from;
    for (; at < layer_.size() && ahead_.size() < most; ++at) {
      const Queued& q = layer_[at];
      if (q.entry != kNone && hist_.entries[q.entry].at != q.node.get()) continue;
      if (s_.bound(q.node, worst())) continue;
      ahead_.push_back(q.node);
    }
    s_.expand_ahead(std::span<const NodePtr>(ahead_));
    ahead_.clear();
    return at;
  }

  bool iterate(std::uint64_t width) {
    bool completed = true;
    std::uint64_t made_before = 0;    // children made by the layer before
    std::uint64_t parents_before = 1;  // nodes expanded in the layer before
    double work_before = 0;            // seconds of one thread's work the layer before took, about
    clear_history(hist_);
    // A fresh root each iteration: v1 schemes keep a node's child cursor in the node.
    if (out_.iterations > 1) root_ = s_.root();
    layer_.clear();
    layer_.push_back(Queued{root_, kNone});
    while (!layer_.empty()) {
      // The layer before is kept until this one is built: children that
      // lanes keep point into their parents' paths (see above).
      kept_.swap(next_);
      next_.clear();
      waiting_ = 0;
      ++next_serial_;
      if (!V1) clear_history(hist_);  // v2: equivalence within one layer only
      bool parallel = false;
      std::chrono::steady_clock::time_point started;
      std::size_t builders = 1;  // threads that built the layer
      if constexpr (kLanes) {
        started = std::chrono::steady_clock::now();
        const double nodes = static_cast<double>(layer_.size());
        parallel = thread_cap() > 1 && layer_.size() > 1 && parents_before > 0 &&
                   (made_before * layer_.size() >= p_.parallel_children * parents_before ||
                    work_before * nodes >= p_.parallel_work * static_cast<double>(parents_before));
        if (!parallel) drop_made();
      }
      made_before = 0;
      parents_before = 0;
      if (parallel && !parallel_layer(width, completed, made_before, parents_before, builders)) return false;
      kept_.clear();
      left_pool_.clear();
      std::size_t offered = 0;  // v1: the layer's nodes before it were offered to expand_ahead
      for (std::size_t at = parallel ? layer_.size() : 0; at < layer_.size(); ++at) {
        const Queued& q = layer_[at];
        // v1: a node that a later equivalent node dominated is retired (v2
        // history holds one layer, whose retired nodes never reach the next).
        if constexpr (V1)
          if (q.entry != kNone && hist_.entries[q.entry].at != q.node.get()) continue;
        const NodePtr& node = q.node;
        if (should_end() || over_budget()) return false;
        // A queued node may have become hopeless since: the pool improved.
        if (s_.bound(node, worst())) continue;
        if constexpr (V1) {
          if constexpr (AheadScheme<Scheme>)
            if (at >= offered) offered = offer_ahead(at);
          while (NodePtr child = s_.next_child(node)) {
            ++out_.number_of_nodes;
            offer(child);
            if (!queue(std::move(child), width)) completed = false;
            if (should_end() || over_budget()) return false;
          }
        } else {
          ++out_.number_of_nodes;
          ++parents_before;
          if constexpr (requires { s_.children(node, children_); }) {
            s_.children(node, children_);
            if constexpr (ExpandedScheme<Scheme>) s_.expanded(node, std::span<const NodePtr>(children_));
            made_before += children_.size();
            if (!take_children(std::span<NodePtr>(children_), width)) completed = false;
            children_.clear();
          } else {
            const std::vector<NodePtr> made = s_.children(node);
            if constexpr (ExpandedScheme<Scheme>) s_.expanded(node, std::span<const NodePtr>(made));
            for (const NodePtr& child : made) {
              offer(child);
              if (!queue(child, width)) completed = false;
            }
          }
        }
      }
      if constexpr (kLanes)
        work_before = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() *
                      static_cast<double>(builders);
      // The next layer in queue order, without the nodes no longer waiting.
      std::erase_if(next_, [&](const Queued& q) { return !waiting(q); });
      std::sort(next_.begin(), next_.end(), QueueLess{&s_});
      layer_.swap(next_);
    }
    return completed;
  }

  const Scheme& s_;
  const BeamParameters<Scheme>& p_;
  BeamOutput<Scheme> out_;
  NodePtr root_;
  // Both layers and the history keep their storage from layer to layer and
  // from iteration to iteration.
  std::vector<Queued> layer_;  // in queue order
  std::vector<Queued> next_;   // a heap, worst on top
  std::vector<Queued> kept_;   // the layer before, while this one is built
  std::vector<NodePtr> left_pool_;  // nodes that left the pool in this layer
  // A parallel layer's candidates in order, the members of each share of
  // its history, the shares' histories and where each share's entries
  // start in the layer's history.
  std::vector<Candidate> candidates_;
  std::vector<std::vector<ShareMember>> share_members_;
  std::vector<ShareHistory> share_histories_;
  std::vector<std::uint32_t> share_base_;
  std::uint64_t waiting_ = 0;  // nodes of next_ still waiting
  std::uint64_t next_serial_ = 0;
  std::vector<NodePtr> children_;  // v2, when the scheme fills a vector the caller keeps
  std::vector<NodePtr> ahead_;     // v1: the nodes offered to expand_ahead
  History hist_;
  Parallel<Scheme> par_;
};

}  // namespace detail

// The second version: children asked for once per node, the budget counts
// expanded nodes.
template <class Scheme>
BeamOutput<Scheme> iterative_beam_search_2(const Scheme& scheme, const BeamParameters<Scheme>& params) {
  return detail::Beam<Scheme, false>(scheme, params).run();
}

// The plain version: children pulled one by one until the node is infertile,
// the budget counts children made, optional global history.
template <class Scheme>
BeamOutput<Scheme> iterative_beam_search(const Scheme& scheme, const BeamParameters<Scheme>& params) {
  return detail::Beam<Scheme, true>(scheme, params).run();
}

}  // namespace kit::tree

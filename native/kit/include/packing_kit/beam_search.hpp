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
//   v2: children(n1)        every child of n1 at once
//   v1: next_child(n1)      the next child of n1, or null once n1 is infertile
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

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
  std::function<void(const BeamOutput<Scheme>&)> new_solution_callback;
};

// The widths an iteration runs with, in order.
std::vector<std::uint64_t> beam_widths(std::uint64_t minimum, std::uint64_t maximum, double growth);

namespace detail {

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
  struct QueueLess {
    const Scheme* s;
    bool operator()(const NodePtr& a, const NodePtr& b) const {
      if (s->queue_less(a, b)) return true;
      if (s->queue_less(b, a)) return false;
      return s->creation_id(a) < s->creation_id(b);
    }
  };
  using Layer = std::multiset<NodePtr, QueueLess>;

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

  // Offers a node to the pool; v1 keeps the stored node on ties.
  void offer(const NodePtr& node) {
    const bool room = out_.pool.size() < p_.solution_pool_size;
    if (!room && !s_.better(node, worst())) return;
    auto at = out_.pool.begin();
    while (at != out_.pool.end() && !s_.better(node, *at)) ++at;
    const bool new_best = at == out_.pool.begin();
    out_.pool.insert(at, node);
    if (out_.pool.size() > p_.solution_pool_size) out_.pool.pop_back();
    if (new_best && p_.new_solution_callback) p_.new_solution_callback(out_);
  }

  // Queues a child; returns false when a node was left out for lack of width.
  bool queue(Layer& layer, const NodePtr& child, std::uint64_t width) {
    if (s_.leaf(child)) return true;
    if (s_.bound(child, worst())) return true;
    if (V1 ? p_.global_history : true) {
      if (!admit_equivalent(layer, child)) return true;
    }
    layer.insert(child);
    if (layer.size() > width) {
      layer.erase(std::prev(layer.end()));
      return false;
    }
    return true;
  }

  // Equivalent nodes: within the layer (v2), or over the whole run (v1 with
  // global history). False when the child is refused.
  bool admit_equivalent(Layer& layer, const NodePtr& child) {
    auto& bucket = history_[s_.hash(child)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      const NodePtr& seen = *it;
      if (!s_.same_key(seen, child)) continue;
      if (s_.dominates(seen, child)) return false;
      if (s_.dominates(child, seen)) {
        if (auto found = find_in(layer, seen); found != layer.end()) layer.erase(found);
        retired_.insert(s_.creation_id(seen));
        *it = child;
        return true;
      }
    }
    bucket.push_back(child);
    return true;
  }

  typename Layer::iterator find_in(Layer& layer, const NodePtr& node) {
    auto [lo, hi] = layer.equal_range(node);
    for (auto it = lo; it != hi; ++it)
      if (*it == node) return it;
    return layer.end();
  }

  bool iterate(std::uint64_t width) {
    bool completed = true;
    history_.clear();
    retired_.clear();
    Layer layer(QueueLess{&s_});
    // A fresh root each iteration: v1 schemes keep a node's child cursor in the node.
    if (out_.iterations > 1) root_ = s_.root();
    layer.insert(root_);
    while (!layer.empty()) {
      Layer next(QueueLess{&s_});
      if (!V1) history_.clear();  // v2: equivalence within one layer only
      for (const NodePtr& node : layer) {
        if (retired_.count(s_.creation_id(node))) continue;
        if (should_end() || over_budget()) return false;
        // A queued node may have become hopeless since: the pool improved.
        if (s_.bound(node, worst())) continue;
        if constexpr (V1) {
          while (NodePtr child = s_.next_child(node)) {
            ++out_.number_of_nodes;
            offer(child);
            if (!queue(next, child, width)) completed = false;
            if (should_end() || over_budget()) return false;
          }
        } else {
          ++out_.number_of_nodes;
          for (const NodePtr& child : s_.children(node)) {
            offer(child);
            if (!queue(next, child, width)) completed = false;
          }
        }
      }
      layer = std::move(next);
    }
    return completed;
  }

  const Scheme& s_;
  const BeamParameters<Scheme>& p_;
  BeamOutput<Scheme> out_;
  NodePtr root_;
  std::unordered_map<std::size_t, std::vector<NodePtr>> history_;
  std::set<std::uint64_t> retired_;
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

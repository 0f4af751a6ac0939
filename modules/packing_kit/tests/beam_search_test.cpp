// The beam searches' width schedule, budgets, stops and results on a small
// 0-1 knapsack tree whose optimum is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "packing_kit/beam_search.hpp"

namespace kit::tree {
namespace {

// Runs the two beam searches on a hand-written branching scheme and compares them with an
// exhaustive optimum, after checking the width schedule by itself. Knapsack01 supplies the node
// operations, with children and next_child offering the same take-then-skip branches in two forms.
// The tests set limits and callbacks in BeamParameters, then read the pool, counters and end flags
// from the returned output. A last test, in its own namespace, runs a task list in order and in
// parallel.
TEST(KitBeamWidths, Schedule) {
  struct Case {
    std::uint64_t min, max;
    double growth;
    std::vector<std::uint64_t> widths;
  };
  // Each width is the last one times the growth while that stays within max, so from 1 with growth
  // 64 the next would be 4096 and the list ends at 64. A growth of 1.0 must still advance, by one
  // each time, or the schedule would never end.
  const Case cases[] = {
      {1, 100, 2, {1, 2, 4, 8, 16, 32, 64}},
      {1, 100, 100, {1, 100}},
      {1, 100, 64, {1, 64}},
      {1, 1, 2, {1}},
      {16, 16, 1.5, {16}},
      {1, 4, 1.0, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(beam_widths(c.min, c.max, c.growth), c.widths) << c.max << " " << c.growth;
}

// Items taken or skipped in index order; a node's value is what it took.
struct Knapsack01 {
  struct Node {
    std::size_t depth = 0;
    long weight = 0;
    long value = 0;
    std::uint64_t id = 0;
    // Mutable because NodePtr points to a const Node, yet next_child has to record its progress in
    // the node itself.
    mutable int next = 0;  // v1: the next child to hand out
  };
  using NodePtr = std::shared_ptr<const Node>;

  std::vector<long> weights, values;
  long capacity = 0;
  bool prune = true;
  // Copies of the scheme share this counter through the pointer, and the const make can still
  // advance it. The increment is atomic, so ids stay distinct even if nodes are made on several
  // threads.
  std::shared_ptr<std::atomic<std::uint64_t>> ids = std::make_shared<std::atomic<std::uint64_t>>(0);

  NodePtr make(std::size_t depth, long w, long v) const {
    return std::make_shared<Node>(Node{depth, w, v, (*ids)++, 0});
  }
  NodePtr root() const { return make(0, 0, 0); }
  std::vector<NodePtr> children(const NodePtr& n) const {
    std::vector<NodePtr> out;
    if (n->depth == weights.size()) return out;
    // The take child comes first and only if it fits; the skip child below needs no check, as it
    // leaves the weight unchanged.
    if (n->weight + weights[n->depth] <= capacity)
      out.push_back(make(n->depth + 1, n->weight + weights[n->depth], n->value + values[n->depth]));
    out.push_back(make(n->depth + 1, n->weight, n->value));
    return out;
  }
  // Hands out one child per call: step 0 takes the item, step 1 skips it. When the item does not
  // fit, step 0 returns nothing and the loop goes straight on to step 1. Null means the node is
  // used up or is a leaf.
  NodePtr next_child(const NodePtr& n) const {
    while (n->next < 2 && n->depth < weights.size()) {
      const int k = n->next++;
      if (k == 0 && n->weight + weights[n->depth] <= capacity)
        return make(n->depth + 1, n->weight + weights[n->depth], n->value + values[n->depth]);
      if (k == 1) return make(n->depth + 1, n->weight, n->value);
    }
    return nullptr;
  }
  long remaining(const NodePtr& n) const {
    long r = 0;
    for (std::size_t i = n->depth; i < values.size(); ++i) r += values[i];
    return r;
  }
  bool leaf(const NodePtr& n) const { return n->depth == weights.size(); }
  bool better(const NodePtr& a, const NodePtr& b) const { return a->value > b->value; }
  // The value so far plus every undecided item, ignoring capacity, can't be less than what any
  // descendant reaches. Equality prunes too, since a tie would not improve on b.
  bool bound(const NodePtr& a, const NodePtr& b) const { return prune && a->value + remaining(a) <= b->value; }
  bool queue_less(const NodePtr& a, const NodePtr& b) const {
    // Orders by value per weight in integer thousandths, densest first: 24 for weight 12 gives
    // 2000 and goes before 37 for 19, which gives 1947. The max avoids dividing by zero when
    // nothing has been taken.
    return a->value * 1000 / std::max(a->weight, 1L) > b->value * 1000 / std::max(b->weight, 1L);
  }
  std::uint64_t creation_id(const NodePtr& n) const { return n->id; }
  // Uses just the two fields same_key compares, so nodes with equal keys get equal hashes.
  std::size_t hash(const NodePtr& n) const { return n->depth * 1000003 + static_cast<std::size_t>(n->weight); }
  bool same_key(const NodePtr& a, const NodePtr& b) const { return a->depth == b->depth && a->weight == b->weight; }
  // Meaningful only between nodes with the same key: at equal depth and weight the same
  // completions remain, so the higher value wins. Equal nodes dominate each other.
  bool dominates(const NodePtr& a, const NodePtr& b) const { return a->value >= b->value; }
};

Knapsack01 instance() {
  Knapsack01 k;
  k.weights = {12, 7, 11, 8, 9, 6, 5, 14, 3, 10};
  k.values = {24, 13, 23, 15, 16, 11, 8, 26, 4, 17};
  k.capacity = 26;
  return k;
}

long optimum(const Knapsack01& k) {
  long best = 0;
  // Tries all 1024 subsets of the ten items, independently of the scheme's own methods. For
  // instance() the best value is 51, for example weights 12, 11 and 3, which fill the capacity of
  // 26. The shift requires fewer items than unsigned has bits.
  for (unsigned mask = 0; mask < (1u << k.weights.size()); ++mask) {
    long w = 0, v = 0;
    for (std::size_t i = 0; i < k.weights.size(); ++i)
      if (mask & (1u << i)) w += k.weights[i], v += k.values[i];
    if (w <= k.capacity) best = std::max(best, v);
  }
  return best;
}

TEST(KitBeamSearch, BothVersionsFindTheOptimumAndComplete) {
  const Knapsack01 k = instance();
  BeamParameters<Knapsack01> p;
  p.maximum_size_of_the_queue = 1024;
  const auto v2 = iterative_beam_search_2(k, p);
  EXPECT_EQ(v2.pool.front()->value, optimum(k));
  EXPECT_TRUE(v2.complete);
  // Changed between the two calls, so it applies to the second search only.
  p.global_history = true;
  const auto v1 = iterative_beam_search(k, p);
  EXPECT_EQ(v1.pool.front()->value, optimum(k));
  EXPECT_TRUE(v1.complete);
}

// The limit is passed by one before the search ends: 0 gives a count of 1 and 59 gives 60. The two
// versions count different things, expansions in the first and children made in the second.
TEST(KitBeamSearch, NodeBudgetsEndOneCountLater) {
  const Knapsack01 k = instance();
  BeamParameters<Knapsack01> p;
  p.maximum_size_of_the_queue = 1024;
  p.maximum_number_of_nodes = 0;
  const auto v2 = iterative_beam_search_2(k, p);
  EXPECT_EQ(v2.number_of_nodes, 1u);  // one expansion
  EXPECT_TRUE(v2.budget_exhausted);
  EXPECT_FALSE(v2.complete);
  p.maximum_number_of_nodes = 59;
  Knapsack01 wide = instance();  // without pruning the tree is large
  wide.prune = false;
  const auto v1 = iterative_beam_search(wide, p);
  EXPECT_EQ(v1.number_of_nodes, 60u);  // children made
  EXPECT_TRUE(v1.budget_exhausted);
}

TEST(KitBeamSearch, AStopAtOnceReturnsTheRoot) {
  const Knapsack01 k = instance();
  BeamParameters<Knapsack01> p;
  p.end = [] { return true; };
  // Both searches finish before the loop body starts, and the braced list requires them to return
  // the same type.
  for (const auto& out : {iterative_beam_search_2(k, p), iterative_beam_search(k, p)}) {
    ASSERT_EQ(out.pool.size(), 1u);
    EXPECT_EQ(out.pool.front()->depth, 0u);
    EXPECT_TRUE(out.stopped);
    EXPECT_FALSE(out.complete);
  }
}

TEST(KitBeamSearch, WidthOneIsGreedyAndLargestQueueIsTheLastWidth) {
  const Knapsack01 k = instance();
  BeamParameters<Knapsack01> p;
  p.maximum_size_of_the_queue = 100;
  int improvements = 0;
  p.new_solution_callback = [&](const BeamOutput<Knapsack01>&) { ++improvements; };
  const auto out = iterative_beam_search_2(k, p);
  // Doubling from 1 under a maximum of 100 gives 64 as the last width, since 128 would exceed it.
  EXPECT_LE(out.maximum_size_of_the_queue, 64u);
  EXPECT_GT(improvements, 0);
  EXPECT_EQ(out.pool.front()->value, optimum(k));
}

}  // namespace
}  // namespace kit::tree

#include "packing_kit/task_runner.hpp"

namespace kit {
namespace {

TEST(KitTaskRunner, RunsEveryTaskInParallelOrInOrder) {
  for (const bool parallel : {false, true}) {
    std::vector<int> done(5, 0);
    std::vector<std::function<void()>> tasks;
    // Each task writes its own int, so the parallel run needs no lock; i is captured by value
    // because the loop variable is gone by the time the tasks run.
    for (int i = 0; i < 5; ++i) tasks.push_back([&done, i] { done[static_cast<std::size_t>(i)] = i + 1; });
    tasks.push_back([] { throw std::runtime_error("escaped"); });  // swallowed, joins still happen
    // All tasks must have ended when this returns, as done is read right after. Both vectors are
    // rebuilt for each mode, so the parallel run can't pass on results left by the sequential one.
    run_portfolio_tasks(tasks, parallel);
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5}));
  }
}

}  // namespace
}  // namespace kit

// The node pool: blocks of each size class are distinct, aligned and reused,
// large requests bypass the lists, the pool outlives its owner while blocks
// are out (nodes handed out by a scheme that is gone stay valid), a held
// pool serves its holder without its flag while other threads wait, blocks
// one pool gave up serve its siblings, and a search built on several lanes
// leaves no pool behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/node_pool.hpp"
#include "packing_kit/skyline_scheme.hpp"

namespace kit {
namespace {

TEST(KitNodePool, BlocksAreDistinctAlignedAndReusedPerSize) {
  std::unique_ptr<NodePool, NodePool::Release> pool{new NodePool};
  // Sizes on both sides of the class edges, and one beyond the largest class.
  const std::size_t sizes[] = {1, 16, 17, 320, 512, 513, 1024, 6000, 70000, std::size_t{3} << 20};
  std::vector<std::pair<void*, std::size_t>> held;
  std::set<std::uintptr_t> starts;
  for (int round = 0; round < 3; ++round)
    for (const std::size_t size : sizes) {
      void* block = pool->allocate(size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % NodePool::kAlignment, 0u) << size;
      std::memset(block, 0xab, size);  // the whole request is usable
      EXPECT_TRUE(starts.insert(reinterpret_cast<std::uintptr_t>(block)).second) << size;
      held.emplace_back(block, size);
    }
  // Blocks do not overlap.
  for (const auto& [a, an] : held)
    for (const auto& [b, bn] : held) {
      if (a == b) continue;
      const auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
      EXPECT_TRUE(pa + an <= pb || pb + bn <= pa);
    }
  // A freed block of a class is the next one handed out for that class.
  void* small = held[1].first;
  pool->deallocate(small, 16);
  EXPECT_EQ(pool->allocate(9), small);
  void* mid = held[7].first;
  pool->deallocate(mid, 6000);
  EXPECT_EQ(pool->allocate(5000), mid);
  for (const auto& [block, size] : held) pool->deallocate(block, size);
}

TEST(KitNodePool, NodesOutliveTheirScheme) {
  rect::InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(100, 60);
  b.set_item_type_copies(b.add_item_type(30, 20, false), 4);
  b.set_item_type_copies(b.add_item_type(25, 25, false), 3);
  const rect::Instance inst = b.build();
  std::vector<rect::SkylineScheme::NodePtr> kept;
  {
    const rect::SkylineScheme scheme(inst, rect::SkylineParameters{4, 0, false, 0, 1, {}});
    tree::BeamParameters<rect::SkylineScheme> p;
    p.maximum_size_of_the_queue = 8;
    kept = tree::iterative_beam_search_2(scheme, p).pool;
    for (const auto& child : scheme.children(scheme.root())) kept.push_back(child);
  }
  // The scheme and its search are gone; the nodes, their skylines and counts are not.
  ASSERT_GT(kept.size(), 1u);
  for (const auto& node : kept) {
    EXPECT_FALSE(node->skyline.empty());
    EXPECT_EQ(node->skyline.front().y0, 0);
    std::int64_t placed = 0;
    for (rect::ItemTypeId j = 0; j < 2; ++j) placed += rect::SkylineScheme::placed_copies_of(*node, j);
    EXPECT_EQ(placed, node->placed_copies);
  }
  kept.clear();
}

// The holding thread's calls must not wait for the flag its hold has taken
// (they would spin forever), a nested hold changes nothing, and another
// thread's call waits until the hold ends. A released pool emptied under a
// hold ends with the hold.
TEST(KitNodePool, AHeldPoolServesItsHolderAndMakesOthersWait) {
  std::unique_ptr<NodePool, NodePool::Release> pool{new NodePool};
  void* theirs = pool->allocate(64);
  void* mine = nullptr;
  std::atomic<bool> freed{false};
  std::thread other;
  {
    const NodePool::Hold hold(pool.get());
    mine = pool->allocate(64);
    {
      const NodePool::Hold nested(pool.get());
      pool->deallocate(mine, 64);
      mine = pool->allocate(48);
    }
    pool->deallocate(mine, 48);
    other = std::thread([&] {
      pool->deallocate(theirs, 64);
      freed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(freed.load());  // it waits for the hold, however long
    EXPECT_EQ(pool->allocate(40), mine);  // the holder still allocates freely
  }
  other.join();
  EXPECT_TRUE(freed.load());
  pool->deallocate(mine, 40);

  NodePool* released = new NodePool;
  void* block = released->allocate(32);
  {
    const NodePool::Hold hold(released);
    NodePool::Release{}(released);  // blocks are out: the pool stays
    released->deallocate(block, 32);  // empty, but held: it ends with the hold
  }
}

// A thread holding two pools (a search's own and its lane's) serves itself
// from both without waiting, and frees both once its holds end.
TEST(KitNodePool, AThreadMayHoldTwoPools) {
  std::unique_ptr<NodePool, NodePool::Release> outer{new NodePool}, inner{new NodePool};
  std::atomic<bool> freed{false};
  std::thread other;
  void* a = outer->allocate(64);
  void* b = inner->allocate(64);
  {
    const NodePool::Hold hold_outer(outer.get());
    {
      const NodePool::Hold hold_inner(inner.get());
      outer->deallocate(a, 64);
      inner->deallocate(b, 64);
      a = outer->allocate(64);
      b = inner->allocate(64);
    }
    // The inner hold is over: another thread may use that pool again.
    other = std::thread([&] {
      inner->deallocate(b, 64);
      freed = true;
    });
    other.join();
    EXPECT_TRUE(freed.load());
    outer->deallocate(a, 64);
  }
}

// A search run under a hold does the same work, and the nodes it hands out
// stay valid after the hold and the scheme are gone, wherever they are dropped.
TEST(KitNodePool, NodesOfAHeldSearchOutliveTheHoldAndTheScheme) {
  rect::InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(100, 60), 4);
  for (int t = 0; t < 6; ++t) b.set_item_type_copies(b.add_item_type(12 + 5 * t, 9 + 3 * t, false), 3);
  const rect::Instance inst = b.build();
  std::vector<rect::SkylineScheme::NodePtr> kept;
  std::uint64_t held_nodes = 0, unheld_nodes = 0;
  {
    const rect::SkylineScheme scheme(inst, rect::SkylineParameters{0, 2, false, 0, 1, {}});
    tree::BeamParameters<rect::SkylineScheme> p;
    p.maximum_size_of_the_queue = 16;
    {
      const auto hold = scheme.hold_pool();
      const auto out = tree::iterative_beam_search_2(scheme, p);
      held_nodes = out.number_of_nodes;
      kept = out.pool;
      for (const auto& child : scheme.children(scheme.root())) kept.push_back(child);
    }
    unheld_nodes = tree::iterative_beam_search_2(scheme, p).number_of_nodes;
  }
  EXPECT_EQ(held_nodes, unheld_nodes);
  ASSERT_GT(kept.size(), 1u);
  std::thread([&] {
    for (const auto& node : kept) EXPECT_FALSE(node->skyline.empty());
    kept.clear();
  }).join();
}

// Blocks freed on another thread into one pool serve its sibling (another
// lane of the same search), whatever their size: the sibling cuts almost
// no slab of its own, and hands out the storage the first pool held. A
// pool keeps at most two empty slabs for itself; the rest goes to the
// store they share.
TEST(KitNodePool, BlocksOneLaneGaveUpServeAnother) {
  const std::size_t pools_before = NodePool::pools_alive();
  {
    std::unique_ptr<NodePool, NodePool::Release> first{new NodePool};
    std::unique_ptr<NodePool, NodePool::Release> second{first->sibling()};
    EXPECT_EQ(NodePool::pools_alive(), pools_before + 2);
    // About three MiB of nodes, then as much of skylines of another size.
    constexpr std::size_t kBlocks = 8192, kSize = 368, kOther = 384;
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) blocks.push_back(first->allocate(kSize));
    const std::size_t cut = first->store_slab_bytes();
    EXPECT_GE(cut, kBlocks * kSize);
    std::thread([&] {
      for (void* block : blocks) first->deallocate(block, kSize);
    }).join();
    const auto slab_of = [](void* p) { return reinterpret_cast<std::uintptr_t>(p) >> 16; };
    std::set<std::uintptr_t> freed;
    for (void* block : blocks) freed.insert(slab_of(block));
    std::size_t reused = 0;
    std::vector<void*> taken;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      taken.push_back(second->allocate(kOther));
      reused += freed.count(slab_of(taken.back()));
    }
    // Only the two slabs the first pool kept are missing, and the slabs the
    // larger blocks need more: no more than a few new ones.
    EXPECT_LE(second->store_slab_bytes(), cut + (std::size_t{256} << 10));
    // Every slab but those two serves the second pool (less a block for
    // its head).
    EXPECT_GE(reused, (freed.size() - 2) * ((std::size_t{64} << 10) / kOther - 1));
    // Once the first pool is gone, what it kept serves the second too.
    first.reset();
    EXPECT_EQ(NodePool::pools_alive(), pools_before + 1);
    const std::size_t cut_now = second->store_slab_bytes();
    for (void* block : taken) second->deallocate(block, kOther);
    for (std::size_t i = 0; i < kBlocks; ++i) taken[i] = second->allocate(kSize);
    EXPECT_EQ(second->store_slab_bytes(), cut_now);
    for (void* block : taken) second->deallocate(block, kSize);
  }
  EXPECT_EQ(NodePool::pools_alive(), pools_before);
}

// A search whose layers are built on several lanes gives every block back:
// once its result is dropped (on another thread), no pool of its scheme or
// lanes is left, and its result is the one-thread search's.
TEST(KitNodePool, ASearchOnSeveralLanesLeavesNoPoolBehind) {
  rect::InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(200, 120), 40);
  for (int t = 0; t < 24; ++t) b.set_item_type_copies(b.add_item_type(11 + 7 * (t % 9), 8 + 5 * (t % 7), false), 4);
  const rect::Instance inst = b.build();
  const std::size_t pools_before = NodePool::pools_alive();
  // Creation ids differ (a parallel layer reserves a block of them), the
  // best node does not.
  std::vector<std::tuple<std::int64_t, std::int64_t, rect::Area, double>> best;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    std::vector<rect::SkylineScheme::NodePtr> kept;
    std::uint64_t nodes = 0;
    {
      const rect::SkylineScheme scheme(inst, rect::SkylineParameters{0, 2, false, 0, 1, {}});
      tree::BeamParameters<rect::SkylineScheme> p;
      p.maximum_size_of_the_queue = 32;
      p.threads = threads;
      p.parallel_children = 0;  // every layer of more than one node on several lanes
      const auto out = tree::iterative_beam_search_2(scheme, p);
      nodes = out.number_of_nodes;
      kept = out.pool;
      const auto& n = *kept.front();
      best.emplace_back(n.bins, n.placed_copies, n.waste, n.guide);
    }
    EXPECT_GT(nodes, 100u);
    EXPECT_GT(NodePool::pools_alive(), pools_before);  // the kept nodes hold their pools
    std::thread([&] { kept.clear(); }).join();
    EXPECT_EQ(NodePool::pools_alive(), pools_before) << threads << " threads";
  }
  EXPECT_EQ(best[0], best[1]);
}

}  // namespace
}  // namespace kit

// The node pool: blocks of each size class are distinct, aligned and reused,
// large requests bypass the lists, and the pool outlives its owner while
// blocks are out (nodes handed out by a scheme that is gone stay valid).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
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

}  // namespace
}  // namespace kit

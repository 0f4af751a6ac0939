// Recycled storage for one search's nodes and their buffers.
//
// A tree search makes and drops thousands of nodes per layer, each with a
// few small buffers; through the global heap that churn cost as much as the
// search itself (large count vectors made the allocator merge and split its
// free chunks over and over). A pool cuts its blocks from slabs of 64 KiB,
// each serving one block size: up to 512 bytes in steps of 16, larger ones
// in powers of two up to 8 KiB (larger requests go to the global heap).
// A freed block returns to its slab (found from its address: slabs are
// aligned to their size) and is handed out again; a slab whose last block
// comes back is empty, and serves any size from then on.
//
// Pools made for one search (its own and one per lane of a layer built on
// several threads) share one store of empty slabs. A pool keeps two empty
// slabs for itself and gives the others to the store, and takes one from
// the store before it asks for a new one. So the slabs that one lane
// emptied serve the next lane that builds, whatever its sizes, and the
// search's memory follows what its lanes hold together, not the sum of
// each lane's own peak nor each size's own peak (lanes serve layers
// unevenly: a layer that finds the helper threads busy is built by one lane
// alone; and skylines change size class as bins fill and open). A store
// keeps up to two batches of 32 slabs and trades batches with a cache of
// the process, so searches that run side by side share their empty slabs
// too (see node_pool.cpp for what the cache keeps).
//
// Kit choice: the pool is guarded by a spin flag, so nodes may be dropped on
// any thread; a search makes and drops its nodes on one thread, so the flag
// is never contended there. Even uncontended, taking the flag twice per node
// was a tenth of a large search's time, so a search may hold the pool for
// its run (NodePool::Hold): the flag is taken once, the holding thread's
// own calls skip it, and another thread's call waits until the hold ends.
// The store's lock is taken only for an empty slab. A block always goes
// back to the pool that handed it out (its allocator names that pool), so a
// slab belongs to one pool at a time. The pool counts the blocks it has
// handed out (under the same flag, so no atomic count per node): its owner
// releases it with NodePool::Release, and it dies when both its owner and
// its last block are gone, so a node handed out stays valid after its
// scheme is gone.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace kit {

class NodePool {
 public:
  // A pool with a store of its own.
  NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // A new pool that shares this pool's store (for another lane of the same
  // search). Safe on any thread while this pool lives.
  NodePool* sibling() const;

  // The owner's deleter: the pool dies now, or with its last block.
  struct Release {
    void operator()(NodePool* pool) const noexcept;
  };

  // Holds the pool's flag for the holder's scope: the holding thread's
  // calls on the pool take no flag, other threads' calls wait for the end
  // of the hold (they yield while they wait). A hold of a pool the thread
  // already holds does nothing. A thread may hold a few pools at once (up
  // to four; a hold beyond them does nothing either), and its holds end in
  // the reverse order of their start. The pool outlives the hold.
  class Hold {
   public:
    explicit Hold(NodePool* pool) noexcept;
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    NodePool* pool_ = nullptr;  // null: a nested hold, nothing to release
  };

  // Blocks are aligned for any type of at most this alignment.
  static constexpr std::size_t kAlignment = 16;

  void* allocate(std::size_t bytes);
  void deallocate(void* block, std::size_t bytes) noexcept;

  // A cleared vector of the given size from the recycled ones (its storage
  // kept from its last use), and its return. For per-node count vectors.
  std::vector<std::int64_t>* take_counts();
  void give_counts(std::vector<std::int64_t>* counts) noexcept;

  // For tests: the pools alive in the process, and the bytes of the slabs
  // that this pool's store holds (whatever pool of the store they serve).
  static std::size_t pools_alive() noexcept;
  std::size_t store_slab_bytes() const;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Slab;
  struct Store;
  static constexpr std::size_t kSmallStep = 16;
  static constexpr std::size_t kSmallLimit = 512;
  static constexpr std::size_t kLargeLimit = std::size_t{8} << 10;
  static constexpr std::size_t kClasses = kSmallLimit / kSmallStep + 4;  // 16 … 512, then 1 KiB … 8 KiB
  static constexpr std::size_t kSparesKept = 2;

  explicit NodePool(std::shared_ptr<Store> store) noexcept;

  // The class of a request and the size of its blocks; kClasses: too large.
  static std::size_t class_of(std::size_t bytes) noexcept;
  static std::size_t class_size(std::size_t c) noexcept;

  // Take and give back the flag; both do nothing on the thread holding the
  // pool.
  void lock() noexcept;
  void unlock() noexcept;
  void acquire_flag() noexcept;

  ~NodePool();
  // Called with the flag held; releases it. Deletes the pool when it is
  // released and empty (at the end of the hold, on the holding thread).
  void unlock_and_maybe_die() noexcept;

  // An empty slab made ready for class c and put first among the class's
  // slabs with room: a spare, else one from the store. Called with the
  // flag held.
  Slab* fresh_slab(std::size_t c);
  // A slab whose last block came back: kept as a spare or given to the store.
  void retire(Slab* slab) noexcept;
  void unlink(Slab* slab) noexcept;

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::size_t live_ = 0;  // blocks handed out and not given back
  bool released_ = false;
  // Per class: the slabs with room for a block, the first one served first.
  std::array<Slab*, kClasses> open_{};
  std::array<Slab*, kSparesKept> spares_{};  // empty slabs kept
  std::size_t spare_count_ = 0;
  std::shared_ptr<Store> store_;
  std::vector<std::vector<std::int64_t>*> spare_counts_;
};

// Blocks from a pool, or from the global heap when there is none (nodes made
// by hand, outside a scheme).
template <class T>
struct PoolAllocator {
  static_assert(alignof(T) <= NodePool::kAlignment);
  using value_type = T;
  // A buffer moved or copied into a node's field takes the pool along.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  NodePool* pool = nullptr;

  PoolAllocator() = default;
  explicit PoolAllocator(NodePool* p) noexcept : pool(p) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) noexcept : pool(other.pool) {}

  T* allocate(std::size_t n) {
    if (pool == nullptr) return std::allocator<T>{}.allocate(n);
    return static_cast<T*>(pool->allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (pool == nullptr) std::allocator<T>{}.deallocate(p, n);
    else pool->deallocate(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const PoolAllocator<U>& other) const noexcept {
    return pool == other.pool;
  }
};

// One thread's storage for building a search's children (a lane of
// beam_search.hpp): its own node pool, sharing the store of the pool it was
// made from, so that blocks one lane gave up serve another; nodes stay
// valid after their lane is gone. A scheme's lane adds what else its
// children's building keeps per thread.
class PoolLane {
 public:
  PoolLane() = default;
  PoolLane(PoolLane&&) noexcept = default;
  PoolLane& operator=(PoolLane&&) noexcept = default;
  // Holds the lane's pool for the caller's scope.
  NodePool::Hold hold() const { return NodePool::Hold(pool_.get()); }

 protected:
  explicit PoolLane(NodePool* pool) noexcept : pool_(pool) {}
  std::unique_ptr<NodePool, NodePool::Release> pool_{new NodePool};
};

}  // namespace kit

// Recycled storage for one search's nodes and their buffers.
//
// A tree search makes and drops thousands of nodes per layer, each with a
// few small buffers; through the global heap that churn cost as much as the
// search itself (large count vectors made the allocator merge and split its
// free chunks over and over). A pool keeps a free list per block size:
// blocks up to 512 bytes in steps of 16, larger ones in powers of two up to
// 1 MiB (larger requests go to the global heap). Freed blocks return to
// their list and are handed out again; the chunks they are cut from (256 KiB,
// or one block when larger) go back to the system only when the pool dies, so
// a search's memory stays at its peak until the search and every node it
// handed out are gone.
//
// Kit choice: the pool is guarded by a spin flag, so nodes may be dropped on
// any thread; a search makes and drops its nodes on one thread, so the flag
// is never contended there. Allocators that live in shared-pointer control
// blocks own the pool (SharedPoolAllocator), so a node handed out keeps its
// pool alive after its scheme is gone; buffers inside a node use the plain
// PoolAllocator, which only points at the pool its node keeps alive.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace kit {

class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool();

  // Blocks are aligned for any type of at most this alignment.
  static constexpr std::size_t kAlignment = 16;

  void* allocate(std::size_t bytes);
  void deallocate(void* block, std::size_t bytes) noexcept;

  // A cleared vector of the given size from the recycled ones (its storage
  // kept from its last use), and its return. For per-node count vectors.
  std::vector<std::int64_t>* take_counts();
  void give_counts(std::vector<std::int64_t>* counts) noexcept;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr std::size_t kSmallStep = 16;
  static constexpr std::size_t kSmallLimit = 512;
  static constexpr std::size_t kLargeLimit = std::size_t{1} << 20;
  static constexpr std::size_t kChunk = std::size_t{256} << 10;
  static constexpr std::size_t kClasses = kSmallLimit / kSmallStep + 11;  // 16 … 512, then 1 KiB … 1 MiB

  // The class of a request and the size of its blocks; kClasses: too large.
  static std::size_t class_of(std::size_t bytes) noexcept;
  static std::size_t class_size(std::size_t c) noexcept;

  void lock() noexcept {
    while (busy_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() noexcept { busy_.clear(std::memory_order_release); }

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::array<FreeBlock*, kClasses> free_{};
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::vector<std::vector<std::int64_t>*> spare_counts_;
};

// Blocks from a pool, or from the global heap when there is none (nodes made
// by hand, outside a scheme).
template <class T>
struct PoolAllocator {
  static_assert(alignof(T) <= NodePool::kAlignment);
  using value_type = T;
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

// The same, owning the pool: for control blocks of shared nodes.
template <class T>
struct SharedPoolAllocator {
  static_assert(alignof(T) <= NodePool::kAlignment);
  using value_type = T;
  std::shared_ptr<NodePool> pool;

  explicit SharedPoolAllocator(std::shared_ptr<NodePool> p) noexcept : pool(std::move(p)) {}
  template <class U>
  SharedPoolAllocator(const SharedPoolAllocator<U>& other) noexcept : pool(other.pool) {}

  T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { pool->deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SharedPoolAllocator<U>& other) const noexcept {
    return pool == other.pool;
  }
};

}  // namespace kit

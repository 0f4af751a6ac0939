// The slabs of a search's node pools and the store they share.
#include "packing_kit/node_pool.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kit {
namespace {

constexpr std::size_t kSlabBytes = std::size_t{64} << 10;

// Slabs are aligned to their size, so a block's slab is its address
// rounded down.
void* new_slab() { return ::operator new(kSlabBytes, std::align_val_t{kSlabBytes}); }
void delete_slab(void* slab) noexcept { ::operator delete(slab, std::align_val_t{kSlabBytes}); }

// Empty slabs that stores gave up, for any store: searches that run side by
// side take turns at their peaks (a search's layer swings from nothing to
// its whole width of children), so the slabs one search emptied serve
// another's next layer. While any store lives every slab is kept (the
// process then holds at most the peak that its searches held together);
// once the last store is gone, up to kKeptSlabs (64 MiB) are kept for the
// next searches (most last milliseconds, and fresh pages cost them more
// than their work) and the rest go back to the system.
constexpr std::size_t kKeptSlabs = 1024;

struct SlabCache {
  std::mutex mutex;
  std::vector<void*> slabs;
  std::size_t stores = 0;  // alive
};

SlabCache& slab_cache() {
  static SlabCache* cache = new SlabCache;  // never destroyed: pools may die during exit
  return *cache;
}

// Hands slabs to the cache (freeing those it cannot list) and trims it when
// no store is left.
void give_to_cache(SlabCache& cache, std::vector<void*>& slabs, std::size_t count) noexcept {
  while (count > 0 && !slabs.empty()) {
    void* slab = slabs.back();
    slabs.pop_back();
    --count;
    try {
      cache.slabs.push_back(slab);
    } catch (...) {
      delete_slab(slab);
    }
  }
  if (cache.stores == 0)
    while (cache.slabs.size() > kKeptSlabs) {
      delete_slab(cache.slabs.back());
      cache.slabs.pop_back();
    }
}

std::atomic<std::size_t> pools_alive_count{0};

// The pools this thread holds, in the order their holds began (a search
// may hold its scheme's pool and, for a layer built on several threads, its
// own lane's pool).
constexpr std::size_t kMostHeld = 4;
thread_local std::array<NodePool*, kMostHeld> held_here{};
thread_local std::size_t held_count = 0;

bool held(const NodePool* pool) noexcept {
  for (std::size_t i = 0; i < held_count; ++i)
    if (held_here[i] == pool) return true;
  return false;
}

}  // namespace

// The head of a slab, in its first bytes: its free blocks, the part not cut
// yet, the blocks handed out, and its links among its pool's slabs of one
// class with room (listed: it is among them).
struct alignas(NodePool::kAlignment) NodePool::Slab {
  Slab* prev = nullptr;
  Slab* next = nullptr;
  FreeBlock* free = nullptr;
  std::byte* cursor = nullptr;
  std::byte* end = nullptr;
  std::size_t live = 0;
  std::size_t size = 0;  // of its blocks
  std::uint32_t cls = 0;  // their class
  bool listed = false;

  static Slab* of(const void* block) noexcept {
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabBytes - 1));
  }
  bool full() const noexcept { return free == nullptr && static_cast<std::size_t>(end - cursor) < size; }
};

// The pools that share it and the empty slabs they gave up, under one
// lock: it keeps up to two batches of them, and trades batches with the
// process's cache. It dies with the last of its pools, which is after the
// last block they handed out came back.
struct NodePool::Store {
  static constexpr std::size_t kBatch = 32;  // slabs: 2 MiB
  std::mutex mutex;
  std::vector<void*> empty;
  std::size_t owned = 0;  // slabs taken from the cache or the system, not given back

  Store() {
    SlabCache& cache = slab_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    ++cache.stores;
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  ~Store() {
    SlabCache& cache = slab_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    --cache.stores;
    give_to_cache(cache, empty, empty.size());
  }

  // An empty slab: one given up, else a batch from the cache, else a new one.
  Slab* take() {
    std::lock_guard<std::mutex> lock(mutex);
    empty.reserve(2 * kBatch);  // give() then never grows it
    if (empty.empty()) {
      SlabCache& cache = slab_cache();
      std::lock_guard<std::mutex> cache_lock(cache.mutex);
      for (std::size_t i = 0; i < kBatch && !cache.slabs.empty(); ++i) {
        empty.push_back(cache.slabs.back());
        cache.slabs.pop_back();
        ++owned;
      }
    }
    if (empty.empty()) {
      empty.push_back(new_slab());
      ++owned;
    }
    void* slab = empty.back();
    empty.pop_back();
    return static_cast<Slab*>(slab);
  }

  void give(Slab* slab) noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    empty.push_back(slab);  // within the capacity take() reserved
    if (empty.size() < 2 * kBatch) return;
    SlabCache& cache = slab_cache();
    std::lock_guard<std::mutex> cache_lock(cache.mutex);
    owned -= kBatch;
    give_to_cache(cache, empty, kBatch);
  }
};

NodePool::NodePool() : NodePool(std::make_shared<Store>()) {}

NodePool::NodePool(std::shared_ptr<Store> store) noexcept : store_(std::move(store)) {
  pools_alive_count.fetch_add(1, std::memory_order_relaxed);
}

NodePool* NodePool::sibling() const { return new NodePool(store_); }

std::size_t NodePool::pools_alive() noexcept { return pools_alive_count.load(std::memory_order_relaxed); }

std::size_t NodePool::store_slab_bytes() const {
  std::lock_guard<std::mutex> lock(store_->mutex);
  return store_->owned * kSlabBytes;
}

NodePool::~NodePool() {
  for (std::vector<std::int64_t>* v : spare_counts_) delete v;
  // Every block is back, so every slab is empty: listed ones (a slab is
  // listed until its last block returns, when it is retired) and spares.
  for (std::size_t i = 0; i < spare_count_; ++i) store_->give(spares_[i]);
  pools_alive_count.fetch_sub(1, std::memory_order_relaxed);
}

void NodePool::acquire_flag() noexcept {
  for (unsigned spins = 0; busy_.test_and_set(std::memory_order_acquire); ++spins)
    if (spins >= 64) std::this_thread::yield();  // a hold may last a whole search
}

void NodePool::lock() noexcept {
  if (!held(this)) acquire_flag();
}

void NodePool::unlock() noexcept {
  if (!held(this)) busy_.clear(std::memory_order_release);
}

NodePool::Hold::Hold(NodePool* pool) noexcept {
  // A nested hold does nothing; so does one beyond the most a thread keeps
  // (the pool's calls then take its flag each time).
  if (held(pool) || held_count == kMostHeld) return;
  pool->acquire_flag();
  pool_ = pool;
  held_here[held_count++] = pool;
}

NodePool::Hold::~Hold() {
  if (pool_ == nullptr) return;
  // Holds end in the reverse order of their start: this one is the last.
  held_here[--held_count] = nullptr;
  pool_->unlock_and_maybe_die();  // gives the flag back, and ends a released, empty pool
}

void NodePool::Release::operator()(NodePool* pool) const noexcept {
  pool->lock();
  pool->released_ = true;
  pool->unlock_and_maybe_die();
}

void NodePool::unlock_and_maybe_die() noexcept {
  if (held(this)) return;  // the hold's end decides
  const bool die = released_ && live_ == 0;
  unlock();
  if (die) delete this;
}

std::size_t NodePool::class_of(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (bytes <= kSmallLimit) return (bytes + kSmallStep - 1) / kSmallStep - 1;
  if (bytes > kLargeLimit) return kClasses;
  // 513 … 1024 → the first large class, and so on by powers of two.
  const std::size_t width = std::bit_width(bytes - 1);  // 2^width >= bytes
  return kSmallLimit / kSmallStep + (width - 10);
}

std::size_t NodePool::class_size(std::size_t c) noexcept {
  if (c < kSmallLimit / kSmallStep) return (c + 1) * kSmallStep;
  return std::size_t{1} << (10 + c - kSmallLimit / kSmallStep);
}

void NodePool::unlink(Slab* slab) noexcept {
  if (slab->prev != nullptr) slab->prev->next = slab->next;
  else open_[slab->cls] = slab->next;
  if (slab->next != nullptr) slab->next->prev = slab->prev;
  slab->prev = slab->next = nullptr;
  slab->listed = false;
}

NodePool::Slab* NodePool::fresh_slab(std::size_t c) {
  Slab* slab = spare_count_ > 0 ? spares_[--spare_count_] : store_->take();
  const std::size_t size = class_size(c);
  slab = new (slab) Slab{};
  slab->size = size;
  slab->cls = static_cast<std::uint32_t>(c);
  slab->cursor = reinterpret_cast<std::byte*>(slab) + sizeof(Slab);
  slab->end = reinterpret_cast<std::byte*>(slab) + kSlabBytes;
  slab->next = open_[c];
  if (open_[c] != nullptr) open_[c]->prev = slab;
  open_[c] = slab;
  slab->listed = true;
  return slab;
}

void NodePool::retire(Slab* slab) noexcept {
  if (slab->listed) unlink(slab);
  if (spare_count_ < kSparesKept) spares_[spare_count_++] = slab;
  else store_->give(slab);
}

void* NodePool::allocate(std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (c >= kClasses) {
    void* block = ::operator new(bytes, std::align_val_t{kAlignment});
    lock();
    ++live_;
    unlock();
    return block;
  }
  lock();
  Slab* slab = open_[c];
  if (slab == nullptr) {
    try {
      slab = fresh_slab(c);
    } catch (...) {
      unlock();
      throw;
    }
  }
  void* block;
  if (FreeBlock* freed = slab->free) {
    slab->free = freed->next;
    // Blocks come back in bulk when a layer of nodes is dropped, so the
    // slab's next free block is seldom in cache: fetch it now, while the
    // caller builds its node in this one.
    if (slab->free != nullptr) __builtin_prefetch(slab->free);
    block = freed;
  } else {
    block = slab->cursor;
    slab->cursor += slab->size;
  }
  ++slab->live;
  ++live_;
  if (slab->full()) unlink(slab);
  unlock();
  return block;
}

void NodePool::deallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  const std::size_t c = class_of(bytes);
  if (c >= kClasses) {
    ::operator delete(block, std::align_val_t{kAlignment});
    lock();
  } else {
    lock();
    Slab* slab = Slab::of(block);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = slab->free;
    slab->free = freed;
    if (--slab->live == 0) {
      retire(slab);
    } else if (!slab->listed) {
      // It was full: it has room again, and is served first.
      slab->next = open_[c];
      if (open_[c] != nullptr) open_[c]->prev = slab;
      open_[c] = slab;
      slab->listed = true;
    }
  }
  --live_;
  unlock_and_maybe_die();
}

std::vector<std::int64_t>* NodePool::take_counts() {
  lock();
  if (!spare_counts_.empty()) {
    std::vector<std::int64_t>* v = spare_counts_.back();
    spare_counts_.pop_back();
    unlock();
    return v;
  }
  unlock();
  return new std::vector<std::int64_t>();
}

void NodePool::give_counts(std::vector<std::int64_t>* counts) noexcept {
  lock();
  try {
    spare_counts_.push_back(counts);
  } catch (...) {
    unlock();
    delete counts;
    return;
  }
  unlock();
}

}  // namespace kit

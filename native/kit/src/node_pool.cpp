// The free lists of a search's node pools and the store they share.
#include "packing_kit/node_pool.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kit {
namespace {

// Chunks of dead stores, kept for the next stores: a search that lasts
// milliseconds would otherwise spend its time faulting in fresh pages (the
// sheet search runs thousands of such fills). At most kKeptChunks chunks
// (64 MiB) are kept; the rest go back to the system.
constexpr std::size_t kKeptChunks = 256;

struct ChunkCache {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::byte[]>> chunks;
};

ChunkCache& chunk_cache() {
  static ChunkCache* cache = new ChunkCache;  // never destroyed: pools may die during exit
  return *cache;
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

// The chunks of the pools that share it and the batches of free blocks they
// gave up, under one lock. It dies with the last of its pools, which is
// after the last block it cut was given back.
struct NodePool::Store {
  std::mutex mutex;
  std::array<std::vector<FreeList>, kClasses> batches;
  std::vector<std::unique_ptr<std::byte[]>> chunks;
  std::vector<std::size_t> chunk_sizes;
  std::size_t chunk_bytes = 0;

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  ~Store() {
    ChunkCache& cache = chunk_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (cache.chunks.size() >= kKeptChunks) break;
      if (chunk_sizes[i] != kChunk) continue;
      cache.chunks.push_back(std::move(chunks[i]));
    }
  }

  // A chunk of the given size, from the chunks dead stores left when it has
  // the standard size; kept until the store dies.
  std::byte* new_chunk(std::size_t size) {
    std::unique_ptr<std::byte[]> chunk;
    if (size == kChunk) {
      ChunkCache& cache = chunk_cache();
      std::lock_guard<std::mutex> lock(cache.mutex);
      if (!cache.chunks.empty()) {
        chunk = std::move(cache.chunks.back());
        cache.chunks.pop_back();
      }
    }
    if (!chunk) chunk = std::make_unique_for_overwrite<std::byte[]>(size);
    std::lock_guard<std::mutex> lock(mutex);
    chunks.reserve(chunks.size() + 1);
    chunk_sizes.reserve(chunks.size() + 1);
    chunks.push_back(std::move(chunk));
    chunk_sizes.push_back(size);
    chunk_bytes += size;
    return chunks.back().get();
  }
};

NodePool::NodePool() : NodePool(std::make_shared<Store>()) {}

NodePool::NodePool(std::shared_ptr<Store> store) noexcept : store_(std::move(store)) {
  pools_alive_count.fetch_add(1, std::memory_order_relaxed);
}

NodePool* NodePool::sibling() const { return new NodePool(store_); }

std::size_t NodePool::pools_alive() noexcept { return pools_alive_count.load(std::memory_order_relaxed); }

std::size_t NodePool::store_chunk_bytes() const {
  std::lock_guard<std::mutex> lock(store_->mutex);
  return store_->chunk_bytes;
}

NodePool::~NodePool() {
  for (std::vector<std::int64_t>* v : spare_counts_) delete v;
  // The free blocks serve the store's other pools; the store itself dies
  // with the last of them.
  if (store_.use_count() > 1) {
    std::lock_guard<std::mutex> lock(store_->mutex);
    for (std::size_t c = 0; c < kClasses; ++c)
      for (FreeList* list : {&free_[c], &spill_[c]}) {
        if (list->head == nullptr) continue;
        try {
          store_->batches[c].push_back(*list);
        } catch (...) {  // no room to list them: they wait for the store's end
        }
      }
  }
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

std::size_t NodePool::batch_of(std::size_t c) noexcept { return std::max<std::size_t>(1, kBatchBytes / class_size(c)); }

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
  FreeList& list = free_[c];
  if (list.head == nullptr && spill_[c].head != nullptr) std::swap(list, spill_[c]);
  if (FreeBlock* block = list.head) {
    ++live_;
    list.head = block->next;
    --list.count;
    // Blocks come back in bulk when a layer of nodes is dropped, so the
    // list's next block is seldom in cache: fetch it now, while the caller
    // builds its node in this one.
    if (list.head != nullptr) __builtin_prefetch(list.head);
    unlock();
    return block;
  }
  void* block = nullptr;
  try {
    block = refill(c);
  } catch (...) {
    unlock();
    throw;
  }
  ++live_;
  unlock();
  return block;
}

void* NodePool::refill(std::size_t c) {
  {
    std::lock_guard<std::mutex> lock(store_->mutex);
    std::vector<FreeList>& batches = store_->batches[c];
    if (!batches.empty()) {
      FreeList& list = free_[c];
      list = batches.back();
      batches.pop_back();
      FreeBlock* block = list.head;
      list.head = block->next;
      --list.count;
      return block;
    }
  }
  const std::size_t size = class_size(c);
  if (left_ < size) {
    const std::size_t chunk = std::max(kChunk, size);
    cursor_ = store_->new_chunk(chunk);
    left_ = chunk;
  }
  void* block = cursor_;
  cursor_ += size;
  left_ -= size;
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
    auto* freed = static_cast<FreeBlock*>(block);
    const std::size_t batch = batch_of(c);
    // The first batch stays for this pool's next blocks; the blocks beyond
    // it fill a batch for the store, handed over once full.
    FreeList& list = free_[c].count < batch ? free_[c] : spill_[c];
    freed->next = list.head;
    list.head = freed;
    if (++list.count == batch && &list == &spill_[c]) {
      std::unique_lock<std::mutex> lock(store_->mutex, std::defer_lock);
      try {
        lock.lock();
        store_->batches[c].push_back(list);
        list = FreeList{};
      } catch (...) {  // no room to list it: the pool keeps the batch
      }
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

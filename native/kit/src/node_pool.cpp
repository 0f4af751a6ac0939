// The free lists of a search's node pool.
#include "packing_kit/node_pool.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kit {
namespace {

// Chunks of dead pools, kept for the next pools: a search that lasts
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

NodePool::~NodePool() {
  for (std::vector<std::int64_t>* v : spare_counts_) delete v;
  ChunkCache& cache = chunk_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (auto& chunk : chunks_) {
    if (cache.chunks.size() >= kKeptChunks) break;
    if (chunk_sizes_[&chunk - chunks_.data()] != kChunk) continue;
    cache.chunks.push_back(std::move(chunk));
  }
}

std::unique_ptr<std::byte[]> NodePool::new_chunk(std::size_t size) {
  if (size == kChunk) {
    ChunkCache& cache = chunk_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.chunks.empty()) {
      std::unique_ptr<std::byte[]> chunk = std::move(cache.chunks.back());
      cache.chunks.pop_back();
      return chunk;
    }
  }
  return std::make_unique_for_overwrite<std::byte[]>(size);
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
  if (FreeBlock* block = free_[c]) {
    ++live_;
    free_[c] = block->next;
    // Blocks come back in bulk when a layer of nodes is dropped, so the
    // list's next block is seldom in cache: fetch it now, while the caller
    // builds its node in this one.
    if (free_[c] != nullptr) __builtin_prefetch(free_[c]);
    unlock();
    return block;
  }
  const std::size_t size = class_size(c);
  if (left_ < size) {
    const std::size_t chunk = std::max(kChunk, size);
    try {
      chunks_.reserve(chunks_.size() + 1);
      chunk_sizes_.reserve(chunks_.size() + 1);
      chunks_.push_back(new_chunk(chunk));
      chunk_sizes_.push_back(chunk);
    } catch (...) {
      unlock();
      throw;
    }
    cursor_ = chunks_.back().get();
    left_ = chunk;
  }
  void* block = cursor_;
  cursor_ += size;
  left_ -= size;
  ++live_;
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
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = free_[c];
    free_[c] = freed;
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

// The free lists of a search's node pool.
#include "packing_kit/node_pool.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace kit {

NodePool::~NodePool() {
  for (std::vector<std::int64_t>* v : spare_counts_) delete v;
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
  if (c >= kClasses) return ::operator new(bytes, std::align_val_t{kAlignment});
  lock();
  if (FreeBlock* block = free_[c]) {
    free_[c] = block->next;
    unlock();
    return block;
  }
  const std::size_t size = class_size(c);
  if (left_ < size) {
    const std::size_t chunk = std::max(kChunk, size);
    try {
      chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(chunk));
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
  unlock();
  return block;
}

void NodePool::deallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  const std::size_t c = class_of(bytes);
  if (c >= kClasses) {
    ::operator delete(block, std::align_val_t{kAlignment});
    return;
  }
  lock();
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = free_[c];
  free_[c] = freed;
  unlock();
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

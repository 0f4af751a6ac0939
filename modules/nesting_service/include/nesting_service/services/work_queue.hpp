// The job queue of a service: first in, first out, with any number of
// workers taking from it. A bounded queue refuses an offer at once when it is
// full; an offer never waits. Closing the queue (the service going away)
// refuses further offers and ends each worker's wait once the queue is empty.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace nesting {

enum class OfferOutcome : std::uint8_t { Accepted, Full, Closed };

template <class Item>
class WorkQueue {
 public:
  // capacity 0: unbounded.
  explicit WorkQueue(std::size_t capacity = 0) : capacity_(capacity) {}

  OfferOutcome offer(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return OfferOutcome::Closed;
      if (capacity_ != 0 && items_.size() >= capacity_) return OfferOutcome::Full;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return OfferOutcome::Accepted;
  }

  // Waits for the next item; none once the queue is closed and empty.
  std::optional<Item> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  bool closed_ = false;
};

}  // namespace nesting

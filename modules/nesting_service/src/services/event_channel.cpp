// The broadcast channel of progress events: a ring of the last `capacity`
// events numbered by their position in the channel, one lock and one
// condition variable. A subscription remembers the position it reads next;
// when the ring has moved past it, the gap is reported as a lag.
#include "nesting_service/services/event_channel.hpp"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace nesting {

struct EventChannelState {
  explicit EventChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<JobEvent> ring;  // the kept events, oldest first
  std::uint64_t end = 0;      // position of the next event sent
  std::size_t subscribers = 0;
  bool closed = false;

  std::uint64_t oldest() const { return end - ring.size(); }

  // With the lock held. A closed channel without watchers keeps no events:
  // nobody can read them any more (a later watcher starts after the last).
  void drop_unreadable() {
    if (closed && subscribers == 0) std::deque<JobEvent>().swap(ring);
  }
};

EventSubscription::EventSubscription(std::shared_ptr<EventChannelState> state, std::uint64_t start)
    : state_(std::move(state)), next_(start) {}

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), next_(other.next_) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, nullptr);
    next_ = other.next_;
  }
  return *this;
}

EventSubscription::~EventSubscription() { release(); }

void EventSubscription::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->subscribers;
    state_->drop_unreadable();
  }
  state_.reset();
}

namespace {

// With the lock held: the next thing a reader at `next` gets, if any.
std::optional<EventReceive> take_ready(EventChannelState& state, std::uint64_t& next) {
  if (next < state.oldest()) {
    EventReceive lag;
    lag.kind = EventReceive::Kind::Lagged;
    lag.missed = state.oldest() - next;
    next = state.oldest();
    return lag;
  }
  if (next < state.end) {
    EventReceive got;
    got.kind = EventReceive::Kind::Event;
    got.event = state.ring[static_cast<std::size_t>(next - state.oldest())];
    ++next;
    return got;
  }
  if (state.closed) return EventReceive{};
  return std::nullopt;
}

}  // namespace

EventReceive EventSubscription::receive(std::optional<std::chrono::milliseconds> timeout) {
  if (!state_) return EventReceive{};
  std::unique_lock lock(state_->mutex);
  std::optional<EventReceive> ready;
  const auto is_ready = [&] { return (ready = take_ready(*state_, next_)).has_value(); };
  if (timeout) {
    if (!state_->arrived.wait_for(lock, *timeout, is_ready)) return EventReceive{EventReceive::Kind::Timeout, {}, 0};
  } else {
    state_->arrived.wait(lock, is_ready);
  }
  return std::move(*ready);
}

EventReceive EventSubscription::try_receive() {
  if (!state_) return EventReceive{};
  std::lock_guard lock(state_->mutex);
  if (auto ready = take_ready(*state_, next_)) return std::move(*ready);
  return EventReceive{EventReceive::Kind::Timeout, {}, 0};
}

void EventSubscription::skip_to_latest() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->end > 0 && next_ < state_->end - 1) next_ = std::max(state_->end - 1, state_->oldest());
}

EventChannel::EventChannel(std::size_t capacity)
    : capacity_(capacity), state_(std::make_shared<EventChannelState>(capacity)) {}

EventChannel::~EventChannel() { close(); }

bool EventChannel::send(JobEvent event) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->subscribers == 0) return false;
    state_->ring.push_back(std::move(event));
    if (state_->ring.size() > state_->capacity) state_->ring.pop_front();
    ++state_->end;
  }
  state_->arrived.notify_all();
  return true;
}

EventSubscription EventChannel::subscribe() {
  std::uint64_t start = 0;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->subscribers;
    start = state_->end;  // a new watcher starts after everything sent so far
  }
  return EventSubscription(state_, start);
}

void EventChannel::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->drop_unreadable();
  }
  state_->arrived.notify_all();
}

std::size_t EventChannel::kept_event_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->ring.size();
}

std::size_t EventChannel::subscriber_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->subscribers;
}

}  // namespace nesting

// The broadcast channel that carries a job's progress events to its watchers.
// One sender (the job) and any number of subscriptions; the channel keeps the
// last `capacity` events. A subscription sees only events sent after it was
// made; one that falls more than `capacity` events behind is told how many it
// lost and continues with the oldest event still kept. Sending never waits;
// an event sent while nobody is subscribed is dropped. Once the channel is
// closed (the job's terminal event has been sent), subscriptions drain what
// is left and then report Closed; the kept events are freed when the last
// subscription goes, so a finished job's channel holds nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "nesting_types/jobs/job_event.hpp"

namespace nesting {

struct EventChannelState;

// What one receive gives.
struct EventReceive {
  enum class Kind : std::uint8_t { Event, Lagged, Closed, Timeout };
  Kind kind = Kind::Closed;
  JobEvent event;           // Kind::Event
  std::uint64_t missed = 0; // Kind::Lagged: events lost before the next one
};

// The receiving end of one watcher. Movable; unsubscribes when destroyed.
class EventSubscription {
 public:
  EventSubscription() = default;
  // Made by EventChannel::subscribe, reading from position `start` on.
  EventSubscription(std::shared_ptr<EventChannelState> state, std::uint64_t start);
  EventSubscription(EventSubscription&& other) noexcept;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription();

  // Waits for the next event; without a timeout it waits until an event
  // arrives or the channel closes.
  EventReceive receive(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Never waits: Timeout when nothing is ready.
  EventReceive try_receive();
  // Brings a watcher that lagged back to the job's current state: the next
  // receive gives the newest event kept (its status and counters are the
  // job's as last announced), and the ones after it in order, the terminal
  // event included. The progress it skipped is coalesced into that event.
  void skip_to_latest();

  bool valid() const { return state_ != nullptr; }

 private:
  void release();
  std::shared_ptr<EventChannelState> state_;
  std::uint64_t next_ = 0;  // position of the next event this watcher reads
};

// The sending end, owned by the job.
class EventChannel {
 public:
  explicit EventChannel(std::size_t capacity);
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;
  ~EventChannel();

  // Returns false when nobody was subscribed (the event is dropped) or the
  // channel is closed. Never waits.
  bool send(JobEvent event);
  EventSubscription subscribe();
  // Ends the channel: no further sends; watchers see Closed after the rest.
  void close();
  std::size_t capacity() const { return capacity_; }
  std::size_t subscriber_count() const;
  // Events held for watchers that have not read them yet. Once the channel
  // is closed and its last watcher is gone it holds none.
  std::size_t kept_event_count() const;

 private:
  std::size_t capacity_;
  std::shared_ptr<EventChannelState> state_;
};

}  // namespace nesting

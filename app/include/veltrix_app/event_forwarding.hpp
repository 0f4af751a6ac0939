// Forwarding a watched job's progress events to the front end: the event
// source seen from the shell (one subscription to a job's broadcast), the
// call's channel, the JSON form of one event and the task that carries the
// events until the job ends, the subscription fails or the channel refuses.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "nesting_types/jobs/job_event.hpp"

namespace nesting {
class EventSubscription;
}

namespace veltrix::app {

// Why a subscription can deliver no further event.
enum class ReceiveEnd { Closed, Lagged };

// One subscription to a job's progress events. `next` waits for the next
// event published after the subscription was made, in publishing order.
class EventReceiver {
 public:
  virtual ~EventReceiver() = default;
  [[nodiscard]] virtual std::expected<nesting::JobEvent, ReceiveEnd> next() = 0;
};

// The receiver of a job's event subscription. A watch that fell behind the
// job's channel is brought back to the job's newest event and goes on from
// there, so it still receives the terminal event (the progress it missed is
// coalesced); it ends only when the channel has closed and been drained.
std::unique_ptr<EventReceiver> job_event_receiver(nesting::EventSubscription&& subscription);

// The front end's channel of one watch call. `send` hands one JSON text to
// the page as one message and reports whether it was accepted; the channel
// is closed for the page when the last reference is dropped.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  virtual bool send(std::string json_text) = 0;
};

// The compact JSON text of an event, members in the fixed order.
std::string job_event_json(const nesting::JobEvent& event);

// Writes one event to the channel; false when the channel refused it.
bool write_job_event(EventChannel& channel, const nesting::JobEvent& event);

// The task's body: forwards events until a terminal status has been sent,
// the receiver fails or the channel refuses a message. Never throws.
void forward_job_events(EventReceiver& receiver, EventChannel& channel);

// Starts forward_job_events on a detached thread that owns both ends and
// returns at once. A thread that cannot be started drops both.
void spawn_job_event_forwarder(std::unique_ptr<EventReceiver> receiver, std::shared_ptr<EventChannel> channel);

}  // namespace veltrix::app

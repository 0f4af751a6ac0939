// The forwarding task of one watch and the JSON form of a progress event.
#include "veltrix_app/event_forwarding.hpp"

#include <cstdio>
#include <thread>

#include "nesting_service/services/event_channel.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/jobs/job_event_json.hpp"
#include "nesting_types/json/document.hpp"

namespace veltrix::app {

std::string job_event_json(const nesting::JobEvent& event) { return nesting::json::write(event); }

bool write_job_event(EventChannel& channel, const nesting::JobEvent& event) {
  try {
    return channel.send(job_event_json(event));
  } catch (...) {
    return false;  // a failed write is a failed send
  }
}

// A job's event subscription as the progress forwarding reads it. A watch
// that fell behind the job's channel is brought back to the job's newest
// event and goes on from there, so it still ends with the terminal event;
// the progress it missed is coalesced into that newest event.
namespace {
class SubscriptionReceiver final : public EventReceiver {
 public:
  explicit SubscriptionReceiver(nesting::EventSubscription subscription) : subscription_(std::move(subscription)) {}
  std::expected<nesting::JobEvent, ReceiveEnd> next() override {
    for (;;) {
      nesting::EventReceive r = subscription_.receive();
      switch (r.kind) {
        case nesting::EventReceive::Kind::Event: return std::move(r.event);
        case nesting::EventReceive::Kind::Lagged: subscription_.skip_to_latest(); continue;
        default: return std::unexpected(ReceiveEnd::Closed);
      }
    }
  }

 private:
  nesting::EventSubscription subscription_;
};
}  // namespace

std::unique_ptr<EventReceiver> job_event_receiver(nesting::EventSubscription&& subscription) {
  return std::make_unique<SubscriptionReceiver>(std::move(subscription));
}

void forward_job_events(EventReceiver& receiver, EventChannel& channel) {
  for (;;) {
    std::expected<nesting::JobEvent, ReceiveEnd> event;
    try {
      event = receiver.next();
    } catch (...) {
      return;
    }
    if (!event) return;  // closed or lagged: this watch ends here
    if (!write_job_event(channel, *event)) return;
    if (nesting::is_terminal(event->status)) return;
  }
}

void spawn_job_event_forwarder(std::unique_ptr<EventReceiver> receiver, std::shared_ptr<EventChannel> channel) {
  try {
    std::thread([receiver = std::move(receiver), channel = std::move(channel)]() mutable {
      forward_job_events(*receiver, *channel);
      // Drop the subscription before the channel, so the job's broadcast
      // counts one subscriber fewer by the time the page sees the close.
      receiver.reset();
      channel.reset();
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "progress forwarding could not start: %s\n", e.what());
  }
}

}  // namespace veltrix::app

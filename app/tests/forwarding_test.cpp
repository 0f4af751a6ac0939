// Progress forwarding: the event's JSON form, delivery in order until the
// terminal status, and the three other ends (closed, lagged, refused).
#include <thread>

#include "nesting_service/services/event_channel.hpp"
#include "test_support.hpp"

namespace veltrix::app::testing {
namespace {

// Plays back a fixed list of events in order, then returns the same end on each further call,
// since i_ stops at the list's size.
class ScriptReceiver : public EventReceiver {
 public:
  ScriptReceiver(std::vector<JobEvent> events, ReceiveEnd end) : events_(std::move(events)), end_(end) {}
  std::expected<JobEvent, ReceiveEnd> next() override {
    if (i_ >= events_.size()) return std::unexpected(end_);
    return events_[i_++];
  }
  // Counts the events handed out, not the calls: a call answered with the end adds nothing. Tests
  // use it to see how far the forwarder read.
  std::size_t taken() const { return i_; }

 private:
  std::vector<JobEvent> events_;
  ReceiveEnd end_;
  std::size_t i_ = 0;
};

// Both counters derive from seq but differ, so swapped members would show in the JSON: seq 3 gives
// 6 decoder and 3 feasible evaluations.
JobEvent ev(std::uint64_t seq, JobEventKind kind, JobStatus status, std::string message = "") {
  JobEvent e;
  e.job_id = "job-1";
  e.sequence = seq;
  e.kind = kind;
  e.status = status;
  e.timestamp_ms = 1700000000000;
  e.decoder_evaluations = seq * 2;
  e.feasible_evaluations = seq;
  e.message = std::move(message);
  return e;
}

TEST(JobEventJson, MembersInFixedOrderAndMessageAlwaysAString) {
  EXPECT_EQ(job_event_json(ev(3, JobEventKind::CancelRequested, JobStatus::CancelRequested)),
            R"({"job_id":"job-1","sequence":3,"kind":"cancel_requested","status":"cancel_requested",)"
            R"("timestamp_ms":1700000000000,"decoder_evaluations":6,"feasible_evaluations":3,"message":""})");
  // The quote and the newline must come out as two-character escapes, while the accented letter
  // stays as plain UTF-8.
  EXPECT_NE(job_event_json(ev(1, JobEventKind::Progress, JobStatus::Running, "h\u00e9 \"q\"\n"))
                .find(R"("message":"hé \"q\"\n")"),
            std::string::npos);
}

TEST(Forwarding, DeliversInOrderThroughCancelRequestedUntilTheTerminalEvent) {
  // The fourth event is bait: it could be read only if the loop went on past Cancelled. The second
  // shows that CancelRequested does not end the loop.
  ScriptReceiver r({ev(1, JobEventKind::Started, JobStatus::Running),
                    ev(2, JobEventKind::CancelRequested, JobStatus::CancelRequested),
                    ev(3, JobEventKind::Cancelled, JobStatus::Cancelled),
                    ev(4, JobEventKind::Progress, JobStatus::Running)},
                   ReceiveEnd::Closed);
  RecordingChannel ch;
  forward_job_events(r, ch);
  ASSERT_EQ(ch.messages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NE(ch.messages[i].find("\"sequence\":" + std::to_string(i + 1)), std::string::npos);
  EXPECT_EQ(r.taken(), 3u);  // nothing is read after the terminal event
}

TEST(Forwarding, EndsOnClosedOrLaggedSubscription) {
  // Neither end adds a message of its own, so the count stays at the one event delivered.
  for (ReceiveEnd end : {ReceiveEnd::Closed, ReceiveEnd::Lagged}) {
    ScriptReceiver r({ev(1, JobEventKind::Progress, JobStatus::Running)}, end);
    RecordingChannel ch;
    forward_job_events(r, ch);
    EXPECT_EQ(ch.messages.size(), 1u);
  }
}

// A watch whose receiver fell far behind the job's channel (a job that
// published many progress events while the page was slow) is brought back to
// the job's newest event and still ends with the terminal event.
TEST(Forwarding, ALaggingWatchCatchesUpAndStillDeliversTheTerminalEvent) {
  nesting::EventChannel job_channel(4);
  // Subscribed before the first send and read only once the thread starts, so the receiver is then
  // 22 events behind (sequences 1 to 22).
  std::unique_ptr<EventReceiver> receiver = job_event_receiver(job_channel.subscribe());
  std::uint64_t seq = 1;
  ASSERT_TRUE(job_channel.send(ev(seq++, JobEventKind::Started, JobStatus::Running)));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(job_channel.send(ev(seq++, JobEventKind::Progress, JobStatus::Running)));
  ASSERT_TRUE(job_channel.send(ev(seq++, JobEventKind::Progress, JobStatus::Running)));
  RecordingChannel ch;
  std::thread forwarder([&] { forward_job_events(*receiver, ch); });
  // Waits for the first message before the terminal event is sent. Without this the newest event
  // could already be the terminal one, and sequence 22 would not be delivered first. The wait
  // gives up after 2000 sleeps of 1 ms.
  for (int i = 0; i < 2000 && ch.snapshot().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // seq is 23 here and is not raised again, so seq - 1 below is 22, the last progress event.
  ASSERT_TRUE(job_channel.send(ev(seq, JobEventKind::Completed, JobStatus::Completed)));
  job_channel.close();
  // From here on no other thread adds to ch.messages, so it is read directly rather than through
  // snapshot().
  forwarder.join();
  ASSERT_GE(ch.messages.size(), 2u);
  EXPECT_EQ(ch.messages.size(), 2u);  // the missed progress is coalesced into the newest event
  EXPECT_NE(ch.messages.front().find("\"sequence\":" + std::to_string(seq - 1)), std::string::npos);
  EXPECT_NE(ch.messages.back().find("\"status\":\"completed\""), std::string::npos);
}

TEST(Forwarding, EndsAtTheFirstRefusedMessage) {
  ScriptReceiver r({ev(1, JobEventKind::Progress, JobStatus::Running), ev(2, JobEventKind::Progress, JobStatus::Running),
                    ev(3, JobEventKind::Progress, JobStatus::Running)},
                   ReceiveEnd::Closed);
  RecordingChannel ch;
  ch.refuse_after = 1;
  forward_job_events(r, ch);
  EXPECT_EQ(ch.messages.size(), 1u);
  // The second event was read and then refused, so it counts as taken but not as a message; the
  // third was never read.
  EXPECT_EQ(r.taken(), 2u);
}

TEST(Forwarding, SpawnedTaskReleasesSubscriptionAndChannelWhenDone) {
  auto ch = std::make_shared<RecordingChannel>();
  // Kept apart from ch so that it can still be read after ch is reset.
  auto closed = ch->closed_flag;
  spawn_job_event_forwarder(std::make_unique<ScriptReceiver>(
                                std::vector<JobEvent>{ev(1, JobEventKind::Completed, JobStatus::Completed)},
                                ReceiveEnd::Closed),
                            ch);
  std::weak_ptr<RecordingChannel> weak = ch;
  ch.reset();
  // No handle to the task is kept to join, so the flag is polled, for 400 sleeps of 5 ms at most.
  for (int i = 0; i < 400 && !closed->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(closed->load());
}

}  // namespace
}  // namespace veltrix::app::testing

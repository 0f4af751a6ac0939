// The broadcast channel of job events, the numbering and closing of a job's
// events, and the short operating-system names of worker threads.
#include <fstream>
#include <filesystem>

#include <gtest/gtest.h>

#include <optional>

#include "nesting_service/services/event_channel.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/services/worker_threads.hpp"

namespace nesting {
namespace {

// Builds an event that carries nothing but its number, so a test can tell from the sequence alone
// which sends reached a watcher.
JobEvent numbered(std::uint64_t n) {
  JobEvent e;
  e.sequence = n;
  return e;
}

TEST(EventChannel, AWatcherSeesOnlyLaterEventsAndLearnsWhatItLost) {
  EventChannel channel(4);
  EXPECT_FALSE(channel.send(numbered(1)));  // nobody subscribed: dropped
  EventSubscription early = channel.subscribe();
  for (std::uint64_t n = 2; n <= 11; ++n) EXPECT_TRUE(channel.send(numbered(n)));
  EventSubscription late = channel.subscribe();
  // Number 12 goes out after both subscriptions. The early watcher now has 2..12 unread, eleven
  // events of which a ring of four keeps 9..12, so it lost 11 - 4 = 7.
  ASSERT_TRUE(channel.send(numbered(12)));

  EventReceive lag = early.try_receive();
  ASSERT_EQ(lag.kind, EventReceive::Kind::Lagged);
  EXPECT_EQ(lag.missed, 7u);  // 2..8 were overwritten by a ring of four
  for (std::uint64_t n = 9; n <= 12; ++n) {
    EventReceive got = early.try_receive();
    ASSERT_EQ(got.kind, EventReceive::Kind::Event);
    EXPECT_EQ(got.event.sequence, n);
  }
  // Timeout is the answer of an open channel with nothing left to read; Closed is kept for a
  // channel that will send no more.
  EXPECT_EQ(early.try_receive().kind, EventReceive::Kind::Timeout);

  // The late watcher joined after 11, so 12 is its first event, and it reports no lag although the
  // ring has wrapped.
  EventReceive first = late.try_receive();
  ASSERT_EQ(first.kind, EventReceive::Kind::Event);
  EXPECT_EQ(first.event.sequence, 12u);

  channel.close();
  EXPECT_FALSE(channel.send(numbered(13)));
  EXPECT_EQ(late.receive().kind, EventReceive::Kind::Closed);
}

TEST(EventChannel, ALaggedWatcherSkipsToTheNewestEventAndGoesOnFromThere) {
  EventChannel channel(4);
  EventSubscription sub = channel.subscribe();
  for (std::uint64_t n = 1; n <= 10; ++n) ASSERT_TRUE(channel.send(numbered(n)));
  ASSERT_EQ(sub.try_receive().kind, EventReceive::Kind::Lagged);
  // Ten sends leave 7..10 in the ring. Reading on from the lag would give 7 next; the skip passes
  // over 7..9 and lands on 10.
  sub.skip_to_latest();
  EventReceive newest = sub.try_receive();
  ASSERT_EQ(newest.kind, EventReceive::Kind::Event);
  EXPECT_EQ(newest.event.sequence, 10u);
  ASSERT_TRUE(channel.send(numbered(11)));
  channel.close();
  // Closing does not take away what a watcher has yet to read: 11 is delivered first and Closed
  // follows it.
  EXPECT_EQ(sub.try_receive().event.sequence, 11u);
  EXPECT_EQ(sub.try_receive().kind, EventReceive::Kind::Closed);
  // A watcher that has read everything stays where it is.
  sub.skip_to_latest();
  EXPECT_EQ(sub.try_receive().kind, EventReceive::Kind::Closed);
}

TEST(EventChannel, AClosedChannelFreesItsEventsWhenItsLastWatcherGoes) {
  EventChannel channel(4);
  // Held in an optional so that reset() can end the subscription while the channel lives on.
  auto watcher = std::make_optional(channel.subscribe());
  for (std::uint64_t n = 1; n <= 3; ++n) ASSERT_TRUE(channel.send(numbered(n)));
  channel.close();
  // A watcher still draining keeps what it has not read.
  EXPECT_EQ(channel.kept_event_count(), 3u);
  EXPECT_EQ(watcher->try_receive().event.sequence, 1u);
  watcher.reset();
  EXPECT_EQ(channel.kept_event_count(), 0u);
  // A watcher that comes later is told at once that the channel closed.
  EventSubscription late = channel.subscribe();
  EXPECT_EQ(late.try_receive().kind, EventReceive::Kind::Closed);

  EventChannel unwatched(4);
  EventSubscription gone = unwatched.subscribe();
  ASSERT_TRUE(unwatched.send(numbered(1)));
  // Assigning an empty subscription ends the old one and leaves the channel open without a
  // watcher.
  gone = EventSubscription();
  EXPECT_EQ(unwatched.kept_event_count(), 1u);  // open: kept for the ring's rules
  unwatched.close();
  EXPECT_EQ(unwatched.kept_event_count(), 0u);
}

TEST(EventChannel, AWaitingWatcherWakesForAnEventFromAnotherThread) {
  EventChannel channel(8);
  EventSubscription sub = channel.subscribe();
  std::thread sender([&] {
    // The pause gives receive() time to start waiting, so the send normally has to wake it. An
    // earlier send would still be read, because the subscription already exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    channel.send(numbered(7));
  });
  // The limit turns a missed wake-up into a failed check instead of a test that hangs.
  EventReceive got = sub.receive(std::chrono::seconds(5));
  // Joined before the first ASSERT, which returns on failure: destroying a std::thread that is
  // still joinable ends the process.
  sender.join();
  ASSERT_EQ(got.kind, EventReceive::Kind::Event);
  EXPECT_EQ(got.event.sequence, 7u);
}

TEST(JobEvents, AreNumberedFromOneAndEndWithTheTerminalEvent) {
  JobSnapshot initial;
  initial.id = "job-1-1";
  JobCore job(initial, 16);
  publish_job_event(job, JobEventKind::Queued, "q");  // unwatched: only the number is used
  JobWatch watch = watch_job(job);
  EXPECT_EQ(watch.snapshot.status, JobStatus::Queued);
  // As the lifecycle does it: change the snapshot and publish under its lock.
  const auto update = [&job](auto change, JobEventKind kind, std::string_view message) {
    std::lock_guard lock(job.snapshot_mutex);
    // The change runs before the publish because the event takes its status from the snapshot.
    change(job.snapshot);
    publish_job_event_locked(job, kind, message);
  };
  update([](JobSnapshot& s) { s.status = JobStatus::Running; }, JobEventKind::Started, "s");
  update([](JobSnapshot& s) { s.status = JobStatus::Completed; }, JobEventKind::Completed, "c");
  // Nothing is sent after the terminal event, whatever a late caller does.
  update([](JobSnapshot& s) { s.decoder_evaluations = 9; }, JobEventKind::Progress, "late");

  std::vector<JobEvent> got;
  for (EventReceive r = watch.events.receive(); r.kind == EventReceive::Kind::Event; r = watch.events.receive())
    got.push_back(r.event);
  // Two events remain: Queued was number 1 and went out before the watch, and the late Progress
  // came after the terminal event.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sequence, 2u);
  // Running is still reported although the job had completed by the time of the read, so the
  // status is fixed when the event is published.
  EXPECT_EQ(got[0].status, JobStatus::Running);
  EXPECT_EQ(got[1].sequence, 3u);
  EXPECT_EQ(got[1].kind, JobEventKind::Completed);
  EXPECT_EQ(got[1].status, JobStatus::Completed);
}

TEST(WorkerThreads, OperatingSystemNamesFitFifteenBytesAndKeepTheNumber) {
  // A name over 15 bytes loses the end of its text, not its number: "irregular-nesting-solver-12"
  // keeps 12 bytes of text plus "-12". Without a number the first 15 bytes stay.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"box-packing-0", "box-packing-0"},
      {"nesting-solver-0", "nesting-solve-0"},
      {"selected-solver-3", "selected-solv-3"},
      {"irregular-nesting-solver-12", "irregular-ne-12"},
      {"a-very-long-name-without-number", "a-very-long-nam"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(os_thread_name(name), expected) << name;
    EXPECT_LE(os_thread_name(name).size(), kOsThreadNameMax);
  }
}

TEST(WorkerThreads, ALongNameStartsTheWorkerUnderItsShortName) {
  std::atomic<bool> ran{false};
  // Holds the worker inside its body, because a thread that has ended would no longer be listed
  // when the names are read.
  std::atomic<bool> release{false};
  auto started = start_named_worker("irregular-nesting-solver-7", [&] {
    ran = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(started.has_value()) << started.error();
  while (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool found = false;
  // Linux lists one directory per thread of the process here, and its comm file holds the thread's
  // name. getline drops the newline that ends it.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    found = found || name == "irregular-nes-7";
  }
  // Released before the check, so the worker can end whether or not the name was found.
  release = true;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace nesting

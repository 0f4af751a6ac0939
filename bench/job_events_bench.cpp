// The event rate a watcher sustains: a job publishes progress events (each
// numbered and sent under the job's snapshot lock, as the workers do) while
// a watcher on another thread receives them. The publisher never runs more
// than half the channel ahead of the watcher, so the rate measured is the
// one delivered without loss (lost events are counted and stay 0); and the
// same publish and receive pair on one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "nesting_service/services/job_core.hpp"

namespace nesting {
namespace {

void publish_progress(JobCore& job, std::uint64_t n) {
  std::lock_guard lock(job.snapshot_mutex);
  job.snapshot.decoder_evaluations = n;
  publish_job_event_locked(job, JobEventKind::Progress, "1000 decoder evaluations");
}

void BM_WatcherOnAnotherThread(benchmark::State& state) {
  const std::size_t capacity = static_cast<std::size_t>(state.range(0));
  std::atomic<std::int64_t> received{0};
  std::int64_t lost = 0;
  std::int64_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    JobSnapshot initial;
    initial.id = "job-1-1";
    JobCore job(initial, capacity);
    JobWatch watch = watch_job(job);
    constexpr std::uint64_t kEvents = 20000;
    received = 0;
    state.ResumeTiming();
    std::thread watcher([&] {
      for (;;) {
        EventReceive got = watch.events.receive();
        if (got.kind == EventReceive::Kind::Event) {
          ++received;
          if (got.event.kind == JobEventKind::Completed) return;
        } else if (got.kind == EventReceive::Kind::Lagged) {
          lost += static_cast<std::int64_t>(got.missed);
        } else {
          return;
        }
      }
    });
    const auto ahead = static_cast<std::int64_t>(capacity / 2);
    for (std::uint64_t n = 1; n <= kEvents; ++n) {
      while (static_cast<std::int64_t>(n) - received.load(std::memory_order_relaxed) > ahead)
        std::this_thread::yield();
      publish_progress(job, n);
    }
    {
      std::lock_guard lock(job.snapshot_mutex);
      job.snapshot.status = JobStatus::Completed;
      publish_job_event_locked(job, JobEventKind::Completed, "solve completed");
    }
    watcher.join();
    delivered += received.load();
  }
  state.SetItemsProcessed(delivered);
  state.counters["lost"] = benchmark::Counter(static_cast<double>(lost));
}
BENCHMARK(BM_WatcherOnAnotherThread)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PublishAndReceiveOnOneThread(benchmark::State& state) {
  JobSnapshot initial;
  initial.id = "job-1-1";
  JobCore job(initial, 256);
  JobWatch watch = watch_job(job);
  std::uint64_t n = 0;
  for (auto _ : state) {
    publish_progress(job, ++n);
    EventReceive got = watch.events.try_receive();
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishAndReceiveOnOneThread);

}  // namespace
}  // namespace nesting

BENCHMARK_MAIN();
